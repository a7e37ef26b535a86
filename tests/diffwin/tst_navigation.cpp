/*
 * Drives a filled diff window through change navigation, highlighting, pop-up menus, separate
 * diffs and the zoom balloon, then checks the session and the panes. Tests act either through
 * operations such as findDiff() and hlPopup() or through mouse and key events sent to the widgets.
 * The session's currHighLight runs from -1, before the first change, to the number of changes,
 * after the last. Menus are read back through currentPopup() and new windows through
 * diffWindows(). The providers() table is shared state, so a test that replaces its entries puts
 * them back.
 */
#include "diffwin/sessionops.h"
#include "navfixture.h"
#include "toolkit/fakedialogs.h"
#include "toolkit/panefont.h"

#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

using namespace kelvo::diffwin;
using kelvo::toolkit::TextPane;
using kelvo::toolkit::TextPos;
using navtest::Block;
using navtest::fill;

namespace {

class Navigation : public navtest::NavTest
{
};

// Flattens a menu to its labels so that it can be compared with one list. A null menu gives an
// empty list, just like a menu without entries, so a test that must tell the two apart checks the
// pointer first.
QStringList entries(QMenu *menu)
{
    QStringList out;
    if (!menu)
        return out;
    for (QAction *a : menu->actions())
        out << (a->isSeparator() ? QString("---") : a->text());
    return out;
}

// Takes the first exact match and gives null when there is none. Unlike entries() it does not
// accept a null menu.
QAction *entry(QMenu *menu, const QString &label)
{
    for (QAction *a : menu->actions())
        if (a->text() == label)
            return a;
    return nullptr;
}

// Chooses an entry of a posted menu the way a click does: the menu closes, the entry runs.
void choose(QMenu *menu, const QString &label)
{
    // A failed ASSERT leaves choose() only; the calling test carries on and may report follow-up
    // failures.
    ASSERT_NE(menu, nullptr);
    QAction *a = entry(menu, label);
    ASSERT_NE(a, nullptr) << label.toStdString();
    menu->hide();
    a->trigger();
}

// Highlighting is a matter of tag style, not of text: the rows of block n carry the tag "hl" plus
// n, and the block is current when that tag's background is yellow.
bool highlighted(TextPane *pane, int n)
{
    return pane->tagStyle(QStringLiteral("hl%1").arg(n)).background == QColor(Qt::yellow);
}

} // namespace

// The blocks of a 300-line comparison: a small block near the top, one taller than the
// pane, and the last near the end.
static const std::vector<Block> kBlocks = {{10, 2}, {100, 45}, {280, 3}};

TEST_F(Navigation, NextAndPrevDiffAgainstTheTopLine)
{
    DiffWindow *w = window();
    fill(*w, 300, kBlocks);
    TextPane *left = w->widgets().wDiff1;
    const int rows = left->visibleLineCount();
    // Both limits are premises of the test: 15 rows leave room to show the short blocks whole, and
    // fewer than 45 rows force the rule for a block that cannot fit.
    ASSERT_GE(rows, 15);
    ASSERT_LT(rows, 45) << "the second block must be taller than the pane";

    showDiff(*w, 0);
    EXPECT_EQ(w->session().currHighLight, 0);
    EXPECT_TRUE(left->isVisible(TextPos{11, 0}));
    EXPECT_TRUE(left->isVisible(TextPos{12, 0}));

    findDiff(*w, +1);
    EXPECT_EQ(left->topLine(), 101) << "a block taller than the pane is shown from its first line";

    findDiff(*w, +1);
    EXPECT_TRUE(left->isVisible(TextPos{281, 0}));
    EXPECT_TRUE(left->isVisible(TextPos{283, 0}));

    // After the last change: the end, however often it is pressed.
    for (int i = 0; i < 3; ++i) {
        // The first step leaves block 2 for index 3, the number of blocks, and further steps are
        // held there. Without that limit the single step back below would not land on block 2.
        findDiff(*w, +1);
        EXPECT_EQ(w->session().currHighLight, 3);
        EXPECT_EQ(left->topLine(), left->maxTopLine());
    }
    // One back shows the last change again.
    findDiff(*w, -1);
    EXPECT_EQ(w->session().currHighLight, 2);
    EXPECT_TRUE(left->isVisible(TextPos{281, 0}));
    EXPECT_TRUE(highlighted(w->widgets().wLine1, 2));

    // Before the first change: the top.
    for (int i = 0; i < 4; ++i)
        findDiff(*w, -1);
    // From block 2 the four steps give 1, 0, -1 and -1 again, so the last one also covers the
    // lower limit.
    EXPECT_EQ(w->session().currHighLight, -1);
    EXPECT_EQ(left->topLine(), 1);
    for (TextPane *p : w->fourPanes())
        EXPECT_EQ(p->topLine(), 1);
}

TEST_F(Navigation, EqualFilesShowTheEnd)
{
    DiffWindow *w = window();
    // With no blocks, index 0 already lies past the last change, so showDiff() goes to the end
    // just as stepping beyond the last change does.
    fill(*w, 200, {});
    showDiff(*w, 0); // what a run ends with
    EXPECT_EQ(w->session().currHighLight, 0) << "no change: 0 is the number of changes";
    EXPECT_EQ(w->widgets().wDiff1->topLine(), w->widgets().wDiff1->maxTopLine());
}

TEST_F(Navigation, HighlightMovesBetweenBlocksInBothLinePanes)
{
    DiffWindow *w = window();
    fill(*w, 300, kBlocks);
    const int top = w->widgets().wDiff1->topLine();
    highLightChange(*w, 1);
    for (TextPane *p : {w->widgets().wLine1, w->widgets().wLine2}) {
        EXPECT_TRUE(highlighted(p, 1));
        EXPECT_FALSE(highlighted(p, 0));
    }
    hlSelect(*w, 2);
    for (TextPane *p : {w->widgets().wLine1, w->widgets().wLine2}) {
        EXPECT_TRUE(highlighted(p, 2));
        EXPECT_FALSE(highlighted(p, 1));
    }
    EXPECT_EQ(w->widgets().wDiff1->topLine(), top) << "highlighting alone does not scroll";
    // Indexes are clamped to -1..3 for three blocks: 17 becomes 3 and -5 becomes -1. Neither end
    // is a block, so block 2 loses its yellow.
    highLightChange(*w, 17);
    EXPECT_EQ(w->session().currHighLight, 3);
    EXPECT_FALSE(highlighted(w->widgets().wLine1, 2));
    highLightChange(*w, -5);
    EXPECT_EQ(w->session().currHighLight, -1);

    // The yellow row reaches the pane's right edge (the line feed carries the tag).
    showDiff(*w, 0);
    TextPane *lines = w->widgets().wLine1;
    const QRect row = lines->lineRect(11);
    const QImage shot = lines->viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(lines->viewport()->width() - 2, row.center().y()),
              QColor(Qt::yellow));
}

TEST_F(Navigation, MouseOnLineNumbers)
{
    DiffWindow *w = window();
    fill(*w, 300, kBlocks);
    showDiff(*w, 0);
    TextPane *lines = w->widgets().wLine2;
    // Left click on a line number of block 0 highlights it.
    highLightChange(*w, 2);
    QTest::mouseClick(lines->viewport(), Qt::LeftButton, {}, lines->lineRect(12).center());
    EXPECT_EQ(w->session().currHighLight, 0);

    // A block not yet closed by the fill does not answer.
    HighLightCount(*w) = 0;
    QTest::mouseClick(lines->viewport(), Qt::LeftButton, {}, lines->lineRect(11).center());
    EXPECT_EQ(blockAt(*w, *lines, TextPos{11, 0}), std::nullopt);
    HighLightCount(*w) = 3;
    EXPECT_EQ(blockAt(*w, *lines, TextPos{11, 0}), 0);
    EXPECT_EQ(blockAt(*w, *lines, TextPos{5, 0}), std::nullopt);

    // Right click on a block's number: its pop-up menu.
    QTest::mousePress(lines->viewport(), Qt::RightButton, {}, lines->lineRect(11).center());
    // The menu is posted on the press, so it is checked before the button goes up.
    ASSERT_NE(currentPopup(), nullptr);
    EXPECT_EQ(entries(currentPopup()),
              QStringList({"Select", "Mark for Separate Diff", "Mark line for alignment"}));
    QTest::mouseRelease(lines->viewport(), Qt::RightButton, {}, lines->lineRect(11).center());
    currentPopup()->hide();
}

TEST_F(Navigation, PopupEntriesAndWhenNothingIsPosted)
{
    DiffWindow *w = window();
    fill(*w, 300, kBlocks);
    TextPane *lines = w->widgets().wLine1;
    const Providers saved = providers();

    // Without editing or alignment entries, a click outside a block posts nothing.
    providers().editing = {};
    providers().alignment = {};
    rowPopup(*w, *lines, QPoint(100, 100), QPoint(3, 3));
    EXPECT_EQ(currentPopup(), nullptr);
    EXPECT_EQ(w->session().nopopup.value_or(0), 0);

    // Each case says which providers add entries and what both menus then hold. The separator
    // after the editing entries appears only when something follows them, so "editing only" gives
    // a row menu of just "Save File".
    struct Case
    {
        const char *name;
        bool edit, align;
        QStringList block, row; // hlPopup on block 0, rowPopup
    };
    const Case cases[] = {
        {"neither", false, false, {"Select", "Mark for Separate Diff"}, {}},
        {"editing only",
         true,
         false,
         {"Save File", "---", "Select", "Mark for Separate Diff"},
         {"Save File"}},
        {"alignment only",
         false,
         true,
         {"Select", "Mark for Separate Diff", "Mark line for alignment"},
         {"Mark line for alignment"}},
        {"both",
         true,
         true,
         {"Save File", "---", "Select", "Mark for Separate Diff", "Mark line for alignment"},
         {"Save File", "---", "Mark line for alignment"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        providers().editing = {};
    providers().alignment = {};
        // The returned bool says whether entries were added, and the menu shows a separator after
        // them only then. Editing without entries is a function that answers false, while
        // alignment without entries is left unset.
        if (c.edit)
            providers().editing.addMenuEntries = [](QMenu *m, DiffWindow &, int, std::optional<int>, QPoint) {
                m->addAction("Save File");
                return true;
            };
        else
            providers().editing.addMenuEntries = [](QMenu *, DiffWindow &, int, std::optional<int>, QPoint) {
                return false;
            };
        if (c.align)
            providers().alignment.addMenuEntries = [](QMenu *m, DiffWindow &, int, QPoint) {
                m->addAction("Mark line for alignment");
                return true;
            };
        EXPECT_EQ(entries(buildHlPopup(*w, 1, 0, QPoint(2, 2))), c.block);
        EXPECT_EQ(entries(buildRowPopup(*w, 1, QPoint(2, 2))), c.row);
    }

    // A second handler of the same click posts no second menu.
    providers().editing = {};
    providers().alignment = {};
    hlPopup(*w, 1, 0, QPoint(100, 100), QPoint(2, 2));
    QMenu *first = currentPopup();
    ASSERT_NE(first, nullptr);
    // The guard is 1 from the posting until the event loop has run. The second call names another
    // block, so getting the first pointer back shows that no new menu replaced it.
    EXPECT_EQ(w->session().nopopup, 1);
    hlPopup(*w, 1, 2, QPoint(100, 100), QPoint(2, 2));
    EXPECT_EQ(currentPopup(), first);
    EXPECT_TRUE(QTest::qWaitFor([w] { return w->session().nopopup == 0; }, 2000))
        << "reset once the event loop was idle";
    first->hide();
    providers() = saved;
}

TEST_F(Navigation, SeparateDiffOfTwoMarkedBlocks)
{
    DiffWindow *w = window();
    fill(*w, 300, kBlocks);
    const size_t before = diffWindows().size();
    // Left block 0 (display lines 11-12, left numbers 11-12), then the right block 2 (display
    // lines 281-283, right numbers 381-383): the moved-text case.
    QMenu *m = buildHlPopup(*w, 1, 0, QPoint(2, 2));
    // The mark is kept as the block index in text form. Once the left side is marked, the right
    // side's menu offers "Separate Diff" in place of "Mark for Separate Diff".
    entry(m, "Mark for Separate Diff")->trigger();
    EXPECT_EQ(w->session().separate1, "0");
    EXPECT_EQ(entries(buildHlPopup(*w, 2, 2, QPoint(2, 2))),
              QStringList({"Select", "Separate Diff", "Mark line for alignment"}));
    entry(currentPopup(), "Separate Diff")->trigger();

    ASSERT_EQ(diffWindows().size(), before + 1);
    DiffWindow *clone = diffWindows().back();
    ASSERT_TRUE(clone->session().range.has_value());
    EXPECT_EQ(*clone->session().range, (std::array<int, 4>{11, 12, 381, 383}));
    EXPECT_FALSE(clone->session().separate1.has_value()) << "the new window starts unmarked";
    EXPECT_FALSE(w->session().separate1.has_value());
    EXPECT_FALSE(w->session().separate2.has_value());
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back(), clone) << "the new window compares at once";
}

TEST_F(Navigation, SeparateDiffOfTwoSelections)
{
    DiffWindow *w = window();
    fill(*w, 300, kBlocks);
    TextPane *left = w->widgets().wDiff1;
    TextPane *right = w->widgets().wDiff2;
    left->setSelection(TextPos{3, 2}, TextPos{5, 1});
    // The right selection ends at the start of line 12: that line is not taken.
    right->setSelection(TextPos{10, 0}, TextPos{12, 0});
    const size_t before = diffWindows().size();

    // A right press on the selected text offers the separate diff of the selection.
    QTest::mousePress(left->viewport(), Qt::RightButton, {}, left->lineRect(4).center());
    EXPECT_EQ(zoomBalloon(*w), nullptr);
    ASSERT_NE(currentPopup(), nullptr);
    EXPECT_EQ(entries(currentPopup()),
              QStringList({"Mark for Separate Diff", "Mark line for alignment"}));
    QTest::mouseRelease(left->viewport(), Qt::RightButton, {}, left->lineRect(4).center());
    choose(currentPopup(), "Mark for Separate Diff");
    EXPECT_EQ(w->session().separate1, "");
    EXPECT_EQ(w->session().separatetext[1], left->selectedText().toStdString());

    // The next click, once the posting of this menu is over.
    ASSERT_TRUE(QTest::qWaitFor([w] { return w->session().nopopup == 0; }, 2000));
    // Kept to show that the second press posts a menu of its own. Without the wait above the guard
    // could still be 1 and the press would post nothing.
    QMenu *old = currentPopup();
    QTest::mousePress(right->viewport(), Qt::RightButton, {}, right->lineRect(11).center());
    ASSERT_NE(currentPopup(), nullptr);
    QTest::mouseRelease(right->viewport(), Qt::RightButton, {}, right->lineRect(11).center());
    EXPECT_NE(currentPopup(), old);
    ASSERT_EQ(entries(currentPopup()), QStringList({"Separate Diff", "Mark line for alignment"}));
    choose(currentPopup(), "Separate Diff");
    ASSERT_EQ(diffWindows().size(), before + 1);
    EXPECT_EQ(*diffWindows().back()->session().range, (std::array<int, 4>{3, 5, 110, 111}));
}

TEST_F(Navigation, SeparateDiffOfABlockWithoutLinesOnThatSide)
{
    kelvo::toolkit::FakeDialogs fake;
    DiffWindow *w = window();
    // A "new2" block has lines on the right only. On side 1 there is nothing to take, so an error
    // box appears and no mark is set; on side 2 rows 11-13 give 111-113.
    fill(*w, 50, {{10, 3, "new2"}});
    hlSeparate(*w, 1, 0);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title, "Kelvo Error");
    EXPECT_FALSE(w->session().separate1.has_value());
    hlSeparate(*w, 2, 0);
    EXPECT_EQ(w->session().separatelines2, (std::array<int, 2>{111, 113}));
}

TEST_F(Navigation, ZoomBalloonShowsBothLinesWithTheirTags)
{
    DiffWindow *w = window();
    fill(*w, 60, {{10, 2}});
    showDiff(*w, 0);
    TextPane *left = w->widgets().wDiff1;
    const QPoint at = left->lineRect(11).center();
    QTest::mousePress(left->viewport(), Qt::RightButton, {}, at);
    // The balloon exists only between press and release, so the pointer must not be used after the
    // release below.
    QWidget *zoom = zoomBalloon(*w);
    ASSERT_NE(zoom, nullptr);
    EXPECT_TRUE(zoom->isVisible());
    const QList<TextPane *> fields = zoom->findChildren<TextPane *>();
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0]->dump(), "1: {change}left 11\n");
    EXPECT_EQ(fields[1]->dump(), "1: {change}right 111\n");
    EXPECT_EQ(fields[0]->tagStyle("change").foreground, QColor(Qt::red));
    const QPoint global = left->viewport()->mapToGlobal(at);
    EXPECT_EQ(zoom->y(), global.y() + 4);
    EXPECT_LE(zoom->x() + zoom->width(), w->frameGeometry().right() + 1);
    QTest::mouseRelease(left->viewport(), Qt::RightButton, {}, at);
    EXPECT_EQ(zoomBalloon(*w), nullptr);

    // Two empty lines: nothing to show.
    fill(*w, 60, {{10, 2, "new1"}});
    w->widgets().wDiff1->clear();
    w->widgets().wDiff2->clear();
    for (int i = 0; i < 60; ++i) {
        w->widgets().wDiff1->append(u"\n");
        w->widgets().wDiff2->append(u"\n");
    }
    QTest::mousePress(left->viewport(), Qt::RightButton, {}, at);
    EXPECT_EQ(zoomBalloon(*w), nullptr);
    QTest::mouseRelease(left->viewport(), Qt::RightButton, {}, at);
}

TEST_F(Navigation, ZoomedLineWiderThanTheScreenWraps)
{
    DiffWindow *w = window();
    fill(*w, 60, {{10, 2}}, 400);
    TextPane *left = w->widgets().wDiff1;
    const QPoint at = left->lineRect(11).center();
    QTest::mousePress(left->viewport(), Qt::RightButton, {}, at);
    QWidget *zoom = zoomBalloon(*w);
    ASSERT_NE(zoom, nullptr);
    const QRect screen = w->screen()->geometry();
    EXPECT_EQ(zoom->width(), screen.width());
    EXPECT_EQ(zoom->x(), screen.x());
    const QList<TextPane *> fields = zoom->findChildren<TextPane *>();
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0]->text(), left->lineText(11));
    EXPECT_GT(fields[0]->rowsOfLine(1), 1) << "the line wraps";
    // As many rows as the unwrapped balloon is wide in screen widths, rounded up.
    TextPane probe;
    // Set up like a zoom field, the probe tells through its size hint how wide the line would be
    // on one row.
    probe.setFont(kelvo::toolkit::myfont());
    probe.setFrameShape(QFrame::NoFrame);
    probe.setPadX(2);
    probe.setWidthInChars(int(left->lineText(11).size()));
    const int unwrapped = probe.sizeHint().width() + 2;
    // Adding the width minus 1 before the integer division rounds up: 2500 pixels on an 800-pixel
    // screen give 3299 / 800 = 4 rows, where plain division would give 3.
    const int rows = (unwrapped + screen.width() - 1) / screen.width();
    EXPECT_EQ(fields[0]->height(), rows * fields[0]->lineHeight());
    EXPECT_EQ(fields[1]->height(), fields[0]->height()) << "both fields get the same rows";
    QTest::mouseRelease(left->viewport(), Qt::RightButton, {}, at);
}

TEST_F(Navigation, WindowKeysAndToolbarButtonsStepThroughChanges)
{
    DiffWindow *w = window();
    fill(*w, 300, kBlocks);
    showDiff(*w, 0);
    w->activateWindow();
    QTest::keyClick(w, Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(w->session().currHighLight, 1);
    w->widgets().nextDiff->click();
    EXPECT_EQ(w->session().currHighLight, 2);
    QTest::keyClick(w, Qt::Key_P, Qt::AltModifier);
    EXPECT_EQ(w->session().currHighLight, 1);
}

TEST_F(Navigation, ZoomBalloonPlacement)
{
    DiffWindow *w = window();
    fill(*w, 60, {{10, 2}}, 30);
    TextPane *right = w->widgets().wDiff2;
    const QRect win = w->frameGeometry();

    // Near the left edge: just below the pointer, starting at its horizontal position.
    TextPane *left = w->widgets().wDiff1;
    const QPoint near(5, left->lineRect(11).center().y());
    QTest::mousePress(left->viewport(), Qt::RightButton, {}, near);
    ASSERT_NE(zoomBalloon(*w), nullptr);
    const QPoint g = left->viewport()->mapToGlobal(near);
    EXPECT_EQ(zoomBalloon(*w)->pos(), QPoint(g.x(), g.y() + 4));
    QTest::mouseRelease(left->viewport(), Qt::RightButton, {}, near);

    // Near the window's right edge the balloon would stick out: it is centred on the window.
    const QPoint far(right->viewport()->width() - 3, right->lineRect(11).center().y());
    QTest::mousePress(right->viewport(), Qt::RightButton, {}, far);
    QWidget *zoom = zoomBalloon(*w);
    ASSERT_NE(zoom, nullptr);
    // Checks the premise: without the overhang the balloon would start at the pointer and the
    // centring would go untested.
    ASSERT_GT(right->viewport()->mapToGlobal(far).x() + zoom->width(), win.x() + win.width());
    // Half the spare width goes on either side: a 300-pixel balloon in a window 1000 wide at x =
    // 100 starts at 100 + 350 = 450. A negative result, possible when the balloon is wider than
    // the window, becomes 0.
    EXPECT_EQ(zoom->x(), std::max(0, win.x() + (win.width() - zoom->width()) / 2));
    QTest::mouseRelease(right->viewport(), Qt::RightButton, {}, far);
}
