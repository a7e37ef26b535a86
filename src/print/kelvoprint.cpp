/*
 * Draws rows of tagged text on PDF pages with two framed halves under a header. The constructor
 * derives font size, line size and rows per page from the drawable area, and the drawing calls
 * rely on these stored numbers. A caller starts a page, selects a half, then writes its rows and
 * moves down after each one itself. The total page count must be set before the first page,
 * because each header prints it as the page is started.
 */
#include "print/kelvoprint.h"

#include <cmath>

namespace kelvo::print {

namespace {

pdf::Document::Options documentOptions(const KelvoPrintOptions &o, bool withFile)
{
    pdf::Document::Options options{{"-compress", "1"}, {"-landscape", "1"}, {"-paper", "a4"}, {"-margin", "15mm"}};
    if (withFile)
        options.emplace_back("-file", o.file);
    // The override is appended after the default pair instead of replacing it, so it counts on the
    // later pair winning.
    if (!o.paper.empty())
        options.emplace_back("-paper", o.paper);
    if (!o.margin.empty())
        options.emplace_back("-margin", o.margin);
    return options;
}

std::string formatCount(double v)
{
    return pdf::formatNumber(v);
}

} // namespace

KelvoPrint::KelvoPrint(const KelvoPrintOptions &options, pdf::FontRegistry &fonts) : m_options(options)
{
    // The geometry is worked out on a document in memory first, so that a layout which
    // cannot print leaves no file behind.
    auto geometry = [&](pdf::Document &doc) {
        auto [w, h] = doc.getDrawableArea();
        m_width = w;
        m_height = h;
        const double head = m_options.headsize;
        // Written as a negation so that NaN is refused as well.
        if (!(head > 0))
            throw Error("header size must be a positive number: " + formatCount(head));
        if (!(m_options.cpl > 0))
            throw Error("characters per line must be a positive number: " + formatCount(m_options.cpl));
        doc.setFont(head, m_options.font);
        m_hoy = head + doc.getFontMetric("bboxy");
        // Each half holds the number, the text and one more character as left margin. With 80 and
        // 5 on a width of 688, a cell is 344 / 86 = 4 points; a digit 4.8 points wide at size 8
        // then gives font size 8 * 4 / 4.8, about 6.67.
        const double cell = m_width / 2 / (m_options.cpl + m_options.cpln + 1);
        const double zero = doc.getCharWidth('0');
        if (!(zero > 0))
            throw Error("the print font has no width for the digit 0");
        m_fontsize = head * cell / zero;
        doc.setFont(m_fontsize, m_options.font);
        m_linesize = doc.getFontMetric("height");
        if (!(m_linesize > 0))
            throw Error("the print font has no height");
        doc.setLineSpacing(m_linesize / m_fontsize);
        const double rows = (m_height - head) / m_linesize;
        // One row is given up for spacing: 500 points below the header at 10 per line make 50
        // rows, of which 49 are used, and m_oy puts half of the spare line above the text.
        m_nlines = static_cast<int>(std::floor(rows)) - 1;
        if (m_nlines < 1)
            throw Error("header size " + formatCount(head) + " leaves no room for a row on the page");
        m_ox1 = doc.getCharWidth('0');
        m_ox2 = m_width / 2 + m_ox1;
        m_oy = (rows - m_nlines) * m_linesize / 2 + m_fontsize + doc.getFontMetric("bboxy") + head;
    };
    {
        pdf::Document probe(documentOptions(m_options, false), fonts);
        geometry(probe);
    }
    m_doc = std::make_unique<pdf::Document>(documentOptions(m_options, true), fonts);
    // The real document needs its own run, since the geometry also sets its font and line spacing.
    geometry(*m_doc);
}

KelvoPrint::~KelvoPrint() = default;

void KelvoPrint::newPage()
{
    m_doc->startPage();
    ++m_page;
    const pdf::Color black{0, 0, 0};
    m_doc->setStrokeColor(black);
    m_doc->setFillColor(black);
    m_doc->setLineStyle(0.5);
    const double head = m_options.headsize;
    m_doc->rectangle(0, head, m_width, m_height - head);
    m_doc->line(m_width / 2, head, m_width / 2, m_height);
    m_doc->setFont(head, m_options.font);
    m_doc->text(m_options.headleft, pdf::TextOptions::at(0, m_hoy, pdf::Align::Left));
    m_doc->text("Page " + std::to_string(m_page) + " of " + std::to_string(m_options.headnpages),
                pdf::TextOptions::at(m_width / 2, m_hoy, pdf::Align::Center));
    m_doc->text(m_options.headright, pdf::TextOptions::at(m_width, m_hoy, pdf::Align::Right));
    // Back from the header size to the row size, which the text drawn next depends on.
    m_doc->setFont(m_fontsize, m_options.font);
}

void KelvoPrint::setHalf(bool left)
{
    m_doc->setTextPosition(left ? m_ox1 : m_ox2, m_oy);
}

void KelvoPrint::setTag(const std::string &tag, const pdf::Color &color)
{
    m_tags[tag] = color;
}

void KelvoPrint::drawTextLine(const Row &row)
{
    for (const Segment &seg : row) {
        // A tag without a registered colour prints as plain text.
        auto it = seg.tag.empty() ? m_tags.end() : m_tags.find(seg.tag);
        if (it == m_tags.end())
            m_doc->text(seg.text);
        else
            m_doc->text(seg.text, pdf::TextOptions().fill(it->second));
    }
}

void KelvoPrint::endPrint()
{
    // The document is released afterwards, so nothing may be drawn or asked of document() once
    // this returns.
    m_doc->finish();
    m_doc.reset();
}

} // namespace kelvo::print
