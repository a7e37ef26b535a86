// TextPane content, tags, marks, `see`, and the pixels of tagged line ends and the selection.

#include "common/guiapp.h"

#include "toolkit/textpane.h"

#include <QClipboard>
#include <QImage>
#include <QScrollBar>

#include <functional>

using namespace kelvo::toolkit;
using kelvo::test::GuiTest;

namespace kelvo::toolkit {
// Drives TextPane through its public calls and compares the outcome in three forms: the dump()
// string, positions and ranges returned by queries, and pixels grabbed from the viewport. Lines
// count from 1 and columns from 0; the column equal to a line's length addresses its line end,
// which can carry tags like a character, and ranges exclude their end. Tests that depend on rows
// call sizeToRows, so the geometry follows from the font. PrintTo lets googletest show a position
// as 2.3 in failures, and it sits in the namespace of TextPos because it is found by
// argument-dependent lookup.
void PrintTo(const TextPos &p, std::ostream *os)
{
    *os << p.line << "." << p.col;
}
} // namespace kelvo::toolkit

namespace {

const QStringList kEqual = {QStringLiteral("equal")};
const QStringList kChange = {QStringLiteral("change")};

// One scenario: build fills a new pane, whose dump must then equal expected.
struct DumpCase
{
    const char *name;
    std::function<void(TextPane &)> build;
    // Notation: braces name the tag set from that point on and {} returns to no tags. The sign ⏎
    // stands for a line end, followed by the set of that line end if it has one. An empty last
    // line is left out, so "abc\n" dumps as one line.
    const char *expected;
};

class TextPaneTest : public GuiTest
{
};

TEST_F(TextPaneTest, ContentAndTagsAsDumped)
{
    const DumpCase cases[] = {
        {"whole line with its line end",
         [](TextPane &p) { p.append(u"abc\n", kEqual); }, "1: {equal}abc⏎{equal}\n"},
        {"pieces of one line",
         [](TextPane &p) {
             // Three appends build one line. Each piece keeps its own tags, so the set changes at
             // "c" and again at "d".
             p.append(u"ab");
             p.append(u"c", kChange);
             p.append(u"d\n");
         },
         "1: ab{change}c{}d⏎\n"},
        {"filler line tagged on its line end only",
         [](TextPane &p) {
             p.append(u"x\n");
             p.append(u"\n", {QStringLiteral("padding")});
         },
         "1: x⏎\n2: ⏎{padding}\n"},
        {"last line without line feed is shown",
         [](TextPane &p) { p.append(u"a\nb", kEqual); }, "1: {equal}a⏎{equal}\n2: {equal}b\n"},
        {"insert splits a tagged line and keeps both halves' tags",
         [](TextPane &p) {
             p.append(u"abcd\n", kChange);
             // Inserted text does not inherit the tags around it: X, the new line end and Y are
             // untagged, while "ab" and "cd" with its line end stay tagged.
             p.insert({1, 2}, u"X\nY");
         },
         "1: {change}ab{}X⏎\n2: Y{change}cd⏎{change}\n"},
        {"remove across lines keeps the end line's line end",
         [](TextPane &p) {
             p.append(u"ab\n", kEqual);
             p.append(u"cd\n", kChange);
             // Removes "b", the first line end and "c". What is left joins into "ad", and the
             // surviving line end is the one of the second line, tagged change and not equal.
             p.remove({1, 1}, {2, 1});
         },
         "1: {equal}a{change}d⏎{change}\n"},
        {"tag added over part of two lines",
         [](TextPane &p) {
             p.append(u"abc\ndef\n");
             // The end is exclusive: b, c, the line end, d and e get the tag, f at 2.2 does not.
             p.tagAdd(QStringLiteral("sel2"), {1, 1}, {2, 2});
         },
         "1: a{sel2}bc⏎{sel2}\n2: {sel2}de{}f⏎\n"},
        {"whole-line tag on the last line, then on a line with a line end",
         [](TextPane &p) {
             p.append(u"a\nb");
             p.tagAdd(QStringLiteral("x"), {2, 0}, {2, 1});
             p.tagAdd(QStringLiteral("x"), {1, 0}, {2, 0});
         },
         "1: {x}a⏎{x}\n2: {x}b\n"},
        {"tag removed from the middle of a run",
         [](TextPane &p) {
             p.append(u"abcdef\n", kChange);
             // Columns 2 and 3 lose the tag, which splits one run into two with "cd" bare between
             // them.
             p.tagRemove(QStringLiteral("change"), {1, 2}, {1, 4});
         },
         "1: {change}ab{}cd{change}ef⏎{change}\n"},
        {"several tags listed by name",
         [](TextPane &p) { p.append(u"x\n", {QStringLiteral("hl3"), QStringLiteral("change")}); },
         "1: {change hl3}x⏎{change hl3}\n"},
        {"special characters escaped",
         [](TextPane &p) { p.append(u"{a}\t\\\r\n"); }, "1: \\{a\\}\\t\\\\\\r⏎\n"},
        {"non-ASCII text", [](TextPane &p) { p.append(u"ä€😀x\n", kChange); },
         "1: {change}ä€😀x⏎{change}\n"},
    };
    for (const DumpCase &c : cases) {
        SCOPED_TRACE(c.name);
        TextPane pane;
        c.build(pane);
        EXPECT_EQ(pane.dump().toStdString(), c.expected);
    }
}

// Two line feeds make three lines, the last one empty, and text() returns just what was appended,
// unlike a Tk text widget, which adds a line feed of its own.
TEST_F(TextPaneTest, TextHasNoFinalExtraLineFeed)
{
    TextPane pane;
    pane.append(u"a\n");
    pane.append(u"b\n");
    EXPECT_EQ(pane.lineCount(), 3);
    EXPECT_EQ(pane.text(), QStringLiteral("a\nb\n"));
    // Column 1 of "a" is its line feed, so the range starts with it and ends after "b".
    EXPECT_EQ(pane.text({1, 1}, {2, 1}), QStringLiteral("\nb"));
    pane.clear();
    // A cleared pane still has one empty line, so position 1.0 stays valid.
    EXPECT_EQ(pane.lineCount(), 1);
    EXPECT_EQ(pane.text(), QString());
}

// Whether neighbouring tagged lines form one range depends on the line end between them.
TEST_F(TextPaneTest, TagRangesFollowTaggedLineEnds)
{
    TextPane pane;
    // The line feeds are tagged too, so the first two lines merge into a single range from 1.0 to
    // 3.0.
    pane.append(u"1: \n", {QStringLiteral("hl0")});
    pane.append(u"2: \n", {QStringLiteral("hl0")});
    pane.append(u"3: \n", kEqual);
    pane.append(u"4: ", {QStringLiteral("hl1")});
    // The line feed is appended without tags, so hl1 ends at 4.3, right after the three characters
    // of "4: ".
    pane.append(u"\n");
    const auto r0 = pane.tagRanges(QStringLiteral("hl0"));
    ASSERT_EQ(r0.size(), 1u);
    EXPECT_EQ(r0[0].from, (TextPos{1, 0}));
    EXPECT_EQ(r0[0].to, (TextPos{3, 0}));
    const auto r1 = pane.tagRanges(QStringLiteral("hl1"));
    ASSERT_EQ(r1.size(), 1u);
    EXPECT_EQ(r1[0].to, (TextPos{4, 3}));
    EXPECT_TRUE(pane.tagRanges(QStringLiteral("nosuchtag")).empty());
    EXPECT_EQ(pane.tagsAt({2, 3}), QStringList{QStringLiteral("hl0")}); // the line feed
    EXPECT_EQ(pane.tagsAt({4, 3}), QStringList{});
    EXPECT_TRUE(pane.lineHasTag(2, QStringLiteral("hl0")));
    EXPECT_FALSE(pane.lineHasTag(3, QStringLiteral("hl0")));

    // Tags added later, and lines inserted before the ranges.
    pane.tagAdd(QStringLiteral("hl1"), {1, 0}, {1, 1});
    EXPECT_EQ(pane.tagRanges(QStringLiteral("hl1")).size(), 2u);
    // One line inserted at the very start shifts both ends of hl0 by a line: 1.0 to 3.0 becomes
    // 2.0 to 4.0.
    pane.insert({1, 0}, u"new\n");
    const auto moved = pane.tagRanges(QStringLiteral("hl0"));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].from, (TextPos{2, 0}));
    EXPECT_EQ(moved[0].to, (TextPos{4, 0}));
}

// Tag numbers belong to a single pane, so text handed to another pane has to carry tag names.
TEST_F(TextPaneTest, TaggedTextMovesBetweenPanesByTagName)
{
    TextPane source;
    source.append(u"zero\n");
    source.append(u"ab");
    source.append(u"cd", {QStringLiteral("change"), QStringLiteral("last")});
    source.append(u"e\n", kEqual);
    TextPane zoom;
    zoom.setTagBackground(QStringLiteral("other"), QColor(Qt::gray)); // different tag ids
    // The line is copied without its line end, which is why the dump shows no ⏎ after "e".
    source.copyLineWithTags(2, zoom);
    EXPECT_EQ(zoom.dump().toStdString(), "1: ab{change last}cd{equal}e\n");

    // The line feed comes as a piece of its own, although it has the same empty tag set as its
    // neighbours.
    const auto pieces = source.taggedText({1, 2}, {2, 2});
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].text, QStringLiteral("ro"));
    EXPECT_EQ(pieces[1].text, QStringLiteral("\n"));
    EXPECT_EQ(pieces[2].text, QStringLiteral("ab"));

    // A pane refilled after clear() starts its tag sets afresh and keeps the looks.
    source.setTagBackground(QStringLiteral("change"), QColor(Qt::red));
    // Clearing drops the text but not the tag styles; the red background set just before is still
    // there after the refill.
    source.clear();
    source.appendTagged({{QStringLiteral("x\n"), {QStringLiteral("change")}}});
    EXPECT_EQ(source.dump().toStdString(), "1: {change}x⏎{change}\n");
    EXPECT_EQ(source.tagStyle(QStringLiteral("change")).background, QColor(Qt::red));
}

TEST_F(TextPaneTest, SearchLikeTk)
{
    TextPane pane;
    pane.append(u"alpha beta\nGamma alpha\nlast a.b line\n");
    using O = TextPane::SearchOptions;
    struct Case
    {
        const char *name;
        const char *pattern;
        TextPos from;
        // In order, the flags are backwards, regular expression, ignore case and wrap. Wrapping is
        // on by default, so the "no wrap" case has to spell out all four.
        O options;
        std::optional<TextRange> expected;
    };
    const Case cases[] = {
        {"first match at or after the start", "alpha", {1, 0}, {}, TextRange{{1, 0}, {1, 5}}},
        {"next one", "alpha", {1, 1}, {}, TextRange{{2, 6}, {2, 11}}},
        {"wraps around", "alpha", {2, 7}, {}, TextRange{{1, 0}, {1, 5}}},
        {"no wrap", "alpha", {2, 7}, O{false, false, false, false}, std::nullopt},
        {"backwards: before the start", "alpha", {2, 6}, O{true}, TextRange{{1, 0}, {1, 5}}},
        {"backwards wraps", "alpha", {1, 0}, O{true}, TextRange{{2, 6}, {2, 11}}},
        {"case matters", "gamma", {1, 0}, {}, std::nullopt},
        {"nocase", "gamma", {1, 0}, O{false, false, true}, TextRange{{2, 0}, {2, 5}}},
        {"regexp whole word", "\\ba\\.b\\b", {1, 0}, O{false, true},
         TextRange{{3, 5}, {3, 8}}},
        {"bad regexp finds nothing", "(", {1, 0}, O{false, true}, std::nullopt},
        {"absent", "zeta", {1, 0}, {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = pane.search(QString::fromUtf8(c.pattern), c.from, c.options);
        // Fatal, so that below a found match implies an expected one and c.expected can be
        // dereferenced.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->from, c.expected->from);
            EXPECT_EQ(got->to, c.expected->to);
        }
    }
}

// Priority is settled for each attribute separately: the highest tag that sets a background
// supplies it, and a lower tag can still supply the foreground.
TEST_F(TextPaneTest, TagPriorityPerAttribute)
{
    TextPane pane;
    pane.setTagBackground(QStringLiteral("change"), QColor(Qt::red));
    pane.setTagForeground(QStringLiteral("change"), QColor(Qt::blue));
    pane.setTagBackground(QStringLiteral("hl0"), QColor(Qt::yellow)); // created later: higher
    // The same vector is resolved before and after raising and lowering, so a changed result can
    // come only from the priorities, not from the order of the ids.
    const std::vector<int> both = {*pane.tags().find(QStringLiteral("change")),
                                   *pane.tags().find(QStringLiteral("hl0"))};
    TagStyle s = pane.tags().resolve(both);
    EXPECT_EQ(s.background, QColor(Qt::yellow));
    EXPECT_EQ(s.foreground, QColor(Qt::blue)); // only "change" sets it
    pane.raiseTag(QStringLiteral("change"));
    EXPECT_EQ(pane.tags().resolve(both).background, QColor(Qt::red));
    pane.lowerTag(QStringLiteral("change"));
    EXPECT_EQ(pane.tags().resolve(both).background, QColor(Qt::yellow));
    // Names are listed from lowest to highest priority, so a lowered tag comes first.
    EXPECT_EQ(pane.tagNames().first(), QStringLiteral("change"));
}

// An edit applied to "abc\ndef\n", with the positions the three marks must have afterwards.
struct MarkCase
{
    const char *name;
    std::function<void(TextPane &)> edit;
    TextPos left, right, later; // expected marks L, R (both at 1.1) and T (at 2.2)
};

// Gravity matters just for text inserted exactly at a mark: left stays in front of it, right moves
// behind it. Inserting XY at 1.1 leaves L at 1.1 and takes R to 1.3.
TEST_F(TextPaneTest, MarksKeepTheirGravity)
{
    const MarkCase cases[] = {
        {"insert at the marks", [](TextPane &p) { p.insert({1, 1}, u"XY"); }, {1, 1}, {1, 3},
         {2, 2}},
        {"insert before the marks", [](TextPane &p) { p.insert({1, 0}, u"XY"); }, {1, 3}, {1, 3},
         {2, 2}},
        {"insert of a line before them", [](TextPane &p) { p.insert({1, 0}, u"new\n"); },
         {2, 1}, {2, 1}, {3, 2}},
        {"insert splitting the line at the marks", [](TextPane &p) { p.insert({1, 1}, u"\nZ"); },
         {1, 1}, {2, 1}, {3, 2}},
        {"deletion across the marks collapses them",
         [](TextPane &p) { p.remove({1, 0}, {1, 3}); }, {1, 0}, {1, 0}, {2, 2}},
        {"deletion of the line end before a mark",
         [](TextPane &p) { p.remove({1, 2}, {2, 0}); }, {1, 1}, {1, 1}, {1, 4}},
        {"append at the end moves nothing before it", [](TextPane &p) { p.append(u"more\n"); },
         {1, 1}, {1, 1}, {2, 2}},
    };
    for (const MarkCase &c : cases) {
        SCOPED_TRACE(c.name);
        TextPane pane;
        pane.append(u"abc\ndef\n");
        pane.setMark(QStringLiteral("L"), {1, 1}, Gravity::Left);
        pane.setMark(QStringLiteral("R"), {1, 1}, Gravity::Right);
        pane.setMark(QStringLiteral("T"), {2, 2}, Gravity::Right);
        c.edit(pane);
        EXPECT_EQ(*pane.mark(QStringLiteral("L")), c.left);
        EXPECT_EQ(*pane.mark(QStringLiteral("R")), c.right);
        EXPECT_EQ(*pane.mark(QStringLiteral("T")), c.later);
    }
}

// Changing the gravity keeps the position and applies to later insertions: a mark set with right
// gravity now stays at 1.1 when text goes in there.
TEST_F(TextPaneTest, MarkGravityCanChange)
{
    TextPane pane;
    pane.append(u"ab\n");
    pane.setMark(QStringLiteral("m"), {1, 1}, Gravity::Right);
    pane.setMarkGravity(QStringLiteral("m"), Gravity::Left);
    pane.insert({1, 1}, u"--");
    EXPECT_EQ(*pane.mark(QStringLiteral("m")), (TextPos{1, 1}));
    pane.unsetMark(QStringLiteral("m"));
    EXPECT_FALSE(pane.mark(QStringLiteral("m")).has_value());
}

// A pane whose viewport holds exactly `rows` rows.
void sizeToRows(TextPane &pane, int rows)
{
    // The font comes first, since lineHeight() is used for the size below. Frame and scroll bars
    // are switched off because they would take space from the viewport.
    pane.setFont(kelvo::test::fixedFont());
    pane.setFrameShape(QFrame::NoFrame);
    pane.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pane.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pane.resize(300, rows * pane.lineHeight());
    pane.show();
    // A googletest fatal assertion needs a function returning void; it ends this helper, not the
    // test that called it.
    ASSERT_EQ(pane.visibleLineCount(), rows);
}

TEST_F(TextPaneTest, SeeFollowsTheToolkitRule)
{
    struct Case
    {
        int top, target, expectedTop;
    };
    // A 20-row pane: visible lines stay; up to 7 rows beyond an edge come just inside it;
    // further away the target is centred (the 11th of 20 rows).
    const Case cases[] = {
        {1, 15, 1},  {1, 20, 1},  {1, 21, 2},  {1, 27, 8},  {1, 28, 18}, {1, 60, 50},
        {50, 43, 43}, {50, 42, 32}, {50, 49, 49}, {50, 1, 1}, {1, 200, 182}, // clamped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "top " << c.top << " target " << c.target);
        TextPane pane;
        for (int i = 1; i <= 200; ++i)
            pane.append(QStringLiteral("line %1\n").arg(i));
        sizeToRows(pane, 20);
        pane.setTopLine(c.top);
        // Fatal, as the expected result holds only if the pane really starts from this top line.
        ASSERT_EQ(pane.topLine(), c.top);
        pane.see({c.target, 0});
        EXPECT_EQ(pane.topLine(), c.expectedTop);
        EXPECT_TRUE(pane.isVisible({c.target, 0}));
    }
}

TEST_F(TextPaneTest, ScrollRangeEndsWithTheLastLineAtTheBottom)
{
    TextPane pane;
    for (int i = 1; i <= 100; ++i)
        pane.append(u"x\n");
    sizeToRows(pane, 20);
    pane.setTopLine(1000);
    EXPECT_EQ(pane.topLine(), 101 - 20 + 1); // 101 lines with the empty last one
    EXPECT_TRUE(pane.isVisible({101, 0}));
    EXPECT_FALSE(pane.isVisible({81, 0}));
}

// Any point maps to a valid position: right of the text gives the line end, left of it column 0,
// below the text the last line.
TEST_F(TextPaneTest, IndexAtPoint)
{
    TextPane pane;
    pane.append(u"abcdef\nxy\n");
    for (int i = 0; i < 50; ++i)
        pane.append(u"filler\n");
    sizeToRows(pane, 10);
    const int lh = pane.lineHeight();
    const int cw = QFontMetrics(pane.font()).horizontalAdvance(QLatin1Char('a'));
    // One pixel past the left edge of the third character, so rounding at the boundary cannot
    // decide the result.
    EXPECT_EQ(pane.indexAt({pane.padX() + 2 * cw + 1, lh / 2}), (TextPos{1, 2}));
    EXPECT_EQ(pane.indexAt({280, lh + lh / 2}), (TextPos{2, 2})); // right of the text
    pane.setTopLine(5);
    EXPECT_EQ(pane.indexAt({0, 2 * lh + 1}), (TextPos{7, 0}));
    EXPECT_EQ(pane.indexAt({0, 100000}).line, pane.lineCount());
}

TEST_F(TextPaneTest, WrapAtCharacters)
{
    TextPane pane;
    pane.append(QString(40, QLatin1Char('w')) + QStringLiteral("\nnext\n"));
    sizeToRows(pane, 5);
    const int cw = QFontMetrics(pane.font()).horizontalAdvance(QLatin1Char('w'));
    // Room for exactly ten characters, with padding on both sides, so 40 characters fill four
    // rows. The height is left as it was.
    pane.resize(10 * cw + 2 * pane.padX(), pane.height());
    EXPECT_EQ(pane.rowsOfLine(1), 1);
    pane.setWrap(true);
    EXPECT_EQ(pane.rowsOfLine(1), 4);
    EXPECT_EQ(pane.rowsOfLine(2), 1);
    const int lh = pane.lineHeight();
    EXPECT_EQ(pane.indexAt({pane.padX() + 1, lh + 1}), (TextPos{1, 10})); // second row
    EXPECT_EQ(pane.indexAt({pane.padX() + 1, 4 * lh + 1}), (TextPos{2, 0}));
    pane.setWrap(false);
    EXPECT_EQ(pane.indexAt({pane.padX() + 1, lh + 1}), (TextPos{2, 0}));
}

// grab() renders the viewport at the time of the call, so tests see the current state without
// waiting for a paint event. Coordinates are relative to the viewport.
QColor pixel(TextPane &pane, int x, int y)
{
    return pane.viewport()->grab().toImage().pixelColor(x, y);
}

// The background right of the text belongs to the line end: tagged, it fills the row to the edge;
// untagged, the base colour shows there even if the characters are tagged.
TEST_F(TextPaneTest, TaggedLineEndFillsTheRow)
{
    TextPane pane;
    sizeToRows(pane, 10);
    pane.setTagBackground(QStringLiteral("change"), QColor(Qt::red));
    pane.setTagBackground(QStringLiteral("chars"), QColor(Qt::green));
    pane.append(u"abc\n", kChange);               // line end tagged: red to the right edge
    pane.append(u"abc", {QStringLiteral("chars")}); // characters only
    pane.append(u"\n");
    pane.append(u"\n", kChange); // an empty line whose line end is tagged
    const int lh = pane.lineHeight();
    const QColor base = pane.palette().color(QPalette::Base);
    // The pane is 300 pixels wide and "abc" ends far to the left of 250, so this pixel can only
    // get its colour from the line end.
    EXPECT_EQ(pixel(pane, 250, lh / 2), QColor(Qt::red));
    EXPECT_EQ(pixel(pane, 295, lh / 2), QColor(Qt::red));
    EXPECT_EQ(pixel(pane, 250, lh + lh / 2), base);
    // Sampled one pixel below the top of the row, where the background shows above the small
    // letter.
    EXPECT_EQ(pixel(pane, pane.padX() + 1, lh + 1), QColor(Qt::green)); // behind the "a"
    EXPECT_EQ(pixel(pane, 5, 2 * lh + lh / 2), QColor(Qt::red));
    // The empty last line has no line end and no tags.
    EXPECT_EQ(pixel(pane, 250, 3 * lh + lh / 2), base);
}

TEST_F(TextPaneTest, LaterTagWinsTheRowUntilRaised)
{
    TextPane pane;
    sizeToRows(pane, 5);
    // Setting the colour creates "change" before the append introduces "hl0", so hl0 ranks higher
    // and its yellow wins.
    pane.setTagBackground(QStringLiteral("change"), QColor(0xff, 0xe0, 0xe0));
    pane.append(u"  5: \n", {QStringLiteral("hl0"), QStringLiteral("change")});
    pane.setTagBackground(QStringLiteral("hl0"), QColor(Qt::yellow));
    const int y = pane.lineHeight() / 2;
    EXPECT_EQ(pixel(pane, 250, y), QColor(Qt::yellow));
    // Without a value the attribute counts as unset, and the background of the lower tag shows
    // through again.
    pane.setTagBackground(QStringLiteral("hl0"), std::nullopt);
    EXPECT_EQ(pixel(pane, 250, y), QColor(0xff, 0xe0, 0xe0));
}

TEST_F(TextPaneTest, SelectionIsAboveAllTags)
{
    TextPane pane;
    sizeToRows(pane, 5);
    pane.setTagBackground(QStringLiteral("change"), QColor(Qt::red));
    pane.append(u"abcdefgh\n", kChange);
    pane.append(u"second\n", kChange);
    pane.setSelection({1, 2}, {2, 0});
    const QColor highlight = pane.palette().color(QPalette::Highlight);
    const int cw = QFontMetrics(pane.font()).horizontalAdvance(QLatin1Char('a'));
    const int x = pane.padX() + 3 * cw; // inside the selected "d"
    // Row y 0 lies above the letters, so the pixel shows background and not glyph.
    EXPECT_EQ(pixel(pane, x, 0), highlight);
    EXPECT_EQ(pixel(pane, 250, 0), highlight); // the selected line end
    EXPECT_EQ(pixel(pane, pane.padX(), 0), QColor(Qt::red)); // "a" is not selected
    EXPECT_EQ(pixel(pane, 250, pane.lineHeight() + 1), QColor(Qt::red));
    EXPECT_EQ(pane.selectedText(), QStringLiteral("cdefgh\n"));
    pane.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("cdefgh\n"));
}

// Guards positions at large pixel offsets: with two million characters, the end of the line must
// still be painted, and points must still map to the right column.
TEST_F(TextPaneTest, VeryLongLineShowsItsEnd)
{
    TextPane pane;
    sizeToRows(pane, 3);
    pane.setTagBackground(QStringLiteral("end"), QColor(Qt::red));
    pane.append(QString(2000000, QLatin1Char('x')));
    pane.append(u"RRR", {QStringLiteral("end")});
    pane.append(u"\nshort\n");
    // Scrolled fully right, the tagged RRR at the end of the longest line must be in view. The
    // scan below looks for its red background anywhere along the first row.
    pane.setXOffset(pane.maxXOffset());
    const QImage img = pane.viewport()->grab().toImage();
    bool red = false;
    for (int x = 0; x < img.width() && !red; ++x)
        red = img.pixelColor(x, 1) == QColor(Qt::red);
    EXPECT_TRUE(red);
    EXPECT_EQ(pane.indexAt({1, 1}).line, 1);
    // The viewport is 300 pixels wide, so its left edge must already be close to column 2000000.
    EXPECT_GT(pane.indexAt({1, 1}).col, 1900000);
}

TEST_F(TextPaneTest, MillionLinesStayCompact)
{
    TextPane pane;
    const QString line = QStringLiteral("%1 the quick brown fox jumps over the lazy dog\n");
    qint64 bytes = 0;
    for (int i = 0; i < 1000000; ++i) {
        const QString l = line.arg(i, 7);
        bytes += l.size();
        pane.append(l, kEqual);
    }
    // A million line feeds, plus the empty last line.
    EXPECT_EQ(pane.lineCount(), 1000001);
    // Text plus 16 bytes a line, plus slack for chunks and vectors.
    EXPECT_LT(qint64(pane.model().memoryUse()), bytes + 24 * 1000000);
    EXPECT_EQ(pane.lineText(500000), line.arg(499999, 7).chopped(1));
    EXPECT_EQ(pane.tagsAt({999999, 3}), kEqual);
}

} // namespace
