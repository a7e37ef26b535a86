#include "dirdiff/filecompare.h"

#include "startup/preferences.h"

#include <cstring>
#include <vector>

namespace kelvo::dirdiff {

namespace {

constexpr size_t kChunk = 256 * 1024; // bytes read at once
constexpr size_t kBlock = 65536;      // the first block, where keywords are ignored

// Read buffers are reused: a tree comparison opens thousands of files, and a fresh buffer
// of this size would be mapped and faulted in for each of them.
std::vector<std::unique_ptr<char[]>> &bufferPool()
{
    thread_local std::vector<std::unique_ptr<char[]>> pool;
    return pool;
}

std::unique_ptr<char[]> takeBuffer()
{
    auto &pool = bufferPool();
    if (pool.empty())
        return std::unique_ptr<char[]>(new char[kChunk]); // not zeroed: always written first
    auto b = std::move(pool.back());
    pool.pop_back();
    return b;
}

bool isSpecial(Kind k) { return k != Kind::File && k != Kind::Directory; }

bool isWordChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c >= 0x80;
}

} // namespace

CompareSettings CompareSettings::fromPreferences()
{
    const startup::Preferences &p = startup::Pref();
    CompareSettings s;
    s.level = p.getInt("dir,comparelevel", 1);
    s.ignoreKey = p.isOn("dir,ignorekey");
    return s;
}

ContentReader::ContentReader(std::unique_ptr<ByteSource> source, bool text)
    : m_source(std::move(source)), m_text(text), m_buffer(takeBuffer())
{
}

ContentReader::~ContentReader() { bufferPool().push_back(std::move(m_buffer)); }

// Refills the buffer with the next chunk, line ends made LF in text mode. False at the end.
bool ContentReader::fill()
{
    if (m_eof)
        return false;
    char *const buf = m_buffer.get();
    const size_t n = m_source->read(buf, kChunk);
    m_length = n;
    m_pos = 0;
    if (n == 0) {
        m_eof = true;
        return false;
    }
    if (m_text && (m_skipLf || std::memchr(buf, '\r', n))) {
        // CR LF and a lone CR both become one LF; a CR at the end of a chunk may have its LF
        // at the start of the next.
        size_t w = 0;
        for (size_t r = 0; r < n; ++r) {
            const char c = buf[r];
            if (m_skipLf) {
                m_skipLf = false;
                if (c == '\n')
                    continue;
            }
            if (c == '\r') {
                buf[w++] = '\n';
                m_skipLf = true;
            } else {
                buf[w++] = c;
            }
        }
        m_length = w;
        if (w == 0)
            return fill();
    }
    return true;
}

size_t ContentReader::read(size_t n, std::string &out)
{
    size_t done = 0;
    while (done < n) {
        if (m_pos >= m_length && !fill())
            break;
        const size_t k = std::min(n - done, m_length - m_pos);
        out.append(m_buffer.get() + m_pos, k);
        m_pos += k;
        done += k;
    }
    return done;
}

bool ContentReader::atEnd() { return m_pos >= m_length && !fill(); }

bool restEqual(ContentReader &a, ContentReader &b)
{
    while (true) {
        if (a.m_pos >= a.m_length)
            a.fill();
        if (b.m_pos >= b.m_length)
            b.fill();
        const size_t ra = a.m_length - a.m_pos;
        const size_t rb = b.m_length - b.m_pos;
        if (ra == 0 || rb == 0)
            return ra == rb;
        const size_t n = std::min(ra, rb);
        if (std::memcmp(a.m_buffer.get() + a.m_pos, b.m_buffer.get() + b.m_pos, n) != 0)
            return false;
        a.m_pos += n;
        b.m_pos += n;
    }
}

std::string removeKeywords(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '$') {
            size_t j = i + 1;
            while (j < text.size() && isWordChar(static_cast<unsigned char>(text[j])))
                ++j;
            if (j > i + 1 && j < text.size() && text[j] == ':') {
                const size_t close = text.find('$', j + 1);
                if (close != std::string::npos) {
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text[i++];
    }
    return out;
}

bool CompareFiles(const std::string &file1, const std::string &file2,
                  const CompareSettings &settings, bool virt1, bool virt2)
{
    auto st1 = entryStatus(file1, false, virt1);
    auto st2 = entryStatus(file2, false, virt2);
    if (!st1 || !st2)
        return false;
    // Only a link or a *.kit file needs a second look to tell whether it is a directory.
    auto directoryLike = [](const std::string &f, const EntryStatus &st, bool virt) {
        if (st.kind == Kind::Directory)
            return true;
        if (st.kind == Kind::Link || (st.kind == Kind::File && f.ends_with(".kit")))
            return isDirectoryLike(f, virt);
        return false;
    };
    const bool dir1 = directoryLike(file1, *st1, virt1);
    const bool dir2 = directoryLike(file2, *st2, virt2);
    if (dir1 != dir2)
        return false;
    if (st1->kind == st2->kind && sameContent(*st1, *st2))
        return true; // named the same content by a mounted revision
    const bool link1 = st1->kind == Kind::Link, link2 = st2->kind == Kind::Link;
    if (link1 && link2 && linkText(file1, virt1) == linkText(file2, virt2))
        return true;
    if (link1 || link2) {
        // What a link leads to is what is compared, also with a link on one side only.
        st1 = entryStatus(file1, true, virt1);
        st2 = entryStatus(file2, true, virt2);
        if (!st1 || !st2)
            return false;
    }
    if (dir1)
        st1->kind = st2->kind = Kind::Directory;
    if (isSpecial(st1->kind) || isSpecial(st2->kind)) {
        // A FIFO or device is never opened: reading it may wait forever or have effects.
        return st1->kind == st2->kind && st1->rdev == st2->rdev;
    }
    const bool sameSize = st1->size == st2->size;
    if (sameSize && settings.level == 0)
        return true;
    const bool plugin = static_cast<bool>(settings.plugin);
    if (!sameSize && settings.level == 2 && !settings.ignoreKey && !plugin)
        return false;
    // Two revisions may share a date; contents they name differently are read.
    if (sameSize && st1->mtime == st2->mtime && !otherContent(*st1, *st2))
        return true;
    if (settings.level == 0)
        return false;
    if (dir1)
        return true;

    const bool text = settings.level == 1;
    ContentReader r1(openBytes(file1, virt1), text);
    ContentReader r2(openBytes(file2, virt2), text);
    int state = 2; // 0 not equal, 1 equal, 2 equal so far
    if (plugin) {
        state = settings.plugin(r1, r2, FileInfo{file1, st1->size}, FileInfo{file2, st2->size});
        if (state != 0 && state != 1)
            state = 2;
    }
    if (settings.ignoreKey) {
        std::string b1, b2;
        r1.read(kBlock, b1);
        r2.read(kBlock, b2);
        b1 = removeKeywords(b1);
        b2 = removeKeywords(b2);
        if (b1.size() < b2.size())
            r1.read(b2.size() - b1.size(), b1);
        else if (b2.size() < b1.size())
            r2.read(b1.size() - b2.size(), b2);
        if (b1 != b2)
            state = 0;
    }
    if (state == 2 && !restEqual(r1, r2))
        state = 0;
    return state != 0;
}

} // namespace kelvo::dirdiff
