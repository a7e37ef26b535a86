// The merge window on real comparisons: it opens by itself after a three-way or conflict run,
// selections by key and menu rewrite only their block, navigation, saving (line ends, the
// questions, a failed save) and Git's index, all answered through the scripted dialogs.

#include "common/guiapp.h"
#include "common/runprogram.h"
#include "common/tempdir.h"
#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/providers.h"
#include "diffwin/sessionops.h"
#include "merge/install.h"
#include "merge/mergewindow.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/fakedialogs.h"
#include "toolkit/textpane.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QStandardPaths>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <sstream>

namespace kelvo::session {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// ChangeRecord. A failed comparison then prints a block as {2 1 2 1} instead of raw bytes.
inline void PrintTo(const ChangeRecord &c, std::ostream *os)
{
    *os << "{" << c.line1 << " " << c.n1 << " " << c.line2 << " " << c.n2 << "}";
}
} // namespace kelvo::session

namespace fs = std::filesystem;
using namespace kelvo::merge;
using kelvo::diffwin::DiffWindow;
using kelvo::startup::Pref;
using kelvo::test::readWholeFile;
using kelvo::test::TempDir;
using kelvo::toolkit::FakeDialogs;

namespace {

// Puts a line break after each item, the last one too. A text whose last line has no line end is
// built by adding that line as a plain string, as in lines({"a", "b"}) + "c".
std::string lines(std::initializer_list<const char *> items)
{
    std::string out;
    for (const char *i : items)
        out += std::string(i) + "\n";
    return out;
}

// Holds one diff window at a time, made by newWindow, with its input files in m_dir. The tests
// start a comparison through run or runConflict, or set up the session themselves when an option
// must be in place before doDiff, and then work on the merge window that belongs to the diff
// window.
class MergeWin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kelvo::test::guiApplication();
        std::ostringstream err;
        // Preferences are read from a path in the temporary home, so the settings of the person
        // running the tests have no influence.
        Pref().getOptions(m_home.path() + "/.kelvorc", err);
        Pref().set("ignore", " ");
        kelvo::startup::globals().autoclose = false;
        // The providers and the staging services are shared by the whole process, so they are set
        // again before each test, which also undoes what an earlier test put there.
        auto &p = kelvo::diffwin::providers();
        kelvo::diffwin::install(p);
        kelvo::merge::install(p);
        // Reports no version control for any file, so a save ends in a plain confirmation. The
        // test for Git's index puts its own function here.
        stagingServices().detectSystem = [](const std::string &) { return std::string(); };
    }
    void TearDown() override
    {
        if (m_w)
            m_w->dispose();
        // Nothing runs an event loop between the tests, so objects waiting for deleteLater would
        // live on into the next one; this delivers their deletion now.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Disposes of the window before it, so after a second run or runConflict in one test the
    // earlier merge window must no longer be used. The new window has a new session, and values
    // such as mergeFile have to be set again.
    DiffWindow &newWindow()
    {
        if (m_w)
            m_w->dispose();
        m_w = kelvo::diffwin::makeDiffWin();
        return *m_w;
    }
    // A comparison of left and right (against the ancestor when one is given), run the way
    // start-up runs it.
    MergeWindow *run(const std::string &ancestor, const std::string &left, const std::string &right)
    {
        DiffWindow &w = newWindow();
        auto &s = w.session();
        kelvo::session::setSideFile(s, kelvo::session::Side::Left, m_dir.write("left.txt", left));
        kelvo::session::setSideFile(s, kelvo::session::Side::Right,
                                    m_dir.write("right.txt", right));
        // An empty ancestor text stands for a two-way run.
        if (!ancestor.empty())
            s.ancestorFile = m_dir.write("ancestor.txt", ancestor);
        kelvo::diffwin::doDiff(w);
        // Null when the comparison opened no merge window, which several tests expect.
        return mergeWindowOf(w);
    }
    MergeWindow *runConflict(const std::string &content)
    {
        DiffWindow &w = newWindow();
        kelvo::diffwin::startConflictDiff(w, m_dir.write("conflict.txt", content));
        kelvo::diffwin::doDiff(w);
        return mergeWindowOf(w);
    }
    static std::string text(MergeWindow *m) { return m->text()->text().toStdString(); }
    // Finds a menu entry by what the user reads: the & of the keyboard mnemonic is removed, and of
    // the entry's text only the part before a tab counts, where a shortcut may follow. Returns
    // null when the entry does not exist.
    static QAction *action(QWidget *window, const QString &menu, const QString &entry)
    {
        for (QAction *top : window->findChild<QMenuBar *>()->actions())
            if (top->text().remove('&') == menu)
                for (QAction *a : top->menu()->actions())
                    if (a->text().remove('&').section('\t', 0, 0) == entry)
                        return a;
        return nullptr;
    }

    TempDir m_home, m_dir;
    DiffWindow *m_w = nullptr;
};

// Three blocks: a right-side change, a conflict, a left-side deletion.
const std::string kAncestor = lines({"a", "b", "c", "d", "e", "f", "g"});
// Left changes c, right changes b and c. These lines touch, so the comparison sees one block of
// two lines, {2 2 2 2}. The missing f is the other one, {6 0 6 1}.
const std::string kLeft = lines({"a", "b", "C1", "d", "e", "g"});
const std::string kRight = lines({"a", "B", "C2", "d", "e", "f", "g"});

} // namespace

TEST_F(MergeWin, OpensAfterAThreeWayRunOnTheFirstConflict)
{
    // Block 0 is a against x, which the right side alone changed, so its text is taken without a
    // conflict. Block 1 is L against R, added by both sides; it starts with both texts, left
    // first, and is the one the window opens on.
    MergeWindow *m = run(kAncestor, lines({"a", "b", "c", "L", "d"}), lines({"x", "b", "c", "R", "d"}));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->isVisible());
    EXPECT_EQ(m->windowTitle().toStdString(), "Merge result: left.txt vs right.txt");
    EXPECT_EQ(text(m), lines({"x", "b", "c", "L", "R", "d"}));
    EXPECT_EQ(m->currentBlock(), 1);
    EXPECT_EQ(m->currentSelection(), Selection::LeftRight);
    EXPECT_EQ(m->status().toStdString(), "*** Left: Add, Right: Add");
    EXPECT_EQ(m_w->session().currHighLight.value_or(-1), 1); // the diff window shows it too
    // isVisibleTo asks whether the button would show when its window does, so the answer does not
    // depend on the window's own state.
    EXPECT_TRUE(m->findChild<QPushButton *>("nextConflict")->isVisibleTo(m));
    EXPECT_NE(action(m, "Goto", "Next Conflict"), nullptr);

    // Equal files open no window; a two-way run opens none either.
    EXPECT_EQ(run(kAncestor, "same\n", "same\n"), nullptr);
    EXPECT_EQ(run("", kLeft, kRight), nullptr);
}

TEST_F(MergeWin, SelectionsRewriteOnlyTheirBlockAlsoBetweenEmptyNeighbours)
{
    // The conflict markers' own blocks ("Pure"): {1 1 1 1}, {2 0 2 1} empty on the left, and
    // {2 1 3 1}, with no equal line between them: the worst case for the marks.
    DiffWindow &w = newWindow();
    // Of each marker pair the first part goes to the right side and the second to the left, so R1
    // stands alone and the middle block is empty on the left.
    kelvo::diffwin::startConflictDiff(
        w, m_dir.write("pure.txt", lines({"<<<<<<< a", "R0", "=======", "L0", ">>>>>>> b",
                                          "<<<<<<< a", "R1", "=======", ">>>>>>> b",
                                          "<<<<<<< a", "R2", "=======", "L2", ">>>>>>> b",
                                          "end"})));
    // Must be set before doDiff, which forms the blocks.
    w.session().modetype = "Pure";
    kelvo::diffwin::doDiff(w);
    MergeWindow *m = mergeWindowOf(w);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->data().blockCount(), 3);
    EXPECT_EQ(text(m), "R0\nR1\nR2\nend\n");
    struct Step
    {
        int block;
        Selection code;
        const char *text;
    };
    using S = Selection;
    // The steps run one after another on the same window, so an expected text contains the
    // selections made before it. Step five has L0 from step four; step six then turns L2 into R2
    // and L2. For block 1, Left means no line, and LeftRight and RightLeft both give R1.
    const Step steps[] = {
        {1, S::Left, "R0\nR2\nend\n"},
        {1, S::Right, "R0\nR1\nR2\nend\n"},
        {1, S::LeftRight, "R0\nR1\nR2\nend\n"},
        {0, S::Left, "L0\nR1\nR2\nend\n"},
        {2, S::Left, "L0\nR1\nL2\nend\n"},
        {2, S::RightLeft, "L0\nR1\nR2\nL2\nend\n"},
        {0, S::Right, "R0\nR1\nR2\nL2\nend\n"},
        {1, S::Left, "R0\nR2\nL2\nend\n"},
        {0, S::LeftRight, "L0\nR0\nR2\nL2\nend\n"},
        {1, S::RightLeft, "L0\nR0\nR1\nR2\nL2\nend\n"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::to_string(s.block) + " -> " + std::to_string(selectionCode(s.code)));
        m->selectMerge2(s.block, s.code);
        EXPECT_EQ(text(m), s.text);
        // The window changes its text block by block. This compares it with a text built anew from
        // the selections, so a mark that slipped shows up at the step that moved it.
        EXPECT_EQ(text(m), mergedText(m->data(), m->selections()));
    }
}

TEST_F(MergeWin, KeysOnTheWindowSelectAndStepButNotFromInsideTheText)
{
    // The conflict starts with the right side's lines, B and C2, so the Left key below makes a
    // visible change.
    MergeWindow *m = run(kAncestor, kLeft, kRight);
    ASSERT_NE(m, nullptr);
    // Blocks: {2 2 2 2} a conflict (b/C1 vs B/C2), {6 0 6 1} "Left: Delete".
    ASSERT_EQ(m->data().blockCount(), 2);
    EXPECT_EQ(m->currentBlock(), 0);
    QWidget *window = m->focusTarget();
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_EQ(m->currentSelection(), Selection::Left);
    EXPECT_EQ(text(m), lines({"a", "b", "C1", "d", "e", "g"}));
    EXPECT_EQ(action(m, "Select", "Left")->isChecked(), true);
    // Down moves to the next block and leaves the selections alone. Block 1 already has Left,
    // because the left side's deletion was taken.
    QTest::keyClick(window, Qt::Key_Down);
    EXPECT_EQ(m->currentBlock(), 1);
    EXPECT_EQ(m->currentSelection(), Selection::Left);
    EXPECT_EQ(m->status().toStdString(), "Left: Delete");
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(text(m), lines({"a", "b", "C1", "d", "e", "f", "g"}));

    // Inside the text the same keys only move the cursor.
    m->text()->setFocus();
    const std::string before = text(m);
    // Up with no modifier, with Ctrl and with Shift would step through the blocks if the window
    // took them, so both the block and the text are compared afterwards.
    for (auto [key, mods] : {std::pair{Qt::Key_Left, Qt::NoModifier},
                             {Qt::Key_Up, Qt::NoModifier},
                             {Qt::Key_Up, Qt::ControlModifier},
                             {Qt::Key_Up, Qt::ShiftModifier}})
        QTest::keyClick(m->text(), key, mods);
    EXPECT_EQ(m->currentBlock(), 1);
    EXPECT_EQ(text(m), before);
    // Escape gives the keyboard back to the window, where Ctrl+Up steps again.
    QTest::keyClick(m->text(), Qt::Key_Escape);
    EXPECT_EQ(m->focusWidget(), window);
    QTest::keyClick(window, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(m->currentBlock(), 0);
}

TEST_F(MergeWin, StepsByOneTenAndToConflicts)
{
    // 25 changed lines apart from each other; the right side changed all of them, the left
    // side changed lines 6 and 16 too (conflicts at blocks 5 and 15).
    std::string anc, left, right;
    for (int i = 0; i < 25; ++i) {
        const std::string n = std::to_string(i);
        anc += "keep" + n + "\nold" + n + "\n";
        // The unchanged keep line before each changed one stops neighbours from joining into one
        // block, so block i is line pair i.
        left += "keep" + n + "\n" + (i == 5 || i == 15 ? "left" : "old") + n + "\n";
        right += "keep" + n + "\nright" + n + "\n";
    }
    MergeWindow *m = run(anc, left, right);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->data().blockCount(), 25);
    EXPECT_EQ(m->currentBlock(), 5);
    struct Step { int delta; int block; };
    // Small steps stop at the ends: from 16, ten further is 26 and becomes 24. A step of 1000 or
    // -1000 goes to the next or previous conflict: from 24 back to 15, then 5. With no conflict
    // left in that direction it goes to the first or last block, here 0 and 24.
    const Step steps[] = {{1, 6},     {10, 16},   {10, 24},  {1, 24},  {-1000, 15}, {-1000, 5},
                          {-1000, 0}, {1000, 5},  {1000, 15}, {1000, 24}, {-10, 14}, {-10, 4},
                          {-10, 0},   {-1, 0}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.delta);
        m->nextMerge(s.delta);
        EXPECT_EQ(m->currentBlock(), s.block);
        // The diff window must follow each step, so its highlighted block is checked with the
        // merge window's.
        EXPECT_EQ(m_w->session().currHighLight.value_or(-1), s.block);
    }
}

TEST_F(MergeWin, EditsOutsideABlockSurviveItsNewSelection)
{
    MergeWindow *m = run(kAncestor, kLeft, kRight);
    ASSERT_NE(m, nullptr);
    kelvo::toolkit::TextPane *t = m->text();
    // An edit in the first equal stretch and one in the second block.
    t->insert({1, 1}, QStringLiteral("+edit"));
    const auto second = t->mark(QStringLiteral("merges1"));
    ASSERT_TRUE(second.has_value());
    // Block 1 starts out empty, as left deleted the line; Right brings f in.
    m->selectMerge2(1, Selection::Right);
    // Text inserted right at the mark belongs to the block: "typed" stands before f, and the last
    // selection in this test removes both.
    t->insert(*t->mark(QStringLiteral("merges1")), QStringLiteral("typed\n"));
    EXPECT_EQ(text(m), lines({"a+edit", "B", "C2", "d", "e", "typed", "f", "g"}));
    // A new selection of block 0 keeps both edits; block 1's own text would be replaced.
    m->selectMerge2(0, Selection::Left);
    EXPECT_EQ(text(m), lines({"a+edit", "b", "C1", "d", "e", "typed", "f", "g"}));
    m->selectMerge2(1, Selection::Left);
    EXPECT_EQ(text(m), lines({"a+edit", "b", "C1", "d", "e", "g"}));
}

TEST_F(MergeWin, SavesWithTheChosenLineEndAndKeepsAMissingLastLineEnd)
{
    // No file ends with a line break. Left changes the first line and right the last, so both
    // changes are taken, and the result must end in a bare C.
    MergeWindow *m = run(lines({"a", "b"}) + "c", lines({"A", "b"}) + "c", lines({"a", "b"}) + "C");
    ASSERT_NE(m, nullptr);
    const std::string out = m_dir.path() + "/out.txt";
    // With a file already chosen, the save asks for no name, and the confirmation is the single
    // dialog.
    m_w->session().mergeFile = out; // as -o gives it
    FakeDialogs fake;
    m->setLineEnd("crlf");
    EXPECT_TRUE(action(m, "Config", "Line end CRLF")->isChecked());
    EXPECT_TRUE(m->saveMerge());
    EXPECT_EQ(readWholeFile(out), "A\r\nb\r\nC");
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title.toStdString(), "Diff");
    EXPECT_EQ(fake.calls[0].text.toStdString(), "Saved merge to file " + out + ".");

    // The last line with its line end: every line ends with CR LF.
    MergeWindow *m2 = run(lines({"a", "b"}), lines({"A", "b"}), lines({"a", "b", "c"}));
    ASSERT_NE(m2, nullptr);
    m_w->session().mergeFile = out;
    m2->setLineEnd("crlf");
    EXPECT_TRUE(m2->saveMerge());
    EXPECT_EQ(readWholeFile(out), "A\r\nb\r\nc\r\n");
}

TEST_F(MergeWin, AFailedSaveKeepsTheOldFileAndSaysWhy)
{
    MergeWindow *m = run(kAncestor, kLeft, kRight);
    ASSERT_NE(m, nullptr);
    const std::string out = m_dir.path() + "/out";
    // A directory at the target path makes the write fail for whatever user runs the test, which
    // taking away write permission would not do for root.
    fs::create_directory(out); // the target was replaced by a directory
    m_dir.write("out/keep", "kept\n");
    FakeDialogs fake;
    // Answers the file dialog with the path of the directory.
    fake.answers << out.c_str();
    m_w->session().mergeFile.clear();
    m_w->session().leftLabel = "other"; // no original side to offer: the file dialog asks
    m_w->session().rightLabel = "other";
    EXPECT_FALSE(m->saveMerge());
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].kind.toStdString(), "saveFile");
    EXPECT_EQ(fake.calls[1].title.toStdString(), "File error");
    EXPECT_NE(fake.calls[1].text.toStdString().find("is a directory"), std::string::npos);
    EXPECT_EQ(readWholeFile(out + "/keep"), "kept\n");
    // A path that failed must not be remembered, or a later save would go to it again without
    // asking.
    EXPECT_TRUE(m_w->session().mergeFile.empty()); // the next save asks again
}

TEST_F(MergeWin, TheFirstSaveOfAConflictFileOffersToOverwriteIt)
{
    const std::string content = lines({"top", "<<<<<<< HEAD", "ours", "=======", "theirs",
                                       ">>>>>>> other", "bottom"});
    MergeWindow *m = runConflict(content);
    ASSERT_NE(m, nullptr);
    // The text before ======= is the right side and is what the merge starts with; the Left key
    // below switches to "theirs".
    EXPECT_EQ(text(m), lines({"top", "ours", "bottom"}));
    EXPECT_NE(action(m, "Config", "Pure"), nullptr);
    QTest::keyClick(m->focusTarget(), Qt::Key_Left);
    FakeDialogs fake;
    fake.answers << "yes";
    EXPECT_TRUE(m->saveMerge());
    const std::string file = m_w->session().conflictFile;
    EXPECT_EQ(readWholeFile(file), lines({"top", "theirs", "bottom"}));
    ASSERT_GE(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title.toStdString(), "Save merge file");
    EXPECT_EQ(fake.calls[0].text.toStdString(),
              "Do you want to overwrite the original conflict file?");
    // The chosen file is kept: a second save asks nothing but the confirmation.
    fake.calls.clear();
    EXPECT_TRUE(m->saveMerge());
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title.toStdString(), "Diff");

    // "No": the file dialog (the sides are halves of the conflict file, not files to offer).
    m = runConflict(content);
    ASSERT_NE(m, nullptr);
    const std::string other = m_dir.path() + "/chosen.txt";
    fake.calls.clear();
    // Two answers in the order of the questions: "no" to overwriting, then the path for the file
    // dialog that follows.
    fake.answers << "no" << other.c_str();
    EXPECT_TRUE(m->saveMerge());
    EXPECT_EQ(fake.calls[1].kind.toStdString(), "saveFile");
    EXPECT_EQ(readWholeFile(other), lines({"top", "ours", "bottom"}));
}

TEST_F(MergeWin, ABrokenConflictFileIsReportedAndNotMerged)
{
    FakeDialogs fake;
    MergeWindow *m = runConflict(lines({"a", "<<<<<<< x", "b", "=======", "c"}));
    EXPECT_EQ(m, nullptr);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title.toStdString(), "Kelvo Error");
    EXPECT_NE(fake.calls[0].text.toStdString().find(
                  "line 5: the block opened on line 2 is not closed"),
              std::string::npos)
        << fake.calls[0].text.toStdString();
}

TEST_F(MergeWin, TheToolsMenuMergeOffersTheOriginalFiles)
{
    DiffWindow &w = newWindow();
    kelvo::session::setSideFile(w.session(), kelvo::session::Side::Left,
                                m_dir.write("l.txt", "a\nL\n"));
    kelvo::session::setSideFile(w.session(), kelvo::session::Side::Right,
                                m_dir.write("r.txt", "a\nR\n"));
    kelvo::diffwin::doDiff(w);
    // A comparison without an ancestor opens no merge by itself, so makeMergeWin is called as the
    // menu would.
    ASSERT_EQ(mergeWindowOf(w), nullptr);
    MergeWindow *m = makeMergeWin(w);
    ASSERT_NE(m, nullptr);
    // Without an ancestor nothing tells which side changed: the right text is taken and the status
    // stays empty.
    EXPECT_EQ(text(m), "a\nR\n");
    EXPECT_EQ(m->status().toStdString(), "");
    FakeDialogs fake;
    // The answer is the position of the button in the list checked below: 0 is Left, 3 would be
    // Cancel.
    fake.answers << "0"; // Left
    QTest::keyClick(m->focusTarget(), Qt::Key_Left);
    EXPECT_TRUE(m->saveMerge());
    ASSERT_GE(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].kind.toStdString(), "choose");
    EXPECT_EQ(fake.calls[0].text.toStdString(), "Overwrite file or Browse?\nLeft: " +
                                                    m_dir.path() + "/l.txt\nRight: " +
                                                    m_dir.path() + "/r.txt");
    EXPECT_EQ(fake.calls[0].buttons.join(",").toStdString(), "Left,Right,Browse,Cancel");
    EXPECT_EQ(readWholeFile(m_dir.path() + "/l.txt"), "a\nL\n");

    // Equal files: the right file, no current block, nothing to step to.
    kelvo::session::setSideFile(w.session(), kelvo::session::Side::Right,
                                m_dir.write("r.txt", "a\nL\n"));
    kelvo::diffwin::doDiff(w);
    m = makeMergeWin(w);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(text(m), "a\nL\n");
    // -1 stands for no current block. Stepping and selecting must accept it and change nothing.
    EXPECT_EQ(m->currentBlock(), -1);
    m->nextMerge(1);
    m->selectMergeAll(Selection::Left);
    EXPECT_EQ(m->currentBlock(), -1);
    EXPECT_EQ(text(m), "a\nL\n");
}

TEST_F(MergeWin, ASavedMergeInAGitWorkingTreeCanBeAddedToTheIndex)
{
    if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
        GTEST_SKIP() << "git is not installed";
    // Looks for a .git entry beside the saved file, so the answer depends on the repository made
    // below.
    stagingServices().detectSystem = [](const std::string &file) {
        return fs::exists(fs::path(file).parent_path() / ".git") ? std::string("GIT")
                                                                 : std::string();
    };
    // Runs Git in the test's folder, waits for it to end and returns what it printed, without the
    // final line break, ready to compare.
    auto git = [this](const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(QString::fromStdString(m_dir.path()));
        p.start(QStringLiteral("git"), args);
        p.waitForFinished();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString();
    };
    git({"init", "-q"});
    MergeWindow *m = run(kAncestor, kLeft, kRight);
    ASSERT_NE(m, nullptr);
    const std::string out = m_dir.path() + "/merged.txt";
    m_w->session().mergeFile = out;
    FakeDialogs fake;
    fake.answers << "yes";
    EXPECT_TRUE(m->saveMerge());
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].text.toStdString(),
              "Saved merge to file " + out + ".\nAdd it to GIT index?");
    EXPECT_EQ(fake.calls[0].buttons.join(",").toStdString(), "yes,no");
    // The compared files lie in the same folder but are untracked, so the list proves that the
    // save added its own file and nothing else.
    EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "merged.txt");
}

TEST_F(MergeWin, WorkInTheMergeIsNotDroppedUnasked)
{
    MergeWindow *m = run(kAncestor, kLeft, kRight);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->hasUnsavedChanges());
    m->text()->insert({1, 0}, QStringLiteral("mine "));
    EXPECT_TRUE(m->hasUnsavedChanges());
    const std::string edited = text(m);

    FakeDialogs fake;
    fake.answers << "no";
    // Answered "no", the new comparison must leave the same window with the typed text in place.
    kelvo::diffwin::doDiff(*m_w); // the comparison again: the merge would be built anew
    EXPECT_EQ(mergeWindowOf(*m_w), m);
    EXPECT_EQ(text(m), edited);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title.toStdString(), "Merge");

    fake.answers << "no";
    // closeMerge returns false when the user declines, and the window stays open.
    EXPECT_FALSE(m->closeMerge());
    EXPECT_TRUE(m->isVisible());
    EXPECT_EQ(fake.calls.back().title.toStdString(), "Close merge");

    // Gives the save a name, so that no file dialog uses up an answer.
    m_w->session().mergeFile = m_dir.path() + "/saved.txt";
    EXPECT_TRUE(m->saveMerge());
    fake.calls.clear();
    EXPECT_TRUE(m->closeMerge()); // saved: nothing to ask
    EXPECT_TRUE(fake.calls.empty());
    // From here on m is no longer valid to use. Closing also has to empty the merge data in the
    // session, which the next two checks look at.
    EXPECT_EQ(mergeWindowOf(*m_w), nullptr);
    EXPECT_TRUE(m_w->session().mergeSelection.empty());
    EXPECT_FALSE(m_w->session().leftMergeData.has_value());
}

TEST_F(MergeWin, BytesThatAreNotUtf8AreSavedAsTheyWere)
{
    // Latin-1 text: each byte must come back as it was, also in lines the merge did not touch.
    MergeWindow *m = run("caf\xe9\nna\xefve\nmid\nend\n", "caf\xe9\nNA\xcfVE\nmid\nend\n",
                         "caf\xe9\nna\xefve\nmid\nend\xa0\n");
    ASSERT_NE(m, nullptr);
    m_w->session().mergeFile = m_dir.path() + "/out.txt";
    FakeDialogs fake;
    EXPECT_TRUE(m->saveMerge());
    EXPECT_EQ(readWholeFile(m_dir.path() + "/out.txt"), "caf\xe9\nNA\xcfVE\nmid\nend\xa0\n");
    // A character that such a file cannot hold is refused with the reason, nothing written.
    m->text()->insert({1, 0}, QStringLiteral("\u20ac"));
    // The euro sign has no place in Latin-1. The file must still hold the bytes of the first save.
    EXPECT_FALSE(m->saveMerge());
    EXPECT_EQ(fake.calls.back().title.toStdString(), "File error");
    EXPECT_EQ(readWholeFile(m_dir.path() + "/out.txt"), "caf\xe9\nNA\xcfVE\nmid\nend\xa0\n");
}

TEST_F(MergeWin, MenusSelectAllAndPureUsesTheMarkersBlocks)
{
    // The markers' block holds a line both sides share; the comparison finds a smaller block.
    DiffWindow &w = newWindow();
    kelvo::diffwin::startConflictDiff(
        w, m_dir.write("c.txt", lines({"<<<<<<< a", "ours", "shared", "=======", "theirs",
                                       "shared", ">>>>>>> b", "x", "<<<<<<< a", "o2",
                                       "=======", "t2", ">>>>>>> b"})));
    kelvo::diffwin::doDiff(w);
    MergeWindow *m = mergeWindowOf(w);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data().blocks[0].change, (kelvo::session::ChangeRecord{1, 1, 1, 1}));
    action(m, "Select", "All Left")->trigger();
    EXPECT_EQ(text(m), lines({"theirs", "shared", "x", "t2"}));
    EXPECT_TRUE(action(m, "Select", "Left")->isChecked());
    action(m, "Select", "All Right")->trigger();
    EXPECT_EQ(text(m), lines({"ours", "shared", "x", "o2"}));
    // Unlike the two entries before it, this one changes just the current block: "o2" at the end
    // stays as All Right left it.
    action(m, "Select", "Right+Left")->trigger();
    EXPECT_EQ(text(m), lines({"ours", "theirs", "shared", "x", "o2"}));

    FakeDialogs fake;
    fake.answers << "yes"; // the selections made above may go
    action(m, "Config", "Pure")->trigger();
    // Lets waiting events run, so that a comparison started from the menu has finished before its
    // result is checked.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.session().modetype.value_or(""), "Pure");
    // The merge was built anew, so the window has to be fetched again; the old pointer may be
    // gone.
    m = mergeWindowOf(w);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data().blocks[0].change, (kelvo::session::ChangeRecord{1, 2, 1, 2}));
    EXPECT_TRUE(action(m, "Config", "Pure")->isChecked());
}

TEST_F(MergeWin, TheStatusLineShowsTheCommentAndTheAncestorLinesAsHelp)
{
    MergeWindow *m = run(kAncestor, kLeft, kRight);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->status().toStdString(), "*** Left: Change, Right: Change");
    EXPECT_EQ(m->statusHelp().toStdString(), "Lines from ancestor file:\n2: b\n3: c");
    EXPECT_EQ(m->findChild<QLabel *>("status")->text(), m->status());
    EXPECT_EQ(m_w->session().mergeStatus.value_or(""), "*** Left: Change, Right: Change");
}

TEST_F(MergeWin, ALineLimitOfTheDisplayDoesNotShortenTheMerge)
{
    std::string anc, left, right;
    for (int i = 1; i <= 20; ++i) {
        const std::string n = std::to_string(i) + "\n";
        anc += n;
        left += (i == 18 ? "left " : "") + n;
        right += (i == 2 ? "right " : "") + n;
    }
    DiffWindow &w = newWindow();
    auto &s = w.session();
    kelvo::session::setSideFile(s, kelvo::session::Side::Left, m_dir.write("left.txt", left));
    kelvo::session::setSideFile(s, kelvo::session::Side::Right, m_dir.write("right.txt", right));
    s.ancestorFile = m_dir.write("ancestor.txt", anc);
    s.limitlines = 3; // the panes stop after the first block
    kelvo::diffwin::doDiff(w);
    ASSERT_EQ(s.changes.value_or(std::vector<kelvo::session::ChangeEntry>{}).size(), 1u);
    MergeWindow *m = mergeWindowOf(w);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->data().blockCount(), 2);
    EXPECT_NE(text(m).find("right 2\n"), std::string::npos);
    EXPECT_NE(text(m).find("left 18\n"), std::string::npos);
}
