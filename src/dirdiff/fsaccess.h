#pragma once

// What the directory comparison asks of the file system: an entry's status (with and without
// following a final symbolic link), a directory's names and a file's content. Paths inside a
// mounted application archive (a *.kit file compared as a directory) or a mounted revision of
// a working copy are served by the archive layer; everything else goes straight to the
// operating system, since a tree of tens of thousands of files is stat'ed and read here.
//
// Paths are byte strings as the file system has them: names may hold newlines or bytes that
// are not UTF-8. Every call says whether the path is one of the archive layer's (`virt`): the
// tree knows it from the path's top directory or the archive entry it was listed under, so
// that the real file system is never asked twice.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::dirdiff {

// The interpreter's names of the kinds of entries.
enum class Kind { None, File, Directory, Link, Fifo, CharacterSpecial, BlockSpecial, Socket };
const char *kindName(Kind kind); // "file", "directory", ... ; "" for None

struct EntryStatus
{
    Kind kind = Kind::None;
    uint64_t size = 0;
    int64_t mtime = 0; // seconds since the epoch
    uint64_t device = 0, inode = 0;
    uint64_t rdev = 0; // the device a special file stands for
    // A mounted revision names its files' contents: two files with the same non-empty id hold
    // the same bytes, so they are equal without being read.
    std::string contentId;
    // False when a directory listing of a mounted revision left the size to be asked for
    // (entryStatus of the single path always knows it).
    bool sizeKnown = true;
};

// Whether both statuses name their content and the names agree / disagree.
bool sameContent(const EntryStatus &a, const EntryStatus &b);
bool otherContent(const EntryStatus &a, const EntryStatus &b);

// The status of the entry itself (a symbolic link is Kind::Link) or of what it leads to;
// nullopt when it cannot be read (missing, dangling link, no permission, a loop of links).
std::optional<EntryStatus> entryStatus(const std::string &path, bool followLinks,
                                       bool virt = false);
// The text of a symbolic link; nullopt when the path is no link.
std::optional<std::string> linkText(const std::string &path, bool virt = false);

// Whether a path is served by the archive layer: it lies in a mounted archive (or another
// virtual tree of the lookup layer), or is a mounted archive file itself.
bool isVirtual(const std::string &path);
// Whether a path counts as a directory: a directory of either file system, or a *.kit file
// that opens as an application archive holding entries (it is then mounted and reads as a
// directory from here on).
bool isDirectoryLike(const std::string &path, bool virt = false);

// The names in a directory (not "." and ".."), with what the directory listing already
// tells about each: whether it is a directory without another look (links and unknown kinds
// say nothing), and its status when `withStatus` is set. Fails with the system's reason.
struct DirName
{
    std::string name;
    enum class Hint { Directory, NotDirectory, Unknown } hint = Hint::Unknown;
    // The status of what the name leads to (links followed), read while the directory is
    // open; nullopt when it cannot be read.
    std::optional<EntryStatus> status;
};
struct ListResult
{
    std::vector<DirName> names;
    std::string error; // empty on success
};
ListResult listNames(const std::string &directory, bool virt = false, bool withStatus = false);

// Sequential reading of a file's bytes. Opening never blocks (a FIFO put in the place of a
// file after its status was read is refused), and reading fails with the system's reason.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    // Up to `max` bytes into `buffer`; 0 at the end. Throws FileError on a read error.
    virtual size_t read(char *buffer, size_t max) = 0;
};
// Throws FileError when the file cannot be opened for reading.
std::unique_ptr<ByteSource> openBytes(const std::string &path, bool virt = false);

// A failure to open or read a file, with a message for the user.
class FileError : public std::exception
{
public:
    explicit FileError(std::string message) : m_message(std::move(message)) {}
    const char *what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// The local time of a modification date as the tree shows it: "%Y-%m-%d %H:%M:%S".
std::string formatDate(int64_t mtime);

// The last component of a path, and a path joined with a name.
std::string tailName(const std::string &path);
std::string joinPath(const std::string &directory, const std::string &name);
std::string parentPath(const std::string &path);

} // namespace kelvo::dirdiff
