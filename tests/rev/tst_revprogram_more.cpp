// The program on one file of each kind of working tree of CVS, Subversion, RCS (both
// layouts), ClearCase and Perforce (the last two with the stand-in clients): printed with the
// revision labels, opened in a window, and a revision that cannot be had said on standard
// error with status 1 and no temporary file left behind.

#include "rev/revrepos.h"
#include "rev/runner.h"
#include "rev/standins.h"

#include "common/runprogram.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace fs = std::filesystem;
using kelvo::test::ProgramResult;
using kelvo::test::runProgram;

namespace {

const std::string kKelvo = KELVO_BIN_DIR "/kelvo";
// The limit serves runProgram directly and also sets how often windowReport() polls.
constexpr int kLimit = 60; // seconds

// One row is one test parameter. The name is kept apart from the key because two rows share the
// key RCS, and test names must differ.
struct Tree
{
    const char *name;     // of the test
    const char *key;      // the system
    const char *fixture;  // the fixture copied, or "" for a stand-in's tree
    const char *top;      // the working tree below the copy
    // What is typed and what is shown can differ: in the CVS row -3 counts back to 1.1, and in the
    // ClearCase row ../0 leads from main/rel to main/0.
    const char *revision; // typed with -r: rev 1 of a.txt
    const char *label;    // shown for it
    const char *bad;      // a revision that cannot be had
};

// The review tests at the end pick rows 0 and 1 by position, so CVS and Subversion have to stay
// first.
const Tree kTrees[] = {
    {"Cvs", "CVS", "CVS", "cvs/wc", "-3", "1.1", "1.9"},
    {"Svn", "SVN", "SVN", "svn/wc", "v1", "v1/a.txt", "99"},
    {"RcsDirectory", "RCS", "RCS", "rcs/wc", "1.1", "1.1", "1.9"},
    {"RcsBeside", "RCS", "RCS", "rcs/inline", "v1", "v1", "2.1"},
    {"ClearCase", "CT", "", "view", "../0", "main/0", "/main/nosuch/1"},
    {"Perforce", "P4", "", "ws", "1", "1", "head"},
};

class RevProgramMore : public kelvo::revtest::StandInTest,
                       public ::testing::WithParamInterface<Tree>
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        const Tree &t = GetParam();
        if (*t.fixture && !kelvo::revtest::haveClient(t.fixture))
            GTEST_SKIP() << kelvo::revtest::clientOf(t.fixture) << " is not installed";
        if (std::string(t.key) == "P4" && !haveCsh())
            GTEST_SKIP() << "csh is not installed";
        kelvo::revtest::useTestEnvironment(scratch() + "/home");
        if (*t.fixture) {
            ASSERT_FALSE(kelvo::revtest::copyFixture(t.fixture, scratch()).empty());
            // This second edit serves the test of a name with a blank and adds a page to the
            // review.
            write(scratch() + "/" + t.top + "/sub/sp ace.txt", "space\nchanged\n");
        } else if (std::string(t.key) == "CT") {
            // The view selects /main/rel/5, which is therefore the version compared with when none
            // is typed.
            element("a.txt",
                    {{"/main/0", kelvo::revtest::kA1},
                     {"/main/rel/3", kelvo::revtest::kA2},
                     {"/main/rel/5", kelvo::revtest::kA4}},
                    "/main/rel/5", kelvo::revtest::kAWork);
            // This element is laid out by hand: the text of the version, the name of the selected
            // version, and then the edited work file.
            write(view() + "/sub/sp ace.txt@@/main/rel/5", "space\n");
            write(view() + "/sub/sp ace.txt@@/.selected", "/main/rel/5\n");
            write(view() + "/sub/sp ace.txt", "space\nchanged\n");
        } else {
            // The comparison goes to the revision before head 5, which is number 4 with kA4. The
            // odd text of the fifth shows up a comparison with the head itself, as it has no line
            // "one".
            depotFile("a.txt",
                      {kelvo::revtest::kA1, kelvo::revtest::kA2, kelvo::revtest::kA3,
                       kelvo::revtest::kA4, "five\n"},
                      5, kelvo::revtest::kAWork);
            // With head 2 the comparison is with revision 1, "space", so "changed" is the new
            // second line.
            depotFile("sub/sp ace.txt", {"space\n", "other\n"}, 2, "space\nchanged\n");
        }
        tree = scratch() + "/" + t.top;
        m_tmp = scratch() + "/tmp";
        fs::create_directories(m_tmp);
    }

    std::vector<std::string> environment() const
    {
        // TEMP points the program at a directory of its own, which lets tmpEmpty() prove that
        // nothing was left behind.
        return {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + scratch(), "TEMP=" + m_tmp};
    }
    ProgramResult kelvo(const std::vector<std::string> &args)
    {
        return runProgram(kKelvo, args, tree, environment(), kLimit);
    }
    std::string pdfText(const std::string &pdf)
    {
        return runProgram(*kelvo::rev::findProgram("pdftotext"), {"-layout", pdf, "-"}).out;
    }
    bool tmpEmpty() const { return fs::is_empty(m_tmp); }

    // Starts the program with a window, waits until its first comparison is reported, and
    // returns the report.
    std::string windowReport(const std::vector<std::string> &args)
    {
        const std::string report = scratch() + "/windows.txt";
        // The pointers in argv lead into these strings, so the vector must be complete before they
        // are taken and must outlive the spawn.
        std::vector<std::string> store = {kKelvo};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : store)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore;
        // posix_spawn hands over just the environment it is given, so the inherited entries have
        // to be copied before the test's own are added.
        for (char **e = environ; *e; ++e)
            envStore.push_back(*e);
        for (const std::string &e : environment())
            envStore.push_back(e);
        envStore.push_back("KELVO_WINDOW_REPORT=" + report);
        std::vector<char *> envp;
        for (std::string &e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, tree.c_str());
        // With /dev/null as its standard input the program cannot wait for the terminal.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child the leader of a new group numbered like its own pid. The kill
        // below can then reach processes it started without touching the test itself.
        posix_spawnattr_setpgroup(&attr, 0);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, kKelvo.c_str(), &actions, &attr, argv.data(),
                                     envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // This return has to come before the kill, as pid names no child when the start failed.
        // The text goes into the caller's failure message.
        if (rc != 0)
            return "cannot start the program";
        std::string text;
        // 600 rounds of 100 ms make the 60 seconds of kLimit. If the line never comes, the text
        // read so far is returned and the caller's checks fail instead of hanging.
        for (int i = 0; i < 10 * kLimit; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            text = read(report);
            if (text.find("  changes ") != std::string::npos)
                break;
        }
        ::kill(-pid, SIGKILL);
        // The window would stay open, so the program was killed; waiting for it here keeps it from
        // remaining as a zombie. Its status says nothing and is not looked at.
        int status = 0;
        ::waitpid(pid, &status, 0);
        return text;
    }

    std::string tree;
    std::string m_tmp;
};

} // namespace

TEST_P(RevProgramMore, PrintsAFileAgainstItsRevisions)
{
    if (!kelvo::rev::findProgram("pdftotext"))
        GTEST_SKIP() << "poppler-utils are not installed";
    const Tree &t = GetParam();
    const std::string key = t.key;
    const std::string pdf = scratch() + "/out.pdf";
    ProgramResult r = kelvo({"-print", pdf, "a.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = pdfText(pdf);
    // ClearCase and Perforce always name the revision compared with.
    const std::string tag = key == "CT" ? "CT rel/5" : key == "P4" ? "P4 4" : key;
    // The closing bracket right after the tag matters: for the systems with a bare key it proves
    // that no revision is shown.
    EXPECT_NE(text.find("a.txt (" + tag + ")"), std::string::npos) << text;
    EXPECT_NE(text.find("1: one"), std::string::npos) << text;
    EXPECT_NE(text.find("1: ONE"), std::string::npos) << text;
    EXPECT_TRUE(tmpEmpty());

    r = kelvo({"-print", pdf, "-r", t.revision, "a.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    text = pdfText(pdf);
    // The label is the resolved one from the row, so CVS must show "a.txt (CVS 1.1)" although -3
    // was typed.
    EXPECT_NE(text.find("a.txt (" + key + " " + t.label + ")"), std::string::npos) << text;
    EXPECT_NE(text.find("2: two"), std::string::npos) << text;
    EXPECT_TRUE(tmpEmpty());

    // A name with a blank, by its absolute path, from elsewhere.
    r = runProgram(kKelvo, {"-print", pdf, tree + "/sub/sp ace.txt"}, scratch(), environment(),
                   kLimit);
    ASSERT_EQ(r.status, 0) << r.err;
    text = pdfText(pdf);
    // The bracket is left open because some systems add a revision after the key.
    EXPECT_NE(text.find("sp ace.txt (" + key), std::string::npos) << text;
    EXPECT_NE(text.find("2: changed"), std::string::npos) << text;
}

TEST_P(RevProgramMore, ARevisionThatCannotBeHadIsAnErrorUnderPrint)
{
    const std::string pdf = scratch() + "/bad.pdf";
    const ProgramResult r = kelvo({"-print", pdf, "-r", GetParam().bad, "a.txt"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.err.find("from " + std::string(GetParam().key)), std::string::npos) << r.err;
    // The failure must come before any output is made, so not even an empty PDF may exist.
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_TRUE(tmpEmpty());
}

TEST_P(RevProgramMore, OpensAWindowOnTheComparison)
{
    const std::string report = windowReport({"a.txt"});
    // The report gives the working file for both sides, and the mode line tells that this is a
    // comparison with a revision.
    EXPECT_NE(report.find("  leftFile " + tree + "/a.txt\n  rightFile " + tree + "/a.txt\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  mode rev\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  changes 1\n"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(EachKindOfTree, RevProgramMore, ::testing::ValuesIn(kTrees),
                         [](const auto &info) { return std::string(info.param.name); });

// Review mode: the working tree's pending changes printed, one file per page.
class RevReviewMore : public RevProgramMore
{
};

TEST_P(RevReviewMore, PrintsTheWorkingTreesChanges)
{
    if (!kelvo::rev::findProgram("pdftotext"))
        GTEST_SKIP() << "poppler-utils are not installed";
    const std::string key = GetParam().key;
    const std::string pdf = scratch() + "/review.pdf";
    // The changed file with a blank in its name makes a fourth page.
    ProgramResult r = kelvo({"-review", "-print", pdf});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = pdfText(pdf);
    // The four pages are a.txt, gone.txt, new.txt and sub/sp ace.txt, the last one edited in
    // SetUp.
    EXPECT_NE(text.find("Page 1 of 4"), std::string::npos) << text;
    for (const char *part : {"1: ONE", "gone.txt", "new.txt", "2: changed"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_TRUE(tmpEmpty());

    // Listed files against a branch (Subversion); CVS has no revisions of a tree and shows
    // the working changes.
    r = kelvo({"-review", "-r", key == "SVN" ? "rel1" : "v1", "-print", pdf, "a.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    text = pdfText(pdf);
    // Naming a.txt limits the review to it, so the other three changes must not add pages.
    EXPECT_NE(text.find("Page 1 of 1"), std::string::npos) << text;
    EXPECT_NE(text.find("1: ONE"), std::string::npos) << text;
    if (key == "SVN") {
        EXPECT_NE(text.find("branches/rel1"), std::string::npos) << text;
    }
}

// The empty subclass exists for this line: as a suite of its own it can run on two rows, while the
// tests of RevProgramMore run on all six.
INSTANTIATE_TEST_SUITE_P(TreesWithPatches, RevReviewMore, ::testing::Values(kTrees[0], kTrees[1]),
                         [](const auto &info) { return std::string(info.param.name); });
