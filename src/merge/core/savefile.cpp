/*
 * Builds the new content in a temporary file beside the target and swaps it in with a rename. The
 * target is resolved and checked first; the temporary file then gets its permissions, its bytes
 * and a flush to disk, in that order. Once that file exists, a failure up to and including the
 * rename removes it again and returns a sentence with the system's reason.
 */
#include "merge/core/savefile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kelvo::merge {

namespace {

std::string quoted(const std::string &path) { return "\"" + path + "\""; }

std::string reason(int error) { return std::strerror(error); }

// write may take fewer bytes than offered, so the loop goes on from `done`: when 4 of 10 bytes
// were taken, the next call offers 6 from offset 4. After false, errno still tells why.
bool writeAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::optional<std::string> replaceFileContents(const std::string &path, const std::string &bytes)
{
    std::error_code ec;
    fs::path target(path);
    // A rename onto a link would replace the link itself, so target and folder become those of the
    // file it points at.
    if (fs::is_symlink(target, ec)) {
        target = fs::weakly_canonical(target, ec);
        if (ec)
            return "couldn't follow the link " + quoted(path) + ": " + ec.message();
    }
    const std::string shown = target.string();
    struct stat old{};
    const bool exists = ::stat(shown.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return "couldn't save to " + quoted(shown) + ": it is a directory";
    // A rename needs write permission on the folder, not on the file, so a read-only file has to
    // be refused here.
    if (exists && ::access(shown.c_str(), W_OK) != 0)
        return "couldn't save to " + quoted(shown) + ": " + reason(errno);

    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::string name = (folder / ("." + target.filename().string() + ".kelvo-XXXXXX")).string();
    // mkstemp writes the name it picked over the X's, so it needs a writable buffer with a closing
    // null.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0)
        return "couldn't save to " + quoted(shown) + ": no new file can be made in its folder " +
               quoted(folder.string()) + " (" + reason(errno) + ")";
    const std::string temp(buffer.data());
    // The error number comes in as an argument, so it is read before close and unlink can change
    // errno.
    auto fail = [&](const std::string &what, int error) -> std::optional<std::string> {
        ::close(fd);
        ::unlink(temp.c_str());
        return "couldn't save to " + quoted(shown) + ": " + what + " (" + reason(error) + ")";
    };

    mode_t mode = 0;
    if (exists) {
        mode = old.st_mode & 07777;
    } else {
        // The umask can be read only by setting it, so it is put back at once; 022 gives a new
        // file 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0)
        return fail("the new file's permissions cannot be set", errno);
    if (!writeAll(fd, bytes))
        return fail("writing failed", errno);
    if (::fsync(fd) != 0)
        return fail("writing failed", errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return "couldn't save to " + quoted(shown) + ": writing failed (" + reason(error) + ")";
    }
    if (::rename(temp.c_str(), shown.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return "couldn't save to " + quoted(shown) + ": the new file cannot replace it (" +
               reason(error) + ")";
    }
    // The rename itself is durable once the folder is.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

} // namespace kelvo::merge
