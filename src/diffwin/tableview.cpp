/*
 * Shows a comparison as a table, one row per line and one column per separated cell. fillTable
 * walks the list of changes while reading both files forward, and TableFill decides which lines
 * become rows. TableModel keeps the rows as raw UTF-8 and cuts them into cells on demand; the
 * differences of paired cells go into the session's tablechanges, keyed by row and column. Rows
 * reach the view only through publish, so a long fill can show its first part early. CellDelegate
 * then colours the left and right parts of a changed cell.
 */
#include "diffwin/tableview.h"

#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/overviewmap.h"
#include "diffwin/providers.h"
#include "engine/blocks.h"
#include "engine/diff.h"
#include "engine/textreader.h"
#include "script/tcllist.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/colors.h"
#include "toolkit/display.h"
#include "toolkit/panefont.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace kelvo::diffwin {

using startup::Pref;

// ---- cutting lines into cells -------------------------------------------------------------

namespace {

// Calls cell(start, end) for each cell of s[0, n); see splitCells. Ch is a UTF-16 or a UTF-8
// code unit: with separators below 0x80 a UTF-8 line can be cut byte by byte, since no byte
// of a multi-byte character is below 0x80.
template<typename Ch, typename IsSep, typename OnCell>
void forEachCell(const Ch *s, qsizetype n, bool everyCharacter, IsSep isSep, OnCell cell)
{
    // An empty line has no cells, while a lone separator makes two empty ones: cell(0, 0) before
    // it and cell(1, 1) after it.
    if (n == 0)
        return;
    if (everyCharacter) {
        for (qsizetype i = 0; i < n; ++i)
            cell(i, i + 1);
        return;
    }
    qsizetype start = 0, i = 0;
    for (;;) {
        // Quotes count only at the start of a cell. In "a,b",c the first cell covers offsets 0 to
        // 5, quotes included, and the comma inside it does not cut.
        if (i == start && i < n && s[i] == Ch('"')) {
            // A quoted field runs to its closing quote, if the line has one.
            qsizetype j = i + 1;
            while (j < n) {
                if (s[j] == Ch('"')) {
                    // A doubled quote stands for a quote inside the field, so both are skipped and
                    // the field goes on.
                    if (j + 1 < n && s[j + 1] == Ch('"')) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Without a closing quote, i stays at the start and the line is cut at each separator
            // as if the quote were an ordinary character.
            if (j < n)
                i = j + 1;
        }
        // Text between a closing quote and the next separator still belongs to the same cell.
        while (i < n && !isSep(s[i]))
            ++i;
        cell(start, i);
        if (i >= n)
            return;
        start = ++i;
    }
}

QString fromUtf8(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::u16string toU16(const QString &s)
{
    // QString and char16_t strings share the same 16-bit units, so this and fromU16 copy them with
    // an explicit length and convert nothing.
    return std::u16string(reinterpret_cast<const char16_t *>(s.utf16()),
                          static_cast<size_t>(s.size()));
}

QString fromU16(const std::u16string &s)
{
    return QString(reinterpret_cast<const QChar *>(s.data()), static_cast<qsizetype>(s.size()));
}

} // namespace

std::vector<QString> splitCells(QStringView line, QStringView separator)
{
    std::vector<QString> cells;
    forEachCell(
        line.data(), line.size(), separator.isEmpty(),
        [separator](QChar c) { return separator.contains(c); },
        [&](qsizetype a, qsizetype b) { cells.push_back(line.mid(a, b - a).toString()); });
    return cells;
}

// ---- the model --------------------------------------------------------------------------------

struct TableModel::Block
{
    // 4 MiB. Lines are packed into large blocks instead of one allocation each; a row longer than
    // this gets a block of its own size.
    static constexpr quint32 kSize = 4u << 20;
    std::unique_ptr<char[]> data;
    // Bytes up to `used` belong to rows; the rest, up to `capacity`, is free.
    quint32 used = 0, capacity = 0;
};

// The session is borrowed, not owned: it has to outlive the model's use of tablechanges.
TableModel::TableModel(DiffSession *session, QObject *parent)
    : QAbstractTableModel(parent), m_session(session)
{
}

// Defined here, where Block is a complete type, as deleting the blocks requires.
TableModel::~TableModel() = default;

void TableModel::clear()
{
    // The reset tells attached views to drop what they know about rows and columns while all the
    // counters go back to zero. The separator is kept.
    beginResetModel();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_blocks.clear();
    m_titles.clear();
    m_published = 0;
    m_columns = 0;
    m_cells = 0;
    m_cachedRow = -1;
    m_cachedCells.clear();
    // Leaves an empty map rather than no value. Old entries have to go with the rows, since they
    // are keyed by row number.
    if (m_session)
        m_session->tablechanges.emplace();
    endResetModel();
}

void TableModel::setSeparator(const QString &separator)
{
    m_separator = separator;
    // An empty separator passes this test too; countCells then takes its own branch, where every
    // character is a cell.
    m_asciiSeparator = std::all_of(separator.begin(), separator.end(),
                                   [](QChar c) { return c.unicode() < 0x80; });
    m_separatorBytes.fill(false);
    // Characters of 0x80 and above have no entry in the byte table; with such a separator
    // countCells decodes the line instead.
    if (m_asciiSeparator)
        for (QChar c : separator)
            m_separatorBytes[c.unicode()] = true;
    // The cached cells were cut with the old separator.
    m_cachedRow = -1;
}

void TableModel::setTitles(const QStringList &titles)
{
    m_titles = titles;
    // Titles can make the table wider than its lines do. The extra columns appear at the next
    // publish, and the signal below covers only columns the view already has.
    noteCells(int(titles.size()));
    if (m_columns > 0)
        emit headerDataChanged(Qt::Horizontal, 0, m_columns - 1);
}

TableModel::Row TableModel::store(std::string_view a, std::string_view b)
{
    // Both texts of a row go side by side into one block, so a row needs just one offset and two
    // lengths.
    const size_t need = a.size() + b.size();
    // A row is not split over blocks: if 10 bytes are free and 12 are needed, the 10 stay unused
    // and a new block starts. Blocks are not resized later, which keeps stored offsets valid.
    if (m_blocks.empty() || m_blocks.back()->capacity - m_blocks.back()->used < need) {
        auto block = std::make_unique<Block>();
        block->capacity = std::max<quint32>(Block::kSize, static_cast<quint32>(need));
        block->data.reset(new char[block->capacity]);
        m_blocks.push_back(std::move(block));
    }
    Block &block = *m_blocks.back();
    // The kind is left for the caller to set.
    Row row;
    row.block = static_cast<quint32>(m_blocks.size() - 1);
    row.offset = block.used;
    row.length1 = static_cast<quint32>(a.size());
    row.length2 = static_cast<quint32>(b.size());
    // An empty piece may have no storage at all: nothing to copy then.
    if (!a.empty())
        std::memcpy(block.data.get() + block.used, a.data(), a.size());
    if (!b.empty())
        std::memcpy(block.data.get() + block.used + a.size(), b.data(), b.size());
    block.used += static_cast<quint32>(need);
    return row;
}

QString TableModel::lineText(const Row &row, bool right) const
{
    // The right text starts where the left one ends: for "ab" and "xyz" at offset 10, the left is
    // bytes 10 and 11 and the right is 12 to 14.
    const char *base = m_blocks[row.block]->data.get() + row.offset;
    return right ? fromUtf8({base + row.length1, row.length2}) : fromUtf8({base, row.length1});
}

int TableModel::countCells(std::string_view utf8) const
{
    int cells = 0;
    // The common case counts on the raw bytes and builds no strings, which matters since each line
    // of the files passes through here.
    if (m_asciiSeparator) {
        const QString &sep = m_separator;
        const auto &isSep = m_separatorBytes;
        forEachCell(
            utf8.data(), static_cast<qsizetype>(utf8.size()), sep.isEmpty(),
            [&isSep](char c) { return isSep[static_cast<unsigned char>(c)]; },
            [&](qsizetype, qsizetype) { ++cells; });
        if (!sep.isEmpty())
            return cells;
        // Every character a cell: count characters, not bytes.
        cells = 0;
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the two bytes of
        // "é" count as one cell.
        for (char c : utf8)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
                ++cells;
        return cells;
    }
    return int(splitCells(fromUtf8(utf8), m_separator).size());
}

void TableModel::noteCells(int cells)
{
    // The widest row so far, which only clear takes back. It may run ahead of m_columns until
    // publish makes up the difference.
    m_cells = std::max(m_cells, cells);
}

void TableModel::appendLine(std::string_view utf8, RowKind kind)
{
    Row row = store(utf8, {});
    row.kind = kind;
    m_rows.push_back(row);
    // A notice is one message and is not cut, even when it contains separators.
    noteCells(kind == RowKind::Notice ? 1 : countCells(utf8));
}

void TableModel::appendPair(const QString &line1, const QString &line2,
                            const engine::StringOptions &options)
{
    // Taken before the row is appended, so it is the number the row will get; rowCells and
    // cellChange look the differences up under it.
    const int rowIndex = int(m_rows.size());
    const std::vector<QString> c1 = splitCells(line1, m_separator);
    const std::vector<QString> c2 = splitCells(line2, m_separator);
    const size_t columns = std::max(c1.size(), c2.size());
    auto &changes = m_session->tablechanges;
    if (!changes)
        changes.emplace();
    for (size_t c = 0; c < columns; ++c) {
        // The shorter line is filled up with empty cells, so a cell on one side only is compared
        // with an empty string.
        const QString a = c < c1.size() ? c1[c] : QString();
        const QString b = c < c2.size() ? c2[c] : QString();
        if (a == b)
            continue;
        const std::vector<std::u16string> r = engine::diffStrings(options, toU16(a), toU16(b));
        // The cells differ, but so few pieces count as no difference under the given options.
        // Without an entry the cell later shows its left text alone.
        if (r.size() <= 2)
            continue;
        std::vector<std::string> pieces;
        pieces.reserve(r.size());
        for (const std::u16string &p : r)
            pieces.push_back(fromU16(p).toStdString());
        (*changes)[{rowIndex, int(c)}] = {a.toStdString(), b.toStdString(),
                                          script::mergeList(pieces)};
    }
    // These arrays own the bytes that the views passed to store point to, so they must live until
    // it has copied them.
    const QByteArray a = line1.toUtf8(), b = line2.toUtf8();
    Row row = store({a.constData(), size_t(a.size())}, {b.constData(), size_t(b.size())});
    row.kind = RowKind::Changed;
    m_rows.push_back(row);
    noteCells(int(columns));
}

void TableModel::publish()
{
    // The counts the view sees change only between the begin and end calls, as Qt's model rules
    // demand. With 3 columns and a widest row of 5, columns 3 and 4 are inserted.
    if (m_cells > m_columns) {
        beginInsertColumns({}, m_columns, m_cells - 1);
        m_columns = m_cells;
        endInsertColumns();
    }
    const int total = int(m_rows.size());
    // Rows from m_published on are stored but not yet visible, since rowCount reports only the
    // published ones.
    if (total > m_published) {
        beginInsertRows({}, m_published, total - 1);
        m_published = total;
        endInsertRows();
    }
}

TableModel::RowKind TableModel::rowKind(int row) const
{
    // There is no range check: the row has to exist.
    return m_rows[size_t(row)].kind;
}

std::vector<QString> TableModel::rowCells(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return {};
    // A view asks cell by cell, so keeping the last row saves cutting the same line again for each
    // column. A stored row does not change, hence only clear and setSeparator need to drop it.
    if (row == m_cachedRow)
        return m_cachedCells;
    const Row &r = m_rows[size_t(row)];
    std::vector<QString> cells;
    if (r.kind == RowKind::Notice) {
        cells.push_back(lineText(r, false));
    } else if (r.kind == RowKind::Changed) {
        cells = splitCells(lineText(r, false), m_separator);
        const std::vector<QString> right = splitCells(lineText(r, true), m_separator);
        // The right line may have more cells; the added ones start out empty on the left.
        cells.resize(std::max(cells.size(), right.size()));
        const auto &changes = m_session->tablechanges;
        for (size_t c = 0; changes && c < cells.size(); ++c) {
            const auto it = changes->find({row, int(c)});
            // A changed cell holds the left text directly followed by the right: "10" and "12"
            // show as "1012", and CellDelegate tells them apart by colour.
            if (it != changes->end())
                cells[c] += c < right.size() ? right[c] : QString();
        }
    } else {
        cells = splitCells(lineText(r, false), m_separator);
    }
    m_cachedRow = row;
    m_cachedCells = cells;
    return cells;
}

QString TableModel::cellText(int row, int column) const
{
    const std::vector<QString> cells = rowCells(row);
    // Rows can have fewer cells than the table has columns; the missing ones read as empty.
    return column >= 0 && column < int(cells.size()) ? cells[size_t(column)] : QString();
}

std::optional<CellChange> TableModel::cellChange(int row, int column) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return std::nullopt;
    const RowKind kind = m_rows[size_t(row)].kind;
    // Every cell of a row that is only on one side is a change of its own: it is told by the
    // row's kind rather than kept cell by cell.
    if (kind == RowKind::New1 || kind == RowKind::New2) {
        const std::vector<QString> cells = rowCells(row);
        if (column < 0 || column >= int(cells.size()))
            return std::nullopt;
        CellChange c;
        (kind == RowKind::New1 ? c.w1 : c.w2) = cells[size_t(column)];
        c.r = "0 0 1 1";
        return c;
    }
    if (kind != RowKind::Changed || !m_session->tablechanges)
        return std::nullopt;
    // appendPair stores three parts: left text, right text and the list of pieces. A shorter entry
    // is treated as no change.
    const auto it = m_session->tablechanges->find({row, column});
    if (it == m_session->tablechanges->end() || it->second.size() < 3)
        return std::nullopt;
    return CellChange{QString::fromStdString(it->second[0]), QString::fromStdString(it->second[1]),
                      it->second[2]};
}

size_t TableModel::memoryUse() const
{
    // Counts what is reserved, not just what is used. The titles, the cached row and the session's
    // tablechanges are left out.
    size_t bytes = m_rows.capacity() * sizeof(Row);
    for (const auto &b : m_blocks)
        bytes += b->capacity;
    return bytes;
}

int TableModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent gives 0 here and in columnCount.
    return parent.isValid() ? 0 : m_published;
}

int TableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

QVariant TableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    // The tooltip gets the full text, which matters when the delegate had to cut the cell.
    return cellText(index.row(), index.column());
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    // Lines may have more cells than there are titles; those columns get an empty heading.
    return section < m_titles.size() ? m_titles[section] : QString();
}

// ---- drawing the cells ------------------------------------------------------------------------

namespace {

struct TagLook
{
    // A colour without a value is not applied, so the plain text colour or the cell's background
    // shows.
    std::optional<QColor> fg, bg;
};

TagLook prefLook(const char *fg, const char *bg)
{
    return {toolkit::resolveColor(QString::fromStdString(Pref().get(fg))),
            toolkit::resolveColor(QString::fromStdString(Pref().get(bg)))};
}

// tblModeColorCallback: a changed cell shows the left text in the colours of "new1" and the
// right text in those of "new2"; a cell cut short ends in "..." in the colours of "change".
class CellDelegate : public QStyledItemDelegate
{
public:
    CellDelegate(TableModel *model, QObject *parent)
        : QStyledItemDelegate(parent), m_model(model)
    {
        readColours();
    }
    void readColours()
    {
        // Resolved once and kept, because paint runs for every visible cell. The view calls this
        // again when one of the preferences changes.
        m_new1 = prefLook("colornew1", "bgnew1");
        m_new2 = prefLook("colornew2", "bgnew2");
        m_change = prefLook("colorchange", "bgchange");
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        // With the text blanked, the style draws only the background, selection and focus; the
        // text follows below with formats of its own.
        opt.text.clear();
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        const QRect area = opt.rect.adjusted(kMargin, 0, -kMargin, 0);
        const QFontMetrics fm(opt.font);
        QString shown = text;
        bool cut = false;
        if (fm.horizontalAdvance(text) > area.width()) {
            cut = true;
            // The longest head that fits with the dots.
            qsizetype lo = 0, hi = text.size();
            while (lo < hi) {
                // Rounded up so that the search ends: with lo = 3 and hi = 4, rounding down would
                // pick 3 and leave lo where it was. If not even the dots fit, lo stays 0 and the
                // clipping cuts them.
                const qsizetype mid = (lo + hi + 1) / 2;
                if (fm.horizontalAdvance(text.left(mid) + kDots) <= area.width())
                    lo = mid;
                else
                    hi = mid - 1;
            }
            shown = text.left(lo) + kDots;
        }
        QList<QTextLayout::FormatRange> formats;
        if (const std::optional<CellChange> change = m_model->cellChange(index.row(), index.column())) {
            // A cut may fall inside the left text. The left range then ends with the shown text,
            // and the right one has length 0, which addFormat drops.
            const int n1 = int(std::min<qsizetype>(change->w1.size(), shown.size()));
            addFormat(formats, 0, n1, m_new1);
            addFormat(formats, n1, int(shown.size()) - n1, m_new2);
            if (cut || shown != change->w1 + change->w2) {
                const int dots = int(std::min<qsizetype>(3, shown.size()));
                // Added last, over the ranges before it, so the dots take the "change" colours.
                addFormat(formats, int(shown.size()) - dots, dots, m_change);
            }
        }
        const bool selected = opt.state & QStyle::State_Selected;
        const QColor plain = opt.palette.color(
            opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled,
            selected ? QPalette::HighlightedText : QPalette::Text);
        QTextLayout layout(shown, opt.font);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // Wide enough that the layout does not break the line; whatever is too long is clipped to
        // the cell.
        line.setLineWidth(1e6);
        layout.endLayout();
        // The painter is shared with the other cells, so clip and pen must not outlive this one.
        painter->save();
        painter->setClipRect(opt.rect);
        painter->setPen(plain);
        const qreal y = area.top() + (area.height() - line.height()) / 2.0;
        layout.draw(painter, QPointF(area.left(), y), formats);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Measures the full text, not the cut one, so that fitting a column to its contents makes
        // the dots disappear.
        const QFontMetrics fm(option.font);
        return {fm.horizontalAdvance(m_model->cellText(index.row(), index.column())) +
                    2 * kMargin + 1,
                fm.height() + 2};
    }

    // Shared with fitColumns: widths computed there have to leave the room that paint takes off at
    // both sides.
    static constexpr int kMargin = 3;
    static inline const QString kDots = QStringLiteral("...");

private:
    static void addFormat(QList<QTextLayout::FormatRange> &formats, int start, int length,
                          const TagLook &look)
    {
        // Empty ranges and looks without any colour are skipped, so callers need not check either.
        if (length <= 0 || (!look.fg && !look.bg))
            return;
        QTextLayout::FormatRange r;
        r.start = start;
        r.length = length;
        if (look.fg)
            r.format.setForeground(*look.fg);
        if (look.bg)
            r.format.setBackground(*look.bg);
        formats.push_back(r);
    }

    TableModel *m_model;
    TagLook m_new1, m_new2, m_change;
};

} // namespace

// ---- the view ---------------------------------------------------------------------------------

TableView::TableView(DiffWindow &window, QWidget *parent)
    : QTableView(parent), m_model(new TableModel(&window.session(), this))
{
    setObjectName("wTable");
    setModel(m_model);
    auto *delegate = new CellDelegate(m_model, this);
    setItemDelegate(delegate);
    setShowGrid(false);
    setWordWrap(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The delegate shortens the text itself and needs to receive it whole.
    setTextElideMode(Qt::ElideNone);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    applyFont(toolkit::myfont());
    toolkit::followPaneFont(this, [this](const QFont &f) { applyFont(f); });
    // The callbacks may outlast the view. The delegate is the view's child and goes with it, so
    // testing `self` covers both, and must come before the delegate is used.
    QPointer<TableView> self(this);
    for (const char *key :
         {"colornew1", "bgnew1", "colornew2", "bgnew2", "colorchange", "bgchange"})
        m_watches.push_back(Pref().watch(key, [self, delegate](const std::string &) {
            if (!self)
                return;
            delegate->readColours();
            self->viewport()->update();
        }));
}

TableView::~TableView()
{
    // Ends the callbacks registered in the constructor.
    for (int id : m_watches)
        Pref().unwatch(id);
}

void TableView::applyFont(const QFont &font)
{
    setFont(font);
    horizontalHeader()->setFont(font);
    // One height for all rows, taken from the font, so that no row has to be measured however long
    // the table is. The delegate's sizeHint adds the same 2 pixels.
    verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 2);
    updateGeometry();
}

QSize TableView::sizeHint() const
{
    // 100 characters wide and 25 rows high.
    const QFontMetrics fm(font());
    const int w = 100 * fm.horizontalAdvance(QLatin1Char('0')) + 2 * frameWidth() +
                  verticalScrollBar()->sizeHint().width();
    const int h = 25 * verticalHeader()->defaultSectionSize() +
                  horizontalHeader()->sizeHint().height() + 2 * frameWidth() +
                  horizontalScrollBar()->sizeHint().height();
    return {w, h};
}

void TableView::fitColumns(int maxwidth)
{
    const QFontMetrics fm(font());
    const QFontMetrics headerMetrics(horizontalHeader()->font());
    const int margin = 2 * CellDelegate::kMargin + 1;
    // A maxwidth of 0 or less means no cap. With 8 pixel digits a maxwidth of 20 allows 20 * 8 + 7
    // = 167 pixels, and this also holds back a long title.
    const int cap = maxwidth > 0 ? maxwidth * fm.horizontalAdvance(QLatin1Char('0')) + margin : 0;
    // Measuring every row of a large table would take long; the first rows tell enough, and
    // the user can widen a column.
    constexpr int kSampleRows = 500;
    const int rows = std::min(m_model->rowCount(), kSampleRows);
    // Starts from the width of each title, so a column is never narrower than its heading unless
    // the cap says so.
    std::vector<int> widths(size_t(m_model->columnCount()), 0);
    for (int c = 0; c < int(widths.size()); ++c)
        widths[size_t(c)] =
            headerMetrics.horizontalAdvance(m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole)
                                                .toString()) +
            2 * style()->pixelMetric(QStyle::PM_HeaderMargin) + 2;
    for (int r = 0; r < rows; ++r) {
        // Fetched once per row rather than through cellText, which would copy the row for each
        // column.
        const std::vector<QString> cells = m_model->rowCells(r);
        for (size_t c = 0; c < cells.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], fm.horizontalAdvance(cells[c]) + margin);
    }
    for (int c = 0; c < int(widths.size()); ++c)
        setColumnWidth(c, cap > 0 ? std::min(widths[size_t(c)], cap) : widths[size_t(c)]);
}

TableView *tableView(DiffWindow &window)
{
    // Null when the window has no table; callers test for that.
    return qobject_cast<TableView *>(window.widgets().wTable);
}

void buildTable(DiffWindow &window)
{
    QWidget *central = window.centralWidget();
    // The cast is unchecked: the central widget must already have a grid layout.
    auto *grid = static_cast<QGridLayout *>(central->layout());
    auto *frame = new QFrame(central);
    frame->setObjectName("tableFrame");
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    frame->setLineWidth(2);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    auto *table = new TableView(window, frame);
    table->setFrameShape(QFrame::NoFrame);
    DiffWidgets &w = window.widgets();
    w.wTable = table;
    // The window's vertical scroll bar is the table's own, so code that works through `yscroll`
    // moves the table.
    w.yscroll = table->verticalScrollBar();
    row->addWidget(table, 1);

    auto *mapPlace = new QWidget(frame);
    mapPlace->setObjectName("mapPlace");
    auto *mapBox = new QVBoxLayout(mapPlace);
    // Level with the scroll bar's trough, which starts below the column titles.
    const int pad = std::max(0, table->style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 2);
    mapBox->setContentsMargins(0, pad + table->horizontalHeader()->sizeHint().height(), 0,
                               pad + table->horizontalScrollBar()->sizeHint().height());
    const auto &createMap = providers().navigation.createMap;
    w.map = createMap ? createMap(window) : nullptr;
    // Without a map from the provider a plain strip takes its place, so `map` is not null
    // afterwards and the layout stays the same.
    if (!w.map) {
        w.map = new QWidget(mapPlace);
        w.map->setFixedWidth(Pref().get("wideMap") == "1" ? 20 : 6);
    }
    w.map->setObjectName("map");
    // Adding it to the layout makes mapPlace its parent, whichever widget it was created under.
    mapBox->addWidget(w.map);
    row->addWidget(mapPlace);
    grid->addWidget(frame, 2, 0, 1, 3);
}

void clearTable(DiffWindow &window)
{
    if (TableView *t = tableView(window))
        t->tableModel()->clear();
    else
        window.session().tablechanges.emplace();
}

// ---- the fill ---------------------------------------------------------------------------------

namespace {

using RowKind = TableModel::RowKind;

// The rows of one run, decided as the text view's fill decides its display lines (context,
// line limit, pairing of the lines of a block); the table has no filler rows, so a block takes
// as many rows as it has lines of its own and pairs.
class TableFill
{
public:
    TableFill(DiffWindow &w, TableModel &model, engine::TextReader &left,
              engine::TextReader &right)
        : m_w(w), m_s(w.session()), m_model(model), m_in{&left, &right}
    {
        // The preferences are read once, so one run keeps to the same settings even if they change
        // while the display is flushed.
        m_parse = Pref().getInt("parse", 2);
        m_context = Pref().getInt("context", -1);
        m_finegrain = Pref().isOn("finegrainchunks");
        m_inline = inlineOptions();
        m_ignore = Pref().get("ignore");
        // A single blank stands for no option.
        if (m_ignore == " ")
            m_ignore.clear();
        m_nocase = Pref().isOn("nocase");
    }

    // The number, from 1, of the next line to be dealt with on each side. Whoever consumes a line
    // has to advance its counter, or later blocks end up out of place.
    int doingLine1 = 1, doingLine2 = 1;

    int mapMax() const { return m_s.mapMax.value_or(0); }
    // A limit of 0 or less means none. The limit may be overrun by a block, as it is checked
    // between equal lines and after whole blocks.
    bool overLimit() const { return m_s.limitlines > 0 && mapMax() > m_s.limitlines; }

    bool read(int side, std::string_view &line) { return m_in[side]->nextLine(line); }
    bool read(int side, QString &line)
    {
        std::string_view v;
        if (!read(side, v))
            return false;
        line = fromUtf8(v);
        return true;
    }

    // The titles: from the first line when the files start alike, which is then no row.
    void header(const std::vector<engine::Change> &changes)
    {
        if (!changes.empty() && (changes.front().line1 == 1 || changes.front().line2 == 1)) {
            m_model.setTitles({"Table", "without", "header", "not", "implemented", "yet"});
            return;
        }
        QString first;
        if (read(0, first)) {
            doingLine1 = 2;
            const std::vector<QString> titles = splitCells(first, m_separator);
            m_model.setTitles(QStringList(titles.begin(), titles.end()));
        }
        std::string_view ignored;
        if (read(1, ignored))
            doingLine2 = 2;
    }

    void skipTo(int start1, int start2)
    {
        // The readers only go forward, so lines before the range are read and dropped. A file that
        // ends early stops its loop.
        std::string_view l;
        while (doingLine1 < start1 && read(0, l))
            ++doingLine1;
        while (doingLine2 < start2 && read(1, l))
            ++doingLine2;
    }

    void doText(int n1, int n2, int line1, int line2)
    {
        // Without changed lines this is the closing call for the rest of the file, where line2 is
        // the last line to show, or 0 for all.
        if (n1 == 0 && n2 == 0) {
            tail(line2);
            return;
        }
        int limit = -1;
        if (m_context == 0)
            limit = 0;
        else if (m_context > 0 && line1 - doingLine1 > 2 * m_context + 2)
            limit = m_context;
        const bool leadingContext = doingLine1 != 1;
        for (int t = 0; doingLine1 < line1; ++t) {
            std::string_view e1, e2;
            // Both sides are read in step, though only the left text is shown. A line left out
            // still moves both counters.
            const bool got1 = read(0, e1);
            const bool got2 = read(1, e2);
            if (!got1 && !got2)
                break;
            const int remaining = line1 - doingLine1;
            if (limit == -1 || (t < limit && leadingContext) || remaining <= limit) {
                m_model.appendLine(e1, RowKind::Equal);
                addMapLines(m_w, 1);
            }
            ++doingLine1;
            ++doingLine2;
            if (overLimit())
                return;
        }
        // The gap moved both counters by the same amount, so a mismatch means that the change list
        // does not fit the lines read. The table says so in a row of its own and carries on.
        if (doingLine2 != line2) {
            const QString notice =
                QStringLiteral("**Bad alignment here!! %1 %2**").arg(doingLine2).arg(line2);
            m_model.appendLine(notice.toStdString(), RowKind::Notice);
            addMapLines(m_w, 1);
        }
        QString l1, l2;
        // One line against one line, or equal counts at a low parse level, are paired in order
        // without searching for the best match.
        if (n1 == n2 && (n1 == 1 || m_parse < 2)) {
            for (int i = 0; i < n1; ++i) {
                read(0, l1);
                read(1, l2);
                pair(l1, l2);
            }
            addChange(m_w, n1, "change", line1, n1, line2, n2);
            return;
        }
        // The whole block is read ahead, since matching needs all its lines. The counters move
        // later, as pair and alone add the rows.
        QStringList block1, block2;
        for (int i = 0; i < n1 && read(0, l1); ++i)
            block1 << l1;
        for (int i = 0; i < n2 && read(1, l2); ++i)
            block2 << l2;
        blocks(block1, block2, line1, line2);
    }

    void setSeparator(const QString &s)
    {
        m_separator = s;
        m_model.setSeparator(s);
    }

private:
    void pair(const QString &l1, const QString &l2)
    {
        m_model.appendPair(l1, l2, m_inline);
        ++doingLine1;
        ++doingLine2;
    }
    void alone(int side, const QString &line)
    {
        const QByteArray u = line.toUtf8();
        m_model.appendLine({u.constData(), size_t(u.size())},
                           side == 0 ? RowKind::New1 : RowKind::New2);
        ++(side == 0 ? doingLine1 : doingLine2);
    }

    void blocks(const QStringList &block1, const QStringList &block2, int line1, int line2)
    {
        // 64-bit, so that the product of two large blocks does not overflow.
        const long long n1 = block1.size(), n2 = block2.size();
        // Matching costs grow with n1 * n2: 50 by 100 lines are still matched, 60 by 90 are not
        // unless parse is 3 or more.
        if (n1 == 0 || n2 == 0 || m_parse < 2 || (n1 * n2 > 5000 && m_parse < 3)) {
            if (n1 == n2) {
                for (int i = 0; i < n1; ++i)
                    pair(block1[i], block2[i]);
            } else {
                // All left lines come first, then all right ones: 2 against 3 lines take 5 rows,
                // the count given to addChange below.
                for (const QString &l : block1)
                    alone(0, l);
                for (const QString &l : block2)
                    alone(1, l);
            }
            const char *type = n2 == 0 ? "new1" : n1 == 0 ? "new2" : "change";
            addChange(m_w, int(n1 == n2 ? n1 : n1 + n2), type, line1, int(n1), line2, int(n2));
            return;
        }
        // Matching this much can take a while, so the label is changed and drawn before it starts.
        if (n1 * n2 > 2000) {
            m_w.setEqLabel(QStringLiteral("!"));
            toolkit::flushDisplay(&m_w);
        }
        std::vector<std::string> b1, b2;
        for (const QString &l : block1)
            b1.push_back(l.toStdString());
        for (const QString &l : block2)
            b2.push_back(l.toStdString());
        // One letter per row: c or C takes a line from each side, d one from the left, a one from
        // the right. "cda" for 2 against 2 lines gives a pair, then a left line, then a right
        // line.
        const std::string codes = engine::compareBlocks(b1, b2, m_ignore, m_nocase);
        // Each row then becomes a change of its own; with an ancestor file the block stays one
        // change.
        const bool fine = m_finegrain && m_s.ancestorFile.empty();
        int t1 = 0, t2 = 0;
        for (const char code : codes) {
            switch (code) {
            case 'c':
            case 'C':
                pair(block1[t1], block2[t2]);
                if (fine)
                    addChange(m_w, 1, "change", line1 + t1, 1, line2 + t2, 1);
                ++t1;
                ++t2;
                break;
            case 'd':
                alone(0, block1[t1]);
                // The right side has no lines here; line2 + t2 only tells where the left line
                // belongs.
                if (fine)
                    addChange(m_w, 1, "new1", line1 + t1, 1, line2 + t2, 0);
                ++t1;
                break;
            case 'a':
                alone(1, block2[t2]);
                if (fine)
                    addChange(m_w, 1, "new2", line1 + t1, 0, line2 + t2, 1);
                ++t2;
                break;
            }
        }
        // The block is recorded as one change whose height is the number of codes, as each code
        // made one row.
        if (!fine)
            addChange(m_w, int(codes.size()), "change", line1, int(n1), line2, int(n2));
    }

    // The lines after the last block: from the right file only.
    void tail(int line2)
    {
        int limit = -1;
        if (m_context >= 0)
            limit = m_context;
        // With a limit of 500 and 480 lines in the map, 20 more are shown. After an overrun this
        // gives 0, so the tail adds nothing.
        if (m_s.limitlines > 0)
            limit = std::max(0, m_s.limitlines - mapMax());
        std::string_view l;
        for (int shown = 0; limit < 0 || shown < limit; ++shown) {
            // Only a range sets line2 above 0; the line with that number is the last one shown.
            if (line2 > 0 && doingLine2 > line2)
                break;
            if (!read(1, l))
                break;
            m_model.appendLine(l, RowKind::Equal);
            ++doingLine2;
            addMapLines(m_w, 1);
        }
    }

    DiffWindow &m_w;
    DiffSession &m_s;
    TableModel &m_model;
    // Index 0 is the left file and 1 the right. The readers belong to the caller and keep their
    // position between calls.
    engine::TextReader *m_in[2];
    QString m_separator;
    int m_parse = 2, m_context = -1;
    bool m_finegrain = false, m_nocase = false;
    std::string m_ignore;
    engine::StringOptions m_inline;
};

} // namespace

void fillTable(DiffWindow &window, const std::vector<engine::Change> &changes,
               engine::TextReader &left, engine::TextReader &right)
{
    TableView *view = tableView(window);
    if (!view)
        return;
    TableModel &model = *view->tableModel();
    const DiffSession &s = window.session();
    TableFill fill(window, model, left, right);
    // Needed before header, which cuts the titles with it, and before the first row, whose cells
    // the model counts.
    fill.setSeparator(QString::fromStdString(s.separator));
    fill.header(changes);
    // After header, because the titles come from the first line even when the range starts further
    // down. The range holds left start, left end, right start, right end.
    if (s.range)
        fill.skipTo((*s.range)[0], (*s.range)[2]);
    bool firstView = true;
    for (const engine::Change &c : changes) {
        fill.doText(c.n1, c.n2, c.line1, c.line2);
        if (fill.overLimit())
            break;
        if (firstView && fill.mapMax() > 100) {
            // The first screen while the rest is read.
            firstView = false;
            // Done once, so that the user sees rows early; later ones wait for the publish at the
            // end.
            model.publish();
            view->fitColumns(s.maxwidth);
            toolkit::flushDisplay(&window);
        }
    }
    // Zero counts lead doText straight to the tail. This also runs after the loop stopped at the
    // line limit, where the tail then shows nothing.
    if (s.range)
        fill.doText(0, 0, (*s.range)[1], (*s.range)[3]);
    else
        fill.doText(0, 0, 0, 0);
    model.publish();
    // Fitted again, because rows or columns added since the first screen may need more room.
    view->fitColumns(s.maxwidth);
}

} // namespace kelvo::diffwin
