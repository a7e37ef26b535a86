#pragma once

// DocPane: the read-only text of a documentation window. Unlike the program's text panes it
// wraps at word boundaries and gives paragraphs their own tab stops and hanging indents, which
// help texts need and line-oriented panes do not. Text is appended with named tags whose looks
// are set beforehand; for each attribute the tag defined last wins.
//
//   DocPane pane;
//   pane.setLook("b", {.font = boldFont});
//   pane.append("Commands", {"b"});
//   pane.dump();   // "1: {b}Commands"

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QTextEdit>

#include <optional>
#include <vector>

namespace kelvo::auxiliary {

struct DocLook
{
    std::optional<QFont> font;
    std::optional<bool> underline;
    std::optional<QColor> foreground, background;
    // Paragraph looks, taken from the tags of a paragraph's first character.
    std::vector<qreal> tabs;            // tab stops in pixels
    std::optional<qreal> hangingIndent; // wrapped lines start this far in (pixels)
    bool noWrap = false;

    static DocLook withFont(const QFont &f)
    {
        DocLook l;
        l.font = f;
        return l;
    }
    static DocLook underlined()
    {
        DocLook l;
        l.underline = true;
        return l;
    }
    static DocLook colours(std::optional<QColor> fg, std::optional<QColor> bg)
    {
        DocLook l;
        l.foreground = fg;
        l.background = bg;
        return l;
    }
    static DocLook paragraph(std::vector<qreal> tabs, std::optional<qreal> hanging, bool noWrap)
    {
        DocLook l;
        l.tabs = std::move(tabs);
        l.hangingIndent = hanging;
        l.noWrap = noWrap;
        return l;
    }
};

class DocPane : public QTextEdit
{
    Q_OBJECT
public:
    explicit DocPane(QWidget *parent = nullptr);

    void setLook(const QString &tag, const DocLook &look);
    // Tab stops of paragraphs without a tab look of their own (pixels); beyond the last one
    // stops follow at the distance between the last two.
    void setDefaultTabs(const std::vector<qreal> &tabs);
    void append(const QString &text, const QStringList &tags = {});
    void clearText();

    // Size hints in characters of the pane's font.
    void setSizeInChars(int columns, int lines);
    QSize sizeHint() const override;

    // Tests: one line per paragraph, "N: " and the text, where the tags change "{a b}" (sorted;
    // "{}" for none); a tab is written "\t".
    QString dump() const;
    // The tags of the character at a position of the plain text.
    QStringList tagsAt(int position) const;

private:
    QTextCharFormat charFormat(const QStringList &tags) const;
    QTextBlockFormat blockFormat(const QStringList &tags) const;
    std::vector<std::pair<QString, DocLook>> m_looks; // in definition order
    std::vector<qreal> m_defaultTabs;
    int m_columns = 80, m_lines = 25;
};

} // namespace kelvo::auxiliary
