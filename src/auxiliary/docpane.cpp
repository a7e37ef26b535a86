/*
 * Turns tagged text into formatted paragraphs of a read-only text view. Tag names are resolved to
 * Qt formats at the moment append() inserts text, so looks and default tab stops have to be set
 * first; changing them later leaves text already shown as it is. The character format also carries
 * the tag names themselves, and tagsAt() and dump() read them back from there instead of keeping a
 * separate list.
 */
#include "auxiliary/docpane.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace kelvo::auxiliary {

// Where a character's tag names are kept in its format.
static constexpr int kTagsProperty = QTextFormat::UserProperty + 1;

DocPane::DocPane(QWidget *parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WordWrap);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    document()->setDocumentMargin(2);
}

void DocPane::setLook(const QString &tag, const DocLook &look)
{
    // A tag defined again keeps its old place in the list, so redefining it changes its look but
    // not its precedence over other tags.
    auto it = std::find_if(m_looks.begin(), m_looks.end(),
                           [&](const auto &entry) { return entry.first == tag; });
    if (it != m_looks.end())
        it->second = look;
    else
        m_looks.emplace_back(tag, look);
}

void DocPane::setDefaultTabs(const std::vector<qreal> &tabs)
{
    m_defaultTabs = tabs;
}

static QList<QTextOption::Tab> tabList(const std::vector<qreal> &stops)
{
    QList<QTextOption::Tab> out;
    for (qreal s : stops)
        out.append(QTextOption::Tab(s, QTextOption::LeftTab));
    // Further stops at the last distance, far enough for any help line.
    if (stops.size() >= 2) {
        // Stops {100, 150} have a step of 50 and go on with 200, 250 and so forth for 40 more. A
        // single stop, or a step that is not positive, adds none.
        const qreal step = stops.back() - stops[stops.size() - 2];
        qreal at = stops.back();
        if (step > 0)
            for (int i = 0; i < 40; ++i)
                out.append(QTextOption::Tab(at += step, QTextOption::LeftTab));
    }
    return out;
}

QTextCharFormat DocPane::charFormat(const QStringList &tags) const
{
    QTextCharFormat f;
    f.setFont(font());
    // The loop runs over the definitions and not over the given tags, so definition order settles
    // conflicts, whatever order the caller lists the tags in.
    for (const auto &[name, look] : m_looks) {
        if (!tags.contains(name))
            continue;
        if (look.font)
            f.setFont(*look.font);
        if (look.underline)
            f.setFontUnderline(*look.underline);
        if (look.foreground)
            f.setForeground(*look.foreground);
        if (look.background)
            f.setBackground(*look.background);
    }
    QStringList sorted = tags;
    // One spelling per set of tags: {"ul", "b"} and {"b", "ul", "b"} both store "b ul", so dump()
    // reports no change between them.
    sorted.removeDuplicates();
    sorted.sort();
    f.setProperty(kTagsProperty, sorted);
    return f;
}

QTextBlockFormat DocPane::blockFormat(const QStringList &tags) const
{
    QTextBlockFormat f;
    // A look's tab stops replace the whole list and are not merged with it; an empty list means
    // the look has no say.
    std::vector<qreal> tabs = m_defaultTabs;
    for (const auto &[name, look] : m_looks) {
        if (!tags.contains(name))
            continue;
        if (!look.tabs.empty())
            tabs = look.tabs;
        if (look.hangingIndent) {
            // The negative indent cancels the margin on the first line only. With 38 pixels the
            // first line starts at 0 and wrapped lines at 38.
            f.setLeftMargin(*look.hangingIndent);
            f.setTextIndent(-*look.hangingIndent);
        }
        if (look.noWrap)
            f.setNonBreakableLines(true);
    }
    f.setTabPositions(tabList(tabs));
    return f;
}

void DocPane::append(const QString &text, const QStringList &tags)
{
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    const QTextCharFormat cf = charFormat(tags);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The explicit default format keeps a new paragraph from inheriting the tab stops and
        // indent of the one before.
        if (i > 0)
            c.insertBlock(blockFormat({}), cf);
        if (lines[i].isEmpty())
            continue;
        // Only the first text in a paragraph chooses its format; pieces appended later in the same
        // paragraph bring character looks alone.
        if (c.atBlockStart())
            c.setBlockFormat(blockFormat(tags));
        c.insertText(lines[i], cf);
    }
    // Text appended where the view's cursor stood pushed it along; a document reads from its
    // start.
    QTextCursor view = textCursor();
    if (!view.hasSelection() && view.position() != 0) {
        view.setPosition(0);
        setTextCursor(view);
    }
}

void DocPane::clearText()
{
    document()->clear();
    // An emptied document still holds one paragraph, which needs the default tab stops like those
    // append() starts.
    QTextCursor(document()).setBlockFormat(blockFormat({}));
}

void DocPane::setSizeInChars(int columns, int lines)
{
    m_columns = columns;
    m_lines = lines;
    updateGeometry();
}

QSize DocPane::sizeHint() const
{
    const QFontMetrics fm(font());
    const int frame = 2 * frameWidth();
    const int margin = 2 * int(document()->documentMargin());
    // The scroll bar's width is counted whether or not the bar is showing, so the requested
    // columns fit beside it.
    const int bar = verticalScrollBar()->sizeHint().width();
    return QSize(m_columns * fm.horizontalAdvance(QLatin1Char('0')) + frame + margin + bar,
                 m_lines * fm.lineSpacing() + frame + margin);
}

QStringList DocPane::tagsAt(int position) const
{
    QTextCursor c(document());
    c.setPosition(position);
    // A cursor reports the format of the character before it, so it has to step over the wanted
    // character first.
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    return c.charFormat().property(kTagsProperty).toStringList();
}

QString DocPane::dump() const
{
    QString out;
    int number = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        ++number;
        if (!b.next().isValid() && b.length() <= 1)
            break; // the empty last paragraph
        out += QString::number(number) + QLatin1String(": ");
        // Starts empty for each paragraph: leading untagged text gets no "{}", and tags running on
        // from the previous paragraph are written again.
        QStringList shown;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QStringList tags = frag.charFormat().property(kTagsProperty).toStringList();
            if (tags != shown) {
                out += QLatin1Char('{') + tags.join(QLatin1Char(' ')) + QLatin1Char('}');
                shown = tags;
            }
            QString t = frag.text();
            t.replace(QLatin1Char('\t'), QLatin1String("\\t"));
            out += t;
        }
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace kelvo::auxiliary
