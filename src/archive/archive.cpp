/*
 * Finds an archive at the end of a file or byte string and serves its directories and files
 * read-only. locateArchive works back from the end, or from a Windows image's certificate table;
 * openArchive and fromBytes then run mount(), which checks the tables and links each directory row
 * to its parent. Lookups turn a path into an Entry, a directory row plus an optional file row, and
 * the readers use those row numbers to fetch size, dates and content from the columns. Nothing
 * changes after mount(), so an Entry stays good as long as the archive it came from.
 */
#include "archive/archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <fstream>
#include <sstream>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kelvo::archive {

namespace {

uint32_t be32(const uint8_t *p)
{
    // Each byte is widened before its shift: a promoted int shifted by 24 could reach the sign
    // bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// The archive that ends at `end`, when its tail and header agree with each other.
std::optional<Location> archiveEndingAt(std::span<const uint8_t> file, uint64_t end)
{
    if (end < 25 || end > file.size())
        return std::nullopt;
    const uint8_t *tail = file.data() + end - 16;
    const uint32_t w0 = be32(tail), w1 = be32(tail + 4), w2 = be32(tail + 8), w3 = be32(tail + 12);
    // The tail words are big-endian whatever the byte order of the archive. The top bit must be
    // set in the first and third words and clear in the other two, which keeps w1, the length
    // before the tail, below 2 GiB.
    if (w0 != 0x80000000u || !(w2 & 0x80000000u) || (w1 & 0x80000000u) || (w3 & 0x80000000u))
        return std::nullopt;
    const uint64_t tocLen = w2 & 0x7fffffffu;
    // The archive must fit in front of `end`, or the subtraction below would wrap, and the table
    // of contents (w3 its offset, tocLen its length) must lie inside the w1 bytes, past the first
    // 8.
    if (uint64_t(w1) + 16 > end || w1 < 8 || uint64_t(w3) + tocLen > w1 || w3 < 8)
        return std::nullopt;
    // With end = 1000 and w1 = 500 the archive starts at 484 and is 516 bytes long, tail included.
    const uint64_t start = end - 16 - w1;
    const uint8_t *h = file.data() + start;
    const bool letters = (h[0] == 'J' && h[1] == 'L') || (h[0] == 'L' && h[1] == 'J');
    if (!letters || h[2] != 0x1a)
        return std::nullopt;
    return Location{start, uint64_t(w1) + 16};
}

// The file offset of a Windows image's certificate table, when it has one.
std::optional<uint64_t> certificateTable(std::span<const uint8_t> file)
{
    if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z')
        return std::nullopt;
    const uint64_t pe = le32(file.data() + 0x3c);
    // 24 bytes are the signature and the COFF header; 152 reach the end of the furthest field read
    // below, the 8-byte entry at 144. Checking once here covers all the reads through `opt`.
    if (pe > file.size() || file.size() - pe < 24 + 152)
        return std::nullopt;
    if (std::memcmp(file.data() + pe, "PE\0\0", 4) != 0)
        return std::nullopt;
    const uint8_t *opt = file.data() + pe + 24;
    uint64_t countAt = 0, entryAt = 0;
    // The certificate table is the fifth 8-byte data directory, so it lies 32 bytes into the
    // array. The array starts at 96 in a 32-bit image and at 112 in a 64-bit one, giving 128 and
    // 144; the count of directories sits 4 bytes before it.
    switch (le16(opt)) {
    case 0x10b: countAt = 92; entryAt = 128; break;
    case 0x20b: countAt = 108; entryAt = 144; break;
    default: return std::nullopt;
    }
    if (le32(opt + countAt) < 5)
        return std::nullopt;
    // Unlike the other data directories, this one holds a plain file offset and not a virtual
    // address, so it can be used without looking at the sections.
    const uint32_t offset = le32(opt + entryAt), size = le32(opt + entryAt + 4);
    if (size == 0 || offset > file.size())
        return std::nullopt;
    return offset;
}

// Inflates a zlib stream that must give exactly `size` bytes. With a limit below `size` it stops
// after that many bytes and does not look at the rest of the stream, so a damaged end goes
// unnoticed; a limit of `size` or more gets the full check.
std::string inflateContent(std::string_view stored, uint64_t size, std::optional<uint64_t> limit)
{
    // Deflate cannot expand by more than about 1032 times: a larger declared size is a lie,
    // and refusing it early keeps a small file from asking for a huge buffer.
    if (size > uint64_t(stored.size()) * 1032 + 64)
        throw Error(EIO, "compressed content is too small for its size");
    const uint64_t want = limit ? std::min(*limit, size) : size;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw Error(EIO, "cannot start the inflater");
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stored.data()));
    z.avail_in = uInt(stored.size());
    std::string out;
    // One byte of room beyond the size shows a stream that is longer than it should be.
    const uint64_t capacity = limit && *limit < size ? want : size + 1;
    int rc = Z_OK;
    while (rc == Z_OK && z.total_out < capacity) {
        const uint64_t have = z.total_out;
        // The buffer starts at 64 KiB and doubles up to the capacity, so memory follows what the
        // stream really yields and not the declared size. For a size of 200000 it grows through
        // 65536 and 131072 to 200001.
        out.resize(size_t(std::min<uint64_t>(capacity, std::max<uint64_t>(have * 2, 65536))));
        z.next_out = reinterpret_cast<Bytef *>(out.data() + have);
        z.avail_out = uInt(out.size() - have);
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_BUF_ERROR && z.avail_in == 0)
            break; // the stream ends early
    }
    const uint64_t produced = z.total_out;
    const std::string message = z.msg ? z.msg : "";
    inflateEnd(&z);
    out.resize(size_t(produced));
    // Z_BUF_ERROR is let through: it means the input ran out, and the length check below reports
    // that as content that is too short.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        throw Error(EIO, message.empty() ? "invalid compressed content" : message);
    // A prefix read ends here, before the check for the stream's end, which it normally has not
    // reached. If fewer bytes than wanted came out, the check below throws.
    if (limit && *limit < size && produced >= want)
        return out;
    if (rc != Z_STREAM_END || produced != size)
        throw Error(EIO, produced > size ? "compressed content is longer than its size"
                                         : "compressed content is shorter than its size");
    return out;
}

// Tells whether a stored name can stand as one path element. Joined to a directory, ".." would
// name the parent and "a/b" something two levels down, not the entry itself.
bool usableName(std::string_view n)
{
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos
           && n.find('\0') == std::string_view::npos;
}

// The elements of a path; empty and "." elements are dropped.
std::vector<std::string_view> elements(std::string_view path)
{
    // The views point into `path` and must not outlive it. ".." is kept as an ordinary element and
    // not resolved, and a trailing slash leaves no trace: "a//b/" gives "a" and "b".
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        const std::string_view e = path.substr(i, j - i);
        if (!e.empty() && e != ".")
            out.push_back(e);
        i = j + 1;
    }
    return out;
}

// Longer paths than this are not walked: a hostile chain of directories would otherwise make
// a walk quadratic in the archive's size.
constexpr size_t kMaxPath = 4096;

} // namespace

// Holds the bytes an archive reads: a read-only mapping of a file, or a string.
struct Archive::Backing
{
    std::string owned;
    void *map = nullptr;
    size_t mapSize = 0;

    // Runs also when mount() throws, because the half-built Archive already owns the backing;
    // openArchive therefore needs no clean-up of its own after the mapping is made.
    ~Backing()
    {
#ifndef _WIN32
        if (map)
            ::munmap(map, mapSize);
#endif
    }
    std::span<const uint8_t> bytes() const
    {
        if (map)
            return {static_cast<const uint8_t *>(map), mapSize};
        return {reinterpret_cast<const uint8_t *>(owned.data()), owned.size()};
    }
};

// Matches without recursion by remembering only the latest star. On a mismatch that star takes one
// more byte and matching resumes just after it. For "*.txt" and "a.b.txt" the first dot fits, "t"
// fails against "b", and the star grows until it covers "a.b". Earlier stars need no second try,
// since the latest one can take up any extra text.
bool globMatch(std::string_view p, std::string_view s)
{
    size_t pi = 0, si = 0;
    size_t starP = std::string_view::npos, starS = 0;
    // Length of the UTF-8 character at `at`: the lead byte and the continuation bytes (10xxxxxx)
    // after it, never past the end of the name.
    auto charLen = [&](size_t at) {
        size_t n = 1;
        while (at + n < s.size() && (uint8_t(s[at + n]) & 0xc0) == 0x80)
            ++n;
        return n;
    };
    while (si < s.size()) {
        if (pi < p.size()) {
            const char c = p[pi];
            if (c == '*') {
                starP = ++pi;
                starS = si;
                continue;
            }
            if (c == '?') {
                ++pi;
                si += charLen(si);
                continue;
            }
            if (c == '[') {
                size_t q = pi + 1;
                bool matched = false;
                const uint8_t ch = uint8_t(s[si]);
                while (q < p.size() && p[q] != ']') {
                    uint8_t lo = uint8_t(p[q]);
                    if (lo == '\\' && q + 1 < p.size())
                        lo = uint8_t(p[++q]);
                    uint8_t hi = lo;
                    // A "-" just before "]" is no range but a plain character, so "[a-]" matches
                    // "a" or "-".
                    if (q + 2 < p.size() && p[q + 1] == '-' && p[q + 2] != ']') {
                        hi = uint8_t(p[q + 2]);
                        q += 2;
                    }
                    // A range may be written backwards: "[z-a]" means the same as "[a-z]".
                    if (lo > hi)
                        std::swap(lo, hi);
                    if (ch >= lo && ch <= hi)
                        matched = true;
                    ++q;
                }
                // A set without its closing "]" matches nothing, as q has then run to the end of
                // the pattern.
                if (matched && q < p.size()) {
                    pi = q + 1;
                    ++si;
                    continue;
                }
            } else {
                char lit = c;
                size_t next = pi + 1;
                // A backslash that ends the pattern has nothing to escape and stands for itself.
                if (c == '\\' && pi + 1 < p.size()) {
                    lit = p[pi + 1];
                    next = pi + 2;
                }
                if (lit == s[si]) {
                    pi = next;
                    ++si;
                    continue;
                }
            }
        }
        if (starP == std::string_view::npos)
            return false;
        pi = starP;
        si = ++starS;
    }
    // The name is used up; what is left of the pattern may only be stars, each matching nothing.
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

std::optional<Location> locateArchive(std::span<const uint8_t> file)
{
    const std::optional<uint64_t> cert = certificateTable(file);
    if (!cert)
        return archiveEndingAt(file, file.size());
    // Signing pads the image to a multiple of eight before the certificate table. A byte of
    // the tail may itself be 0x80 or 0, so each candidate end is accepted only when the whole
    // tail and the header it points to agree.
    for (uint64_t back = 0; back <= 16 && back <= *cert; ++back) {
        // With the table at 1008 and an archive ending at 1003, the ends 1008 down to 1003 are
        // tried, and the last one fits. The first byte that is not zero stops the search, since it
        // cannot be padding.
        const uint64_t end = *cert - back;
        if (auto loc = archiveEndingAt(file, end))
            return loc;
        if (end == 0 || file[end - 1] != 0)
            break;
    }
    return std::nullopt;
}

Archive::Archive(std::unique_ptr<Backing> backing) : m_backing(std::move(backing)) {}
Archive::~Archive() = default;

std::shared_ptr<const Archive> Archive::openArchive(const std::string &path)
{
    const std::string message = "cannot open file: " + path;
#ifdef _WIN32
    // NOTE: no mapping on Windows yet; the file is read into memory instead.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(ENOENT, message, "cannot read the file");
    std::ostringstream ss;
    ss << in.rdbuf();
    try {
        return fromBytes(ss.str());
    } catch (const Error &e) {
        throw Error(e.code(), message, e.what());
    }
#else
    // Non-blocking, so that a FIFO named as an archive is refused at once instead of waiting
    // for a writer; a regular file reads the same either way.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw Error(errno, message, std::strerror(errno));
    struct stat st {};
    // An empty file is refused here because a mapping of length zero is an error. `st` starts
    // zeroed, so a failed fstat gives EINVAL below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        throw Error(err, message, "not an archive");
    }
    auto backing = std::make_unique<Backing>();
    backing->mapSize = size_t(st.st_size);
    void *map = ::mmap(nullptr, backing->mapSize, PROT_READ, MAP_PRIVATE, fd, 0);
    // Saved at once, since close may overwrite errno. The mapping stays valid after the descriptor
    // is closed.
    const int err = errno;
    ::close(fd);
    if (map == MAP_FAILED)
        throw Error(err, message, std::strerror(err));
    backing->map = map;
    std::shared_ptr<Archive> a(new Archive(std::move(backing)));
    try {
        a->mount();
    } catch (const Error &e) {
        throw Error(e.code(), message, e.what());
    }
    return a;
#endif
}

std::shared_ptr<const Archive> Archive::fromBytes(std::string bytes)
{
    auto backing = std::make_unique<Backing>();
    // The bytes go to their final place before mount() takes a span over them; moving the string
    // later could invalidate that span.
    backing->owned = std::move(bytes);
    std::shared_ptr<Archive> a(new Archive(std::move(backing)));
    a->mount();
    return a;
}

// Checks the tables and fills m_dirs. Runs once, before the archive is handed out; the Dir entries
// hold pointers into m_root, which must not be assigned again afterwards.
void Archive::mount()
{
    const std::span<const uint8_t> file = m_backing->bytes();
    const std::optional<Location> loc = locateArchive(file);
    if (!loc)
        throw malformed("no archive at the end of the file");
    m_location = *loc;
    m_bytes = file.subspan(loc->start, loc->length);
    // archiveEndingAt has already made sure that the first letter is either "J" or "L".
    m_bigEndian = m_bytes[0] == 'L';
    const uint8_t *tail = m_bytes.data() + m_bytes.size() - 16;
    const format::Ref toc{be32(tail + 8) & 0x7fffffffu, be32(tail + 12)};
    m_root = format::readRootView(m_bytes, toc, m_bigEndian);

    if (m_root.rows != 1)
        throw malformed("the table of contents must have one row");
    const int dirsColumn = m_root.columnIndex("dirs", 'V');
    if (dirsColumn < 0)
        throw malformed("no directory table");
    const format::View &dirs = m_root.columns[dirsColumn].views.at(0);
    if (dirs.rows == 0)
        throw malformed("no root directory");
    const int name = dirs.columnIndex("name", 'S');
    const int parent = dirs.columnIndex("parent", 'I');
    const int files = dirs.columnIndex("files", 'V');
    if (name < 0 || parent < 0 || files < 0)
        throw malformed("the directory table lacks name, parent or files");

    // Sized in full first, so that a row may name a parent that comes later in the table and `d`
    // stays valid while other rows are changed.
    m_dirs.resize(dirs.rows);
    for (uint64_t r = 0; r < dirs.rows; ++r) {
        Dir &d = m_dirs[r];
        d.name = dirs.columns[name].blobs.get(r);
        d.parent = dirs.columns[parent].ints.get(r);
        d.files = &dirs.columns[files].views[r];
        const format::View &f = *d.files;
        // A table without rows may lack its columns. The indexes then stay -1, which is harmless
        // because the loops over files stop at once. The date column is optional even with rows.
        if (f.rows > 0) {
            d.nameColumn = f.columnIndex("name", 'S');
            d.sizeColumn = f.columnIndex("size", 'I');
            d.dateColumn = f.columnIndex("date", 'I');
            d.contentsColumn = f.columnIndex("contents", 'B');
            if (d.nameColumn < 0 || d.sizeColumn < 0 || d.contentsColumn < 0)
                throw malformed("a file table lacks name, size or contents");
        }
        // Row 0 is the root and its parent value is ignored, so it is never anyone's subdirectory.
        // Rows whose parents form a loop are accepted but cannot be reached from the root.
        if (r > 0) {
            if (d.parent < 0 || uint64_t(d.parent) >= dirs.rows)
                throw malformed("a directory's parent is out of range");
            m_dirs[size_t(d.parent)].subdirs.push_back(uint32_t(r));
        }
    }
}

std::string_view Archive::fileName(const Dir &d, uint64_t row) const
{
    return d.files->columns[size_t(d.nameColumn)].blobs.get(row);
}

std::optional<uint32_t> Archive::subdir(uint32_t dir, std::string_view name) const
{
    for (uint32_t s : m_dirs[dir].subdirs)
        if (m_dirs[s].name == name)
            return s;
    return std::nullopt;
}

std::optional<uint64_t> Archive::fileRow(uint32_t dir, std::string_view name) const
{
    const Dir &d = m_dirs[dir];
    for (uint64_t r = 0; r < d.files->rows; ++r)
        if (fileName(d, r) == name)
            return r;
    return std::nullopt;
}

std::optional<Archive::Entry> Archive::find(std::string_view path) const
{
    const std::vector<std::string_view> parts = elements(path);
    Entry e;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (auto s = subdir(e.dir, parts[i])) {
            e.dir = *s;
            continue;
        }
        // Only the last element may be a file; one in the middle makes the whole path missing.
        // e.dir stays at the directory that holds the file, and fileRow's number is relative to
        // that directory's own table.
        const std::optional<uint64_t> f =
            i + 1 == parts.size() ? fileRow(e.dir, parts[i]) : std::nullopt;
        if (!f)
            return std::nullopt;
        e.file = int64_t(*f);
    }
    return e;
}

Archive::Entry Archive::lookUp(std::string_view path) const
{
    if (auto e = find(path))
        return *e;
    throw Error(ENOENT, std::string(path) + ": no such file or directory");
}

std::string Archive::readFile(const Entry &entry, std::optional<uint64_t> maxBytes) const
{
    if (entry.isDirectory())
        throw Error(EISDIR, "is a directory");
    const Dir &d = m_dirs.at(entry.dir);
    const uint64_t row = uint64_t(entry.file);
    const int64_t size = d.files->columns[size_t(d.sizeColumn)].ints.get(row);
    if (size < 0)
        throw malformed("negative file size");
    const std::string_view stored = d.files->columns[size_t(d.contentsColumn)].blobs.get(row);
    // Equal lengths are the only sign that content is stored as it is; any other length means it
    // is compressed.
    if (stored.size() == uint64_t(size)) {
        const size_t n = maxBytes ? size_t(std::min<uint64_t>(*maxBytes, stored.size()))
                                  : stored.size();
        return std::string(stored.substr(0, n));
    }
    return inflateContent(stored, uint64_t(size), maxBytes);
}

Stat Archive::stat(const Entry &entry) const
{
    Stat s;
    const Dir &d = m_dirs.at(entry.dir);
    if (entry.isDirectory()) {
        s.isDirectory = true;
        s.nlink = 1 + d.files->rows + d.subdirs.size();
        return s;
    }
    const uint64_t row = uint64_t(entry.file);
    const int64_t size = d.files->columns[size_t(d.sizeColumn)].ints.get(row);
    // A negative size is shown as 0 here, while readFile refuses such a file.
    s.size = size < 0 ? 0 : uint64_t(size);
    if (d.dateColumn >= 0)
        s.mtime = s.atime = s.ctime = d.files->columns[size_t(d.dateColumn)].ints.get(row);
    s.csize = d.files->columns[size_t(d.contentsColumn)].blobs.get(row).size();
    return s;
}

std::vector<std::string> Archive::list(const Entry &entry, std::string_view pattern, bool files,
                                       bool directories) const
{
    std::vector<std::string> out;
    if (pattern.empty()) {
        if ((entry.isDirectory() && directories) || (!entry.isDirectory() && files))
            out.emplace_back();
        return out;
    }
    if (!entry.isDirectory())
        return out;
    const Dir &d = m_dirs.at(entry.dir);
    if (files)
        for (uint64_t r = 0; r < d.files->rows; ++r) {
            const std::string_view n = fileName(d, r);
            if (usableName(n) && globMatch(pattern, n))
                out.emplace_back(n);
        }
    if (directories)
        for (uint32_t s : d.subdirs)
            if (usableName(m_dirs[s].name) && globMatch(pattern, m_dirs[s].name))
                out.emplace_back(m_dirs[s].name);
    return out;
}

// The lookup comes first, so a missing path gives ENOENT even when writing is asked for.
void Archive::access(std::string_view path, bool write) const
{
    lookUp(path);
    if (write)
        throw Error(EROFS, std::string(path) + ": read-only file system");
}

std::string Archive::name(const Entry &entry) const
{
    const Dir &d = m_dirs.at(entry.dir);
    if (entry.isDirectory())
        return entry.dir == 0 ? std::string() : std::string(d.name);
    return std::string(fileName(d, uint64_t(entry.file)));
}

void Archive::walk(const std::function<void(const std::string &, const Entry &)> &visit) const
{
    // Iterative, so that a deep (or hostile) tree cannot exhaust the stack. Every directory
    // row but the root has one parent, so each is visited once.
    std::vector<std::pair<uint32_t, std::string>> stack{{0u, std::string()}};
    while (!stack.empty()) {
        // Moved out before the pop, as the pushes below may reuse or reallocate the stack's
        // storage.
        auto [dir, prefix] = std::move(stack.back());
        stack.pop_back();
        const Dir &d = m_dirs[dir];
        if (dir != 0)
            visit(prefix, Entry{dir, -1});
        const std::string base = prefix.empty() ? prefix : prefix + "/";
        for (uint64_t r = 0; r < d.files->rows; ++r)
            if (usableName(fileName(d, r)) && base.size() + fileName(d, r).size() < kMaxPath)
                visit(base + std::string(fileName(d, r)), Entry{dir, int64_t(r)});
        // Pushed in reverse so that they are popped in row order. A directory left out here takes
        // everything below it along.
        for (auto it = d.subdirs.rbegin(); it != d.subdirs.rend(); ++it)
            if (usableName(m_dirs[*it].name) && base.size() + m_dirs[*it].name.size() < kMaxPath)
                stack.emplace_back(*it, base + std::string(m_dirs[*it].name));
    }
}

} // namespace kelvo::archive
