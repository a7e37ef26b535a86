#include "rev/git.h"

#include "rev/coprocess.h"
#include "rev/detect.h"
#include "rev/error.h"
#include "rev/revtree.h"
#include "rev/runner.h"
#include "session/diffsession.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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

std::string trim(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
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
// two readers that stay running: one client for all the files of a comparison.
class ObjectReader : public RevisionReader
{
public:
    explicit ObjectReader(const std::string &root)
        : m_contents(coprocess(root, "--batch")), m_sizes(coprocess(root, "--batch-check"))
    {
    }

    void fetch(const RevisionFile &file, const std::string &outFile) override
    {
        const uint64_t size = header(m_contents, file);
        const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            throw Error(kError, "cannot write " + outFile + ": " + std::strerror(errno));
        const bool copied = m_contents.copyExact(size, fd);
        ::close(fd);
        std::string rest;
        if (!copied || !m_contents.readLine(rest)) // the newline after the content
            throw Error(kError, m_contents.failureText());
    }

    std::optional<uint64_t> size(const RevisionFile &file) override
    {
        return header(m_sizes, file);
    }

private:
    static Coprocess coprocess(const std::string &root, const char *mode)
    {
        Command c = git(root, {"cat-file", mode});
        return Coprocess(c.program, c.args, root);
    }

    // Asks for an object; the answer's first line is "<id> blob <size>" or "<id> missing".
    static uint64_t header(Coprocess &reader, const RevisionFile &file)
    {
        const std::string id = file.contentId.substr(file.contentId.find(':') + 1);
        std::string line;
        if (!reader.write(id + "\n") || !reader.readLine(line))
            throw Error(kError, reader.failureText());
        const size_t space = line.rfind(' ');
        const std::optional<uint64_t> size =
            space == std::string::npos ? std::nullopt : number(std::string_view(line).substr(space + 1));
        if (line.compare(0, id.size() + 1, id + " ") != 0 || !size)
            throw Error(kError, "cannot read " + file.path + ": " + line);
        return *size;
    }

    Coprocess m_contents, m_sizes;
};

// One record of "git ls-tree -r -z": "<mode> <type> <id>\t<path>".
bool readTreeRecord(std::string_view record, int64_t mtime, RevisionListing &listing)
{
    const size_t tab = record.find('\t');
    if (tab == std::string_view::npos)
        return false;
    const std::string_view head = record.substr(0, tab);
    std::string path(record.substr(tab + 1));
    const size_t s1 = head.find(' '), s2 = head.find(' ', s1 + 1);
    if (s1 == std::string_view::npos || s2 == std::string_view::npos || path.empty())
        return false;
    const std::string_view mode = head.substr(0, s1), type = head.substr(s1 + 1, s2 - s1 - 1);
    if (type == "tree" || type == "commit") {
        // A directory, or a submodule: its tree is another repository's.
        listing.directories.push_back(std::move(path));
        return true;
    }
    RevisionFile f;
    f.path = std::move(path);
    f.contentId = "git:" + std::string(head.substr(s2 + 1));
    f.mtime = mtime;
    f.isLink = mode == "120000";
    listing.files.push_back(std::move(f));
    return true;
}

} // namespace

bool detect(const std::string &name)
{
    return detectSystem("GIT", name);
}

std::string mount(const std::string &dir, const std::string &revision)
{
    // The directory is the root: the listing covers what lies below it. Every file shows the
    // time of the revision's commit; sizes are asked of the object store when wanted.
    std::error_code ec;
    const std::string root = fs::absolute(dir, ec).lexically_normal().string();
    const std::string rev = revision.empty() ? "HEAD" : revision;
    RunResult r = runCommand(
        git(root, {"log", "-1", "--no-walk", "--format=%H %ct", "--end-of-options", rev, "--"}));
    if (r.failed())
        throw Error(kError, r.failureText());
    const std::string head = r.resultText();
    const size_t space = head.find(' ');
    const std::optional<uint64_t> when =
        space == std::string::npos ? std::nullopt : number(std::string_view(head).substr(space + 1));
    if (!when)
        throw Error(kError, "No such git revision: " + revision);
    const std::string commit = head.substr(0, space);

    r = runCommand(git(root, {"ls-tree", "-r", "-z", commit, "."}));
    if (r.failed())
        throw Error(kError, r.failureText());
    RevisionListing listing;
    listing.root = root;
    listing.revision = revision;
    const std::string &out = r.out;
    for (size_t pos = 0; pos < out.size();) {
        size_t end = out.find('\0', pos);
        if (end == std::string::npos)
            end = out.size();
        readTreeRecord(std::string_view(out).substr(pos, end - pos), static_cast<int64_t>(*when),
                       listing);
        pos = end + 1;
    }
    listing.reader = std::make_unique<ObjectReader>(root);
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
