// The PDF writer's output: byte layout, drawing operators, text, and what independent
// readers (qpdf, poppler) make of it.

#include "pdf/color.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/paper.h"
#include "pdf/pdftools.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace kelvo::pdf;
using namespace kelvo::testing;

namespace {

// Counts overlapping hits too, because the search resumes one character after the last match: "aa"
// is found twice in "aaa".
size_t count(const std::string &haystack, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// An in-memory document passes qpdf's checks.
void expectQpdfAccepts(const std::string &pdf)
{
    TempDir dir;
    writeFile(dir.file("doc.pdf"), pdf);
    std::string report;
    // EXPECT rather than ASSERT lets the calling test go on after a rejection, and qpdf's report
    // is printed with the failure.
    EXPECT_TRUE(qpdfCheck(dir.file("doc.pdf"), &report)) << report;
}

// Objects of the document in file order, each with its byte offset, checked against the
// cross-reference table.
void expectXrefMatches(const std::string &pdf)
{
    // Searches from the end, so the last cross-reference pointer in the file is the one followed.
    // The asserts from here on leave this helper alone, not the test that called it.
    size_t startxref = pdf.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    size_t xref = std::stoul(pdf.substr(startxref + 10));
    ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
    // The keyword line is followed by "0 N", the first object number and the entry count. Skipping
    // five characters for "xref\n" and two for "0 " leaves N: with "xref\n0 7\n" the newline is at
    // xref + 8, so one character, "7", is read.
    size_t at = pdf.find('\n', xref + 5);
    int size = std::stoi(pdf.substr(xref + 7, at - xref - 7));
    ASSERT_EQ(pdf.substr(at + 1, 20), "0000000000 65535 f \n");
    for (int i = 1; i < size; ++i) {
        // Entries are exactly 20 bytes wide, so entry i starts 20 * i bytes after entry 0, which
        // was checked above.
        std::string entry = pdf.substr(at + 1 + 20 * i, 20);
        ASSERT_EQ(entry.substr(10), " 00000 n \n") << entry;
        size_t offset = std::stoul(entry.substr(0, 10));
        std::string header = std::to_string(i) + " 0 obj\n";
        // The header carries the object's number, so an offset that leads to the start of a
        // different object fails as well.
        EXPECT_EQ(pdf.substr(offset, header.size()), header) << "object " << i;
    }
    // The size counts the free entry 0 too, which makes it one more than the highest object
    // number.
    EXPECT_NE(pdf.find("trailer\n<<\n/Size " + std::to_string(size) + "\n/Root 1 0 R\n>>\n"), std::string::npos);
}

} // namespace

TEST(PdfNumbers, FormatAndMeasures)
{
    struct Case
    {
        double value;
        const char *text;
    };
    // At most three decimals are kept, rounded, and trailing zeros are dropped: 42.5197 becomes
    // 42.52, not 42.520. A negative value that rounds to zero must lose its sign, so -0.0001
    // prints as 0.
    const Case numbers[] = {{1.0, "1"},       {0.5, "0.5"},  {7.33449, "7.334"}, {-0.0001, "0"},
                            {-2.5, "-2.5"},   {42.5197, "42.52"}, {1000, "1000"}, {0.0005, "0.001"}};
    for (const Case &c : numbers)
        EXPECT_EQ(formatNumber(c.value), c.text) << c.value;

    struct Measure
    {
        const char *text;
        double points;
    };
    // The first letter of a unit is enough, and spaces may stand before, between and after. 15 mm
    // is 15 * 72 / 25.4 = 42.5197 points; a number without a unit is taken as points.
    const Measure measures[] = {{"15mm", 42.5197}, {"15 m", 42.5197}, {"2cm", 56.6929}, {"2 c", 56.6929},
                                {"1i", 72},        {"7p", 7},         {"12", 12},       {" 3.5 mm ", 9.9213}};
    // The expected values are rounded to four decimals, hence the wide tolerance.
    for (const Measure &m : measures)
        EXPECT_NEAR(getPoints(m.text), m.points, 1e-3) << m.text;
    // The second argument is the factor for a number without a unit: 2 * 72 = 144.
    EXPECT_NEAR(getPoints("2", 72), 144, 1e-9);
    for (const char *bad : {"3x", "", "mm", "1 2"})
        EXPECT_EQ(errorOf([&] { getPoints(bad); }), std::string("unknown value ") + bad);
}

TEST(PdfPaper, TableAndDrawableArea)
{
    std::vector<std::string> names = getPaperSizeList();
    // The comparison includes the order, and the list is not alphabetical: 11x17 comes after a6.
    EXPECT_EQ(names, (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4", "a5", "a6", "11x17", "ledger", "legal",
                                               "letter"}));
    // Lookup ignores case. This is an ASSERT because the next line dereferences a lookup result.
    ASSERT_TRUE(getPaperSize("A4"));
    EXPECT_EQ(getPaperSize("a4")->width, 595);
    EXPECT_FALSE(getPaperSize("b5"));

    // Landscape swaps the 595 by 842 sheet, and the margin is taken off on both sides: 842 - 2 *
    // 42.5197 = 756.961 and 595 - 2 * 42.5197 = 509.961.
    Document doc({{"-landscape", "1"}, {"-paper", "a4"}, {"-margin", "15mm"}});
    auto [w, h] = doc.getDrawableArea();
    EXPECT_EQ(formatNumber(w), "756.961");
    EXPECT_EQ(formatNumber(h), "509.961");
    // Two margin values are horizontal, then vertical. The area follows at once, with the
    // landscape setting still in force.
    doc.configure("-margin", "10 20");
    EXPECT_NEAR(doc.getDrawableArea().first, 842 - 20, 1e-9);
    EXPECT_NEAR(doc.getDrawableArea().second, 595 - 40, 1e-9);
    // A custom size of 100 by 144 points is turned by landscape as well, so the width is 144, less
    // the two margins of 10 set above.
    doc.configure("-paper", "100 2i");
    EXPECT_NEAR(doc.getDrawableArea().first, 144 - 20, 1e-9);
}

TEST(PdfDocument, OptionErrors)
{
    EXPECT_EQ(errorOf([] { Document d(Document::Options{{"-colour", "1"}}); }), "unknown option \"-colour\"");
    Document doc;
    // These options are refused by name once the document exists, even though "1" might be a
    // usable value for some of them.
    for (const char *option : {"-file", "-compress", "-unit", "-cmyk"})
        EXPECT_EQ(errorOf([&] { doc.configure(option, "1"); }),
                  std::string("option ") + option + " can only be set at instance creation");
    EXPECT_EQ(errorOf([&] { doc.configure("-rotate", "45"); }), "rotation must be a non-negative multiple of 90: 45");
    // The file is opened in the constructor, so a bad path shows there and not at finish. The
    // message ends with the system's own error text.
    EXPECT_EQ(errorOf([] { Document d(Document::Options{{"-file", "/nonexistent-dir/x.pdf"}}); }),
              "could not open file /nonexistent-dir/x.pdf for writing: No such file or directory");
    EXPECT_EQ(errorOf([&] { doc.setLineStyle(1, {0, 0}); }), "dash lengths must not all be zero");
    EXPECT_EQ(errorOf([&] { doc.setFont(10, "NoSuchFont"); }), "font NoSuchFont doesn't exist");
}

TEST(PdfColor, Forms)
{
    struct Case
    {
        const char *text;
        Color color;
    };
    // Three numbers are RGB and four are CMYK: full black gives 0 0 0, full cyan takes away red
    // alone. In the hex form 80 is 128, hence 128 / 255.
    const Case cases[] = {{"1.0 0.7 0.7", {1, 0.7, 0.7}}, {"#ff8000", {1, 128 / 255.0, 0}}, {"red", {1, 0, 0}},
                          {"0 0 0 1", {0, 0, 0}},          {"1 0 0 0", {0, 1, 1}}};
    for (const Case &c : cases) {
        Color got = parseColor(c.text);
        EXPECT_NEAR(got.r, c.color.r, 1e-9) << c.text;
        EXPECT_NEAR(got.g, c.color.g, 1e-9) << c.text;
        EXPECT_NEAR(got.b, c.color.b, 1e-9) << c.text;
    }
    // Besides the unknown name, these fail on a component above 1, on five hex digits and on two
    // components, which is neither RGB nor CMYK.
    for (const char *bad : {"bad", "1 2 3", "#12345", "0.5 0.5"})
        EXPECT_EQ(errorOf([&] { parseColor(bad); }), std::string("unknown color: ") + bad);
}

// The whole file of a one-page document with a rectangle and a line, byte for byte.
TEST(PdfDocument, GoldenLayoutOfGraphicsOnlyPage)
{
    // Without compression the content stream stays plain text and can be compared.
    Document doc({{"-compress", "0"}, {"-paper", "200 100"}});
    doc.startPage();
    doc.setLineStyle(0.5);
    doc.rectangle(10, 10, 50, 20);
    doc.line(0, 0, 100, 50);
    doc.finish();

    std::string expected = "%PDF-1.4\n%\xE5\xE4\xF6\n";
    std::vector<size_t> offsets(7);
    // The offset must be noted before the object is appended, since the cross-reference table
    // points to the first digit of the object's number.
    auto object = [&](int n, const std::string &body) {
        offsets[n] = expected.size();
        expected += std::to_string(n) + " 0 obj\n" + body + "endobj\n";
    };
    // Page coordinates run down from the top, PDF's run up from the bottom. On a page 100 high the
    // rectangle's y of 10 becomes 90 and its height 20 becomes -20; the line's start 0 0 becomes 0
    // 100.
    const std::string content = "0.5 w\n[] 0 d\n10 90 50 -20 re\nS\n0 100 m\n100 50 l\nS\n";
    // The calls follow the file order, not the numbers: stream, its length, page, and last the
    // shared objects 1 to 3, whose page count and page list are complete only at the end.
    object(5, "<<\n/Length 6 0 R\n>>\nstream\n" + content + "\nendstream\n");
    // The length includes the extra newline written after the content, hence the + 1.
    object(6, std::to_string(content.size() + 1) + "\n");
    object(4, "<<\n/Type /Page\n/Parent 2 0 R\n/Resources 3 0 R\n"
              "/Group <</S /Transparency /CS /DeviceRGB /I false /K false>>\n/MediaBox [0 0 200 100]\n"
              "/Contents [5 0 R]\n>>\n");
    object(1, "<<\n/Type /Catalog\n/Pages 2 0 R\n>>\n");
    object(2, "<<\n/Type /Pages\n/Count 1\n/Kids [4 0 R]\n>>\n");
    object(3, "<<\n/ProcSet [/PDF /Text /ImageC]\n/Font <<\n>>\n>>\n");
    size_t xref = expected.size();
    expected += "xref\n0 7\n0000000000 65535 f \n";
    for (int i = 1; i < 7; ++i) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[i]);
        expected += entry;
    }
    expected += "trailer\n<<\n/Size 7\n/Root 1 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    EXPECT_EQ(doc.data(), expected);
    EXPECT_EQ(count(doc.data(), "BT"), 0u) << "a page with only a rectangle and a line has no text object";
    expectQpdfAccepts(doc.data());
}

TEST(PdfDocument, TextOperatorsEscapesAndAlignment)
{
    Document doc({{"-compress", "0"}, {"-paper", "200 100"}, {"-margin", "10"}});
    // No startPage call is needed here; the page opens by itself.
    doc.setFont(10, "Courier");
    doc.text("a(b)c\\d\te", TextOptions::at(5, 20));
    doc.text("xy", TextOptions::at(100, 40, Align::Right));
    doc.text("xy", TextOptions::at(100, 50, Align::Center).fill({1, 0.5, 0}));
    doc.finish();
    const std::string &pdf = doc.data();
    // The margin of 10 shifts both axes: x is 10 + 5 = 15 and y is 100 - 10 - 20 = 70. Parentheses
    // and the backslash get a backslash in front, and the tab character is written as \t.
    EXPECT_NE(pdf.find("BT\n/Courier 10 Tf\n0 Tr\n10 TL\n1 0 0 1 15 70 Tm\n(a\\(b\\)c\\\\d\\te) Tj\n"),
              std::string::npos)
        << pdf;
    // Two Courier characters are 12 points wide.
    EXPECT_NE(pdf.find("1 0 0 1 98 50 Tm\n(xy) Tj\n"), std::string::npos);
    // The background box spans the font's bounding box around the baseline, outside the text object.
    EXPECT_NE(pdf.find("ET\nq\n1 0.5 0 rg\n104 37.5 12 10.55 re\nf\nQ\nBT\n1 0 0 1 104 40 Tm\n(xy) Tj\n"),
              std::string::npos)
        << pdf;
    // The pattern would also match a font descriptor, so one hit means that three texts share one
    // font object and that Courier has no descriptor.
    EXPECT_EQ(count(pdf, "/Type /Font"), 1u);
    EXPECT_NE(pdf.find("/Subtype /Type1\n/Encoding /WinAnsiEncoding\n/Name /Courier\n/BaseFont /Courier\n"),
              std::string::npos);
    expectXrefMatches(pdf);
    expectQpdfAccepts(pdf);
}

TEST(PdfDocument, LineAdvanceFollowsSpacing)
{
    Document doc({{"-compress", "0"}, {"-paper", "200 100"}});
    doc.setFont(10, "Courier");
    // A line is 10 * 1.5 = 15 points high, so newLine takes the baseline from 100 - 30 = 70 down
    // to 55 and returns x to 20.
    doc.setLineSpacing(1.5);
    doc.setTextPosition(20, 30);
    doc.text("a");
    doc.newLine();
    doc.text("b");
    doc.finish();
    EXPECT_NE(doc.data().find("1 0 0 1 20 70 Tm\n(a) Tj\n1 0 0 1 20 55 Tm\n(b) Tj\n"), std::string::npos)
        << doc.data();
    expectQpdfAccepts(doc.data());
}

TEST(PdfDocument, FontObjectsOnceAfterFirstPage)
{
    TempDir dir;
    FontRegistry fonts;
    fonts.loadBaseTrueTypeFont("KelvoBase", kLiberationMono, true);
    fonts.createFont("KelvoBase", "KelvoFont", "cp1252");
    const std::string file = dir.file("two.pdf");
    {
        // The inner scope matters: the file is complete only after the destructor has run, and it
        // is read right below.
        Document doc({{"-file", file}}, fonts);
        doc.setFont(12, "KelvoFont");
        doc.text("one", TextOptions::at(10, 20));
        doc.startPage();
        doc.setFont(12, "KelvoFont");
        doc.text("two", TextOptions::at(10, 20));
    } // destroyed unfinished: finishes the file
    std::string pdf = readFile(file);
    EXPECT_EQ(count(pdf, "/Type /FontDescriptor"), 1u);
    EXPECT_EQ(count(pdf, "/FontFile2"), 1u);
    size_t descriptor = pdf.find("/Type /FontDescriptor");
    EXPECT_GT(descriptor, pdf.find("4 0 obj\n<<\n/Type /Page"));
    // Page 1 is objects 4 to 6, the font 7 to 10, page 2 from 11.
    EXPECT_LT(descriptor, pdf.find("11 0 obj\n<<\n/Type /Page"));
    // Page 2 gets number 11 because the font's four objects are numbered between the two pages.
    EXPECT_NE(pdf.find("/Count 2\n/Kids [4 0 R 11 0 R]"), std::string::npos);
    expectXrefMatches(pdf);
    std::string report;
    EXPECT_TRUE(qpdfCheck(file, &report)) << report;
    std::string text = pdfToText(file);
    EXPECT_NE(text.find("one"), std::string::npos);
    EXPECT_NE(text.find("two"), std::string::npos);
}

// cp1252 text through the embedded TrueType subset and through a standard font, read back by
// poppler; the subset shows under its tagged name; a background box renders in its colour.
TEST(PdfDocument, ReadersAgreeOnTextFontsAndColours)
{
    if (!haveProgram("pdftotext") || !haveProgram("pdffonts") || !haveProgram("pdftoppm"))
        GTEST_SKIP() << "poppler-utils are not installed";
    TempDir dir;
    FontRegistry fonts;
    fonts.loadBaseTrueTypeFont("KelvoBase", kLiberationMono, true);
    fonts.createFont("KelvoBase", "KelvoFont", "cp1252");
    const std::string file = dir.file("text.pdf");
    {
        Document doc({{"-file", file}, {"-landscape", "1"}, {"-margin", "15mm"}}, fonts);
        doc.setFont(12, "KelvoFont");
        doc.text("Grüße (x) \\ € Šž — 0123456789", TextOptions::at(0, 20));
        // This letter has no cp1252 code. No other text in the document contains a question mark,
        // so the one looked for below must come from here.
        doc.text("Ж", TextOptions::at(0, 40));
        doc.setFont(12, "Courier");
        doc.text("Courier: Grüße €", TextOptions::at(0, 60));
        doc.setFont(40, "KelvoFont");
        doc.text("MMMM", TextOptions::at(100, 200).fill({1, 0.7, 0.7}));
        doc.finish();
    }
    std::string report;
    ASSERT_TRUE(qpdfCheck(file, &report)) << report;
    std::string text = pdfToText(file);
    EXPECT_NE(text.find("Grüße (x) \\ € Šž — 0123456789"), std::string::npos) << text;
    EXPECT_NE(text.find("?"), std::string::npos) << "a character outside cp1252 prints as ?";
    EXPECT_NE(text.find("Courier: Grüße €"), std::string::npos) << text;
    std::string fontsList = runCommand({"pdffonts", file}).output;
    // The listed name is that of the base font, not the KelvoFont it was created as, behind a
    // six-letter subset tag.
    EXPECT_NE(fontsList.find("AAAAAA+KelvoBase"), std::string::npos) << fontsList;
    EXPECT_NE(fontsList.find("TrueType"), std::string::npos);
    // Below the baseline, inside the box: left margin 42.52 + 100 + a little, top 42.52 + 200 + 5.
    std::vector<int> pixel = pixelAt(file, 150, 248);
    ASSERT_EQ(pixel.size(), 3u);
    EXPECT_NEAR(pixel[0], 255, 1);
    // 0.7 * 255 is 178.5, so a tolerance of 1 accepts a renderer that rounds either way.
    EXPECT_NEAR(pixel[1], 178, 1);
    EXPECT_NEAR(pixel[2], 178, 1);
}

TEST(PdfDocument, RotationCmykAndBottomUpOrientation)
{
    // The bare margin numbers are read in the document's unit, here millimetres: 10 * 72 / 25.4 =
    // 28.346 and 20 * 72 / 25.4 = 56.693.
    Document doc({{"-compress", "0"}, {"-paper", "200 100"}, {"-rotate", "90"}, {"-cmyk", "1"}, {"-orient", "0"},
                  {"-margin", "10 20"}, {"-unit", "mm"}});
    doc.startPage();
    doc.setFillColor({1, 0, 0});
    doc.setFont(10, "Courier");
    doc.text("x", TextOptions::at(0, 0));
    doc.finish();
    const std::string &pdf = doc.data();
    EXPECT_NE(pdf.find("/Rotate 90\n"), std::string::npos);
    // The colour was given as RGB red; in CMYK that is full magenta and yellow, without cyan or
    // black.
    EXPECT_NE(pdf.find("0 1 1 0 k\n"), std::string::npos);
    // The origin at the bottom-left corner of the drawable area: 10 mm and 20 mm in points.
    EXPECT_NE(pdf.find("1 0 0 1 28.346 56.693 Tm\n"), std::string::npos) << pdf;
    expectQpdfAccepts(pdf);
}
