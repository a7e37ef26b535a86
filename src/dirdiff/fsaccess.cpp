/*
 * Answers status, listing and content requests from the operating system or, when the caller
 * passes `virt`, from the archive layer, with the same result types for both. Statuses pass
 * through fromStat or fromLayer, so callers see one EntryStatus. openBytes picks one of three
 * ByteSource classes: a whole descriptor, a range of a file, or a string in memory.
 * isDirectoryLike can mount a *.kit file, which changes later answers: entryStatus then reports it
 * as a directory of size 0. Status and link lookups return nullopt on failure, listNames fills an
 * error text, and openBytes throws FileError.
 */
#include "dirdiff/fsaccess.h"

#include "archive/appfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::dirdiff {

namespace {

Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return Kind::File;
    if (S_ISDIR(mode))
        return Kind::Directory;
    if (S_ISLNK(mode))
        return Kind::Link;
    if (S_ISFIFO(mode))
        return Kind::Fifo;
    if (S_ISCHR(mode))
        return Kind::CharacterSpecial;
    if (S_ISBLK(mode))
        return Kind::BlockSpecial;
    if (S_ISSOCK(mode))
        return Kind::Socket;
    return Kind::None;
}

// The size must exceed the suffix, so "a.kit" counts while a file named just ".kit" does not. The
// test is case-sensitive.
bool endsWithKit(const std::string &path)
{
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".kit") == 0;
}

std::string systemReason(int error) { return std::strerror(error); }

// Owns the descriptor it is given and closes it on destruction, so the caller must not close it as
// well.
class FdSource : public ByteSource
{
public:
    FdSource(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ~FdSource() override { ::close(m_fd); }
    size_t read(char *buffer, size_t max) override
    {
        while (true) {
            const ssize_t n = ::read(m_fd, buffer, max);
            if (n >= 0)
                return static_cast<size_t>(n);
            // A signal that arrives before any data is no failure: the read is simply repeated.
            if (errno != EINTR)
                throw FileError("error reading \"" + m_path + "\": " + systemReason(errno));
        }
    }

private:
    int m_fd;
    std::string m_path;
};

// A part of a file, read with positioned reads.
class RangeSource : public ByteSource
{
public:
    // Takes over the descriptor. The end is exclusive: offset 100 with length 50 reads bytes 100
    // to 149.
    RangeSource(int fd, std::string path, uint64_t offset, uint64_t length)
        : m_fd(fd), m_path(std::move(path)), m_pos(offset), m_end(offset + length)
    {
    }
    ~RangeSource() override { ::close(m_fd); }
    size_t read(char *buffer, size_t max) override
    {
        // Caps the request at the end of the range, so bytes stored behind it are not handed out.
        // With the range 100 to 150 and the position at 140, a request for 64 bytes becomes 10; at
        // 150 it becomes 0 and the loop is skipped.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(max, m_end - m_pos));
        while (want > 0) {
            const ssize_t n = ::pread(m_fd, buffer, want, static_cast<off_t>(m_pos));
            if (n >= 0) {
                m_pos += static_cast<uint64_t>(n);
                return static_cast<size_t>(n);
            }
            if (errno != EINTR)
                throw FileError("error reading \"" + m_path + "\": " + systemReason(errno));
        }
        return 0;
    }

private:
    int m_fd;
    std::string m_path;
    uint64_t m_pos, m_end;
};

class StringSource : public ByteSource
{
public:
    explicit StringSource(std::string data) : m_data(std::move(data)) {}
    size_t read(char *buffer, size_t max) override
    {
        // At the end the remainder is 0, so the call copies nothing and returns 0, which is the
        // end mark of ByteSource.
        const size_t n = std::min(max, m_data.size() - m_pos);
        std::memcpy(buffer, m_data.data() + m_pos, n);
        m_pos += n;
        return n;
    }

private:
    std::string m_data;
    size_t m_pos = 0;
};

} // namespace

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::None: return "";
    case Kind::File: return "file";
    case Kind::Directory: return "directory";
    case Kind::Link: return "link";
    case Kind::Fifo: return "fifo";
    case Kind::CharacterSpecial: return "characterSpecial";
    case Kind::BlockSpecial: return "blockSpecial";
    case Kind::Socket: return "socket";
    }
    return "";
}

// The path serves just the archive test. The layer is asked about regular files with the suffix
// alone, so other entries cost no extra lookup.
static EntryStatus fromStat(const struct stat &st, const std::string &path)
{
    EntryStatus out;
    out.kind = kindOf(st.st_mode);
    out.size = static_cast<uint64_t>(st.st_size);
    out.mtime = static_cast<int64_t>(st.st_mtime);
    out.device = static_cast<uint64_t>(st.st_dev);
    out.inode = static_cast<uint64_t>(st.st_ino);
    out.rdev = static_cast<uint64_t>(st.st_rdev);
    // A mounted archive file reads as a directory.
    if (out.kind == Kind::File && endsWithKit(path) && archive::isDirectory(path)) {
        out.kind = Kind::Directory;
        out.size = 0;
    }
    return out;
}

// The link flag is tested before the directory flag, so an entry with both set stays a link.
// Device and rdev keep their 0, as the layer's status is not asked for them.
static EntryStatus fromLayer(archive::Stat &&st)
{
    EntryStatus out;
    out.kind = st.isLink ? Kind::Link : st.isDirectory ? Kind::Directory : Kind::File;
    out.size = st.size;
    out.mtime = st.mtime;
    out.inode = st.ino;
    out.contentId = std::move(st.contentId);
    out.sizeKnown = st.sizeKnown;
    return out;
}

bool sameContent(const EntryStatus &a, const EntryStatus &b)
{
    // Checking one id for emptiness is enough here, since equality then rules out an empty second
    // one. If either id is missing, both this and otherContent return false, and the contents
    // remain undecided.
    return !a.contentId.empty() && a.contentId == b.contentId;
}

bool otherContent(const EntryStatus &a, const EntryStatus &b)
{
    return !a.contentId.empty() && !b.contentId.empty() && a.contentId != b.contentId;
}

std::optional<EntryStatus> entryStatus(const std::string &path, bool followLinks, bool virt)
{
    if (virt) {
        auto st = followLinks ? archive::stat(path) : archive::linkStat(path);
        if (!st)
            return std::nullopt;
        return fromLayer(std::move(*st));
    }
    struct stat st;
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return std::nullopt;
    return fromStat(st, path);
}

std::optional<std::string> linkText(const std::string &path, bool virt)
{
    if (virt)
        return archive::readLink(path);
    // readlink neither terminates the text nor reports truncation, so a result that fills the
    // buffer may be cut short. A target of exactly 256 bytes returns 256, which is not below the
    // size; the buffer doubles to 512 and the second call confirms the length.
    std::string buf(256, '\0');
    while (true) {
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// Real directories and ordinary files are settled by one stat. The layer is asked about two cases:
// a regular *.kit file, which may be mounted, and a path the system cannot stat, which may lie
// inside a mounted archive.
bool isVirtual(const std::string &path)
{
    struct stat st;
    const bool real = ::stat(path.c_str(), &st) == 0;
    if (real && S_ISDIR(st.st_mode))
        return false;
    if (real && !(S_ISREG(st.st_mode) && endsWithKit(path)))
        return false;
    return archive::stat(path).has_value();
}

bool isDirectoryLike(const std::string &path, bool virt)
{
    if (virt)
        return archive::isDirectory(path);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        return true;
    if (!S_ISREG(st.st_mode) || !endsWithKit(path))
        return false;
    // An archive that is already mounted is answered here, without a second mount.
    if (archive::isDirectory(path))
        return true;
    try {
        archive::mountArchive(path);
    } catch (const std::exception &) {
        return false; // not an archive
    }
    // An archive without entries is unmounted again, and the layer's answer below decides how the
    // path counts.
    if (archive::glob(path, "*").empty())
        archive::unmountArchive(path);
    return archive::isDirectory(path);
}

// A failure is reported through `error`, not thrown. When reading breaks off midway on the real
// file system, the names read so far stay in the result beside the error, so callers must check
// `error` first.
ListResult listNames(const std::string &directory, bool virt, bool withStatus)
{
    ListResult out;
    if (virt) {
        // One call for the whole directory: a mounted revision answers from its listing.
        auto entries = archive::listDirectory(directory);
        if (!entries) {
            out.error = "no such directory";
            return out;
        }
        out.names.reserve(entries->size());
        for (archive::DirEntry &e : *entries) {
            DirName entry{std::move(e.name),
                          e.stat.isLink        ? DirName::Hint::Unknown
                          : e.stat.isDirectory ? DirName::Hint::Directory
                                               : DirName::Hint::NotDirectory,
                          std::nullopt};
            // The listing describes a link itself, while the status must describe its target, so
            // links need a lookup of their own. The name was moved into `entry` above, hence
            // entry.name here.
            if (withStatus)
                entry.status = e.stat.isLink ? entryStatus(joinPath(directory, entry.name), true, true)
                                             : fromLayer(std::move(e.stat));
            out.names.push_back(std::move(entry));
        }
        return out;
    }
    DIR *d = ::opendir(directory.c_str());
    if (!d) {
        out.error = systemReason(errno);
        return out;
    }
    // readdir returns null both at the end and on failure, and errno alone tells them apart, so it
    // has to be 0 before the call.
    errno = 0;
    while (const dirent *e = ::readdir(d)) {
        const char *n = e->d_name;
        // Skips exactly "." and ".."; a name such as "..x" passes, because its third character is
        // not the terminator.
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        // Some file systems report no entry type, and a link's type says nothing about its target;
        // both keep the hint Unknown.
        DirName entry{n, DirName::Hint::Unknown, std::nullopt};
        if (e->d_type == DT_DIR)
            entry.hint = DirName::Hint::Directory;
        else if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN)
            entry.hint = DirName::Hint::NotDirectory;
        if (withStatus) {
            // Relative to the open directory: no walk of the whole path for every name.
            struct stat st;
            // Flags of 0 follow links. For a dangling link the call fails, and the name is still
            // listed, without a status.
            if (::fstatat(::dirfd(d), n, &st, 0) == 0)
                entry.status = fromStat(st, joinPath(directory, n));
        }
        out.names.push_back(std::move(entry));
        // The fstatat above may have left an error behind, which would look like a failed listing
        // once readdir reaches the end.
        errno = 0;
    }
    // Read before closedir, which may change errno.
    if (errno != 0)
        out.error = systemReason(errno);
    ::closedir(d);
    return out;
}

std::unique_ptr<ByteSource> openBytes(const std::string &path, bool virt)
{
    if (virt) {
        // A file of a mounted revision is read where the revision keeps it; an archive's from
        // memory.
        std::optional<archive::ContentRange> range;
        try {
            // Turns the layer's error into FileError, the type callers of openBytes expect. An
            // empty range means the content has to come through readFile instead.
            range = archive::contentRange(path);
        } catch (const archive::Error &e) {
            throw FileError("couldn't open \"" + path + "\": " + e.what());
        }
        if (range) {
            // The layer's own regular file: no checks against FIFOs or other files needed.
            const int fd = ::open(range->file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                throw FileError("couldn't open \"" + path + "\": " + systemReason(errno));
            // The source reports errors under the path the caller asked for, not under the file
            // that stores the bytes.
            return std::make_unique<RangeSource>(fd, path, range->offset, range->length);
        }
        auto data = archive::readFile(path);
        if (!data)
            throw FileError("couldn't open \"" + path + "\": no such file or directory");
        return std::make_unique<StringSource>(std::move(*data));
    }
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw FileError("couldn't open \"" + path + "\": " + systemReason(errno));
    struct stat st;
    // The check is made on the open descriptor, not the path, so a file replaced in between cannot
    // slip past it. No source owns the descriptor yet, so it is closed here before throwing.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError("couldn't open \"" + path + "\": not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<FdSource>(fd, path);
}

std::string formatDate(int64_t mtime)
{
    const time_t t = static_cast<time_t>(mtime);
    struct tm local;
    // Fails when the year does not fit the tm structure; the date is then shown as empty text.
    if (!::localtime_r(&t, &local))
        return {};
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buf, n);
}

// Trailing slashes are ignored: "a/b//" is cut to "a/b" and gives "b". The loop stops at one
// character, so "/" and "///" both reach the root case and give "/".
std::string tailName(const std::string &path)
{
    if (path.empty())
        return {};
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos)
        return path.substr(0, end);
    if (end == 1)
        return "/";
    return path.substr(slash + 1, end - slash - 1);
}

// An empty directory gives the bare name, which stays relative, and a trailing slash is not
// doubled: "/" and "a" give "/a".
std::string joinPath(const std::string &directory, const std::string &name)
{
    if (directory.empty())
        return name;
    if (directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

// Works on the text alone, without resolving links or "..". "/a/b/" gives "/a", "/a" gives "/",
// and a name without a slash gives ".".
std::string parentPath(const std::string &path)
{
    if (path.empty())
        return ".";
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace kelvo::dirdiff
