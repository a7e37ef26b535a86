/*
 * Collects directories and files in memory and turns them into one archive string. The add
 * functions normalise paths and fill m_dirs, which also holds the parent of every directory in it;
 * finish() then builds the tables from the inside out. Output stores column bytes and appends
 * their size and position to a description. That description later becomes a data block itself, so
 * an inner table must be complete before the outer one refers to it.
 */
#include "archive/writer.h"

#include "archive/error.h"
#include "archive/format.h"

#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace kelvo::archive {

namespace {

using format::appendVarint;

void appendBe32(std::string &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((v >> shift) & 0xff));
}

class Output
{
public:
    // The eight bytes reserve the header, so m_data.size() is already the final position of
    // whatever is appended next.
    explicit Output(bool bigEndian) : m_big(bigEndian) { m_data.assign(8, '\0'); }

    // Places bytes in the data area; returns the column reference that describes them.
    void put(std::string &description, const std::string &bytes)
    {
        appendVarint(description, bytes.size());
        // An empty block gets a size of 0 and no position, as readRef() on the reading side
        // expects.
        if (!bytes.empty()) {
            appendVarint(description, m_data.size());
            m_data += bytes;
        }
    }
    void ints(std::string &description, const std::vector<int64_t> &values)
    {
        put(description, format::encodeIntColumn(values, m_big));
    }
    // An S or B column: items back to back, their sizes, and an empty memo block.
    void blobs(std::string &description, const std::vector<std::string> &items)
    {
        std::string data;
        std::vector<int64_t> sizes;
        for (const std::string &item : items) {
            data += item;
            sizes.push_back(int64_t(item.size()));
        }
        put(description, data);
        // BlobColumn reads no sizes reference when the data is empty; one written here would be
        // taken for the memo block.
        if (!data.empty())
            ints(description, sizes);
        put(description, std::string());
    }
    // Appends the table of contents and a 16-byte trailer, then fills in the header. The numbers
    // in both are big-endian whatever the byte order of the columns. The data is moved out, so the
    // object is spent afterwards.
    std::string finish(const std::string &toc)
    {
        const uint32_t tocPos = uint32_t(m_data.size());
        m_data += toc;
        const uint32_t w1 = uint32_t(m_data.size());
        appendBe32(m_data, 0x80000000u);
        appendBe32(m_data, w1);
        appendBe32(m_data, 0x80000000u + uint32_t(toc.size()));
        appendBe32(m_data, tocPos);
        m_data[0] = m_big ? 'L' : 'J';
        m_data[1] = m_big ? 'J' : 'L';
        m_data[2] = 0x1a;
        m_data[3] = 0;
        std::string length;
        appendBe32(length, uint32_t(m_data.size()));
        m_data.replace(4, 4, length);
        return std::move(m_data);
    }
    size_t size() const { return m_data.size(); }

private:
    bool m_big;
    std::string m_data;
};

std::string compressed(const std::string &content)
{
    uLongf n = compressBound(uLong(content.size()));
    std::string out(n, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &n,
                  reinterpret_cast<const Bytef *>(content.data()), uLong(content.size()), 9)
        != Z_OK)
        throw Error(EIO, "cannot compress");
    out.resize(n);
    return out;
}

std::string cstr(const std::string &s) { return s + '\0'; }

std::string parentOf(const std::string &dir)
{
    const size_t slash = dir.rfind('/');
    return slash == std::string::npos ? std::string() : dir.substr(0, slash);
}

// Drops empty and "." elements, so "/a//./b/" becomes "a/b" and different spellings of a path
// share one key in m_dirs. The root becomes the empty string.
std::string clean(const std::string &path)
{
    std::string out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        const std::string e = path.substr(i, j - i);
        if (e == "..")
            throw Error(EINVAL, "path leaves the archive: " + path);
        if (!e.empty() && e != ".")
            out += (out.empty() ? "" : "/") + e;
        i = j + 1;
    }
    return out;
}

} // namespace

void ArchiveWriter::addDirectory(const std::string &path)
{
    std::string dir = clean(path);
    // Climbs until a directory is already present, since its ancestors are then there too. For
    // a/b/c this adds a/b/c, a/b and a; finish() looks up each parent's row and would throw if it
    // were missing.
    while (!dir.empty() && m_dirs.emplace(dir, std::map<std::string, File>{}).second)
        dir = parentOf(dir);
}

void ArchiveWriter::addFile(const std::string &path, std::string content, int64_t date)
{
    const std::string p = clean(path);
    if (p.empty())
        throw Error(EINVAL, "a file needs a name");
    const std::string dir = parentOf(p);
    addDirectory(dir);
    const std::string name = dir.empty() ? p : p.substr(dir.size() + 1);
    m_dirs[dir][name] = File{std::move(content), date};
}

void ArchiveWriter::addTree(const std::string &directory, std::optional<int64_t> date)
{
    const fs::path root(directory);
    if (!fs::is_directory(root))
        throw Error(ENOTDIR, "not a directory: " + directory);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).generic_string();
        if (it->is_directory()) {
            addDirectory(rel);
            continue;
        }
        if (!it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        // Inserting the buffer of an empty file marks ss as failed, not in, so empty files pass
        // this test.
        if (!in)
            throw Error(EIO, "cannot read " + it->path().string());
        int64_t when = 0;
        if (date) {
            when = *date;
        } else {
            struct stat st;
            if (::stat(it->path().c_str(), &st) == 0)
                when = int64_t(st.st_mtime);
        }
        addFile(rel, ss.str(), when);
    }
}

std::string ArchiveWriter::finish(bool bigEndian) const
{
    // Rows of the directory table in path order, so that a parent precedes its children.
    std::map<std::string, int64_t> rowOf;
    for (const auto &[dir, files] : m_dirs)
        rowOf.emplace(dir, int64_t(rowOf.size()));

    Output out(bigEndian);
    std::string fileViews;
    std::vector<std::string> dirNames;
    std::vector<int64_t> parents;
    for (const auto &[dir, files] : m_dirs) {
        dirNames.push_back(cstr(dir.empty() ? "<root>" : dir.substr(dir.rfind('/') + 1)));
        // For the directories "", a and a/b the rows are 0, 1 and 2 and the parents -1, 0 and 1.
        parents.push_back(dir.empty() ? -1 : rowOf.at(parentOf(dir)));

        // One description per directory, back to back: a number the reader skips, the row count
        // and, if there are files, the columns.
        appendVarint(fileViews, 0);
        appendVarint(fileViews, files.size());
        if (files.empty())
            continue;
        std::vector<std::string> names, contents;
        std::vector<int64_t> sizes, dates;
        for (const auto &[name, file] : files) {
            names.push_back(cstr(name));
            sizes.push_back(int64_t(file.content.size()));
            dates.push_back(file.date);
            std::string z = compressed(file.content);
            // The size column holds the unpacked length, so a shorter stored length marks a zlib
            // stream. On a tie the plain content is kept, because equal lengths could not be told
            // apart.
            contents.push_back(z.size() < file.content.size() ? std::move(z) : file.content);
        }
        // These four calls must follow the column order of the structure text below, because the
        // descriptions themselves name no columns.
        out.blobs(fileViews, names);
        out.ints(fileViews, sizes);
        out.ints(fileViews, dates);
        out.blobs(fileViews, contents);
    }

    std::string dirsView;
    appendVarint(dirsView, 0);
    appendVarint(dirsView, m_dirs.size());
    out.blobs(dirsView, dirNames);
    out.ints(dirsView, parents);
    out.put(dirsView, fileViews);

    const std::string structure =
        "dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]";
    std::string toc;
    appendVarint(toc, 0);
    appendVarint(toc, structure.size());
    toc += structure;
    appendVarint(toc, 1);
    out.put(toc, dirsView);
    // The 16 is the trailer. Below this limit all positions fit the 32-bit fields, and adding
    // 0x80000000 to the size of the table of contents cannot overflow.
    if (out.size() + toc.size() + 16 >= 0x80000000u)
        throw Error(EFBIG, "archive too large");
    return out.finish(toc);
}

std::optional<int64_t> sourceDateEpoch()
{
    const char *v = std::getenv("SOURCE_DATE_EPOCH");
    if (!v || !*v)
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v, &end, 10);
    // A value out of range shows in errno, which is cleared beforehand because strtoll() does not
    // reset it. Trailing characters, as in 12x, are refused as well.
    if (*end != '\0' || errno != 0 || n < 0)
        throw Error(EINVAL, std::string("SOURCE_DATE_EPOCH is not a number of seconds: ")
                                 + v);
    return int64_t(n);
}

} // namespace kelvo::archive
