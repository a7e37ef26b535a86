#include "rev/hg.h"

#include "rev/detect.h"
#include "rev/error.h"
#include "rev/runner.h"

namespace kelvo::rev::HG {

namespace {

const char *const kError = "HG error";

Command hg(const std::string &directory, std::vector<std::string> args)
{
    args.insert(args.begin(), "--noninteractive");
    Command c{"hg", std::move(args)};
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

// A revision as a revset string: quoted, so that names with "-", ":" or parentheses are
// looked up as names.
std::string revsetString(const std::string &rev)
{
    std::string q = "'";
    for (char ch : rev) {
        if (ch == '\'' || ch == '\\')
            q += '\\';
        q += ch;
    }
    return q + "'";
}

// Commit and revert say nothing when they succeed; anything printed is for the user.
Report quietRun(const Command &c, const char *title)
{
    const RunResult r = runCommand(c);
    std::string text = trim(r.started ? r.out + r.err : r.startError);
    if (text.empty() && (r.signal != 0 || r.timedOut))
        text = r.failureText();
    if (text.empty())
        return {};
    return {Report::Kind::Error, title, text};
}

} // namespace

bool detect(const std::string &name)
{
    return detectSystem("HG", name);
}

Revisions ParseRevs(const std::string &file, const Revisions &typed)
{
    (void)file;
    Revisions result;
    for (const std::string &rev : typed) {
        if (const long n = negativeRevision(rev))
            result.push_back(std::to_string(n - 1));
        else if (rev == "_" || rev == "0")
            result.push_back("tip");
        else
            result.push_back(rev);
    }
    return result;
}

void get(const std::string &file, const std::string &outFile, const std::string &revision)
{
    const FilePlace place = inFileDirectory(file);
    Command c = hg(place.directory, {"cat"});
    if (!revision.empty()) {
        c.args.push_back("-r");
        c.args.push_back(revision);
    }
    c.args.push_back("--");
    c.args.push_back(place.name);
    c.outputFile = outFile;
    const RunResult r = runCommand(c);
    if (r.failed())
        throw Error(kError, r.failureText());
}

std::string getPatch(const Revisions &revisions, const Files &files)
{
    Command c = hg({}, {"diff"});
    for (const std::string &rev : revisions) {
        c.args.push_back("-r");
        c.args.push_back(rev);
    }
    if (!files.empty()) {
        c.args.push_back("--");
        c.args.insert(c.args.end(), files.begin(), files.end());
    }
    const RunResult r = runCommand(c);
    if (r.failed())
        throw Error(kError, r.failureText());
    return r.resultText();
}

Report commitFile(const Files &files, const std::string &message)
{
    Command c = hg(filesDirectory(files), {"-q", "commit", "-m", message});
    if (!files.empty()) {
        c.args.push_back("--");
        c.args.insert(c.args.end(), files.begin(), files.end());
    }
    return quietRun(c, "HG commit error");
}

Report revertFile(const Files &files)
{
    Command c = hg(filesDirectory(files), {"revert", "-q", "-C"});
    if (files.empty()) {
        c.args.push_back("--all");
    } else {
        c.args.push_back("--");
        c.args.insert(c.args.end(), files.begin(), files.end());
    }
    return quietRun(c, "HG revert error");
}

std::string viewLog(const std::string &file, const Revisions &revisions)
{
    // The changesets between the revisions that touched the file, not only the two named.
    const FilePlace place = inFileDirectory(file);
    Command c = hg(place.directory, {"log"});
    if (!revisions.empty()) {
        c.args.push_back("-r");
        c.args.push_back(revsetString(revisions[0]) + ":" +
                         (revisions.size() >= 2 ? revsetString(revisions[1]) : std::string()));
    }
    c.args.push_back("--");
    c.args.push_back(place.name);
    const RunResult r = runCommand(c);
    return r.failed() ? r.failureText() : r.resultText();
}

const Backend &backend()
{
    static const Backend b = [] {
        Backend b;
        b.key = "HG";
        b.detect = detect;
        b.ParseRevs = ParseRevs;
        b.get = get;
        b.getPatch = getPatch;
        b.commitFile = commitFile;
        b.revertFile = revertFile;
        b.viewLog = viewLog;
        return b;
    }();
    return b;
}

} // namespace kelvo::rev::HG
