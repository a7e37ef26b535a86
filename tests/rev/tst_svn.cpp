// The Subversion backend with the real client on the fixture: the working copy is a checkout
// of trunk, whose rev 1-4 are revisions 2-5 (a.txt last changed in 5); branches/rel1 is a
// copy of rev 2 (revision 6), tags/v1 of rev 1 (revision 7).

#include "rev/svn.h"

#include "archive/appfiles.h"

#include "rev/detect.h"
#include "rev/error.h"
#include "rev/revsession.h"
#include "rev/revtree.h"
#include "rev/runner.h"
#include "repotest.h"
#include "session/tempfiles.h"
#include "startup/globals.h"

#include <filesystem>

namespace fs = std::filesystem;
namespace SVN = kelvo::rev::SVN;
using kelvo::rev::Files;
using kelvo::rev::Report;
using kelvo::rev::Revisions;
using kelvo::revtest::kA1;
using kelvo::revtest::kA2;
using kelvo::revtest::kA3;
using kelvo::revtest::kA4;
using kelvo::revtest::kAWork;
using kelvo::revtest::occurrences;

namespace {

// Adds to the common repository fixture what is special to Subversion: the repository's URL, a
// fetch helper and a client that logs its calls. Tests reach files of the working copy through
// path(), and set the current directory themselves where the backend call depends on it.
class SvnBackend : public kelvo::revtest::RepoTest
{
protected:
    SvnBackend() : RepoTest("SVN") {}
    void SetUp() override
    {
        RepoTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked for
        // here before going on.
        if (IsSkipped())
            return;
        root = "file://" + scratch() + "/svn/repo";
    }
    // Fetches into the scratch output file and returns its text. An Error from the backend passes
    // through to the caller.
    std::string get(const std::string &file, const std::string &rev)
    {
        SVN::get(path(file), out(), rev);
        return read(out());
    }
    // Puts a client on the search path that writes each command line into a log, and returns
    // the log's name.
    std::string logClientCommands()
    {
        const std::string bin = scratch() + "/logbin";
        const std::string log = scratch() + "/svn.log";
        fs::create_directories(bin);
        // The real client's full path is looked up while PATH is still unchanged and written into
        // the script. A bare "svn" there would find this wrapper again and never end. "$*" logs
        // the arguments as one line, and "$@" hands them on unchanged.
        write("../../logbin/svn", "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + log + "'\nexec '" +
                                      *kelvo::rev::findProgram("svn") + "' \"$@\"\n");
        fs::permissions(bin + "/svn", fs::perms::owner_all);
        ::setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
        return log;
    }
    // Makes lists comparable where the order in which the client reports files does not matter.
    static Files sorted(Files f)
    {
        std::sort(f.begin(), f.end());
        return f;
    }

    std::string root; // the repository's URL
};

} // namespace

TEST(SvnReading, BranchCandidatesFollowTheRepositoryLayout)
{
    const std::string r = "file:///repo";
    struct Case
    {
        const char *name;
        std::string url, branch;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"from trunk", r + "/trunk/src/a.c", "rel1",
         {r + "/branches/rel1/src/a.c", r + "/tags/rel1/src/a.c"}},
        {"trunk from trunk", r + "/trunk/a.c", "trunk",
         {r + "/branches/trunk/a.c", r + "/tags/trunk/a.c", r + "/trunk/a.c"}},
        {"trunk from a branch comes first", r + "/branches/rel1/src/a.c", "trunk",
         {r + "/trunk/src/a.c", r + "/branches/trunk/src/a.c", r + "/tags/trunk/src/a.c"}},
        {"another branch from a tag", r + "/tags/v1/a.c", "rel2",
         {r + "/branches/rel2/a.c", r + "/tags/rel2/a.c"}},
        {"the top of trunk", r + "/trunk", "rel1", {r + "/branches/rel1", r + "/tags/rel1"}},
        {"another layout", r + "/project/a.c", "rel1", {}},
        {"a branch without a name", r + "/branches", "rel1", {}},
        {"not below the root", "file:///other/trunk/a.c", "rel1", {}},
        {"the root's name continues", r + "x/trunk/a.c", "rel1", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SVN::branchCandidates(c.url, r, c.branch), c.expected);
    }
}

TEST(SvnReading, StatusPathsKeepBlanks)
{
    // Each path here starts in the ninth column, after the status marks, so a blank within a name
    // does not end it. The changelist heading and the line that explains a conflict are no paths.
    // "dir" counts although its only mark is the C in the seventh column.
    const std::string status = "M       a.txt\n"
                               "A  +    sub/sp ace.txt\n"
                               "--- Changelist 'work':\n"
                               "D       gone.txt\n"
                               "      C dir\n"
                               "      >   local dir edit, incoming dir delete upon update\n";
    EXPECT_EQ(SVN::statusPaths("/w", status),
              (Files{"/w/a.txt", "/w/sub/sp ace.txt", "/w/gone.txt", "/w/dir"}));
    // The value comes back without the blank after the colon, and the "Relative URL:" line, which
    // contains the same word, is not the one taken.
    EXPECT_EQ(SVN::infoField("Path: a\nURL: file:///r/a\nRelative URL: ^/a\n", "URL:"),
              "file:///r/a");
}

TEST_F(SvnBackend, DetectedFromAnyDepth)
{
    EXPECT_EQ(kelvo::rev::detectRevSystem(path("sub/b.txt")), "SVN");
    // A second argument that names another system does not win over what the file's directory
    // shows.
    EXPECT_EQ(kelvo::rev::detectRevSystem(path("a.txt"), "CVS"), "SVN");
}

TEST_F(SvnBackend, ParseRevsTranslatesRelativeRevisionsAndBranches)
{
    struct Case
    {
        const char *name;
        std::string file;
        Revisions typed;
        Revisions expected;
    };
    // For a.txt, last changed in 5, "-1" is 5 - 1 = 4. Going further back counts along the log 5,
    // 4, 3, 2, so "-2" is 3, and "-9" stops at the oldest, 2. On the branch the log is 6, 3, 2, so
    // "rel1@-1" is 3. Branch names become URLs with blanks written as %20, and a word that names
    // no branch stays as typed.
    const Case cases[] = {
        {"nothing", "a.txt", {}, {}},
        {"underscore and zero", "a.txt", {"_", "0"}, {"BASE", "BASE"}},
        {"before the last change", "a.txt", {"-1"}, {"4"}},
        {"two back in the log", "a.txt", {"-2"}, {"3"}},
        {"beyond the log", "a.txt", {"-9"}, {"2"}},
        {"a number", "a.txt", {"3"}, {"3"}},
        {"the client's own names", "a.txt", {"HEAD", "PREV"}, {"HEAD", "PREV"}},
        {"a branch", "a.txt", {"rel1"}, {root + "/branches/rel1/a.txt"}},
        {"a branch at a revision", "a.txt", {"rel1@6"}, {root + "/branches/rel1/a.txt@6"}},
        {"back on a branch", "a.txt", {"rel1@-1"}, {root + "/branches/rel1/a.txt@3"}},
        {"a tag", "sub/sp ace.txt", {"v1"}, {root + "/tags/v1/sub/sp%20ace.txt"}},
        {"another file", "sub/b.txt", {"-1"}, {"2"}},
        {"no such branch", "a.txt", {"nosuch", "nosuch@3"}, {"nosuch", "nosuch@3"}},
    };
    // Outside the working copy, so the results can come only from the full path and not from the
    // current directory.
    fs::current_path(scratch());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SVN::ParseRevs(path(c.file), c.typed), c.expected);
    }
    // The whole tree: the current directory's URL and history.
    fs::current_path(wc);
    // Here "-1" is again 4, because the last change anywhere in trunk is also revision 5.
    EXPECT_EQ(SVN::ParseRevs("", {"rel1", "-1", "0"}),
              (Revisions{root + "/branches/rel1", "4", "BASE"}));
}

TEST_F(SvnBackend, FromABranchTrunkIsLookedForFirst)
{
    // After the switch a.txt has its URL below /branches/rel1, so "trunk" now means another place
    // than the one the file is in.
    run({"-q", "switch", root + "/branches/rel1"});
    EXPECT_EQ(SVN::ParseRevs(path("a.txt"), {"trunk", "v1"}),
              (Revisions{root + "/trunk/a.txt", root + "/tags/v1/a.txt"}));
    // An empty string means that no candidate exists; for the same name ParseRevs keeps the typed
    // word.
    EXPECT_EQ(SVN::LookForBranch(path("a.txt"), "nosuch"), "");
    EXPECT_EQ(SVN::LookForBranch(path("junk.txt"), "v1"), "") << "no URL of an untracked file";
}

TEST_F(SvnBackend, RelativeRevisionsAskAsLittleAsTheyNeed)
{
    const std::string log = logClientCommands();
    SVN::ParseRevs(path("a.txt"), {"-1"});
    // The whole log is compared, so this one info call is all that "-1" may cost: the last changed
    // revision is enough to count from.
    EXPECT_EQ(read(log), "--non-interactive info -- a.txt\n");
    // The wrapper only appends, so the log is removed to count the next commands alone.
    fs::remove(log);
    SVN::ParseRevs(path("a.txt"), {"-2", "-3"});
    // Both revisions are answered from a single log call. The blanks around the words keep them
    // from matching inside a path or an option.
    EXPECT_EQ(occurrences(read(log), " log -q -l 50 "), 1) << read(log);
    EXPECT_EQ(occurrences(read(log), " info "), 0) << read(log);
}

TEST_F(SvnBackend, CurrentRevisionAndLog)
{
    // The revision of the file's own last change is meant, not the newest of the repository, which
    // is already at 7 through the branch and the tag.
    EXPECT_EQ(SVN::GetCurrent(path("a.txt")), "5");
    EXPECT_EQ(SVN::GetCurrent(path("sub/b.txt")), "3");
    EXPECT_EQ(SVN::GetCurrent(path("junk.txt")), "1");
    EXPECT_EQ(SVN::GetRevList(path("a.txt")), (Revisions{"5", "4", "3", "2"}));
    // The history goes on through the copy: 6 made the branch, while 3 and 2 come from trunk, from
    // before the branch point.
    EXPECT_EQ(SVN::GetRevList(root + "/branches/rel1/a.txt"), (Revisions{"6", "3", "2"}));
    EXPECT_EQ(SVN::GetRevList(path("junk.txt")), Revisions{"1"});
}

TEST_F(SvnBackend, GetFetchesEveryKindOfRevision)
{
    write("x@y.txt", "at\n");
    // Subversion reads the part after the last @ as a revision. The extra @ at the end leaves that
    // part empty, so the name keeps its own @.
    run({"-q", "add", "x@y.txt@"});
    run({"-q", "commit", "-m", "at sign", "x@y.txt@"});
    struct Case
    {
        const char *name;
        std::string file;
        std::string rev;
        std::string expected;
    };
    // The first argument stays the working file even when the revision is a URL, which then
    // decides what is fetched. Without a revision the result is the committed kA4, not the edited
    // text on disk. Revision 3 is trunk's rev 2, hence kA2.
    const Case cases[] = {
        {"no revision is the base", "a.txt", "", kA4},
        {"BASE", "a.txt", "BASE", kA4},
        {"a number", "a.txt", "3", kA2},
        {"another", "a.txt", "4", kA3},
        {"a branch", "a.txt", root + "/branches/rel1/a.txt", kA2},
        {"a tag at a revision", "a.txt", root + "/tags/v1/a.txt@7", kA1},
        {"in a subdirectory", "sub/b.txt", "2", "b1\n"},
        {"blank in the name", "sub/sp ace.txt", "", "space\n"},
        {"non-ASCII name", "\xc3\xa9t\xc3\xa9.txt", "", "accent\n"},
        {"quotes in the name", "quo\"te's.txt", "", "quotes\n"},
        {"an at sign in the name", "x@y.txt", "", "at\n"},
    };
    fs::current_path(scratch());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get(c.file, c.rev), c.expected);
    }
    // Three ways to fail: a revision newer than any there is, a file that is not versioned, and a
    // revision from before a.txt existed, as it first appears in 2.
    for (const auto &[file, rev] : {std::pair{"a.txt", "99"}, {"junk.txt", ""}, {"a.txt", "1"}}) {
        SCOPED_TRACE(file + std::string(" ") + rev);
        try {
            get(file, rev);
            // Reached only if get() returned normally. The try block is used because the title and
            // text of the error are checked too.
            ADD_FAILURE() << "no error";
        } catch (const kelvo::rev::Error &e) {
            EXPECT_EQ(e.title(), "SVN error");
            EXPECT_NE(std::string(e.what()).find("svn: E"), std::string::npos) << e.what();
        }
    }
}

TEST_F(SvnBackend, GetPatchWithZeroOneAndTwoRevisionsAndFileLists)
{
    // An empty file list means the tree of the current directory, so this has to be the working
    // copy.
    fs::current_path(wc);
    const std::string all = SVN::getPatch({}, {});
    EXPECT_EQ(occurrences(all, "Index: "), 3) << all; // a.txt, gone.txt, new.txt
    EXPECT_NE(all.find("+ONE"), std::string::npos);

    // One revision is compared with the files on disk, so the uncommitted "ONE" shows up as well.
    const std::string one = SVN::getPatch({"2"}, {path("a.txt")});
    EXPECT_EQ(occurrences(one, "Index: "), 1) << one;
    EXPECT_NE(one.find("-two"), std::string::npos);
    EXPECT_NE(one.find("+ONE"), std::string::npos);

    // Two revisions are compared with each other. "five" came only in revision 5 and "ONE" is not
    // committed, so neither may appear.
    const std::string two = SVN::getPatch({"2", "4"}, {path("a.txt"), path("sub/b.txt")});
    EXPECT_EQ(occurrences(two, "Index: "), 2) << two;
    EXPECT_NE(two.find("+b2"), std::string::npos);
    EXPECT_NE(two.find("+four"), std::string::npos);
    EXPECT_EQ(two.find("five"), std::string::npos);
    EXPECT_EQ(two.find("ONE"), std::string::npos) << "not the working file";

    try {
        SVN::getPatch({"99"}, {});
        ADD_FAILURE() << "no error";
    } catch (const kelvo::rev::Error &e) {
        EXPECT_EQ(e.title(), "SVN error");
    }
}

TEST_F(SvnBackend, APatchAgainstABranchOrTag)
{
    fs::current_path(wc);
    // The empty file name stands for the whole tree, which gives the URL of the branch itself and
    // not of a file in it.
    const Revisions branch = SVN::ParseRevs("", {"rel1"});
    ASSERT_EQ(branch, Revisions{root + "/branches/rel1"});
    // From the branch to the files on disk: this holds both what trunk gained after the branch
    // point ("five") and the uncommitted edit ("ONE").
    const std::string whole = SVN::getPatch(branch, {});
    EXPECT_NE(whole.find("Index: a.txt"), std::string::npos) << whole;
    EXPECT_NE(whole.find("+ONE"), std::string::npos) << whole;
    EXPECT_NE(whole.find("+five"), std::string::npos) << whole;

    const std::string listed = SVN::getPatch(branch, {path("a.txt"), path("sub/b.txt")});
    EXPECT_EQ(occurrences(listed, "Index: "), 1) << listed; // b.txt is the same there
    EXPECT_NE(listed.find("+ONE"), std::string::npos) << listed;

    // With a URL on both sides the working copy plays no part. The tag is trunk's rev 1 and the
    // branch its rev 2, so just that one step from "two" to "TWO" is left.
    const Revisions tagToBranch = SVN::ParseRevs("", {"v1", "rel1"});
    const std::string between = SVN::getPatch(tagToBranch, {path("a.txt")});
    EXPECT_NE(between.find("-two\n+TWO"), std::string::npos) << between;
    EXPECT_EQ(between.find("ONE"), std::string::npos) << between;

    // A URL can be paired with a plain number, which then means the working copy's own trunk at
    // that revision: "five" is there, the local "ONE" is not.
    const std::string toRevision = SVN::getPatch({tagToBranch[0], "5"}, {});
    EXPECT_NE(toRevision.find("+five"), std::string::npos) << toRevision;
    EXPECT_EQ(toRevision.find("ONE"), std::string::npos) << toRevision;

    // A file outside the working copy has no counterpart in the branch, so this is an error and
    // not an empty patch.
    EXPECT_THROW(SVN::getPatch(branch, {scratch() + "/elsewhere.txt"}), kelvo::rev::Error);
}

TEST_F(SvnBackend, TheUsersDiffProgramIsNotUsed)
{
    // With diff-cmd set, the client hands the comparison to that program. /bin/false prints
    // nothing, so the "+ONE" below can come only from the built-in diff.
    write("../home/.subversion/config", "[helpers]\ndiff-cmd = /bin/false\n");
    fs::current_path(wc);
    const std::string patch = SVN::getPatch({}, {path("a.txt")});
    EXPECT_NE(patch.find("+ONE"), std::string::npos) << patch;
}

TEST_F(SvnBackend, LocalChangesAreFullPathsAlsoWithBlanks)
{
    write("sub/sp ace.txt", "changed\n");
    EXPECT_EQ(sorted(SVN::localChanges(wc)),
              sorted({path("a.txt"), path("gone.txt"), path("new.txt"), path("sub/sp ace.txt")}));
    // Given a subdirectory, only the changes below it are listed, still as full paths.
    EXPECT_EQ(SVN::localChanges(path("sub")), Files{path("sub/sp ace.txt")});
}

TEST_F(SvnBackend, CommitOneFileOrEveryChange)
{
    fs::current_path(scratch());
    Report r = SVN::commitFile({path("a.txt")}, "only a");
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    // The fixture ends at revision 7, so the first commit of this test is 8 and the next one 9.
    EXPECT_EQ(SVN::GetCurrent(path("a.txt")), "8");
    EXPECT_NE(run({"log", "-r", "8"}).find("only a"), std::string::npos);
    EXPECT_EQ(SVN::localChanges(wc).size(), 2u) << "new.txt and gone.txt wait";

    // Review mode's files are named as typed, relative to the program's directory.
    fs::current_path(wc);
    write("sub/b.txt", "changed\n");
    r = SVN::commitFile({"sub/b.txt"}, "relative");
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_EQ(SVN::GetCurrent(path("sub/b.txt")), "9");

    // An empty list commits every change below the current directory, which is still the working
    // copy here.
    r = SVN::commitFile({}, "everything");
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_EQ(SVN::localChanges(wc), Files{});

    // A failed commit comes back as a Report of kind Error, whereas get() and getPatch() throw.
    r = SVN::commitFile({path("junk.txt")}, "not versioned");
    EXPECT_EQ(r.kind, Report::Kind::Error);
    EXPECT_EQ(r.title, "SVN commit error");
    EXPECT_NE(r.text.find("junk.txt"), std::string::npos) << r.text;
}

TEST_F(SvnBackend, RevertOneFileOrTheWholeTree)
{
    fs::current_path(scratch());
    Report r = SVN::revertFile({path("a.txt")});
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_EQ(read(path("a.txt")), kA4);
    // Reverting one file leaves the other changes alone: gone.txt stays removed.
    EXPECT_FALSE(fs::exists(path("gone.txt")));

    fs::current_path(wc);
    write("sub/b.txt", "changed\n");
    r = SVN::revertFile({"sub/b.txt"});
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_EQ(read(path("sub/b.txt")), "b1\nb2\n");

    // a.txt was restored above, so it is edited again to give the whole-tree revert a changed text
    // to undo beside the removed and the added file.
    write("a.txt", kAWork);
    r = SVN::revertFile({});
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_EQ(read(path("a.txt")), kA4);
    EXPECT_TRUE(fs::exists(path("gone.txt")));
    EXPECT_EQ(SVN::localChanges(wc), Files{});

    r = SVN::revertFile({scratch() + "/elsewhere.txt"});
    EXPECT_EQ(r.kind, Report::Kind::Error);
    EXPECT_EQ(r.title, "SVN revert error");
}

TEST_F(SvnBackend, ViewLogBetweenRevisionsAndOnABranch)
{
    fs::current_path(scratch());
    const std::string between = SVN::viewLog(path("a.txt"), {"3", "4"});
    // The newline in front ties the match to a header line of the log, so a revision number in a
    // message does not count. Both ends of the range are included.
    EXPECT_NE(between.find("\nr3 |"), std::string::npos) << between;
    EXPECT_NE(between.find("\nr4 |"), std::string::npos) << between;
    EXPECT_EQ(between.find("\nr5 |"), std::string::npos) << between;

    // A single revision means from there on. Messages count trunk's revs, one less than the
    // revision: "rev 3" is revision 4 and is included, while "rev 2" is revision 3 and is not.
    const std::string since = SVN::viewLog(path("a.txt"), {"4"});
    EXPECT_NE(since.find("rev 3"), std::string::npos) << since;
    EXPECT_NE(since.find("rev 4"), std::string::npos) << since;
    EXPECT_EQ(since.find("rev 2"), std::string::npos) << since;

    // The log follows the URL and not the working file: the message of the copy and trunk's rev 2
    // are in it, but not rev 3, which trunk got after the branch point.
    const std::string onBranch =
        SVN::viewLog(path("a.txt"), SVN::ParseRevs(path("a.txt"), {"rel1@6"}));
    EXPECT_NE(onBranch.find("branch rel1"), std::string::npos) << onBranch;
    EXPECT_NE(onBranch.find("rev 2"), std::string::npos) << onBranch;
    EXPECT_EQ(onBranch.find("rev 3"), std::string::npos) << onBranch;
    EXPECT_EQ(onBranch.find("svn: E"), std::string::npos) << onBranch;

    // The client's complaint is returned as the text of the log; nothing is thrown.
    const std::string bad = SVN::viewLog(path("a.txt"), {"nosuch"});
    EXPECT_NE(bad.find("svn: E"), std::string::npos) << bad;
}

TEST_F(SvnBackend, RevisionModeAgainstABranchAndReviewMode)
{
    kelvo::startup::globals().tmpdir = scratch();
    using kelvo::rev::CommandStates;
    kelvo::session::DiffSession s;
    kelvo::rev::startRevMode(s, "SVN", path("a.txt"));
    // The states depend on what is compared. Against the working file the first two are on;
    // between two revisions, as below, only the third is.
    EXPECT_EQ(kelvo::rev::prepareRev(s), (CommandStates{true, true, false}));
    EXPECT_EQ(s.leftLabel, path("a.txt") + " (SVN)");
    // Ends the first comparison, so the same session can be prepared again with other revisions.
    kelvo::rev::cleanupRev(s);
    s.doptrev1 = "v1";
    s.doptrev2 = "rel1@6";
    EXPECT_EQ(kelvo::rev::prepareRev(s), (CommandStates{false, false, true}));
    // The label shortens the URL to the part that starts with the branch or tag name.
    EXPECT_EQ(s.leftLabel, path("a.txt") + " (SVN v1/a.txt)");
    EXPECT_EQ(s.rightLabel, path("a.txt") + " (SVN rel1/a.txt@6)");
    EXPECT_EQ(read(*s.leftFile), kA1);
    // With two revisions the right side is a fetched copy as well, so it holds the branch's text
    // and not the edited a.txt.
    EXPECT_EQ(read(*s.rightFile), kA2);
    kelvo::rev::cleanupRev(s);

    fs::current_path(wc);
    kelvo::session::DiffSession review;
    // In this mode no file is named, so the patch covers the current directory, which was set to
    // the working copy just above.
    review.mode = "patch";
    review.modetype = "SVN";
    kelvo::rev::FullPatch patch = kelvo::rev::getFullPatch(review);
    EXPECT_EQ(patch.states, (CommandStates{true, true, false}));
    EXPECT_NE(patch.text.find("Index: new.txt"), std::string::npos) << patch.text;
    review.doptrev1 = "rel1";
    patch = kelvo::rev::getFullPatch(review);
    // Against a branch none of the states is on, unlike the review of local changes before.
    EXPECT_EQ(patch.states, CommandStates{});
    EXPECT_NE(patch.text.find("+five"), std::string::npos) << patch.text;
    kelvo::session::clearTmp();
}

TEST_F(SvnBackend, BranchesAndTagsAreMountedAsWholeTrees)
{
    kelvo::startup::globals().tmpdir = scratch() + "/tmp";
    fs::create_directories(kelvo::startup::globals().tmpdir);
    fs::current_path(wc);
    // The typed revision as ParseRevs turns it into a URL (or keeps it), and the texts of
    // a.txt and sub/b.txt in that tree; branches/rel1 is trunk's rev 2, tags/v1 its rev 1.
    struct Case
    {
        const char *name;
        std::string typed;
        std::string a, b;
    };
    // mount() takes both forms that ParseRevs returns: a URL for a branch or tag, and a number or
    // HEAD as typed, which is read in the working copy's trunk. HEAD gives the committed kA4
    // although a.txt is edited on disk.
    const Case cases[] = {
        {"a branch", "rel1", kA2, "b1\nb2\n"},
        {"a branch at its revision", "rel1@6", kA2, "b1\nb2\n"},
        {"a tag", "v1", kA1, "b1\n"},
        {"a revision of the working copy's trunk", "3", kA2, "b1\nb2\n"},
        {"the latest of trunk", "HEAD", kA4, "b1\nb2\n"},
    };
    std::vector<std::string> mounted;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Revisions revs = SVN::ParseRevs("", {c.typed});
        // Stops the test here, since revs[0] is used next.
        ASSERT_EQ(revs.size(), 1u);
        std::string tree;
        ASSERT_NO_THROW(tree = SVN::mount(wc, revs[0]));
        mounted.push_back(tree);
        // rfind with position 0 tests for a prefix: the tree's name is the working copy's path
        // followed by " (", so it cannot be mistaken for the directory itself.
        EXPECT_EQ(tree.rfind(wc + " (", 0), 0u) << tree;
        EXPECT_EQ(kelvo::archive::readFile(tree + "/a.txt"), c.a);
        EXPECT_EQ(kelvo::archive::readFile(tree + "/sub/b.txt"), c.b);
        // Not the working copy's own changes: a file it removes, none that it adds.
        EXPECT_TRUE(kelvo::archive::isFile(tree + "/gone.txt"));
        EXPECT_FALSE(kelvo::archive::isFile(tree + "/new.txt"));
    }
    // A branch that is not there fails with the client's reason.
    EXPECT_THROW(SVN::mount(wc, root + "/branches/nosuch"), kelvo::rev::Error);
    // The trees stay mounted side by side until here and are released before the temporary files
    // are cleared. The failed mount returned no name, so it is not in the list.
    for (const std::string &m : mounted)
        kelvo::rev::unmountRevision(m);
    kelvo::session::clearTmp();
    // The globals outlive this test, so the directory is not left set for the next one.
    kelvo::startup::globals().tmpdir.clear();
}
