// The CVS backend with the real client on the fixture checkout (a.txt at 1.4, tag v1 on 1.1).

#include "rev/cvs.h"

#include "rev/error.h"
#include "rev/revsession.h"
#include "repotest.h"
#include "session/tempfiles.h"
#include "startup/globals.h"
#include "startup/preferences.h"

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
namespace CVS = kelvo::rev::CVS;
using kelvo::rev::Report;
using kelvo::rev::Revisions;
using kelvo::revtest::kA1;
using kelvo::revtest::kA2;
using kelvo::revtest::kA3;
using kelvo::revtest::kA4;
using kelvo::revtest::kAWork;
using kelvo::revtest::occurrences;

namespace {

// Fixture for the CVS tests. The helpers hand path(file), an absolute name, to the backend, so a
// test may move the program's current directory first and still reach the same checkout.
class CvsBackend : public kelvo::revtest::RepoTest
{
protected:
    CvsBackend() : RepoTest("CVS") {}
    // The context preference belongs to the program, not to this object, and
    // GetPatchWithZeroOneAndTwoRevisionsAndFileLists sets it to 2. Without the reset, a later test
    // in the same process would get patches with two lines of context.
    void TearDown() override
    {
        kelvo::startup::Pref().set("context", "-1");
        RepoTest::TearDown();
    }
    // Fetches into the fixture's output file and returns its content. An Error from the backend
    // leaves before the read, so errorOf can wrap this call.
    std::string get(const std::string &file, const std::string &rev)
    {
        CVS::get(path(file), out(), rev);
        return read(out());
    }
    // Turns an expected failure into text that can be compared: title and message joined by ": ",
    // or "no error" when f returns normally. Other exception types pass through and fail the test.
    std::string errorOf(const std::function<void()> &f)
    {
        try {
            f();
        } catch (const kelvo::rev::Error &e) {
            return e.title() + ": " + e.what();
        }
        return "no error";
    }
    // Runs the client's status command in the file's own directory with the bare name, then lets
    // the backend's parser pick out the number. "sub/b.txt" becomes "status b.txt" run in sub.
    std::string workingRevision(const std::string &file)
    {
        const fs::path p = path(file);
        return CVS::workingRevision(run({"status", p.filename().string()}, p.parent_path()));
    }
};

} // namespace

TEST_F(CvsBackend, ParseRevsCountsFromTheWorkingRevision)
{
    struct Case
    {
        const char *name;
        std::string file;
        Revisions typed;
        Revisions expected;
    };
    // A typed number is added to the last part of the working revision: with a.txt at 1.4, "-1"
    // gives 1.3 and "2" gives 1.6, which need not exist yet. "-9" would fall below the first
    // revision and is held at 1.1. Text that is not a plain signed number, such as "1-", passes
    // through unchanged.
    const Case cases[] = {
        {"nothing", "a.txt", {}, {}},
        {"one back", "a.txt", {"-1"}, {"1.3"}},
        {"never below 1", "a.txt", {"-9"}, {"1.1"}},
        {"forward", "a.txt", {"2"}, {"1.6"}},
        {"with a sign", "a.txt", {"+1"}, {"1.5"}},
        {"zero is the working revision", "a.txt", {"0"}, {"1.4"}},
        {"a revision number stays", "a.txt", {"1.3"}, {"1.3"}},
        {"a tag stays", "a.txt", {"v1"}, {"v1"}},
        {"two", "a.txt", {"-2", "-1"}, {"1.2", "1.3"}},
        {"another file's own history", "sub/b.txt", {"-1"}, {"1.1"}},
        {"an added file counts from 1.1", "new.txt", {"-1", "1"}, {"1.1", "1.2"}},
        {"not a number", "a.txt", {"--1", "1-"}, {"--1", "1-"}},
    };
    // Outside the checkout, so the working revision has to be found from the file's path and not
    // from the program's directory.
    fs::current_path(scratch());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CVS::ParseRevs(path(c.file), c.typed), c.expected);
    }
    // No whole-tree revisions: review mode always shows the working changes.
    fs::current_path(wc);
    // An empty file name stands for the whole tree. Both the relative number and the tag are
    // dropped, so the result is empty rather than a copy of the input.
    EXPECT_EQ(CVS::ParseRevs("", {"-1", "v1"}), Revisions{});
    EXPECT_EQ(CVS::GetCurrent(path("a.txt")), "1.4");
    // junk.txt is not under control, yet the answer is 1.1 and not an error; new.txt counts from
    // the same number in the table above.
    EXPECT_EQ(CVS::GetCurrent(path("junk.txt")), "1.1");
}

TEST_F(CvsBackend, GetFetchesEveryKindOfRevision)
{
    struct Case
    {
        const char *name;
        std::string file;
        std::string rev;
        std::string expected;
    };
    // An empty revision yields kA4, the committed text, although a.txt has local changes. The last
    // rows hold a blank, UTF-8 bytes and both kinds of quote, which would break a command line put
    // together without care for them.
    const Case cases[] = {
        {"no revision", "a.txt", "", kA4},
        {"a number", "a.txt", "1.2", kA2},
        {"the previous one", "a.txt", "1.3", kA3},
        {"a tag", "a.txt", "v1", kA1},
        {"in a subdirectory", "sub/b.txt", "1.1", "b1\n"},
        {"blank in the name", "sub/sp ace.txt", "", "space\n"},
        {"non-ASCII name", "\xc3\xa9t\xc3\xa9.txt", "", "accent\n"},
        {"quotes in the name", "quo\"te's.txt", "v1", "quotes\n"},
    };
    fs::current_path(scratch());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get(c.file, c.rev), c.expected);
    }
}

TEST_F(CvsBackend, GetReportsWhatCannotBeFetched)
{
    struct Case
    {
        const char *name;
        std::string file, rev;
        const char *message;
    };
    // Three different failures: a well-formed number past the head at 1.4, a name that is no tag,
    // and a file the repository does not know. Each must surface as an Error that carries the
    // reason listed here.
    const Case cases[] = {
        {"a revision above the head", "a.txt", "1.9", "no longer in the repository"},
        {"no such tag", "a.txt", "nosuch", "no such tag"},
        {"an untracked file", "junk.txt", "", "junk.txt"},
    };
    fs::current_path(scratch());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = errorOf([&] { get(c.file, c.rev); });
        // rfind with position 0 can match only at the start, so this is a prefix test. It also
        // fails for "no error", which means a fetch that wrongly succeeds is caught here.
        EXPECT_EQ(message.rfind("CVS error: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST_F(CvsBackend, GetPatchWithZeroOneAndTwoRevisionsAndFileLists)
{
    fs::current_path(wc);
    const std::string all = CVS::getPatch({}, {});
    // Each file contributes one "Index: " line, so the count shows that the changed, the removed
    // and the added file are all there and nothing else is.
    EXPECT_EQ(occurrences(all, "Index: "), 3) << all; // a.txt, gone.txt, new.txt
    EXPECT_NE(all.find("+ONE"), std::string::npos);
    EXPECT_NE(all.find("+new"), std::string::npos) << "added files are in the patch";
    EXPECT_NE(all.find("-gone"), std::string::npos) << "removed files are in the patch";
    EXPECT_NE(all.find("diff -U 5"), std::string::npos) << "five lines of context by default";
    EXPECT_EQ(all.find("cvs diff"), std::string::npos) << "no notices in the patch";

    // One revision is compared with the working file: "-two" is text of 1.1, and "+five" arrived
    // later.
    const std::string one = CVS::getPatch({"v1"}, {path("a.txt")});
    EXPECT_EQ(occurrences(one, "Index: "), 1) << one;
    EXPECT_NE(one.find("-two"), std::string::npos);
    EXPECT_NE(one.find("+five"), std::string::npos);

    // The preference replaces the default of five context lines and must show up in the patch as
    // "diff -U 2". TearDown puts it back.
    kelvo::startup::Pref().set("context", "2");
    const std::string two = CVS::getPatch({"1.1", "1.3"}, {path("a.txt")});
    EXPECT_EQ(occurrences(two, "Index: "), 1) << two;
    EXPECT_NE(two.find("+TWO"), std::string::npos);
    EXPECT_NE(two.find("+four"), std::string::npos);
    // "five" is found when 1.1 is compared with the working file above. Its absence here shows
    // that the second side really is 1.3.
    EXPECT_EQ(two.find("five"), std::string::npos);
    EXPECT_NE(two.find("diff -U 2"), std::string::npos) << two;

    const std::string message = errorOf([] { CVS::getPatch({"nosuch"}, {}); });
    EXPECT_NE(message.find("CVS error: "), std::string::npos) << message;
    EXPECT_NE(message.find("no such tag"), std::string::npos) << message;
}

TEST_F(CvsBackend, APatchOfAnUnchangedTreeIsEmptyAndNoError)
{
    // The client says on standard error which directories it went through.
    fs::current_path(path("sub"));
    // Starts with a text no patch could have. The assignment happens only after getPatch returns,
    // so an empty string afterwards proves that the call finished.
    std::string patch = "not run";
    // With no files given, the patch covers the current directory. The fixture's changes to a.txt,
    // gone.txt and new.txt lie above sub, so nothing is left to show.
    EXPECT_EQ(errorOf([&] { patch = CVS::getPatch({}, {}); }), "no error");
    EXPECT_EQ(patch, "");

    // A tree whose only change is an added file.
    write("sub/added.txt", "added\n");
    // Only schedules the file; it is not committed. The next patch must therefore show its whole
    // content as added lines.
    run({"-Q", "add", "added.txt"}, path("sub"));
    EXPECT_EQ(errorOf([&] { patch = CVS::getPatch({}, {}); }), "no error");
    EXPECT_NE(patch.find("+added"), std::string::npos) << patch;
}

TEST_F(CvsBackend, CommitOneFileOrEveryChange)
{
    // The program runs outside the checkout; the files are named by absolute paths.
    fs::current_path(scratch());
    Report r = CVS::commitFile({path("a.txt")}, "only a");
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    // The commit moves a.txt from 1.4 to 1.5, while sub/b.txt below stays at 1.2 because it was
    // not named.
    EXPECT_EQ(workingRevision("a.txt"), "1.5");
    EXPECT_NE(run({"log", "-r1.5", "a.txt"}).find("only a"), std::string::npos);
    EXPECT_EQ(workingRevision("sub/b.txt"), "1.2");

    // Review mode's files are named as typed, relative to the program's directory.
    fs::current_path(wc);
    write("sub/sp ace.txt", "changed\n");
    r = CVS::commitFile({"sub/sp ace.txt"}, "relative");
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_EQ(workingRevision("sub/sp ace.txt"), "1.2");

    write("sub/b.txt", "changed\n");
    // An empty list means every change below the current directory: sub/b.txt goes from 1.2 to
    // 1.3, new.txt gets its first revision, 1.1, and the patch afterwards is empty.
    r = CVS::commitFile({}, "everything");
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_EQ(workingRevision("sub/b.txt"), "1.3");
    EXPECT_EQ(workingRevision("new.txt"), "1.1");
    EXPECT_EQ(CVS::getPatch({}, {}), "");

    // A failed commit comes back as a Report of kind Error with its own title. It is not thrown,
    // unlike the failures of get and getPatch.
    r = CVS::commitFile({path("junk.txt")}, "not known");
    EXPECT_EQ(r.kind, Report::Kind::Error);
    EXPECT_EQ(r.title, "CVS commit error");
    EXPECT_NE(r.text.find("junk.txt"), std::string::npos) << r.text;
}

TEST_F(CvsBackend, ViewLogShowsTheRevisionsBetween)
{
    fs::current_path(scratch());
    const std::string between = CVS::viewLog(path("a.txt"), {"1.2", "1.3"});
    // Both ends of the range are included. The line end in the searched text keeps "revision 1.2"
    // from matching a longer number such as 1.20.
    EXPECT_NE(between.find("revision 1.2\n"), std::string::npos) << between;
    EXPECT_NE(between.find("revision 1.3\n"), std::string::npos) << between;
    EXPECT_EQ(between.find("revision 1.4\n"), std::string::npos) << between;
    EXPECT_EQ(between.find("revision 1.1\n"), std::string::npos) << between;
    EXPECT_EQ(between.find("symbolic names"), std::string::npos) << "no tag list";

    const std::string since = CVS::viewLog(path("a.txt"), {"1.3"});
    // One revision means from there up to the newest, so 1.3 and 1.4 give two. The leading line
    // break counts header lines only.
    EXPECT_EQ(occurrences(since, "\nrevision 1."), 2) << since;
    EXPECT_NE(since.find("rev 4"), std::string::npos) << since;

    // viewLog returns the client's complaint as its text; an exception would end this test.
    const std::string bad = CVS::viewLog(path("junk.txt"), {"1.1"});
    EXPECT_NE(bad.find("junk.txt"), std::string::npos) << bad;
}

TEST_F(CvsBackend, RevisionAndReviewModeOfferCommitAndLogButNoRevert)
{
    kelvo::startup::globals().tmpdir = scratch();
    using kelvo::rev::CommandStates;
    kelvo::session::DiffSession s;
    kelvo::rev::startRevMode(s, "CVS", path("a.txt"));
    // Without a revision the left side is the committed text and the first state, Commit, is on.
    // Comparing with an older revision, as below, turns Commit off and the third state, the log,
    // on. The middle one, revert, stays off in both.
    EXPECT_EQ(kelvo::rev::prepareRev(s), (CommandStates{true, false, false}));
    EXPECT_EQ(s.leftLabel, path("a.txt") + " (CVS)");
    EXPECT_EQ(read(*s.leftFile), kA4);
    // The same session is prepared a second time below, so what the first round set up is cleaned
    // away before the revision changes.
    kelvo::rev::cleanupRev(s);
    s.doptrev1 = "-1";
    EXPECT_EQ(kelvo::rev::prepareRev(s), (CommandStates{false, false, true}));
    EXPECT_EQ(s.leftLabel, path("a.txt") + " (CVS 1.3)");
    kelvo::rev::cleanupRev(s);

    // Review mode has no revisions to use: the working changes, and Commit.
    fs::current_path(wc);
    kelvo::session::DiffSession review;
    review.mode = "patch";
    review.modetype = "CVS";
    review.doptrev1 = "v1";
    const kelvo::rev::FullPatch patch = kelvo::rev::getFullPatch(review);
    EXPECT_NE(patch.text.find("+ONE"), std::string::npos) << patch.text;
    // A patch against v1 would contain "-two", as the test of getPatch shows. Its absence proves
    // that doptrev1 was left out of account.
    EXPECT_EQ(patch.text.find("-two"), std::string::npos) << patch.text;
    EXPECT_EQ(patch.states, (CommandStates{true, false, false}));
    kelvo::session::clearTmp();
}
