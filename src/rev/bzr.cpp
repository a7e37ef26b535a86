#include "rev/bzr.h"

#include "rev/detect.h"
#include "rev/error.h"
#include "rev/runner.h"

namespace kelvo::rev::BZR {

namespace {

const char *const kError = "BZR error";

// Aliases are the user's own spelling of commands; they could change what diff prints.
Command bzr(const std::string &directory, std::vector<std::string> args)
{
    args.insert(args.begin(), "--no-aliases");
    Command c{"bzr", std::move(args)};
    c.directory = directory;
    return c;
}

} // namespace

bool detect(const std::string &name)
{
    return detectSystem("BZR", name);
}

Revisions ParseRevs(const std::string &file, const Revisions &typed)
{
    (void)file;
    Revisions result;
    for (const std::string &rev : typed) {
        if (const long n = negativeRevision(rev))
            result.push_back(std::to_string(n - 1));
        else if (rev == "_" || rev == "0")
            result.push_back("-1");
        else
            result.push_back(rev);
    }
    return result;
}

void get(const std::string &file, const std::string &outFile, const std::string &revision)
{
    const FilePlace place = inFileDirectory(file);
    Command c = bzr(place.directory, {"cat"});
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
    // Git's layout: every file's section starts with a "diff --git" line, where Bazaar's own
    // layout only has "=== modified file" lines that patch readers do not take for a new file.
    Command c = bzr({}, {"diff", "--format=git"});
    if (revisions.size() >= 2) {
        c.args.push_back("-r");
        c.args.push_back(revisions[0] + ".." + revisions[1]);
    } else if (revisions.size() == 1) {
        c.args.push_back("-r");
        c.args.push_back(revisions[0]);
    }
    if (!files.empty()) {
        c.args.push_back("--");
        c.args.insert(c.args.end(), files.begin(), files.end());
    }
    const RunResult r = runCommand(c);
    // Status 1 means that there are differences.
    const bool ok = r.started && !r.timedOut && r.signal == 0 &&
                    (r.exitStatus == 0 || r.exitStatus == 1) && r.err.empty();
    if (!ok)
        throw Error(kError, r.failureText());
    return r.resultText();
}

const Backend &backend()
{
    static const Backend b = [] {
        Backend b;
        b.key = "BZR";
        b.detect = detect;
        b.ParseRevs = ParseRevs;
        b.get = get;
        b.getPatch = getPatch;
        return b;
    }();
    return b;
}

} // namespace kelvo::rev::BZR
