#include "rev/revtree.h"

#include "archive/appfiles.h"
#include "archive/error.h"
#include "rev/error.h"
#include "session/tempfiles.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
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
// it is recognised as such.
class RevisionTree : public archive::VirtualTree
{
public:
    explicit RevisionTree(RevisionListing listing);
    ~RevisionTree() override;

    std::optional<archive::Stat> entry(const std::string &relative) override;
    std::optional<std::vector<archive::DirEntry>> list(const std::string &relative) override;
    std::optional<std::string> linkTarget(const std::string &relative) override;
    std::optional<std::string> contentFile(const std::string &relative) override;

private:
    struct Node
    {
        std::string name;
        bool isDirectory = false;
        RevisionFile file;              // files and links
        std::vector<uint32_t> children; // directories: in the order first met
        std::optional<std::string> local; // the fetched content's file
    };

    std::optional<uint32_t> directoryFor(const std::string &path);
    void addFile(RevisionFile file);
    archive::Stat statOf(uint32_t index, bool findSize);
    const std::string &fetched(uint32_t index); // throws archive::Error
    std::optional<uint32_t> find(const std::string &relative) const;

    std::mutex m_mutex;
    std::vector<Node> m_nodes; // [0] is the root
    std::unordered_map<std::string, uint32_t> m_index;
    std::unique_ptr<RevisionReader> m_reader;
    std::string m_cache; // the directory of fetched contents; made on the first fetch
    int m_fetches = 0;
};

RevisionTree::RevisionTree(RevisionListing listing) : m_reader(std::move(listing.reader))
{
    m_nodes.push_back(Node{"", true, {}, {}, {}});
    m_index.emplace("", 0);
    for (const std::string &d : listing.directories)
        directoryFor(d);
    for (RevisionFile &f : listing.files)
        addFile(std::move(f));
}

RevisionTree::~RevisionTree()
{
    if (m_cache.empty())
        return;
    std::error_code ec;
    fs::remove_all(m_cache, ec);
    session::clearTmp({m_cache});
}

// The directory entry of a path, registering it and its ancestors; nullopt when the path
// cannot be one (a bad component, or a file on the way).
std::optional<uint32_t> RevisionTree::directoryFor(const std::string &path)
{
    if (path.empty())
        return 0;
    if (auto it = m_index.find(path); it != m_index.end())
        return m_nodes[it->second].isDirectory ? std::optional<uint32_t>(it->second)
                                               : std::nullopt;
    const std::vector<std::string> parts = splitPath(path);
    for (const std::string &part : parts)
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
    uint32_t parent = 0;
    std::string so_far;
    for (const std::string &part : parts) {
        so_far += (so_far.empty() ? "" : "/") + part;
        auto it = m_index.find(so_far);
        if (it != m_index.end()) {
            if (!m_nodes[it->second].isDirectory)
                return std::nullopt;
            parent = it->second;
            continue;
        }
        const auto index = static_cast<uint32_t>(m_nodes.size());
        m_nodes.push_back(Node{part, true, {}, {}, {}});
        m_nodes[parent].children.push_back(index);
        m_index.emplace(so_far, index);
        parent = index;
    }
    return parent;
}

void RevisionTree::addFile(RevisionFile file)
{
    const size_t slash = file.path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : file.path.substr(0, slash);
    const std::string name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || m_index.count(file.path))
        return;
    const std::optional<uint32_t> parent = directoryFor(dir);
    if (!parent)
        return;
    const auto index = static_cast<uint32_t>(m_nodes.size());
    m_index.emplace(file.path, index);
    m_nodes.push_back(Node{name, false, std::move(file), {}, {}});
    m_nodes[*parent].children.push_back(index);
}

std::optional<uint32_t> RevisionTree::find(const std::string &relative) const
{
    const auto it = m_index.find(relative);
    if (it == m_index.end())
        return std::nullopt;
    return it->second;
}

const std::string &RevisionTree::fetched(uint32_t index)
{
    Node &n = m_nodes[index];
    if (n.local)
        return *n.local;
    std::string target;
    try {
        if (m_cache.empty()) {
            const std::string dir = session::tmpFile();
            if (::mkdir(dir.c_str(), 0700) != 0)
                throw Error("", "cannot make the directory " + dir + ": " + std::strerror(errno));
            m_cache = dir;
        }
        target = m_cache + "/" + std::to_string(++m_fetches);
        if (!m_reader)
            throw Error("", "the revision cannot be read");
        m_reader->fetch(n.file, target);
        struct stat st;
        if (::stat(target.c_str(), &st) != 0)
            throw Error("", "the client wrote no content");
        // A size the listing left open is what was fetched.
        if (!n.file.size)
            n.file.size = static_cast<uint64_t>(st.st_size);
    } catch (const std::exception &e) {
        if (!target.empty())
            ::unlink(target.c_str());
        throw archive::Error(EIO, e.what());
    }
    n.local = target;
    return *n.local;
}

archive::Stat RevisionTree::statOf(uint32_t index, bool findSize)
{
    Node &n = m_nodes[index];
    archive::Stat st;
    st.ino = index + 1;
    st.mode = n.isDirectory ? 0555 : 0444;
    if (n.isDirectory) {
        st.isDirectory = true;
        st.nlink = 1 + n.children.size();
        return st;
    }
    st.isLink = n.file.isLink;
    st.mtime = st.atime = st.ctime = n.file.mtime;
    st.contentId = n.file.contentId;
    if (!n.file.size && findSize) {
        if (m_reader)
            n.file.size = m_reader->size(n.file);
        if (!n.file.size) {
            try {
                fetched(index);
            } catch (const archive::Error &) {
                n.file.size = 0; // unreadable: reading it tells why
            }
        }
    }
    st.sizeKnown = n.file.size.has_value();
    st.size = st.csize = n.file.size.value_or(0);
    return st;
}

std::optional<archive::Stat> RevisionTree::entry(const std::string &relative)
{
    std::lock_guard lock(m_mutex);
    const auto index = find(relative);
    if (!index)
        return std::nullopt;
    try {
        return statOf(*index, true);
    } catch (const std::exception &) {
        return statOf(*index, false); // the client failed: the size stays open
    }
}

std::optional<std::vector<archive::DirEntry>> RevisionTree::list(const std::string &relative)
{
    std::lock_guard lock(m_mutex);
    const auto index = find(relative);
    if (!index || !m_nodes[*index].isDirectory)
        return std::nullopt;
    std::vector<archive::DirEntry> out;
    out.reserve(m_nodes[*index].children.size());
    for (uint32_t child : m_nodes[*index].children)
        out.push_back({m_nodes[child].name, statOf(child, false)});
    return out;
}

std::optional<std::string> RevisionTree::linkTarget(const std::string &relative)
{
    std::lock_guard lock(m_mutex);
    const auto index = find(relative);
    if (!index || m_nodes[*index].isDirectory || !m_nodes[*index].file.isLink)
        return std::nullopt;
    try {
        std::ifstream in(fetched(*index), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    } catch (const archive::Error &) {
        return std::nullopt;
    }
}

std::optional<std::string> RevisionTree::contentFile(const std::string &relative)
{
    std::lock_guard lock(m_mutex);
    const auto index = find(relative);
    if (!index || m_nodes[*index].isDirectory || m_nodes[*index].file.isLink)
        return std::nullopt;
    return fetched(*index);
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
