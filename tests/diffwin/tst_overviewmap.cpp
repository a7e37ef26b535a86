/*
 * Checks the narrow strip of coloured bars that shows where a document's changes lie, from the
 * bare picture up to a live window. The picture is tested first: hand-made change entries go
 * through renderMap, and column() turns one pixel column of the result into text that a table can
 * hold. The list behind the picture follows, where each addition moves the running total mapMax
 * that gives the next entry its start. The widget tests then use real windows to check when the
 * map redraws and how a position on it scrolls the panes.
 */
#include "navfixture.h"

#include <QResizeEvent>
#include <QScrollBar>

using namespace kelvo::diffwin;
using navtest::Block;
using navtest::fill;
using navtest::prefs;

namespace {

// The colored rows of one image column, as "first-last" ranges of one colour name each.
std::string column(const QImage &img, int x)
{
    // Walks down the column and joins neighbouring pixels of exactly the same colour into one run.
    // Both ends of a range are inclusive, so "red 250-251" is two pixels high.
    std::string out;
    int y = 0;
    while (y < img.height()) {
        const QColor c = img.pixelColor(x, y);
        int end = y;
        while (end + 1 < img.height() && img.pixelColor(x, end + 1) == c)
            ++end;
        // Transparent runs are passed over, so an expected "" means that nothing is painted in
        // that column from top to bottom.
        if (c.alpha() != 0) {
            const char *name = c == QColor(Qt::red)     ? "red"
                               : c == QColor(0, 100, 0) ? "green"
                               : c == QColor(Qt::blue)  ? "blue"
                               : c == QColor(Qt::black) ? "black"
                                                        : "other";
            if (!out.empty())
                out += " ";
            out += std::string(name) + " " + std::to_string(y) + "-" + std::to_string(end);
        }
        y = end + 1;
    }
    return out;
}

ChangeEntry entry(int start, int length, const char *type = "change")
{
    // The four line fields stay 0 because the picture tests vary just the position, the length and
    // the type of a change.
    return ChangeEntry{start, length, type, 0, 0, 0, 0};
}

} // namespace

TEST(RenderMap, PixelTables)
{
    kelvo::test::guiApplication();
    struct Case
    {
        const char *name;
        std::vector<ChangeEntry> changes;
        int mapMax;
        QSize size;
        bool wide;
        std::vector<std::pair<int, std::string>> columns; // x -> colored rows
    };
    // With an image height of 101, h is 100, and at a mapMax of 100 one display line is one pixel
    // row: entry(10, 5) runs from 10 + 1 = 11 to 15 + 1 = 16. The case with 0 display lines
    // expects a bar of the smallest height although there is no total to scale by.
    const Case cases[] = {
        // h = 499: y1 = 50000*499/100000 + 1 = 250; y2 = 250 is not below y1, so 251, + 1.
        {"one line in 100 000",
         {entry(50000, 1)},
         100000,
         {6, 500},
         false,
         {{0, ""}, {1, "red 250-251"}, {4, "red 250-251"}, {5, ""}}},
        {"last display line clamped into the last row",
         {entry(99999, 1)},
         100000,
         {6, 500},
         false,
         {{2, "red 499-499"}}},
        {"first line starts below row 0",
         {entry(0, 10, "new1")},
         100,
         {6, 101},
         false,
         {{0, ""}, {1, "green 1-11"}}},
        {"types and colours, narrow map",
         {entry(10, 5, "new1"), entry(50, 1, "change"), entry(80, 10, "new2")},
         100,
         {6, 101},
         false,
         {{3, "green 11-16 red 51-52 blue 81-91"}, {5, ""}}},
        {"wide map: bars end 5 pixels early, black bar first to last",
         {entry(10, 5, "new1"), entry(80, 10, "new2")},
         100,
         {20, 101},
         true,
         {{0, ""}, {14, "green 11-16 blue 81-91"}, {15, "black 11-91"}, {19, "black 11-91"}}},
        {"block running past the end", {entry(95, 20)}, 100, {6, 51}, false, {{1, "red 48-50"}}},
        {"zero display lines", {entry(0, 0)}, 0, {6, 11}, false, {{1, "red 1-2"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage img = renderMap(c.changes, c.mapMax, c.size, c.wide, MapColors{});
        // The size is asserted first because the column checks read at fixed x positions.
        ASSERT_EQ(img.size(), c.size);
        for (const auto &[x, expected] : c.columns)
            EXPECT_EQ(column(img, x), expected) << "column " << x;
    }
    EXPECT_TRUE(renderMap({}, 100, {6, 100}, false, MapColors{}).isNull()) << "an empty map";
}

TEST(ChangeList, AddChangeAndAddMapLines)
{
    // An entry starts at the mapMax reached before it, and mapMax then grows by its length even
    // when no entry is recorded: 5, 7, 10, 14, 15. That is why the last entry starts at 14.
    DiffSession s;
    addMapLines(s, 5);
    addChange(s, 2, "change", 6, 2, 6, 2);
    addChange(s, 3, "", 0, 0, 0, 0); // counted, not recorded
    s.mapNoChange = 1;
    addChange(s, 4, "new1", 9, 4, 8, 0); // suppressed (patch hunks)
    s.mapNoChange = 0;
    addChange(s, 1, "new2", 13, 0, 12, 1);
    EXPECT_EQ(s.mapMax, 15);
    ASSERT_TRUE(s.changes);
    EXPECT_EQ(*s.changes, (std::vector<ChangeEntry>{{5, 2, "change", 6, 2, 6, 2},
                                                    {14, 1, "new2", 13, 0, 12, 1}}));
}

class MapWidget : public navtest::NavTest
{
};

TEST_F(MapWidget, WidthsColoursAndRedrawRule)
{
    DiffWindow *w = window();
    OverviewMap *map = overviewMap(*w);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->width(), 6);
    EXPECT_EQ(map->focusPolicy(), Qt::NoFocus);
    fill(*w, 1000, {{500, 1}});
    const int h = map->height();
    EXPECT_EQ(map->image().size(), QSize(6, h));

    // A resize that keeps the height does not redraw.
    const int count = map->redrawCount();
    // The event is sent by hand, so the widget itself keeps its size and just the handler sees a
    // width of 7. sendEvent delivers it at once, and the count can be read on the next line.
    QResizeEvent sameHeight(QSize(7, h), map->size());
    QCoreApplication::sendEvent(map, &sameHeight);
    EXPECT_EQ(map->redrawCount(), count);
    w->resize(w->width() + 50, w->height());
    QCoreApplication::processEvents();
    EXPECT_EQ(map->height(), h);
    EXPECT_EQ(map->redrawCount(), count);
    // A taller window redraws to the new height.
    w->resize(w->width(), w->height() + 40);
    QCoreApplication::processEvents();
    // If the map had not grown with the window, the redraw count below would prove nothing, so the
    // test stops here.
    ASSERT_NE(map->height(), h);
    EXPECT_EQ(map->redrawCount(), count + 1);
    EXPECT_EQ(map->image().height(), map->height());

    // clearMap empties the list and the picture.
    clearMap(*w);
    EXPECT_TRUE(map->image().isNull());
    EXPECT_EQ(w->session().mapMax, 0);
    EXPECT_TRUE(w->session().changes->empty());

    // The wide map.
    prefs().set("wideMap", "1");
    // The preference is set before this window is made, and set to "0" again once the width has
    // been checked.
    DiffWindow *wide = window();
    EXPECT_EQ(overviewMap(*wide)->width(), 20);
    prefs().set("wideMap", "0");
}

TEST_F(MapWidget, ThumbMapMovesThePanes)
{
    DiffWindow *w = window();
    fill(*w, 2000, {{1000, 3}});
    OverviewMap *map = overviewMap(*w);
    kelvo::toolkit::TextPane *left = w->widgets().wDiff1;
    ThumbMap(*w, map->height() - 1);
    EXPECT_EQ(left->topLine(), left->maxTopLine());
    ThumbMap(*w, 0);
    EXPECT_EQ(left->topLine(), 1);
    // The middle of the map is the middle of the document.
    QTest::mousePress(map, Qt::MiddleButton, {}, QPoint(2, map->height() / 2));
    // topLine() is the upper edge of the view, so half the visible lines are added to get its
    // centre. The tolerance of 100 lines allows for the rounding from pixels to 2000 lines.
    const int middle = left->topLine() + left->visibleLineCount() / 2;
    EXPECT_NEAR(middle, 1000, 100);
    for (kelvo::toolkit::TextPane *p : w->fourPanes())
        EXPECT_EQ(p->topLine(), left->topLine());
}
