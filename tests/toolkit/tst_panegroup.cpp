// Four panes in a PaneGroup, laid out as a diff window lays them out, never drift apart.

#include "common/guiapp.h"

#include "toolkit/panegroup.h"
#include "toolkit/textpane.h"

#include <QGridLayout>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <memory>

using namespace kelvo::toolkit;
using kelvo::test::GuiTest;

namespace {

// Line numbers and text on each side; the text panes' horizontal bars below them in the grid.
struct FourPanes
{
    // Parent of all panes and bars, which it deletes. Members are destroyed in reverse order, so
    // the group, declared last, goes while the bar and panes it was given still exist.
    QWidget window;
    TextPane *line1, *diff1, *line2, *diff2;
    QScrollBar *vbar, *hbar1, *hbar2;
    std::unique_ptr<PaneGroup> group;

    // Fills both sides with the same number of lines, since the group keeps panes of equal length
    // together. The panes join the group while empty, so it also has to follow their growth here.
    explicit FourPanes(int lines)
    {
        auto *grid = new QGridLayout(&window);
        grid->setSpacing(0);
        grid->setContentsMargins(0, 0, 0, 0);
        auto makePane = [this](bool numbers) {
            auto *p = new TextPane(&window);
            p->setFont(kelvo::test::fixedFont());
            p->setFrameShape(QFrame::NoFrame);
            if (numbers) {
                // Five characters fit the number texts below exactly: three digits, a colon and a
                // space, as in "  7: ".
                p->setWidthInChars(5);
                p->setPadX(0);
                p->setFocusPolicy(Qt::NoFocus);
                p->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                p->setFixedWidth(p->sizeHint().width());
            }
            return p;
        };
        line1 = makePane(true);
        diff1 = makePane(false);
        line2 = makePane(true);
        diff2 = makePane(false);
        vbar = new QScrollBar(Qt::Vertical, &window);
        hbar1 = new QScrollBar(Qt::Horizontal, &window);
        hbar2 = new QScrollBar(Qt::Horizontal, &window);
        // With the bars outside the panes, in a grid row of their own, all four viewports keep the
        // same height. A bar inside diff1 alone, whose lines are long, would leave it showing
        // fewer lines than its neighbours.
        diff1->setExternalHorizontalScrollBar(hbar1);
        diff2->setExternalHorizontalScrollBar(hbar2);
        grid->addWidget(line1, 0, 0);
        grid->addWidget(diff1, 0, 1);
        grid->addWidget(vbar, 0, 2);
        grid->addWidget(line2, 0, 3);
        grid->addWidget(diff2, 0, 4);
        grid->addWidget(hbar1, 1, 1);
        grid->addWidget(hbar2, 1, 4);
        group = std::make_unique<PaneGroup>(vbar);
        for (TextPane *p : all())
            group->addPane(p);
        const QString longText(300, QLatin1Char('x'));
        for (int i = 1; i <= lines; ++i) {
            line1->append(QStringLiteral("%1: \n").arg(i, 3));
            line2->append(QStringLiteral("%1: \n").arg(i, 3));
            diff1->append(longText + QLatin1Char('\n'));
            diff2->append(QStringLiteral("short\n"));
        }
        window.resize(600, 400);
        window.show();
        // Lets the layout take effect, so that the tests read final sizes and scroll ranges.
        QCoreApplication::processEvents();
    }
    std::vector<TextPane *> all() const { return {line1, diff1, line2, diff2}; }
};

// Compares each pane with line1. Heights count as well as top lines: panes of different height
// would end on different lines and could not reach the same last top line.
void expectTogether(const FourPanes &w, const char *step)
{
    SCOPED_TRACE(step);
    const int top = w.line1->topLine();
    for (TextPane *p : w.all()) {
        EXPECT_EQ(p->topLine(), top);
        EXPECT_EQ(p->lineCount(), w.line1->lineCount());
        EXPECT_EQ(p->viewport()->height(), w.line1->viewport()->height());
    }
    EXPECT_EQ(w.vbar->value() + 1, top);
}

class PaneGroupTest : public GuiTest
{
};

TEST_F(PaneGroupTest, FourPanesNeverDriftApart)
{
    FourPanes w(500);
    ASSERT_GT(w.hbar1->maximum(), 0); // the long lines need a horizontal bar
    w.vbar->setValue(w.vbar->maximum());
    expectTogether(w, "shared bar at its maximum");
    EXPECT_TRUE(w.diff1->isVisible({w.diff1->lineCount(), 0}));

    w.vbar->triggerAction(QAbstractSlider::SliderPageStepSub);
    expectTogether(w, "page up");

    // An angle delta of -120 is one wheel notch downwards, which must move all panes by three
    // lines. The page up before it left the room for that.
    QWheelEvent wheel(QPointF(5, 5), w.line1->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    const int before = w.line1->topLine();
    QCoreApplication::sendEvent(w.line1->viewport(), &wheel);
    EXPECT_EQ(w.line1->topLine(), before + 3);
    expectTogether(w, "wheel over the left line numbers");

    w.diff2->see({20, 0});
    expectTogether(w, "see in one pane");
    EXPECT_TRUE(w.diff1->isVisible({20, 0}));

    w.window.resize(600, 250);
    QCoreApplication::processEvents();
    // The maximum is read again after the resize, because fewer visible lines leave more to
    // scroll.
    w.vbar->setValue(w.vbar->maximum());
    expectTogether(w, "smaller window at the end");

    w.group->setTopLine(1);
    expectTogether(w, "back to the top");
    EXPECT_EQ(w.diff2->topLine(), 1);
}

TEST_F(PaneGroupTest, ContentGrowingAfterwardsKeepsThePanesTogether)
{
    FourPanes w(10);
    for (int i = 0; i < 200; ++i)
        for (TextPane *p : w.all())
            p->append(u"more\n");
    w.group->setTopLine(150);
    expectTogether(w, "after growing");
    EXPECT_EQ(w.line2->topLine(), 150);
    for (TextPane *p : w.all())
        p->clear();
    expectTogether(w, "after clearing");
    EXPECT_EQ(w.diff1->topLine(), 1);
}

TEST_F(PaneGroupTest, HorizontalBarsBelowScrollOnlyTheirPane)
{
    FourPanes w(50);
    w.hbar1->setValue(40);
    EXPECT_EQ(w.diff1->xOffset(), 40);
    EXPECT_EQ(w.diff2->xOffset(), 0);
    // Far more columns than the offset of 40 covers, so the scroll must stop at 0, and the outside
    // bar must follow a scroll that starts in the pane.
    w.diff1->scrollColumns(-100);
    EXPECT_EQ(w.hbar1->value(), 0);
}

} // namespace
