// The pane writer on four bare panes, read through their dumps and a count of the appends each
// pane got (textChanged is emitted once per append); and how a failing run ends.

#include "common/guiapp.h"
#include "common/runprogram.h"
#include "common/tempdir.h"
#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/panewriter.h"
#include "startup/preferences.h"
#include "toolkit/textpane.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

using namespace kelvo::diffwin;
using kelvo::toolkit::TextPane;

namespace {

// Line numbers and text of the left side, the same of the right: the order of the writer's
// constructor.
struct FourPanes
{
    std::array<std::unique_ptr<TextPane>, 4> panes;
    std::array<int, 4> appends{};
    int block = 0;

    FourPanes()
    {
        kelvo::test::guiApplication();
        for (int i = 0; i < 4; ++i) {
            panes[i] = std::make_unique<TextPane>();
            QObject::connect(panes[i].get(), &TextPane::textChanged, [this, i] { ++appends[i]; });
        }
    }
    PaneWriter writer(bool withNumbers = true)
    {
        return PaneWriter(withNumbers ? panes[0].get() : nullptr, panes[1].get(),
                          withNumbers ? panes[2].get() : nullptr, panes[3].get(),
                          [this] { return block; });
    }
    std::array<std::string, 4> dumps() const
    {
        std::array<std::string, 4> out;
        for (int i = 0; i < 4; ++i)
            out[i] = panes[i]->dump().toStdString();
        return out;
    }
};

struct Case
{
    const char *name;
    bool withNumbers;
    std::function<void(PaneWriter &, int &block)> write;
    // Line numbers left, text left, line numbers right, text right:
    std::array<std::string, 4> dumps;
    std::array<int, 4> appends;
};

const Case kCases[] = {
    {"equal lines are one piece per pane, kept until the flush",
     true,
     [](PaneWriter &out, int &) {
         out.queueEqual(Side::Left, 1, "a");
         out.queueEqual(Side::Right, 1, "a");
         out.queueEqual(Side::Left, 2, "b\xc3\xa9");
         out.queueEqual(Side::Right, 3, "");
         out.flush();
         out.flush(); // nothing queued: nothing appended
     },
     {"1: {equal}  1: ⏎{equal}\n2: {equal}  2: ⏎{equal}\n",
      "1: {equal}a⏎{equal}\n2: {equal}bé⏎{equal}\n",
      "1: {equal}  1: ⏎{equal}\n2: {equal}  3: ⏎{equal}\n", "1: {equal}a⏎{equal}\n2: ⏎{equal}\n"},
     {1, 1, 1, 1}},

    {"a changed pair with inline pieces comes after the queued lines",
     true,
     [](PaneWriter &out, int &block) {
         out.queueEqual(Side::Left, 1, "same");
         out.queueEqual(Side::Right, 1, "same");
         block = 4;
         // one two three / one 2 three 4: a changed piece, then one only on the right (last).
         out.changedPair(2, 2, {u"one ", u"one ", u"two", u"2", u" three", u" three", u"", u" 4"},
                         true);
         block = 5;
         out.changedPair(1234, 3, {u"a", u"a", u"X", u"", u"b", u"b"}, false);
     },
     {"1: {equal}  1: ⏎{equal}\n2: {change hl4}  2: ⏎{change hl4}\n"
      "3: {change hl5}1234: ⏎{change hl5}\n",
      "1: {equal}same⏎{equal}\n2: one {change}two{} three⏎\n3: a{new1}X{}b⏎\n",
      "1: {equal}  1: ⏎{equal}\n2: {change hl4}  2: ⏎{change hl4}\n"
      "3: {change hl5}  3: ⏎{change hl5}\n",
      "1: {equal}same⏎{equal}\n2: one {change}2{} three{last new2} 4⏎\n3: ab⏎\n"},
     {3, 1 + 4 + 4, 3, 1 + 5 + 3}},

    {"one-sided lines, padding, the context gap, a message",
     true,
     [](PaneWriter &out, int &block) {
         block = 2;
         out.blockLine(Side::Left, 7, u"gone", Kind::New1); // an unequal block, no analysis
         out.emptyLine(Side::Right);
         out.aloneLine(Side::Right, 9, u"alone"); // a paired block's line without a partner
         out.emptyLine(Side::Left);
         out.rewrappedLine(Side::Left, 8, u"re wrapped", true);
         out.changePadding(Side::Right);
         out.rewrappedLine(Side::Right, 10, u"hidden", false);
         out.elisionLine(Side::Left);
         out.elisionLine(Side::Right);
         out.equalLine(Side::Left, 20, u"x");
         out.noticeLine(u"**note**");
     },
     {"1: {hl2 new1}  7: ⏎{hl2 new1}\n2: ⏎{hl2}\n3: {change hl2}  8: ⏎{change hl2}\n4: *****⏎\n"
      "5: {equal} 20: ⏎{equal}\n6: ⏎\n",
      "1: {new1}gone⏎{new1}\n2: ⏎{padding}\n3: re wrapped⏎\n4: ⏎{padding}\n5: {equal}x⏎{equal}\n"
      "6: **note**⏎\n",
      "1: ⏎{hl2}\n2: {change hl2}  9: ⏎{change hl2}\n3: ⏎{hl2}\n4: {hl2} 10: ⏎{hl2}\n5: *****⏎\n"
      "6: ⏎\n",
      "1: ⏎{padding}\n2: {new2}alone⏎{new2}\n3: ⏎{change padding}\n4: hidden⏎\n5: ⏎{padding}\n"
      "6: **note**⏎\n"},
     {6, 8, 6, 7}},

    {"the final padding makes all panes as long as the longest, missing panes left out",
     false,
     [](PaneWriter &out, int &) {
         out.queueEqual(Side::Left, 1, "a");
         out.blockLine(Side::Left, 2, u"b", Kind::Change);
         out.blockLine(Side::Left, 3, u"c", Kind::Change);
         out.queueEqual(Side::Right, 1, "a");
         out.padToSameLength(); // flushes first
         out.padToSameLength(); // all of the same length: nothing appended
     },
     {"", "1: {equal}a⏎{equal}\n2: {change}b⏎{change}\n3: {change}c⏎{change}\n", "",
      "1: {equal}a⏎{equal}\n2: ⏎{padding}\n3: ⏎{padding}\n"},
     {0, 5, 0, 2}},
};

} // namespace

TEST(PaneWriter, RowsAsTheDiffWindowShowsThem)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        FourPanes p;
        PaneWriter out = p.writer(c.withNumbers);
        c.write(out, p.block);
        out.flush();
        const auto dumps = p.dumps();
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(dumps[i], c.dumps[i]);
            EXPECT_EQ(p.appends[i], c.appends[i]);
        }
    }
}

TEST(PaneWriter, EqualLinesAreAppendedOnceASideHoldsABatch)
{
    FourPanes p;
    PaneWriter out = p.writer();
    const std::string row(99, 'x'); // 100 bytes with the line feed
    const int full = int(PaneWriter::kBatchBytes / 100) + 1; // the row that passes the size
    for (int n = 1; n < full; ++n) {
        out.queueEqual(Side::Left, n, row);
        out.queueEqual(Side::Right, n, "r");
    }
    EXPECT_EQ(p.panes[1]->lineCount(), 1) << "all still queued";
    out.queueEqual(Side::Left, full, row);
    // Both sides went out in one piece each; the right side's row `full` is not queued yet.
    EXPECT_EQ(p.appends, (std::array<int, 4>{1, 1, 1, 1}));
    EXPECT_EQ(p.panes[1]->lineCount(), full + 1);
    EXPECT_EQ(p.panes[3]->lineCount(), full);
    out.queueEqual(Side::Right, full, "r");
    out.queueEqual(Side::Left, full + 1, "y");
    out.queueEqual(Side::Right, full + 1, "z");
    EXPECT_EQ(p.appends, (std::array<int, 4>{1, 1, 1, 1}));
    out.flush();
    EXPECT_EQ(p.appends, (std::array<int, 4>{2, 2, 2, 2}));
    // The rows on both sides of the cut are numbered and tagged as if written in one piece.
    const std::string n = std::to_string(full);
    EXPECT_EQ(p.panes[0]->dump(full - 1, full + 1).toStdString(),
              std::to_string(full - 1) + ": {equal}" + std::to_string(full - 1) + ": ⏎{equal}\n" +
                  n + ": {equal}" + n + ": ⏎{equal}\n" + std::to_string(full + 1) + ": {equal}" +
                  std::to_string(full + 1) + ": ⏎{equal}\n");
    EXPECT_EQ(p.panes[1]->dump(full, full + 1).toStdString(),
              n + ": {equal}" + row + "⏎{equal}\n" + std::to_string(full + 1) +
                  ": {equal}y⏎{equal}\n");
    EXPECT_EQ(p.panes[3]->dump(full, full + 1).toStdString(),
              n + ": {equal}r⏎{equal}\n" + std::to_string(full + 1) + ": {equal}z⏎{equal}\n");
    EXPECT_EQ(p.panes[3]->lineCount(), full + 2);
}

// The line numbers as a source: any piece of it is the numbers written one after the other,
// across the widths of 1 to 999, of four digits and more, up to the largest int.
TEST(LineNumberText, ReadsAsTheNumbersWrittenInTurn)
{
    const struct
    {
        const char *name;
        int first, count;
    } cases[] = {
        {"the start", 1, 12},
        {"three digits to four", 995, 10},
        {"four digits to five", 9998, 4},
        {"seven digits to eight", 9999999, 3},
        {"the largest int", INT_MAX - 2, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string written;
        for (int i = 0; i < c.count; ++i)
            appendLineNumber(written, c.first + i);
        const size_t size = written.size();
        const long long end = (long long)c.first + c.count;
        for (long long n = end; n < end + 2 && n <= INT_MAX; ++n)
            appendLineNumber(written, int(n)); // what a read near the end runs into
        EXPECT_EQ(numberOffset(c.first + 1) - numberOffset(c.first),
                  written.find('\n') + 1);
        std::string got;
        for (size_t from = 0; from < size; from += 5) {
            lineNumberText()->read(numberOffset(c.first) + from, 9, got);
            EXPECT_EQ(got, written.substr(from, 9)) << from;
        }
    }
    std::string got;
    lineNumberText()->read(numberOffset(1), 12, got);
    EXPECT_EQ(got, "  1: \n  2: \n");
}

TEST(DoDiffEnd, AFailureIsShownAndTheRunEndsAsUsual)
{
    kelvo::test::guiApplication();
    kelvo::test::TempDir home, dir;
    std::ostringstream err;
    kelvo::startup::Pref().getOptions(home.path() + "/.kelvorc", err);
    DiffWindow *w = makeDiffWin();
    DiffSession &s = w->session();
    s.leftFile = dir.write("l", "a\n");
    s.rightFile = dir.write("r", "b\n");
    s.leftOK = s.rightOK = 1;
    // Revision mode without the revision layer: prepareFiles throws.
    s.mode = "rev";
    doDiff(*w);
    EXPECT_EQ(w->widgets().wDiff1->dump().toStdString(),
              "1: Revision control is not available in this build.\n");
    EXPECT_EQ(w->widgets().wDiff2->lineCount(), 1);
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    for (TextPane *pane : w->fourPanes())
        EXPECT_NE(pane->viewport()->cursor().shape(), Qt::WaitCursor);
    // A run after it fills the panes as usual.
    s.mode.clear();
    doDiff(*w);
    EXPECT_EQ(w->widgets().wDiff2->dump().toStdString(), "1: {change last}b⏎\n");
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    w->dispose();
}
