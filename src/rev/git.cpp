#include "rev/git.h"

#include "rev/detect.h"
#include "rev/error.h"
#include "rev/runner.h"
#include "session/diffsession.h"

#include <cctype>
#include <filesystem>
#include <optional>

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

} // namespace

bool detect(const std::string &name)
{
    return detectSystem("GIT", name);
}

Revisions GetRevList(const std::string &name)
{
    Command c = git({}, {"log", "--first-parent", "--format=%h", "-n", "50"});
    if (!name.empty()) {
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
        return b;
    }();
    return b;
}

} // namespace kelvo::rev::GIT
