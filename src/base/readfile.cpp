/*
 * Opens the path without blocking, checks type and size on the open descriptor rather than on the
 * path, then reads in pieces until end of file. A failure after the open closes the descriptor
 * first and returns with `content` unset and `error` filled.
 */
#include "base/readfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::base {

ReadResult readRegularFile(const std::string &path, size_t maxBytes)
{
    ReadResult r;
    auto fail = [&](const std::string &why) {
        r.error = why;
        return r;
    };
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close() may change errno, so the reason is saved before it.
        const int err = errno;
        ::close(fd);
        return fail(std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file");
    }
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        ::close(fd);
        return fail("larger than " + std::to_string(maxBytes) + " bytes");
    }
    std::string data;
    // The reported size only sets the reservation; the loop reads until end of file.
    data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<size_t>(n));
            if (data.size() > maxBytes) { // grew while being read
                ::close(fd);
                return fail("larger than " + std::to_string(maxBytes) + " bytes");
            }
            continue;
        }
        // A read interrupted by a signal is retried; n == 0 is end of file and leaves the loop.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return fail(std::strerror(err));
        }
        break;
    }
    ::close(fd);
    r.content = std::move(data);
    return r;
}

} // namespace kelvo::base
