#include "rev/cvs.h"

#include "rev/detect.h"
#include "rev/error.h"
#include "rev/runner.h"
#include "startup/preferences.h"

#include <cctype>
#include <charconv>
#include <optional>

namespace kelvo::rev::CVS {

namespace {

const char *const kError = "CVS error";

// "-f": the user's ~/.cvsrc could add options that change what the commands print.
Command cvs(const std::string &directory, std::vector<std::string> args)
{
    args.insert(args.begin(), "-f");
    Command c{"cvs", std::move(args)};
    c.directory = directory;
    return c;
}

// The working revision moved by n in its last number, never below 1: 1.5 and -9 give 1.1.
std::string moveRevision(const std::string &working, long n)
{
    const size_t dot = working.rfind('.');
    const std::string head = dot == std::string::npos ? std::string() : working.substr(0, dot + 1);
    long last = 0;
    const std::string tail = working.substr(head.size());
    std::from_chars(tail.data(), tail.data() + tail.size(), last);
    const long sum = last + n;
    return head + std::to_string(sum < 1 ? 1 : sum);
}

bool endedNormally(const RunResult &r)
{
    return r.started && !r.timedOut && r.signal == 0;
}

} // namespace

bool detect(const std::string &name)
{
    return detectSystem("CVS", name);
}

std::string workingRevision(const std::string &status)
{
    const std::string label = "Working revision:";
    const size_t at = status.find(label);
    if (at == std::string::npos)
        return std::string();
    size_t p = at + label.size();
    while (p < status.size() && (status[p] == ' ' || status[p] == '\t'))
        ++p;
    if (p >= status.size() || !std::isdigit(static_cast<unsigned char>(status[p])))
        return std::string(); // "New file!"
    const size_t end = status.find_first_of(" \t\r\n", p);
    return status.substr(p, end == std::string::npos ? std::string::npos : end - p);
}

std::string GetCurrent(const std::string &file)
{
    const FilePlace place = inFileDirectory(file);
    const RunResult r = runCommand(cvs(place.directory, {"-n", "status", "--", place.name}));
    const std::string rev = r.failed() ? std::string() : workingRevision(r.out);
    return rev.empty() ? "1.1" : rev;
}

Revisions ParseRevs(const std::string &file, const Revisions &typed)
{
    Revisions result;
    if (file.empty())
        return result;
    for (const std::string &rev : typed) {
        if (const std::optional<long> n = integerRevision(rev))
            result.push_back(moveRevision(GetCurrent(file), *n));
        else
            result.push_back(rev);
    }
    return result;
}

void get(const std::string &file, const std::string &outFile, const std::string &revision)
{
    const FilePlace place = inFileDirectory(file);
    Command c = cvs(place.directory, {"-z3", "update", "-p"});
    if (!revision.empty()) {
        c.args.push_back("-r");
        c.args.push_back(revision);
    }
    c.args.push_back("--");
    c.args.push_back(place.name);
    c.outputFile = outFile;
    const RunResult r = runCommand(c);
    // The content comes with a header on standard error that names the file checked out; a
    // revision the file does not have gives a notice there instead, and nothing else.
    const bool delivered = endedNormally(r) && r.exitStatus == 0 &&
                           (r.err.empty() || r.err.find("Checking out") != std::string::npos);
    if (!delivered)
        throw Error(kError, r.failureText());
}

std::string getPatch(const Revisions &revisions, const Files &files)
{
    // Quiet, so that the "Diffing <directory>" notices stay off standard error; new and
    // removed files are compared with an empty file. Status 1 means differences were found.
    const int preference = startup::Pref().getInt("context", -1);
    Command c =
        cvs({}, {"-q", "diff", "-U", std::to_string(preference > 0 ? preference : 5), "-N"});
    for (const std::string &rev : revisions) {
        c.args.push_back("-r");
        c.args.push_back(rev);
    }
    if (!files.empty()) {
        c.args.push_back("--");
        c.args.insert(c.args.end(), files.begin(), files.end());
    }
    const RunResult r = runCommand(c);
    const bool finished = endedNormally(r) && (r.exitStatus == 0 || r.exitStatus == 1);
    if (finished && r.err.empty())
        return r.resultText();
    // Warnings about single files ("I know nothing about x") come with the other files' patch.
    if (finished && r.out.find("=========") != std::string::npos)
        return r.resultText();
    throw Error(kError, r.failureText());
}

Report commitFile(const Files &typedFiles, const std::string &message)
{
    const Files files = absoluteFiles(typedFiles);
    Command c = cvs(filesDirectory(files), {"-q", "commit", "-m", message});
    if (!files.empty()) {
        c.args.push_back("--");
        c.args.insert(c.args.end(), files.begin(), files.end());
    }
    // A commit tells on standard output and standard error what it did; only its status says
    // whether it worked.
    const RunResult r = runCommand(c);
    if (!endedNormally(r) || r.exitStatus != 0)
        return {Report::Kind::Error, "CVS commit error", trim(r.failureText())};
    return {};
}

std::string viewLog(const std::string &file, const Revisions &revisions)
{
    const FilePlace place = inFileDirectory(file);
    Command c = cvs(place.directory, {"-q", "log", "-N"});
    if (revisions.size() >= 2)
        c.args.push_back("-r" + revisions[0] + ":" + revisions[1]);
    else if (revisions.size() == 1)
        c.args.push_back("-r" + revisions[0] + ":");
    c.args.push_back("--");
    c.args.push_back(place.name);
    const RunResult r = runCommand(c);
    return r.failed() ? r.failureText() : r.resultText();
}

const Backend &backend()
{
    static const Backend b = [] {
        Backend b;
        b.key = "CVS";
        b.detect = detect;
        b.ParseRevs = ParseRevs;
        b.get = get;
        b.getPatch = getPatch;
        b.GetCurrent = GetCurrent;
        b.commitFile = commitFile;
        b.viewLog = viewLog;
        return b;
    }();
    return b;
}

} // namespace kelvo::rev::CVS
