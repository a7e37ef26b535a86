#include "rev/svn.h"

#include "rev/detect.h"
#include "rev/error.h"
#include "rev/runner.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace kelvo::rev::SVN {

namespace {

const char *const kError = "SVN error";

// Never a prompt for credentials or a certificate: the program waits for the client.
Command svn(const std::string &directory, std::vector<std::string> args)
{
    args.insert(args.begin(), "--non-interactive");
    Command c{"svn", std::move(args)};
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

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

bool isUrl(const std::string &revision)
{
    return revision.find("://") != std::string::npos;
}

// The client reads "name@rev" as the name at a revision; a final "@" keeps an "@" that is
// part of the name ("a@b.txt@").
std::string localPath(const std::string &name)
{
    return name.find('@') == std::string::npos ? name : name + "@";
}

// The client's own text of the file (or, for an empty name, of the current directory), empty
// after a failure.
std::string infoText(const std::string &file)
{
    Command c = svn({}, {"info"});
    if (!file.empty()) {
        const FilePlace place = inFileDirectory(file);
        c.directory = place.directory;
        c.args.push_back("--");
        c.args.push_back(localPath(place.name));
    }
    const RunResult r = runCommand(c);
    return r.failed() ? std::string() : r.out;
}

// Commit and revert say nothing when they succeed; anything printed is for the user.
Report quietRun(const Command &c, const char *title)
{
    const RunResult r = runCommand(c);
    std::string text = trim(r.started ? r.out + r.err : r.startError);
    if (text.empty() && (r.signal != 0 || r.timedOut || r.exitStatus != 0))
        text = r.failureText();
    if (text.empty())
        return {};
    return {Report::Kind::Error, title, text};
}

void appendFiles(Command &c, const Files &files)
{
    if (files.empty())
        return;
    c.args.push_back("--");
    for (const std::string &f : files)
        c.args.push_back(localPath(f));
}

long toNumber(const std::string &digits)
{
    long n = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return n;
}

} // namespace

bool detect(const std::string &name)
{
    return detectSystem("SVN", name);
}

std::string infoField(const std::string &info, const std::string &label)
{
    for (const std::string &line : lines(info))
        if (line.rfind(label, 0) == 0)
            return trim(line.substr(label.size()));
    return std::string();
}

std::string GetCurrent(const std::string &file)
{
    const std::string rev = infoField(infoText(file), "Last Changed Rev:");
    const bool digits = !rev.empty() && std::all_of(rev.begin(), rev.end(), [](char ch) {
        return std::isdigit(static_cast<unsigned char>(ch));
    });
    return digits ? rev : "1";
}

Revisions GetRevList(const std::string &name)
{
    Command c = svn({}, {"log", "-q", "-l", "50"});
    if (!name.empty()) {
        c.args.push_back("--");
        c.args.push_back(isUrl(name) ? name : localPath(name));
    }
    const RunResult r = runCommand(c);
    if (r.failed())
        return {"1"};
    // Entries are "r3 | user | date" between lines of dashes.
    Revisions revs;
    for (const std::string &line : lines(r.out)) {
        const size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos || line[p] != 'r' || p + 1 >= line.size() ||
            !std::isdigit(static_cast<unsigned char>(line[p + 1])))
            continue;
        size_t e = p + 1;
        while (e < line.size() && std::isdigit(static_cast<unsigned char>(line[e])))
            ++e;
        revs.push_back(line.substr(p + 1, e - p - 1));
    }
    if (revs.empty())
        revs.push_back("1");
    return revs;
}

std::vector<std::string> branchCandidates(const std::string &url, const std::string &root,
                                          const std::string &name)
{
    if (root.empty() || url.compare(0, root.size(), root) != 0)
        return {};
    const std::string path = url.substr(root.size());
    if (path.empty() || path[0] != '/')
        return {};
    std::vector<std::string> parts;
    std::istringstream in(path.substr(1));
    for (std::string part; std::getline(in, part, '/');)
        parts.push_back(part);
    if (parts.empty())
        return {};
    auto candidate = [&](std::vector<std::string> head, size_t skip) {
        head.insert(head.end(), parts.begin() + static_cast<long>(std::min(skip, parts.size())),
                    parts.end());
        std::string u = root;
        for (const std::string &p : head)
            if (!p.empty())
                u += "/" + p;
        return u;
    };
    std::vector<std::string> out;
    if (parts[0] == "trunk") {
        out.push_back(candidate({"branches", name}, 1));
        out.push_back(candidate({"tags", name}, 1));
        if (name == "trunk")
            out.push_back(candidate({"trunk"}, 1));
    } else if ((parts[0] == "branches" || parts[0] == "tags") && parts.size() >= 2) {
        if (name == "trunk")
            out.push_back(candidate({"trunk"}, 2));
        out.push_back(candidate({"branches", name}, 2));
        out.push_back(candidate({"tags", name}, 2));
    }
    return out;
}

std::string LookForBranch(const std::string &file, const std::string &name)
{
    const std::string info = infoText(file);
    const std::string url = infoField(info, "URL:");
    const std::string root = infoField(info, "Repository Root:");
    if (url.empty() || root.empty())
        return std::string();
    for (const std::string &candidate : branchCandidates(url, root, name))
        if (!runCommand(svn({}, {"info", "--", candidate})).failed())
            return candidate;
    return std::string();
}

Revisions ParseRevs(const std::string &file, const Revisions &typed)
{
    Revisions result;
    std::map<std::string, Revisions> logs; // GetRevList by target, read once each
    for (const std::string &typedRev : typed) {
        std::string rev = typedRev;
        std::string url;
        if (!integerRevision(typedRev)) {
            // "rel1@120": the branch or tag "rel1" at revision 120.
            std::string name = typedRev, peg;
            const size_t at = typedRev.find('@');
            if (at != std::string::npos && at > 0 && at + 1 < typedRev.size() &&
                typedRev.find('@', at + 1) == std::string::npos) {
                name = typedRev.substr(0, at);
                peg = typedRev.substr(at + 1);
            }
            url = LookForBranch(file, name);
            if (!url.empty())
                rev = peg;
        }
        if (rev == "_" || rev == "0") {
            rev = "BASE";
        } else if (const long n = negativeRevision(rev)) {
            if (url.empty() && n == -1) {
                rev = std::to_string(toNumber(GetCurrent(file)) - 1);
            } else {
                const std::string target = !url.empty() ? url : file.empty() ? "." : file;
                auto it = logs.find(target);
                if (it == logs.end())
                    it = logs.emplace(target, GetRevList(target)).first;
                const Revisions &list = it->second;
                const size_t index = static_cast<size_t>(-n);
                rev = index < list.size() ? list[index] : list.back();
            }
        }
        if (url.empty())
            result.push_back(rev);
        else
            result.push_back(rev.empty() ? url : url + "@" + rev);
    }
    return result;
}

void get(const std::string &file, const std::string &outFile, const std::string &revision)
{
    const FilePlace place = inFileDirectory(file);
    Command c = svn(place.directory, {"cat"});
    if (isUrl(revision)) {
        c.args.push_back("--");
        c.args.push_back(revision);
    } else {
        if (!revision.empty()) {
            c.args.push_back("-r");
            c.args.push_back(revision);
        }
        c.args.push_back("--");
        c.args.push_back(localPath(place.name));
    }
    c.outputFile = outFile;
    const RunResult r = runCommand(c);
    if (r.failed())
        throw Error(kError, r.failureText());
}

std::string getPatch(const Revisions &revisions, const Files &files)
{
    // The client's own diff, whatever diff program the user's configuration names.
    Command c = svn({}, {"diff", "--internal-diff"});
    const bool branches = std::any_of(revisions.begin(), revisions.end(), isUrl);
    if (!branches) {
        // Two revisions are one range: the client takes "-r" only once.
        if (revisions.size() >= 2) {
            c.args.push_back("-r");
            c.args.push_back(revisions[0] + ":" + revisions[1]);
        } else if (revisions.size() == 1) {
            c.args.push_back("-r");
            c.args.push_back(revisions[0]);
        }
        appendFiles(c, files);
    } else {
        // A URL stands for the current directory's tree on that branch; it is compared with
        // the working copy, or with the second revision. The files are named below both.
        auto side = [](const std::string &rev) { return isUrl(rev) ? rev : ".@" + rev; };
        c.args.push_back("--old=" + side(revisions[0]));
        c.args.push_back("--new=" + (revisions.size() >= 2 ? side(revisions[1]) : "."));
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        Files below;
        for (const std::string &f : files) {
            const fs::path rel = fs::path(f).is_absolute()
                                     ? fs::path(f).lexically_normal().lexically_relative(cwd)
                                     : fs::path(f).lexically_normal();
            if (rel.empty() || *rel.begin() == "..")
                throw Error(kError, "\"" + f + "\" is not below the current directory, which " +
                                        "is what the branch is compared with");
            below.push_back(rel.generic_string());
        }
        appendFiles(c, below);
    }
    const RunResult r = runCommand(c);
    if (r.failed())
        throw Error(kError, r.failureText());
    return r.resultText();
}

Files statusPaths(const std::string &directory, const std::string &status)
{
    // Seven status columns and a blank, then the path, which may hold blanks. Changelists
    // have heading lines; tree conflicts have indented lines of explanation.
    Files files;
    for (const std::string &line : lines(status)) {
        if (line.size() <= 8 || line.rfind("--- ", 0) == 0)
            continue;
        const std::string path = line.substr(8);
        if (path[0] == '>' || path[0] == ' ')
            continue;
        files.push_back((fs::path(directory) / path).string());
    }
    return files;
}

Files localChanges(const std::string &directory)
{
    const RunResult r = runCommand(svn(directory, {"status", "--ignore-externals", "-q"}));
    if (r.failed())
        throw Error(kError, r.failureText());
    return statusPaths(directory, r.out);
}

Report commitFile(const Files &typedFiles, const std::string &message)
{
    const Files files = absoluteFiles(typedFiles);
    Command c = svn(filesDirectory(files), {"-q", "commit", "-m", message});
    appendFiles(c, files);
    return quietRun(c, "SVN commit error");
}

Report revertFile(const Files &typedFiles)
{
    const Files files = absoluteFiles(typedFiles);
    Command c = svn(filesDirectory(files), {"revert", "-q"});
    if (files.empty()) {
        c.args.push_back("-R");
        c.args.push_back(".");
    }
    appendFiles(c, files);
    return quietRun(c, "SVN revert error");
}

std::string viewLog(const std::string &file, const Revisions &revisions)
{
    const FilePlace place = inFileDirectory(file);
    Command c = svn(place.directory, {"log"});
    const auto branch = std::find_if(revisions.begin(), revisions.end(), isUrl);
    if (branch != revisions.end()) {
        // The file's history on that branch or tag, up to the revision named there: a URL is
        // no end of a range of revisions.
        c.args.push_back("--");
        c.args.push_back(*branch);
    } else {
        if (revisions.size() >= 2) {
            c.args.push_back("-r");
            c.args.push_back(revisions[0] + ":" + revisions[1]);
        } else if (revisions.size() == 1) {
            c.args.push_back("-r");
            c.args.push_back("HEAD:" + revisions[0]);
        }
        c.args.push_back("--");
        c.args.push_back(localPath(place.name));
    }
    const RunResult r = runCommand(c);
    return r.failed() ? r.failureText() : r.resultText();
}

const Backend &backend()
{
    static const Backend b = [] {
        Backend b;
        b.key = "SVN";
        b.detect = detect;
        b.ParseRevs = ParseRevs;
        b.get = get;
        b.getPatch = getPatch;
        b.GetCurrent = GetCurrent;
        b.GetRevList = GetRevList;
        b.LookForBranch = LookForBranch;
        b.localChanges = localChanges;
        b.commitFile = commitFile;
        b.revertFile = revertFile;
        b.viewLog = viewLog;
        return b;
    }();
    return b;
}

} // namespace kelvo::rev::SVN
