/*
 * Fills a DiffSession for comparing a file with its revisions and takes the result down again.
 * startRevMode records the system's key and the file; prepareRev finds the backend by that key,
 * has it read the typed revisions, and fetches one or two into temporary files that the session
 * then names as its sides. cleanupRev has to run before the next prepareRev, which overwrites
 * those names without deleting the files. getFullPatch uses the same key and typed revisions for a
 * whole tree.
 */
#include "rev/revsession.h"

#include "rev/error.h"
#include "script/paths.h"
#include "session/tempfiles.h"
#include "startup/preferences.h"

namespace kelvo::rev {

namespace {

const Backend &backendOf(const session::DiffSession &s, const std::string &what)
{
    const std::string key = s.modetype.value_or("");
    if (key.empty())
        throw Error("Kelvo Error", what + " is not under a revision control system.");
    const Backend *b = findBackend(key);
    if (!b)
        throw Error(key + " error",
                    "Revision control with " + key + " is not available in this version.");
    return *b;
}

// Fetches one revision into a new temporary file; on failure the file is removed again.
std::string fetch(const Backend &b, const std::string &file, const std::string &revision)
{
    const std::string tmp = session::tmpFile(file);
    try {
        b.get(file, tmp, revision);
    } catch (const Error &e) {
        session::clearTmp({tmp});
        throw Error(e.title(), "Could not get " +
                                   (revision.empty() ? std::string("the checked-in version")
                                                     : "revision " + revision) +
                                   " of \"" + file + "\" from " + b.key + ":\n" + e.what());
    }
    return tmp;
}

} // namespace

void startRevMode(session::DiffSession &s, const std::string &key, const std::string &file)
{
    s.mode = "rev";
    s.modetype = key;
    s.rightDir = script::fileDirname(file);
    s.RevFile = file;
    s.rightLabel = file;
    s.rightFile = file;
    s.rightOK = 1;
    s.leftLabel = key;
    s.leftOK = 0;
    startup::Pref().set("toolbar", "1");
}

Revisions typedRevisions(const session::DiffSession &s)
{
    Revisions typed;
    // Blank fields are dropped, so a revision typed only in the second field becomes the first in
    // the list and ends up on the left side.
    for (const auto &field : {s.doptrev1, s.doptrev2})
        if (field && !field->empty())
            typed.push_back(*field);
    return typed;
}

CommandStates prepareRev(session::DiffSession &s)
{
    CommandStates states;
    const std::string file = s.RevFile.value_or("");
    // Until something is fetched, and after a failure, both sides name the working file.
    s.leftFile = file;
    s.rightFile = file;
    const Backend &b = backendOf(s, "\"" + file + "\"");
    const std::string &key = b.key;

    Revisions revs;
    try {
        revs = b.ParseRevs(file, typedRevisions(s));
    } catch (const Error &e) {
        throw Error(e.title(), "Could not read the revisions of \"" + file + "\" from " + key +
                                   ":\n" + e.what());
    }
    s.RevRevs = revs;
    std::vector<std::string> labels;
    for (const std::string &r : revs)
        labels.push_back(GetLastTwoPath(r));

    // With fewer than two revisions the fetched file goes left and the working file stays right.
    // An empty list means the checked-in version, and only then can commit and revert be offered.
    if (revs.size() < 2) {
        s.leftEdit = -1;
        const std::string rev = revs.empty() ? std::string() : revs[0];
        const std::string tag = revs.empty() ? "(" + key + ")" : "(" + key + " " + labels[0] + ")";
        s.leftLabel = file + " " + tag;
        s.rightLabel = file;
        s.leftFile = fetch(b, file, rev);
        if (revs.empty()) {
            states.commit = b.offers("commitFile");
            states.revert = b.offers("revertFile");
        }
    } else {
        s.leftEdit = -1;
        s.rightEdit = -1;
        s.leftLabel = file + " (" + key + " " + labels[0] + ")";
        s.rightLabel = file + " (" + key + " " + labels[1] + ")";
        // The name is held here so that a failing second fetch can delete this file and point the
        // session back at the working file; rightFile still names it, as it has not been
        // reassigned.
        const std::string left = fetch(b, file, revs[0]);
        s.leftFile = left;
        try {
            s.rightFile = fetch(b, file, revs[1]);
        } catch (...) {
            session::clearTmp({left});
            s.leftFile = file;
            throw;
        }
    }
    if (!revs.empty())
        states.log = b.offers("viewLog");
    return states;
}

void cleanupRev(session::DiffSession &s)
{
    // With fewer than two revisions the right side is the working file itself, so this list can
    // contain it and clearTmp has to tell it from a temporary file.
    std::vector<std::string> made;
    for (const auto &f : {s.rightFile, s.leftFile})
        if (f)
            made.push_back(*f);
    session::clearTmp(made);
    s.rightFile = s.RevFile;
    s.leftFile = s.RevFile;
}

FullPatch getFullPatch(const session::DiffSession &s)
{
    FullPatch patch;
    const Backend &b = backendOf(s, "The current directory");
    // The empty file name asks for the revisions of a whole tree, for which some backends return
    // none whatever was typed.
    const Revisions revs = b.ParseRevs(std::string(), typedRevisions(s));
    if (revs.empty()) {
        patch.states.commit = b.offers("commitFile");
        patch.states.revert = b.offers("revertFile");
    }
    if (!b.offers("getPatch"))
        throw Error(b.key + " error", b.key + " cannot show the working tree's changes as a patch.");
    patch.text = b.getPatch(revs, s.reviewFiles.value_or(Files{}));
    return patch;
}

Files commandFiles(const session::DiffSession &s)
{
    // An empty list in patch mode means no restriction to certain files; Mercurial's revert, for
    // one, then runs with --all.
    if (s.mode == "patch")
        return s.reviewFiles.value_or(Files{});
    return {s.RevFile.value_or("")};
}

// Shortens revision names for the labels: "origin/topic/fix" gives "topic/fix", while "1.3" has no
// directory part and comes back whole.
std::string GetLastTwoPath(const std::string &path)
{
    const std::string last = session::fileTail(path);
    const std::string dir = script::fileDirname(path);
    const std::string before = session::fileTail(dir);
    if (dir == "." || before.empty())
        return last;
    return before + "/" + last;
}

} // namespace kelvo::rev
