/*
 * Checks the directory compare tree, and the file copy it relies on, against small trees written
 * to a temporary directory. Most tests write both sides, call start(), which lists the first
 * level, and then finish(), which runs the queued slices; between the two, rows can still be
 * undecided. The rows are flattened to text and compared as one list, so their order is checked
 * too. Sizes and dates steer the work: a pair equal in both counts as equal unread, so files whose
 * content has to be read get different dates. Hooks and handlers are set before the slices that
 * call them.
 */
#include "dirfixture.h"

#include "dirdiff/copyfiles.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kelvo::dirdiff;
using namespace kelvo::dirdiff::test;
using kelvo::test::TempDir;

namespace {

// The same as writeFile()'s default date, so files written with and without it have equal dates.
constexpr int64_t kT = 1'600'000'000;

// Every row below the top as "path status", depth first.
std::vector<std::string> rows(const Node *n, const std::string &prefix = {})
{
    // A directory's path ends in "/" and is passed on as the prefix of its children, so "sub/"
    // leads to "sub/b.txt". The slash also tells a directory from a file of the same name.
    std::vector<std::string> out;
    // The tree has no top once pruning has removed everything.
    if (!n)
        return out;
    for (const auto &c : n->children) {
        const std::string path = prefix + c->name + (c->isDirectory ? "/" : "");
        out.push_back(path + " " + statusName(c->status));
        for (const std::string &r : rows(c.get(), path))
            out.push_back(r);
    }
    return out;
}

class CompareTreeTest : public ::testing::Test
{
protected:
    // The preferences are shared by the whole program, so each test starts again from the built-in
    // ones.
    void SetUp() override { resetPreferences(); }
    TempDir dir;
    // Members are initialised in the order they are declared: `dir` has to stand before the two
    // sides made in it, and `run` after them, so that the tree is destroyed before the directory
    // is.
    std::string left = makeDir(dir.path(), "left");
    std::string right = makeDir(dir.path(), "right");
    TreeRun run;
};

} // namespace

TEST_F(CompareTreeTest, ATreeWithItself)
{
    writeFile(left, "a.txt", "a");
    writeFile(left, "sub/b.txt", "b");
    writeFile(left, "sub/deeper/c.txt", "c");
    // With one path on both sides the top row bears that single name instead of "left vs right".
    run.start(left, left);
    run.finish();
    EXPECT_EQ(rows(run.tree.top()),
              (std::vector<std::string>{"a.txt equal", "sub/ equal", "sub/b.txt equal",
                                        "sub/deeper/ equal", "sub/deeper/c.txt equal"}));
    EXPECT_EQ(run.tree.top()->name, "left");
    EXPECT_EQ(run.tree.top()->status, Status::Equal);
    // Nothing differs, so pruning takes the top row as well and leaves a null pointer.
    run.tree.pruneEqual();
    EXPECT_EQ(run.tree.top(), nullptr);
}

TEST_F(CompareTreeTest, FirstLevelAtOnceTheRestLevelByLevel)
{
    writeFile(left, "same.txt", "same", kT);
    writeFile(right, "same.txt", "SAME", kT); // same size and date: equal without reading
    // Same content with a later date: undecided after the first level, and equal only once it has
    // been read.
    writeFile(left, "touched.txt", "same", kT);
    writeFile(right, "touched.txt", "same", kT + 60);
    writeFile(left, "changed.txt", "one", kT);
    writeFile(right, "changed.txt", "two", kT + 60);
    writeFile(left, "gone.txt", "x");
    writeFile(right, "added.txt", "x");
    // A directory stays "empty" until it is listed, even one that exists on one side only; oldDir
    // turns "old" during the slices.
    writeFile(left, "oldDir/inside/x.txt", "x");
    writeFile(left, "both/deep/y.txt", "y", kT);
    writeFile(right, "both/deep/y.txt", "Y", kT + 60);
    run.start(left, right);
    EXPECT_EQ(run.tree.top()->name, "left vs right");
    EXPECT_EQ(rows(run.tree.top()),
              (std::vector<std::string>{"added.txt new", "both/ empty", "changed.txt unknown",
                                        "gone.txt old", "oldDir/ empty", "same.txt equal",
                                        "touched.txt unknown"}));
    // Rows found on one side only are enough to decide the top before any slice has run.
    EXPECT_EQ(run.tree.top()->status, Status::Change);
    // Rows created waiting keep the default colour; decided ones have theirs at once.
    EXPECT_FALSE(run.find("changed.txt")->colour.has_value());
    EXPECT_EQ(run.find("gone.txt")->colour, Status::Old);

    run.finish();
    EXPECT_EQ(rows(run.tree.top()),
              (std::vector<std::string>{"added.txt new", "both/ change", "both/deep/ change",
                                        "both/deep/y.txt change", "changed.txt change",
                                        "gone.txt old", "oldDir/ old", "oldDir/inside/ old",
                                        "oldDir/inside/x.txt old", "same.txt equal",
                                        "touched.txt equal"}));
    EXPECT_EQ(run.find("touched.txt")->colour, Status::Equal);
    EXPECT_EQ(run.tree.progress(), "");
    EXPECT_FALSE(run.tree.busy());
}

TEST_F(CompareTreeTest, ADirectoryAndAFileOfOneName)
{
    // The directory and the file are not paired: each becomes a row of its own side, the directory
    // first.
    writeFile(left, "x/in.txt", "x");
    writeFile(right, "x", "a file");
    writeFile(left, "y", "y", kT);
    writeFile(right, "y", "y", kT);
    run.start(left, right);
    run.finish();
    EXPECT_EQ(rows(run.tree.top()),
              (std::vector<std::string>{"x/ old", "x/in.txt old", "x new", "y equal"}));
    EXPECT_EQ(run.tree.top()->status, Status::Change);
}

TEST_F(CompareTreeTest, ADifferenceFoundLateTurnsTheDirectoriesAbove)
{
    // The difference lies three directories down, and its result has to climb through every one of
    // them to the top.
    writeFile(left, "a/b/c/d.txt", "one", kT);
    writeFile(right, "a/b/c/d.txt", "two", kT + 1);
    run.start(left, right);
    EXPECT_EQ(run.tree.top()->status, Status::Equal); // only a directory below, not listed yet
    run.finish();
    EXPECT_EQ(run.status("a"), "change");
    EXPECT_EQ(run.status("a/b"), "change");
    EXPECT_EQ(run.tree.top()->status, Status::Change);
}

TEST_F(CompareTreeTest, OneRestartForTriggersOfOneMoment)
{
    run.tree.setDirectories(left, right);
    run.tree.setDirectories(left, right);
    // The second call finds a restart already scheduled and adds none.
    EXPECT_EQ(run.scheduler.restartsScheduled, 1);
    // Restarting directly also settles the scheduled one, so the next trigger schedules again and
    // the count becomes 2.
    run.tree.restart();
    run.tree.setDirectories(left, right);
    EXPECT_EQ(run.scheduler.restartsScheduled, 2);
    // A side that is no directory leaves everything as it was.
    EXPECT_FALSE(run.tree.setDirectories(left, dir.path() + "/missing"));
    EXPECT_EQ(run.tree.rightDir(), right);
}

TEST_F(CompareTreeTest, SlicesEndAfterTwentyMillisecondsAndKeepTheirPause)
{
    // Equal sizes with different dates force every pair to be read, so none is decided by the
    // first listing.
    for (int i = 0; i < 6; ++i) {
        writeFile(left, "f" + std::to_string(i), "left", kT);
        writeFile(right, "f" + std::to_string(i), "rite", kT + 1);
    }
    int64_t clock = 0;
    run.tree.setClock([&] { return clock += 7; }); // every row takes 7 ms
    run.tree.setPrefetchThreads(0);                // all rows in the slices
    run.start(left, right);
    EXPECT_EQ(run.scheduler.lastDelay, 1);
    // The pause is capped at 1000 ms.
    run.tree.nice(5000);
    EXPECT_EQ(run.tree.afterTime(), 1000);
    run.tree.nice(50);
    // The slice is called directly here instead of through finish(), so its pending mark is
    // cleared by hand, as finish() does.
    run.scheduler.slicePending = false;
    run.tree.updateIdle(); // rows at 7, 14, 21: three rows, then over 20 ms
    EXPECT_EQ(run.tree.queued(), 3u);
    // Three of the six rows are done, f0 to f2, and the progress still names the last of them.
    EXPECT_EQ(run.tree.progress(), left + "/f2");
    EXPECT_EQ(run.scheduler.lastDelay, 50);
    run.tree.setPaused(true);
    run.scheduler.slicePending = false;
    // A paused slice takes no row from the queue but schedules itself again, 200 ms later, so work
    // goes on by itself once the pause is lifted.
    run.tree.updateIdle();
    EXPECT_EQ(run.tree.queued(), 3u);
    EXPECT_EQ(run.scheduler.lastDelay, 200);
    run.tree.setPaused(false);
    // The paused slice left one pending, which finish() picks up. The three remaining rows fit
    // into it, just as the first three did.
    EXPECT_EQ(run.finish(), 1);
    EXPECT_EQ(run.tree.queued(), 0u);
    EXPECT_EQ(run.tree.progress(), "");
}

TEST_F(CompareTreeTest, RetryAbortAndIgnoreAfterAFailedRow)
{
    for (const char *f : {"a", "b", "c"}) {
        writeFile(left, f, "left", kT);
        writeFile(right, f, "rite", kT + 1);
    }
    // How many of the next comparisons fail. Each failure lowers it, so with 1 the first row fails
    // once and a second try succeeds.
    int failures = 1;
    // Stands in for reading the contents. The result 2 makes a row "change".
    run.tree.setFileCompareHook(
        [&](ContentReader &, ContentReader &, const FileInfo &i, const FileInfo &) -> int {
            if (failures > 0) {
                --failures;
                throw FileError("cannot read " + i.name);
            }
            return 2;
        });
    std::vector<ErrorAnswer> answers;
    std::vector<std::string> messages;
    run.tree.setErrorHandler([&](Node &, const std::string &m) {
        messages.push_back(m);
        // Answers are used up from the front, so a test has to supply one for every question it
        // causes; front() on an empty vector is undefined.
        const ErrorAnswer a = answers.front();
        answers.erase(answers.begin());
        return a;
    });

    // Row a fails, is asked about and tried again. The counter is then 0, so there is one message
    // and all three rows are decided.
    answers = {ErrorAnswer::Retry};
    run.start(left, right);
    run.finish();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Error comparing\n" + left + "/a\nvs\n" + right + "/a:\ncannot read " +
                               left + "/a");
    EXPECT_EQ(rows(run.tree.top()),
              (std::vector<std::string>{"a change", "b change", "c change"}));

    failures = 1;
    // Abort drops the whole queue: b and c stay unknown though they never failed, and the tree is
    // no longer busy. The failed row keeps the error as its note.
    answers = {ErrorAnswer::Abort};
    run.tree.restart();
    run.finish();
    EXPECT_EQ(rows(run.tree.top()),
              (std::vector<std::string>{"a unknown", "b unknown", "c unknown"}));
    EXPECT_FALSE(run.tree.busy());
    EXPECT_EQ(run.find("a")->note, "cannot read " + left + "/a");

    failures = 1;
    // Ignore gives up on the failed row alone; the rows after it are still compared.
    answers = {ErrorAnswer::Ignore};
    run.tree.restart();
    run.finish();
    EXPECT_EQ(rows(run.tree.top()),
              (std::vector<std::string>{"a unknown", "b change", "c change"}));
}

// The answer comes back for a row queued before the restart. It must not be applied to the new
// tree, where it would queue row a a second time.
TEST_F(CompareTreeTest, AQuestionOpenDuringARestartEndsTheSlice)
{
    writeFile(left, "a", "left", kT);
    writeFile(right, "a", "rite", kT + 1);
    run.tree.setFileCompareHook(
        [](ContentReader &, ContentReader &, const FileInfo &, const FileInfo &) -> int {
            throw FileError("no");
        });
    run.tree.setErrorHandler([&](Node &, const std::string &) {
        run.tree.restart(); // what a nested event loop under the question box may do
        return ErrorAnswer::Retry;
    });
    run.start(left, right);
    // A single slice by hand: the hook fails every time and the handler restarts every time, so
    // finish() would go on until its limit.
    run.scheduler.slicePending = false;
    run.tree.updateIdle();
    EXPECT_EQ(run.status("a"), "unknown");
    EXPECT_EQ(run.tree.queued(), 1u); // queued by the new restart, once
}

TEST_F(CompareTreeTest, ADirectoryVanishingBeforeItIsListed)
{
    writeFile(left, "sub/x", "x");
    writeFile(right, "sub/x", "x");
    std::vector<std::string> messages;
    run.tree.setErrorHandler([&](Node &, const std::string &m) {
        messages.push_back(m);
        return ErrorAnswer::Ignore;
    });
    run.tree.setPrefetchThreads(0); // no listing made ahead, before the directory goes
    run.start(left, right);
    // The row for sub exists since start(), but its own listing is made by a later slice, which
    // now finds the right side gone.
    std::filesystem::remove_all(right + "/sub");
    run.finish();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(right + "/sub"), std::string::npos) << messages[0];
    // The error was ignored, so the row keeps the status it had before it was listed.
    EXPECT_EQ(run.status("sub"), "empty");
    // The first level failing: the top row stays empty and the error is returned.
    std::filesystem::remove_all(right);
    makeDir(dir.path(), "right");
    std::filesystem::remove_all(right);
    const auto error = run.tree.restart();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(run.tree.top()->status, Status::Empty);
}

TEST_F(CompareTreeTest, LinkLoopsSpecialFilesAndOddNames)
{
    // Both links lead back to a directory above or to the same one, so following them would never
    // end. Opening the pipe to read would block until a writer came.
    for (const std::string &side : {left, right}) {
        writeFile(side, "sub/file", "x", kT);
        ::symlink("..", (side + "/sub/up").c_str());
        ::symlink(".", (side + "/self").c_str());
        ::mkfifo((side + "/pipe").c_str(), 0600);
        writeFile(side, "new\nline", "x", kT);
        // The byte 0xff is not valid UTF-8. The dates differ, so the files have to be opened by
        // that very name, and it must reach the file system unchanged.
        writeFile(side, "bad\xff", "left or right", side == left ? kT : kT + 1);
    }
    run.start(left, right);
    // The limit ends a comparison that runs in circles; fewer than 100 slices means that the queue
    // ran empty.
    EXPECT_LT(run.finish(100), 100);
    EXPECT_EQ(rows(run.tree.top()),
              (std::vector<std::string>{"bad\xff equal", "new\nline equal",
                                        "pipe equal", "self/ equal", "sub/ equal",
                                        "sub/file equal", "sub/up/ equal"}));
    EXPECT_FALSE(run.find("self")->note.empty());
    EXPECT_EQ(run.find("pipe")->type, "fifo");
}

TEST_F(CompareTreeTest, LocalChangeListDecidesInsideItsDirectoryOnly)
{
    writeFile(left, "listed", "one", kT);
    writeFile(right, "listed", "two", kT + 1);
    writeFile(left, "unlisted", "one", kT);
    writeFile(right, "unlisted", "two", kT + 1);
    // The list covers the directory on the right and names one file in it. The other pair counts
    // as equal although its contents differ.
    run.tree.setChangeList(ChangeList{right, {right + "/listed"}});
    run.start(left, right);
    run.finish();
    EXPECT_EQ(rows(run.tree.top()), (std::vector<std::string>{"listed change", "unlisted equal"}));
    // A list for some other directory says nothing about these files, so both pairs are compared
    // by content.
    run.tree.setChangeList(ChangeList{dir.path() + "/elsewhere", {}});
    run.tree.restart();
    run.finish();
    EXPECT_EQ(rows(run.tree.top()),
              (std::vector<std::string>{"listed change", "unlisted change"}));
}

TEST_F(CompareTreeTest, CopiesAskFirstAndRespectProtection)
{
    writeFile(left, "deep/er/only-left.txt", "fresh");
    writeFile(left, "both.txt", "new text", kT);
    writeFile(right, "both.txt", "old", kT + 1);
    run.start(left, right);
    run.finish();

    std::vector<std::string> asked;
    // Captured by reference: changing it later changes what `confirm` replies.
    bool answer = false;
    auto confirm = [&](const std::string &title, const std::string &text) {
        asked.push_back(title + "|" + text);
        return answer;
    };
    Node *only = run.find("deep/er/only-left.txt");
    ASSERT_TRUE(only);
    const std::string target = right + "/deep/er/only-left.txt";
    EXPECT_EQ(run.tree.copyDestination(only, Side::Left), target);
    // The side is the source of the copy. Refused, it creates neither the file nor the directories
    // that the question announced.
    EXPECT_FALSE(run.tree.copyFile(only, Side::Left, confirm));
    EXPECT_EQ(asked.back(), "Copy file?|Copy\n" + left + "/deep/er/only-left.txt\nto\n" + target +
                                " ?\nCreating Directory\n" + right + "/deep/er ?");
    EXPECT_FALSE(std::filesystem::exists(right + "/deep"));
    answer = true;
    EXPECT_TRUE(run.tree.copyFile(only, Side::Left, confirm));
    EXPECT_EQ(readText(target), "fresh");
    // The row takes its new status from the copy itself, without a restart.
    EXPECT_EQ(only->status, Status::Equal);

    Node *both = run.find("both.txt");
    EXPECT_TRUE(run.tree.copyFile(both, Side::Right, confirm));
    EXPECT_EQ(asked.back(), "Overwrite file?|Copy\n" + right + "/both.txt\noverwriting\n" + left +
                                "/both.txt ?");
    EXPECT_EQ(readText(left + "/both.txt"), "old");

    // Protection concerns the side written to. A copy from right to left is now refused before any
    // question is asked, so the number of questions stays the same.
    run.tree.protectSide(Side::Left);
    const size_t questions = asked.size();
    EXPECT_FALSE(run.tree.copyFile(both, Side::Right, confirm));
    EXPECT_EQ(asked.size(), questions);
    // A restart lifts the protection.
    run.tree.restart();
    EXPECT_FALSE(run.tree.isProtected(Side::Left));
}

TEST_F(CompareTreeTest, AFailedCopyLeavesTheTargetIntact)
{
    writeFile(left, "f.txt", "replacement", kT);
    writeFile(right, "f.txt", "precious", kT + 1);
    run.start(left, right);
    run.finish();
    Node *f = run.find("f.txt");
    std::filesystem::remove(left + "/f.txt"); // the source vanished
    // The question is answered with yes, so the failure comes from the copy itself.
    EXPECT_THROW(run.tree.copyFile(f, Side::Left, [](auto &, auto &) { return true; }),
                 FileError);
    EXPECT_EQ(readText(right + "/f.txt"), "precious");
    // A single entry on the right: no temporary file has been left beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(right), {}), 1);
    EXPECT_EQ(f->status, Status::Change);
}

TEST_F(CompareTreeTest, CreateDirOnTheMissingSide)
{
    writeFile(right, "only-right/x", "x");
    // No slice is needed, as the first listing already has a row for the directory.
    run.start(left, right);
    Node *d = run.find("only-right");
    std::string asked;
    EXPECT_TRUE(run.tree.createDir(d, Side::Left, [&](const std::string &t, const std::string &m) {
        asked = t + "|" + m;
        return true;
    }));
    EXPECT_EQ(asked, "Create dir?|Create\n" + left + "/only-right ?");
    EXPECT_TRUE(std::filesystem::is_directory(left + "/only-right"));
}

TEST_F(CompareTreeTest, PruneEqualKeepsWhatDiffers)
{
    writeFile(left, "eq/x", "x", kT);
    writeFile(right, "eq/x", "x", kT);
    writeFile(left, "ne/x", "x", kT);
    writeFile(right, "ne/x", "y", kT + 1);
    writeFile(left, "ne/same", "s", kT);
    writeFile(right, "ne/same", "s", kT);
    writeFile(left, "z", "z", kT);
    writeFile(right, "z", "z", kT);
    run.start(left, right);
    run.finish();
    // A directory stays for what differs below it: ne/ is kept because of ne/x but loses its equal
    // file, while eq/ goes as a whole.
    run.tree.pruneEqual();
    EXPECT_EQ(rows(run.tree.top()), (std::vector<std::string>{"ne/ change", "ne/x change"}));
}

TEST_F(CompareTreeTest, WorkAheadOnOtherThreadsGivesTheSameTree)
{
    // A tree of many small differences: every kind of row, several levels deep.
    for (int i = 0; i < 300; ++i) {
        // The names spread the files over 7 directories with 3 in each: 31 gives d3/e1/f31.
        const std::string f = "d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3) + "/f" +
                              std::to_string(i);
        const std::string text = "line " + std::to_string(i) + "\n";
        // In turn: same content and date, a later date only, one more character, other line ends,
        // left only and right only.
        switch (i % 6) {
        case 0: writeFile(left, f, text, kT); writeFile(right, f, text, kT); break;
        case 1: writeFile(left, f, text, kT); writeFile(right, f, text, kT + 1); break;
        case 2: writeFile(left, f, text, kT); writeFile(right, f, text + "x", kT + 1); break;
        case 3: writeFile(left, f, "a\r\n" + text, kT); writeFile(right, f, "a\n" + text, kT + 1); break;
        case 4: writeFile(left, f, text); break;
        default: writeFile(right, f, text); break;
        }
    }
    std::vector<std::vector<std::string>> results;
    for (int threads : {0, 3}) {
        TreeRun r;
        r.tree.setPrefetchThreads(threads);
        r.start(left, right);
        r.finish();
        results.push_back(rows(r.tree.top()));
    }
    // 300 files, 7 outer directories and 7 times 3 inner ones: 328 rows.
    EXPECT_EQ(results[0].size(), 300u + 7 + 21);
    EXPECT_EQ(results[0], results[1]);
    // Settings changed after rows were queued: what was done ahead is done again.
    writeFile(left, "top.txt", "a\r\n", kT);
    writeFile(right, "top.txt", "a\n", kT + 1);
    TreeRun r;
    r.tree.setPrefetchThreads(3);
    r.start(left, right);
    // Changed between start() and finish(), when worker threads may already have compared rows
    // under the old setting; those results must not be used.
    resetPreferences({{"dir,comparelevel", "2"}});
    r.finish();
    EXPECT_EQ(r.status("top.txt"), "change"); // line ends differ as bytes
    // File 3 is of the kind that differs in line ends only, so it shows whether a row deep in the
    // tree follows the new setting too.
    EXPECT_EQ(r.status("d3/e0/f3"), "change");
    // Put back for tests that do not reset the preferences themselves.
    resetPreferences();
}

TEST(CopyFileSafely, KeepsModeAndDateAndNeverLeavesAPartialTarget)
{
    TempDir dir;
    const std::string src = writeFile(dir.path(), "src", "content", kT);
    ::chmod(src.c_str(), 0751);
    const std::string dst = dir.path() + "/a/b/dst";
    // The last argument allows missing directories to be made. Without it a/b is not created and
    // the copy fails.
    EXPECT_THROW(copyFileSafely(src, dst, false), FileError);
    copyFileSafely(src, dst, true);
    struct stat st;
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtime, kT);
    EXPECT_EQ(readText(dst), "content");
    // A directory in the way of the rename: the error says so and no temporary file stays.
    makeDir(dir.path(), "a/b/blocked/inner");
    // A file cannot be renamed over a directory, so the copy fails at its last step, after the
    // content has been written.
    EXPECT_THROW(copyFileSafely(src, dir.path() + "/a/b/blocked", false), FileError);
    // Just dst and blocked; a temporary file left behind would be a third entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() + "/a/b"), {}), 2);
}
