// The Git backend with the real client on the fixture repository.

#include "rev/git.h"

#include "rev/error.h"
#include "repotest.h"

#include <filesystem>

namespace fs = std::filesystem;
namespace GIT = kelvo::rev::GIT;
using kelvo::rev::Report;
using kelvo::rev::Revisions;
using kelvo::revtest::kA1;
using kelvo::revtest::kA2;
using kelvo::revtest::kA3;
using kelvo::revtest::kA4;
using kelvo::revtest::kAWork;
using kelvo::revtest::occurrences;

namespace {

// Fixture for the Git tests. get takes a name relative to the checkout, so a test that needs a
// file elsewhere calls GIT::get directly.
class GitBackend : public kelvo::revtest::RepoTest
{
protected:
    GitBackend() : RepoTest("GIT") {}
    std::string get(const std::string &file, const std::string &rev)
    {
        GIT::get(path(file), out(), rev);
        return read(out());
    }
};

} // namespace

TEST_F(GitBackend, ParseRevsTranslatesRelativeRevisionsAlongTheFilesHistory)
{
    struct Case
    {
        const char *name;
        std::string file;
        Revisions typed;
        Revisions expected;
    };
    // Relative numbers walk the commits that touched the file, not those of the whole tree. For
    // a.txt HEAD is revs[3], so "-1" is revs[2]; for sub/b.txt the step before its latest change
    // is already revs[0]. Going past the oldest commit stays at it, and anything that is not a
    // relative number is passed to Git as typed.
    const Case cases[] = {
        {"nothing", "a.txt", {}, {}},
        {"underscore", "a.txt", {"_"}, {"HEAD"}},
        {"zero", "a.txt", {"0"}, {"HEAD"}},
        {"one back", "a.txt", {"-1"}, {revs[2]}},
        {"three back", "a.txt", {"-3"}, {revs[0]}},
        {"beyond the history", "a.txt", {"-9"}, {revs[0]}},
        {"two relative", "a.txt", {"-1", "-2"}, {revs[2], revs[1]}},
        {"tag and branch unchanged", "a.txt", {"v1", "rel1"}, {"v1", "rel1"}},
        {"git's own syntax unchanged", "a.txt", {"HEAD~2"}, {"HEAD~2"}},
        {"a file touched twice: -3 is the older", "sub/b.txt", {"-3"}, {revs[0]}},
        {"a file touched twice: -1", "sub/b.txt", {"-1"}, {revs[0]}},
        {"a name with a blank", "sub/sp ace.txt", {"-1"}, {revs[0]}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GIT::ParseRevs(path(c.file), c.typed), c.expected);
    }
    // The whole tree, from the program's current directory.
    fs::current_path(path("sub"));
    // The empty name follows the history of all files: "-1" is revs[2] although the program stands
    // in sub, where b.txt alone would give revs[0].
    EXPECT_EQ(GIT::ParseRevs("", {"-1"}), Revisions{revs[2]});
}

TEST_F(GitBackend, GetFetchesEveryKindOfRevision)
{
    struct Case
    {
        const char *name;
        std::string file;
        std::string rev;
        std::string expected;
    };
    // Each row expects the text of one particular commit. An empty revision gives kA4 and not the
    // local changes in a.txt; rel1 points at the second commit, hence kA2.
    const Case cases[] = {
        {"no revision is HEAD", "a.txt", "", kA4},
        {"HEAD", "a.txt", "HEAD", kA4},
        {"a hash", "a.txt", revs[1], kA2},
        {"a tag", "a.txt", "v1", kA1},
        {"a branch", "a.txt", "rel1", kA2},
        {"relative to HEAD", "a.txt", "HEAD~1", kA3},
        {"in a subdirectory", "sub/b.txt", "v1", "b1\n"},
        {"blank in the name", "sub/sp ace.txt", "", "space\n"},
        {"non-ASCII name", "\xc3\xa9t\xc3\xa9.txt", "", "accent\n"},
        {"quotes in the name", "quo\"te's.txt", "", "quotes\n"},
    };
    // The program's own directory is elsewhere: the command runs at the top of the tree.
    fs::current_path(scratch());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get(c.file, c.rev), c.expected);
    }
}

TEST_F(GitBackend, GetReportsWhatCannotBeFetched)
{
    struct Case
    {
        const char *name;
        std::string file;
        std::string rev;
        const char *message; // part of the error text
    };
    // The files are given in full because the last one lies outside the checkout. A revision
    // starting with "--output=" must come back as an unknown revision with its text in the
    // message, not take effect as an option.
    const Case cases[] = {
        {"no such revision", path("a.txt"), "nosuch", "invalid object name 'nosuch'"},
        {"an untracked file", path("junk.txt"), "", "exists on disk, but not in 'HEAD'"},
        {"a revision that looks like an option", path("a.txt"), "--output=" + scratch() + "/x",
         "--output="},
        {"outside any work tree", scratch() + "/loose.txt", "", "not inside a working tree"},
    };
    // write resolves names from the checkout, and two levels up is the scratch directory, so this
    // creates the loose.txt of the last row.
    write("../../loose.txt", "x\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            GIT::get(c.file, out(), c.rev);
            // Reached only when get returns normally; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const kelvo::rev::Error &e) {
            EXPECT_EQ(e.title(), "GIT error");
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_FALSE(fs::exists(scratch() + "/x")) << "an option was smuggled in as a revision";
}

TEST_F(GitBackend, GetInAnEmptyRepositoryAndOnADetachedHead)
{
    const std::string empty = scratch() + "/empty";
    fs::create_directories(empty);
    run({"init", "-q"}, empty);
    write("../../empty/a.txt", "x\n");
    // Before the first commit HEAD names nothing, so even the empty revision, which means HEAD,
    // has to fail.
    EXPECT_THROW(GIT::get(empty + "/a.txt", out(), ""), kelvo::rev::Error);

    // Puts the fixture's local changes aside; otherwise Git would refuse a checkout that
    // overwrites them.
    run({"stash", "-q"});
    run({"checkout", "-q", "--detach", revs[1]});
    // The empty revision follows the detached HEAD to the second commit, not the tip of the
    // branch.
    EXPECT_EQ(get("a.txt", ""), kA2);
}

TEST_F(GitBackend, GetPatchWithZeroOneAndTwoRevisionsAndFileLists)
{
    fs::current_path(wc);
    const std::string all = GIT::getPatch({}, {});
    // The count covers the edited, the removed and the added file. The untracked junk.txt gets no
    // header.
    EXPECT_EQ(occurrences(all, "diff --git"), 3) << all; // a.txt, gone.txt, new.txt
    EXPECT_NE(all.find("+ONE"), std::string::npos);

    const std::string one = GIT::getPatch({"v1"}, {path("a.txt")});
    EXPECT_EQ(occurrences(one, "diff --git"), 1) << one;
    EXPECT_NE(one.find("-two"), std::string::npos);
    EXPECT_NE(one.find("+five"), std::string::npos);

    // With two revisions the working files play no part: rel1 ends at the second commit, so
    // "four", which came later, must not appear even as context.
    const std::string two = GIT::getPatch({"v1", "rel1"}, {path("a.txt"), path("sub/b.txt")});
    EXPECT_EQ(occurrences(two, "diff --git"), 2) << two;
    EXPECT_NE(two.find("+b2"), std::string::npos);
    EXPECT_EQ(two.find("four"), std::string::npos);

    EXPECT_THROW(GIT::getPatch({"nosuch"}, {}), kelvo::rev::Error);
}

TEST_F(GitBackend, TheUsersConfigurationDoesNotChangeWhatIsRead)
{
    // Settings that colour the output, quote names, drop the a/ b/ prefixes, page, or warn on
    // standard error about line ends.
    write("../home/.gitconfig", "[color]\n\tui = always\n[core]\n\tquotePath = true\n"
                                "\tautocrlf = true\n\tpager = less\n[diff]\n\tnoprefix = true\n"
                                "\tmnemonicPrefix = true\n[log]\n\tshowSignature = true\n");
    fs::current_path(wc);
    const std::string patch = GIT::getPatch({}, {path("a.txt")});
    // noprefix and mnemonicPrefix would each change this header, and whatever reads the patch has
    // to find the a/ and b/ names.
    EXPECT_NE(patch.find("diff --git a/a.txt b/a.txt"), std::string::npos) << patch;
    // The escape character starts every terminal colour code, so looking for this one character is
    // enough.
    EXPECT_EQ(patch.find('\x1b'), std::string::npos) << "colour codes in the patch";

    write("\xc3\xa9t\xc3\xa9.txt", "changed\n");
    // With quotePath on, Git may print this name in quotes with octal codes (\303\251 for the
    // bytes c3 a9). The list must still hold the real bytes.
    const auto changes = GIT::localChanges(wc);
    EXPECT_NE(std::find(changes.begin(), changes.end(), path("\xc3\xa9t\xc3\xa9.txt")),
              changes.end());
    // ParseRevs reads commit ids from Git's output, where showSignature could add lines of its
    // own.
    EXPECT_EQ(GIT::ParseRevs(path("a.txt"), {"-1"}), Revisions{revs[2]});
}

TEST_F(GitBackend, LocalChangesAreFullPathsAlsoFromASubdirectory)
{
    write("sub/b.txt", "changed\n");
    write("sub/sp ace.txt", "changed\n");
    write("\xc3\xa9t\xc3\xa9.txt", "changed\n");
    // Sorts copies of both lists, so the comparison does not depend on the order Git reports.
    auto sorted = [](kelvo::rev::Files f) {
        std::sort(f.begin(), f.end());
        return f;
    };
    // Given a subdirectory, the list holds only the changes below it, with names that are absolute
    // and not relative to sub.
    EXPECT_EQ(sorted(GIT::localChanges(path("sub"))),
              sorted({path("sub/b.txt"), path("sub/sp ace.txt")}));
    // The list for the whole tree also contains junk.txt, which is untracked in the fixture.
    EXPECT_EQ(sorted(GIT::localChanges(wc)),
              sorted({path("a.txt"), path("gone.txt"), path("junk.txt"), path("new.txt"),
                      path("sub/b.txt"), path("sub/sp ace.txt"),
                      path("\xc3\xa9t\xc3\xa9.txt")}));
}

TEST_F(GitBackend, CommitOneFileOrEveryChange)
{
    // The program runs elsewhere; the files are named by absolute paths.
    fs::current_path(scratch());
    Report r = GIT::commitFile({path("a.txt")}, "only a");
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_EQ(run({"log", "-1", "--format=%s"}), "only a\n");
    // The empty format drops the commit header and leaves the file names, so this shows that the
    // pending removal of gone.txt and addition of new.txt were not swept in.
    EXPECT_EQ(run({"show", "--format=", "--name-only", "HEAD"}), "a.txt\n");
    EXPECT_EQ(run({"status", "--porcelain", "--", "a.txt"}), "");

    fs::current_path(path("sub"));
    write("sub/b.txt", "changed\n");
    // An empty list commits the whole tree although the program stands in sub: gone.txt and
    // new.txt lie above it. The untracked junk.txt stays out.
    r = GIT::commitFile({}, "everything");
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_EQ(run({"show", "--format=", "--name-only", "HEAD"}), "gone.txt\nnew.txt\nsub/b.txt\n");

    // The first commit in this test took all changes of a.txt, so Git has nothing to record and
    // fails. The Report must carry a text that explains it.
    r = GIT::commitFile({path("a.txt")}, "nothing to commit");
    EXPECT_EQ(r.kind, Report::Kind::Error);
    EXPECT_EQ(r.title, "GIT commit error");
    EXPECT_FALSE(r.text.empty());
}

TEST_F(GitBackend, ACommitOnADetachedHeadIsReportedAlthoughItSucceeded)
{
    run({"stash", "-q"});
    run({"checkout", "-q", "--detach", "HEAD"});
    write("a.txt", "detached\n");
    const Report r = GIT::commitFile({path("a.txt")}, "det");
    // Info and not None: the commit exists, as the log below confirms, but it is on no branch and
    // the user should learn that.
    EXPECT_EQ(r.kind, Report::Kind::Info);
    EXPECT_EQ(r.title, "GIT commit message");
    EXPECT_NE(r.text.find("detached HEAD"), std::string::npos) << r.text;
    EXPECT_EQ(run({"log", "-1", "--format=%s"}), "det\n");
}

TEST_F(GitBackend, RevertSucceedsWithoutAReport)
{
    write("sub/b.txt", "changed\n");
    // Only the named file is restored; the edit in sub/b.txt has to survive this call.
    Report r = GIT::revertFile({path("a.txt")});
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_EQ(read(path("a.txt")), kA4);
    EXPECT_EQ(read(path("sub/b.txt")), "changed\n");

    // Changes a.txt again so that the revert without names, started in sub, has something to undo
    // above the current directory.
    write("a.txt", kAWork);
    fs::current_path(path("sub"));
    r = GIT::revertFile({});
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_EQ(read(path("a.txt")), kA4) << "the whole tree, not only the current directory";
    EXPECT_EQ(read(path("sub/b.txt")), "b1\nb2\n");

    // A file Git does not know gives a Report of kind Error; nothing is thrown.
    r = GIT::revertFile({path("nosuch.txt")});
    EXPECT_EQ(r.kind, Report::Kind::Error);
    EXPECT_EQ(r.title, "GIT revert error");
}

TEST_F(GitBackend, ViewLogShowsTheHistoryBetweenTheRevisions)
{
    fs::current_path(scratch());
    // The first revision is left out and the second included, so v1 to rel1 shows "rev 2" alone.
    const std::string between = GIT::viewLog(path("a.txt"), {"v1", "rel1"});
    EXPECT_NE(between.find("rev 2"), std::string::npos) << between;
    EXPECT_EQ(between.find("rev 3"), std::string::npos);
    EXPECT_EQ(between.find("rev 1"), std::string::npos);

    const std::string since = GIT::viewLog(path("a.txt"), {"v1"});
    // Searching with a leading line break misses a commit at the very start of the text, so the
    // prefix test adds one for it: two matches plus one make the three commits after v1.
    EXPECT_EQ(occurrences(since, "\ncommit ") + (since.rfind("commit ", 0) == 0), 3) << since;

    // An unknown revision does not throw here; the complaint is returned as the log's text.
    const std::string bad = GIT::viewLog(path("a.txt"), {"nosuch"});
    EXPECT_NE(bad.find("nosuch"), std::string::npos) << bad;
}

TEST_F(GitBackend, AddStagesAFile)
{
    fs::current_path(scratch());
    GIT::add(path("junk.txt"));
    // The first status column is the index and the second the working tree. "A" followed by a
    // blank means that the file is staged as new and has no later edits.
    EXPECT_EQ(run({"status", "--porcelain", "--", "junk.txt"}), "A  junk.txt\n");
}
