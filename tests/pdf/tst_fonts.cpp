// Font loading: the standard fonts, TrueType files and their subsets, Type 1 AFM and PFB
// files, and the refusal of damaged files.

#include "pdf/document.h"
#include "pdf/encoding.h"
#include "pdf/error.h"
#include "pdf/fonts.h"
#include "pdf/pdftools.h"
#include "pdf/truetype.h"
#include "pdf/type1.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

using namespace kelvo::pdf;
using namespace kelvo::testing;

namespace {

// Reads a big-endian word, the byte order of TrueType files. The bytes go through uint8_t because
// a signed char of 0x80 or more would spread its sign over the upper bits.
uint32_t get32(const std::string &s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}
void set32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Offset of a table in a font file's directory.
size_t tableOffset(const std::string &font, const std::string &tag)
{
    // The table count is at byte 4 and the 16-byte directory records start at byte 12. A record
    // holds tag, checksum, offset and length, so the offset is 8 bytes into it. An absent tag
    // gives 0.
    int n = uint8_t(font[4]) << 8 | uint8_t(font[5]);
    for (int i = 0; i < n; ++i)
        if (font.compare(12 + 16 * i, 4, tag) == 0)
            return get32(font, 12 + 16 * i + 8);
    return 0;
}

// Restores the whole-file checksum after an edit, through the head table's adjustment.
void fixFileChecksum(std::string &font)
{
    // The adjustment is cleared first because the sum is defined with that field as zero. If the
    // file then sums to S, storing 0xB1B0AFBA - S brings the total to 0xB1B0AFBA, with unsigned
    // wrap-around. Checksums in the table directory are left as they are, which lets a test damage
    // one table and still pass the whole-file check.
    size_t head = tableOffset(font, "head");
    set32(font, head + 8, 0);
    set32(font, head + 8, 0xB1B0AFBA - tableChecksum(font));
}

} // namespace

TEST(PdfFonts, StandardFontMetrics)
{
    FontRegistry fonts;
    for (const char *name : {"Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique", "Helvetica",
                             "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique", "Symbol", "Times-Bold",
                             "Times-BoldItalic", "Times-Italic", "Times-Roman", "ZapfDingbats"})
        EXPECT_TRUE(fonts.font(name)) << name;
    Document doc({}, fonts);
    doc.setFont(10, "Courier");
    // Courier's characters are 600 thousandths of the font size wide, so 6 at size 10. The string
    // below has six visible characters, giving 36; the newline adds nothing.
    EXPECT_DOUBLE_EQ(doc.getCharWidth('0'), 6);
    EXPECT_DOUBLE_EQ(doc.getStringWidth("Grüße€\n"), 36);
    EXPECT_DOUBLE_EQ(doc.getFontMetric("bboxy"), -2.5);
    EXPECT_DOUBLE_EQ(doc.getFontMetric("bboxt"), 8.05);
    EXPECT_DOUBLE_EQ(doc.getFontMetric("ascend"), 6.29);
    EXPECT_DOUBLE_EQ(doc.getFontMetric("descend"), -1.57);
    EXPECT_DOUBLE_EQ(doc.getFontMetric("fixed"), 1);
    // At size 1000 the widths come out in the font's own thousandths and can be compared with the
    // metrics directly.
    doc.setFont(1000, "Helvetica");
    EXPECT_DOUBLE_EQ(doc.getStringWidth("Wa"), 944 + 556);
    doc.setFont(1000, "Times-Roman");
    EXPECT_DOUBLE_EQ(doc.getStringWidth("a"), 444);
}

TEST(PdfFonts, GlyphNamesAndEncoding)
{
    EXPECT_EQ(glyphNameToUnicode("Euro"), U'€');
    EXPECT_EQ(glyphNameToUnicode("germandbls"), U'ß');
    EXPECT_EQ(glyphNameToUnicode("uni0416"), U'Ж');
    EXPECT_FALSE(glyphNameToUnicode("nosuchglyph"));
    EXPECT_EQ(unicodeToGlyphName(U'Š'), "Scaron");
    CodeSet cp = *encodingCodeSet("cp1252");
    EXPECT_EQ(cp[0x80], U'€');
    EXPECT_EQ(cp[0x9F], U'Ÿ');
    EXPECT_EQ(cp[0xE9], U'é');
    EXPECT_FALSE(encodingCodeSet("koi8-r"));
    // 0xFF cannot occur in UTF-8, so it is taken as the character U+00FF. The literal is split
    // because the b would otherwise be read as part of the hex escape.
    EXPECT_EQ(decodeUtf8("a\xFF" "b"), U"a\u00FFb") << "stray bytes read as Latin-1";
    EXPECT_EQ(encodeUtf8(U"Grüße €"), "Grüße €");
}

TEST(PdfFonts, TrueTypeMetricsOfLiberationMono)
{
    TrueTypeFont ttf = parseTrueType(readFontFile(kLiberationMono), true);
    EXPECT_EQ(ttf.postScriptName, "LiberationMono");
    EXPECT_EQ(ttf.unitsPerEm, 2048);
    EXPECT_EQ(ttf.bbox[1], -615);
    EXPECT_EQ(ttf.bbox[3], 1705);
    EXPECT_TRUE(ttf.fixedPitch);
    // Widths are scaled from the font's 2048 units per em to thousandths: 1229 becomes about
    // 600.1.
    EXPECT_NEAR(ttf.charWidth('0'), 1229 * 1000.0 / 2048, 1e-9);
    EXPECT_EQ(ttf.charWidth(0x4E00), 0) << "unmapped characters have no width";

    FontRegistry fonts;
    fonts.loadBaseTrueTypeFont("KelvoBase", kLiberationMono, true);
    auto base = fonts.baseFont("KelvoBase");
    // In a PDF font descriptor 4 marks a symbolic font and 1 a fixed pitch.
    EXPECT_EQ(base->flags, 4 + 1);
    // 400/65 is about 6.154, its square about 37.87, and the fraction is dropped.
    EXPECT_EQ(base->stemV, 50 + 37) << "50 + whole part of (400/65)^2";
    fonts.createFont("KelvoBase", "A", "cp1252");
    fonts.createFont("KelvoBase", "B", "cp1252");
    // Two fonts made from one base get different subset tags, counted up in the order of creation.
    EXPECT_EQ(fonts.font("A")->subsetTag, "AAAAAA");
    EXPECT_EQ(fonts.font("B")->subsetTag, "AAAAAB");
    EXPECT_EQ(errorOf([&] { fonts.createFont("Nope", "C", "cp1252"); }), "base font Nope does not exist");
    EXPECT_EQ(errorOf([&] { fonts.createFont("KelvoBase", "C", "ebcdic"); }), "unknown encoding ebcdic");
}

// The subset read back by this reader: valid checksums, the cp1252 codes on glyphs with the
// source's advances and outlines (composites included, with renumbered components).
TEST(PdfFonts, TrueTypeSubsetRoundTrip)
{
    TrueTypeFont source = parseTrueType(readFontFile(kLiberationMono), true);
    CodeSet codes = *encodingCodeSet("cp1252");
    std::string subset = buildTrueTypeSubset(source, codes);
    EXPECT_EQ(tableChecksum(subset), 0xB1B0AFBAu);
    TrueTypeFont back = parseTrueType(subset, true);
    EXPECT_EQ(back.cmapFormat, 6);
    EXPECT_LT(back.numGlyphs, 260);
    for (int code = 32; code < 256; ++code) {
        // The subset's character map is keyed by the code byte, the source's by Unicode, so the
        // code goes through the cp1252 table for the source alone. For 0x80 that means code 128 on
        // one side and the euro sign on the other.
        uint16_t g = back.glyphOf(code);
        uint16_t s = source.glyphOf(codes[code]);
        // A character must be missing from both fonts or from neither.
        ASSERT_EQ(g == 0, s == 0) << code;
        if (g == 0)
            continue;
        EXPECT_EQ(back.advances[g], source.advances[s]) << code;
        uint32_t len = back.glyphOffsets[g + 1] - back.glyphOffsets[g];
        uint32_t srcLen = source.glyphOffsets[s + 1] - source.glyphOffsets[s];
        // Glyph data in the subset is padded to four bytes: a source glyph of 57 bytes takes 60.
        EXPECT_EQ(len, (srcLen + 3) / 4 * 4) << code;
    }
}

TEST(PdfFonts, TrueTypeSubsetPassesFontTools)
{
    if (!havePythonFontTools())
        GTEST_SKIP() << "python3-fonttools is not installed";
    TempDir dir;
    TrueTypeFont source = parseTrueType(readFontFile(kLiberationMono), true);
    writeFile(dir.file("sub.ttf"), buildTrueTypeSubset(source, *encodingCodeSet("cp1252")));
    // The script loads the subset with strict checksums and touches each table to force its
    // parsing. It then compares outline and advance of the cp1252 characters with the source font.
    // The decomposing pen resolves composites into their contours, so renumbered components do not
    // count as a difference. A mismatch ends the script with a message and a non-zero status.
    writeFile(dir.file("check.py"), R"(
import sys
from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import DecomposingRecordingPen
sub = TTFont(sys.argv[1], checkChecksums=2)
src = TTFont(sys.argv[2])
for tag in sub.keys():
    sub[tag]  # decompile every table
subcmap = sub['cmap'].getcmap(1, 0).cmap
srccmap = src.getBestCmap()
subglyphs, srcglyphs = sub.getGlyphSet(), src.getGlyphSet()
checked = 0
for code in range(32, 256):
    ch = bytes([code]).decode('cp1252', errors='ignore')
    if not ch or ord(ch) not in srccmap:
        continue
    a, b = subcmap[code], srccmap[ord(ch)]
    pa, pb = DecomposingRecordingPen(subglyphs), DecomposingRecordingPen(srcglyphs)
    subglyphs[a].draw(pa)
    srcglyphs[b].draw(pb)
    if pa.value != pb.value:
        sys.exit('outline differs for code %d' % code)
    if sub['hmtx'][a][0] != src['hmtx'][b][0]:
        sys.exit('advance differs for code %d' % code)
    checked += 1
print('ok', checked)
)");
    CommandResult r = runCommand({"/usr/bin/python3", dir.file("check.py"), dir.file("sub.ttf"), kLiberationMono});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.substr(0, 3), "ok ") << r.output;
}

TEST(PdfFonts, DamagedTrueTypeFilesAreRefused)
{
    const std::string good = readFontFile(kLiberationMono);
    // The damaged file is made by a function when its turn comes. An empty error text means that
    // some error must be raised, whatever its wording.
    struct Case
    {
        const char *name;
        std::function<std::string()> make;
        std::string error;
    };
    // Literals that begin with a zero byte need the explicit length, or the string would end
    // there. The version 00 02 00 00 read as one number is 131072.
    const Case cases[] = {
        {"compact font outlines", [] { return std::string("OTTO") + std::string(60, '\0'); },
         "TTF: postscript outlines are not supported"},
        {"unknown version", [] { return std::string("\0\2\0\0", 4) + std::string(60, '\0'); },
         "not a TrueType font: version=131072"},
        {"flipped byte", [&] { std::string f = good; f[f.size() / 2] ^= 1; return f; },
         ""}, // file checksum, checked below by prefix
        {"table changed, file checksum restored",
         [&] {
             std::string f = good;
             // Flipping the lowest bit of the table's first word changes the table's sum by one.
             // With the whole-file sum repaired, the table's own checksum is what has to catch it.
             f[tableOffset(f, "prep") + 3] ^= 1;
             fixFileChecksum(f);
             return f;
         },
         "TTF: invalid checksum of table prep"},
        {"table beyond the end",
         [&] {
             std::string f = good;
             // Byte 12 starts the first directory record and 8 bytes on is its offset field, which
             // now points far past the end of the file.
             set32(f, 12 + 8, 0x7FFFFFF0);
             fixFileChecksum(f);
             return f;
         },
         ""},
        {"truncated", [&] { return good.substr(0, 300); }, ""},
        {"empty", [] { return std::string(); }, "not a TrueType font: version=0"},
    };
    for (const Case &c : cases) {
        std::string error = errorOf([&] { parseTrueType(c.make(), true); });
        if (c.error.empty())
            EXPECT_NE(error, "(no error)") << c.name;
        else
            EXPECT_EQ(error, c.error) << c.name;
    }
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 1;
    // The 26 characters are the fixed part of the message.
    EXPECT_EQ(errorOf([&] { parseTrueType(flipped, true); }).substr(0, 26), "invalid TTF file checksum ");
}

TEST(PdfFonts, Type1FromAfmAndPfb)
{
    TempDir dir;
    std::filesystem::copy_file(kNimbusAfm, dir.file("mono.afm"));
    std::filesystem::copy_file(kNimbusPfb, dir.file("mono.pfb"));
    FontRegistry fonts;
    fonts.loadBaseType1Font("KelvoBase", dir.file("mono.afm"), dir.file("mono.pfb"));
    auto base = fonts.baseFont("KelvoBase");
    // The three lengths are those of the clear text, the encrypted part and the trailer, as the
    // PDF font stream has to state them.
    EXPECT_EQ(base->type1->length1, 910u);
    EXPECT_EQ(base->type1->length2, 138911u);
    EXPECT_EQ(base->type1->length3, 532u);
    EXPECT_EQ(base->charWidth(U'€'), 600);
    // Two fonts with different encodings share this base, which is what the count of embedded font
    // files below relies on.
    fonts.createFont("KelvoBase", "KelvoFont", "cp1252");
    fonts.createFont("KelvoBase", "Latin1", "iso8859-1");

    const std::string file = dir.file("t1.pdf");
    {
        // Compression is off so that the PDF's objects can be searched as plain text.
        Document doc({{"-file", file}, {"-compress", "0"}}, fonts);
        doc.setFont(12, "KelvoFont");
        doc.text("Type one: Grüße €", TextOptions::at(10, 20));
        doc.setFont(12, "Latin1");
        doc.text("Latin one: é", TextOptions::at(10, 40));
        doc.finish();
    }
    std::string pdf = readFile(file);
    size_t files = 0;
    // The first search demands all three lengths together; the later ones look for a further
    // stream by its first length alone.
    for (size_t at = pdf.find("/Length1 910\n/Length2 138911\n/Length3 532"); at != std::string::npos;
         at = pdf.find("/Length1 910", at + 1))
        ++files;
    EXPECT_EQ(files, 1u) << "the font file is written once per base font";
    // WinAnsiEncoding is the PDF name for cp1252, so that font needs no list of differences.
    EXPECT_NE(pdf.find("/BaseEncoding /WinAnsiEncoding\n/Differences []"), std::string::npos);
    EXPECT_NE(pdf.find("/Differences [128 /.notdef"), std::string::npos) << "iso8859-1 differs at 0x80..0x9F";
    std::string report;
    EXPECT_TRUE(qpdfCheck(file, &report)) << report;
    if (haveProgram("pdftotext")) {
        std::string text = pdfToText(file);
        EXPECT_NE(text.find("Type one: Grüße €"), std::string::npos) << text;
        EXPECT_NE(text.find("Latin one: é"), std::string::npos) << text;
    }
}

TEST(PdfFonts, DamagedType1FilesAreRefused)
{
    // A PFB segment is the byte 0x80, a type (1 text, 2 binary), the body's length as four bytes
    // with the lowest first, and the body. Type 3 marks the end and has no length.
    auto segment = [](int type, const std::string &body) {
        std::string s = {'\x80', static_cast<char>(type)};
        uint32_t n = static_cast<uint32_t>(body.size());
        for (int i = 0; i < 4; ++i)
            s += static_cast<char>(n >> (8 * i));
        return s + body;
    };
    const std::string good = segment(1, "abc") + segment(2, "\x01\x02") + segment(1, "z") + "\x80\x03";
    PfbFont pfb = parsePfb(good);
    // The segments are joined without their 6-byte headers, and the three lengths add up to the
    // joined data: 3 + 2 + 1.
    EXPECT_EQ(pfb.data, "abc\x01\x02z");
    EXPECT_EQ(pfb.length1 + pfb.length2 + pfb.length3, 6u);
    struct Case
    {
        const char *name;
        std::string data;
        const char *error;
    };
    // The position in a message is the offset of the segment that does not fit: two segments of 6
    // + 1 bytes put the third at 14. In the length case the header announces three bytes and one
    // follows. The huge length would wrap in 32 bits, 6 + 0xFFFFFFFF giving 5, so the bounds check
    // must not be fooled by such a sum.
    const Case pfbCases[] = {
        {"empty", "", "pfb data is too short"},
        {"no marker", "%!PS-AdobeFont", "bad pfb data at 0"},
        {"binary first", segment(2, "x") + segment(1, "y") + segment(1, "z") + "\x80\x03", "bad pfb data at 0"},
        {"length past the end", segment(1, "abc").substr(0, 7), "pfb data is too short"},
        {"huge length", std::string("\x80\x01\xFF\xFF\xFF\xFF", 6), "pfb data is too short"},
        {"no end marker", segment(1, "a") + segment(2, "b") + segment(1, "c"), "pfb data is too short"},
        {"second binary segment", segment(1, "a") + segment(2, "b") + segment(2, "c") + "\x80\x03", "bad pfb data at 14"},
    };
    for (const Case &c : pfbCases)
        EXPECT_EQ(errorOf([&] { parsePfb(c.data); }), c.error) << c.name;

    // A code of -1 means that the character is not in the font's built-in encoding. Its width must
    // still be found, through the glyph name.
    AfmMetrics afm = parseAfm("FontName X\nAscender 700\nStartCharMetrics 2\nC 65 ; WX 500 ; N A ;\n"
                              "C -1 ; WX 321 ; N uni20AC ; B 0 0 1 1 ;\nEndCharMetrics\n");
    EXPECT_EQ(afm.ascent, 700);
    EXPECT_EQ(afm.descent, 0) << "default";
    EXPECT_EQ(afm.widths.at(U'A'), 500);
    EXPECT_EQ(afm.widths.at(U'€'), 321);
    // The struct of the PFB cases is used again, with AFM text as data. The messages must quote
    // the offending line or value.
    const Case afmCases[] = {
        {"fields out of order", "StartCharMetrics 1\nC 65 ; N A ; WX 500 ;\n",
         "AFM: malformed character metrics line: C 65 ; N A ; WX 500 ;"},
        {"width not a number", "StartCharMetrics 1\nC 65 ; WX wide ; N A ;\n",
         "AFM: malformed character metrics line: C 65 ; WX wide ; N A ;"},
        {"too few fields", "StartCharMetrics 1\nC 65\n", "AFM: malformed character metrics line: C 65"},
        {"bad bounding box", "FontBBox 1 2 3\n", "AFM: invalid value of FontBBox: 1 2 3"},
        {"bad ascender", "Ascender high\n", "AFM: invalid value of Ascender: high"},
    };
    for (const Case &c : afmCases)
        EXPECT_EQ(errorOf([&] { parseAfm(c.data); }), c.error) << c.name;
}

namespace {

// A small TrueType font made in the test: five glyphs (0 empty, 1, 2 and 4 simple, 3 a
// composite of 2 and 4) and the character map subtables a case asks for.
struct TinyFont
{
    struct Cmap
    {
        uint16_t platform, encoding;
        int format; // 4, 6, 10, 12, 13
        // Ordered by character, which the subtable formats need, and which makes the first and
        // last entries the ends of the range. The map must not be empty for formats 6, 10 and 13.
        std::map<char32_t, uint16_t> map;
    };
    std::vector<Cmap> cmaps;
    // One advance for each of the five glyphs. A shorter list is allowed: build() then writes the
    // remaining glyphs without an advance of their own.
    std::vector<uint16_t> advances{500, 600, 600, 700, 700};
    size_t bigGlyph = 0; // extra bytes in glyph 4, to force long glyph locations

    // Keeps the low 16 bits, so wider values and negative differences can be passed as they are.
    static void put16(std::string &s, uint32_t v)
    {
        s += static_cast<char>(v >> 8);
        s += static_cast<char>(v);
    }
    static void put32(std::string &s, uint32_t v)
    {
        put16(s, v >> 16);
        put16(s, v & 0xFFFF);
    }

    // Encodes the map as one cmap subtable, header included. The length field is worked out here
    // because it covers the header too.
    static std::string subtable(const Cmap &c)
    {
        std::string body;
        std::vector<std::pair<char32_t, uint16_t>> m(c.map.begin(), c.map.end());
        switch (c.format) {
        case 4: {
            // Format 4 must end with a segment for 0xFFFF. Each character gets a segment of its
            // own, so 'A' alone makes two segments and a subtable of 32 bytes.
            m.emplace_back(0xFFFF, 0);
            uint16_t segs = static_cast<uint16_t>(m.size());
            put16(body, segs * 2);
            // The three search fields stay zero.
            put16(body, 0);
            put16(body, 0);
            put16(body, 0);
            for (auto &[cp, g] : m)
                put16(body, cp);
            put16(body, 0);
            for (auto &[cp, g] : m)
                put16(body, cp);
            // The glyph is the character plus this delta, modulo 65536. For 'A' (65) on glyph 1
            // the delta is -64, stored as 0xFFC0, and 65 + 0xFFC0 = 0x10001 leaves 1. The closing
            // segment's delta of 1 takes 0xFFFF to glyph 0.
            for (auto &[cp, g] : m)
                put16(body, cp == 0xFFFF ? 1 : static_cast<uint16_t>(g - cp));
            // A range offset of zero tells the reader to use the delta and no glyph array.
            for (size_t i = 0; i < m.size(); ++i)
                put16(body, 0);
            std::string s;
            put16(s, 4);
            put16(s, static_cast<uint32_t>(body.size() + 6));
            put16(s, 0);
            return s + body;
        }
        case 6:
        case 10: {
            // These formats store one glyph for each character between the first and the last, so
            // gaps must be filled with 0: 'A' on 2 and 'C' on 3 give 2, 0, 3. The headers are 10
            // bytes in format 6 and 20 in format 10.
            char32_t first = m.front().first, last = m.back().first;
            std::string s;
            put16(s, c.format);
            if (c.format == 6) {
                put16(s, 10 + 2 * (last - first + 1));
                put16(s, 0);
                put16(s, first);
                put16(s, last - first + 1);
            } else {
                put16(s, 0);
                put32(s, 20 + 2 * (last - first + 1));
                put32(s, 0);
                put32(s, first);
                put32(s, last - first + 1);
            }
            for (char32_t cp = first; cp <= last; ++cp)
                put16(s, c.map.count(cp) ? c.map.at(cp) : 0);
            return s;
        }
        default: { // 12 and 13: one group per character, or for 13 one group for all
            std::string s;
            put16(s, c.format);
            put16(s, 0);
            // An unsupported format number, such as the 2 in one case, gets this layout as well;
            // there only the number matters, since the reader has to skip the subtable.
            size_t groups = c.format == 13 ? 1 : m.size();
            put32(s, static_cast<uint32_t>(16 + 12 * groups));
            put32(s, 0);
            put32(s, static_cast<uint32_t>(groups));
            // The group covers the characters between the first and last entry, also those the map
            // does not name, and gives them the first entry's glyph.
            if (c.format == 13) {
                put32(s, m.front().first);
                put32(s, m.back().first);
                put32(s, m.front().second);
            } else {
                // Start and end are the same character, so the group's start glyph is that
                // character's glyph.
                for (auto &[cp, g] : m) {
                    put32(s, cp);
                    put32(s, cp);
                    put32(s, g);
                }
            }
            return s;
        }
        }
    }

    // Collects the tables by tag, then writes the directory, the padded bodies and last the
    // whole-file checksum. The other tables depend on glyph count and order, so a new glyph has to
    // be added to maxp, the advances and the glyph list together.
    std::string build() const
    {
        // The map keeps the tags in ascending order, as the table directory requires.
        std::map<std::string, std::string> t;
        std::string head;
        put32(head, 0x00010000);
        put32(head, 0x00010000);
        // The checksum adjustment, at offset 8, stays zero while the table sums are taken and is
        // filled in at the very end.
        put32(head, 0);
        put32(head, 0x5F0F3CF5);
        put16(head, 0);
        // With 1000 units per em the font's units are already thousandths.
        put16(head, 1000);
        head.append(16, '\0');
        for (int v : {-50, -200, 950, 800})
            put16(head, static_cast<uint16_t>(v));
        head.append(6, '\0');
        put16(head, 1); // long glyph locations
        put16(head, 0);
        t["head"] = head;
        std::string hhea(34, '\0');
        put16(hhea, static_cast<uint32_t>(advances.size()));
        t["hhea"] = hhea;
        std::string maxp;
        put32(maxp, 0x00005000);
        put16(maxp, 5);
        t["maxp"] = maxp;
        std::string hmtx;
        for (uint16_t a : advances) {
            put16(hmtx, a);
            put16(hmtx, 10);
        }
        // Glyphs beyond the list get just a left side bearing; a reader gives them the last listed
        // advance.
        for (size_t g = advances.size(); g < 5; ++g)
            put16(hmtx, 20);
        t["hmtx"] = hmtx;
        // Glyphs: a simple glyph is a header with one contour and filler bytes.
        auto simple = [](int marker, size_t extra) {
            // The marker fills the bounding box and the body, so the bytes of one glyph cannot be
            // taken for those of another. A glyph is 16 bytes plus the extra ones.
            std::string g;
            put16(g, 1);
            for (int i = 0; i < 4; ++i)
                put16(g, static_cast<uint16_t>(marker * 10 + i));
            g.append(6 + extra, static_cast<char>(marker));
            return g;
        };
        std::string composite;
        // A contour count of -1 marks a composite, and the 8 zero bytes are its bounding box. The
        // first component record therefore starts at byte 10.
        put16(composite, 0xFFFF);
        composite.append(8, '\0');
        put16(composite, 0x0020 | 0x0001); // more components, word arguments
        put16(composite, 2);
        put32(composite, 0);
        // Without the word flag the two arguments are single bytes, so one 16-bit zero holds both.
        // The scale 0x4000 is 1.0 in 2.14 fixed point.
        put16(composite, 0x0008); // a scale, last component
        put16(composite, 4);
        put16(composite, 0);
        put16(composite, 0x4000);
        std::vector<std::string> glyphs{"", simple(1, 0), simple(2, 2), composite, simple(4, bigGlyph)};
        std::string glyf, loca;
        // The location is noted before the glyph is added, so the empty glyph 0 and glyph 1 both
        // start at 0. With no extra bytes the offsets are 0, 0, 16, 36, 64 and the closing 80; a
        // glyph's length is the difference to the next offset.
        for (const std::string &g : glyphs) {
            put32(loca, static_cast<uint32_t>(glyf.size()));
            glyf += g;
            glyf.append((4 - glyf.size() % 4) % 4, '\0');
        }
        put32(loca, static_cast<uint32_t>(glyf.size()));
        t["glyf"] = glyf;
        t["loca"] = loca;
        std::string name;
        put16(name, 0);
        put16(name, 1);
        // The text starts after the 6-byte header and one 12-byte record. The record names the
        // PostScript name (6) for Windows Unicode and 8 bytes of text, the four letters in UTF-16.
        put16(name, 18);
        for (uint32_t v : {3u, 1u, 0x409u, 6u, 8u, 0u})
            put16(name, v);
        for (char ch : std::string("Tiny"))
            put16(name, static_cast<unsigned char>(ch));
        t["name"] = name;
        std::string post;
        put32(post, 0x00030000);
        post.append(28, '\0');
        t["post"] = post;
        std::string cmap;
        put16(cmap, 0);
        put16(cmap, static_cast<uint32_t>(cmaps.size()));
        std::string bodies;
        // Subtable offsets count from the start of the cmap table, so the header and the 8-byte
        // records come before the first body.
        uint32_t offset = static_cast<uint32_t>(4 + 8 * cmaps.size());
        for (const Cmap &c : cmaps) {
            std::string b = subtable(c);
            put16(cmap, c.platform);
            put16(cmap, c.encoding);
            put32(cmap, offset + static_cast<uint32_t>(bodies.size()));
            bodies += b;
        }
        t["cmap"] = cmap + bodies;

        std::string file;
        put32(file, 0x00010000);
        put16(file, static_cast<uint32_t>(t.size()));
        // Search values for the directory's nine tables: the largest power of two within nine is
        // 8, so 8 * 16 = 128, its exponent is 3, and the rest is 144 - 128 = 16.
        put16(file, 128);
        put16(file, 3);
        put16(file, static_cast<uint32_t>(t.size() * 16 - 128));
        uint32_t at = static_cast<uint32_t>(12 + 16 * t.size());
        size_t headAt = 0;
        for (const auto &[tag, body] : t) {
            file += tag;
            put32(file, tableChecksum(body));
            put32(file, at);
            put32(file, static_cast<uint32_t>(body.size()));
            if (tag == "head")
                headAt = at;
            // The offset advances by the padded size while the directory keeps the true one. The
            // loop below must pad in the same way and keep the same order, or the offsets would
            // point to the wrong places.
            at += static_cast<uint32_t>((body.size() + 3) / 4 * 4);
        }
        for (const auto &[tag, body] : t) {
            file += body;
            file.append((4 - body.size() % 4) % 4, '\0');
        }
        // The file must be complete here, since the adjustment covers the directory and the
        // padding too.
        set32(file, headAt + 8, 0xB1B0AFBA - tableChecksum(file));
        return file;
    }
};

} // namespace

TEST(PdfFonts, CharacterMapChoiceAndFormats)
{
    using Cmap = TinyFont::Cmap;
    // The glyph found for 'A' tells which subtable the reader chose: 1 for the first map, 2 for
    // the second.
    const std::map<char32_t, uint16_t> one{{'A', 1}}, two{{'A', 2}};
    struct Case
    {
        const char *name;
        std::vector<Cmap> cmaps;
        uint16_t glyphOfA;
    };
    // The pairs are platform and encoding. The order of the subtables matters: a second 3/1 does
    // not displace the first, while among equally ranked others the later one wins.
    const Case cases[] = {
        {"3/10 wins at once", {{3, 10, 12, two}, {3, 1, 4, one}}, 2},
        {"3/1 over Unicode 2.0 BMP", {{0, 3, 4, one}, {3, 1, 4, two}}, 2},
        {"0/4 over 3/1", {{3, 1, 4, two}, {0, 4, 12, one}}, 1},
        {"first 3/1 is kept", {{3, 1, 4, one}, {3, 1, 6, two}}, 1},
        {"later of equals otherwise", {{3, 0, 4, one}, {3, 0, 4, two}}, 2},
        {"other platform 3 over Macintosh", {{1, 0, 6, one}, {3, 0, 4, two}}, 2},
        {"unsupported format skipped", {{3, 10, 2, two}, {3, 1, 4, one}}, 1},
        {"format 6", {{1, 0, 6, {{'A', 2}, {'C', 3}}}}, 2},
        {"format 10", {{0, 4, 10, {{'A', 1}, {'B', 2}}}}, 1},
        {"format 13", {{3, 10, 13, {{'A', 2}, {'Z', 2}}}}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TinyFont tiny;
        tiny.cmaps = c.cmaps;
        TrueTypeFont f = parseTrueType(tiny.build(), true);
        EXPECT_EQ(f.glyphOf('A'), c.glyphOfA);
        // A character outside the map gives glyph 0 and not an error.
        EXPECT_EQ(f.glyphOf(0x1F600), 0);
    }
    TinyFont format13;
    format13.cmaps = {{3, 10, 13, {{'A', 2}, {'Z', 2}}}};
    EXPECT_EQ(parseTrueType(format13.build(), true).glyphOf('M'), 2) << "a format 13 range maps to one glyph";

    TinyFont none;
    // Neither of these platform and encoding pairs is accepted as a Unicode map, although both
    // subtables are well formed.
    none.cmaps = {{1, 2, 6, one}, {0, 5, 4, one}};
    EXPECT_EQ(errorOf([&] { parseTrueType(none.build(), true); }), "font does not have cmap for Unicode");
}

// The subset takes the composite's components along, renumbered, and shares trailing equal
// advances; without OS/2 the weight is 500.
TEST(PdfFonts, SubsetOfCompositeGlyphs)
{
    // Short locations store half the offset in 16 bits and so reach 131070 bytes. Glyph 4 with
    // 140000 extra bytes goes beyond that and forces the long form in the subset; the source font
    // uses the long form in both runs.
    for (size_t big : {size_t(0), size_t(140000)}) {
        SCOPED_TRACE(big ? "long glyph locations" : "short glyph locations");
        TinyFont tiny;
        tiny.bigGlyph = big;
        tiny.cmaps = {{3, 1, 4, {{'A', 1}, {'C', 3}}}};
        const std::string data = tiny.build();
        TrueTypeFont source = parseTrueType(data, true);
        FontRegistry fonts;
        fonts.loadBaseTrueTypeFontData("Tiny", data, true);
        // 500/65 is about 7.69 and its square about 59.17, of which 59 is kept.
        EXPECT_EQ(fonts.baseFont("Tiny")->stemV, 50 + 59);
        // The post table of this font is zero after its version, so the fixed-pitch flag is
        // absent.
        EXPECT_EQ(fonts.baseFont("Tiny")->flags, 4);
        // The hhea ascender is zero here; 800 is the top of the bounding box in head.
        EXPECT_DOUBLE_EQ(fonts.baseFont("Tiny")->ascent, 800);
        fonts.createFont("Tiny", "T", "cp1252");
        const std::string &subset = fonts.font("T")->subset;
        TrueTypeFont sub = parseTrueType(subset, true);
        // Glyph 0, A (1), C (3), then C's components 2 and 4.
        ASSERT_EQ(sub.numGlyphs, 5);
        // Glyphs are numbered anew in the order they are taken in: source glyphs 0, 1, 3, 2, 4
        // become 0 to 4.
        EXPECT_EQ(sub.glyphOf('A'), 1);
        EXPECT_EQ(sub.glyphOf('C'), 2);
        EXPECT_EQ(sub.glyphOf('B'), 0);
        EXPECT_EQ(sub.locFormat, big ? 1 : 0);
        // Cuts out a glyph's raw bytes, so that glyphs of the two fonts can be compared whole.
        auto glyph = [](const TrueTypeFont &f, int g) {
            return f.data.substr(f.tables.at("glyf").offset + f.glyphOffsets[g], f.glyphOffsets[g + 1] - f.glyphOffsets[g]);
        };
        // After the 10-byte header come the first component's flags at 10 and its glyph number at
        // 12, so 13 is the low byte. That record is 8 bytes long, which puts the second
        // component's number at 20 and its low byte at 21.
        std::string composite = glyph(sub, 2);
        EXPECT_EQ(uint8_t(composite[13]), 3) << "first component, glyph 2, is now glyph 3";
        EXPECT_EQ(uint8_t(composite[21]), 4) << "second component, glyph 4, is now glyph 4";
        // Simple glyphs must be copied unchanged, padding included.
        EXPECT_EQ(glyph(sub, 3), glyph(source, 2));
        EXPECT_EQ(glyph(sub, 4), glyph(source, 4));
        // Advances 500 600 700 600 700 in subset order: no trailing run to share.
        EXPECT_EQ(sub.advances, (std::vector<uint16_t>{500, 600, 700, 600, 700}));
        // The font's width list is indexed by the code byte, not by the glyph number.
        EXPECT_EQ(fonts.font("T")->widths['C'], 700);
    }
}
