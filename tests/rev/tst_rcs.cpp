// The RCS backend with the real client, on both layouts of the fixture: "RCS" directories
// (wc) and ",v" files beside the work files (inline). a.txt has 1.1-1.4, v1 is 1.1.

#include "rev/rcs.h"

#include "rev/detect.h"
#include "rev/error.h"
#include "rev/revsession.h"
#include "repotest.h"
#include "session/tempfiles.h"
#include "startup/globals.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
namespace RCS = kelvo::rev::RCS;
using kelvo::rev::Revisions;
using kelvo::revtest::kA1;
using kelvo::revtest::kA2;
using kelvo::revtest::kA3;
using kelvo::revtest::kA4;

namespace {

// Checks that the RCS backend finds, fetches and refuses revisions alike in the two places where
// the history files can lie. The class adds layouts(), and the tests for detection, fetching and
// errors run their cases once for each directory it returns. Typed revisions reach the client
// unconverted, so wrong ones are found when get() runs. The last test goes through a whole
// session, from preparing it to cleaning it up.
class RcsBackend : public kelvo::revtest::RepoTest
{
protected:
    RcsBackend() : RepoTest("RCS") {}
    // The two layouts' top directories.
    std::vector<std::string> layouts() const { return {wc, scratch() + "/rcs/inline"}; }
};

} // namespace

TEST_F(RcsBackend, DetectedInBothLayouts)
{
    for (const std::string &top : layouts()) {
        SCOPED_TRACE(top);
        // Results are remembered between calls, so they are dropped before each layout to make the
        // lookup a fresh one.
        kelvo::rev::forgetDetections();
        EXPECT_EQ(kelvo::rev::detectRevSystem(top + "/a.txt"), "RCS");
        EXPECT_EQ(kelvo::rev::detectRevSystem(top + "/sub/b.txt"), "RCS");
    }
    // These two checks prove that the fixture really holds two layouts, since otherwise the loop
    // could pass on the same one twice.
    EXPECT_TRUE(fs::exists(wc + "/RCS/a.txt,v"));
    EXPECT_TRUE(fs::exists(scratch() + "/rcs/inline/a.txt,v"));
}

TEST(RcsRevisions, ParseRevsPassesRevisionsOnAsTyped)
{
    // Unlike in other backends, -1, 0 and the underscore are not turned into counted revisions but
    // stay as they are.
    const Revisions typed = {"1.2", "v1", "-1", "_", "0", "1.2.1"};
    EXPECT_EQ(RCS::ParseRevs("/any/a.txt", typed), typed);
    EXPECT_EQ(RCS::ParseRevs("/any/a.txt", {}), Revisions{});
    EXPECT_EQ(RCS::ParseRevs("", {"1.2"}), Revisions{}) << "no revisions of a whole tree";
    EXPECT_EQ(RCS::getPatch({"1.2"}, {}), "");
}

TEST_F(RcsBackend, GetFetchesEveryKindOfRevision)
{
    struct Case
    {
        const char *name;
        std::string file;
        std::string rev;
        std::string expected;
    };
    // The trunk "1" stands for its newest revision, 1.4, and so gives the same text as no revision
    // at all.
    const Case cases[] = {
        {"no revision is the head", "a.txt", "", kA4},
        {"a number", "a.txt", "1.2", kA2},
        {"the head's number", "a.txt", "1.4", kA4},
        {"another", "a.txt", "1.3", kA3},
        {"a symbolic name", "a.txt", "v1", kA1},
        {"a branch is its latest revision", "a.txt", "1", kA4},
        {"in a subdirectory", "sub/b.txt", "1.1", "b1\n"},
        {"blank in the name", "sub/sp ace.txt", "", "space\n"},
        {"non-ASCII name", "\xc3\xa9t\xc3\xa9.txt", "1.1", "accent\n"},
        {"quotes in the name", "quo\"te's.txt", "", "quotes\n"},
    };
    fs::current_path(scratch());
    for (const std::string &top : layouts()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(top + ": " + c.name);
            // The same output file serves each case, so get() has to replace what the case before
            // left there.
            RCS::get(top + "/" + c.file, out(), c.rev);
            EXPECT_EQ(read(out()), c.expected);
        }
    }
}

TEST_F(RcsBackend, ARevisionTheFileDoesNotHaveIsAnError)
{
    struct Case
    {
        const char *name;
        std::string file, rev;
        const char *message;
    };
    // Each message is a fragment searched for in the error text. 1.3 exists for a.txt but not for
    // sub/b.txt, so the limit has to come from the file asked for.
    const Case cases[] = {
        // The client itself would hand out 1.4 for these.
        {"above the head", "a.txt", "1.9", "revision 1.9 absent"},
        {"above another file's head", "sub/b.txt", "1.3", "revision 1.3 absent"},
        {"another trunk", "a.txt", "2.1", "absent"},
        {"too low", "a.txt", "1.0", "too low"},
        {"an undefined name", "a.txt", "nosuch", "`nosuch' is undefined"},
        {"a relative number", "a.txt", "-1", "is undefined"},
        {"no history", "junk.txt", "", "No such file"},
    };
    fs::current_path(scratch());
    for (const std::string &top : layouts()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(top + ": " + c.name);
            try {
                RCS::get(top + "/" + c.file, out(), c.rev);
                ADD_FAILURE() << "no error; the file holds:\n" << read(out());
            } catch (const kelvo::rev::Error &e) {
                EXPECT_EQ(e.title(), "RCS error");
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
                // The client announces a checkout with a line holding this arrow. The line is
                // progress, not a reason, and must stay out of the message.
                EXPECT_EQ(std::string(e.what()).find("-->"), std::string::npos) << e.what();
            }
        }
    }
}

TEST_F(RcsBackend, TheUsersDefaultOptionsDoNotApply)
{
    // RCS puts these before the program's own options on every run.
    ::setenv("RCSINIT", "-r1.1", 1);
    // No revision is given, so nothing would override the -r1.1 from the environment: if it took
    // effect, the result would be kA1 instead of kA4.
    RCS::get(path("a.txt"), out(), "");
    ::unsetenv("RCSINIT");
    EXPECT_EQ(read(out()), kA4);
}

TEST_F(RcsBackend, RevisionModeOffersNoCommands)
{
    kelvo::startup::globals().tmpdir = scratch();
    kelvo::session::DiffSession s;
    kelvo::rev::startRevMode(s, "RCS", path("a.txt"));
    // A default-made CommandStates is the expected result, both here without a revision and below
    // with 1.1.
    EXPECT_EQ(kelvo::rev::prepareRev(s), kelvo::rev::CommandStates{});
    EXPECT_EQ(s.leftLabel, path("a.txt") + " (RCS)");
    EXPECT_EQ(read(*s.leftFile), kA4);
    // The cleanup comes before a revision is set, so the second prepareRev starts from the user's
    // file again.
    kelvo::rev::cleanupRev(s);
    s.doptrev1 = "1.1";
    EXPECT_EQ(kelvo::rev::prepareRev(s), kelvo::rev::CommandStates{}) << "no log";
    kelvo::rev::cleanupRev(s);
    kelvo::session::clearTmp();
}
