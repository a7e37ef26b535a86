#pragma once

// The page writer: rows of text segments on PDF pages laid out as two halves side by side
// under a one-line header, with the page geometry derived from the characters per row.

#include "pdf/color.h"
#include "pdf/document.h"
#include "pdf/error.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::print {

using Error = pdf::Error;

// A piece of a printed row: its text (UTF-8) and its change tag ("", "change", "new1",
// "new2"). Tagged text is printed on the tag's background colour.
struct Segment
{
    std::string text;
    std::string tag;
    bool operator==(const Segment &) const = default;
};
using Row = std::vector<Segment>;

struct KelvoPrintOptions
{
    double cpl = 80;  // characters of text per row
    double cpln = 5;  // characters reserved for the line number
    double headsize = 8; // header font size in points, also the height of the header band
    std::string headleft = "Header Text Left";
    std::string headright = "Header Text Right";
    int headnpages = 10; // total page count shown in the header
    std::string file = "exp.pdf";
    std::string paper;  // empty: a4
    std::string margin; // empty: 15mm
    std::string font = "KelvoFont"; // the print font (see setupPrintFont)
};

class KelvoPrint
{
public:
    // Creates the document (compressed, landscape, a4 unless -paper, 15 mm margins, writing to
    // the file) and computes the geometry. Throws Error for a document or font error, and for
    // a geometry that leaves no row on the page.
    explicit KelvoPrint(const KelvoPrintOptions &options, pdf::FontRegistry &fonts = pdf::FontRegistry::global());
    ~KelvoPrint();

    int getNLines() const { return m_nlines; }
    void newPage();
    void setHalf(bool left);
    void setTag(const std::string &tag, const pdf::Color &color);
    void drawTextLine(const Row &row);
    void newLine() { m_doc->newLine(); }
    void setHeadNPages(int n) { m_options.headnpages = n; }
    // Finishes and writes the document. Throws Error when the file cannot be written.
    void endPrint();

    pdf::Document &document() { return *m_doc; }

    // Geometry, in points.
    double width() const { return m_width; }
    double height() const { return m_height; }
    double hoy() const { return m_hoy; }
    double fontSize() const { return m_fontsize; }
    double lineSize() const { return m_linesize; }
    double ox1() const { return m_ox1; }
    double ox2() const { return m_ox2; }
    double oy() const { return m_oy; }
    int page() const { return m_page; }

private:
    KelvoPrintOptions m_options;
    std::unique_ptr<pdf::Document> m_doc;
    double m_width = 0, m_height = 0, m_hoy = 0, m_fontsize = 0, m_linesize = 0;
    int m_nlines = 0;
    double m_ox1 = 0, m_ox2 = 0, m_oy = 0;
    int m_page = 0;
    std::map<std::string, pdf::Color> m_tags;
};

} // namespace kelvo::print
