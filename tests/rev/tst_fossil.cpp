// The Fossil backend with the real client on the fixture repository.

#include "rev/fossil.h"

#include "rev/error.h"
#include "repotest.h"

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;
namespace FOSSIL = kelvo::rev::FOSSIL;
using kelvo::rev::Report;
using kelvo::rev::Revisions;
using kelvo::revtest::kA1;
using kelvo::revtest::kA2;
using kelvo::revtest::kA3;
using kelvo::revtest::kA4;
using kelvo::revtest::kAWork;
using kelvo::revtest::occurrences;

namespace {

// Fixture for the Fossil tests. get goes through the fixture's output file, and an Error from the
// backend passes through it to the caller.
class FossilBackend : public kelvo::revtest::RepoTest
{
protected:
    FossilBackend() : RepoTest("FOSSIL") {}
    std::string get(const std::string &file, const std::string &rev)
    {
        FOSSIL::get(path(file), out(), rev);
        return read(out());
    }
};

} // namespace

TEST_F(FossilBackend, TheClientsListingsAreRead)
{
    // The current branch is marked after the listing's indentation (" * trunk").
    EXPECT_EQ(FOSSIL::currentBranch(run({"branch", "list"})), "trunk");
    // Tags are listed with commas: "tags: trunk, v2".
    const auto entries =
        FOSSIL::timelineEntries(run({"timeline", "ancestors", "current", "-t", "ci", "-n", "50"}));
    // Stops the test here if the listing is too short, since the lines below index into it. More
    // than four entries are allowed, as the timeline may hold check-ins besides those in revs.
    ASSERT_GE(entries.size(), 4u);
    // The timeline runs from newest to oldest and revs the other way round: entry 0 is revs[3] and
    // entry 2 is revs[1].
    EXPECT_EQ(entries[0].id, revs[3]);
    EXPECT_EQ(entries[2].id, revs[1]);
    EXPECT_EQ(entries[2].tags, (std::vector<std::string>{"trunk", "v2"}));
}

TEST_F(FossilBackend, ParseRevsTranslatesRelativeRevisionsOnTheCurrentBranch)
{
    struct Case
    {
        const char *name;
        std::string file;
        Revisions typed;
        Revisions expected;
    };
    // The count follows the history of the file, starting at the checked-out version. For a.txt,
    // revs[3] is current, so "-2" is revs[1] and "-3" is revs[0]; sub/b.txt was touched less
    // often, so "-2" already reaches revs[0]. A step past the oldest entry stays there. "-1"
    // becomes the client's own word "previous" instead of an id.
    const Case cases[] = {
        {"nothing", "a.txt", {}, {}},
        {"underscore and zero", "a.txt", {"_", "0"}, {"current", "current"}},
        {"one back", "a.txt", {"-1"}, {"previous"}},
        // rev 2 carries the extra tag v2 and still counts.
        {"two back", "a.txt", {"-2"}, {revs[1]}},
        {"three back", "a.txt", {"-3"}, {revs[0]}},
        {"beyond the history", "a.txt", {"-9"}, {revs[0]}},
        {"names unchanged", "a.txt", {"v1", "rel1"}, {"v1", "rel1"}},
        {"a file touched twice", "sub/b.txt", {"-2"}, {revs[0]}},
    };
    fs::current_path(scratch());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FOSSIL::ParseRevs(path(c.file), c.typed), c.expected);
    }
    // Takes the client away, so "-1" can be answered only by plain translation. It stands last
    // because the rows above need the client.
    hideClients();
    EXPECT_EQ(FOSSIL::ParseRevs(path("a.txt"), {"-1"}), Revisions{"previous"})
        << "no command is needed";
}

TEST_F(FossilBackend, GetFetchesEveryKindOfRevision)
{
    struct Case
    {
        const char *name;
        std::string file;
        std::string rev;
        std::string expected;
    };
    // The first three rows are different spellings of the checked-out version. They expect kA4,
    // the committed text, and not the local changes in a.txt. The branch rel1 ends at the second
    // revision, hence kA2.
    const Case cases[] = {
        {"the checked-out version", "a.txt", "", kA4},
        {"HEAD", "a.txt", "HEAD", kA4},
        {"current", "a.txt", "current", kA4},
        {"previous", "a.txt", "previous", kA3},
        {"an id", "a.txt", revs[1], kA2},
        {"a tag", "a.txt", "v1", kA1},
        {"a branch", "a.txt", "rel1", kA2},
        {"in a subdirectory", "sub/b.txt", "v1", "b1\n"},
        {"blank in the name", "sub/sp ace.txt", "", "space\n"},
        {"non-ASCII name", "\xc3\xa9t\xc3\xa9.txt", "", "accent\n"},
        {"quotes in the name", "quo\"te's.txt", "", "quotes\n"},
    };
    fs::current_path(scratch());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get(c.file, c.rev), c.expected);
    }
    // An unknown revision and an untracked file both end in an Error, so a caller cannot mistake
    // them for an empty file.
    EXPECT_THROW(get("a.txt", "nosuch"), kelvo::rev::Error);
    EXPECT_THROW(get("junk.txt", ""), kelvo::rev::Error);
}

TEST_F(FossilBackend, GetPatchWithZeroOneAndTwoRevisionsAndFileLists)
{
    fs::current_path(wc);
    const std::string all = FOSSIL::getPatch({}, {});
    EXPECT_NE(all.find("Index: a.txt"), std::string::npos) << all;
    EXPECT_NE(all.find("Index: new.txt"), std::string::npos) << "added files in full";

    // Each listed file has one header of its own.
    const std::string two = FOSSIL::getPatch({"v1", "rel1"}, {path("a.txt"), path("sub/b.txt")});
    // Counting the "Index: " lines and the rulers below them catches a header that appears twice
    // as well as one that is absent.
    EXPECT_EQ(occurrences(two, "Index: "), 2) << two;
    EXPECT_EQ(occurrences(two, "\n====="), 2) << two;
    EXPECT_NE(two.find("+TWO"), std::string::npos);
    EXPECT_NE(two.find("+b2"), std::string::npos);

    // One revision is compared with the working file, so the line "five", which came with the last
    // check-in, shows as added.
    const std::string one = FOSSIL::getPatch({"previous"}, {path("a.txt")});
    EXPECT_EQ(occurrences(one, "Index: "), 1) << one;
    EXPECT_NE(one.find("+five"), std::string::npos);
}

TEST_F(FossilBackend, LocalChangesAreFullPaths)
{
    write("sub/sp ace.txt", "changed\n");
    write("sub/b.txt", "changed\n");
    // Takes the list by value and sorts the copy. Both sides go through it, so the order in which
    // the client lists files does not matter.
    auto sorted = [](kelvo::rev::Files f) {
        std::sort(f.begin(), f.end());
        return f;
    };
    // Changes above the given directory, such as a.txt, are left out, but the names are still
    // absolute.
    EXPECT_EQ(sorted(FOSSIL::localChanges(path("sub"))),
              sorted({path("sub/b.txt"), path("sub/sp ace.txt")}));
    // Edited, removed and added files all count as changes; the untracked junk.txt does not.
    EXPECT_EQ(sorted(FOSSIL::localChanges(wc)),
              sorted({path("a.txt"), path("gone.txt"), path("new.txt"), path("sub/b.txt"),
                      path("sub/sp ace.txt")}));
}

TEST_F(FossilBackend, CommitAndRevert)
{
    fs::current_path(scratch());
    Report r = FOSSIL::commitFile({path("a.txt")}, "only a");
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_NE(run({"timeline", "-n", "1", "-t", "ci"}).find("only a"), std::string::npos);
    // The checked-out version now has the text that was only in the working file before, which
    // shows that the content was committed and not just the message.
    EXPECT_EQ(get("a.txt", ""), kAWork);

    write("sub/b.txt", "changed\n");
    r = FOSSIL::revertFile({path("sub/b.txt")});
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_EQ(read(path("sub/b.txt")), "b1\nb2\n");

    write("sub/b.txt", "changed\n");
    fs::current_path(wc);
    // An empty list reverts every change, here from the top of the checkout.
    r = FOSSIL::revertFile({});
    EXPECT_EQ(r.kind, Report::Kind::None) << r.text;
    EXPECT_EQ(read(path("sub/b.txt")), "b1\nb2\n");
}

TEST_F(FossilBackend, ACommitThatWantsAnAnswerFailsAtOnce)
{
    // A file with CR/LF line ends makes the client ask whether to go on; nobody can answer,
    // so the commit ends with the client's own reason instead of waiting.
    write("a.txt", "one\r\ntwo\r\n");
    // The steady clock does not jump when the system time is set, so the measured span is
    // reliable.
    const auto start = std::chrono::steady_clock::now();
    const Report r = FOSSIL::commitFile({path("a.txt")}, "crlf");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // The refusal arrives as a Report with a title and the client's text; commitFile does not
    // throw it.
    EXPECT_EQ(r.kind, Report::Kind::Error);
    EXPECT_EQ(r.title, "Fossil commit error");
    EXPECT_NE(r.text.find("CR/LF"), std::string::npos) << r.text;
}
