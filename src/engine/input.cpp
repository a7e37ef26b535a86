/*
 * Records what stat tells of a path and, for one whose bytes come only once, drains it into a Copy
 * that later passes read. The constructor only looks the path up; takeIn does the reading, after
 * which size answers from the copy. Inputs on the same file can hold one Copy between them through
 * a shared pointer. Apart from a failed stat, failures are stored in the Copy instead of thrown.
 */
#include "engine/input.h"

#include "engine/error.h"

#include <tcl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kelvo::engine {

namespace {

constexpr size_t kBlock = 256 * 1024;

std::string errnoText(int code) { return Tcl_ErrnoMsg(code); }

// An unlinked file in the temporary directory, or -1.
int privateTempFile()
{
    const char *dir = std::getenv("TMPDIR");
    std::string pattern = (dir && *dir ? std::string(dir) : std::string("/tmp"))
                          + "/kelvo-input-XXXXXX";
    // mkostemp fills in the X's in place, so pattern then holds the real name for unlink. The
    // nameless file lives until its descriptor closes.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(pattern.c_str());
    return fd;
}

bool writeAll(int fd, const char *data, size_t size)
{
    // write may take only part of the data, so each turn moves past what was taken.
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

} // namespace

Input::Copy::~Copy()
{
    if (fd >= 0)
        ::close(fd);
}

Input::Input(std::string path) : m_path(std::move(path))
{
    struct stat st;
    if (::stat(m_path.c_str(), &st) != 0)
        throw Error("bad file");
    m_regular = S_ISREG(st.st_mode);
    m_directory = S_ISDIR(st.st_mode);
    m_size = m_regular ? static_cast<uint64_t>(st.st_size) : 0;
    m_device = static_cast<uint64_t>(st.st_dev);
    m_inode = static_cast<uint64_t>(st.st_ino);
}

uint64_t Input::size() const { return m_copy ? m_copy->size : m_size; }

bool Input::sameFile(const Input &other) const
{
    // Inode numbers are unique only within a device, so both must match. Since stat follows
    // symbolic links, different paths to one file compare equal.
    return m_device == other.m_device && m_inode == other.m_inode;
}

// Call this after other.takeIn(); before that there is only a null pointer to share.
void Input::shareWith(const Input &other) { m_copy = other.m_copy; }

void Input::takeIn()
{
    if (!once() || m_copy)
        return;
    auto copy = std::make_shared<Copy>();
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        copy->error = "couldn't open \"" + m_path + "\": " + errnoText(errno);
        // Even a failed open sets m_copy, so a second call returns early and keeps the first
        // error.
        m_copy = std::move(copy);
        return;
    }
    std::string block(kBlock, '\0');
    while (true) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the end, or a read error, which ends the input as it would a reader's
        if (copy->size + static_cast<uint64_t>(got) > kLargest) {
            copy->error = "error reading \"" + m_path + "\": more than "
                          + std::to_string(kLargest >> 20)
                          + " MB from a file that is not a regular file";
            break;
        }
        copy->size += static_cast<uint64_t>(got);
        // No descriptor yet means the bytes are still in memory. With full 256 KiB reads, 256
        // blocks make exactly 64 MiB and stay; the 257th moves everything to the file, itself
        // included.
        if (copy->fd < 0) {
            copy->bytes.append(block.data(), static_cast<size_t>(got));
            if (copy->bytes.size() <= kInMemory)
                continue;
            copy->fd = privateTempFile();
            if (copy->fd < 0 || !writeAll(copy->fd, copy->bytes.data(), copy->bytes.size())) {
                copy->error = "error reading \"" + m_path
                              + "\": cannot keep its contents in a temporary file: "
                              + errnoText(errno);
                break;
            }
            // Swapping with an empty string releases the memory, where clear() could keep the
            // capacity.
            std::string().swap(copy->bytes);
        } else if (!writeAll(copy->fd, block.data(), static_cast<size_t>(got))) {
            copy->error = "error reading \"" + m_path
                          + "\": cannot keep its contents in a temporary file: " + errnoText(errno);
            break;
        }
    }
    ::close(fd);
    if (!copy->error.empty()) { // nothing is read of an input that failed
        std::string().swap(copy->bytes);
        copy->size = 0;
    }
    m_copy = std::move(copy);
}

} // namespace kelvo::engine
