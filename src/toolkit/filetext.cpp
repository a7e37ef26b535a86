/*
 * Reads byte ranges of a regular file through a descriptor held open for the object's life. Reads
 * of kBlock bytes or more go straight to the file without the lock. Smaller ones are pieced
 * together under the mutex from a cache of aligned blocks, where the least recently used block
 * makes room.
 */
#include "toolkit/filetext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelvo::toolkit {

std::shared_ptr<FileText> FileText::open(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<FileText>(new FileText(fd, std::uint64_t(st.st_size)));
}

FileText::FileText(int fd, std::uint64_t size) : m_fd(fd), m_size(size)
{
    m_cache.resize(kBlocks);
}

FileText::~FileText()
{
    ::close(m_fd);
}

void FileText::readDirect(std::uint64_t offset, std::size_t size, std::string &out) const
{
    out.resize(size);
    std::size_t got = 0;
    // pread() may return fewer bytes than asked, so it repeats until the range is full, the file
    // ends or an error comes. It leaves the file position alone, so readers can share the
    // descriptor.
    while (got < size) {
        const ssize_t n = ::pread(m_fd, out.data() + got, size - got, off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    out.resize(got);
}

// The caller must hold m_mutex and finish with the reference before the next call, which may
// refill the same slot.
const FileText::Block &FileText::block(std::uint64_t start) const
{
    Block *oldest = &m_cache.front();
    for (Block &b : m_cache) {
        if (b.start == start) {
            b.used = ++m_clock;
            return b;
        }
        if (b.used < oldest->used)
            oldest = &b;
    }
    readDirect(start, kBlock, oldest->bytes);
    oldest->start = start;
    oldest->used = ++m_clock;
    return *oldest;
}

void FileText::read(std::uint64_t offset, std::size_t size, std::string &out) const
{
    out.clear();
    if (size >= kBlock) {
        readDirect(offset, size, out);
        return;
    }
    std::lock_guard lock(m_mutex);
    while (out.size() < size) {
        const std::uint64_t at = offset + out.size();
        // If kBlock were 4096, 100 bytes at 4090 would take 6 from the block at 0 and 94 from the
        // block at 4096.
        const Block &b = block(at - at % kBlock);
        const std::size_t from = std::size_t(at % kBlock);
        if (from >= b.bytes.size())
            break; // past the end of the file
        out.append(b.bytes, from, std::min(size - out.size(), b.bytes.size() - from));
    }
}

} // namespace kelvo::toolkit
