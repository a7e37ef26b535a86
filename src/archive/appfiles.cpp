/*
 * Answers file queries for paths that lie on disk, inside a mounted archive or inside a mounted
 * virtual tree. A query asks inside() for the mount covering its path; without one, reads, tests
 * and listings go to the real file system. Tree paths first pass through resolveInTree, which
 * follows links. The mount table and the application's root sit in one State behind a mutex, which
 * is released before an archive or tree is asked for anything. initAppFiles chooses the root, the
 * executable's own archive or the source resources, and printFontPath and versionString build on
 * it.
 */
#include "archive/appfiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kelvo::archive {

namespace {

// Mounting replaces an earlier mount of the same path. The code tests tree first and takes archive
// when tree is null.
struct Mount
{
    std::string path; // normalised, no trailing '/'
    std::shared_ptr<const Archive> archive; // one of the two
    std::shared_ptr<VirtualTree> tree;
};

// One per process. Every field is read and written with mutex held.
struct State
{
    std::mutex mutex;
    std::string executable;
    // Holds until initAppFiles runs, and again after it when the executable carries no archive.
    std::string root = KELVO_SOURCE_RESOURCES;
    bool ownArchive = false;
    std::string damage; // why the executable's archive does not read, when it is damaged
    std::vector<Mount> mounts;
};

State &state()
{
    // Built on the first call, so a caller running during static initialisation finds it ready
    // too.
    static State s;
    return s;
}

// Whether an absolute path is written the way lexically_normal writes it already: no empty,
// "." or ".." components, no "/" at the end.
bool isNormalAbsolute(const std::string &path)
{
    if (path.empty() || path[0] != '/')
        return false;
    if (path.size() == 1)
        return true;
    if (path.back() == '/')
        return false;
    // Looks at one component per turn: "/a//b" fails on a length of 0 and "/a/../b" on the "..",
    // while "/a/.b" passes.
    for (size_t start = 1; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const size_t length = end - start;
        if (length == 0 || (path[start] == '.' && (length == 1 || (length == 2 && path[start + 1] == '.'))))
            return false;
        start = end + 1;
    }
    return true;
}

// Works on the text alone, so links on disk are not resolved. A relative path is taken from the
// current directory: "x/../y" in "/w" becomes "/w/y". Mount paths and looked-up paths both go
// through here, which makes them comparable as strings.
std::string normalised(const std::string &path)
{
    // Paths of the directory comparison come normal: they are taken as they are.
    if (isNormalAbsolute(path))
        return path;
    std::error_code ec;
    std::string p = fs::absolute(fs::path(path), ec).lexically_normal().generic_string();
    // lexically_normal keeps a final "/", which would stop "/a/b/" from matching a mount at
    // "/a/b". The root "/" stays whole.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

std::string ownPath(const std::string &argv0)
{
    std::error_code ec;
    // A bare command name was found through the search path and does not say where the program
    // lies, so the kernel's link is asked. If that fails, the name is resolved against the current
    // directory like any other.
    if (argv0.find('/') == std::string::npos) {
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (!ec)
            return self.generic_string();
    }
    const fs::path p = fs::weakly_canonical(fs::absolute(argv0, ec), ec);
    return p.generic_string();
}

// A path of a mount: the archive or tree that holds it and the path inside it ("/x/y" for an
// archive, "x/y" for a tree; the root is "").
struct Inside
{
    std::shared_ptr<const Archive> archive;
    std::shared_ptr<VirtualTree> tree;
    std::string rest;
};

std::optional<Inside> inside(const std::string &path)
{
    State &s = state();
    {
        // Leaves early when nothing is mounted and so spares the normalising. The lock is dropped
        // while the path is normalised; the search below takes it again and reads the table
        // afresh.
        std::lock_guard lock(s.mutex);
        if (s.mounts.empty())
            return std::nullopt;
    }
    const std::string p = normalised(path);
    std::lock_guard lock(s.mutex);
    const Mount *best = nullptr;
    // The longest matching mount wins: with "/a" and "/a/b" mounted, "/a/b/c" belongs to "/a/b".
    // The "/" test after the prefix keeps "/ab" out of "/a".
    for (const Mount &m : s.mounts)
        if ((p == m.path || (p.size() > m.path.size() && p.compare(0, m.path.size(), m.path) == 0
                             && p[m.path.size()] == '/'))
            && (!best || m.path.size() > best->path.size()))
            best = &m;
    if (!best)
        return std::nullopt;
    std::string rest = p.substr(best->path.size());
    if (best->tree && !rest.empty())
        rest.erase(0, 1);
    // The copied shared pointers keep the archive or tree alive for the caller even if another
    // thread unmounts it meanwhile.
    return Inside{best->archive, best->tree, std::move(rest)};
}

// Empty pieces are dropped, so "/a//b/" gives "a" and "b". "." and ".." are kept, because
// resolveInTree must apply them after links are followed.
std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const std::string &p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

// Where a path of a tree leads: links among its directories are followed, a final one only
// when asked, as the file system does it. Link texts are read relative to the link's
// directory; one that is absolute or leads out of the tree leads nowhere (nullopt), as do
// missing directories and more than 40 links.
std::optional<std::string> resolveInTree(VirtualTree &tree, const std::string &path,
                                         bool followFinal)
{
    std::vector<std::string> todo = components(path);
    std::reverse(todo.begin(), todo.end()); // the next component at the back
    std::vector<std::string> done;
    int links = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.back());
        todo.pop_back();
        if (part == ".")
            continue;
        // done holds no unresolved links at this point, so ".." steps up from where a link led,
        // not from where it stood.
        if (part == "..") {
            if (done.empty())
                return std::nullopt;
            done.pop_back();
            continue;
        }
        done.push_back(std::move(part));
        // The unfollowed last component is returned without asking the tree, so a result does not
        // prove that the entry exists.
        if (todo.empty() && !followFinal)
            break;
        const std::string here = joined(done);
        const std::optional<Stat> e = tree.peek(here);
        // A missing last component still gives its path, and the lookup the caller makes with it
        // finds nothing. Missing earlier, it leaves no way on.
        if (!e)
            return todo.empty() ? std::optional<std::string>(here) : std::nullopt;
        if (!e->isLink)
            continue;
        const std::optional<std::string> target = tree.linkTarget(here);
        // The count ends cycles such as a link that names itself.
        if (!target || target->empty() || target->front() == '/' || ++links > 40)
            return std::nullopt;
        // The link gives way to its target, read from its directory. For "a/l/f" with l pointing
        // to "../b", done falls back to "a", ".." empties it, and "b" and "f" follow: "b/f".
        done.pop_back();
        std::vector<std::string> more = components(*target);
        todo.insert(todo.end(), more.rbegin(), more.rend());
    }
    return joined(done);
}

// Callers that only need existence or the kind of entry pass false for allValues and are answered
// by peek() instead of entry().
std::optional<Stat> treeStat(VirtualTree &tree, const std::string &rest, bool follow,
                             bool allValues = true)
{
    const std::optional<std::string> at = resolveInTree(tree, rest, follow);
    if (!at)
        return std::nullopt;
    return allValues ? tree.entry(*at) : tree.peek(*at);
}

// Without an archive, the print font is read from where the build copies it from.
std::string realPath(const std::string &path)
{
#ifdef KELVO_SYSTEM_PRINT_FONT
    State &s = state();
    std::string font;
    {
        std::lock_guard lock(s.mutex);
        // With an own archive font stays empty, and the path is returned unchanged.
        if (!s.ownArchive)
            font = s.root + "/embedfont.ttf";
    }
    // Both sides are normalised so that another spelling of the font's path matches too.
    // normalised() needs no lock, so this runs after the block above.
    if (!font.empty() && normalised(path) == normalised(font)) {
        std::error_code ec;
        // A font that is present in the resources wins over the system's.
        if (!fs::exists(font, ec))
            return KELVO_SYSTEM_PRINT_FONT;
    }
#endif
    return path;
}

std::optional<std::string> readReal(const std::string &path, std::optional<size_t> maxBytes)
{
    std::error_code ec;
    // Turns away directories, and also pipes, whose opening could block.
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    if (maxBytes) {
        // The buffer is made at full size and cut to what came: a limit of 400 on a 10-byte file
        // returns 10 bytes.
        std::string buf(*maxBytes, '\0');
        in.read(buf.data(), static_cast<std::streamsize>(*maxBytes));
        buf.resize(static_cast<size_t>(in.gcount()));
        return buf;
    }
    std::ostringstream ss;
    // An empty file sets the fail bit of ss, yet str() still returns an empty string, which
    // callers can tell from nullopt.
    ss << in.rdbuf();
    return ss.str();
}

std::optional<std::string> readRange(const ContentRange &range, std::optional<size_t> maxBytes)
{
    const int fd = ::open(range.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Without a limit the whole range is read; a limit of 400 on a range of 1000 reads 400, and on
    // a range of 50 reads 50.
    std::string out(maxBytes ? std::min<uint64_t>(*maxBytes, range.length) : range.length, '\0');
    size_t done = 0;
    while (done < out.size()) {
        // pread may deliver less than asked, so the loop goes on from done. The offset counts from
        // the start of the file, not of the range.
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done,
                                  static_cast<off_t>(range.offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return out;
}

// Common path of readFile and readHead. An Error thrown by a tree or archive becomes nullopt here,
// the same answer as for a missing file.
std::optional<std::string> read(const std::string &path, std::optional<size_t> maxBytes)
{
    if (auto in = inside(path)) {
        if (in->tree) {
            try {
                const auto at = resolveInTree(*in->tree, in->rest, true);
                // The tree only tells which file and which bytes hold the content; readRange
                // fetches them.
                const auto range = at ? in->tree->contentRange(*at) : std::nullopt;
                return range ? readRange(*range, maxBytes) : std::nullopt;
            } catch (const Error &) {
                return std::nullopt;
            }
        }
        const auto e = in->archive->find(in->rest);
        if (!e || e->isDirectory())
            return std::nullopt;
        try {
            return in->archive->readFile(*e, maxBytes);
        } catch (const Error &) {
            return std::nullopt;
        }
    }
    return readReal(realPath(path), maxBytes);
}

} // namespace

// May run again: the mount of the previous own archive is removed before the new one is added.
void initAppFiles(const std::string &exe)
{
    const std::string self = ownPath(exe);
    std::shared_ptr<const Archive> own;
    std::string damage;
    try {
        own = Archive::openArchive(self);
    } catch (const Error &e) {
        // No archive: a build-tree binary reads the source tree's resources. An archive that is
        // there but does not read is a damaged installation, which start-up reports.
        const std::string &why = e.detail();
        // Only a "malformed archive: " text other than the one for a missing archive counts as
        // damage. Other errors leave damage empty and fall back to the resources directory.
        if (why.rfind("malformed archive: ", 0) == 0 &&
            why != "malformed archive: no archive at the end of the file")
            damage = why;
    }
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.damage = damage;
    s.executable = self;
    const std::string previous = s.ownArchive ? s.root : std::string();
    std::erase_if(s.mounts, [&](const Mount &m) { return m.path == previous; });
    s.ownArchive = own != nullptr;
    // The executable's path doubles as a directory name: appRoot() + "/version.txt" then falls
    // under the mount added below and is read from the archive.
    s.root = own ? normalised(self) : std::string(KELVO_SOURCE_RESOURCES);
    if (own)
        s.mounts.push_back({s.root, own, nullptr});
}

std::string appRoot()
{
    std::lock_guard lock(state().mutex);
    return state().root;
}

std::string executablePath()
{
    std::lock_guard lock(state().mutex);
    return state().executable;
}

bool hasArchive()
{
    std::lock_guard lock(state().mutex);
    return state().ownArchive;
}

std::optional<std::string> appFilesProblem()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    std::error_code ec;
    // Tested first, because a damaged archive also makes the root fall back to the resources
    // directory, whose presence would hide the damage.
    if (!s.damage.empty())
        return "\n  " + s.executable + " has a damaged application archive (" + s.damage + ")";
    if (s.ownArchive || fs::is_directory(s.root, ec))
        return std::nullopt;
    return "\n  " + s.executable + " has no VFS data to start up";
}

std::optional<Stat> stat(const std::string &path)
{
    if (auto in = inside(path)) {
        if (in->tree)
            return treeStat(*in->tree, in->rest, true);
        if (auto e = in->archive->find(in->rest))
            return in->archive->stat(*e);
        return std::nullopt;
    }
    std::error_code ec;
    const fs::path p = realPath(path);
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st))
        return std::nullopt;
    Stat out;
    out.isDirectory = fs::is_directory(st);
    if (!out.isDirectory)
        out.size = fs::file_size(p, ec);
    // Only the time of the last write is asked for, so it fills all three fields, converted from
    // the file clock to seconds of the system clock. If it cannot be read, they keep their
    // defaults.
    const auto when = fs::last_write_time(p, ec);
    if (!ec)
        out.mtime = out.atime = out.ctime = std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::file_clock::to_sys(when)
                                                    .time_since_epoch())
                                                .count();
    out.csize = out.size;
    return out;
}

bool isFile(const std::string &path)
{
    if (auto in = inside(path)) {
        if (in->tree) {
            const auto st = treeStat(*in->tree, in->rest, true, false);
            return st && !st->isDirectory;
        }
        const auto e = in->archive->find(in->rest);
        return e && !e->isDirectory();
    }
    std::error_code ec;
    return fs::is_regular_file(realPath(path), ec);
}

bool isDirectory(const std::string &path)
{
    if (auto in = inside(path)) {
        if (in->tree) {
            const auto at = resolveInTree(*in->tree, in->rest, true);
            const auto st = at ? in->tree->peek(*at) : std::nullopt;
            return st && st->isDirectory;
        }
        const auto e = in->archive->find(in->rest);
        return e && e->isDirectory();
    }
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Inside a mount, being found is enough; permissions are asked only on disk.
bool isReadable(const std::string &path)
{
    if (auto in = inside(path)) {
        if (in->tree)
            return treeStat(*in->tree, in->rest, true, false).has_value();
        return in->archive->find(in->rest).has_value();
    }
    return ::access(realPath(path).c_str(), R_OK) == 0;
}

bool isWritable(const std::string &path)
{
    if (inside(path)) {
        // Mounts are read-only. Setting errno lets a caller look up the reason just as after a
        // failed access().
        errno = EROFS;
        return false;
    }
    return ::access(path.c_str(), W_OK) == 0;
}

std::optional<std::string> readFile(const std::string &path) { return read(path, std::nullopt); }

std::optional<std::string> readHead(const std::string &path, size_t maxBytes)
{
    return read(path, maxBytes);
}

// Returns full paths, sorted and without duplicates. A directory that is missing or cannot be read
// gives an empty list, not an error.
std::vector<std::string> glob(const std::string &directory, const std::string &pattern)
{
    std::vector<std::string> out;
    std::string dir = directory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (pattern.empty())
        return out;
    if (auto in = inside(dir)) {
        if (in->tree) {
            const auto at = resolveInTree(*in->tree, in->rest, true);
            if (const auto entries = at ? in->tree->list(*at) : std::nullopt)
                for (const DirEntry &e : *entries)
                    if (globMatch(pattern, e.name))
                        out.push_back(dir + "/" + e.name);
        } else if (auto e = in->archive->find(in->rest))
            for (const std::string &name : in->archive->list(*e, pattern, true, true))
                out.push_back(dir + "/" + name);
    } else {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (globMatch(pattern, name))
                out.push_back(dir + "/" + name);
        }
#ifdef KELVO_SYSTEM_PRINT_FONT
        // When realPath would substitute the system font, the directory itself has no such file.
        // Adding the name keeps listings in step with what reading finds.
        const std::string font = dir + "/embedfont.ttf";
        if (realPath(font) != font && globMatch(pattern, "embedfont.ttf"))
            out.push_back(font);
#endif
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void mountArchive(const std::string &path)
{
    // Opened before the table is touched, so an exception leaves an earlier mount of this path in
    // place.
    auto archive = Archive::openArchive(path);
    const std::string p = normalised(path);
    State &s = state();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.mounts, [&](const Mount &m) { return m.path == p; });
    s.mounts.push_back({p, std::move(archive), nullptr});
}

void mountTree(const std::string &mountPoint, std::shared_ptr<VirtualTree> tree)
{
    const std::string p = normalised(mountPoint);
    State &s = state();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.mounts, [&](const Mount &m) { return m.path == p; });
    s.mounts.push_back({p, nullptr, std::move(tree)});
}

// An archive mounted at the same path stays. Calls already working on the tree hold their own
// pointer to it.
void unmountTree(const std::string &mountPoint)
{
    const std::string p = normalised(mountPoint);
    State &s = state();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.mounts, [&](const Mount &m) { return m.path == p && m.tree; });
}

std::optional<Stat> linkStat(const std::string &path)
{
    if (auto in = inside(path)) {
        if (in->tree)
            return treeStat(*in->tree, in->rest, false);
        return stat(path); // archives hold no links
    }
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    // symlink_status does not follow the link, so one whose target is missing is still reported.
    if (ec || (!fs::exists(st) && !fs::is_symlink(st)))
        return std::nullopt;
    if (!fs::is_symlink(st))
        return stat(path);
    Stat out;
    out.isLink = true;
    // The size of a link is the length of its text: 4 for "../b".
    out.size = fs::read_symlink(path, ec).native().size();
    return out;
}

std::optional<std::string> readLink(const std::string &path)
{
    if (auto in = inside(path)) {
        if (!in->tree)
            return std::nullopt;
        const auto at = resolveInTree(*in->tree, in->rest, false);
        return at ? in->tree->linkTarget(*at) : std::nullopt;
    }
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec)
        return std::nullopt;
    return target.native();
}

// nullopt means that there is no such directory, an empty vector that it has no entries. Links are
// described themselves, not their targets.
std::optional<std::vector<DirEntry>> listDirectory(const std::string &directory)
{
    std::string dir = directory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (auto in = inside(dir); in && in->tree) {
        const auto at = resolveInTree(*in->tree, in->rest, true);
        return at ? in->tree->list(*at) : std::nullopt;
    }
    if (!isDirectory(dir))
        return std::nullopt;
    std::vector<DirEntry> out;
    for (const std::string &full : glob(dir, "*")) {
        const std::string name = full.substr(full.rfind('/') + 1);
        // An entry that vanished since glob() saw it is left out.
        if (auto st = linkStat(full))
            out.push_back({name, std::move(*st)});
    }
    return out;
}

// Answers only for trees; paths on disk or in an archive give nullopt. Unlike read(), it lets an
// Error from the tree reach the caller.
std::optional<std::string> localCopy(const std::string &path)
{
    auto in = inside(path);
    if (!in || !in->tree)
        return std::nullopt;
    const auto at = resolveInTree(*in->tree, in->rest, true);
    return at ? in->tree->contentFile(*at) : std::nullopt;
}

std::optional<ContentRange> contentRange(const std::string &path)
{
    auto in = inside(path);
    if (!in || !in->tree)
        return std::nullopt;
    const auto at = resolveInTree(*in->tree, in->rest, true);
    return at ? in->tree->contentRange(*at) : std::nullopt;
}

// Goes by the kind of mount alone; the path need not exist.
bool servesConcurrently(const std::string &path)
{
    const auto in = inside(path);
    return in && in->tree;
}

void readAhead(const std::string &path)
{
    auto in = inside(path);
    if (!in || !in->tree)
        return;
    // Links among the directories are followed, but a final link is handed to the tree as it is.
    if (const auto at = resolveInTree(*in->tree, in->rest, false))
        in->tree->readAhead(*at);
}

void unmountArchive(const std::string &path)
{
    const std::string p = normalised(path);
    State &s = state();
    std::lock_guard lock(s.mutex);
    // Without this, appRoot() would go on naming a mount that is gone.
    if (s.ownArchive && p == s.root)
        return; // the application's own files stay
    std::erase_if(s.mounts, [&](const Mount &m) { return m.path == p && m.archive; });
}

// Copies recursively and merges into an existing destination, overwriting files of the same name.
// It stops at the first failure and leaves what was written so far.
bool extractTree(const std::string &directory, const std::string &destination)
{
    // Checked again at each level, where the destination has grown by a name, so directory links
    // that form a cycle on disk cannot recurse without end.
    if (!isDirectory(directory) || destination.size() > 4096)
        return false;
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec)
        return false;
    for (const std::string &entry : glob(directory, "*")) {
        const std::string name = entry.substr(entry.rfind('/') + 1);
        const std::string target = destination + "/" + name;
        if (isDirectory(entry)) {
            if (!extractTree(entry, target))
                return false;
            continue;
        }
        const std::optional<std::string> content = readFile(entry);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!content || !out.write(content->data(), std::streamsize(content->size())))
            return false;
    }
    return true;
}

// The path may lie in the archive or stand for the system's font, so it should be read through the
// functions here rather than opened directly.
std::string printFontPath() { return appRoot() + "/embedfont.ttf"; }

std::string versionString()
{
    // 400 bytes hold 100 characters even when each takes the 4 bytes that UTF-8 allows at most.
    const std::optional<std::string> text = readHead(appRoot() + "/version.txt", 400);
    if (!text)
        return "Version Unknown";
    // The first 100 characters: UTF-8 continuation bytes belong to the character before.
    size_t end = 0;
    for (int chars = 0; end < text->size(); ++end) {
        // chars grows only on bytes that begin a character. The 101st such byte stops the loop, so
        // end falls between characters: 150 ASCII letters give end 100.
        if ((uint8_t((*text)[end]) & 0xc0) != 0x80 && chars++ == 100)
            break;
    }
    std::string v = text->substr(0, end);
    const char *space = " \t\r\n\v\f";
    const size_t first = v.find_first_not_of(space);
    // A file of nothing but white space gives an empty version, unlike an unreadable one.
    if (first == std::string::npos)
        return std::string();
    // For " 1.2\n" first is 1 and the last printable byte is at 3, so 3 bytes remain: "1.2".
    return v.substr(first, v.find_last_not_of(space) - first + 1);
}

} // namespace kelvo::archive
