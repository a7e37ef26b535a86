// Manual alignment: marking pairs by pop-up and by dragging, and the pairing a run then gives.

#include "common/guiapp.h"
#include "common/tempdir.h"
#include "diffwin/alignment.h"
#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/providers.h"
#include "diffwin/sessionops.h"
#include "startup/preferences.h"
#include "toolkit/fakedialogs.h"
#include "toolkit/textpane.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sstream>

using namespace kelvo::diffwin;
using kelvo::startup::Pref;
using kelvo::toolkit::FakeDialogs;
using kelvo::toolkit::TextPane;

namespace {

// Lines "line 1" ... "line n", with `moved` as line `at`.
std::string numbered(int n, int at, const std::string &moved)
{
    std::string out;
    for (int i = 1, k = 1; i <= n; ++i)
        out += (i == at ? moved : "line " + std::to_string(k++)) + "\n";
    return out;
}

// Each test starts with one window that has already compared two 30-line files. The helpers turn
// file lines into display rows, and rows into points for menus and mouse events, because a row and
// a line number part as soon as one side has padding.
class Alignment : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kelvo::test::guiApplication();
        std::ostringstream err;
        // The options file is named inside a fresh, empty directory, so the settings of whoever
        // runs the tests stay out.
        Pref().getOptions(m_home.path() + "/.kelvorc", err);
        Pref().set("lines", "40");
        Providers &p = providers();
        p = {};
        install(p);
        // Counts the re-runs that are asked for through this hook. Tests that call redoDiff
        // directly leave the counter alone.
        p.comparison.rerunComparison = [this](DiffWindow &w) {
            ++reruns;
            redoDiff(w);
        };
        // A moved line: left line 10 is right line 25.
        m_w = makeDiffWin();
        setSideFile(m_w->session(), Side::Left,
                    m_dir.write("left.txt", numbered(30, 10, "the moved line")));
        setSideFile(m_w->session(), Side::Right,
                    m_dir.write("right.txt", numbered(30, 25, "the moved line")));
        m_w->show();
        // The window is laid out before the comparison, since the tests later take pixel positions
        // from its rows.
        QCoreApplication::processEvents();
        doDiff(*m_w);
    }
    void TearDown() override
    {
        m_w->dispose();
        // Deferred deletions wait for an event loop, and none runs between tests, so they are
        // delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    TextPane &numbers(Side side)
    {
        return *(side == Side::Left ? m_w->widgets().wLine1 : m_w->widgets().wLine2);
    }
    // The display row that shows file line `line` of a side.
    int rowOf(Side side, int line)
    {
        const QRegularExpression re(QStringLiteral("^\\s*%1:").arg(line));
        for (int row = 1; row <= numbers(side).lineCount(); ++row)
            if (re.match(numbers(side).lineText(row)).hasMatch())
                return row;
        return 0;
    }
    QPoint rowPoint(Side side, int row) { return numbers(side).lineRect(row).center(); }
    QStringList menuFor(Side side, int row, QMenu &menu)
    {
        // The menu is filled from the window's state at the time of the call, so tests use a new
        // QMenu after each change.
        alignMenu(&menu, *m_w, side, rowPoint(side, row));
        QStringList out;
        for (QAction *a : menu.actions())
            out << a->text();
        return out;
    }
    void mouse(Side side, QEvent::Type type, QPoint local, Qt::KeyboardModifiers mods = {})
    {
        QWidget *vp = numbers(side).viewport();
        // Qt tells the button that caused an event from the buttons held during it: a move has no
        // causing button but the left one held, and a release has the left one as cause with none
        // held any more.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                                                         : Qt::LeftButton;
        QMouseEvent e(type, local, vp->mapToGlobal(local),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, mods);
        QCoreApplication::sendEvent(vp, &e);
    }
    // A drag from a row of the left numbers to a point of the right numbers, the press and
    // every move sent to the left pane (which holds the mouse while the button is down).
    void drag(int fromRow, QPoint toRight, Qt::KeyboardModifiers mods = {})
    {
        const QPoint start = rowPoint(Side::Left, fromRow);
        mouse(Side::Left, QEvent::MouseButtonPress, start);
        QWidget *left = numbers(Side::Left).viewport();
        // The right pane's point goes through global coordinates into the left viewport's own, so
        // it lies outside that widget, as it does in a real drag where the pressed widget keeps
        // the mouse.
        const QPoint target = left->mapFromGlobal(numbers(Side::Right).viewport()->mapToGlobal(toRight));
        // A first move of 5 pixels passes the threshold of 3 that starts a drag; the next one
        // jumps to the target.
        mouse(Side::Left, QEvent::MouseMove, start + QPoint(5, 0), mods);
        mouse(Side::Left, QEvent::MouseMove, target, mods);
        mouse(Side::Left, QEvent::MouseButtonRelease, target, mods);
    }
    bool clearAlignEnabled() { return m_w->actions().clearAlign->isEnabled(); }

    kelvo::test::TempDir m_home, m_dir;
    DiffWindow *m_w = nullptr;
    int reruns = 0;
};

} // namespace

// The first mark returns false because it is only pending. The second completes the pair, clears
// both pending marks and, as the texts are equal, asks nothing.
TEST_F(Alignment, MarkingEqualLinesMakesAPairAtOnce)
{
    FakeDialogs fake;
    EXPECT_FALSE(markAlign(*m_w, Side::Left, 10, "the moved line"));
    EXPECT_TRUE(markAlign(*m_w, Side::Right, 25, "the moved line"));
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(m_w->session().aligns, (std::vector<int>{10, 25}));
    EXPECT_FALSE(m_w->session().align1 || m_w->session().align2);
    EXPECT_TRUE(clearAlignEnabled());
}

TEST_F(Alignment, UnequalLinesAreAskedAbout)
{
    FakeDialogs fake;
    // Answers are used up in order: "no" for the first attempt, "yes" for the second.
    fake.answers << "no" << "yes";
    markAlign(*m_w, Side::Left, 3, "line 3");
    EXPECT_FALSE(markAlign(*m_w, Side::Right, 7, "line 7"));
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title, "Align");
    EXPECT_EQ(fake.calls[0].text, "Those lines are not equal.\nReally align them?");
    EXPECT_EQ(m_w->session().align1, 3) << "both marks stay pending";
    EXPECT_EQ(m_w->session().align2, 7);
    EXPECT_FALSE(clearAlignEnabled());
    EXPECT_TRUE(markAlign(*m_w, Side::Right, 7, "line 7"));
    EXPECT_EQ(m_w->session().aligns, (std::vector<int>{3, 7}));
}

TEST_F(Alignment, ARunStandsThePairSideBySideAndUnderlinesIt)
{
    // Without this precondition the test would prove nothing: the lines must stand in different
    // rows before the pair is made.
    ASSERT_NE(rowOf(Side::Left, 10), rowOf(Side::Right, 25)) << "the engine alone pairs them apart";
    markAlign(*m_w, Side::Left, 10, "the moved line");
    markAlign(*m_w, Side::Right, 25, "the moved line");
    redoDiff(*m_w);
    const int row = rowOf(Side::Left, 10);
    ASSERT_GT(row, 0);
    EXPECT_EQ(rowOf(Side::Right, 25), row);
    EXPECT_EQ(m_w->widgets().wDiff1->lineText(row), "the moved line");
    EXPECT_EQ(m_w->widgets().wDiff2->lineText(row), "the moved line");
    EXPECT_TRUE(numbers(Side::Left).lineHasTag(row, "align"));
    EXPECT_TRUE(numbers(Side::Right).lineHasTag(row, "align"));
    // The tag belongs to the paired row alone and must not spill into the next one.
    EXPECT_FALSE(numbers(Side::Left).lineHasTag(row + 1, "align"));
}

// Follows one pair through its whole life in the pop-up: mark on the left, align from the right,
// run, remove. Each entry's text depends on what is pending or paired at that moment, hence the
// exact comparisons.
TEST_F(Alignment, PopupEntries)
{
    FakeDialogs fake;
    const int left10 = rowOf(Side::Left, 10), right25 = rowOf(Side::Right, 25);
    {
        QMenu menu;
        ASSERT_EQ(menuFor(Side::Left, left10, menu), QStringList{"Mark line for alignment"});
        menu.actions()[0]->trigger();
        EXPECT_EQ(m_w->session().align1, 10);
    }
    {
        QMenu menu;
        ASSERT_EQ(menuFor(Side::Right, right25, menu),
                  QStringList{"Align with line 10 on other side"});
        menu.actions()[0]->trigger();
        EXPECT_EQ(m_w->session().aligns, (std::vector<int>{10, 25}));
    }
    redoDiff(*m_w);
    // The run has moved the rows, so the one found before it can no longer be used.
    const int row = rowOf(Side::Right, 25);
    {
        QMenu menu;
        ASSERT_EQ(menuFor(Side::Right, row, menu), QStringList{"Remove alignment with line 10"});
        menu.actions()[0]->trigger();
    }
    // Removing the last pair leaves an empty list and not an unset one, which is why other tests
    // accept both as "no pair".
    EXPECT_TRUE(m_w->session().aligns->empty());
    EXPECT_FALSE(clearAlignEnabled());
    EXPECT_TRUE(numbers(Side::Right).lineHasTag(row, "align")) << "until the next run";
    // A row without a number offers nothing.
    QMenu menu;
    EXPECT_EQ(menuFor(Side::Left, numbers(Side::Left).lineCount(), menu), QStringList{});
}

// The copy must carry the pairs and also have its own Clear Align entry enabled, or they could not
// be removed there.
TEST_F(Alignment, ACopiedWindowKeepsThePairs)
{
    markAlign(*m_w, Side::Left, 10, "the moved line");
    markAlign(*m_w, Side::Right, 25, "the moved line");
    DiffWindow *copy = cloneDiff(*m_w);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->session().aligns, (std::vector<int>{10, 25}));
    EXPECT_TRUE(copy->actions().clearAlign->isEnabled());
    copy->dispose();
}

TEST_F(Alignment, ClearAlignRemovesOnePairOrAll)
{
    // The list is flat, left and right line in turn: 4-9, 9-4 and 12-13. Looking for 9 at every
    // position would hit the first pair; only the even positions count.
    m_w->session().aligns = std::vector<int>{4, 9, 9, 4, 12, 13};
    // Writing the list directly bypasses markAlign, so the menu entry has to be enabled by hand.
    enableAlign(*m_w);
    clearAlign(*m_w, 9);
    EXPECT_EQ(m_w->session().aligns, (std::vector<int>{4, 9, 12, 13}))
        << "the pair whose left line is 9, not the one whose right line is";
    EXPECT_TRUE(clearAlignEnabled());
    m_w->actions().clearAlign->trigger();
    EXPECT_TRUE(m_w->session().aligns->empty());
    EXPECT_FALSE(clearAlignEnabled());
}

// A plain drag only records the pair; the comparison is left for later, so the counter stays at 0.
TEST_F(Alignment, DraggingMakesAPair)
{
    drag(rowOf(Side::Left, 10), rowPoint(Side::Right, rowOf(Side::Right, 25)));
    EXPECT_EQ(m_w->session().aligns, (std::vector<int>{10, 25}));
    EXPECT_EQ(reruns, 0);
    EXPECT_EQ(alignDragWindow(*m_w), nullptr) << "the drag window goes with the release";
    EXPECT_FALSE(m_w->widgets().wLine1->hasSelection()) << "the drag does not select";
}

// Follows the label through a drag: absent below the threshold, then naming both lines, with a
// third text line while Shift is held, then showing "?" where there is no right line under the
// mouse. A release in that state makes no pair.
TEST_F(Alignment, TheDragWindowNamesThePair)
{
    const QPoint start = rowPoint(Side::Left, rowOf(Side::Left, 10));
    mouse(Side::Left, QEvent::MouseButtonPress, start);
    mouse(Side::Left, QEvent::MouseMove, start + QPoint(2, 1));
    EXPECT_EQ(alignDragWindow(*m_w), nullptr) << "not more than 3 pixels yet";
    QWidget *left = numbers(Side::Left).viewport();
    const QPoint over = left->mapFromGlobal(numbers(Side::Right).viewport()->mapToGlobal(
        rowPoint(Side::Right, rowOf(Side::Right, 25))));
    mouse(Side::Left, QEvent::MouseMove, over, Qt::ShiftModifier);
    auto *label = qobject_cast<QLabel *>(alignDragWindow(*m_w));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Align Left 10\nwith Right 25\nAnd Redo Diff");
    // The label sits one pixel right of and below the mouse point, in global coordinates.
    EXPECT_EQ(label->pos(), left->mapToGlobal(over) + QPoint(1, 1));
    mouse(Side::Left, QEvent::MouseMove, start + QPoint(20, 0));
    EXPECT_EQ(label->text(), "Align Left 10\nwith Right ?");
    mouse(Side::Left, QEvent::MouseButtonRelease, start + QPoint(20, 0));
    EXPECT_FALSE(m_w->session().aligns && !m_w->session().aligns->empty());
}

TEST_F(Alignment, DragsThatMakeNoPair)
{
    // Onto the right numbers' last row, which holds no number.
    drag(rowOf(Side::Left, 10), rowPoint(Side::Right, numbers(Side::Right).lineCount()));
    EXPECT_FALSE(m_w->session().aligns && !m_w->session().aligns->empty());
    // A press and a release without moving.
    const QPoint start = rowPoint(Side::Left, rowOf(Side::Left, 10));
    mouse(Side::Left, QEvent::MouseButtonPress, start);
    mouse(Side::Left, QEvent::MouseMove, start + QPoint(1, 1));
    mouse(Side::Left, QEvent::MouseButtonRelease, start + QPoint(1, 1));
    EXPECT_FALSE(m_w->session().aligns && !m_w->session().aligns->empty());
    // A press that never became a drag must still reset the state, or the next mouse move could be
    // taken for its continuation.
    EXPECT_EQ(m_w->session().alignDrag->state, "none");
}

// Shift at the release asks for one re-run through the hook, and that run already uses the new
// pair, so both lines end in the same row.
TEST_F(Alignment, ReleasingWithShiftRunsTheComparisonAgain)
{
    drag(rowOf(Side::Left, 10), rowPoint(Side::Right, rowOf(Side::Right, 25)), Qt::ShiftModifier);
    EXPECT_EQ(reruns, 1);
    EXPECT_EQ(rowOf(Side::Left, 10), rowOf(Side::Right, 25));
}
