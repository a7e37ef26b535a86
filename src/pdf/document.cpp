/*
 * Writes a PDF document piece by piece, to a file or into a memory buffer. Drawing calls convert
 * their coordinates to page points and append operators to the content of the open page, starting
 * a page if there is none. While a page is open its content object is unfinished in the output, so
 * font objects wait in a queue until endPage has closed it. Object numbers are handed out before
 * the objects are written, and the byte offset of each is noted for the cross-reference table.
 * finish closes the last page, writes the shared objects 1 to 3 that the pages refer to, and ends
 * with that table.
 */
#include "pdf/document.h"

#include "pdf/error.h"
#include "pdf/paper.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kelvo::pdf {

// Writes at most three decimals and no exponent, which PDF numbers do not allow: 12.5 stays "12.5"
// and 3.0004 becomes "3". Infinite and undefined values become "0".
std::string formatNumber(double v)
{
    if (!std::isfinite(v))
        return "0";
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    // A value too large for the buffer, such as 1e80, ends here as "0".
    if (ec != std::errc())
        return "0";
    std::string s(buf, ptr);
    if (s.find('.') != std::string::npos) {
        // The loop stops at the decimal point at the latest, so zeros of the whole part survive:
        // "100.000" becomes "100." and then "100".
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    // A small negative value such as -0.0001 rounds to "-0.000" and is stripped to "-0".
    if (s == "-0")
        s = "0";
    return s;
}

// Prepares bytes for a PDF string in parentheses. A bare parenthesis or backslash could end the
// string early or change its meaning, and a raw carriage return would be read as a line feed.
std::string escapeString(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + 8);
    for (char c : bytes) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '(': out += "\\("; break;
        case ')': out += "\\)"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

bool parseBool(const std::string &option, const std::string &value)
{
    std::string v(value);
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (v == "1" || v == "true" || v == "yes" || v == "on")
        return true;
    if (v == "0" || v == "false" || v == "no" || v == "off")
        return false;
    throw Error("expected boolean value for option " + option + " but got \"" + value + "\"");
}

std::string compressData(std::string_view data)
{
    // compressBound gives the largest size the result can have; compress2 then replaces size with
    // the real length, to which the buffer is cut.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    int rc = compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.data()),
                       static_cast<uLong>(data.size()), Z_BEST_SPEED);
    if (rc != Z_OK)
        throw Error("could not compress PDF data");
    out.resize(size);
    return out;
}

// A PDF name: characters outside the regular set are written as #xx.
std::string pdfName(std::string_view name)
{
    static const char *kHex = "0123456789ABCDEF";
    std::string out = "/";
    for (unsigned char c : name) {
        // The number sign is escaped as well, since it introduces an escape itself. A space, for
        // example, becomes #20.
        if (c <= 0x20 || c >= 0x7F || std::strchr("#()<>[]{}/%", c)) {
            out += '#';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Builds the table from which a reader recovers Unicode text, for copying or searching, out of the
// one-byte codes of a font. The codes and their targets are written as hexadecimal, the targets in
// UTF-16.
std::string toUnicodeCMap(const CodeSet &codes)
{
    static const char *kHex = "0123456789ABCDEF";
    auto hex4 = [&](unsigned v) {
        std::string s;
        for (int shift = 12; shift >= 0; shift -= 4)
            s += kHex[(v >> shift) & 15];
        return s;
    };
    std::string s = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                    "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                    "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";
    // A bfchar section may hold at most 100 entries, so the 256 codes are split into sections of
    // 100, 100 and 56.
    for (int block = 0; block < 256; block += 100) {
        int end = std::min(256, block + 100);
        s += std::to_string(end - block) + " beginbfchar\n";
        for (int code = block; code < end; ++code) {
            char32_t u = codes[code];
            s += '<';
            s += kHex[code >> 4];
            s += kHex[code & 15];
            s += "> <";
            // Characters above 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
            // gives D83D and DE00.
            if (u > 0xFFFF) {
                u -= 0x10000;
                s += hex4(0xD800 + (u >> 10)) + hex4(0xDC00 + (u & 0x3FF));
            } else {
                s += hex4(u);
            }
            s += ">\n";
        }
        s += "endbfchar\n";
    }
    s += "endcmap\nCMapName currentdict /defineresource pop\nend\nend\n";
    return s;
}

std::string numberArray(const double *v, size_t n)
{
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += formatNumber(v[i]);
    }
    return s + "]";
}

} // namespace

Document::Document(const Options &options, FontRegistry &fonts) : m_fonts(fonts)
{
    // The unit applies to every other measure, so it goes first.
    for (const auto &[name, value] : options)
        if (name == "-unit")
            setOption(name, value, true);
    for (const auto &[name, value] : options)
        if (name != "-unit")
            setOption(name, value, true);
    updateGeometry();
    // The file is opened after all options were accepted, so a bad option does not empty an
    // existing file. Without a file name the whole document stays in m_out.
    if (!m_file.empty()) {
        m_stream = std::fopen(m_file.c_str(), "wb");
        if (!m_stream)
            throw Error("could not open file " + m_file + " for writing: " + std::strerror(errno));
    }
    // The comment line with bytes above 127 marks the file as binary for programs that would
    // otherwise treat it as text.
    write("%PDF-1.4\n%\xE5\xE4\xF6\n");
}

Document::~Document()
{
    // A document with an open file is completed even when the caller did not call finish. The
    // error is dropped because a destructor must not throw.
    if (!m_finished && m_stream) {
        try {
            finish();
        } catch (const Error &) {
        }
    }
    // The stream is still set here if finishing failed before its own close.
    if (m_stream)
        std::fclose(m_stream);
}

// Applies one option for both the constructor and configure; creating is true for the former, and
// options guarded by readOnly are refused otherwise. The original text of paper, margin and unit
// is kept beside the parsed value so that cget can return it unchanged.
void Document::setOption(const std::string &option, const std::string &value, bool creating)
{
    auto readOnly = [&]() {
        if (!creating)
            throw Error("option " + option + " can only be set at instance creation");
    };
    if (option == "-file") {
        readOnly();
        m_file = value;
    } else if (option == "-paper") {
        m_paper = parsePaper(value, m_unit);
        m_paperOption = value;
    } else if (option == "-landscape") {
        m_landscape = parseBool(option, value);
    } else if (option == "-orient") {
        m_orient = parseBool(option, value);
    } else if (option == "-margin") {
        std::vector<std::string> words = splitWords(value);
        std::vector<double> v;
        for (const std::string &w : words)
            v.push_back(getPoints(w, m_unit));
        // The order is left, right, top, bottom. One measure serves all four sides; with two, "10
        // 20" means 10 left and right and 20 top and bottom. No measure at all is an error, as are
        // three or more than four.
        if (v.size() == 1)
            v = {v[0], v[0], v[0], v[0]};
        else if (v.size() == 2)
            v = {v[0], v[0], v[1], v[1]};
        else if (v.size() != 4)
            throw Error("margin must be one, two or four measures: " + value);
        std::copy(v.begin(), v.end(), m_margin);
        m_marginOption = value;
    } else if (option == "-rotate") {
        // The value stays -1 when nothing can be parsed. The pointer check refuses trailing
        // characters, as in "90x".
        int r = -1;
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), r);
        if (ec != std::errc() || ptr != value.data() + value.size() || r < 0 || r % 90 != 0)
            throw Error("rotation must be a non-negative multiple of 90: " + value);
        m_rotate = r;
    } else if (option == "-compress") {
        // Fixed at creation because startPage writes the filter entry long before endPage
        // compresses the content; a change in between would make the two disagree.
        readOnly();
        m_compress = parseBool(option, value);
    } else if (option == "-unit") {
        readOnly();
        // The unit is measured by putting a 1 before its name, so m_unit is the number of points
        // in one user unit.
        m_unit = getPoints("1" + value);
        m_unitOption = value;
    } else if (option == "-cmyk") {
        readOnly();
        m_cmyk = parseBool(option, value);
    } else {
        throw Error("unknown option \"" + option + "\"");
    }
}

void Document::configure(const std::string &option, const std::string &value)
{
    setOption(option, value, false);
    // The new size holds from the next page on, since startPage copied the measures of a page
    // already open.
    updateGeometry();
}

std::string Document::cget(const std::string &option) const
{
    if (option == "-file")
        return m_file;
    if (option == "-paper")
        return m_paperOption;
    if (option == "-landscape")
        return m_landscape ? "1" : "0";
    if (option == "-orient")
        return m_orient ? "1" : "0";
    if (option == "-margin")
        return m_marginOption;
    if (option == "-rotate")
        return std::to_string(m_rotate);
    if (option == "-compress")
        return m_compress ? "1" : "0";
    if (option == "-unit")
        return m_unitOption;
    if (option == "-cmyk")
        return m_cmyk ? "1" : "0";
    throw Error("unknown option \"" + option + "\"");
}

void Document::updateGeometry()
{
    // Starting again from the paper size keeps repeated calls from swapping width and height back.
    m_width = m_paper.width;
    m_height = m_paper.height;
    if (m_landscape)
        std::swap(m_width, m_height);
}

// The space between the margins in user units, taken from the current settings and not from the
// open page. A width of 600 points with margins of 50 and a unit of 2 points gives 250.
std::pair<double, double> Document::getDrawableArea() const
{
    return {(m_width - m_margin[0] - m_margin[1]) / m_unit, (m_height - m_margin[2] - m_margin[3]) / m_unit};
}

// Converts user coordinates, counted from the margins, to PDF points, whose origin is the lower
// left corner. With m_orient y runs down from the top margin: at page height 800, top margin 50
// and unit 1, y 100 becomes 650. Otherwise y is simply raised by the bottom margin.
Document::Point Document::toPage(double x, double y) const
{
    x *= m_unit;
    y *= m_unit;
    if (m_orient)
        return {x + m_margin[0], m_pageHeight - (y + m_margin[2])};
    return {x + m_margin[0], y + m_margin[3]};
}

int Document::allocate()
{
    // The counter and the offset list grow together, so an object number is also its index in the
    // list. The zero is replaced once the object is written.
    m_offsets.push_back(0);
    return m_nextObject++;
}

void Document::write(std::string_view bytes)
{
    m_out.append(bytes);
    // With a file, the buffer is emptied whenever it reaches one mebibyte; without one it keeps
    // growing.
    if (m_stream && m_out.size() >= (1u << 20))
        flush();
}

void Document::flush()
{
    if (!m_stream || m_out.empty())
        return;
    if (std::fwrite(m_out.data(), 1, m_out.size(), m_stream) != m_out.size())
        throw Error("could not write file " + m_file + ": " + std::strerror(errno));
    // m_flushed plus the buffer size must stay the position in the whole document, as object
    // offsets are computed from it.
    m_flushed += m_out.size();
    m_out.clear();
}

void Document::beginObject(int number)
{
    // The offset must be taken before the header is written, because the cross-reference table
    // points at the object number itself.
    m_offsets[number] = m_flushed + m_out.size();
    write(std::to_string(number) + " 0 obj\n");
}

// Returns a complete stream object as text instead of writing it, so that it can be queued while a
// page is open. Its length is known at once and needs no separate object.
std::string Document::streamObject(int number, const std::string &dict, const std::string &body) const
{
    std::string data = body, filter;
    if (m_compress) {
        std::string packed = compressData(body);
        // Compression must save more than 20 bytes to be used, about what the extra filter line
        // costs.
        if (packed.size() + 20 < body.size()) {
            data = std::move(packed);
            filter = "/Filter [/FlateDecode]\n";
        }
    }
    return std::to_string(number) + " 0 obj\n<<\n" + filter + dict + "/Length " + std::to_string(data.size()) +
           "\n>>\nstream\n" + data + "\nendstream\nendobj\n";
}

std::string Document::colorOperator(const Color &c, bool stroke) const
{
    if (m_cmyk) {
        // Black takes the part missing from the brightest channel, and the other inks are scaled
        // to what is left: 0.5 0.25 0 gives black 0.5 and then 0 0.5 1. For pure black d would be
        // 0, so 1 is used and the result is 0 0 0 1.
        double k = 1 - std::max({c.r, c.g, c.b});
        double d = k < 1 ? 1 - k : 1;
        return formatNumber((1 - c.r - k) / d) + " " + formatNumber((1 - c.g - k) / d) + " " +
               formatNumber((1 - c.b - k) / d) + " " + formatNumber(k) + (stroke ? " K\n" : " k\n");
    }
    return formatNumber(c.r) + " " + formatNumber(c.g) + " " + formatNumber(c.b) + (stroke ? " RG\n" : " rg\n");
}

void Document::startPage()
{
    if (m_finished)
        throw Error("document is already finished");
    if (m_inPage)
        endPage();
    // The page keeps its own copy of size and rotation, so a later configure does not affect it.
    m_pageWidth = m_width;
    m_pageHeight = m_height;
    m_pageRotate = m_rotate;
    m_pageObject = allocate();
    m_pages.push_back(m_pageObject);
    m_contentObject = allocate();
    m_lengthObject = allocate();
    // From here until endPage nothing else may go through write, or it would land inside this
    // stream. The length is not known yet, so the header refers to a separate object that endPage
    // fills in.
    beginObject(m_contentObject);
    write(std::string("<<\n") + (m_compress ? "/Filter [/FlateDecode]\n" : "") + "/Length " +
          std::to_string(m_lengthObject) + " 0 R\n>>\nstream\n");
    m_content.clear();
    m_inPage = true;
    m_inText = false;
    // A new content stream has no font selected; clearing these makes useFont select it again on
    // this page.
    m_pageFont = nullptr;
    m_pageFontSize = 0;
    m_positionPending = true;
    // A new content stream starts in black; colours chosen earlier carry over.
    if (!(m_fill == Color{0, 0, 0}))
        m_content += colorOperator(m_fill, false);
    if (!(m_stroke == Color{0, 0, 0}))
        m_content += colorOperator(m_stroke, true);
}

void Document::endPage()
{
    if (!m_inPage)
        return;
    // An open text object must be ended within the same content stream, and before the content is
    // compressed.
    closeText();
    std::string data = m_compress ? compressData(m_content) : m_content;
    m_content.clear();
    write(data);
    write("\nendstream\nendobj\n");
    beginObject(m_lengthObject);
    write(std::to_string(data.size() + 1) + "\nendobj\n");
    beginObject(m_pageObject);
    // Objects 2 and 3 are the page tree and the resources that finish writes. All pages share
    // these resources, so a font is listed once however many pages use it.
    std::string page = "<<\n/Type /Page\n/Parent 2 0 R\n/Resources 3 0 R\n"
                       "/Group <</S /Transparency /CS /DeviceRGB /I false /K false>>\n/MediaBox [0 0 " +
                       formatNumber(m_pageWidth) + " " + formatNumber(m_pageHeight) + "]\n";
    if (m_pageRotate != 0)
        page += "/Rotate " + formatNumber(m_pageRotate) + "\n";
    page += "/Contents [" + std::to_string(m_contentObject) + " 0 R]\n>>\nendobj\n";
    write(page);
    // The stream is closed now, so the waiting objects can follow. Their text already holds the
    // object header, so the offset is noted here instead of through beginObject.
    for (auto &[number, body] : m_queue) {
        m_offsets[number] = m_flushed + m_out.size();
        write(body);
    }
    m_queue.clear();
    m_inPage = false;
}

// Must run before lines and shapes are drawn, since path operators are not allowed inside a text
// object.
void Document::closeText()
{
    if (m_inText) {
        m_content += "ET\n";
        m_inText = false;
        m_positionPending = true;
    }
}

void Document::ensureText()
{
    if (!m_inText) {
        m_content += "BT\n";
        m_inText = true;
        // Beginning a text object resets the text matrix, so the position has to be written again.
        m_positionPending = true;
    }
}

// Selects the font for measuring and for later text without writing anything; useFont does that
// when text is drawn. An unknown name leaves the previous font in place.
void Document::setFont(double size, const std::string &fontName)
{
    std::shared_ptr<const Font> font = m_fonts.font(fontName);
    if (!font)
        throw Error("font " + fontName + " doesn't exist");
    m_font = std::move(font);
    m_fontSize = size * m_unit;
}

void Document::useFont()
{
    if (!m_font)
        throw Error("no font selected");
    auto used = std::find_if(m_usedFonts.begin(), m_usedFonts.end(),
                             [&](const auto &u) { return u.first == m_font->name; });
    if (used == m_usedFonts.end()) {
        int dict = 0;
        // A standard font is a single object, numbered here. For the others queueFontObjects
        // allocates the dictionary last, so its number is one below the next free one; an
        // allocation added after it would break this.
        if (m_font->kind == FontKind::Standard) {
            dict = allocate();
            queueFontObjects(*m_font, dict);
        } else {
            queueFontObjects(*m_font, 0);
            dict = m_nextObject - 1;
        }
        m_usedFonts.emplace_back(m_font->name, dict);
    }
    // The font operator is written only when font or size differ from what the page last received.
    if (m_pageFont != m_font || m_pageFontSize != m_fontSize) {
        std::string size = formatNumber(m_fontSize);
        m_content += pdfName(m_font->name) + " " + size + " Tf\n0 Tr\n" + size + " TL\n";
        m_pageFont = m_font;
        m_pageFontSize = m_fontSize;
    }
}

// Queues the objects of a font on its first use. For a standard font dictObject is its one
// object; otherwise the objects are allocated here and the dictionary is the last of them.
void Document::queueFontObjects(const Font &font, int dictObject)
{
    const BaseFont &base = *font.base;
    std::string name = pdfName(font.name);
    if (font.kind == FontKind::Standard) {
        m_queue.emplace_back(dictObject, std::to_string(dictObject) +
                                             " 0 obj\n<<\n/Type /Font\n/Subtype /Type1\n/Encoding /WinAnsiEncoding\n"
                                             "/Name " + name + "\n/BaseFont " + pdfName(base.name) + "\n>>\nendobj\n");
        return;
    }
    const bool trueType = font.kind == FontKind::TrueType;
    int fileObject = 0;
    if (trueType) {
        fileObject = allocate();
        m_queue.emplace_back(fileObject, streamObject(fileObject, "/Length1 " + std::to_string(font.subset.size()) + "\n",
                                                      font.subset));
    } else if (auto it = m_type1Files.find(base.name); it != m_type1Files.end()) {
        // Type 1 fonts built on the same base font share one embedded file, but each gets its own
        // descriptor, Unicode map and dictionary.
        fileObject = it->second;
    } else {
        fileObject = allocate();
        const PfbFont &pfb = *base.type1;
        m_queue.emplace_back(fileObject, streamObject(fileObject,
                                                      "/Length1 " + std::to_string(pfb.length1) + "\n/Length2 " +
                                                          std::to_string(pfb.length2) + "\n/Length3 " +
                                                          std::to_string(pfb.length3) + "\n",
                                                      pfb.data));
        m_type1Files[base.name] = fileObject;
    }
    // A subset carries its tag and a plus sign before the name, the PDF convention for telling it
    // from the full font.
    const std::string fontName = pdfName(trueType ? font.subsetTag + "+" + base.name : base.name);
    int descriptor = allocate();
    m_queue.emplace_back(descriptor,
                         std::to_string(descriptor) + " 0 obj\n<<\n/FontName " + fontName + "\n/StemV " +
                             std::to_string(base.stemV) + (trueType ? "\n/FontFile2 " : "\n/FontFile ") +
                             std::to_string(fileObject) + " 0 R\n/Ascent " + formatNumber(base.ascent) +
                             "\n/Flags " + std::to_string(trueType ? base.flags : 34) + "\n/Descent " +
                             formatNumber(base.descent) + "\n/ItalicAngle " + formatNumber(base.italicAngle) +
                             "\n/FontBBox " + numberArray(base.bbox, 4) +
                             "\n/Type /FontDescriptor\n/CapHeight " + formatNumber(base.capHeight) +
                             "\n>>\nendobj\n");
    int toUnicode = allocate();
    m_queue.emplace_back(toUnicode, streamObject(toUnicode, "", toUnicodeCMap(font.codes)));
    int dict = allocate();
    std::string body = std::to_string(dict) + " 0 obj\n<<\n/Type /Font\n/FirstChar 0\n/LastChar 255\n/ToUnicode " +
                       std::to_string(toUnicode) + " 0 R\n/FontDescriptor " + std::to_string(descriptor) +
                       " 0 R\n/Name " + name + "\n/BaseFont " + fontName + "\n/Subtype " +
                       (trueType ? "/TrueType" : "/Type1") + "\n/Widths " + numberArray(font.widths.data(), 256) + "\n";
    if (!trueType) {
        // Only codes that differ from the base encoding are listed. Each run of such codes starts
        // with its first number, and the following names count up from there: if 65 and 66 differ,
        // the list reads 65 and then two names.
        const CodeSet winAnsi = *encodingCodeSet("cp1252");
        std::string diffs;
        for (int code = 0; code < 256; ++code) {
            if (font.codes[code] == winAnsi[code])
                continue;
            if (code == 0 || font.codes[code - 1] == winAnsi[code - 1])
                diffs += (diffs.empty() ? "" : " ") + std::to_string(code);
            std::string glyph = unicodeToGlyphName(font.codes[code]);
            // A code without a glyph name still needs an entry, or the names after it in the run
            // would move to the wrong codes.
            diffs += glyph.empty() ? " /.notdef" : " " + pdfName(glyph);
        }
        body += "/Encoding <<\n/Type /Encoding\n/BaseEncoding /WinAnsiEncoding\n/Differences [" + diffs + "]\n>>\n";
    }
    body += ">>\nendobj\n";
    m_queue.emplace_back(dict, body);
}

double Document::getFontMetric(std::string_view metric) const
{
    if (!m_font)
        throw Error("no font selected");
    const BaseFont &b = *m_font->base;
    // Font measures are in thousandths of the font size, while m_fontSize is in points. Dividing
    // by the unit returns user units: an ascent of 750 at 12 points with unit 1 gives 9.
    const double scale = m_fontSize / m_unit / 1000.0;
    if (metric == "bboxy" || metric == "bboxb")
        return b.bbox[1] * scale;
    if (metric == "bboxt")
        return b.bbox[3] * scale;
    if (metric == "height")
        return (b.bbox[3] - b.bbox[1]) * scale;
    if (metric == "ascend")
        return b.ascent * scale;
    if (metric == "descend")
        return b.descent * scale;
    if (metric == "fixed")
        return b.fixed ? 1 : 0;
    throw Error("unknown font metric " + std::string(metric));
}

double Document::getCharWidth(char32_t c) const
{
    if (!m_font)
        throw Error("no font selected");
    if (c == '\n')
        return 0;
    return m_font->widths[m_font->encode(c)] * m_fontSize / m_unit / 1000.0;
}

// Adds up the widths of the encoded characters in user units. Line breaks count as nothing and do
// not start a new line, so text with several lines gives the sum of them all.
double Document::getStringWidth(std::string_view utf8) const
{
    if (!m_font)
        throw Error("no font selected");
    double w = 0;
    for (char32_t c : decodeUtf8(utf8))
        if (c != '\n')
            w += m_font->widths[m_font->encode(c)];
    return w * m_fontSize / m_unit / 1000.0;
}

void Document::setLineSpacing(double factor)
{
    m_lineSpacing = factor;
}

void Document::setTextPosition(double x, double y)
{
    // The page must exist first, because toPage uses its height.
    if (!m_inPage)
        startPage();
    Point p = toPage(x, y);
    // newLine returns to this x. Positions given to text through its options do not change it.
    m_x = m_lineX = p.x;
    m_y = p.y;
    m_positionPending = true;
}

void Document::newLine()
{
    m_x = m_lineX;
    // Page coordinates grow upwards, so a new line subtracts whatever m_orient says. Size 12 with
    // spacing 1.5 moves down 18 points.
    m_y -= m_fontSize * m_lineSpacing;
    m_positionPending = true;
}

void Document::text(std::string_view utf8, const TextOptions &options)
{
    if (!m_inPage)
        startPage();
    if (!m_font)
        throw Error("no font selected");
    if (options.x || options.y) {
        // A coordinate that was not given is converted from 0 merely as a filler and then replaced
        // by the current position, which is already in page points.
        Point p = toPage(options.x.value_or(0), options.y.value_or(0));
        if (!options.x)
            p.x = m_x;
        if (!options.y)
            p.y = m_y;
        m_x = p.x;
        m_y = p.y;
        m_positionPending = true;
    }
    std::string bytes;
    bytes.reserve(utf8.size());
    double width = 0;
    for (char32_t c : decodeUtf8(utf8)) {
        uint8_t code = m_font->encode(c);
        bytes += static_cast<char>(code);
        if (c != '\n')
            width += m_font->widths[code];
    }
    // For right and centred text the current x is the right edge or the middle. A text 60 points
    // wide at x 200 then starts at 140 or 170.
    width *= m_fontSize / 1000.0;
    if (options.align == Align::Right)
        m_x -= width;
    else if (options.align == Align::Center)
        m_x -= width / 2;
    if (options.align != Align::Left)
        m_positionPending = true;
    std::optional<Color> bg = options.background;
    // A background given with the call wins over the one set by setBgColor, which applies only if
    // the call asks for it.
    if (!bg && options.useBgColor)
        bg = m_bg;
    if (bg && width > 0) {
        // The rectangle is drawn before the text so that it lies behind it, and outside any text
        // object. Saving and restoring the graphics state keeps its colour from becoming the fill
        // colour of the text.
        closeText();
        const BaseFont &b = *m_font->base;
        // The box reaches from the lowest to the highest point of the font's bounding box, so its
        // height does not depend on the characters shown.
        double bottom = m_y + b.bbox[1] * m_fontSize / 1000.0;
        double height = (b.bbox[3] - b.bbox[1]) * m_fontSize / 1000.0;
        m_content += "q\n" + colorOperator(*bg, false) + formatNumber(m_x) + " " + formatNumber(bottom) + " " +
                     formatNumber(width) + " " + formatNumber(height) + " re\nf\nQ\n";
    }
    if (!bytes.empty()) {
        ensureText();
        useFont();
        if (m_positionPending) {
            m_content += "1 0 0 1 " + formatNumber(m_x) + " " + formatNumber(m_y) + " Tm\n";
            m_positionPending = false;
        }
        m_content += "(" + escapeString(bytes) + ") Tj\n";
    }
    // The reader advances by the same widths, so the next text continues from here without a
    // new text matrix.
    m_x += width;
}

void Document::setFillColor(const Color &c)
{
    // Without an open page the colour is just remembered, and startPage writes it.
    m_fill = c;
    if (m_inPage)
        m_content += colorOperator(c, false);
}

void Document::setStrokeColor(const Color &c)
{
    m_stroke = c;
    if (m_inPage)
        m_content += colorOperator(c, true);
}

void Document::setBgColor(const Color &c)
{
    m_bg = c;
}

void Document::setLineStyle(double width, const std::vector<double> &dashes)
{
    // PDF does not allow a dash pattern of zeros alone. An empty list is valid and means a solid
    // line.
    if (!dashes.empty() && std::all_of(dashes.begin(), dashes.end(), [](double d) { return d == 0; }))
        throw Error("dash lengths must not all be zero");
    if (std::any_of(dashes.begin(), dashes.end(), [](double d) { return d < 0; }))
        throw Error("dash lengths must not be negative");
    if (!m_inPage)
        startPage();
    closeText();
    // The style goes into the current page only; startPage repeats the colours but not this. Width
    // 1 with dashes 3 and 2 at unit 1 writes "1 w" and "[3 2] 0 d".
    m_content += formatNumber(width * m_unit) + " w\n[";
    for (size_t i = 0; i < dashes.size(); ++i)
        m_content += (i ? " " : "") + formatNumber(dashes[i] * m_unit);
    m_content += "] 0 d\n";
}

void Document::line(double x1, double y1, double x2, double y2)
{
    if (!m_inPage)
        startPage();
    closeText();
    Point a = toPage(x1, y1), b = toPage(x2, y2);
    m_content += formatNumber(a.x) + " " + formatNumber(a.y) + " m\n" + formatNumber(b.x) + " " + formatNumber(b.y) +
                 " l\nS\n";
}

void Document::rectangle(double x, double y, double w, double h, bool filled, bool stroke)
{
    if (!m_inPage)
        startPage();
    closeText();
    Point p = toPage(x, y);
    w *= m_unit;
    h *= m_unit;
    // With y running down, the given point is the upper edge and the rectangle must extend
    // downwards: at page height 800 without margins, y 100 and height 50 cover 700 down to 650.
    if (m_orient)
        h = -h;
    m_content += formatNumber(p.x) + " " + formatNumber(p.y) + " " + formatNumber(w) + " " + formatNumber(h) + " re\n";
    // With neither flag set the outline is still drawn.
    m_content += filled && stroke ? "B\n" : filled ? "f\n" : "S\n";
}

void Document::finish()
{
    if (m_finished)
        return;
    // The last page must be ended first: this also writes the queued fonts, whose offsets the
    // table below needs.
    endPage();
    // Set before the remaining writes, so that the destructor does not start over if one of them
    // fails.
    m_finished = true;
    beginObject(1);
    write("<<\n/Type /Catalog\n/Pages 2 0 R\n>>\nendobj\n");
    beginObject(2);
    std::string kids;
    for (int page : m_pages)
        kids += (kids.empty() ? "" : " ") + std::to_string(page) + " 0 R";
    write("<<\n/Type /Pages\n/Count " + std::to_string(m_pages.size()) + "\n/Kids [" + kids + "]\n>>\nendobj\n");
    beginObject(3);
    std::string fonts;
    // The names must match those written by useFont, which go through pdfName too.
    for (const auto &[name, object] : m_usedFonts)
        fonts += pdfName(name) + " " + std::to_string(object) + " 0 R\n";
    write("<<\n/ProcSet [/PDF /Text /ImageC]\n/Font <<\n" + fonts + ">>\n>>\nendobj\n");
    // The trailer needs the position where the table begins, so it is taken before the table is
    // written.
    size_t xref = m_flushed + m_out.size();
    std::string table = "xref\n0 " + std::to_string(m_nextObject) + "\n0000000000 65535 f \n";
    char entry[32];
    for (int i = 1; i < m_nextObject; ++i) {
        // Each entry must be exactly 20 bytes, including the space before the line feed, because
        // readers compute the place of an entry from its number.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", m_offsets[i]);
        table += entry;
    }
    write(table);
    write("trailer\n<<\n/Size " + std::to_string(m_nextObject) + "\n/Root 1 0 R\n>>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n");
    if (m_stream) {
        flush();
        std::FILE *stream = m_stream;
        // Cleared before closing, so that the destructor does not close the stream a second time
        // when this close fails and throws.
        m_stream = nullptr;
        if (std::fclose(stream) != 0)
            throw Error("could not write file " + m_file + ": " + std::strerror(errno));
    }
}

} // namespace kelvo::pdf
