// Running a comparison and filling the panes, checked through the panes' dumps and the
// change list. Most comparisons are rows of one table (kScenarios) run by one loop; the few
// that check something of another shape are tests of their own below it.

#include "common/guiapp.h"
#include "common/tempdir.h"
#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/textpane.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>
#include <zlib.h>

using namespace kelvo::diffwin;
using kelvo::startup::Pref;
using kelvo::test::TempDir;

namespace {

std::string lines(int from, int to, const std::string &prefix = "line ")
{
    std::string s;
    for (int i = from; i <= to; ++i)
        s += prefix + std::to_string(i) + "\n";
    return s;
}

// Two files with a block of 60 lines against one of 90 unlike them, between equal lines.
std::string largeLeft()
{
    std::string a;
    for (int i = 0; i < 60; ++i)
        a += "left row " + std::to_string(i) + "\n";
    return "top\n" + a + "end\n";
}
std::string largeRight()
{
    std::string b;
    for (int i = 0; i < 90; ++i)
        b += "right line number " + std::to_string(i * 7) + "\n";
    return "top\n" + b + "end\n";
}

// 400 lines, every tenth changed.
std::string everyTenth(bool changed)
{
    std::string s;
    for (int i = 1; i <= 400; ++i)
        s += (changed && i % 10 == 0 ? "X" : "l") + std::to_string(i) + "\n";
    return s;
}

enum class Pane { Line1, Diff1, Line2, Diff2 };
const char *paneName(Pane p)
{
    static const char *const names[] = {"wLine1", "wDiff1", "wLine2", "wDiff2"};
    return names[int(p)];
}

// What a scenario expects of a pane: its whole dump, or (piece) a part of it.
struct PaneDump
{
    Pane pane;
    std::string text;
    bool piece = false;
};

// What a scenario sets before its run, over the defaults.
struct Settings
{
    std::vector<std::pair<std::string, std::string>> prefs = {}; // preferences
    int ignorenewline = 0;                                       // the global
    std::string separator = {};                                  // the session's
    int limitlines = 0;                                          // the session's
};

struct Scenario
{
    const char *name;
    Settings settings = {};
    std::string left = {}, right = {};
    std::vector<PaneDump> dumps = {};
    std::string changes = {}; // {start length type line1 n1 line2 n2}...
    // Further facts, checked where given.
    std::optional<std::string> eqLabel = {};
    std::optional<int> lineCount = {}; // of the left text pane
    bool sameLineCounts = false;       // in both text panes
    std::optional<int> mapMax = {};
    std::optional<std::string> title = {};
};

const std::vector<Scenario> kScenarios = {
    {.name = "one changed line",
     .left = "a\nb\nsame old\nd\n",
     .right = "a\nb\nsame new\nd\n",
     .dumps = {{Pane::Diff1, "1: {equal}a⏎{equal}\n2: {equal}b⏎{equal}\n"
                             "3: same {change last}old⏎\n4: {equal}d⏎{equal}\n"},
               {Pane::Line2, "1: {equal}  1: ⏎{equal}\n2: {equal}  2: ⏎{equal}\n"
                             "3: {change hl0}  3: ⏎{change hl0}\n"
                             "4: {equal}  4: ⏎{equal}\n"}},
     .changes = "{2 1 change 3 1 3 1}",
     .eqLabel = " ",
     .title = "Kelvo: left.txt vs right.txt"},
    {.name = "equal files",
     .left = "a\nb\n",
     .right = "a\nb\n",
     .dumps = {{Pane::Diff2, "1: {equal}a⏎{equal}\n2: {equal}b⏎{equal}\n"}},
     .changes = "",
     .eqLabel = "="},
    // Six equal lines between the blocks are shown whole (not more than 2 * 2 + 2)...
    {.name = "context 2, a gap of six",
     .settings = {.prefs = {{"context", "2"}}},
     .left = "x\n" + lines(1, 6) + "y\n",
     .right = "X\n" + lines(1, 6) + "Y\n",
     .changes = "{0 1 change 1 1 1 1}{7 1 change 8 1 8 1}",
     .lineCount = 8 + 1},
    // ...seven are shown as two lines, a separator and two lines.
    {.name = "context 2, a gap of seven",
     .settings = {.prefs = {{"context", "2"}}},
     .left = "x\n" + lines(1, 7) + "y\n",
     .right = "X\n" + lines(1, 7) + "Y\n",
     .dumps = {{Pane::Line1, "1: {change hl0}  1: ⏎{change hl0}\n2: {equal}  2: ⏎{equal}\n"
                             "3: {equal}  3: ⏎{equal}\n4: *****⏎\n5: {equal}  7: ⏎{equal}\n"
                             "6: {equal}  8: ⏎{equal}\n7: {change hl1}  9: ⏎{change hl1}\n"}},
     .changes = "{0 1 change 1 1 1 1}{6 1 change 9 1 9 1}"},
    {.name = "context 0",
     .settings = {.prefs = {{"context", "0"}}},
     .left = lines(1, 5) + "x\n" + lines(6, 9),
     .right = lines(1, 5) + "X\n" + lines(6, 9),
     .dumps = {{Pane::Line1, "1: {change hl0}  6: ⏎{change hl0}\n"}},
     .changes = "{0 1 change 6 1 6 1}"},
    // With two differences only the second is underlined.
    {.name = "inline marking of the last difference",
     .left = "one two three\n",
     .right = "one 2 three 4\n",
     .dumps = {{Pane::Diff2, "1: one {change}2{} three{last new2} 4⏎\n"}},
     .changes = "{0 1 change 1 1 1 1}"},
    {.name = "inline marking, marklast 0",
     .settings = {.prefs = {{"marklast", "0"}}},
     .left = "ab\n",
     .right = "aXb\n",
     .dumps = {{Pane::Diff2, "1: a{new2}X{}b⏎\n"}},
     .changes = "{0 1 change 1 1 1 1}"},
    {.name = "separators stay in equal pieces",
     .settings = {.separator = ","},
     .left = "a,b,c\n",
     .right = "a,x,c\n",
     .dumps = {{Pane::Diff1, "1: a,{change last}b{},c⏎\n"},
               {Pane::Diff2, "1: a,{change last}x{},c⏎\n"}},
     .changes = "{0 1 change 1 1 1 1}"},
    // 5400 pairs with the default analysis: one change, both sides marked, left padded.
    {.name = "a large block, default analysis",
     .left = largeLeft(),
     .right = largeRight(),
     .dumps = {{Pane::Diff1, "\n62: ⏎{padding}\n", true},
               {Pane::Diff2, "\n2: {change}right line", true}},
     .changes = "{1 90 change 2 60 2 90}",
     .sameLineCounts = true},
    // Without analysis, and with line analysis only, the unequal block is shown the same way.
    {.name = "a large block, parse 0",
     .settings = {.prefs = {{"parse", "0"}}},
     .left = largeLeft(),
     .right = largeRight(),
     .dumps = {{Pane::Diff2, "\n2: {change}right line", true}},
     .changes = "{1 90 change 2 60 2 90}"},
    {.name = "a large block, parse 1",
     .settings = {.prefs = {{"parse", "1"}}},
     .left = largeLeft(),
     .right = largeRight(),
     .dumps = {{Pane::Diff2, "\n2: {change}right line", true}},
     .changes = "{1 90 change 2 60 2 90}"},
    // parse 0 marks whole lines of an equal-sized block; 1 marks their changed characters.
    {.name = "parse 0 marks whole lines",
     .settings = {.prefs = {{"parse", "0"}}},
     .left = "p\nab\ncd\n",
     .right = "p\naX\ncY\n",
     .dumps = {{Pane::Diff2, "1: {equal}p⏎{equal}\n2: {change}aX⏎{change}\n"
                             "3: {change}cY⏎{change}\n"}},
     .changes = "{1 2 change 2 2 2 2}"},
    {.name = "parse 1 marks changed characters",
     .settings = {.prefs = {{"parse", "1"}}},
     .left = "p\nab\ncd\n",
     .right = "p\naX\ncY\n",
     .dumps = {{Pane::Diff2, "1: {equal}p⏎{equal}\n2: a{change last}X⏎\n"
                             "3: c{change last}Y⏎\n"}},
     .changes = "{1 2 change 2 2 2 2}"},
    // The limit stops the filling after the block that passes it.
    {.name = "a limit of 50 lines",
     .settings = {.limitlines = 50},
     .left = everyTenth(false),
     .right = everyTenth(true),
     .changes = "{9 1 change 10 1 10 1}{19 1 change 20 1 20 1}{29 1 change 30 1 30 1}"
                "{39 1 change 40 1 40 1}{49 1 change 50 1 50 1}",
     .mapMax = 51},
    {.name = "rewrapped paragraphs, ignorenewline 1",
     .settings = {.prefs = {{"parse", "3"}}, .ignorenewline = 1},
     .left = "x\none two three\nfour five\ny\n",
     .right = "x\none two\nthree four five\ny\n",
     .dumps = {{Pane::Diff1, "1: {equal}x⏎{equal}\n2: one two three⏎\n"
                             "3: four five⏎\n4: ⏎{change padding}\n"
                             "5: {equal}y⏎{equal}\n"}},
     .changes = "{1 3 change 2 2 2 2}"},
    {.name = "rewrapped paragraphs, ignorenewline 2",
     .settings = {.prefs = {{"parse", "3"}}, .ignorenewline = 2},
     .left = "x\none two three\nfour five\ny\n",
     .right = "x\none two\nthree four five\ny\n",
     .changes = "",
     .mapMax = 4},
};

class DoDiff : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kelvo::test::guiApplication();
        reset();
    }
    void TearDown() override
    {
        if (m_w)
            m_w->dispose();
        kelvo::startup::globals().ignorenewline = 0;
    }
    // Preferences and globals at their defaults.
    void reset()
    {
        std::ostringstream err;
        Pref().getOptions(m_home.path() + "/.kelvorc", err);
        kelvo::startup::globals().ignorenewline = 0;
        kelvo::startup::globals().autoclose = false;
    }
    // A fresh window comparing the two texts, `tweak` applied to its session first.
    DiffWindow &run(const std::string &left, const std::string &right,
                    const std::function<void(DiffSession &)> &tweak = {})
    {
        if (m_w)
            m_w->dispose();
        m_w = makeDiffWin();
        auto &s = m_w->session();
        s.leftFile = m_dir.write("left.txt", left);
        s.rightFile = m_dir.write("right.txt", right);
        s.leftLabel = *s.leftFile;
        s.rightLabel = *s.rightFile;
        s.leftOK = s.rightOK = 1;
        if (tweak)
            tweak(s);
        doDiff(*m_w);
        return *m_w;
    }
    kelvo::toolkit::TextPane *pane(Pane p) const
    {
        auto &ws = m_w->widgets();
        switch (p) {
        case Pane::Line1:
            return ws.wLine1;
        case Pane::Diff1:
            return ws.wDiff1;
        case Pane::Line2:
            return ws.wLine2;
        case Pane::Diff2:
            return ws.wDiff2;
        }
        return nullptr;
    }
    std::string dump(kelvo::toolkit::TextPane *p) const { return p->dump().toStdString(); }
    std::string changes() const
    {
        std::string out;
        for (const ChangeEntry &c : m_w->session().changes.value_or(std::vector<ChangeEntry>{}))
            out += "{" + std::to_string(c.start) + " " + std::to_string(c.length) + " " + c.type +
                   " " + std::to_string(c.line1) + " " + std::to_string(c.n1) + " " +
                   std::to_string(c.line2) + " " + std::to_string(c.n2) + "}";
        return out;
    }
    TempDir m_home, m_dir;
    DiffWindow *m_w = nullptr;
};

} // namespace

// Every scenario twice: with the text of the equal lines copied into the panes, and read back
// from the files; the panes look the same either way.
TEST_F(DoDiff, Scenarios)
{
    struct Storage
    {
        const char *name;
        std::uint64_t readBackMinimum;
    };
    const Storage storages[] = {{"copied", UINT64_MAX}, {"read back", 0}};
    for (const Storage &storage : storages)
    for (const Scenario &c : kScenarios) {
        SCOPED_TRACE(std::string(c.name) + ", " + storage.name);
        setReadBackMinimum(storage.readBackMinimum);
        reset();
        for (const auto &[name, value] : c.settings.prefs)
            Pref().set(name, value);
        kelvo::startup::globals().ignorenewline = c.settings.ignorenewline;
        DiffWindow &w = run(c.left, c.right, [&](DiffSession &s) {
            s.separator = c.settings.separator;
            s.limitlines = c.settings.limitlines;
        });
        for (const PaneDump &d : c.dumps) {
            SCOPED_TRACE(paneName(d.pane));
            if (d.piece) {
                EXPECT_NE(dump(pane(d.pane)).find(d.text), std::string::npos)
                    << dump(pane(d.pane)).substr(0, 400);
            } else {
                EXPECT_EQ(dump(pane(d.pane)), d.text);
            }
        }
        EXPECT_EQ(changes(), c.changes);
        if (c.eqLabel) {
            EXPECT_EQ(w.eqLabel().toStdString(), *c.eqLabel);
        }
        if (c.lineCount) {
            EXPECT_EQ(w.widgets().wDiff1->lineCount(), *c.lineCount);
        }
        if (c.sameLineCounts) {
            EXPECT_EQ(w.widgets().wDiff1->lineCount(), w.widgets().wDiff2->lineCount());
        }
        if (c.mapMax) {
            EXPECT_EQ(w.session().mapMax.value_or(0), *c.mapMax);
        }
        if (c.title) {
            EXPECT_EQ(w.windowTitle().toStdString(), *c.title);
        }
    }
    setReadBackMinimum(8 << 20);
}

// Equal lines read back from the files: the text panes hold little of their text, and show it
// as it was compared even after the files were removed; a file cut short in place shows its
// rows without their lost text and without a failure.
TEST_F(DoDiff, EqualLinesAreReadBackFromTheFiles)
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0 || CPU_COUNT(&cores) < 2)
        GTEST_SKIP() << "no spare core: the lines are read without their places in the files";
    std::string left, right;
    for (int i = 0; i < 300000; ++i) {
        const std::string row = "row " + std::to_string(i) + " with some text to show\n";
        left += row;
        right += i % 1000 == 500 ? "changed " + row : row;
    }
    setReadBackMinimum(UINT64_MAX);
    run(left, right);
    const std::string copied = dump(m_w->widgets().wDiff1);
    const size_t copiedBytes = m_w->widgets().wDiff1->model().memoryUse();
    setReadBackMinimum(0);
    run(left, right);
    auto *d1 = m_w->widgets().wDiff1;
    auto *d2 = m_w->widgets().wDiff2;
    const std::string before1 = dump(d1);
    EXPECT_EQ(before1, copied);
    EXPECT_LT(d1->model().memoryUse() + left.size() / 2, copiedBytes);
    EXPECT_EQ(d1->lineText(2).toStdString(), "row 1 with some text to show");

    std::remove(m_w->session().leftFile->c_str());
    EXPECT_EQ(dump(d1), before1);
    EXPECT_EQ(d1->lineText(299999).toStdString(), "row 299998 with some text to show");

    const std::string right2 = *m_w->session().rightFile;
    {
        std::ofstream cut(right2, std::ios::binary | std::ios::trunc);
        cut << right.substr(0, 100);
    }
    const int rows = d2->lineCount();
    EXPECT_EQ(d2->lineText(299999).toStdString(), "");
    EXPECT_FALSE(dump(d2).empty());
    EXPECT_EQ(d2->lineCount(), rows);
    setReadBackMinimum(8 << 20);
}

TEST(DiffWithSeparator, SeparatorsStayInEqualPieces)
{
    const auto pieces = diffWithSeparator(u";", u"k;v1;w", u"k;v2;w", inlineOptions());
    EXPECT_EQ(pieces, (std::vector<std::u16string>{u"k;v", u"k;v", u"1", u"2", u";w", u";w"}));
}

// Paired rows (parse 3): the length of the one change depends on the pairing, so it is only
// bounded.
TEST_F(DoDiff, LargeBlocksArePairedWhenAsked)
{
    Pref().set("parse", "3");
    run(largeLeft(), largeRight());
    ASSERT_EQ(m_w->session().changes->size(), 1u);
    EXPECT_GE(m_w->session().changes->at(0).length, 90);
    EXPECT_NE(dump(m_w->widgets().wDiff2).find("{new2}right line"), std::string::npos);
    EXPECT_EQ(m_w->eqLabel().toStdString(), " ");
}

TEST_F(DoDiff, EngineErrorsAreShownInTheLeftPane)
{
    m_w = makeDiffWin();
    m_w->session().leftFile = m_dir.path();
    m_w->session().rightFile = m_dir.write("r", "x\n");
    m_w->session().leftOK = m_w->session().rightOK = 1;
    doDiff(*m_w);
    EXPECT_NE(dump(m_w->widgets().wDiff1), "");
    EXPECT_EQ(dump(m_w->widgets().wDiff2), "");
    EXPECT_EQ(changes(), "");
}

TEST_F(DoDiff, CompressedInputsAreShownDecompressed)
{
    auto gz = [&](const std::string &name, const std::string &text) {
        const std::string path = m_dir.file(name);
        gzFile f = gzopen(path.c_str(), "wb");
        gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
        gzclose(f);
        return path;
    };
    m_w = makeDiffWin();
    m_w->session().gz = 1;
    m_w->session().leftFile = gz("a.gz", "p\nq\n");
    m_w->session().rightFile = gz("b.gz", "p\nr\n");
    m_w->session().leftOK = m_w->session().rightOK = 1;
    doDiff(*m_w);
    EXPECT_EQ(dump(m_w->widgets().wDiff1), "1: {equal}p⏎{equal}\n2: {change last}q⏎\n");
    EXPECT_EQ(m_w->session().leftEdit.value_or(0), -1);
}

TEST(EngineOptions, FixedOrder)
{
    std::ostringstream err;
    Pref().getOptions("/nonexistent", err);
    Pref().set("ignore", "-w");
    Pref().set("nocase", "1");
    Pref().set("nodigit", "1");
    Pref().set("preprocessn", "s {preprocess {a b left c d {}} active 1 save 0}");
    DiffSession s;
    s.gz = 1;
    s.range = std::array<int, 4>{1, 5, 2, 6};
    s.aligns = std::vector<int>{3, 4};
    EXPECT_EQ(engineOptions(s),
              (std::vector<std::string>{"-w", "-nocase", "-pivot", "100", "-gz", "-align", "3 4",
                                        "-range", "1 5 2 6", "-regsubleft", "a b", "-regsub",
                                        "c d", "-nodigit"}));
    Pref().set("ignore", " ");
    EXPECT_EQ(engineOptions(DiffSession{})[0], "-nocase");
    EXPECT_EQ(myFormL(5), "  5: \n");
    EXPECT_EQ(myFormL(1234), "1234: \n");
    EXPECT_EQ(myFormL(""), "\n");
}
