#pragma once

// When two files count as equal: CompareFiles and its levels (0 no content check, 1 contents
// as text with every line end read as LF, 2 contents as bytes), keyword ignoring, and the
// place where a plugin's own comparison takes part.

#include "dirdiff/fsaccess.h"

#include <functional>
#include <string>

namespace kelvo::dirdiff {

// A plugin's file comparison: the two files open for reading (it may consume from them;
// the comparison goes on after what it read) and what is known of each. Its answer: 0 not
// equal, 1 equal, 2 equal so far. Errors propagate (as std::exception) to the caller.
struct FileInfo
{
    std::string name; // the path
    uint64_t size = 0;
};
// A source of compared content: as text (line ends read as LF) or as bytes by level.
class ContentReader
{
public:
    ContentReader(std::unique_ptr<ByteSource> source, bool text);
    ~ContentReader();
    ContentReader(const ContentReader &) = delete;
    ContentReader &operator=(const ContentReader &) = delete;
    // Appends up to `n` characters to `out`; returns how many (0 at the end).
    size_t read(size_t n, std::string &out);
    bool atEnd();

private:
    bool fill();
    std::unique_ptr<ByteSource> m_source;
    bool m_text;
    bool m_eof = false;
    bool m_skipLf = false; // the last byte read was a CR: an LF right after it is its partner
    std::unique_ptr<char[]> m_buffer; // one chunk, reused across files
    size_t m_length = 0;              // bytes (characters) in the buffer
    size_t m_pos = 0;
    friend bool restEqual(ContentReader &a, ContentReader &b);
};
using FileCompareHook =
    std::function<int(ContentReader &, ContentReader &, const FileInfo &, const FileInfo &)>;

struct CompareSettings
{
    int level = 1;          // dir,comparelevel
    bool ignoreKey = false; // dir,ignorekey
    // Set when the directory comparison has a plugin that compares files.
    FileCompareHook plugin;

    // dir,comparelevel and dir,ignorekey as the preferences hold them now.
    static CompareSettings fromPreferences();
};

// CompareFiles: true when the two paths count as equal. Unreadable statuses compare unequal;
// errors opening or reading content throw FileError. Special files (FIFOs, devices, sockets)
// are never opened: two of the same kind (and device) are equal. `virt1`, `virt2`: the paths
// are the archive layer's.
bool CompareFiles(const std::string &file1, const std::string &file2,
                  const CompareSettings &settings, bool virt1 = false, bool virt2 = false);

// The first block with every keyword ("$", word characters, ":", anything but "$", "$")
// removed, as the keyword-ignoring comparison reads it.
std::string removeKeywords(const std::string &text);

// Compares what is left of both readers; true when equal.
bool restEqual(ContentReader &a, ContentReader &b);

} // namespace kelvo::dirdiff
