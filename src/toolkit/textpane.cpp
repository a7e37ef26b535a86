/*
 * Shows and edits tagged text in a scroll area. The text, its tag runs, marks and undo steps live
 * in m_model, tag names and styles in m_tags, and the code here turns them into pixels, scroll
 * positions and input handling. Edits change the model and then call contentChanged(), which marks
 * the scroll ranges stale and asks for a repaint. Painting, hit testing and cursor scrolling share
 * layoutLine(), so they agree on where a character sits. Editing from keys and mouse passes the
 * policy checks, while calls such as insert() and remove() go straight to the model. Lines count
 * from 1, columns from 0.
 */
#include "toolkit/textpane.h"

#include "toolkit/panegroup.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace kelvo::toolkit {

namespace {

const QString kInsert = QStringLiteral("insert");
const QString kAnchor = QStringLiteral("tk::anchor");

// Besides the two ASCII breaks this catches U+2028 and U+2029, the Unicode line and paragraph
// separators, so that mayInsert() can keep them out of a pane whose policy is Line.
bool holdsLineBreak(QStringView t)
{
    for (QChar c : t)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c.unicode() == 0x2028 ||
            c.unicode() == 0x2029)
            return true;
    return false;
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

} // namespace

TextPane::TextPane(QWidget *parent) : QAbstractScrollArea(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    viewport()->setAcceptDrops(true);
    setAcceptDrops(true);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    setFocusPolicy(Qt::StrongFocus);
    // Both marks have to exist from here on, because cursorPos(), hasSelection() and selection()
    // dereference them without a test. setCursorPos() and setSelection() pass the same gravities,
    // so a change here has to be made there too.
    m_model.setMark(kInsert, {1, 0}, Gravity::Right);
    m_model.setMark(kAnchor, {1, 0}, Gravity::Left);
    updateMetrics();
}

TextPane::~TextPane()
{
    // The group refers to its panes, so the pane takes itself out before it goes away.
    if (m_group)
        m_group->removePane(this);
}

// --- content --------------------------------------------------------------------------------

static QStringList namesOf(const TagTable &tags, const std::vector<int> &ids)
{
    QStringList names;
    for (int id : ids)
        names << tags.name(id);
    // Sorting by name makes two lists for the same tags compare equal whatever the order of the
    // ids; taggedText() relies on that when it joins pieces.
    names.sort();
    return names;
}


SetId TextPane::setOf(const QStringList &tags)
{
    // Set 0 stands for "no tags" throughout. Returning early leaves the cached list alone, so
    // untagged text between tagged pieces does not spoil the cache.
    if (tags.isEmpty())
        return 0;
    // A fill passes the same few tag lists again and again.
    if (tags == m_lastTags)
        return m_lastSet;
    // The cache compares the lists in order, so {a, b} after {b, a} misses it and is interned
    // again; that costs time but does no harm.
    std::vector<int> ids;
    ids.reserve(size_t(tags.size()));
    for (const QString &t : tags)
        ids.push_back(m_tags.id(t));
    m_lastTags = tags;
    m_lastSet = m_model.internSet(std::move(ids));
    return m_lastSet;
}

void TextPane::contentChanged()
{
    // While the flag is set no further timer is queued, so a thousand appends in a row lead to one
    // pass through ensureScroll(), which clears the flag.
    if (!m_scrollDirty) {
        m_scrollDirty = true;
        QTimer::singleShot(0, this, [this] { ensureScroll(); });
    }
    // paintEvent() clears this flag, so a burst of changes asks for one repaint. The signal below
    // is not merged: it goes out for each change.
    if (!m_updatePending) {
        m_updatePending = true;
        viewport()->update();
    }
    emit textChanged();
}

void TextPane::clear()
{
    m_model.clear(); // also forgets the interned tag sets
    // Set ids from before the clear may stand for other sets afterwards. The cached list and the
    // resolved styles are both indexed by such ids, so they have to go together with the model's
    // sets.
    m_lastTags.clear();
    m_lastSet = 0;
    m_resolved.clear();
    m_selActive = false;
    // The widest painted line is gone as well; keeping its width would leave a horizontal range
    // for text that no longer exists.
    m_measuredWidth = 0;
    contentChanged();
}

void TextPane::append(QStringView text, const QStringList &tags)
{
    // Marks other than the cursor and the anchor would make every append take the slow path.
    m_model.append(text, setOf(tags));
    contentChanged();
}

void TextPane::appendUtf8(std::string_view text, const QStringList &tags)
{
    m_model.appendUtf8(text, setOf(tags));
    contentChanged();
}

void TextPane::appendUtf8(std::string_view text, const QStringList &tags,
                          std::shared_ptr<const TextSource> source, std::uint64_t offset)
{
    m_model.appendUtf8(text, setOf(tags), std::move(source), offset);
    contentChanged();
}

TextPos TextPane::insert(TextPos at, QStringView text, const QStringList &tags)
{
    TextPos end = m_model.insert(at, text, setOf(tags));
    contentChanged();
    return end;
}

// Cuts the range into pieces of equal tags, with each line break as a piece of its own. "ab" with
// only b tagged x, followed by an untagged break, gives ("a", {}), ("b", {x}), ("\n", {}).
// insertTagged() takes the same form back.
TextPane::TaggedText TextPane::taggedText(TextPos from, TextPos to) const
{
    TaggedText out;
    const Fragment f = m_model.fragment(from, to);
    // Joins text to the previous piece when the tags match, unless either of them is a line break,
    // which has to stay separate.
    auto add = [&](QStringView text, SetId set) {
        QStringList tags = namesOf(m_tags, m_model.setTags(set));
        if (!out.empty() && out.back().tags == tags && out.back().text != QLatin1String("\n") &&
            text != QLatin1String("\n"))
            out.back().text += text;
        else
            out.push_back({text.toString(), tags});
    };
    for (const LineData &d : f.lines) {
        int pos = 0;
        // Runs cover tagged stretches only, in ascending order, so a gap before a run and the rest
        // after the last one are passed on as set 0.
        for (const TagRun &r : d.runs) {
            if (r.start > pos)
                add(QStringView(d.text).mid(pos, r.start - pos), 0);
            add(QStringView(d.text).mid(r.start, r.end - r.start), r.set);
            pos = r.end;
        }
        if (pos < d.text.size())
            add(QStringView(d.text).mid(pos), 0);
        // The tags of a line break are kept beside the runs, not in them, so they need their own
        // step.
        if (d.hasNewline)
            add(u"\n", d.newlineSet);
    }
    return out;
}

TextPos TextPane::insertTagged(TextPos at, const TaggedText &pieces)
{
    // One fragment, so that the insertion is one undo step.
    Fragment f;
    // Pieces are split at line breaks into the fragment's last line. ("ab", {x}) and then ("c\nd",
    // {}) give the line "abc" with one run 0 to 2 and a break, then the line "d" without one.
    for (const TaggedPiece &p : pieces) {
        const SetId set = setOf(p.tags);
        qsizetype start = 0;
        for (;;) {
            const qsizetype nl = p.text.indexOf(QLatin1Char('\n'), start);
            const QStringView part = nl < 0 ? QStringView(p.text).mid(start)
                                            : QStringView(p.text).mid(start, nl - start);
            // Fetched anew on each turn, because push_back() below may move the lines and leave an
            // older reference dangling.
            LineData &cur = f.lines.back();
            if (!part.isEmpty()) {
                const int c = int(cur.text.size());
                cur.text += part;
                // Untagged text gets no run; a gap between runs already means set 0.
                if (set)
                    cur.runs.push_back({c, c + int(part.size()), set});
            }
            if (nl < 0)
                break;
            cur.hasNewline = true;
            cur.newlineSet = set;
            // A break opens a new line even when nothing follows, so the fragment's last line is
            // the one without a break.
            f.lines.push_back(LineData{});
            start = nl + 1;
        }
    }
    for (LineData &d : f.lines) {
        // Merge neighbouring runs of one set, as the model keeps them.
        std::vector<TagRun> merged;
        // Two pieces with equal tags, say 0 to 2 and 2 to 5, become one run 0 to 5. Runs with a
        // gap between them stay apart, since the gap is untagged text.
        for (const TagRun &r : d.runs) {
            if (!merged.empty() && merged.back().set == r.set && merged.back().end == r.start)
                merged.back().end = r.end;
            else
                merged.push_back(r);
        }
        d.runs.swap(merged);
    }
    const TextPos end = m_model.insertFragment(at, f);
    contentChanged();
    return end;
}

void TextPane::appendTagged(const TaggedText &pieces)
{
    insertTagged(endPos(), pieces);
}

void TextPane::copyLineWithTags(int line, TextPane &into) const
{
    if (line < 1 || line > lineCount())
        return;
    // The range stops at the line's length, so its break is not copied. Two calls in a row join
    // their text on one line unless the caller appends a break in between.
    into.appendTagged(taggedText({line, 0}, {line, lineLength(line)}));
}

void TextPane::remove(TextPos from, TextPos to)
{
    m_model.remove(from, to);
    contentChanged();
}

QString TextPane::lineText(int line) const
{
    // Lines outside the text give an empty result here and in lineLength(), so callers that step
    // past either end need no test of their own.
    if (line < 1 || line > lineCount())
        return {};
    return m_model.lineText(line);
}

int TextPane::lineLength(int line) const
{
    if (line < 1 || line > lineCount())
        return 0;
    return m_model.lineLength(line);
}

// --- tags -----------------------------------------------------------------------------------

void TextPane::tagAdd(const QString &tag, TextPos from, TextPos to)
{
    // Tagging leaves the text as it is, so it asks for a repaint but does not go through
    // contentChanged() and emits no textChanged().
    m_model.addTag(m_tags.id(tag), from, to);
    viewport()->update();
}

void TextPane::tagRemove(const QString &tag, TextPos from, TextPos to)
{
    // find() yields nothing for an unknown name; then there is nothing to remove and no repaint is
    // needed.
    if (auto id = m_tags.find(tag)) {
        m_model.removeTag(*id, from, to);
        viewport()->update();
    }
}

void TextPane::tagRemoveAll(const QString &tag)
{
    if (auto id = m_tags.find(tag)) {
        m_model.removeTagEverywhere(*id);
        viewport()->update();
    }
}

std::vector<TextRange> TextPane::tagRanges(const QString &tag) const
{
    auto id = m_tags.find(tag);
    if (!id)
        return {};
    return m_model.tagRanges(*id);
}

QStringList TextPane::tagsAt(TextPos pos) const
{
    return namesOf(m_tags, m_model.setTags(m_model.setAt(pos)));
}

QStringList TextPane::newlineTags(int line) const
{
    // The last line is refused too, hence >=: it ends the text and has no line break that could
    // carry tags.
    if (line < 1 || line >= lineCount())
        return {};
    return namesOf(m_tags, m_model.setTags(m_model.newlineSet(line)));
}

bool TextPane::lineHasTag(int line, const QString &tag) const
{
    auto id = m_tags.find(tag);
    // The range test comes before the model is asked, and the short-circuit keeps a bad line
    // number away from it.
    return id && line >= 1 && line <= lineCount() && m_model.lineHasTag(line, *id);
}

TagStyle TextPane::tagStyle(const QString &tag) const
{
    auto id = m_tags.find(tag);
    // An unknown tag reads as a style with nothing set, so the setters below can start from it.
    return id ? m_tags.style(*id) : TagStyle{};
}

void TextPane::setTagStyle(const QString &tag, const TagStyle &style)
{
    m_tags.setStyle(m_tags.id(tag), style);
    viewport()->update();
}

// This setter and the three after it read the whole style, change one attribute and write it back,
// so the others survive. Passing no value makes the tag silent on that attribute, and layoutLine()
// then leaves it out of the format.
void TextPane::setTagForeground(const QString &tag, std::optional<QColor> c)
{
    TagStyle s = tagStyle(tag);
    s.foreground = c;
    setTagStyle(tag, s);
}

void TextPane::setTagBackground(const QString &tag, std::optional<QColor> c)
{
    TagStyle s = tagStyle(tag);
    s.background = c;
    setTagStyle(tag, s);
}

void TextPane::setTagUnderline(const QString &tag, std::optional<bool> on)
{
    TagStyle s = tagStyle(tag);
    s.underline = on;
    setTagStyle(tag, s);
}

void TextPane::setTagFont(const QString &tag, std::optional<QFont> font)
{
    TagStyle s = tagStyle(tag);
    s.font = font;
    setTagStyle(tag, s);
}

void TextPane::raiseTag(const QString &tag, const QString &above)
{
    // An empty name becomes "no other tag" and leaves the placement to the tag table; it is not
    // looked up as a tag called "".
    std::optional<int> other;
    if (!above.isEmpty())
        other = m_tags.id(above);
    m_tags.raise(m_tags.id(tag), other);
    viewport()->update();
}

void TextPane::lowerTag(const QString &tag, const QString &below)
{
    std::optional<int> other;
    if (!below.isEmpty())
        other = m_tags.id(below);
    m_tags.lower(m_tags.id(tag), other);
    viewport()->update();
}

// Merges the styles of a set's tags on first use and keeps the result until the table's generation
// moves on, so a style or order change needs no walk over the cache. The reference points into
// m_resolved: a later call for a new set may grow that store, so use it before calling again.
const TagStyle &TextPane::resolved(SetId set) const
{
    // Grows to the model's full set count in one go, not set by set.
    if (m_resolved.size() <= set)
        m_resolved.resize(size_t(m_model.setCount()));
    Resolved &r = m_resolved[set];
    if (r.generation != m_tags.generation()) {
        r.style = m_tags.resolve(m_model.setTags(set));
        r.generation = m_tags.generation();
    }
    return r.style;
}

// --- search ---------------------------------------------------------------------------------

std::optional<TextRange> TextPane::search(const QString &pattern, TextPos from,
                                          SearchOptions o) const
{
    // An empty pattern, and below an invalid expression, give the same answer as "not found"; the
    // caller cannot tell these apart from the result.
    if (pattern.isEmpty())
        return std::nullopt;
    QRegularExpression re;
    if (o.regexp) {
        re.setPattern(pattern);
        re.setPatternOptions(o.nocase ? QRegularExpression::CaseInsensitiveOption
                                      : QRegularExpression::NoPatternOption);
        if (!re.isValid())
            return std::nullopt;
    }
    const Qt::CaseSensitivity cs = o.nocase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // All matches of a line that start in [lo, hi); the first or the last of them.
    auto inLine = [&](int line, int lo, int hi) -> std::optional<TextRange> {
        // Each line's text is searched by itself, so a match cannot reach across a line break.
        const QString t = lineText(line);
        std::optional<TextRange> found;
        int pos = lo;
        while (pos <= hi && pos <= t.size()) {
            int at = -1, len = 0;
            if (o.regexp) {
                const QRegularExpressionMatch m = re.match(t, pos);
                if (m.hasMatch()) {
                    at = int(m.capturedStart());
                    len = int(m.capturedLength());
                }
            } else {
                at = int(t.indexOf(pattern, pos, cs));
                len = int(pattern.size());
            }
            // A match has to start before hi but may run beyond it. An empty match at the very end
            // of the line is dropped: "$" finds nothing in "abc", while "x*" finds an empty match
            // at column 0.
            if (at < 0 || at >= hi || (len == 0 && at >= t.size()))
                break;
            found = TextRange{{line, at}, {line, at + len}};
            if (!o.backwards)
                break;
            // Going backwards, the search restarts one character after the last hit, so
            // overlapping matches count. "aa" in "aaa" is found at 0, then at 1, and 1 is
            // returned.
            pos = at + 1;
        }
        return found;
    };
    from = clamp(from);
    const int n = lineCount();
    // Larger than a column can get in practice; it means "to the end of the line".
    constexpr int kAll = 1 << 30;
    if (!o.backwards) {
        if (auto r = inLine(from.line, from.col, kAll))
            return r;
        for (int step = 1; step <= n; ++step) {
            int line = from.line + step;
            if (line > n) {
                if (!o.wrap)
                    return std::nullopt;
                line -= n;
            }
            if (auto r = inLine(line, 0, line == from.line ? from.col : kAll))
                return r;
        }
    } else {
        // A match starting exactly at from is left out here but counted in the forward search, so
        // repeated backward searches from the last hit move on.
        if (auto r = inLine(from.line, 0, from.col))
            return r;
        for (int step = 1; step <= n; ++step) {
            int line = from.line - step;
            if (line < 1) {
                if (!o.wrap)
                    return std::nullopt;
                line += n;
            }
            if (auto r = inLine(line, line == from.line ? from.col : 0, kAll))
                return r;
        }
    }
    return std::nullopt;
}

// --- marks ----------------------------------------------------------------------------------

void TextPane::setMark(const QString &name, TextPos pos, Gravity g)
{
    m_model.setMark(name, pos, g);
    if (name == kInsert)
        viewport()->update();
}

void TextPane::setMarkGravity(const QString &name, Gravity g)
{
    m_model.setMarkGravity(name, g);
}

void TextPane::unsetMark(const QString &name)
{
    // A request to drop the cursor or the anchor is ignored, since the selection code needs both
    // to be present.
    if (name != kInsert && name != kAnchor)
        m_model.unsetMark(name);
}

// --- geometry and scrolling -----------------------------------------------------------------

void TextPane::updateMetrics()
{
    QFontMetrics fm(font());
    // Height and width are divisors all over the geometry code, so they are kept at 1 or more even
    // for a font that reports 0.
    m_lineHeight = std::max(1, fm.height());
    m_ascent = fm.ascent();
    m_charWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    // This width was measured with the old font.
    m_measuredWidth = 0;
    m_scrollDirty = true;
    updateGeometry();
    viewport()->update();
}

void TextPane::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::FontChange)
        updateMetrics();
    QAbstractScrollArea::changeEvent(e);
}

int TextPane::visibleLineCount() const
{
    // Counts whole rows: a height of 100 with rows of 18 gives 5, and the cut-off sixth does not
    // count. The minimum of 1 keeps paging moving in a pane lower than one row.
    return std::max(1, viewport()->height() / m_lineHeight);
}

int TextPane::naturalMaxTop() const
{
    return std::max(0, lineCount() - visibleLineCount());
}

int TextPane::maxTopLine() const
{
    ensureScroll();
    return verticalScrollBar()->maximum() + 1;
}

void TextPane::applyScrollRange(int maxTop)
{
    QScrollBar *v = verticalScrollBar();
    v->setRange(0, maxTop);
    v->setPageStep(visibleLineCount());
    v->setSingleStep(1);
}

void TextPane::ensureScroll() const
{
    if (!m_scrollDirty)
        return;
    // Cleared before the ranges are set: setRange() may move the value, scrollContentsBy() then
    // calls topLine(), and that comes back into this method.
    m_scrollDirty = false;
    auto *self = const_cast<TextPane *>(this);
    // In a group the vertical range is left to the group's refresh(); a pane on its own takes its
    // natural one.
    if (m_group)
        m_group->refresh();
    else
        self->applyScrollRange(naturalMaxTop());
    // Takes the larger of the estimate by columns and the width seen while painting, plus both
    // pads and a spare character. 100 columns of 8 pixels with a pad of 4 make 816, so a 600 pixel
    // viewport can scroll by 216.
    const int content =
        std::max(m_model.maxColumns() * m_charWidth, m_measuredWidth) + 2 * m_padX + m_charWidth;
    QScrollBar *h = horizontalScrollBar();
    h->setRange(0, m_wrap ? 0 : std::max(0, content - viewport()->width()));
    h->setPageStep(std::max(1, viewport()->width()));
    h->setSingleStep(m_charWidth);
}

void TextPane::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    // Wrapping depends on the width, so the row breaks may all have moved.
    if (m_wrap)
        viewport()->update();
    m_scrollDirty = true;
    ensureScroll();
}

void TextPane::scrollContentsBy(int, int dy)
{
    // Repaints the whole viewport instead of shifting pixels. Sideways moves arrive here too, but
    // only vertical ones are reported as a new top line.
    viewport()->update();
    if (dy)
        emit topLineChanged(topLine());
}

int TextPane::topLine() const
{
    ensureScroll();
    return verticalScrollBar()->value() + 1;
}

void TextPane::setTopLine(int line)
{
    // The bar cuts a value to its current range, so a stale range would stop a jump to a line that
    // was appended a moment ago.
    ensureScroll();
    verticalScrollBar()->setValue(line - 1);
}

void TextPane::scrollLines(int n)
{
    setTopLine(topLine() + n);
}

void TextPane::scrollPages(int n)
{
    setTopLine(topLine() + n * visibleLineCount());
}

void TextPane::scrollColumns(int n)
{
    ensureScroll();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + n * m_charWidth);
}

int TextPane::xOffset() const
{
    return horizontalScrollBar()->value();
}

int TextPane::maxXOffset() const
{
    ensureScroll();
    return horizontalScrollBar()->maximum();
}

void TextPane::setXOffset(int px)
{
    ensureScroll();
    horizontalScrollBar()->setValue(px);
}

bool TextPane::isVisible(TextPos pos) const
{
    const int top = topLine();
    // A row cut off by the bottom edge counts as not visible, because visibleLineCount() rounds
    // down.
    return pos.line >= top && pos.line < top + visibleLineCount() && pos.line <= lineCount();
}

void TextPane::see(TextPos pos)
{
    ensureScroll();
    const int line = clamp(pos).line;
    const int top = topLine();
    const int vis = visibleLineCount();
    if (line >= top && line < top + vis)
        return;
    // Tk's rule: "close" is a third of the pane, at least three rows; a target less than close
    // plus half a row beyond an edge comes just inside that edge, any other is centred.
    const double close = std::max(viewport()->height() / 3.0, 3.0 * m_lineHeight);
    const int beyond = line < top ? top - line : line - (top + vis - 1);
    if (beyond * m_lineHeight >= close + m_lineHeight / 2.0)
        setTopLine(line - vis / 2);
    else if (line < top)
        setTopLine(line);
    else
        setTopLine(line - vis + 1);
}

QRect TextPane::lineRect(int line) const
{
    return QRect(0, (line - topLine()) * m_lineHeight, viewport()->width(), m_lineHeight);
}

void TextPane::setExternalHorizontalScrollBar(QScrollBar *bar)
{
    if (m_externalH)
        disconnect(m_externalH, nullptr, this, nullptr);
    m_externalH = bar;
    // The inner bar is hidden but still holds the offset that xOffset() and scrollColumns() work
    // with; the outer one mirrors it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (!bar)
        return;
    QScrollBar *inner = horizontalScrollBar();
    // The signals connected below report later changes only, so the present state has to be copied
    // once by hand.
    bar->setRange(inner->minimum(), inner->maximum());
    bar->setPageStep(inner->pageStep());
    bar->setSingleStep(inner->singleStep());
    bar->setValue(inner->value());
    connect(inner, &QScrollBar::rangeChanged, bar, [bar, inner](int lo, int hi) {
        bar->setRange(lo, hi);
        bar->setPageStep(inner->pageStep());
        bar->setSingleStep(inner->singleStep());
    });
    // The two bars drive each other. This does not go round in circles, because setValue() emits
    // valueChanged only when the value really changes.
    connect(inner, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
    connect(bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
}

// --- layout and painting --------------------------------------------------------------------

// Lines up to this length are laid out whole and exactly.
static constexpr int kLongLine = 4096;

// Returns the column where the laid-out piece starts. Positions inside the layout count from
// there, so callers add the column, and start * m_charWidth pixels, to get back to the whole line.
int TextPane::layoutLine(QTextLayout &layout, const LineData &d) const
{
    // Of a longer line only the characters that can reach the viewport are laid out, so that a
    // line of megabytes costs no more than a screenful: a glyph is taken to be at least half as
    // wide as "0", and the piece is placed as if every character before it were as wide as "0"
    // (exact for the fixed-pitch fonts of the panes, apart from tabs and wide characters).
    const int len = int(d.text.size());
    const int half = std::max(1, m_charWidth / 2);
    const int width = std::max(1, viewport()->width());
    int start = 0, end = len;
    if (m_wrap) {
        // Enough characters to fill the visible rows plus two, however narrow the glyphs. With a
        // "0" of 8 pixels, a width of 800 and 20 rows this is 22 * 201 + 256 = 4678.
        end = std::min(len, (visibleLineCount() + 2) * (width / half + 1) + 256);
    } else if (len > kLongLine) {
        // Starts 256 characters left of the view and ends as far beyond it. At an offset of 80000
        // with 8 pixel characters and a width of 800, the piece runs from 9744 to 10456.
        start = std::clamp(xOffset() / m_charWidth - 256, 0, len);
        end = std::min(len, start + 512 + width / half);
    }
    const QString text = d.text.mid(start, end - start);
    layout.setText(text);
    layout.setFont(font());
    QTextOption opt;
    opt.setWrapMode(m_wrap ? QTextOption::WrapAnywhere : QTextOption::NoWrap);
    opt.setTabStopDistance(m_tabChars * m_charWidth);
    layout.setTextOption(opt);
    QList<QTextLayout::FormatRange> formats;
    for (const TagRun &r : d.runs) {
        const TagStyle &s = resolved(r.set);
        if (!s.foreground && !s.background && !s.underline && !s.font)
            continue;
        // Clips the run to the piece and shifts it to piece columns: a run from 9700 to 9800 in a
        // piece starting at 9744 becomes start 0, length 56.
        const int a = std::max(r.start, start), b = std::min(r.end, end);
        if (a >= b)
            continue;
        QTextLayout::FormatRange f;
        f.start = a - start;
        f.length = b - a;
        // The font goes first, because setFont() also writes the underline property; set earlier,
        // the tag's own underline would be overwritten.
        if (s.font)
            f.format.setFont(*s.font);
        if (s.foreground)
            f.format.setForeground(*s.foreground);
        if (s.background)
            f.format.setBackground(*s.background);
        if (s.underline)
            f.format.setFontUnderline(*s.underline);
        formats.push_back(f);
    }
    layout.setFormats(formats);
    layout.beginLayout();
    if (!m_wrap) {
        QTextLine tl = layout.createLine();
        if (tl.isValid()) {
            tl.setLineWidth(1e7); // no wrapping: wider than any laid-out piece
            tl.setPosition(QPointF(0, 0));
        }
    } else {
        // At least one character wide, so a pane narrower than its pads still gets a usable row
        // width.
        const qreal rowWidth = std::max(m_charWidth, viewport()->width() - 2 * m_padX);
        int row = 0;
        for (;;) {
            QTextLine tl = layout.createLine();
            if (!tl.isValid())
                break;
            tl.setLineWidth(rowWidth);
            // Rows are spaced by the pane's own line height, not by the height of their fonts.
            // paintEvent() and indexAt() turn rows into pixels and back by that height alone.
            tl.setPosition(QPointF(0, row++ * m_lineHeight));
        }
    }
    layout.endLayout();
    return start;
}

void TextPane::setWrap(bool on)
{
    if (m_wrap == on)
        return;
    m_wrap = on;
    // Wrapped rows start at the left edge, and an offset left over from unwrapped text would push
    // them out of view.
    setXOffset(0);
    m_scrollDirty = true;
    viewport()->update();
}

int TextPane::rowsOfLine(int line) const
{
    if (!m_wrap || line < 1 || line > lineCount())
        return 1;
    QTextLayout layout;
    // A very long line is counted only as far as layoutLine() lays it out, which is more than the
    // viewport can show.
    layoutLine(layout, m_model.lineData(line));
    return std::max(1, layout.lineCount());
}

void TextPane::ensureCursorVisible()
{
    const TextPos c = cursorPos();
    see(c);
    // Wrapped text has no horizontal offset to adjust.
    if (m_wrap)
        return;
    QTextLayout layout;
    const int start = layoutLine(layout, m_model.lineData(c.line));
    // The cursor may lie outside the laid-out piece. The part inside is measured, the rest is
    // estimated at m_charWidth a column. For column 100 and a piece starting at 9744, inPiece is 0
    // and the missing 9644 columns are subtracted again, leaving m_padX + 100 * m_charWidth.
    const int inPiece = std::clamp(c.col - start, 0, int(layout.text().size()));
    const int x = m_padX + start * m_charWidth + int(layout.lineAt(0).cursorToX(inPiece)) +
                  (c.col - start - inPiece) * m_charWidth;
    const int left = xOffset(), width = viewport()->width();
    // Goes a quarter of the width further than needed, so that typing or stepping on does not
    // scroll at each character. In an 800 pixel view the cursor lands about 200 pixels from the
    // edge it had crossed.
    if (x < left + m_padX)
        setXOffset(std::max(0, x - m_padX - width / 4));
    else if (x > left + width - m_padX - 1)
        setXOffset(x - width + width / 4);
}

void TextPane::paintEvent(QPaintEvent *)
{
    // Reset first, so that a change made from now on can ask for the next repaint.
    m_updatePending = false;
    ensureScroll();
    QPainter p(viewport());
    const QRect area = viewport()->rect();
    p.fillRect(area, palette().base());
    p.setPen(palette().text().color());

    const int top = topLine();
    // One more than the whole rows that fit, for the row cut off at the bottom. Wrapped lines may
    // take several rows each, so the loop also stops once y leaves the area.
    const int rows = area.height() / m_lineHeight + 1;
    const int x0 = m_padX - xOffset();
    const TextRange sel = selection();
    const bool haveSel = hasSelection();
    const QColor selBg = palette().color(QPalette::Highlight);
    const QColor selFg = palette().color(QPalette::HighlightedText);
    const bool showCursor = hasFocus() && m_policy != Policy::None;
    const TextPos cursor = cursorPos();
    int widest = m_measuredWidth;

    int y = 0;
    for (int r = 0; r < rows && y < area.height(); ++r) {
        const int line = top + r;
        if (line > lineCount())
            break;
        const LineData d = m_model.lineData(line);
        QTextLayout layout;
        const int start = layoutLine(layout, d);
        const int pieceLen = int(layout.text().size());
        const int px = x0 + start * m_charWidth; // where the laid-out piece begins
        const int nRows = std::max(1, layout.lineCount());
        const QTextLine lastRow = layout.lineAt(nRows - 1);
        const int lastY = y + (nRows - 1) * m_lineHeight; // the row holding the line end
        const int endX = px + int(std::ceil(lastRow.naturalTextWidth()));
        if (!m_wrap)
            widest = std::max(widest, int(std::ceil(lastRow.naturalTextWidth())));

        // A tagged line end fills the rest of the row, as a Tk text does.
        if (d.hasNewline && d.newlineSet) {
            const TagStyle &s = resolved(d.newlineSet);
            if (s.background)
                p.fillRect(QRect(endX, lastY, area.width() - endX, m_lineHeight), *s.background);
        }

        QList<QTextLayout::FormatRange> selections;
        bool nlSelected = false;
        if (haveSel && line >= sel.from.line && line <= sel.to.line) {
            const int c1 = std::max(0, (line == sel.from.line ? sel.from.col : 0) - start);
            const int c2 = std::min(
                (line == sel.to.line ? sel.to.col : int(d.text.size())) - start, pieceLen);
            if (c2 > c1) {
                QTextLayout::FormatRange f;
                f.start = c1;
                f.length = c2 - c1;
                f.format.setBackground(selBg);
                f.format.setForeground(selFg);
                selections.push_back(f);
            }
            // The break of a line belongs to the selection when the selection goes on to a later
            // line, so the last selected line has no filled row end.
            nlSelected = line < sel.to.line;
        }
        // The order of drawing matters: the tagged row end lies below, then the text with its
        // selection, then the selected row end over the tag colour, and the cursor on top of them.
        layout.draw(&p, QPointF(px, y), selections);
        if (nlSelected)
            p.fillRect(QRect(endX, lastY, area.width() - endX, m_lineHeight), selBg);
        if (showCursor && line == cursor.line && cursor.col >= start &&
            cursor.col <= start + pieceLen) {
            const int col = cursor.col - start;
            // Some layouts have no row that claims the position; the last row stands in for it
            // then.
            const QTextLine cl = layout.lineForTextPosition(col).isValid()
                                     ? layout.lineForTextPosition(col)
                                     : lastRow;
            const int cx = px + int(cl.cursorToX(col));
            p.fillRect(QRect(cx, y + cl.lineNumber() * m_lineHeight, 1, m_lineHeight),
                       palette().text());
        }
        y += nRows * m_lineHeight;
    }
    // Tag fonts and wide characters can outgrow the estimate by columns, so the width found here
    // widens the range. The timer moves that out of the paint event, where changing the scroll
    // bars could trigger another paint. The width only grows until clear() or a change of metrics
    // resets it.
    if (widest > m_measuredWidth) {
        m_measuredWidth = widest;
        m_scrollDirty = true;
        QTimer::singleShot(0, this, [this] { ensureScroll(); });
    }
}

TextPos TextPane::indexAt(QPoint pt) const
{
    // From viewport to content coordinates, the reverse of x0 in paintEvent().
    const qreal x = pt.x() - (m_padX - xOffset());
    if (m_wrap && pt.y() >= 0) {
        int y = 0;
        // Adds up row heights from the top line until the point falls inside one. With rows of 16
        // and a first line of 3 rows, y = 50 is past 48 and hits row 0 of the second line.
        for (int line = topLine(); line <= lineCount(); ++line) {
            QTextLayout layout;
            layoutLine(layout, m_model.lineData(line));
            const int n = std::max(1, layout.lineCount());
            if (pt.y() < y + n * m_lineHeight || line == lineCount()) {
                // A point below the text is taken as the last row of the last line.
                const int row = std::min(n - 1, (pt.y() - y) / m_lineHeight);
                if (!layout.lineCount())
                    return {line, 0};
                return clamp({line, layout.lineAt(row).xToCursor(std::max<qreal>(x, 0))});
            }
            y += n * m_lineHeight;
        }
    }
    // A point above the viewport gives the line before the top one, which lets a drag past the
    // edge scroll through see(). It needs its own case, because -5 / 16 would round to 0 and stay
    // on the top line.
    int line = topLine() + (pt.y() < 0 ? -1 : pt.y() / m_lineHeight);
    line = std::clamp(line, 1, lineCount());
    QTextLayout layout;
    const int start = layoutLine(layout, m_model.lineData(line));
    const qreal inPiece = x - start * m_charWidth;
    int col = start;
    if (layout.lineCount() && inPiece > 0)
        col += layout.lineAt(0).xToCursor(inPiece, QTextLine::CursorBetweenCharacters);
    return clamp({line, col});
}

// --- looks ----------------------------------------------------------------------------------

void TextPane::setWidthInChars(int n)
{
    m_widthChars = n;
    updateGeometry();
}

void TextPane::setHeightInLines(int n)
{
    m_heightLines = n;
    updateGeometry();
}

void TextPane::setPadX(int px)
{
    // The pads are part of the content width, so the horizontal range has to be worked out again.
    m_padX = px;
    m_scrollDirty = true;
    viewport()->update();
    updateGeometry();
}

void TextPane::setTabWidth(int chars)
{
    // A width of 0 would give tab stops with no distance between them.
    m_tabChars = std::max(1, chars);
    viewport()->update();
}

QSize TextPane::sizeHint() const
{
    const int f = 2 * frameWidth();
    // 80 characters of 8 pixels with a pad of 4 and a frame of 1 ask for 640 + 8 + 2 = 650. Scroll
    // bars are not included.
    return QSize(m_widthChars * m_charWidth + 2 * m_padX + f, m_heightLines * m_lineHeight + f);
}

QSize TextPane::minimumSizeHint() const
{
    const int f = 2 * frameWidth();
    return QSize(m_charWidth + 2 * m_padX + f, m_lineHeight + f);
}

// --- selection and cursor -------------------------------------------------------------------

TextPos TextPane::cursorPos() const
{
    return *m_model.mark(kInsert);
}

void TextPane::setCursorPos(TextPos pos)
{
    // Moves one end of the selection as well while m_selActive is set, which is why the editing
    // methods drop that flag.
    m_model.setMark(kInsert, clamp(pos), Gravity::Right);
    viewport()->update();
}

void TextPane::setSelection(TextPos anchor, TextPos cursor)
{
    m_model.setMark(kAnchor, clamp(anchor), Gravity::Left);
    m_model.setMark(kInsert, clamp(cursor), Gravity::Right);
    // The selection is nothing but the two marks plus this flag. While it is off, the anchor may
    // lie anywhere without selecting text.
    m_selActive = true;
    viewport()->update();
    emit selectionChanged();
}

void TextPane::clearSelection()
{
    if (!m_selActive)
        return;
    m_selActive = false;
    viewport()->update();
    emit selectionChanged();
}

bool TextPane::hasSelection() const
{
    // Two marks at the same place count as no selection, even with the flag on.
    return m_selActive && *m_model.mark(kAnchor) != *m_model.mark(kInsert);
}

TextRange TextPane::selection() const
{
    // Without a selection the range is empty and lies at the cursor, so callers can use it either
    // way.
    if (!hasSelection())
        return {cursorPos(), cursorPos()};
    TextPos a = *m_model.mark(kAnchor), b = *m_model.mark(kInsert);
    // The cursor may stand before the anchor after a selection made backwards; the result is in
    // text order.
    if (b < a)
        std::swap(a, b);
    return {a, b};
}

QString TextPane::selectedText() const
{
    if (!hasSelection())
        return {};
    TextRange r = selection();
    return text(r.from, r.to);
}

bool TextPane::isSelected(TextPos pos) const
{
    if (!hasSelection())
        return false;
    TextRange r = selection();
    // The end is exclusive, so the character right after the selection does not count.
    return r.from <= pos && pos < r.to;
}

void TextPane::selectAll()
{
    setSelection({1, 0}, endPos());
}

void TextPane::copy() const
{
    // With nothing selected the clipboard keeps what it had.
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

// --- editing --------------------------------------------------------------------------------

bool TextPane::mayInsert(QStringView text) const
{
    switch (m_policy) {
    case Policy::None:
        return false;
    case Policy::All:
        return true;
    case Policy::Line:
        return !holdsLineBreak(text);
    }
    return false;
}

bool TextPane::mayDelete(TextPos from, TextPos to) const
{
    switch (m_policy) {
    case Policy::None:
        return false;
    case Policy::All:
        return true;
    case Policy::Line:
        return from.line == to.line;
    }
    return false;
}

bool TextPane::lockedLine(int line) const
{
    if (m_policy != Policy::Line || m_lockedTag.isEmpty())
        return false;
    // A line is locked when its line break carries the tag; tags on its characters play no part.
    const std::optional<int> tag = m_tags.find(m_lockedTag);
    return tag && m_model.setHas(m_model.newlineSet(line), *tag);
}

bool TextPane::userInsert(QStringView text)
{
    if (text.isEmpty() || !mayInsert(text))
        return false;
    const TextPos at = cursorPos();
    if (lockedLine(at.line))
        return false;
    // Typed text takes the tags common to its neighbours.
    SetId before = at.col > 0 ? m_model.setAt({at.line, at.col - 1})
                              : (at.line > 1 ? m_model.newlineSet(at.line - 1) : 0);
    // A tag grows only when it stands on both sides of the cursor: {a, b} before and {a} after
    // give {a}. Typing at the edge of a tagged word therefore stays outside the tag. At column 0
    // the neighbour before is the previous line's break, and at the very start there is none.
    SetId set = m_model.setIntersection(before, m_model.setAt(at));
    // On for this one insertion, so that typed characters can join into one undo step while
    // inserts made by the program do not.
    m_model.setMergeTyping(true);
    TextPos end = m_model.insert(at, text, set);
    m_model.setMergeTyping(false);
    setCursorPos(end);
    m_selActive = false;
    // Has to come before the scrolling below: it marks the ranges stale, so a cursor on a newly
    // made last line can be reached.
    contentChanged();
    ensureCursorVisible();
    return true;
}

bool TextPane::userDelete(TextPos from, TextPos to)
{
    from = clamp(from);
    to = clamp(to);
    if (to < from)
        std::swap(from, to);
    // Looking at the first line is enough, since locking applies under the Line policy and
    // mayDelete() has just made sure that both ends share a line.
    if (from == to || !mayDelete(from, to) || lockedLine(from.line))
        return false;
    // The separators on both sides keep this deletion an undo step of its own, apart from typing
    // before and after it.
    m_model.undoSeparator();
    m_model.remove(from, to);
    m_model.undoSeparator();
    m_selActive = false;
    setCursorPos(from);
    contentChanged();
    return true;
}

void TextPane::typed(const QString &text)
{
    // As in Tk: a selection holding the cursor is deleted first (which the policy may refuse),
    // then the text is inserted at the cursor (which it may allow).
    if (hasSelection()) {
        TextRange r = selection();
        TextPos c = cursorPos();
        if (r.from <= c && c <= r.to && userDelete(r.from, r.to))
            setCursorPos(r.from);
    }
    userInsert(text);
}

void TextPane::paste()
{
    // Goes the way of typed text, so under the Line policy a text holding a break is refused as a
    // whole, not shortened.
    typed(QGuiApplication::clipboard()->text());
}

void TextPane::undo()
{
    // Without a step to take back, the cursor, the selection and the signals stay untouched.
    // Otherwise the ranges are marked stale before see() scrolls to the place.
    if (auto at = m_model.undo()) {
        m_selActive = false;
        setCursorPos(*at);
        contentChanged();
        see(*at);
    }
}

void TextPane::redo()
{
    if (auto at = m_model.redo()) {
        m_selActive = false;
        setCursorPos(*at);
        contentChanged();
        see(*at);
    }
}

TextPos TextPane::prevChar(TextPos p) const
{
    if (p.col > 0)
        return {p.line, p.col - 1};
    if (p.line > 1)
        return {p.line - 1, lineLength(p.line - 1)};
    // At the start of the text the position comes back unchanged; deleteRange() sees two equal
    // ends and does nothing.
    return p;
}

TextPos TextPane::nextChar(TextPos p) const
{
    if (p.col < lineLength(p.line))
        return {p.line, p.col + 1};
    if (p.line < lineCount())
        return {p.line + 1, 0};
    return p;
}

TextPos TextPane::wordStart(TextPos p) const
{
    const QString t = lineText(p.line);
    int c = p.col;
    // Skips separators first, then the word itself. In "foo bar  " column 9 goes back over the
    // spaces to 7 and then to 4. It stays in the line, so from column 0 it does not move.
    while (c > 0 && !isWordChar(t[c - 1]))
        --c;
    while (c > 0 && isWordChar(t[c - 1]))
        --c;
    return {p.line, c};
}

TextPos TextPane::wordEnd(TextPos p) const
{
    const QString t = lineText(p.line);
    int c = p.col;
    // The mirror image of wordStart(): in "foo bar" column 3 skips the space and stops at 7.
    while (c < t.size() && !isWordChar(t[c]))
        ++c;
    while (c < t.size() && isWordChar(t[c]))
        ++c;
    return {p.line, c};
}

void TextPane::deleteRange(TextPos a, TextPos b)
{
    // A selection takes the place of the given range, so Backspace and Delete then do the same
    // thing.
    if (hasSelection()) {
        TextRange r = selection();
        userDelete(r.from, r.to);
        return;
    }
    // A key deleting next to the cursor: consecutive ones are one undo step.
    a = clamp(a);
    b = clamp(b);
    if (b < a)
        std::swap(a, b);
    if (a == b || !mayDelete(a, b) || lockedLine(a.line))
        return;
    m_model.setMergeTyping(true);
    m_model.remove(a, b);
    m_model.setMergeTyping(false);
    m_selActive = false;
    setCursorPos(a);
    contentChanged();
    ensureCursorVisible();
}

void TextPane::moveCursor(TextPos to, bool extend)
{
    to = clamp(to);
    if (extend) {
        // The first extending move starts from the cursor, later ones keep the anchor. From column
        // 5, two steps right select 5 to 6 and then 5 to 7; two steps back leave an empty
        // selection at 5.
        TextPos anchor = hasSelection() ? *m_model.mark(kAnchor) : cursorPos();
        setSelection(anchor, to);
    } else {
        clearSelection();
        setCursorPos(to);
    }
    ensureCursorVisible();
}

void TextPane::keyPressEvent(QKeyEvent *e)
{
    const auto mods = e->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    const int key = e->key();

    // Copying and selecting all come before the policy test, so they work in a read-only pane too.
    if (e->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }

    if (m_policy == Policy::None) {
        // A read-only pane scrolls; every other key belongs to the window.
        switch (key) {
        case Qt::Key_Up:
            scrollLines(-1);
            return;
        case Qt::Key_Down:
            scrollLines(1);
            return;
        case Qt::Key_PageUp:
            scrollPages(-1);
            return;
        case Qt::Key_PageDown:
            scrollPages(1);
            return;
        case Qt::Key_Left:
            scrollColumns(-1);
            return;
        case Qt::Key_Right:
            scrollColumns(1);
            return;
        case Qt::Key_Home:
            if (ctrl) {
                setTopLine(1);
                return;
            }
            break;
        case Qt::Key_End:
            if (ctrl) {
                // The scroll bar cuts this to its range, so the last page shows, not the last line
                // alone at the top.
                setTopLine(lineCount());
                return;
            }
            break;
        default:
            break;
        }
        // An ignored key event is passed on to the parent widget, which is how the window gets to
        // see it.
        e->ignore();
        return;
    }

    if (e->matches(QKeySequence::Undo)) {
        undo();
        return;
    }
    // Ctrl+Y is named as well, because not every platform lists it among its redo keys.
    if (e->matches(QKeySequence::Redo) || (ctrl && key == Qt::Key_Y)) {
        redo();
        return;
    }
    if (e->matches(QKeySequence::Paste)) {
        paste();
        return;
    }
    if (e->matches(QKeySequence::Cut)) {
        if (hasSelection()) {
            TextRange r = selection();
            // Asked before copying, so that a cut the policy refuses leaves the clipboard alone.
            // The copy has to come before the deletion, which ends the selection.
            if (mayDelete(r.from, r.to)) {
                copy();
                userDelete(r.from, r.to);
            }
        }
        return;
    }

    const TextPos c = cursorPos();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        typed(QStringLiteral("\n")); // any modifier: a line break, which "line" refuses
        return;
    case Qt::Key_Backspace:
        deleteRange(ctrl ? wordStart(c) : prevChar(c), c);
        return;
    case Qt::Key_Delete:
        deleteRange(c, ctrl ? wordEnd(c) : nextChar(c));
        return;
    case Qt::Key_K:
        if (ctrl) {
            const int len = lineLength(c.line);
            // Deletes to the end of the line, or the line break when the cursor is already there,
            // so a second press joins the next line. Under the Line policy that second press is
            // refused.
            userDelete(c, c.col < len ? TextPos{c.line, len} : nextChar(c));
            return;
        }
        break;
    case Qt::Key_Left:
        moveCursor(ctrl ? wordStart(c) : prevChar(c), shift);
        return;
    case Qt::Key_Right:
        moveCursor(ctrl ? wordEnd(c) : nextChar(c), shift);
        return;
    case Qt::Key_Up:
        moveCursor({c.line - 1, c.col}, shift);
        return;
    case Qt::Key_Down:
        moveCursor({c.line + 1, c.col}, shift);
        return;
    case Qt::Key_PageUp:
        moveCursor({c.line - visibleLineCount(), c.col}, shift);
        return;
    case Qt::Key_PageDown:
        moveCursor({c.line + visibleLineCount(), c.col}, shift);
        return;
    case Qt::Key_Home:
        moveCursor(ctrl ? TextPos{1, 0} : TextPos{c.line, 0}, shift);
        return;
    case Qt::Key_End:
        moveCursor(ctrl ? endPos() : TextPos{c.line, lineLength(c.line)}, shift);
        return;
    case Qt::Key_Escape:
        e->ignore();
        return;
    default:
        break;
    }

    const QString t = e->text();
    // Combinations with Ctrl, Alt or Meta are commands, not text, and fall through to the window.
    // Tab is not printable and has to be let in by name.
    if (!t.isEmpty() && !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
        (t[0].isPrint() || t[0] == QLatin1Char('\t'))) {
        typed(t);
        return;
    }
    if (!t.isEmpty() && holdsLineBreak(t)) {
        typed(t); // e.g. a U+2028 from an input method: refused under "line"
        return;
    }
    e->ignore();
}

void TextPane::inputMethodEvent(QInputMethodEvent *e)
{
    // Only finished text is inserted; the text still being composed is not shown in the pane.
    if (!e->commitString().isEmpty())
        typed(e->commitString());
    e->accept();
}

QVariant TextPane::inputMethodQuery(Qt::InputMethodQuery q) const
{
    if (q == Qt::ImEnabled)
        return m_policy != Policy::None;
    if (q == Qt::ImCursorRectangle) {
        TextPos c = cursorPos();
        return QRect(m_padX - xOffset(), (c.line - topLine()) * m_lineHeight, 1, m_lineHeight);
    }
    return QAbstractScrollArea::inputMethodQuery(q);
}

bool TextPane::focusNextPrevChild(bool next)
{
    // An editable pane refuses the focus change so that Tab reaches keyPressEvent() and is typed;
    // a read-only one lets Tab move on.
    if (m_policy != Policy::None)
        return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

// --- mouse ----------------------------------------------------------------------------------

bool TextPane::viewportEvent(QEvent *e)
{
    // Right presses must reach mousePressEvent; a Tk text has no context menu of its own.
    if (e->type() == QEvent::ContextMenu)
        return true;
    return QAbstractScrollArea::viewportEvent(e);
}

void TextPane::mousePressEvent(QMouseEvent *e)
{
    const TextPos pos = indexAt(e->position().toPoint());
    // Reset before the signal goes out, so that a receiver which sets it during the call stops the
    // default handling below for this press alone.
    m_mouseConsumed = false;
    emit mousePressed(pos, e->button(), e->modifiers(), e->globalPosition().toPoint());
    if (m_mouseConsumed)
        return;
    if (e->button() == Qt::LeftButton) {
        if (focusPolicy() != Qt::NoFocus)
            setFocus(Qt::MouseFocusReason);
        if (m_selectable) {
            if (e->modifiers() & Qt::ShiftModifier)
                moveCursor(pos, true);
            else {
                clearSelection();
                setCursorPos(pos);
                // The anchor follows a plain click although nothing is selected yet;
                // mouseMoveEvent() takes it as the fixed end of a drag.
                m_model.setMark(kAnchor, pos, Gravity::Left);
            }
            m_dragging = true;
        }
    } else if (e->button() == Qt::MiddleButton && m_policy != Policy::None) {
        QClipboard *cb = QGuiApplication::clipboard();
        if (cb->supportsSelection()) {
            // The text goes where the click was, not where the cursor stood. userInsert() is
            // called directly, so the old selection is dropped but its text is not deleted, as
            // typed() would do.
            setCursorPos(pos);
            m_selActive = false;
            userInsert(cb->text(QClipboard::Selection));
        }
    }
}

void TextPane::mouseMoveEvent(QMouseEvent *e)
{
    const TextPos pos = indexAt(e->position().toPoint());
    emit mouseMoved(pos, e->buttons(), e->modifiers(), e->globalPosition().toPoint());
    // Set by a press in this pane, so a move with a button pressed elsewhere, or after a consumed
    // press, selects nothing.
    if (m_dragging && (e->buttons() & Qt::LeftButton)) {
        TextPos anchor = *m_model.mark(kAnchor);
        setSelection(anchor, pos);
        see(pos);
    }
}

void TextPane::mouseReleaseEvent(QMouseEvent *e)
{
    const TextPos pos = indexAt(e->position().toPoint());
    emit mouseReleased(pos, e->button(), e->modifiers(), e->globalPosition().toPoint());
    if (e->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        QClipboard *cb = QGuiApplication::clipboard();
        // Platforms with a primary selection get it once, when the drag ends, not at each move.
        if (hasSelection() && cb->supportsSelection())
            cb->setText(selectedText(), QClipboard::Selection);
    }
}

void TextPane::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !m_selectable) {
        // Other double clicks count as a second press, so a quick series of clicks loses none. A
        // left double click that selects a word emits no mousePressed().
        mousePressEvent(e);
        return;
    }
    const TextPos pos = indexAt(e->position().toPoint());
    const QString t = lineText(pos.line);
    int a = pos.col, b = pos.col;
    while (a > 0 && isWordChar(t[a - 1]))
        --a;
    while (b < t.size() && isWordChar(t[b]))
        ++b;
    // No word touches the place, so the one character there is taken: column 2 of "a ( b" selects
    // "(". At the end of the line there is none and the selection stays empty.
    if (a == b && b < t.size())
        ++b;
    setSelection({pos.line, a}, {pos.line, b});
}

void TextPane::wheelEvent(QWheelEvent *e)
{
    const QPoint d = e->angleDelta();
    if (d.y() != 0 && !(e->modifiers() & Qt::ShiftModifier)) {
        // Three lines a notch, as a Tk text does on X11.
        const int lines = -d.y() * 3 / 120;
        // A full notch of 120 gives 3 lines. Fine steps would round to nothing, for example 15 * 3
        // / 120 = 0, so they move one line in their direction.
        scrollLines(lines != 0 ? lines : (d.y() > 0 ? -1 : 1));
    } else {
        // Reached by a sideways wheel or by Shift with the normal one, where the vertical delta
        // may be the only one there is.
        const int dx = d.x() != 0 ? d.x() : d.y();
        scrollColumns(-dx * 3 / 120);
    }
    e->accept();
}

// --- drops ----------------------------------------------------------------------------------

void TextPane::dragEnterEvent(QDragEnterEvent *e)
{
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
    else
        e->ignore();
}

void TextPane::dragMoveEvent(QDragMoveEvent *e)
{
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
    else
        e->ignore();
}

void TextPane::dropEvent(QDropEvent *e)
{
    if (!e->mimeData()->hasUrls()) {
        e->ignore();
        return;
    }
    QStringList paths;
    // Addresses that are not local files are passed over, and when nothing remains no signal goes
    // out. The pane itself inserts nothing.
    for (const QUrl &u : e->mimeData()->urls())
        if (u.isLocalFile())
            paths << u.toLocalFile();
    e->acceptProposedAction();
    if (!paths.isEmpty())
        emit filesDropped(paths);
}

void TextPane::focusInEvent(QFocusEvent *e)
{
    // The cursor is painted only while the pane has the focus, so a change either way needs a
    // repaint.
    viewport()->update();
    QAbstractScrollArea::focusInEvent(e);
}

void TextPane::focusOutEvent(QFocusEvent *e)
{
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(e);
}

// --- dump -----------------------------------------------------------------------------------

static void escapeInto(QString &out, QStringView text)
{
    // Braces mark tag sets in a dump, so braces in the text, and the backslash that escapes them,
    // have to be escaped. Tabs and carriage returns are spelled out to stay visible.
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '{':
            out += QLatin1String("\\{");
            break;
        case '}':
            out += QLatin1String("\\}");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
}

QString TextPane::dump() const
{
    return dump(1, lineCount());
}

QString TextPane::dump(int fromLine, int toLine) const
{
    QString out;
    fromLine = std::max(1, fromLine);
    toLine = std::min(toLine, lineCount());
    auto setText = [this](SetId s) {
        return QLatin1Char('{') + namesOf(m_tags, m_model.setTags(s)).join(QLatin1Char(' ')) +
               QLatin1Char('}');
    };
    for (int line = fromLine; line <= toLine; ++line) {
        const LineData d = m_model.lineData(line);
        // Text that ends in a line break has an empty last line; leaving it out keeps a bare
        // number from closing the dump.
        if (line == lineCount() && d.text.isEmpty())
            break;
        out += QString::number(line) + QLatin1String(": ");
        SetId cur = 0;
        int pos = 0;
        // A tag set is written where it changes, and "{}" marks the return to untagged text. "abc"
        // with b tagged x comes out as a{x}b{}c.
        for (const TagRun &r : d.runs) {
            if (r.start > pos) {
                if (cur != 0)
                    out += QLatin1String("{}");
                escapeInto(out, QStringView(d.text).mid(pos, r.start - pos));
                cur = 0;
            }
            if (r.set != cur)
                out += setText(r.set);
            escapeInto(out, QStringView(d.text).mid(r.start, r.end - r.start));
            cur = r.set;
            pos = r.end;
        }
        if (pos < d.text.size()) {
            if (cur != 0)
                out += QLatin1String("{}");
            escapeInto(out, QStringView(d.text).mid(pos));
        }
        if (d.hasNewline) {
            // The sign U+23CE shows a real line break, so a last line without one can be told
            // apart. Its own tags follow it when it has some.
            out += QChar(0x23CE);
            if (d.newlineSet)
                out += setText(d.newlineSet);
        }
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace kelvo::toolkit
