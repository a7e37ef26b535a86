// The Mercurial backend with the real client on the fixture repository. Its revisions are
// numbered 0 (rev 1), 1 (the tag v1), 2, 3 and 4 (rev 2-4).

#include "rev/hg.h"

#include "rev/error.h"
#include "repotest.h"

#include <filesystem>

namespace fs = std::filesystem;
namespace HG = kelvo::rev::HG;
using kelvo::rev::Report;
using kelvo::rev::Revisions;
using kelvo::revtest::kA1;
using kelvo::revtest::kA2;
using kelvo::revtest::kA3;
using kelvo::revtest::kA4;
using kelvo::revtest::kAWork;
using kelvo::revtest::occurrences;

namespace {

// Checks the Mercurial backend by comparing what it returns or leaves on disk with the fixture's
// known texts. The class hands its system key to RepoTest and adds get(), which lets the backend
// write a revision to out() and reads that file back, so a test compares plain strings. The
// conversion of typed revisions is tested without a repository. The other tests first choose a
// current directory, because calls with an empty file list work on the tree around it.
class HgBackend : public kelvo::revtest::RepoTest
{
protected:
    HgBackend() : RepoTest("HG") {}
    std::string get(const std::string &file, const std::string &rev)
    {
        HG::get(path(file), out(), rev);
        return read(out());
    }
};

} // namespace

TEST(HgRevisions, ParseRevsCountsMinusOneAsOneBeforeTheTip)
{
    struct Case
    {
        const char *name;
        Revisions typed;
        Revisions expected;
    };
    // Mercurial itself counts -1 as the tip, so a typed count moves one further: -1 becomes -2 and
    // -3 becomes -4. Numbers without a sign and names pass unchanged, except 0, which like the
    // underscore stands for the tip.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one back", {"-1"}, {"-2"}},
        {"three back", {"-3"}, {"-4"}},
        {"zero and underscore", {"0", "_"}, {"tip", "tip"}},
        {"a number", {"5"}, {"5"}},
        {"names", {"v1", "rel1"}, {"v1", "rel1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HG::ParseRevs("/any/file", c.typed), c.expected);
    }
}

TEST_F(HgBackend, GetFetchesEveryKindOfRevision)
{
    struct Case
    {
        const char *name;
        std::string file;
        std::string rev;
        std::string expected;
    };
    // The tag commit takes number 1, so "2" is rev 2. With the tip at 4, "-2" is number 3 and
    // holds rev 3.
    const Case cases[] = {
        {"the working copy's parent", "a.txt", "", kA4},
        {"tip", "a.txt", "tip", kA4},
        {"one back from the tip", "a.txt", "-2", kA3},
        {"a number", "a.txt", "2", kA2},
        {"a tag", "a.txt", "v1", kA1},
        {"a bookmark", "a.txt", "rel1", kA2},
        {"in a subdirectory", "sub/b.txt", "v1", "b1\n"},
        {"blank in the name", "sub/sp ace.txt", "", "space\n"},
        {"non-ASCII name", "\xc3\xa9t\xc3\xa9.txt", "", "accent\n"},
        {"quotes in the name", "quo\"te's.txt", "", "quotes\n"},
    };
    // The tests work from outside the working copy, so the backend has to find the repository
    // through the file's path.
    fs::current_path(scratch());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get(c.file, c.rev), c.expected);
    }
    try {
        get("a.txt", "nosuch");
        ADD_FAILURE() << "no error";
    } catch (const kelvo::rev::Error &e) {
        EXPECT_EQ(e.title(), "HG error");
        EXPECT_NE(std::string(e.what()).find("nosuch"), std::string::npos) << e.what();
    }
    EXPECT_THROW(get("junk.txt", ""), kelvo::rev::Error);
}

TEST_F(HgBackend, GetPatchWithZeroOneAndTwoRevisionsAndFileLists)
{
    fs::current_path(wc);
    const std::string all = HG::getPatch({}, {});
    // A header at the very start has no newline before it, so the second term adds it: two later
    // headers plus the first give 3.
    EXPECT_EQ(occurrences(all, "\ndiff -r") + (all.rfind("diff -r", 0) == 0), 3) << all;

    const std::string one = HG::getPatch({"0"}, {path("a.txt")});
    EXPECT_EQ(occurrences(one, "diff -r"), 1) << one;
    EXPECT_NE(one.find("+ONE"), std::string::npos);

    // Two revisions compare with each other, leaving the working files out. "four" comes after
    // revision 2, so finding it would mean the wrong end was used.
    const std::string two = HG::getPatch({"0", "2"}, {path("a.txt"), path("sub/b.txt")});
    EXPECT_EQ(occurrences(two, "diff -r"), 2) << two;
    EXPECT_NE(two.find("+b2"), std::string::npos);
    EXPECT_EQ(two.find("four"), std::string::npos);
}

TEST_F(HgBackend, CommitAndRevertSayNothingWhenTheySucceed)
{
    fs::current_path(scratch());
    Report r = HG::commitFile({path("a.txt")}, "only a");
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    // Other changes are pending in the working copy, so the file list of the new tip shows that
    // the commit took a.txt alone.
    EXPECT_EQ(run({"log", "-r", "tip", "--template", "{desc}|{files}"}), "only a|a.txt");

    write("sub/b.txt", "changed\n");
    r = HG::revertFile({path("sub/b.txt")});
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_EQ(read(path("sub/b.txt")), "b1\nb2\n");
    EXPECT_FALSE(fs::exists(path("sub/b.txt.orig"))) << "no backup copies";

    write("a.txt", kAWork);
    fs::current_path(wc);
    // An empty list reverts the whole tree around the current directory, which is why the test
    // moves to wc first.
    r = HG::revertFile({});
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_EQ(read(path("a.txt")), "ONE\nTWO\nthree\nfour\nfive\n") << "as committed above";
    EXPECT_TRUE(fs::exists(path("gone.txt"))) << "the removal was reverted too";

    r = HG::commitFile({path("nosuch.txt")}, "x");
    EXPECT_EQ(r.kind, Report::Kind::Error);
    EXPECT_EQ(r.title, "HG commit error");
}

TEST_F(HgBackend, ViewLogShowsEveryChangesetBetweenTheRevisions)
{
    fs::current_path(scratch());
    const std::string log = HG::viewLog(path("a.txt"), {"0", "4"});
    for (const char *summary : {"rev 1", "rev 2", "rev 3", "rev 4"})
        EXPECT_NE(log.find(summary), std::string::npos) << summary << "\n" << log;
    EXPECT_EQ(log.find("Added tag"), std::string::npos) << "the tag commit does not touch a.txt";

    // A single revision opens a range up to the tip and belongs to it: -2 is number 3, so rev 3
    // and rev 4 appear and rev 2 does not.
    const std::string since = HG::viewLog(path("a.txt"), {"-2"});
    EXPECT_NE(since.find("rev 3"), std::string::npos) << since;
    EXPECT_NE(since.find("rev 4"), std::string::npos) << since;
    EXPECT_EQ(since.find("rev 2"), std::string::npos) << since;
}
