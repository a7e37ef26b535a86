// Revision mode on a session record: what each preparation fetches, the labels, the editing
// flags and command states it yields, and that its temporary files go with the clean-up or
// with a failure. Git's fixture stands for every backend here; review mode's patch too.

#include "rev/revsession.h"

#include "rev/detect.h"
#include "rev/error.h"
#include "repotest.h"
#include "session/tempfiles.h"
#include "startup/globals.h"
#include "startup/preferences.h"

#include <filesystem>

namespace fs = std::filesystem;
using kelvo::rev::CommandStates;
using kelvo::rev::Files;
using kelvo::rev::Revisions;
using kelvo::revtest::kA1;
using kelvo::revtest::kA2;
using kelvo::revtest::kA3;
using kelvo::revtest::kA4;
using kelvo::revtest::kAWork;
using kelvo::session::DiffSession;

namespace {

// Gives the repository fixture a temporary directory of its own inside the scratch area, so that a
// test can count exactly what a preparation leaves there.
class RevSession : public kelvo::revtest::RepoTest
{
protected:
    RevSession() : RepoTest("GIT") {}
    void SetUp() override
    {
        RepoTest::SetUp();
        // A skip raised in the base class's SetUp only returns from that call, so this one has to
        // look for it before it makes directories.
        if (IsSkipped())
            return;
        m_tmp = scratch() + "/tmp";
        fs::create_directories(m_tmp);
        // Has to be set before a test prepares a session: fetched revisions must land where
        // leftovers() looks for them.
        kelvo::startup::globals().tmpdir = m_tmp;
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped SetUp as well. The steps undo SetUp in
        // reverse: the temporary files go before the base class takes down its part.
        kelvo::session::clearTmp();
        RepoTest::TearDown();
    }

    // A session as startRevMode leaves it, with the revisions filled in afterwards. An empty key
    // names no system, which the failure case for a file outside the repository needs.
    DiffSession session(const std::string &file, const std::string &rev1 = {},
                        const std::string &rev2 = {}, const std::string &key = "GIT")
    {
        DiffSession s;
        kelvo::rev::startRevMode(s, key, path(file));
        s.doptrev1 = rev1;
        s.doptrev2 = rev2;
        return s;
    }
    // Files left in the process's temporary directory.
    std::vector<std::string> leftovers() const
    {
        // Searches subdirectories too, but collects regular files only, so an emptied private
        // directory does not count as something left behind.
        std::vector<std::string> files;
        for (const auto &e : fs::recursive_directory_iterator(m_tmp))
            if (e.is_regular_file())
                files.push_back(e.path().string());
        return files;
    }

    std::string m_tmp;
};

// Turns the outcome of prepareRev into one searchable text. "no error" contains none of the parts
// the tests look for, so a preparation that wrongly succeeds fails the search. Exceptions of other
// types pass through and fail the test.
std::string errorOf(DiffSession &s)
{
    try {
        kelvo::rev::prepareRev(s);
    } catch (const kelvo::rev::Error &e) {
        return e.title() + ": " + e.what();
    }
    return "no error";
}

} // namespace

TEST_F(RevSession, StartRevModeSetsTheSessionUp)
{
    // Switched off first, so that the "1" checked at the end can only come from startRevMode.
    kelvo::startup::Pref().set("toolbar", "0");
    DiffSession s;
    kelvo::rev::startRevMode(s, "GIT", path("sub/b.txt"));
    EXPECT_EQ(s.mode, "rev");
    EXPECT_EQ(s.modetype, "GIT");
    EXPECT_EQ(s.RevFile, path("sub/b.txt"));
    EXPECT_EQ(s.rightFile, path("sub/b.txt"));
    EXPECT_EQ(s.rightLabel, path("sub/b.txt"));
    EXPECT_EQ(s.rightDir, path("sub"));
    // The right side is the working file and is ready at once. The left side waits for prepareRev
    // to fetch a revision and until then carries just the system's name as its label.
    EXPECT_EQ(s.rightOK, 1);
    EXPECT_EQ(s.leftLabel, "GIT");
    EXPECT_EQ(s.leftOK, 0);
    EXPECT_EQ(kelvo::startup::Pref().get("toolbar"), "1");
}

TEST_F(RevSession, PrepareFetchesTheRevisionsAndCleanupRemovesThem)
{
    struct Case
    {
        const char *name;
        std::string rev1, rev2;
        std::string leftLabel, rightLabel; // after the file's path
        std::string left, right;           // contents compared
        int leftEdit, rightEdit;           // -1: not editable; 0: as it was
        // In this table {true, true, false} goes with comparing against the current revision, and
        // {false, false, true} with any case that names a revision.
        CommandStates states;
    };
    const std::string a = path("a.txt");
    // An empty rightLabel means that the right side is the working file, whose edit flag stays as
    // it was. With two revisions both sides are fetched copies, so both flags become -1. The
    // relative "-1" goes back one from the newest content kA4 to kA3, and the label shows the
    // revision it resolved to, revs[2] counted from 0, instead of the "-1" typed.
    const Case cases[] = {
        {"no revision", "", "", " (GIT)", "", kA4, kAWork, -1, 0, {true, true, false}},
        {"rev 1 only", "v1", "", " (GIT v1)", "", kA1, kAWork, -1, 0, {false, false, true}},
        {"rev 2 only counts as the first", "", "v1", " (GIT v1)", "", kA1, kAWork, -1, 0,
         {false, false, true}},
        {"relative", "-1", "", " (GIT " + revs[2] + ")", "", kA3, kAWork, -1, 0,
         {false, false, true}},
        {"two revisions", "v1", "rel1", " (GIT v1)", " (GIT rel1)", kA1, kA2, -1, -1,
         {false, false, true}},
        {"a branch path shows its last two components", "heads/rel1", "", " (GIT heads/rel1)",
         "", kA2, kAWork, -1, 0, {false, false, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiffSession s = session("a.txt", c.rev1, c.rev2);
        // Starting both flags at 0 makes a later -1 the work of prepareRev and a remaining 0 proof
        // that it left the flag alone.
        s.leftEdit = 0;
        s.rightEdit = 0;
        const CommandStates states = kelvo::rev::prepareRev(s);
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(s.leftLabel, a + c.leftLabel);
        EXPECT_EQ(s.rightLabel, a + c.rightLabel);
        EXPECT_NE(s.leftFile, a);
        EXPECT_EQ(read(*s.leftFile), c.left);
        EXPECT_EQ(read(*s.rightFile), c.right);
        EXPECT_EQ(s.leftEdit, c.leftEdit);
        EXPECT_EQ(s.rightEdit, c.rightEdit);
        // One temporary file for each fetched revision. A lone second revision is moved to the
        // left side and so counts as one; the working file is compared in place, without a copy.
        EXPECT_EQ(leftovers().size(), c.rev2.empty() || c.rev1.empty() ? 1u : 2u);

        // Clean-up has to tell fetched copies from the working file, which is the right side in
        // every case but the one with two revisions. Afterwards both names point to the working
        // file again.
        kelvo::rev::cleanupRev(s);
        EXPECT_EQ(s.leftFile, a);
        EXPECT_EQ(s.rightFile, a);
        EXPECT_EQ(read(a), kAWork) << "the working file is never removed";
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(RevSession, AFailedPreparationSaysWhyAndLeavesNothingBehind)
{
    struct Case
    {
        const char *name;
        std::string file, rev1, rev2, key;
        // Looked for one by one, so that a case can leave out the client's own wording between
        // them.
        std::vector<std::string> message; // parts of "title: text"
    };
    // Lies outside the repository, so that no system can be found for it.
    write("../loose.txt", "x\n");
    // When the second revision fails, a copy of v1 may already be on disk, so that case also
    // covers removing the half of the work that succeeded.
    const Case cases[] = {
        {"no such revision", "a.txt", "nosuch", "", "GIT",
         {"GIT error: Could not get revision nosuch of \"" + path("a.txt") + "\" from GIT:\n",
          "nosuch"}},
        {"the second revision fails", "a.txt", "v1", "nosuch", "GIT", {"nosuch"}},
        {"an untracked file", "junk.txt", "", "", "GIT",
         {"the checked-in version", "junk.txt", "not in 'HEAD'"}},
        {"no system", "../loose.txt", "", "", "", {"is not under a revision control system"}},
        {"a system without a backend here", "a.txt", "", "", "SCCS",
         {"Revision control with SCCS is not available in this version."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiffSession s = session(c.file, c.rev1, c.rev2, c.key);
        const std::string message = errorOf(s);
        for (const std::string &part : c.message)
            EXPECT_NE(message.find(part), std::string::npos) << message;
        // cleanupRev is deliberately not called here: a failing prepareRev has to remove its own
        // files and put both names back to the working file.
        EXPECT_TRUE(leftovers().empty());
        EXPECT_EQ(s.leftFile, path(c.file));
        EXPECT_EQ(s.rightFile, path(c.file));
    }
}

TEST_F(RevSession, AClientMissingFromThePathIsNamed)
{
    DiffSession s = session("a.txt");
    // The client disappears after startRevMode has run, so the failure arises in prepareRev, where
    // errorOf catches it.
    hideClients();
    const std::string message = errorOf(s);
    EXPECT_NE(message.find("couldn't execute \"git\""), std::string::npos) << message;
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(RevSession, ReviewModeFetchesThePatchOfTheTreeOrOfItsFiles)
{
    // Nothing in the session names a directory, so the patch of the whole tree depends on the
    // current directory of the process.
    fs::current_path(wc);
    DiffSession s;
    s.mode = "patch";
    s.modetype = "GIT";
    auto patch = kelvo::rev::getFullPatch(s);
    EXPECT_NE(patch.text.find("diff --git a/new.txt"), std::string::npos) << patch.text;
    EXPECT_EQ(patch.states, (CommandStates{true, true, false}));
    // An empty list stands for the whole tree; once reviewFiles is filled, the same files come
    // back from commandFiles.
    EXPECT_EQ(kelvo::rev::commandFiles(s), Files{});

    s.reviewFiles = Files{path("sub/b.txt")};
    s.doptrev1 = "v1";
    patch = kelvo::rev::getFullPatch(s);
    // a.txt differs from v1 as well, so its absence shows that the patch is limited to the chosen
    // file and is not the whole tree's.
    EXPECT_NE(patch.text.find("+b2"), std::string::npos) << patch.text;
    EXPECT_EQ(patch.text.find("a.txt"), std::string::npos) << patch.text;
    EXPECT_EQ(patch.states, CommandStates{}) << "no commit with a revision in use";
    EXPECT_EQ(kelvo::rev::commandFiles(s), Files{path("sub/b.txt")});

    // Without a system the call has to throw; an empty patch would look like a tree without
    // changes.
    s.modetype = "";
    EXPECT_THROW(kelvo::rev::getFullPatch(s), kelvo::rev::Error);
}

TEST(RevisionLabels, GetLastTwoPath)
{
    // Text after the second slash from the end is kept: "/main/rel/5" gives "rel/5". A name with
    // fewer slashes stays whole, except that "/x" loses its slash because the component before it
    // is empty.
    const std::pair<const char *, const char *> cases[] = {
        {"1.5", "1.5"},
        {"3f2a9c1", "3f2a9c1"},
        {"HEAD~2", "HEAD~2"},
        {"/main/rel/5", "rel/5"},
        {"origin/main", "origin/main"},
        {"refs/heads/rel1", "heads/rel1"},
        {"/x", "x"},
    };
    for (const auto &[path, label] : cases)
        EXPECT_EQ(kelvo::rev::GetLastTwoPath(path), label) << path;
}

TEST(RevisionLabels, TargetTextOfTheDialogs)
{
    // No files means the whole tree, one file shows its name without the directory, and with more
    // the first name is followed by dots.
    EXPECT_EQ(kelvo::rev::targetText({}), "all");
    EXPECT_EQ(kelvo::rev::targetText({"/w/sub/a.c"}), "a.c");
    EXPECT_EQ(kelvo::rev::targetText({"/w/sub/a.c", "/w/b.c"}), "a.c ...");
}

TEST(Backends, OfferOnlyWhatTheyCanCarryOut)
{
    struct Case
    {
        const char *key;
        std::vector<std::string> offered;
    };
    // Must name every operation worth checking: the loop below asks about these and no others, so
    // one left out here goes unnoticed for all backends.
    const std::vector<std::string> all = {"detect",     "ParseRevs",    "get",
                                          "getPatch",   "commitFile",   "revertFile",
                                          "viewLog",    "localChanges", "GetRevList",
                                          "add",        "mount",        "GetCurrent",
                                          "current",    "LookForBranch"};
    const Case cases[] = {
        {"GIT",
         {"detect", "ParseRevs", "get", "getPatch", "commitFile", "revertFile", "viewLog",
          "localChanges", "GetRevList", "add", "mount"}},
        {"FOSSIL",
         {"detect", "ParseRevs", "get", "getPatch", "commitFile", "revertFile", "localChanges",
          "GetRevList", "mount"}},
        {"HG",
         {"detect", "ParseRevs", "get", "getPatch", "commitFile", "revertFile", "viewLog",
          "mount"}},
        {"BZR", {"detect", "ParseRevs", "get", "getPatch"}},
        {"CVS",
         {"detect", "ParseRevs", "get", "getPatch", "commitFile", "viewLog", "GetCurrent"}},
        {"RCS", {"detect", "ParseRevs", "get", "getPatch"}},
        {"CT", {"detect", "ParseRevs", "get", "getPatch", "current"}},
        {"SVN",
         {"detect", "ParseRevs", "get", "getPatch", "commitFile", "revertFile", "viewLog",
          "localChanges", "GetRevList", "GetCurrent", "LookForBranch", "mount"}},
        {"P4", {"detect", "ParseRevs", "get"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const kelvo::rev::Backend *b = kelvo::rev::findBackend(c.key);
        // Fatal, unlike the checks below, because b is dereferenced next.
        ASSERT_NE(b, nullptr);
        // Checked in both directions: an operation in the table must be offered and one absent
        // from it must be refused. A backend that gains or loses an operation therefore needs its
        // row changed too.
        for (const std::string &op : all)
            EXPECT_EQ(b->offers(op),
                      std::find(c.offered.begin(), c.offered.end(), op) != c.offered.end())
                << op;
    }
    // A key without a backend yields null, so callers have to test the result before using it.
    // SCCS is the key whose error text the failure cases above expect.
    EXPECT_EQ(kelvo::rev::findBackend("SCCS"), nullptr);
    EXPECT_EQ(kelvo::rev::findBackend(""), nullptr);
}
