#pragma once

// A PDF 1.4 document written page by page: text in the registry's fonts with optional
// background boxes, lines, rectangles and colours.
//
// Object numbers: 1 catalogue, 2 page tree, 3 shared resources; every other object is
// numbered from 4 in order of allocation. Each page is its page object, its content stream
// and the stream's length object; the objects of a font follow the first page that uses it.
//
// Coordinates are given in the document's unit (-unit, points by default) relative to the
// drawable area (the page less its margins). With -orient 1 (the default) the origin is the
// area's top-left corner and y grows downwards; with -orient 0 it is the bottom-left corner
// and y grows upwards. The y of text is its baseline.

#include "pdf/color.h"
#include "pdf/fonts.h"
#include "pdf/paper.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::pdf {

enum class Align { Left, Center, Right };

struct TextOptions
{
    std::optional<double> x, y; // draw at this point instead of the current position
    Align align = Align::Left;
    std::optional<Color> background; // -fill / -background with a colour
    bool useBgColor = false;         // -background true: the colour of setBgColor

    static TextOptions at(double x, double y, Align align = Align::Left)
    {
        TextOptions o;
        o.x = x;
        o.y = y;
        o.align = align;
        return o;
    }
    TextOptions &fill(const Color &c)
    {
        background = c;
        return *this;
    }
};

class Document
{
public:
    // Options as name/value pairs: -file, -paper, -landscape, -orient, -margin, -rotate,
    // -compress, -unit, -cmyk. Throws Error for an unknown option, a bad value, or a file
    // that cannot be opened ("could not open file <f> for writing: <reason>").
    using Options = std::vector<std::pair<std::string, std::string>>;
    explicit Document(const Options &options = {}, FontRegistry &fonts = FontRegistry::global());
    // Finishes an unfinished document that writes to a file.
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // Changes options after creation; -file, -compress, -unit and -cmyk are refused with
    // "option <name> can only be set at instance creation".
    void configure(const std::string &option, const std::string &value);
    std::string cget(const std::string &option) const;

    // Page size less margins, in the document's unit.
    std::pair<double, double> getDrawableArea() const;

    void startPage();
    void endPage();
    int pageCount() const { return static_cast<int>(m_pages.size()); }

    // Current font for metrics and text. Throws Error for an unknown font.
    void setFont(double size, const std::string &fontName);
    // "bboxy"/"bboxb", "bboxt", "height", "ascend", "descend" scaled to the size; "fixed".
    double getFontMetric(std::string_view metric) const;
    double getCharWidth(char32_t c) const;
    double getStringWidth(std::string_view utf8) const;
    void setLineSpacing(double factor);
    double getLineSpacing() const { return m_lineSpacing; }

    void setTextPosition(double x, double y);
    // Next line: back to the line start's x, down by font size times the line spacing.
    void newLine();
    // Draws text (UTF-8) in the current font; the current position advances by its width.
    void text(std::string_view utf8, const TextOptions &options = {});

    void setFillColor(const Color &c);
    void setStrokeColor(const Color &c);
    void setBgColor(const Color &c);
    // Line width, then dash lengths (none: solid). Dash lengths that are all zero are refused.
    void setLineStyle(double width, const std::vector<double> &dashes = {});
    void line(double x1, double y1, double x2, double y2);
    void rectangle(double x, double y, double w, double h, bool filled = false, bool stroke = true);

    // Writes the remaining objects, the cross-reference table and the trailer, and closes the
    // file. Once only; later calls do nothing. Throws Error when the file cannot be written.
    void finish();
    bool finished() const { return m_finished; }
    // Everything written so far (the whole document after finish when -file is empty).
    const std::string &data() const { return m_out; }

private:
    struct Point
    {
        double x, y;
    };
    void setOption(const std::string &option, const std::string &value, bool creating);
    void updateGeometry();
    Point toPage(double x, double y) const;
    int allocate();
    void write(std::string_view bytes);
    void beginObject(int number);
    std::string streamObject(int number, const std::string &dict, const std::string &body) const;
    void closeText();
    void ensureText();
    void useFont();
    void queueFontObjects(const Font &font, int dictObject);
    std::string colorOperator(const Color &c, bool stroke) const;
    void flush();

    FontRegistry &m_fonts;
    // Options.
    std::string m_file;
    std::string m_paperOption = "a4";
    PaperSize m_paper{595, 842};
    bool m_landscape = false;
    bool m_orient = true;
    std::string m_marginOption = "0";
    double m_margin[4] = {0, 0, 0, 0}; // left right top bottom, points
    int m_rotate = 0;
    bool m_compress = true;
    std::string m_unitOption = "p";
    double m_unit = 1.0; // points per unit
    bool m_cmyk = false;
    // Page geometry in points (of pages started from now on).
    double m_width = 595, m_height = 842;

    // Output.
    std::FILE *m_stream = nullptr;
    std::string m_out;       // bytes not yet flushed to the file, or all of them
    size_t m_flushed = 0;    // bytes already written to the file
    std::vector<size_t> m_offsets{0, 0, 0, 0}; // by object number
    int m_nextObject = 4;
    std::vector<int> m_pages;
    std::vector<std::pair<std::string, int>> m_usedFonts; // font name, dictionary object
    std::map<std::string, int> m_type1Files;               // base font, font file object
    std::vector<std::pair<int, std::string>> m_queue;      // objects to write after the page
    bool m_finished = false;

    // Page state.
    bool m_inPage = false;
    bool m_inText = false;
    int m_pageObject = 0, m_contentObject = 0, m_lengthObject = 0;
    double m_pageWidth = 0, m_pageHeight = 0, m_pageRotate = 0;
    std::string m_content;
    std::shared_ptr<const Font> m_font;
    double m_fontSize = 0;
    std::shared_ptr<const Font> m_pageFont; // font and size selected in the content stream
    double m_pageFontSize = 0;
    double m_lineSpacing = 1.0;
    double m_x = 0, m_y = 0, m_lineX = 0; // page coordinates, points
    bool m_positionPending = false;
    Color m_fill{0, 0, 0}, m_stroke{0, 0, 0}, m_bg{1, 1, 1};
};

// A number as the document writes it: at most 3 decimals, no trailing zeros or point, "-0" as "0".
std::string formatNumber(double v);
// Text bytes as a PDF string body: "\n", "\r", "\t", "\b", "\f", "(", ")" and "\" escaped.
std::string escapeString(std::string_view bytes);

} // namespace kelvo::pdf
