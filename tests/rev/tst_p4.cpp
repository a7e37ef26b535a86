// The Perforce backend with the stand-in icmp4 under the real C shell. src/a.c has revisions
// 1-5 in the depot, 4 synced.

#include "rev/p4.h"

#include "rev/detect.h"
#include "rev/error.h"
#include "rev/revsession.h"
#include "rev/standins.h"
#include "session/tempfiles.h"
#include "startup/globals.h"

#include <filesystem>

namespace fs = std::filesystem;
namespace P4 = kelvo::rev::P4;
using kelvo::rev::Revisions;
using kelvo::revtest::ClientCall;

namespace {

class Perforce : public kelvo::revtest::StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        if (!haveCsh())
            GTEST_SKIP() << "csh is not installed";
        // With the head at 5 and revision 4 synced, a count from the wrong one shows: -1 must give
        // 4, where counting from the synced revision would give 3.
        file = depotFile("src/a.c", revisions("a.c", 5), 4, "work\n");
        fs::current_path(scratch());
        forgetCalls();
    }
    // Each text names its own number, as in "a.c 1" and "a.c 2", so a wrongly fetched revision is
    // recognised by its contents.
    static std::vector<std::string> revisions(const std::string &name, int count)
    {
        std::vector<std::string> r;
        for (int i = 1; i <= count; ++i)
            r.push_back(name + " " + std::to_string(i) + "\n");
        return r;
    }
    std::string get(const std::string &name, const std::string &rev)
    {
        // A new name for each call, out0 and then out1, keeps an earlier result from being read as
        // this one's.
        const std::string out = scratch() + "/out" + std::to_string(m_outputs++);
        P4::get(name, out, rev);
        return read(out);
    }

    std::string file;

private:
    int m_outputs = 0;
};

} // namespace

TEST(PerforceReading, HaveAndFilesOutput)
{
    // The file counts as listed when a number follows the # and the local path follows the dash.
    // "#none" and a line without the dash are refused, while blanks in the name and a missing
    // final newline do no harm.
    const std::pair<const char *, bool> have[] = {
        {"//depot/dir/a.c#3 - /ws/dir/a.c\n", true},
        {"//depot/dir/sp ace.c#1 - /ws/dir/sp ace.c", true},
        {"//depot/dir/a.c#none - /ws/dir/a.c", false},
        {"a.c - file(s) not on client.", false},
        {"//depot/dir/a.c#3 is odd", false},
    };
    for (const auto &[output, listed] : have)
        EXPECT_EQ(P4::haveListsFile(output), listed) << output;
    // The number wanted is the one after the #, not the change number: "#12 - add change 9" gives
    // 12. Without a revision the result is -1.
    const std::pair<const char *, long> files[] = {
        {"//depot/dir/a.c#5 - edit change 123 (text)\n", 5},
        {"//depot/dir/sp ace.c#12 - add change 9 (text)", 12},
        {"//depot/dir/a.c - no revision", -1},
    };
    for (const auto &[output, head] : files)
        EXPECT_EQ(P4::headRevision(output), head) << output;
}

TEST(PerforceCommand, ValuesAreArgumentsOfTheShellNeverItsText)
{
    // The command text holds just a reference to the value, which travels as a separate argument.
    // The word icmp4 after the text fills argv[1], so the first value is argv[2], and :q keeps the
    // shell from splitting or expanding it.
    const kelvo::rev::Command c = P4::icmp4({"print", "-q"}, {"/ws/a;b $(id)#3"});
    EXPECT_EQ(c.program, "csh");
    EXPECT_EQ(c.args, (std::vector<std::string>{"-f", "-c", "icmp4 print -q $argv[2]:q", "icmp4",
                                                "/ws/a;b $(id)#3"}));
    // An empty value is dropped altogether, leaving neither a reference in the text nor an
    // argument.
    EXPECT_EQ(P4::icmp4({"have"}, {""}).args,
              (std::vector<std::string>{"-f", "-c", "icmp4 have", "icmp4"}));
}

TEST_F(Perforce, DetectedWhenTheDepotHasTheFile)
{
    EXPECT_EQ(kelvo::rev::detectRevSystem(file), "P4");
    // Lying inside the workspace is not enough: this file was never put in the depot, so no system
    // is found for it.
    write(workspace() + "/src/local.c", "x\n");
    EXPECT_EQ(kelvo::rev::detectRevSystem(workspace() + "/src/local.c"), "");
    fs::current_path(workspace() + "/src");
    EXPECT_EQ(kelvo::rev::detectRevSystem(""), "P4") << "the current directory's workspace";
}

TEST_F(Perforce, ParseRevsCountsFromTheHeadRevision)
{
    struct Case
    {
        const char *name;
        Revisions typed;
        Revisions expected;
    };
    // A sign makes the number an offset from head 5: -2 gives 3 and +0 gives 5. A bare 0 has no
    // sign and stays 0. Nothing typed acts like -1.
    const Case cases[] = {
        {"nothing: the one before the head", {}, {"4"}},
        {"a number", {"2"}, {"2"}},
        {"zero", {"0"}, {"0"}},
        {"back from the head", {"-2"}, {"3"}},
        {"one back", {"-1"}, {"4"}},
        {"a signed number", {"+0"}, {"5"}},
        {"two", {"-3", "5"}, {"2", "5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P4::ParseRevs(file, c.typed), c.expected);
    }
    EXPECT_EQ(P4::ParseRevs("", {"-1"}), Revisions{}) << "no revisions of a whole tree";

    forgetCalls();
    // Both counts start from the same head, so a single "files" call has to serve the two of them.
    P4::ParseRevs(file, {"-1", "-2"});
    ASSERT_EQ(calls().size(), 1u) << "the head is asked for once";
    EXPECT_EQ(calls()[0].args, (std::vector<std::string>{"files", file}));
    EXPECT_EQ(calls()[0].directory, scratch());
    forgetCalls();
    P4::ParseRevs(file, {"3"});
    EXPECT_TRUE(calls().empty()) << "a revision number needs no command";
}

TEST_F(Perforce, RevisionsThatCannotBeHadAreErrors)
{
    try {
        P4::ParseRevs(file, {"head"});
        ADD_FAILURE() << "no error";
    } catch (const kelvo::rev::Error &e) {
        EXPECT_EQ(e.title(), "P4 error");
        EXPECT_NE(std::string(e.what()).find("\"head\""), std::string::npos) << e.what();
    }
    // The file is not in the depot: the program goes on, with the client's message.
    write(workspace() + "/src/local.c", "x\n");
    // Here the title is empty and the message starts with the failed lookup, where -1 is the value
    // headRevision gives when it finds no number. The client's own words follow it.
    try {
        P4::ParseRevs(workspace() + "/src/local.c", {});
        ADD_FAILURE() << "no error";
    } catch (const kelvo::rev::Error &e) {
        EXPECT_EQ(e.title(), "");
        EXPECT_EQ(std::string(e.what()).rfind("Failed p4 files filename: -1\n", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("no such file(s)"), std::string::npos) << e.what();
    }
    // Revision 9 lies above the head, and get passes it on without ParseRevs, so the client's
    // refusal to print it has to become the error.
    try {
        get(file, "9");
        ADD_FAILURE() << "no error";
    } catch (const kelvo::rev::Error &e) {
        EXPECT_EQ(e.title(), "P4 error");
        EXPECT_NE(std::string(e.what()).find("no file(s) at that revision"), std::string::npos);
    }
}

TEST_F(Perforce, GetPrintsTheRevision)
{
    EXPECT_EQ(get(file, "2"), "a.c 2\n");
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].args, (std::vector<std::string>{"print", "-q", file + "#2"}));
    EXPECT_EQ(calls()[0].directory, scratch());
    // No revision means the head, 5, and not the synced 4.
    EXPECT_EQ(get(file, ""), "a.c 5\n");
}

TEST_F(Perforce, FileNamesReachTheClientUnchangedAndRunNothing)
{
    // Each name holds something a shell could split, expand or run, or a character outside ASCII.
    // Those with "touch x" would leave a file named x behind if they were run.
    const char *const names[] = {
        "a;touch x",   "$(touch x)", "`touch x`", "a && touch x", "a|touch x", "sp ace",
        "it's",        "dq\"uote",   "*",         "?",            "~",         "$HOME",
        "back\\slash", "!touch x",   "$argv[1]",  "a>x",          "{a,b}",     "\xc3\xa9t\xc3\xa9",
    };
    for (const char *base : names) {
        SCOPED_TRACE(base);
        const std::string name = "odd/" + std::string(base);
        const std::string path = depotFile(name, revisions(base, 3), 3, "work\n");
        forgetCalls();
        // A remembered detection would save the "have" call, and the count of three calls below
        // would no longer hold.
        kelvo::rev::forgetDetections();
        EXPECT_EQ(kelvo::rev::detectRevSystem(path, "P4"), "P4");
        const Revisions revs = P4::ParseRevs(path, {});
        EXPECT_EQ(revs, Revisions{"2"});
        // A failed expectation does not end the test, so an empty list must not be indexed here.
        EXPECT_EQ(get(path, revs.empty() ? "" : revs[0]), base + std::string(" 2\n"));
        const std::vector<ClientCall> seen = calls();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].args, (std::vector<std::string>{"have", path}));
        EXPECT_EQ(seen[1].args, (std::vector<std::string>{"files", path}));
        EXPECT_EQ(seen[2].args, (std::vector<std::string>{"print", "-q", path + "#2"}));
        for (const std::string &dir : {scratch(), workspace(), workspace() + "/odd"})
            EXPECT_FALSE(fs::exists(dir + "/x")) << "a command ran in " << dir;
    }
}

TEST_F(Perforce, AValueThatLooksLikeAShellOptionIsStillAValue)
{
    // Values with a leading dash could be taken for options by csh itself. They must arrive at the
    // client as the one argument after "have".
    for (const char *value : {"-c", "-x", "-", "--", "-f touch x"}) {
        SCOPED_TRACE(value);
        forgetCalls();
        kelvo::rev::runCommand(P4::icmp4({"have"}, {value}));
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].args, (std::vector<std::string>{"have", value}));
    }
}

TEST_F(Perforce, RevisionModeComparesWithTheRevisionBeforeTheHead)
{
    kelvo::startup::globals().tmpdir = scratch();
    kelvo::session::DiffSession s;
    kelvo::rev::startRevMode(s, "P4", file);
    // Nothing was typed, so the left side becomes the revision before head 5, fetched to a
    // temporary file and labelled with its number.
    const kelvo::rev::CommandStates states = kelvo::rev::prepareRev(s);
    EXPECT_EQ(s.leftLabel, file + " (P4 4)");
    EXPECT_EQ(read(*s.leftFile), "a.c 4\n");
    EXPECT_EQ(states, (kelvo::rev::CommandStates{false, false, false}));
    kelvo::rev::cleanupRev(s);

    // As a plain number 7 is not checked against the head and -2 becomes 3, so the failure comes
    // when revision 7 is fetched.
    s.doptrev1 = "7";
    s.doptrev2 = "-2";
    try {
        kelvo::rev::prepareRev(s);
        ADD_FAILURE() << "no error";
    } catch (const kelvo::rev::Error &e) {
        EXPECT_NE(std::string(e.what()).find("no file(s) at that revision"), std::string::npos)
            << e.what();
    }
    // After the failure the session must name the user's own file again, not a temporary copy.
    EXPECT_EQ(s.leftFile, file);
    kelvo::session::clearTmp();
}
