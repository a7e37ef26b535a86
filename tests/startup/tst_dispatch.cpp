// The choice of the first windows, against a host that records what it is asked to do.

#include "common/tempdir.h"
#include "startup/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <map>
#include <set>
#include <sstream>

using kelvo::test::TempDir;
using namespace kelvo::startup;

namespace {

// Stands in for the windows: actions are appended to log in the order they are called, and session
// fields are kept in a plain map. Since tests compare the whole log, a new call or another order
// in dispatch makes them fail. Showing a window is kept out of the log, in its own list.
class FakeHost : public WindowHost
{
public:
    std::vector<std::string> log;
    // Window name first, then field name. Entries stay for the life of the host, so fields can be
    // set before a window is made and read after several runs.
    std::map<std::string, std::map<std::string, std::string>> sessions;
    std::set<std::string> underRevision; // files that a revision system claims
    // Not reset by clearing the log: the second run in a test gets .diff1, the third .diff2.
    int windows = 0;

    void init() override { log.push_back("init"); }
    int exec() override { return 0; }
    void registerRemoteControl() override { log.push_back("server"); }
    void useReferenceEngine() override { log.push_back("nocdiff"); }
    std::string makeDiffWin() override
    {
        const std::string w = ".diff" + std::to_string(windows++);
        // Creates the entry if there is none but leaves existing fields alone. ConflictAndReview
        // depends on this, as it sets the mode before the window is made.
        sessions[w];
        log.push_back("window " + w);
        return w;
    }
    std::string makeDirDiffWin(const std::string &l, const std::string &r) override
    {
        log.push_back("dirdiff " + l + " " + r);
        return ".dirdiff";
    }
    std::string makeClipDiffWin() override
    {
        log.push_back("clip");
        return ".clipdiff";
    }
    std::vector<std::string> shown;
    void showNewWindow(const std::string &w) override { shown.push_back(w); }
    // An unset field reads as an empty string, the same as one that was set to empty.
    std::string sessionField(const std::string &w, const std::string &k) override
    {
        auto &s = sessions[w];
        auto it = s.find(k);
        return it == s.end() ? "" : it->second;
    }
    void setSessionField(const std::string &w, const std::string &k,
                         const std::string &v) override
    {
        sessions[w][k] = v;
    }
    // Fills the three fields of one side together. A side that was never set therefore has an
    // empty OK field, which the tests use to tell that no file was chosen for it.
    void setSideFile(const std::string &w, bool left, const std::string &file) override
    {
        const std::string side = left ? "left" : "right";
        sessions[w][side + "File"] = file;
        sessions[w][side + "Label"] = file;
        sessions[w][side + "OK"] = "1";
    }
    void scheduleDoDiff(const std::string &w) override { log.push_back("diff " + w); }
    void enableRedo(const std::string &w) override { log.push_back("redo " + w); }
    void startConflictDiff(const std::string &w, const std::string &f) override
    {
        log.push_back("conflict " + w + " " + f);
    }
    // Logged before the answer is known, so a "detect" entry shows that the question was asked,
    // not that a system was found. The second argument has no influence.
    std::string detectRevSystem(const std::string &f, const std::string &) override
    {
        log.push_back("detect " + f);
        return underRevision.count(f) ? "GIT" : "";
    }
    void startRevMode(const std::string &w, const std::string &s, const std::string &f) override
    {
        log.push_back("rev " + w + " " + s + " " + f);
    }
    // Asks the real file system, which is why the fixture creates real files and directories.
    bool fileIsDirectory(const std::string &p) override
    {
        return std::filesystem::is_directory(p);
    }
    void openBoth(const std::string &w) override { log.push_back("openBoth " + w); }
    void openLeft(const std::string &w) override { log.push_back("openLeft " + w); }
    void openRight(const std::string &w) override { log.push_back("openRight " + w); }
    // The answer is no to whatever is asked, so the tests cover only that branch.
    bool askYesNo(const std::string &, const std::string &) override { return false; }
};

} // namespace

// Sends real command lines through readCommandLine and dispatch with a FakeHost at the end. The
// host lives for one test, and several runs in that test share it.
class Dispatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::ostringstream err;
        Pref().getOptions(m_home.path() + "/.kelvorc", err);
        // The files have the same content, x.patch included, so a different treatment can only
        // come from the name.
        for (const char *f : {"a", "b", "c", "x.patch"})
            m_work.write(f, "x\n");
        // Both directories hold an f, which gives the directory and file test its namesake; there
        // is no d2/b.
        m_work.write("d1/f", "x\n");
        m_work.write("d2/f", "x\n");
    }
    // Gives the absolute form that readCommandLine makes of a relative name, for use in expected
    // values.
    std::string p(const std::string &name) const { return m_work.path() + "/" + name; }
    // Returns a copy of the whole log, not just what this run added. A test that compares a second
    // run exactly has to clear host.log first.
    std::vector<std::string> run(const std::vector<std::string> &args)
    {
        StartupRequest request;
        readCommandLine(request, args, m_work.path());
        dispatch(request, host);
        return host.log;
    }
    FakeHost host;
    TempDir m_home;
    TempDir m_work;
};

TEST_F(Dispatch, NoArgumentsOpenOneEmptyWindow)
{
    // Skips readCommandLine and enters by the call for an empty command line. No "diff" follows,
    // as there is nothing to compare.
    dispatchEmpty(host);
    EXPECT_EQ(host.log, (std::vector<std::string>{"init", "window .diff0"}));
    EXPECT_EQ(host.shown, (std::vector<std::string>{".diff0"}));
}

TEST_F(Dispatch, TwoFilesAreCompared)
{
    // The third name leaves no trace: one window is made, and its sides are a and b.
    EXPECT_EQ(run({"a", "b", "c"}), (std::vector<std::string>{"init", "window .diff0", "diff .diff0"}));
    EXPECT_EQ(host.sessions[".diff0"]["leftFile"], p("a"));
    EXPECT_EQ(host.sessions[".diff0"]["rightLabel"], p("b"));
    EXPECT_EQ(host.sessions[".diff0"]["rightOK"], "1");
}

// The window is set up as for a comparison, but "redo" takes the place of "diff", so the user can
// start it later.
TEST_F(Dispatch, NodiffOnlyEnablesRedo)
{
    EXPECT_EQ(run({"-nodiff", "a", "b"}),
              (std::vector<std::string>{"init", "window .diff0", "redo .diff0"}));
}

TEST_F(Dispatch, DirectoriesOpenTheDirectoryWindow)
{
    EXPECT_EQ(run({"d1", "d2"}), (std::vector<std::string>{"init", "dirdiff " + p("d1") + " " + p("d2")}));
    host.log.clear();
    // A single directory is put on both sides.
    EXPECT_EQ(run({"d1"}), (std::vector<std::string>{"init", "dirdiff " + p("d1") + " " + p("d1")}));
    host.log.clear();
    // Two blanks follow "dirdiff" because both names are empty and only the separator remains.
    EXPECT_EQ(run({"-dir"}), (std::vector<std::string>{"init", "dirdiff  "}));
}

TEST_F(Dispatch, ADirectoryAndAFileCompareTheFileWithItsNamesake)
{
    // The directory is replaced by the file of the same name inside it: d1 and d2/f become d1/f
    // and d2/f. The second run has the directory on the right and must give the same pair.
    EXPECT_EQ(run({"d1", "d2/f"}), (std::vector<std::string>{"init", "window .diff0", "diff .diff0"}));
    EXPECT_EQ(host.sessions[".diff0"]["leftFile"], p("d1/f"));
    EXPECT_EQ(host.sessions[".diff0"]["rightFile"], p("d2/f"));
    host.log.clear();
    EXPECT_EQ(run({"d1/f", "d2"}), (std::vector<std::string>{"init", "window .diff1", "diff .diff1"}));
    EXPECT_EQ(host.sessions[".diff1"]["leftFile"], p("d1/f"));
    EXPECT_EQ(host.sessions[".diff1"]["rightFile"], p("d2/f"));
    host.log.clear();
    // Without a namesake the directory stays, and the comparison says what is wrong.
    run({"b", "d2"});
    // SetUp made no d2/b, so the right side keeps the directory's own name.
    EXPECT_EQ(host.sessions[".diff2"]["rightFile"], p("d2"));
}

TEST_F(Dispatch, PatchesAndStandardInput)
{
    // A patch made in a work tree is viewed, not compared with its revision.
    host.underRevision = {p("x.patch")};
    // The log has no "detect" entry even though the fake would claim the file, so the patch check
    // has to come before the question about revision control.
    EXPECT_EQ(run({"x.patch"}), (std::vector<std::string>{"init", "window .diff0", "diff .diff0"}));
    EXPECT_EQ(host.sessions[".diff0"]["mode"], "patch");
    EXPECT_EQ(host.sessions[".diff0"]["patchFile"], p("x.patch"));
    host.log.clear();
    // With -browse a single file is never checked for revision control.
    EXPECT_EQ(run({"-browse", "-"}),
              (std::vector<std::string>{"init", "window .diff1", "diff .diff1"}));
    EXPECT_EQ(host.sessions[".diff1"]["patchFile"], "-");
}

TEST_F(Dispatch, ForeachOpensOneWindowPerFile)
{
    host.underRevision = {p("b")};
    // Each file gets a window and a "detect", but only b, which the fake claims, goes on to "rev"
    // and "diff". The windows of a and c are left with one side filled.
    EXPECT_EQ(run({"-foreach", "a", "b", "c"}),
              (std::vector<std::string>{"init", "window .diff0", "detect " + p("a"),
                                        "window .diff1", "detect " + p("b"),
                                        "rev .diff1 GIT " + p("b"), "diff .diff1",
                                        "window .diff2", "detect " + p("c")}));
    EXPECT_EQ(host.sessions[".diff0"]["leftFile"], p("a"));
    EXPECT_EQ(host.sessions[".diff2"]["leftFile"], p("c"));
    EXPECT_EQ(host.sessions[".diff2"]["rightOK"], "");
}

TEST_F(Dispatch, SingleFileWithoutRevisionOnlySetsTheLeftSide)
{
    // With no revision system there is no second side, so neither "diff" nor "redo" is logged.
    EXPECT_EQ(run({"a"}), (std::vector<std::string>{"init", "window .diff0", "detect " + p("a")}));
    EXPECT_EQ(host.sessions[".diff0"]["leftOK"], "1");
    host.log.clear();
    run({"-browse", "a"});
    // With -browse the missing side is asked for: the last action opens the file choice for the
    // right.
    EXPECT_EQ(host.log.back(), "openRight .diff1");
}

TEST_F(Dispatch, ConflictAndReview)
{
    // Set to 0 first, so that the 1 at the end has to come from the runs and not from an earlier
    // value.
    Pref().set("toolbar", "0");
    // The window defaults are applied by the host when a window is made; the fake applies
    // "mode" itself to show the path the conflict takes.
    StartupRequest request;
    // Calls the two steps by hand instead of through run(), because the request is inspected and
    // the mode is set between them.
    readCommandLine(request, {"-conflict", "a"}, m_work.path());
    EXPECT_TRUE(request.commandLine.table.optIsGiven("-foreach"));
    host.sessions[".diff0"]["mode"] = "conflict";
    dispatch(request, host);
    EXPECT_EQ(host.log, (std::vector<std::string>{"init", "window .diff0", "conflict .diff0 " + p("a"),
                                                  "diff .diff0"}));
    host.log.clear();
    run({"-review"});
    // The question is asked with an empty file name, hence the blank at the end of "detect ". The
    // fake finds no system, so there is no "rev" entry, yet the diff is still started.
    EXPECT_EQ(host.log, (std::vector<std::string>{"init", "window .diff1", "detect ", "diff .diff1"}));
    EXPECT_EQ(host.sessions[".diff1"]["mode"], "patch");
    EXPECT_EQ(Pref().get("toolbar"), "1");
}

TEST_F(Dispatch, ServerAndReferenceEngineComeAroundInit)
{
    // The order is the point here: the server is registered before init, the engine is chosen
    // after it, and the window comes last.
    EXPECT_EQ(run({"-server", "-nocdiff", "-clip"}),
              (std::vector<std::string>{"server", "init", "nocdiff", "clip"}));
}
