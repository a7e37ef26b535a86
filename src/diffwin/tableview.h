#pragma once

// The table view: two files of delimited records (comma-separated values and the like) shown as
// one table instead of two text panes. The comparison is the same as in the text view; each
// display line becomes one row, each field one cell, and a cell that differs shows the old and
// the new text one after the other in their colours.
//
// Rows: an equal line once (before a change block from the left file, in the tail from the
// right file); a line only on one side as a row of its own, all its cells in that side's
// colours; a changed pair as one row whose differing cells hold the left text followed by the
// right text (session `tablechanges`: cell key (row, column) -> left text, right text, inline
// differences). When the files' first lines are equal they give the column titles and are no
// row.
//
// The model keeps each row as the UTF-8 text of its line (both lines for a changed pair) in
// large shared blocks, about 16 bytes per row beside the text, and cuts a row into cells only
// when it is drawn: a million-row file is not copied into widgets. Cells wider than their
// column are cut by the view itself, which shows "..." (in the change colours on a changed
// cell); `maxwidth` caps every column's width.

#include "diffwin/sessiontypes.h"
#include "engine/strings.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::engine {
class TextReader;
struct Change;
} // namespace kelvo::engine

namespace kelvo::diffwin {

class DiffWindow;

// The cells of a line: it is cut at every character of `separator` (each one a separator of its
// own), except inside a field that starts with a double quote and has its closing quote on the
// line ("" inside is a quote); the quotes stay part of the cell. An empty separator makes every
// character a cell. An empty line has no cells.
std::vector<QString> splitCells(QStringView line, QStringView separator);

// The change of one cell as the colouring sees it: the left and the right text and their
// inline differences ("0 0 1 1" for a row that is only on one side).
struct CellChange
{
    QString w1, w2;
    std::string r;
};

class TableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum class RowKind : quint8 { Equal, New1, New2, Changed, Notice };

    // `session` holds the changed cells of paired rows (`tablechanges`); it outlives the model.
    TableModel(DiffSession *session, QObject *parent = nullptr);
    ~TableModel() override;

    // Empties the table, its titles and the session's changed cells.
    void clear();
    void setSeparator(const QString &separator);
    void setTitles(const QStringList &titles);

    // insertLineTable: one line as a row, from one side (Equal, New1, New2) or a message row.
    void appendLine(std::string_view utf8, RowKind kind);
    // insertMatchingLinesTable: a changed pair as one row; the differing cells are recorded.
    void appendPair(const QString &line1, const QString &line2,
                    const engine::StringOptions &options);
    // Makes the rows appended so far visible to the view (a run publishes its first screen
    // early and the rest at its end).
    void publish();

    int appendedRows() const { return int(m_rows.size()); }
    RowKind rowKind(int row) const;
    // The text a cell shows and its change, if it has one.
    QString cellText(int row, int column) const;
    std::optional<CellChange> cellChange(int row, int column) const;
    std::vector<QString> rowCells(int row) const;
    size_t memoryUse() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row
    {
        quint32 block = 0, offset = 0;
        quint32 length1 = 0; // bytes of the (left) line
        quint32 length2 = 0; // bytes of the right line of a pair
        RowKind kind = RowKind::Equal;
    };
    struct Block;
    Row store(std::string_view a, std::string_view b);
    QString lineText(const Row &row, bool right) const;
    int countCells(std::string_view utf8) const;
    void noteCells(int cells);

    DiffSession *m_session;
    QString m_separator;
    bool m_asciiSeparator = true;
    std::array<bool, 256> m_separatorBytes{}; // of an ASCII separator, by byte
    QStringList m_titles;
    std::vector<Row> m_rows;
    std::vector<std::unique_ptr<Block>> m_blocks;
    int m_published = 0;
    int m_columns = 0; // columns the view knows of
    int m_cells = 0;   // most cells of a row, or titles
    // The last row cut into cells, since a row is drawn cell by cell.
    mutable int m_cachedRow = -1;
    mutable std::vector<QString> m_cachedCells;
};

class TableView : public QTableView
{
    Q_OBJECT
public:
    TableView(DiffWindow &window, QWidget *parent);
    ~TableView() override;
    TableModel *tableModel() const { return m_model; }
    // Column widths from the titles and the first rows, capped by `maxwidth` (characters).
    void fitColumns(int maxwidth);
    QSize sizeHint() const override;

private:
    void applyFont(const QFont &font);
    TableModel *m_model;
    std::vector<int> m_watches;
};

// The table of a window in the table view (nullptr in the text view).
TableView *tableView(DiffWindow &window);
// Builds the table view's widgets into the window (the table provider).
void buildTable(DiffWindow &window);
// The start of a run: an empty table and no changed cells.
void clearTable(DiffWindow &window);
// The fill of a run in the table view: the rows for the change records, read from both inputs.
void fillTable(DiffWindow &window, const std::vector<engine::Change> &changes,
               engine::TextReader &left, engine::TextReader &right);

} // namespace kelvo::diffwin
