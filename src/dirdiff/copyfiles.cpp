/*
 * Streams a file into a temporary one beside the destination, which takes over the destination's
 * name only once its bytes are written, synced and closed. Reading goes through openBytes, so the
 * source may be a virtual path, while writing uses plain POSIX descriptors. When a step after the
 * temporary file's creation throws, that file is removed and the exception passed on.
 */
#include "dirdiff/copyfiles.h"

#include "dirdiff/fsaccess.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::dirdiff {

namespace {

std::string reason(int error) { return std::strerror(error); }

void writeAll(int fd, const char *data, size_t n, const std::string &what)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("error writing \"" + what + "\": " + reason(errno));
        }
        // A write may take fewer bytes than asked: with n at 10 and w at 4, the loop goes round
        // for the other 6.
        data += w;
        n -= static_cast<size_t>(w);
    }
}

} // namespace

void makeDirectories(const std::string &directory)
{
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec)
        throw FileError("can't create directory \"" + directory + "\": " + ec.message());
}

void copyFileSafely(const std::string &source, const std::string &destination,
                    bool createDirectories)
{
    const std::string dir = parentPath(destination);
    if (createDirectories)
        makeDirectories(dir);

    auto in = openBytes(source, isVirtual(source));
    struct stat srcStat{};
    const bool realSource = ::stat(source.c_str(), &srcStat) == 0;

    // It must share the destination's directory, since rename cannot cross file systems.
    std::string temp = joinPath(dir, "." + tailName(destination) + ".kelvo-XXXXXX");
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw FileError("error copying \"" + source + "\" to \"" + destination +
                        "\": " + reason(errno));
    temp = name.data();
    try {
        std::vector<char> buf(256 * 1024);
        while (const size_t n = in->read(buf.data(), buf.size()))
            writeAll(fd, buf.data(), n, destination);
        // This follows the last write, which would otherwise move the modification time on.
        if (realSource) {
            ::fchmod(fd, srcStat.st_mode & 07777);
            const struct timespec times[2] = {srcStat.st_atim, srcStat.st_mtim};
            ::futimens(fd, times);
        }
        if (::fsync(fd) != 0)
            throw FileError("error writing \"" + destination + "\": " + reason(errno));
        const int closed = ::close(fd);
        // Cleared before the check, so that the handler below does not close a descriptor number
        // that another thread may have been given since.
        fd = -1;
        if (closed != 0)
            throw FileError("error writing \"" + destination + "\": " + reason(errno));
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (::rename(temp.c_str(), destination.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int e = errno;
        ::unlink(temp.c_str());
        throw FileError("error copying \"" + source + "\" to \"" + destination +
                        "\": " + reason(e));
    }
}

} // namespace kelvo::dirdiff
