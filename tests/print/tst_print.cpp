// The page writer's geometry and the print layout: wrapping, balancing, tabs, tags, patch
// page breaks, the dialog's choices, and whole prints read back from the PDF.

#include "pdf/pdftools.h"
#include "print/kelvoprint.h"
#include "print/printfont.h"
#include "print/printlayout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <functional>

using namespace kelvo;
using namespace kelvo::print;
using namespace kelvo::testing;

namespace {

// A registry with the print font set up as the program does at start.
struct Fonts
{
    // The chosen name has a meaning only together with this registry, so tests pass the two on as
    // a pair.
    pdf::FontRegistry registry;
    std::string name;
    explicit Fonts(const std::string &pref = "")
    {
        // The embedded font is handed over as bytes whatever the preference says, since it is the
        // fallback as well as the default.
        PrintFontSetup setup = setupPrintFont(pref, pdf::readFontFile(builtEmbeddedFontPath()), registry);
        EXPECT_EQ(setup.error, "");
        name = setup.fontName;
    }
};

// Builds one line of a pane with the same tag on number and text. With both strings empty it makes
// the filler that stands opposite a line found on the other side only.
PaneLine line(const std::string &number, const std::string &text, const std::string &tag = "")
{
    PaneLine l;
    l.lineno = number;
    l.linenoTag = tag;
    // An empty text adds no segment at all, so a filler line stays truly empty.
    if (!text.empty())
        l.text.push_back({text, tag});
    return l;
}

// Joins the segments and drops their tags, for checks that concern only the text.
std::string rowText(const Row &row)
{
    std::string s;
    for (const Segment &seg : row)
        s += seg.text;
    return s;
}

} // namespace

namespace kelvo::print {
// googletest finds this through argument-dependent lookup, so it has to stand in the namespace of
// Segment and not in the unnamed one.
void PrintTo(const Segment &s, std::ostream *os)
{
    *os << "{\"" << s.text << "\", \"" << s.tag << "\"}";
}
} // namespace kelvo::print

// Checks the writer's sizes and row counts for three kinds of font at two line lengths.
TEST(KelvoPrint, GeometryOfTheWorkedExampleAndOtherFonts)
{
    TempDir dir;
    // The preference names only the .afm file. The .pfb file has to lie beside it under the same
    // base name.
    std::filesystem::copy_file(kNimbusAfm, dir.file("mono.afm"));
    std::filesystem::copy_file(kNimbusPfb, dir.file("mono.pfb"));
    struct Case
    {
        const char *name;
        std::string fontPref;
        double cpl;
        int rows;
        const char *fontSize, *lineSize, *hoy, *oy; // empty: not pinned
    };
    // A Courier character is 0.6 of the font size wide, so 80 text columns and 5 for the number
    // take 85 x 0.6 x 7.335, about 374.1, which just fits half of the 756.961 width. More
    // characters per line make the font smaller, so more rows fit: 59 become 87 for the embedded
    // font.
    const Case cases[] = {
        {"embedded, 80", "", 80, 59, "7.334", "8.308", "6.997", "20.035"},
        {"embedded, 120", "", 120, 87, "", "", "", ""},
        {"Courier, 80", "Courier", 80, 63, "7.335", "7.738", "", ""},
        {"Courier, 120", "Courier", 120, 93, "", "", "", ""},
        {"Type 1, 80", dir.file("mono.afm"), 80, 53, "", "", "", ""},
        {"Type 1, 120", dir.file("mono.afm"), 120, 78, "", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fonts fonts(c.fontPref);
        KelvoPrintOptions o;
        o.file = dir.file("g.pdf");
        o.cpl = c.cpl;
        o.cpln = 5;
        o.headsize = 10;
        o.font = fonts.name;
        KelvoPrint writer(o, fonts.registry);
        // Width and height are the same in every case, because they come from the paper and not
        // from the font.
        EXPECT_EQ(pdf::formatNumber(writer.width()), "756.961");
        EXPECT_EQ(pdf::formatNumber(writer.height()), "509.961");
        EXPECT_EQ(writer.getNLines(), c.rows);
        const std::pair<const char *, double> pinned[] = {
            {c.fontSize, writer.fontSize()}, {c.lineSize, writer.lineSize()}, {c.hoy, writer.hoy()}, {c.oy, writer.oy()}};
        for (const auto &[expected, value] : pinned) {
            // An empty string marks a value that this case leaves open.
            if (*expected) {
                EXPECT_EQ(pdf::formatNumber(value), expected);
            }
        }
        writer.endPrint();
    }
}

TEST(PrintLayout, LineNumbersAndTextPreparation)
{
    struct Lineno
    {
        const char *in;
        int width;
        const char *out;
    };
    // Digits are right-aligned in the width less 2, and ": " follows, so "12" in 5 columns is "
    // 12: ". Anything else gets no colon and uses the full width, and what is too long is cut: six
    // stars become five.
    const Lineno numbers[] = {{"12", 5, " 12: "}, {"7", 5, "  7: "}, {"*****", 5, "*****"}, {"******", 5, "*****"},
                              {"ab", 5, "   ab"}, {"12345", 7, "12345: "}};
    for (const Lineno &n : numbers)
        EXPECT_EQ(formatLineno(n.in, n.width), n.out) << n.in;
    // The blanks around the number are trimmed before it is formatted again. In the next check the
    // colons go too, and the hl3 tag is dropped where new1 is kept.
    EXPECT_EQ(processLineno(line(" 12 ", "x", "new1"), 5), (Segment{" 12: ", "new1"}));
    EXPECT_EQ(processLineno(line(":12:", "x", "hl3"), 5), (Segment{" 12: ", ""}));
    EXPECT_EQ(processLineno(line("  ", "x"), 5), Segment{});

    struct Fix
    {
        const char *in;
        int column;
        const char *out;
    };
    // Tab stops lie every 8 columns, counted from the given start column. "\tx" at column 3 gets 5
    // blanks, and two tabs at column 7 get 1 + 8 = 9. "é" is two bytes but one column, so 7 blanks
    // follow it. A form feed vanishes.
    const Fix fixes[] = {{"abc\tx", 0, "abc     x"}, {"\t", 0, "        "}, {"\tx", 3, "     x"},
                         {"a\fb", 0, "ab"},          {"é\tx", 0, "é       x"}, {"\t\t", 7, "         "}};
    for (const Fix &f : fixes)
        EXPECT_EQ(fixTextBlock(f.in, f.column), f.out) << f.in;

    PrintContent c;
    // The filler line has no number, so the last number on the left is still 9.
    c.left = {line("9", "a"), line("", "")};
    c.right = {line("1", "a"), line("1234", "b")};
    EXPECT_EQ(findLastNumber(c.left), 9);
    EXPECT_EQ(findLastNumber(c.right), 1234);
    // The wider side decides: the four digits of 1234 and the two characters of ": " make 6.
    EXPECT_EQ(linenoWidth(c), 6);
}

TEST(PrintLayout, WrapsLongLinesAndBalancesTheOtherSide)
{
    PrintContent c;
    // The first row of a line takes 80 characters after its number. A further row takes 75, as its
    // 5 leading blanks count against the 80. So 200 characters split into 80, 75 and 45, and 81
    // into 80 and 1.
    c.left = {line("1", std::string(200, 'x')), line("2", "short")};
    c.right = {line("1", "y"), line("2", std::string(81, 'z'))};
    PrintRows rows = buildRows(c, 80);
    // The first pair needs three rows because of its left line and the second two because of its
    // right line. The shorter side is filled up with empty rows, so both always have five and the
    // pairs stay level.
    ASSERT_EQ(rows.left.size(), 5u);
    ASSERT_EQ(rows.right.size(), 5u);
    EXPECT_EQ(rowText(rows.left[0]), "  1: " + std::string(80, 'x'));
    EXPECT_EQ(rowText(rows.left[1]), std::string(5, ' ') + std::string(75, 'x'));
    EXPECT_EQ(rowText(rows.left[2]), std::string(5, ' ') + std::string(45, 'x'));
    EXPECT_EQ(rowText(rows.right[0]), "  1: y");
    EXPECT_TRUE(rows.right[1].empty());
    EXPECT_TRUE(rows.right[2].empty());
    EXPECT_EQ(rowText(rows.left[3]), "  2: short");
    EXPECT_TRUE(rows.left[4].empty());
    EXPECT_EQ(rowText(rows.right[4]), std::string(5, ' ') + "z");
}

TEST(PrintLayout, TagsBecomeSegmentsAcrossWraps)
{
    PrintContent c;
    PaneLine changed;
    changed.lineno = "3";
    changed.linenoTag = "change";
    // The change tag survives on its own segment, while hl2 is expected to come out as no tag.
    changed.text = {{"int ", ""}, {"value", "change"}, {" = 1;", "hl2"}};
    c.left = {changed, line("4", "only left", "new1")};
    c.right = {line("3", "int v = 1;", ""), line("", "")};
    PrintRows rows = buildRows(c, 80);
    EXPECT_EQ(rows.left[0], (Row{{"  3: ", "change"}, {"int ", ""}, {"value", "change"}, {" = 1;", ""}}));
    EXPECT_EQ(rows.left[1], (Row{{"  4: ", "new1"}, {"only left", "new1"}}));
    // A filler without number or text becomes an empty row, not a row of blanks.
    EXPECT_TRUE(rows.right[1].empty());

    // A tagged run split by the wrap keeps its tag on both rows.
    PrintContent w;
    PaneLine l;
    l.lineno = "1";
    // With 10 characters per line, 8 of a leave room for 2 of b. The cut falls inside the tagged
    // run, and the other 4 go to the next row.
    l.text = {{std::string(8, 'a'), ""}, {std::string(6, 'b'), "new2"}};
    w.left = {l};
    w.right = {line("1", "")};
    PrintRows wrapped = buildRows(w, 10);
    ASSERT_EQ(wrapped.left.size(), 2u);
    EXPECT_EQ(wrapped.left[0], (Row{{"  1: ", ""}, {"aaaaaaaa", ""}, {"bb", "new2"}}));
    // The indent of a further row is a segment of its own without a tag, so the colour starts at
    // the text.
    EXPECT_EQ(wrapped.left[1], (Row{{"     ", ""}, {"bbbb", "new2"}}));
}

TEST(PrintLayout, PatchSectionsStartNewPages)
{
    const std::string divider = "-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-";
    PrintRows rows;
    // Puts the same text on both sides, since a patch divider runs across the whole page.
    auto add = [&](const std::string &text) {
        rows.left.push_back({{text, ""}});
        rows.right.push_back({{text, ""}});
    };
    // Section 1 at the top, 5 rows of it, then section 2: it moves to row 0 of page 2.
    // Its second divider (row 2 of the page) does not break again.
    add(divider);
    for (int i = 0; i < 5; ++i)
        add("l" + std::to_string(i));
    add(divider);
    add("name");
    add(divider);
    add("x");
    applyPatchBreaks(rows, 10);
    // The ten rows added put the second divider at row 6. Four empty rows push it to row 10, the
    // top of the second page, and 10 + 4 makes 14.
    ASSERT_EQ(rows.left.size(), 14u);
    EXPECT_EQ(rowText(rows.left[10]), divider);
    EXPECT_EQ(rowText(rows.left[12]), divider);
    // Rows 6 to 9 are the padding, which goes into both sides so that they stay level.
    EXPECT_TRUE(rows.left[6].empty() && rows.right[9].empty());

    // At most 3 rows on the page: no break.
    PrintRows few;
    // The divider comes at row 3, with three rows above it on the page.
    for (const std::string &t : {std::string("a"), std::string("b"), std::string("c"), divider}) {
        few.left.push_back({{t, ""}});
        few.right.push_back({{t, ""}});
    }
    applyPatchBreaks(few, 10);
    EXPECT_EQ(few.left.size(), 4u);
}

TEST(PrintLayout, PercentilesAndCharsPerLineChoices)
{
    const std::vector<int> l{10, 20, 30, 40};
    struct Case
    {
        int value, percent;
    };
    // With four lengths the result rises by 33 for each position counted from 0: 20 is at position
    // 1, 25 moves up to 30 at position 2, and 35 moves up to 40 at position 3, giving 99. Only a
    // value that reaches the longest length gives 100, and one at or below the shortest gives 0.
    for (const Case &c : {Case{20, 33}, Case{25, 66}, Case{35, 99}, Case{40, 100}, Case{5, 0}, Case{10, 0}})
        EXPECT_EQ(findPercentile(l, c.value), c.percent) << c.value;
    // With no lines at all, every length is enough.
    EXPECT_EQ(findPercentile({}, 7), 100);

    PrintContent c;
    // The empty line made by 0 must not appear among the lengths.
    for (int n : {10, 20, 30, 40, 0})
        c.left.push_back(line("1", std::string(n, 'x')));
    c.right.push_back(line("1", "a\tb"));
    std::vector<int> lengths;
    EXPECT_EQ(countCharsPerLine(c, &lengths), 40);
    // The lengths come back sorted and from both sides. "a\tb" counts as 3, so a tab is one
    // character here and is not expanded.
    EXPECT_EQ(lengths, (std::vector<int>{3, 10, 20, 30, 40}));
    // The extra value 55 joins the choices after the longest line's 40. "5x" below is no whole
    // number and adds nothing, which leaves two.
    std::vector<CharsPerLineChoice> choices = charsPerLineOptions(c, "55");
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].value, 40);
    EXPECT_EQ(choices[0].label, "40 (100 %)");
    EXPECT_EQ(choices[1].label, "55 (100 %)");
    EXPECT_EQ(choices[2].balloon, "100 % of the lines are within this line length");
    EXPECT_EQ(charsPerLineOptions(c, "5x").size(), 2u);
}

TEST(PrintLayout, HeadersAndFileNames)
{
    struct Case
    {
        const char *label, *header;
    };
    // The directory is cut off, and a revision in parentheses after a blank stays. In "odd(name)"
    // the parentheses belong to the file name.
    const Case cases[] = {{"/src/dir/a.c", "a.c"},
                          {"src/a.c (1.4)", "a.c (1.4)"},
                          {"/x/b.txt (rev 12)", "b.txt (rev 12)"},
                          {"plain", "plain"},
                          {"/x/odd(name)", "odd(name)"}};
    for (const Case &c : cases)
        EXPECT_EQ(headerText(c.label), c.header) << c.label;
    // Fixes what "~" stands for, so the result does not depend on who runs the test.
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(expandHome("~/kelvo.pdf"), "/home/someone/kelvo.pdf");
    EXPECT_EQ(expandHome("/tmp/~x"), "/tmp/~x");
    // A named user's home comes from the system, so this check expects root to have /root.
    EXPECT_EQ(expandHome("~root/x.pdf"), "/root/x.pdf");
}

// A whole print read back: both sides' lines and numbers, headers, page count, colours.
TEST(PrintComparison, SmallPairReadsBack)
{
    // The test reads text and pixels back with outside programs, so it is skipped where they are
    // missing.
    if (!haveProgram("pdftotext") || !haveProgram("pdftoppm"))
        GTEST_SKIP() << "poppler-utils are not installed";
    Fonts fonts;
    TempDir dir;
    PrintContent c;
    c.leftLabel = "/some/dir/left.c";
    c.rightLabel = "right.c (1.2)";
    c.left = {line("1", "same line"), line("2", "only on the left", "new1"), line("3", "Grüße aus Köln")};
    c.right = {line("1", "same line"), line("", ""), line("2", "Grüße aus Köln")};
    PrintSettings s;
    s.file = dir.file("pair.pdf");
    s.fontName = fonts.name;
    PrintResult r = printComparison(c, s, fonts.registry);
    EXPECT_EQ(r.pages, 1);
    EXPECT_EQ(printedMessage(r), "Printed 1 pages to " + s.file);
    std::string report;
    // The file must be sound before its content is read. A failure prints what the checker
    // reported.
    ASSERT_TRUE(qpdfCheck(s.file, &report)) << report;
    std::string text = pdfToText(s.file);
    for (const char *expected : {"left.c", "right.c (1.2)", "Page 1 of 1", "1: same line", "2: only on the left",
                                 "3: Grüße aus Köln", "2: Grüße aus Köln"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // The left-only line prints on the new1 colour: second row of the left half, just right of
    // the text start (margin 42.52 + ox1 4.4 + a few characters), half a row above its baseline.
    std::vector<int> pixel = pixelAt(s.file, 42 + 4 + 60, 42 + 20 + 8 - 3);
    ASSERT_EQ(pixel.size(), 3u);
    // The colour 0.7 1.0 0.7 is 178.5, 255 and 178.5 in bytes. The tolerance of 2 allows for
    // rounding in the renderer.
    EXPECT_NEAR(pixel[0], 178, 2);
    EXPECT_NEAR(pixel[1], 255, 2);
    EXPECT_NEAR(pixel[2], 178, 2);
}

TEST(PrintComparison, PagesFollowTheRowCount)
{
    Fonts fonts;
    TempDir dir;
    PrintContent c;
    for (int i = 1; i <= 120; ++i) {
        c.left.push_back(line(std::to_string(i), "left " + std::to_string(i)));
        c.right.push_back(line(std::to_string(i), "right " + std::to_string(i)));
    }
    PrintSettings s;
    s.file = dir.file("three.pdf");
    s.fontName = fonts.name;
    // At 59 rows a page, 120 rows fill two pages and leave 2 rows for a third.
    EXPECT_EQ(printComparison(c, s, fonts.registry).pages, 3) << "59 rows per page";
    std::string report;
    EXPECT_TRUE(qpdfCheck(s.file, &report)) << report;
    if (haveProgram("pdftotext")) {
        std::string text = pdfToText(s.file);
        EXPECT_NE(text.find("Page 3 of 3"), std::string::npos);
        // The last line on the right must be there, so no rows were lost at the page breaks.
        EXPECT_NE(text.find("120: right 120"), std::string::npos);
    }
}

TEST(PrintComparison, EmptyComparisonPrintsOnePage)
{
    Fonts fonts;
    TempDir dir;
    PrintSettings s;
    s.file = dir.file("empty.pdf");
    s.fontName = fonts.name;
    // Without any rows there is still one page with its header, so the result is a valid document.
    EXPECT_EQ(printComparison(PrintContent{}, s, fonts.registry).pages, 1);
    // Counts the pages in the file itself, not by the number the print returned.
    CommandResult pages = runCommand({"qpdf", "--show-npages", s.file});
    EXPECT_EQ(pages.output, "1\n");
    if (haveProgram("pdftotext")) {
        EXPECT_NE(pdfToText(s.file).find("Page 1 of 1"), std::string::npos);
    }
}

// Bad settings have to be found before the output file is created, so that a refused print leaves
// nothing behind.
TEST(PrintComparison, UnusableSettingsAreRefusedWithoutAFile)
{
    Fonts fonts;
    TempDir dir;
    PrintContent c;
    c.left = {line("1", "a")};
    c.right = {line("1", "b")};
    struct Case
    {
        const char *name;
        int cpl;
        double header;
        std::string paper, error;
    };
    // One-digit line numbers still take 5 columns. With 5 characters per line a further row would
    // have 5 - 5 = 0 left for text, so equal is refused as well as less.
    const Case cases[] = {
        {"cpl at the number width", 5, 10, "a4", "characters per line (5) must be more than the line-number width (5)"},
        {"cpl below it", 1, 10, "a4", "characters per line (1) must be more than the line-number width (5)"},
        {"header too large", 80, 500, "a4", "header size 500 leaves no room for a row on the page"},
        {"unknown paper", 80, 10, "b9", "papersize b9 is unknown"},
    };
    for (const Case &k : cases) {
        PrintSettings s;
        // Each case has a file name of its own, so a file left by one case cannot hide or cause a
        // failure in the next.
        s.file = dir.file(std::string(k.name) + ".pdf");
        s.fontName = fonts.name;
        s.charsPerLine = k.cpl;
        s.headerSize = k.header;
        s.paper = k.paper;
        EXPECT_EQ(errorOf([&] { printComparison(c, s, fonts.registry); }), k.error) << k.name;
        EXPECT_FALSE(std::filesystem::exists(s.file)) << k.name;
    }
    PrintSettings s;
    s.file = dir.file("no/such/dir/x.pdf");
    s.fontName = fonts.name;
    // The first 20 characters are the fixed part of the message; what follows is not pinned.
    EXPECT_EQ(errorOf([&] { printComparison(c, s, fonts.registry); }).substr(0, 20), "could not open file ");
}

TEST(PrintFont, ChoiceAndFallback)
{
    TempDir dir;
    const std::string embedded = pdf::readFontFile(builtEmbeddedFontPath());
    {
        // Every block has its own registry, so a font registered in one cannot satisfy the checks
        // of another.
        pdf::FontRegistry r;
        EXPECT_EQ(setupPrintFont("Courier", embedded, r).fontName, "Courier");
        // Courier is one of the standard PDF fonts, so nothing has to be registered for it.
        EXPECT_FALSE(r.font("KelvoFont"));
    }
    {
        pdf::FontRegistry r;
        PrintFontSetup s = setupPrintFont(kLiberationMono, embedded, r);
        EXPECT_EQ(s.fontName, "KelvoFont");
        EXPECT_EQ(s.error, "");
        EXPECT_EQ(r.font("KelvoFont")->kind, pdf::FontKind::TrueType);
    }
    {
        // A Type 1 font needs both files: the metrics that the preference names and the outlines
        // beside them.
        std::filesystem::copy_file(kNimbusAfm, dir.file("n.afm"));
        std::filesystem::copy_file(kNimbusPfb, dir.file("n.pfb"));
        pdf::FontRegistry r;
        PrintFontSetup s = setupPrintFont(dir.file("n.afm"), embedded, r);
        EXPECT_EQ(s.error, "");
        EXPECT_EQ(r.font("KelvoFont")->kind, pdf::FontKind::Type1);
    }
    {
        writeFile(dir.file("broken.ttf"), "not a font at all, really");
        pdf::FontRegistry r;
        PrintFontSetup s = setupPrintFont(dir.file("broken.ttf"), embedded, r);
        // The font keeps its usual name although the preference failed. Only the error and the
        // kind show that the embedded font took its place.
        EXPECT_EQ(s.fontName, "KelvoFont");
        EXPECT_NE(s.error.find("cannot be used"), std::string::npos) << s.error;
        EXPECT_EQ(r.font("KelvoFont")->kind, pdf::FontKind::TrueType);
        PrintFontSetup missing = setupPrintFont(dir.file("none.afm"), embedded, r);
        EXPECT_NE(missing.error.find("could not open font file"), std::string::npos) << missing.error;
        // With an unreadable preference and no embedded bytes either, the built-in Courier is the
        // last resort.
        PrintFontSetup worst = setupPrintFont(dir.file("none.ttf"), "", r);
        EXPECT_EQ(worst.fontName, "Courier");
    }
    // Fonts that load but cannot lay out a page fall back like the broken ones.
    struct Defect
    {
        const char *name;
        // Takes the metrics as text and returns them damaged. The lambdas capture nothing, so they
        // convert to a plain function pointer.
        std::string (*spoil)(std::string afm);
        const char *error;
    };
    const Defect defects[] = {
        {"no digit 0",
         [](std::string afm) {
             // Character code 48 is the digit 0. The cut runs from the newline before its record
             // up to the next one, so exactly one line goes and the rest stays well formed.
             const size_t at = afm.find("\nC 48 ;");
             return afm.erase(at, afm.find('\n', at + 1) - at);
         },
         "no width for the digit 0"},
        {"no height",
         [](std::string afm) {
             // The four numbers are left, bottom, right and top, so bottom and top both at 0 give
             // a height of 0.
             const size_t at = afm.find("FontBBox");
             return afm.replace(at, afm.find('\n', at) - at, "FontBBox 0 0 600 0");
         },
         "no height"},
    };
    for (const Defect &d : defects) {
        SCOPED_TRACE(d.name);
        writeFile(dir.file("d.afm"), d.spoil(pdf::readFontFile(kNimbusAfm)));
        // The second defect finds the file of the first still there, and a plain copy would throw.
        std::filesystem::copy_file(kNimbusPfb, dir.file("d.pfb"),
                                   std::filesystem::copy_options::overwrite_existing);
        pdf::FontRegistry r;
        PrintFontSetup s = setupPrintFont(dir.file("d.afm"), embedded, r);
        EXPECT_EQ(s.fontName, "KelvoFont");
        EXPECT_NE(s.error.find(d.error), std::string::npos) << s.error;
        // The damaged font is Type 1, so TrueType proves that the embedded one was registered
        // instead.
        EXPECT_EQ(r.font("KelvoFont")->kind, pdf::FontKind::TrueType) << "the embedded font";
    }
}

TEST(PrintSettings, FromPreferences)
{
    std::map<std::string, std::string> prefs{{"printCharsPerLine", "100"},       {"printHeaderSize", "12"},
                                             {"printPaper", "letter"},           {"printColorChange", "1.0 0.7 0.7"},
                                             {"printColorNew1", "0.7 1.0 0.7"}, {"printColorNew2", "0.8 0.8 1.0"}};
    // The map is captured by reference, so the changes further down reach the same lookup. A key
    // that is not in the map throws from at(), which would show that the function reads another
    // preference.
    auto pref = [&](const std::string &key) { return prefs.at(key); };
    PrintSettings s = printSettingsFromPrefs(pref, "~/x.pdf", "Courier");
    EXPECT_EQ(s.charsPerLine, 100);
    EXPECT_EQ(s.headerSize, 12);
    EXPECT_EQ(s.paper, "letter");
    // Three numbers separated by blanks become the red, green and blue parts.
    EXPECT_EQ(s.colorNew2, (pdf::Color{0.8, 0.8, 1.0}));
    // The file name passes through as given; the "~" is not expanded at this step.
    EXPECT_EQ(s.file, "~/x.pdf");
    prefs["printCharsPerLine"] = "80.5";
    EXPECT_EQ(errorOf([&] { printSettingsFromPrefs(pref, "", "Courier"); }),
              "characters per line must be a positive whole number: 80.5");
    // The number is made valid again so that the bad colour is the only thing left to complain
    // about.
    prefs["printCharsPerLine"] = "80";
    prefs["printColorNew1"] = "green-ish";
    EXPECT_EQ(errorOf([&] { printSettingsFromPrefs(pref, "", "Courier"); }), "unknown color: green-ish");
}
