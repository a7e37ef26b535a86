// Running a comparison and filling the panes, checked through the panes' dumps and the
// change list.

#include "common/guiapp.h"
#include "common/tempdir.h"
#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/textpane.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <sstream>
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

class DoDiff : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kelvo::test::guiApplication();
        std::ostringstream err;
        Pref().getOptions(m_home.path() + "/.kelvorc", err);
        kelvo::startup::globals().ignorenewline = 0;
        kelvo::startup::globals().autoclose = false;
    }
    void TearDown() override
    {
        if (m_w)
            m_w->dispose();
    }
    DiffWindow &run(const std::string &left, const std::string &right)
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
        doDiff(*m_w);
        return *m_w;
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

TEST_F(DoDiff, OneChangedLine)
{
    DiffWindow &w = run("a\nb\nsame old\nd\n", "a\nb\nsame new\nd\n");
    EXPECT_EQ(w.eqLabel().toStdString(), " ");
    EXPECT_EQ(dump(w.widgets().wDiff1), "1: {equal}a⏎{equal}\n2: {equal}b⏎{equal}\n"
                                        "3: same {change last}old⏎\n4: {equal}d⏎{equal}\n");
    EXPECT_EQ(dump(w.widgets().wLine2), "1: {equal}  1: ⏎{equal}\n2: {equal}  2: ⏎{equal}\n"
                                        "3: {change hl0}  3: ⏎{change hl0}\n"
                                        "4: {equal}  4: ⏎{equal}\n");
    EXPECT_EQ(changes(), "{2 1 change 3 1 3 1}");
    EXPECT_EQ(w.windowTitle().toStdString(), "Kelvo: left.txt vs right.txt");
}

TEST_F(DoDiff, EqualFiles)
{
    DiffWindow &w = run("a\nb\n", "a\nb\n");
    EXPECT_EQ(w.eqLabel().toStdString(), "=");
    EXPECT_EQ(changes(), "");
    EXPECT_EQ(dump(w.widgets().wDiff2), "1: {equal}a⏎{equal}\n2: {equal}b⏎{equal}\n");
}

TEST_F(DoDiff, ContextShortensOnlyLongGaps)
{
    Pref().set("context", "2");
    // Six equal lines between the blocks are shown whole (not more than 2 * 2 + 2)...
    DiffWindow &w = run("x\n" + lines(1, 6) + "y\n", "X\n" + lines(1, 6) + "Y\n");
    EXPECT_EQ(w.widgets().wDiff1->lineCount(), 8 + 1);
    // ...seven are shown as two lines, a separator and two lines.
    run("x\n" + lines(1, 7) + "y\n", "X\n" + lines(1, 7) + "Y\n");
    EXPECT_EQ(dump(m_w->widgets().wLine1),
              "1: {change hl0}  1: ⏎{change hl0}\n2: {equal}  2: ⏎{equal}\n"
              "3: {equal}  3: ⏎{equal}\n4: *****⏎\n5: {equal}  7: ⏎{equal}\n"
              "6: {equal}  8: ⏎{equal}\n7: {change hl1}  9: ⏎{change hl1}\n");
    EXPECT_EQ(changes(), "{0 1 change 1 1 1 1}{6 1 change 9 1 9 1}");

    Pref().set("context", "0");
    run(lines(1, 5) + "x\n" + lines(6, 9), lines(1, 5) + "X\n" + lines(6, 9));
    EXPECT_EQ(dump(m_w->widgets().wLine1), "1: {change hl0}  6: ⏎{change hl0}\n");
}

TEST_F(DoDiff, InlineMarking)
{
    // With two differences only the second is underlined.
    DiffWindow &w = run("one two three\n", "one 2 three 4\n");
    EXPECT_EQ(dump(w.widgets().wDiff2), "1: one {change}2{} three{last new2} 4⏎\n");
    Pref().set("marklast", "0");
    run("ab\n", "aXb\n");
    EXPECT_EQ(dump(m_w->widgets().wDiff2), "1: a{new2}X{}b⏎\n");
}

TEST_F(DoDiff, SeparatorsStayInEqualPieces)
{
    m_w = makeDiffWin();
    m_w->session().separator = ",";
    m_w->session().leftFile = m_dir.write("l", "a,b,c\n");
    m_w->session().rightFile = m_dir.write("r", "a,x,c\n");
    m_w->session().leftOK = m_w->session().rightOK = 1;
    doDiff(*m_w);
    EXPECT_EQ(dump(m_w->widgets().wDiff1), "1: a,{change last}b{},c⏎\n");
    EXPECT_EQ(dump(m_w->widgets().wDiff2), "1: a,{change last}x{},c⏎\n");
    const auto pieces = diffWithSeparator(u";", u"k;v1;w", u"k;v2;w", inlineOptions());
    EXPECT_EQ(pieces, (std::vector<std::u16string>{u"k;v", u"k;v", u"1", u"2", u";w", u";w"}));
}

TEST_F(DoDiff, LargeBlocksArePairedOnlyWhenAsked)
{
    std::string a, b;
    for (int i = 0; i < 60; ++i)
        a += "left row " + std::to_string(i) + "\n";
    for (int i = 0; i < 90; ++i)
        b += "right line number " + std::to_string(i * 7) + "\n";
    DiffWindow &w = run("top\n" + a + "end\n", "top\n" + b + "end\n");
    // 5400 pairs with the default analysis: one change, both sides marked, left padded.
    EXPECT_EQ(changes(), "{1 90 change 2 60 2 90}");
    EXPECT_EQ(w.widgets().wDiff1->lineCount(), w.widgets().wDiff2->lineCount());
    EXPECT_NE(dump(w.widgets().wDiff1).find("\n62: ⏎{padding}\n"), std::string::npos);
    EXPECT_NE(dump(w.widgets().wDiff2).find("\n2: {change}right line"), std::string::npos);
    // Without analysis, and with line analysis only, the unequal block is shown the same way.
    for (const char *parse : {"0", "1"}) {
        SCOPED_TRACE(parse);
        Pref().set("parse", parse);
        run("top\n" + a + "end\n", "top\n" + b + "end\n");
        EXPECT_EQ(changes(), "{1 90 change 2 60 2 90}");
        EXPECT_NE(dump(m_w->widgets().wDiff2).find("\n2: {change}right line"), std::string::npos);
    }
    // parse 0 marks whole lines of an equal-sized block; 1 marks their changed characters.
    Pref().set("parse", "0");
    run("p\nab\ncd\n", "p\naX\ncY\n");
    EXPECT_EQ(dump(m_w->widgets().wDiff2), "1: {equal}p⏎{equal}\n2: {change}aX⏎{change}\n"
                                           "3: {change}cY⏎{change}\n");
    Pref().set("parse", "1");
    run("p\nab\ncd\n", "p\naX\ncY\n");
    EXPECT_EQ(dump(m_w->widgets().wDiff2), "1: {equal}p⏎{equal}\n2: a{change last}X⏎\n"
                                           "3: c{change last}Y⏎\n");
    // Paired: each row is a similar pair, or one side alone.
    Pref().set("parse", "3");
    run("top\n" + a + "end\n", "top\n" + b + "end\n");
    ASSERT_EQ(m_w->session().changes->size(), 1u);
    EXPECT_GE(m_w->session().changes->at(0).length, 90);
    EXPECT_NE(dump(m_w->widgets().wDiff2).find("{new2}right line"), std::string::npos);
    EXPECT_EQ(m_w->eqLabel().toStdString(), " ");
}

TEST_F(DoDiff, LimitStopsAfterTheBlockThatPassesIt)
{
    std::string a, b;
    for (int i = 1; i <= 400; ++i) {
        a += "l" + std::to_string(i) + "\n";
        b += (i % 10 == 0 ? "X" : "l") + std::to_string(i) + "\n";
    }
    m_w = makeDiffWin();
    m_w->session().limitlines = 50;
    m_w->session().leftFile = m_dir.write("l", a);
    m_w->session().rightFile = m_dir.write("r", b);
    m_w->session().leftOK = m_w->session().rightOK = 1;
    doDiff(*m_w);
    EXPECT_EQ(m_w->session().changes->size(), 5u);
    EXPECT_EQ(m_w->session().mapMax.value_or(0), 51);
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

TEST_F(DoDiff, RewrappedParagraphs)
{
    const std::string a = "one two three\nfour five\n", b = "one two\nthree four five\n";
    kelvo::startup::globals().ignorenewline = 1;
    Pref().set("parse", "3");
    DiffWindow &w = run("x\n" + a + "y\n", "x\n" + b + "y\n");
    EXPECT_EQ(changes(), "{1 3 change 2 2 2 2}");
    EXPECT_EQ(dump(w.widgets().wDiff1), "1: {equal}x⏎{equal}\n2: one two three⏎\n"
                                        "3: four five⏎\n4: ⏎{change padding}\n"
                                        "5: {equal}y⏎{equal}\n");
    kelvo::startup::globals().ignorenewline = 2;
    run("x\n" + a + "y\n", "x\n" + b + "y\n");
    EXPECT_EQ(changes(), "");
    EXPECT_EQ(m_w->session().mapMax.value_or(0), 4);
}

TEST_F(DoDiff, CompressedInputsAreShownDecompressed)
{
    auto gz = [&](const std::string &name, const std::string &text) {
        const std::string path = m_dir.path() + "/" + name;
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
