#include "rev/git.h"

#include "rev/coprocess.h"
#include "rev/detect.h"
#include "rev/error.h"
#include "rev/revtree.h"
#include "rev/runner.h"
#include "session/diffsession.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kelvo::rev::GIT {

namespace {

const char *const kError = "GIT error";

// Settings that would change what is read from the output, or add text to standard error,
// are fixed for every command.
Command git(const std::string &directory, std::vector<std::string> args)
{
    std::vector<std::string> all = {
        "-c", "color.ui=never",         "-c", "core.quotePath=false",
        "-c", "core.safecrlf=false",    "-c", "core.pager=cat",
        "-c", "log.showSignature=false", "-c", "diff.noprefix=false",
        "-c", "diff.mnemonicPrefix=false", "-c", "diff.relative=false",
        "-c", "advice.detachedHead=false"};
    all.insert(all.end(), args.begin(), args.end());
    Command c{"git", std::move(all)};
    c.directory = directory;
    return c;
}

std::optional<uint64_t> number(std::string_view text)
{
    uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Contents and sizes of a revision's files come from the object store by their ids, through
// readers that stay running: the same few clients for all the files of a comparison.
// Contents can be asked for ahead: the requests go out at once, spread over two clients that
// unpack them side by side, and the answers are taken in the order asked.
class ObjectReader : public RevisionReader
{
public:
    explicit ObjectReader(const std::string &root)
        : m_contents(coprocess(root, "--batch")), m_second(coprocess(root, "--batch")),
          m_sizes(coprocess(root, "--batch-check"))
    {
    }

    ~ObjectReader() override
    {
        // Answers still owed would keep a client writing into a channel nobody reads, until
        // the wait for it to end runs out.
        if (!m_ahead.empty()) {
            m_contents.abandon();
            m_second.abandon();
        }
    }

    bool asksAhead() const override { return true; }

    // Requests asked together go out together, when the next answer is read.
    bool ask(const RevisionFile &file) override
    {
        Coprocess &to = m_ahead.size() % 2 == 0 ? m_contents : m_second;
        if (m_ahead.size() >= kAheadLimit || !to.write(idOf(file) + "\n"))
            return false;
        m_ahead.push_back({idOf(file), file.path, &to});
        return true;
    }

    uint64_t takeNext(int fd) override
    {
        const Request r = std::move(m_ahead.front());
        m_ahead.pop_front();
        // Both clients have their requests before this waits for one of them (a client that
        // has failed fails its own answers).
        m_contents.flush();
        m_second.flush();
        return receive(r, fd);
    }

    uint64_t fetch(const RevisionFile &file, int fd) override
    {
        if (!m_contents.write(idOf(file) + "\n"))
            throw Error(kError, m_contents.failureText());
        return receive({idOf(file), file.path, &m_contents}, fd);
    }

    std::optional<uint64_t> size(const RevisionFile &file) override
    {
        return header(m_sizes, idOf(file), file.path, true);
    }

    // Whole objects for the listing, asked for by name (any name the object store resolves)
    // and taken in the order asked, before any content is.
    struct Object
    {
        std::string type, content;
        bool missing = false; // the name names no object
    };
    void ask(const std::string &name)
    {
        if (!m_contents.write(name + "\n"))
            throw Error(kError, m_contents.failureText());
    }
    Object take()
    {
        std::string line;
        if (!m_contents.readLine(line))
            throw Error(kError, m_contents.failureText());
        Object o;
        const size_t s2 = line.rfind(' ');
        const size_t s1 = s2 == std::string::npos || s2 == 0 ? std::string::npos
                                                              : line.rfind(' ', s2 - 1);
        const std::optional<uint64_t> size =
            s1 == std::string::npos ? std::nullopt : number(std::string_view(line).substr(s2 + 1));
        if (!size) {
            // "<name> missing", "<name> ambiguous", ...
            o.missing = true;
            return o;
        }
        o.type = line.substr(s1 + 1, s2 - s1 - 1);
        std::string rest;
        if (!m_contents.readExact(*size, o.content) || !m_contents.readLine(rest))
            throw Error(kError, m_contents.failureText());
        return o;
    }

private:
    static constexpr size_t kAheadLimit = 1000;
    struct Request
    {
        std::string id, path;
        Coprocess *from = nullptr; // the client asked
    };

    static Coprocess coprocess(const std::string &root, const char *mode)
    {
        Command c = git(root, {"cat-file", mode});
        return Coprocess(c.program, c.args, root);
    }
    static std::string idOf(const RevisionFile &file)
    {
        return file.contentId.substr(file.contentId.find(':') + 1);
    }

    // An answer's content into the file: its size. A file that cannot be written still takes
    // the answer off the channel, so that the next one is read right.
    uint64_t receive(const Request &r, int fd)
    {
        Coprocess &from = *r.from;
        const uint64_t size = header(from, r.id, r.path, false);
        const bool copied = from.copyExact(size, fd);
        std::string rest;
        if (!from.readLine(rest) || !copied)
            throw Error(kError, from.failureText());
        return size;
    }

    // The first line of an answer about an object (asked for here when `ask` is set):
    // "<id> blob <size>", or "<id> missing".
    static uint64_t header(Coprocess &reader, const std::string &id, const std::string &path,
                           bool ask)
    {
        std::string line;
        if ((ask && !reader.write(id + "\n")) || !reader.readLine(line))
            throw Error(kError, reader.failureText());
        const size_t space = line.rfind(' ');
        const std::optional<uint64_t> size =
            space == std::string::npos ? std::nullopt : number(std::string_view(line).substr(space + 1));
        if (line.compare(0, id.size() + 1, id + " ") != 0 || !size)
            throw Error(kError, "cannot read " + path + ": " + line);
        return *size;
    }

    Coprocess m_contents, m_second, m_sizes;
    std::deque<Request> m_ahead; // asked, not yet answered, in order
};

// An object id in hexadecimal after a prefix ("git:").
std::string hexOf(std::string_view bytes, std::string_view prefix = {})
{
    static const char digits[] = "0123456789abcdef";
    std::string out(prefix.size() + bytes.size() * 2, '0');
    prefix.copy(out.data(), prefix.size());
    char *p = out.data() + prefix.size();
    for (size_t i = 0; i < bytes.size(); ++i) {
        p[2 * i] = digits[static_cast<unsigned char>(bytes[i]) >> 4];
        p[2 * i + 1] = digits[static_cast<unsigned char>(bytes[i]) & 15];
    }
    return out;
}

// The entries of a tree object: "<mode> <name>\0" and the binary object id, repeated.
struct TreeEntry
{
    std::string_view mode, name, id; // the id in binary
};
std::vector<TreeEntry> treeEntries(std::string_view tree, size_t idBytes)
{
    std::vector<TreeEntry> out;
    size_t pos = 0;
    while (pos < tree.size()) {
        const size_t space = tree.find(' ', pos);
        const size_t nul = space == std::string_view::npos ? space : tree.find('\0', space);
        if (nul == std::string_view::npos || nul + 1 + idBytes > tree.size())
            break; // damaged: what came before stands
        out.push_back({tree.substr(pos, space - pos), tree.substr(space + 1, nul - space - 1),
                       tree.substr(nul + 1, idBytes)});
        pos = nul + 1 + idBytes;
    }
    return out;
}

} // namespace

bool detect(const std::string &name)
{
    return detectSystem("GIT", name);
}

std::string mount(const std::string &dir, const std::string &revision)
{
    // The directory is the root: the listing covers what lies below it. It is read from the
    // object store by the reader that serves the contents later, one tree object after another
    // (a level of the tree asked for at once): the commit, its tree, the trees down to the
    // directory, and every tree below it. Every file shows the time of the revision's commit;
    // sizes are asked of the object store when wanted.
    std::error_code ec;
    const std::string root = fs::absolute(dir, ec).lexically_normal().string();
    const std::string rev = revision.empty() ? "HEAD" : revision;
    const std::string noSuchRevision = "No such git revision: " + rev;
    if (rev.find_first_of("\n\r") != std::string::npos)
        throw Error(kError, noSuchRevision);
    const std::string prefix = findTop(root, {".git"}, kError).relative;
    auto reader = std::make_unique<ObjectReader>(root);

    reader->ask(rev + "^{commit}");
    const ObjectReader::Object commit = reader->take();
    if (commit.missing || commit.type != "commit")
        throw Error(kError, noSuchRevision);
    std::string treeId;
    int64_t when = 0;
    for (size_t pos = 0; pos < commit.content.size();) {
        size_t end = commit.content.find('\n', pos);
        if (end == std::string::npos || end == pos)
            break; // the headers end with an empty line
        const std::string_view line = std::string_view(commit.content).substr(pos, end - pos);
        if (line.substr(0, 5) == "tree ")
            treeId = std::string(line.substr(5));
        else if (line.substr(0, 10) == "committer ") {
            // "committer Name <mail> <seconds> <zone>"
            const size_t zone = line.rfind(' ');
            const size_t secs = zone == std::string_view::npos ? zone : line.rfind(' ', zone - 1);
            if (secs != std::string_view::npos)
                when = static_cast<int64_t>(number(line.substr(secs + 1, zone - secs - 1)).value_or(0));
        }
        pos = end + 1;
    }
    if (treeId.size() != 40 && treeId.size() != 64)
        throw Error(kError, "cannot read the commit of " + rev);
    const size_t idBytes = treeId.size() / 2;

    RevisionListing listing;
    listing.root = root;
    listing.revision = revision;
    // Down to the directory; one the revision does not have shows empty.
    std::optional<std::string> top = treeId;
    for (size_t pos = 0; top && pos < prefix.size();) {
        size_t end = prefix.find('/', pos);
        if (end == std::string::npos)
            end = prefix.size();
        const std::string name = prefix.substr(pos, end - pos);
        pos = end + 1;
        reader->ask(*top);
        const ObjectReader::Object tree = reader->take();
        top.reset();
        if (!tree.missing && tree.type == "tree")
            for (const TreeEntry &e : treeEntries(tree.content, idBytes))
                if (e.name == name && e.mode == "40000")
                    top = hexOf(e.id);
    }
    std::vector<std::pair<std::string, std::string>> level; // tree id, path below the root
    if (top)
        level.emplace_back(*top, std::string());
    while (!level.empty()) {
        for (const auto &[id, path] : level)
            reader->ask(id);
        std::vector<std::pair<std::string, std::string>> next;
        for (const auto &[id, path] : level) {
            const ObjectReader::Object tree = reader->take();
            if (tree.missing || tree.type != "tree")
                throw Error(kError, "cannot read the tree of " + (path.empty() ? rev : path));
            const std::vector<TreeEntry> entries = treeEntries(tree.content, idBytes);
            if (listing.files.capacity() < listing.files.size() + entries.size())
                listing.files.reserve(
                    std::max(2 * listing.files.capacity(), listing.files.size() + entries.size()));
            for (const TreeEntry &e : entries) {
                std::string child;
                child.reserve(path.size() + 1 + e.name.size());
                child.append(path).append(path.empty() ? "" : "/").append(e.name);
                if (e.mode == "40000") {
                    listing.directories.push_back(child);
                    next.emplace_back(hexOf(e.id), std::move(child));
                } else if (e.mode == "160000") {
                    // A submodule: its tree is another repository's.
                    listing.directories.push_back(std::move(child));
                } else {
                    RevisionFile f;
                    f.path = std::move(child);
                    f.contentId = hexOf(e.id, "git:");
                    f.mtime = when;
                    f.isLink = e.mode == "120000";
                    listing.files.push_back(std::move(f));
                }
            }
        }
        level = std::move(next);
    }
    listing.reader = std::move(reader);
    return mountRevision(std::move(listing), root);
}

Revisions GetRevList(const std::string &name)
{
    Command c = git({}, {"log", "--first-parent", "--format=%h", "-n", "50"});
    std::error_code ec;
    if (!name.empty() && fs::is_directory(name, ec)) {
        // A directory's history is asked in the directory itself: its parent may lie outside
        // the working tree (the tree's top).
        c.directory = name;
        c.args.push_back("--");
        c.args.push_back(".");
    } else if (!name.empty()) {
        const FilePlace place = inFileDirectory(name);
        c.directory = place.directory;
        c.args.push_back("--");
        c.args.push_back(place.name);
    }
    const RunResult r = runCommand(c);
    if (r.failed())
        return {"HEAD"};
    Revisions revs;
    size_t pos = 0;
    const std::string &out = r.out;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        size_t w = pos;
        while (w < end && (std::isalnum(static_cast<unsigned char>(out[w])) || out[w] == '_'))
            ++w;
        if (w > pos)
            revs.push_back(out.substr(pos, w - pos));
        pos = end + 1;
    }
    if (revs.empty())
        revs.push_back("HEAD");
    return revs;
}

Revisions ParseRevs(const std::string &file, const Revisions &typed)
{
    Revisions result;
    std::optional<Revisions> list;
    for (const std::string &rev : typed) {
        if (rev == "_" || rev == "0") {
            result.push_back("HEAD");
        } else if (const long n = negativeRevision(rev)) {
            if (!list)
                list = GetRevList(file);
            const size_t index = static_cast<size_t>(-n);
            result.push_back(index < list->size() ? (*list)[index] : list->back());
        } else {
            result.push_back(rev);
        }
    }
    return result;
}

void get(const std::string &file, const std::string &outFile, const std::string &revision)
{
    const TreePlace place = findTop(file, {".git"}, kError);
    const std::string rev = revision.empty() ? "HEAD" : revision;
    Command c = git(place.top, {"show", "--no-textconv", "--end-of-options",
                                rev + ":" + place.relative});
    c.outputFile = outFile;
    const RunResult r = runCommand(c);
    if (r.failed())
        throw Error(kError, r.failureText());
}

void add(const std::string &file)
{
    const TreePlace place = findTop(file, {".git"}, kError);
    const RunResult r = runCommand(git(place.top, {"add", "--", place.relative}));
    if (r.failed())
        throw Error(kError, r.failureText());
}

std::string getPatch(const Revisions &revisions, const Files &files)
{
    Command c = git({}, {"diff", "-p", "--no-ext-diff", "--no-color", "--end-of-options"});
    if (revisions.empty())
        c.args.push_back("HEAD");
    for (const std::string &rev : revisions)
        c.args.push_back(rev);
    c.args.push_back("--");
    c.args.insert(c.args.end(), files.begin(), files.end());
    const RunResult r = runCommand(c);
    if (r.failed())
        throw Error(kError, r.failureText());
    return r.resultText();
}

Files localChanges(const std::string &directory)
{
    // Status paths are relative to the top of the tree wherever the command runs, and with
    // -z they come unquoted, blanks and all.
    const TreePlace place = findTop(directory, {".git"}, kError);
    const RunResult r = runCommand(
        git(directory, {"status", "--porcelain", "-z", "--untracked-files=normal", "--", "."}));
    if (r.failed())
        throw Error(kError, r.failureText());
    Files files;
    const std::string &out = r.out;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\0', pos);
        if (end == std::string::npos)
            end = out.size();
        const std::string entry = out.substr(pos, end - pos);
        pos = end + 1;
        if (entry.size() < 4)
            continue;
        files.push_back((fs::path(place.top) / entry.substr(3)).string());
        // A rename or copy is followed by the name it came from.
        if (entry[0] == 'R' || entry[0] == 'C') {
            const size_t next = out.find('\0', pos);
            pos = next == std::string::npos ? out.size() : next + 1;
        }
    }
    return files;
}

Report commitFile(const Files &files, const std::string &message)
{
    Command c = git(filesDirectory(files), {"commit"});
    if (files.empty())
        c.args.push_back("-a");
    c.args.push_back("-m");
    c.args.push_back(message);
    if (!files.empty()) {
        c.args.push_back("--");
        c.args.insert(c.args.end(), files.begin(), files.end());
    }
    const RunResult r = runCommand(c);
    if (r.failed())
        return {Report::Kind::Error, "GIT commit error", trim(r.failureText())};
    const std::string out = trim(r.resultText());
    if (out.find("detached HEAD") != std::string::npos)
        return {Report::Kind::Info, "GIT commit message", out};
    return {};
}

Report revertFile(const Files &files)
{
    // Quiet: the checkout otherwise reports on standard error what it updated.
    Command c = git(filesDirectory(files), {"checkout", "-q", "--"});
    if (files.empty())
        c.args.push_back(":/"); // the whole tree, wherever the command runs in it
    c.args.insert(c.args.end(), files.begin(), files.end());
    const RunResult r = runCommand(c);
    if (r.failed())
        return {Report::Kind::Error, "GIT revert error", trim(r.failureText())};
    return {};
}

std::string viewLog(const std::string &file, const Revisions &revisions)
{
    const FilePlace place = inFileDirectory(file);
    Command c = git(place.directory, {"log", "--no-color", "--pretty=medium", "--end-of-options"});
    if (revisions.size() >= 2)
        c.args.push_back(revisions[0] + ".." + revisions[1]);
    else if (revisions.size() == 1)
        c.args.push_back(revisions[0] + "..");
    c.args.push_back("--");
    c.args.push_back(place.name);
    const RunResult r = runCommand(c);
    return r.failed() ? r.failureText() : r.resultText();
}

const Backend &backend()
{
    static const Backend b = [] {
        Backend b;
        b.key = "GIT";
        b.detect = detect;
        b.ParseRevs = ParseRevs;
        b.get = get;
        b.getPatch = getPatch;
        b.commitFile = commitFile;
        b.revertFile = revertFile;
        b.viewLog = viewLog;
        b.localChanges = localChanges;
        b.GetRevList = GetRevList;
        b.add = add;
        b.mount = mount;
        return b;
    }();
    return b;
}

} // namespace kelvo::rev::GIT
