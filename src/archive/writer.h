#pragma once

// Writes archives in the layout the reader accepts: directories sorted by path, files sorted
// by name within their directory, integer columns in the narrowest width (small columns in
// the odd byte counts that tell their width), file contents stored as a zlib stream only when
// that is shorter than the content itself.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kelvo::archive {

class ArchiveWriter
{
public:
    // `path` is relative to the archive root, elements separated by '/'. Directories on the
    // way are created. A second file with the same path replaces the first.
    void addFile(const std::string &path, std::string content, int64_t date);
    void addDirectory(const std::string &path);
    // Every regular file below a directory of the file system, with its modification time, or
    // with `date` for all of them when given. Throws archive::Error on a read error.
    void addTree(const std::string &directory, std::optional<int64_t> date = std::nullopt);

    // The archive bytes. 'J' archives store integers little-endian, 'L' archives big-endian.
    std::string finish(bool bigEndian = false) const;

private:
    struct File
    {
        std::string content;
        int64_t date = 0;
    };
    // Directory path ("" for the root) to its files by name; std::map keeps both sorted.
    std::map<std::string, std::map<std::string, File>> m_dirs{{"", {}}};
};

// The value of SOURCE_DATE_EPOCH when it is set; throws archive::Error when it is set
// to something other than a number of seconds.
std::optional<int64_t> sourceDateEpoch();

} // namespace kelvo::archive
