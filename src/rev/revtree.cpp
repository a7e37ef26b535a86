#include "rev/revtree.h"

#include "archive/appfiles.h"
#include "archive/error.h"
#include "rev/error.h"
#include "script/tcllist.h"
#include "session/tempfiles.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kelvo::rev {

namespace {

std::string normalisedPath(const std::string &path)
{
    std::error_code ec;
    std::string p = fs::absolute(fs::path(path), ec).lexically_normal().generic_string();
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

std::vector<std::string> splitPath(const std::string &path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The tree of one revision. Entries are numbered in the order they were registered; the
// number (plus one) is the entry's inode, so that a link leading back to a directory above
// it is recognised as such. Directories are found by their paths (views of paths the tree
// keeps unchanged), files by their names among their directory's sorted children.
//
// Contents asked for ahead (readAhead) are sent to the client and taken from it by a thread
// of the tree (the taker), so that the client's answers are in the pack by the time the
// comparison reads them. Two locks: m_mutex guards the entries and the queues, m_channel the
// reader and the writing of the pack. The taker holds only one of them at a time; everyone
// else takes m_channel while holding m_mutex, or not at all.
class RevisionTree : public archive::VirtualTree
{
public:
    explicit RevisionTree(RevisionListing listing);
    ~RevisionTree() override;

    std::optional<archive::Stat> entry(const std::string &relative) override;
    std::optional<archive::Stat> peek(const std::string &relative) override;
    std::optional<std::vector<archive::DirEntry>> list(const std::string &relative) override;
    std::optional<std::string> linkTarget(const std::string &relative) override;
    std::optional<std::string> contentFile(const std::string &relative) override;
    std::optional<archive::ContentRange> contentRange(const std::string &relative) override;
    void readAhead(const std::string &relative) override;
    // Makes the place of the fetched contents; throws Error when it cannot.
    void makeCache();

private:
    static constexpr uint32_t kNoFile = UINT32_MAX;
    struct Node
    {
        std::string_view name;
        std::string_view path;          // directories: the whole path
        uint32_t file = kNoFile;        // files and links: the index in m_files
        std::vector<uint32_t> children; // directories: in walking order (see the constructor)
        // The fetched content: a part of the pack, and a file of its own once one is wanted.
        std::optional<std::pair<uint64_t, uint64_t>> stored; // offset, length
        std::optional<std::string> own;
        bool asked = false; // asked for ahead, not yet taken (or refused) by the taker
        bool unordered = false; // directories: children out of walking order, or twice
        bool isDirectory() const { return file == kNoFile; }
    };

    using Lock = std::unique_lock<std::mutex>;
    std::optional<uint32_t> directoryFor(std::string_view path);
    static bool walksBefore(std::string_view a, std::string_view b);
    std::string_view name(uint32_t index) const { return m_nodes[index].name; }
    void addFile(uint32_t file);
    void addChild(uint32_t parent, uint32_t child);
    archive::Stat statOf(Lock &lock, uint32_t index, bool findSize);
    std::pair<uint64_t, uint64_t> fetched(Lock &lock, uint32_t index); // throws archive::Error
    std::pair<uint64_t, uint64_t> intoPack(const std::function<uint64_t(int)> &write);
    void takeInChannel();
    void takerLoop();
    void stopTaker();
    std::string readStored(Lock &lock, uint32_t index);
    std::optional<uint32_t> find(const std::string &relative) const;
    RevisionFile &fileOf(const Node &n) { return m_files[n.file]; }

    std::mutex m_mutex;
    std::vector<RevisionFile> m_files; // as listed, never resized
    std::deque<std::string> m_directories; // paths of directories made here
    std::vector<Node> m_nodes; // [0] is the root
    std::unordered_map<std::string_view, uint32_t> m_dirIndex; // directories by path
    uint32_t m_lastDirectory = 0; // where the last file went: listings come grouped
    std::unique_ptr<RevisionReader> m_reader;
    // Fetched contents go one after another into one file (the pack) in a directory of the
    // private temporary directory, made with the mount; files of their own, for readers that
    // need one, into the same directory.
    std::string m_cache, m_pack;
    int m_packFd = -1;
    int m_filesMade = 0;

    std::mutex m_channel;
    std::deque<uint32_t> m_toAsk;     // m_mutex: to be sent by the taker, in order
    std::deque<uint32_t> m_inChannel; // m_channel: sent, their answers not yet taken
    bool m_maybeInChannel = false;    // m_mutex: the taker has something to take
    std::thread m_taker;
    std::condition_variable m_takerWake; // something to send or take, or the end
    std::condition_variable m_taken;     // an entry's asked flag went off
    bool m_stopTaker = false;
};

RevisionTree::RevisionTree(RevisionListing listing)
    : m_files(std::move(listing.files)), m_reader(std::move(listing.reader))
{
    m_nodes.reserve(m_files.size() + listing.directories.size() + 1);
    m_dirIndex.reserve(listing.directories.size() + 1);
    m_nodes.push_back(Node{});
    m_dirIndex.emplace(std::string_view(), 0);
    for (const std::string &d : listing.directories)
        directoryFor(d);
    for (uint32_t f = 0; f < m_files.size(); ++f)
        addFile(f);
    // Children in the order the directory comparison walks names (dictionary order, ties by
    // bytes), so that it finds every listing sorted already; files are found by it too. A
    // name listed twice is kept once, a directory before a file. Listings come in byte order
    // mostly, which is that order for most names: only the directories whose children came
    // otherwise (as addChild saw) are sorted.
    for (Node &n : m_nodes) {
        if (!n.isDirectory() || !n.unordered)
            continue;
        auto &c = n.children;
        std::stable_sort(c.begin(), c.end(), [this](uint32_t a, uint32_t b) {
            if (name(a) == name(b))
                return m_nodes[a].isDirectory() && !m_nodes[b].isDirectory();
            return walksBefore(name(a), name(b));
        });
        c.erase(std::unique(c.begin(), c.end(),
                            [this](uint32_t a, uint32_t b) { return name(a) == name(b); }),
                c.end());
    }
}

// The child goes last; whether it keeps the children in walking order is seen while its name
// and the one before it are at hand.
void RevisionTree::addChild(uint32_t parent, uint32_t child)
{
    Node &p = m_nodes[parent];
    if (!p.unordered && !p.children.empty() && !walksBefore(name(p.children.back()), name(child)))
        p.unordered = true;
    p.children.push_back(child);
}

bool RevisionTree::walksBefore(std::string_view a, std::string_view b)
{
    const int d = script::dictionaryCompare(a, b);
    return d != 0 ? d < 0 : a < b;
}

RevisionTree::~RevisionTree()
{
    stopTaker();
    if (m_packFd >= 0)
        ::close(m_packFd);
    if (m_cache.empty())
        return;
    std::error_code ec;
    fs::remove_all(m_cache, ec);
    session::clearTmp({m_cache});
}

// The directory entry of a path, registering it and its ancestors; nullopt when the path
// cannot be one (a bad component, or a file on the way).
std::optional<uint32_t> RevisionTree::directoryFor(std::string_view path)
{
    if (path.empty())
        return 0;
    if (auto it = m_dirIndex.find(path); it != m_dirIndex.end())
        return it->second;
    const std::vector<std::string> parts = splitPath(std::string(path));
    for (const std::string &part : parts)
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
    uint32_t parent = 0;
    size_t length = 0;
    for (const std::string &part : parts) {
        length += (length ? 1 : 0) + part.size();
        const std::string_view so_far = path.substr(0, length);
        if (auto it = m_dirIndex.find(so_far); it != m_dirIndex.end()) {
            parent = it->second;
            continue;
        }
        const std::string &stored = m_directories.emplace_back(so_far);
        const auto index = static_cast<uint32_t>(m_nodes.size());
        Node n;
        n.path = stored;
        n.name = std::string_view(stored).substr(stored.size() - part.size());
        m_nodes.push_back(std::move(n));
        addChild(parent, index);
        m_dirIndex.emplace(stored, index);
        parent = index;
    }
    return parent;
}

void RevisionTree::addFile(uint32_t file)
{
    const std::string_view path = m_files[file].path;
    const size_t slash = path.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return;
    std::optional<uint32_t> parent = m_lastDirectory;
    if (m_nodes[m_lastDirectory].path != dir)
        parent = directoryFor(dir);
    if (!parent)
        return;
    m_lastDirectory = *parent;
    const auto index = static_cast<uint32_t>(m_nodes.size());
    Node n;
    n.name = name;
    n.file = file;
    m_nodes.push_back(std::move(n));
    addChild(*parent, index);
}

std::optional<uint32_t> RevisionTree::find(const std::string &relative) const
{
    if (auto it = m_dirIndex.find(std::string_view(relative)); it != m_dirIndex.end())
        return it->second;
    const size_t slash = relative.rfind('/');
    const std::string_view path = relative;
    const auto dir = m_dirIndex.find(slash == std::string::npos ? std::string_view()
                                                                : path.substr(0, slash));
    if (dir == m_dirIndex.end())
        return std::nullopt;
    const std::string_view name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::vector<uint32_t> &c = m_nodes[dir->second].children;
    const auto it = std::lower_bound(c.begin(), c.end(), name, [this](uint32_t a, std::string_view n) {
        return walksBefore(this->name(a), n);
    });
    if (it == c.end() || this->name(*it) != name)
        return std::nullopt;
    return *it;
}

void RevisionTree::makeCache()
{
    if (!m_cache.empty())
        return;
    const std::string dir = session::tmpFile();
    if (::mkdir(dir.c_str(), 0700) != 0)
        throw Error("", "cannot make the directory " + dir + ": " + std::strerror(errno));
    m_cache = dir;
    m_pack = dir + "/pack";
    m_packFd = ::open(m_pack.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (m_packFd < 0)
        throw Error("", "cannot make " + m_pack + ": " + std::strerror(errno));
}

// Appends a content to the pack: where it went, and its length.
std::pair<uint64_t, uint64_t> RevisionTree::intoPack(const std::function<uint64_t(int)> &write)
{
    const off_t offset = ::lseek(m_packFd, 0, SEEK_END);
    if (offset < 0)
        throw Error("", "cannot write " + m_pack + ": " + std::strerror(errno));
    const uint64_t size = write(m_packFd);
    if (::lseek(m_packFd, 0, SEEK_END) != offset + static_cast<off_t>(size))
        throw Error("", "cannot write " + m_pack);
    return {static_cast<uint64_t>(offset), size};
}

// Takes every answer the client owes, in order, into the pack. Called holding both locks.
void RevisionTree::takeInChannel()
{
    while (!m_inChannel.empty()) {
        const uint32_t index = m_inChannel.front();
        m_inChannel.pop_front();
        Node &n = m_nodes[index];
        std::optional<std::pair<uint64_t, uint64_t>> stored;
        try {
            stored = intoPack([this](int fd) { return m_reader->takeNext(fd); });
        } catch (const std::exception &) {
            // Fetched again when it is wanted: that tells why it failed.
        }
        if (!n.stored)
            n.stored = stored;
        n.asked = false;
    }
    m_maybeInChannel = false;
    m_taken.notify_all();
}

// The taker: sends what was asked for, then takes the next answer, until the tree goes.
void RevisionTree::takerLoop()
{
    Lock lock(m_mutex);
    while (!m_stopTaker) {
        if (m_toAsk.empty() && !m_maybeInChannel) {
            m_takerWake.wait(lock);
            continue;
        }
        const std::vector<uint32_t> toAsk(m_toAsk.begin(), m_toAsk.end());
        m_toAsk.clear();
        lock.unlock();
        std::vector<uint32_t> refused;
        std::optional<uint32_t> took;
        std::optional<std::pair<uint64_t, uint64_t>> stored;
        bool more = false;
        {
            std::lock_guard channel(m_channel);
            for (uint32_t index : toAsk) {
                bool sent = false;
                try {
                    sent = m_reader->ask(m_files[m_nodes[index].file]);
                } catch (const std::exception &) {
                    // Reading it later tells why.
                }
                if (sent)
                    m_inChannel.push_back(index);
                else
                    refused.push_back(index);
            }
            if (!m_inChannel.empty()) {
                took = m_inChannel.front();
                m_inChannel.pop_front();
                try {
                    stored = intoPack([this](int fd) { return m_reader->takeNext(fd); });
                } catch (const std::exception &) {
                    // Fetched again when it is wanted.
                }
            }
            more = !m_inChannel.empty();
        }
        lock.lock();
        m_maybeInChannel = more;
        for (uint32_t index : refused)
            m_nodes[index].asked = false;
        if (took) {
            Node &n = m_nodes[*took];
            if (!n.stored)
                n.stored = stored;
            n.asked = false;
        }
        if (took || !refused.empty())
            m_taken.notify_all();
    }
}

void RevisionTree::stopTaker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopTaker = true;
    }
    m_takerWake.notify_all();
    if (m_taker.joinable())
        m_taker.join();
}

std::pair<uint64_t, uint64_t> RevisionTree::fetched(Lock &lock, uint32_t index)
{
    Node &n = m_nodes[index];
    // On its way: the taker brings it.
    m_taken.wait(lock, [&n] { return !n.asked; });
    if (n.stored)
        return *n.stored;
    RevisionFile &file = fileOf(n);
    try {
        if (!m_reader)
            throw Error("", "the revision cannot be read");
        std::lock_guard channel(m_channel);
        takeInChannel(); // the client answers in order: what was asked before comes first
        if (!n.stored)
            n.stored = intoPack([this, &file](int fd) { return m_reader->fetch(file, fd); });
    } catch (const std::exception &e) {
        throw archive::Error(EIO, e.what());
    }
    // A size the listing left open is what was fetched.
    if (!file.size)
        file.size = n.stored->second;
    return *n.stored;
}

std::string RevisionTree::readStored(Lock &lock, uint32_t index)
{
    const auto [offset, length] = fetched(lock, index);
    std::string out(length, '\0');
    size_t done = 0;
    while (done < length) {
        const ssize_t r = ::pread(m_packFd, out.data() + done, length - done,
                                  static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            throw archive::Error(EIO, "cannot read " + m_pack + ": " + std::strerror(errno));
        done += static_cast<size_t>(r);
    }
    return out;
}

void RevisionTree::readAhead(const std::string &relative)
{
    Lock lock(m_mutex);
    const auto index = find(relative);
    if (!index || !m_reader || !m_reader->asksAhead() || m_stopTaker)
        return;
    Node &n = m_nodes[*index];
    if (n.isDirectory() || n.stored || n.asked || fileOf(n).isLink)
        return;
    n.asked = true;
    m_toAsk.push_back(*index);
    if (!m_taker.joinable())
        m_taker = std::thread([this] { takerLoop(); });
    m_takerWake.notify_one();
}

archive::Stat RevisionTree::statOf(Lock &lock, uint32_t index, bool findSize)
{
    Node &n = m_nodes[index];
    archive::Stat st;
    st.ino = index + 1;
    st.mode = n.isDirectory() ? 0555 : 0444;
    if (n.isDirectory()) {
        st.isDirectory = true;
        st.nlink = 1 + n.children.size();
        return st;
    }
    RevisionFile &file = fileOf(n);
    st.isLink = file.isLink;
    st.mtime = st.atime = st.ctime = file.mtime;
    st.contentId = file.contentId;
    if (!file.size && n.stored)
        file.size = n.stored->second; // taken ahead: the size is what came
    if (!file.size && findSize) {
        // A file on its way anyway tells its size when it has come.
        if (m_reader && !n.asked) {
            std::lock_guard channel(m_channel);
            file.size = m_reader->size(file);
        }
        if (!file.size) {
            try {
                fetched(lock, index);
            } catch (const archive::Error &) {
                file.size = 0; // unreadable: reading it tells why
            }
        }
    }
    st.sizeKnown = file.size.has_value();
    st.size = st.csize = file.size.value_or(0);
    return st;
}

std::optional<archive::Stat> RevisionTree::entry(const std::string &relative)
{
    Lock lock(m_mutex);
    const auto index = find(relative);
    if (!index)
        return std::nullopt;
    try {
        return statOf(lock, *index, true);
    } catch (const std::exception &) {
        return statOf(lock, *index, false); // the client failed: the size stays open
    }
}

std::optional<archive::Stat> RevisionTree::peek(const std::string &relative)
{
    Lock lock(m_mutex);
    const auto index = find(relative);
    if (!index)
        return std::nullopt;
    return statOf(lock, *index, false);
}

std::optional<std::vector<archive::DirEntry>> RevisionTree::list(const std::string &relative)
{
    Lock lock(m_mutex);
    const auto index = find(relative);
    if (!index || !m_nodes[*index].isDirectory())
        return std::nullopt;
    std::vector<archive::DirEntry> out;
    out.reserve(m_nodes[*index].children.size());
    for (uint32_t child : m_nodes[*index].children)
        out.push_back({std::string(m_nodes[child].name), statOf(lock, child, false)});
    return out;
}

std::optional<std::string> RevisionTree::linkTarget(const std::string &relative)
{
    Lock lock(m_mutex);
    const auto index = find(relative);
    if (!index || m_nodes[*index].isDirectory() || !fileOf(m_nodes[*index]).isLink)
        return std::nullopt;
    try {
        return readStored(lock, *index);
    } catch (const archive::Error &) {
        return std::nullopt;
    }
}

std::optional<std::string> RevisionTree::contentFile(const std::string &relative)
{
    Lock lock(m_mutex);
    const auto index = find(relative);
    if (!index || m_nodes[*index].isDirectory() || fileOf(m_nodes[*index]).isLink)
        return std::nullopt;
    Node &n = m_nodes[*index];
    if (n.own)
        return n.own;
    const std::string content = readStored(lock, *index);
    const std::string own = m_cache + "/" + std::to_string(++m_filesMade);
    std::ofstream out(own, std::ios::binary | std::ios::trunc);
    if (!out.write(content.data(), static_cast<std::streamsize>(content.size())) || !out.flush()) {
        out.close();
        ::unlink(own.c_str());
        throw archive::Error(EIO, "cannot write " + own);
    }
    ::chmod(own.c_str(), 0400);
    n.own = own;
    return n.own;
}

std::optional<archive::ContentRange> RevisionTree::contentRange(const std::string &relative)
{
    Lock lock(m_mutex);
    const auto index = find(relative);
    if (!index || m_nodes[*index].isDirectory() || fileOf(m_nodes[*index]).isLink)
        return std::nullopt;
    const auto [offset, length] = fetched(lock, *index);
    return archive::ContentRange{m_pack, offset, length};
}

// The mounts made here, so that a path finds its mount point again.
struct Mounts
{
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<RevisionTree>> points;
};

Mounts &mounts()
{
    static Mounts m;
    return m;
}

// The mount point a path lies in, or empty.
std::string pointOf(const std::string &path)
{
    const std::string p = normalisedPath(path);
    Mounts &m = mounts();
    std::lock_guard lock(m.mutex);
    std::string best;
    for (const auto &[point, tree] : m.points)
        if ((p == point || (p.size() > point.size() && p.compare(0, point.size(), point) == 0 &&
                            p[point.size()] == '/')) &&
            point.size() > best.size())
            best = point;
    return best;
}

} // namespace

void writeAll(int fd, const std::string &data)
{
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Error("", std::string("cannot write a revision's content: ") + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
}

std::string revisionMountPoint(const std::string &root, const std::string &revision)
{
    std::string rev = revision;
    for (char &c : rev)
        if (c == '/')
            c = ':';
    return normalisedPath(root) + " (" + rev + ")";
}

std::string mountRevision(RevisionListing listing, const std::string &directory)
{
    const std::string root = normalisedPath(listing.root);
    const std::string dir = normalisedPath(directory);
    const std::string point = revisionMountPoint(root, listing.revision);
    std::string below;
    if (dir != root) {
        if (dir.compare(0, root.size(), root) != 0 || (root != "/" && dir[root.size()] != '/'))
            throw Error("", "\"" + directory + "\" is not below \"" + root + "\"");
        below = dir.substr(root == "/" ? 0 : root.size());
    }
    auto tree = std::make_shared<RevisionTree>(std::move(listing));
    {
        // Names of temporary files are handed out one at a time: two revisions may be
        // mounted side by side.
        static std::mutex naming;
        std::lock_guard lock(naming);
        tree->makeCache();
    }
    archive::mountTree(point, tree);
    {
        Mounts &m = mounts();
        std::lock_guard lock(m.mutex);
        m.points[point] = tree;
    }
    return point + below;
}

void unmountRevision(const std::string &path)
{
    const std::string point = pointOf(path);
    if (point.empty())
        return;
    archive::unmountTree(point);
    std::shared_ptr<RevisionTree> gone;
    {
        Mounts &m = mounts();
        std::lock_guard lock(m.mutex);
        auto it = m.points.find(point);
        if (it == m.points.end())
            return;
        gone = std::move(it->second);
        m.points.erase(it);
    }
    // The tree, and with it the fetched contents, goes when its last reader lets go of it.
}

bool isRevisionPath(const std::string &path) { return !pointOf(path).empty(); }

std::optional<std::string> detachedCopy(const std::string &path)
{
    if (!isRevisionPath(path))
        return std::nullopt;
    std::optional<std::string> local;
    try {
        local = archive::localCopy(path);
    } catch (const archive::Error &e) {
        throw Error("", e.what());
    }
    if (!local)
        return std::nullopt;
    // A copy, not a second name: whatever is done to it leaves the mount's content alone. It
    // is read-only, as the revision is.
    const std::string copy = session::tmpFile(fs::path(path).filename().string());
    std::error_code ec;
    fs::copy_file(*local, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        session::clearTmp({copy});
        throw Error("", "cannot copy " + *local + ": " + ec.message());
    }
    fs::permissions(copy, fs::perms::owner_read, ec);
    return copy;
}

} // namespace kelvo::rev
