#pragma once

// A read-only archive of files and directories in the column-database layout (the archive that
// is appended to the executable, or a user's *.kit file). The file is mapped and read in place;
// only directory names and parents are gathered when it is opened, file contents are inflated
// when read. Archives are untrusted input: every failure is a kelvo::archive::Error.

#include "archive/error.h"
#include "archive/format.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::archive {

// Where an archive ends a file: `length` bytes starting at `start`.
struct Location
{
    uint64_t start = 0;
    uint64_t length = 0;
};

// Finds the archive at the end of a file's bytes. A Windows executable with a certificate
// table ends its archive where that table starts, possibly followed by zero padding; any other
// file must end with the archive itself.
std::optional<Location> locateArchive(std::span<const uint8_t> file);

// Tcl `string match` syntax: * ? [a-z] and \x; ? matches one UTF-8 character.
bool globMatch(std::string_view pattern, std::string_view name);

struct Stat
{
    bool isDirectory = false;
    uint64_t size = 0; // content length; 0 for directories
    int64_t mtime = 0; // = atime = ctime; seconds since 1970-01-01 UTC; 0 for directories
    int64_t atime = 0;
    int64_t ctime = 0;
    uint64_t nlink = 1;   // directories: 1 + files + subdirectories
    uint64_t csize = 0;   // stored length
    unsigned mode = 0777; // the archive is read-only whatever the mode says
    unsigned uid = 0;
    unsigned gid = 0;
    uint64_t ino = 0;
    // Trees other than archives (see appfiles.h) also know these:
    bool isLink = false;   // a symbolic link, not followed
    std::string contentId; // entries with the same non-empty id hold the same bytes
    bool sizeKnown = true; // false: a listing left the size to be asked for with stat()
};

class Archive
{
public:
    // A directory (file < 0) or a file of a directory.
    struct Entry
    {
        uint32_t dir = 0;
        int64_t file = -1;
        bool isDirectory() const { return file < 0; }
    };

    // Maps a file and reads the archive at its end. Fails with "cannot open file: <path>";
    // Error::detail() then says why.
    static std::shared_ptr<const Archive> openArchive(const std::string &path);
    // Reads an archive (possibly behind an executable image) from a copy of these bytes.
    static std::shared_ptr<const Archive> fromBytes(std::string bytes);

    ~Archive();
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;

    // Resolves a path relative to the archive root ("" and "/" are the root; empty and "."
    // elements are skipped). A subdirectory wins over a file of the same name; the first match
    // in row order wins. Fails with ENOENT.
    Entry lookUp(std::string_view path) const;
    std::optional<Entry> find(std::string_view path) const;

    // The content of a file, inflated when stored compressed; at most maxBytes of it when
    // given. EISDIR for a directory, EIO when the stored content does not inflate to its size.
    std::string readFile(const Entry &entry,
                         std::optional<uint64_t> maxBytes = std::nullopt) const;
    Stat stat(const Entry &entry) const;
    // Names in a directory matching a pattern, files before subdirectories, each in row order.
    // Names that could not be a single path element ("", ".", "..", containing '/' or '\0')
    // are left out. An empty pattern asks about the entry itself: the result is one empty name
    // when the entry is of a wanted type, nothing otherwise.
    std::vector<std::string> list(const Entry &entry, std::string_view pattern, bool files,
                                  bool directories) const;
    // Access check as a file system would make it: ENOENT for a missing path, EROFS for any
    // request to write.
    void access(std::string_view path, bool write) const;

    std::string name(const Entry &entry) const;
    // Calls `visit` for every directory and file below the root, depth first in row order,
    // with its path relative to the root (paths longer than 4096 bytes are left out).
    void walk(const std::function<void(const std::string &path, const Entry &entry)> &visit) const;

    // Where the archive lies in its file.
    Location location() const { return m_location; }
    bool bigEndian() const { return m_bigEndian; }

private:
    struct Backing;
    struct Dir
    {
        std::string_view name;
        int64_t parent = -1;
        std::vector<uint32_t> subdirs; // in row order
        const format::View *files = nullptr;
        int nameColumn = -1, sizeColumn = -1, dateColumn = -1, contentsColumn = -1;
    };

    explicit Archive(std::unique_ptr<Backing> backing);
    void mount();
    std::string_view fileName(const Dir &d, uint64_t row) const;
    std::optional<uint32_t> subdir(uint32_t dir, std::string_view name) const;
    std::optional<uint64_t> fileRow(uint32_t dir, std::string_view name) const;

    std::unique_ptr<Backing> m_backing;
    format::Bytes m_bytes; // the archive itself
    Location m_location;
    bool m_bigEndian = false;
    format::View m_root;
    std::vector<Dir> m_dirs;
};

} // namespace kelvo::archive
