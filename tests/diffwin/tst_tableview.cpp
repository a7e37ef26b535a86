// The table view: cutting lines into cells, the rows and titles a run gives, and how changed
// cells are drawn.

#include "common/guiapp.h"
#include "common/tempdir.h"
#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/overviewmap.h"
#include "diffwin/providers.h"
#include "diffwin/rowkind.h"
#include "diffwin/tableview.h"
#include "startup/preferences.h"

#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace kelvo::diffwin;
using kelvo::startup::Pref;

namespace {

// The cells are written with "|" between them. No cells and a single empty cell both give an empty
// string, so a caller that has to tell them apart also checks the size.
std::string joined(const std::vector<QString> &cells)
{
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i)
        out += (i ? "|" : "") + cells[i].toStdString();
    return out;
}

struct SplitCase
{
    // Shown by SCOPED_TRACE when a check fails, as all the cases share one loop.
    const char *name;
    const char *line;
    const char *separator;
    const char *cells; // joined by "|"
    // Needed beside `cells`: for the empty line it proves that there are 0 cells and not one empty
    // cell.
    size_t count;
};

} // namespace

TEST(SplitCells, Cases)
{
    // The cells keep their quotes and doubled quotes as written; only the cutting is tested.
    // Quotes protect a separator only when they open the field and are closed later: "a,b"
    // followed by c stays one cell, while the unclosed quote is cut at its comma. ",a,," has three
    // separators and so gives four cells, "", "a", "" and "". The separator is a set of
    // characters, each of which cuts on its own.
    const SplitCase cases[] = {
        {"plain", "a,b,c", ",", "a|b|c", 3},
        {"empty fields", ",a,,", ",", "|a||", 4},
        {"a quoted separator", "1,\"Rome, Italy\",x", ",", "1|\"Rome, Italy\"|x", 3},
        {"doubled quotes inside quotes", "\"say \"\"hi, you\"\"\",2", ",", "\"say \"\"hi, you\"\"\"|2",
         2},
        {"text after the closing quote", "\"a,b\"c,d", ",", "\"a,b\"c|d", 2},
        {"a quote that is never closed", "\"a,b", ",", "\"a|b", 2},
        {"a quote inside a field", "5\" disk,3", ",", "5\" disk|3", 2},
        {"every character of the separator", "a;b\tc", ";\t", "a|b|c", 3},
        {"tab", "x\ty", "\t", "x|y", 2},
        {"an empty line", "", ",", "", 0},
        {"no separator: every character", "abc", "", "a|b|c", 3},
        {"non-ASCII text", "é,ü", ",", "é|ü", 2},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QString> cells =
            splitCells(QString::fromUtf8(c.line), QString::fromUtf8(c.separator));
        EXPECT_EQ(joined(cells), c.cells);
        EXPECT_EQ(cells.size(), c.count);
    }
}

namespace {

// Every test calls run() first; the helpers then read the window it made through m_w.
class Table : public ::testing::Test
{
protected:
    // The application has to exist before any window. The preferences are read from a fresh home
    // directory, so the user's own file plays no part, and the shared providers are emptied before
    // install() so that nothing set by an earlier test stays.
    void SetUp() override
    {
        kelvo::test::guiApplication();
        std::ostringstream err;
        Pref().getOptions(m_home.path() + "/.kelvorc", err);
        Providers &p = providers();
        p = {};
        install(p);
    }
    // Deferred deletions need an event loop to be delivered, and none runs between tests, so they
    // are sent by hand once the windows are disposed of.
    void TearDown() override
    {
        for (DiffWindow *w : diffWindows())
            w->dispose();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // An empty separator leaves the run to find one, and a maxwidth of 0 leaves the columns
    // uncapped. Files and options go into the session before doDiff() reads them.
    DiffWindow &run(const std::string &left, const std::string &right, int maxwidth = 0,
                    const std::string &separator = {})
    {
        m_w = makeDiffWin(nullptr, {"-table"});
        DiffSession &s = m_w->session();
        setSideFile(s, Side::Left, m_dir.write("left.csv", left));
        setSideFile(s, Side::Right, m_dir.write("right.csv", right));
        s.maxwidth = maxwidth;
        s.separatorview = separator;
        m_w->show();
        QCoreApplication::processEvents();
        doDiff(*m_w);
        return *m_w;
    }
    TableModel &model() { return *tableView(*m_w)->tableModel(); }
    std::string titles()
    {
        std::string out;
        for (int c = 0; c < model().columnCount(); ++c)
            out += (c ? "|" : "") +
                   model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString();
        return out;
    }
    // The rows, one a line: a mark of the row's kind ("=" equal, "<" left only, ">" right only,
    // "~" changed pair, "!" message) and the cells as shown.
    std::string rows()
    {
        std::string out;
        for (int r = 0; r < model().rowCount(); ++r) {
            // Indexed by the number of the RowKind, so the marks stand in the order of the enum's
            // values and a new kind needs a mark of its own here.
            static const char marks[] = {'=', '<', '>', '~', '!'};
            out += marks[int(model().rowKind(r))];
            out += joined(model().rowCells(r)) + "\n";
        }
        return out;
    }
    // The changed cells: "row,column:left/right" each.
    std::string changes()
    {
        // A cell that only one side has leaves the other half empty, as in "0,0:1/". Each entry
        // ends in a blank, the last one too.
        std::string out;
        for (int r = 0; r < model().rowCount(); ++r)
            for (int c = 0; c < model().columnCount(); ++c)
                if (const auto ch = model().cellChange(r, c))
                    out += std::to_string(r) + "," + std::to_string(c) + ":" +
                           ch->w1.toStdString() + "/" + ch->w2.toStdString() + " ";
        return out;
    }
    // The colours a cell is drawn with.
    std::set<QRgb> cellColours(int row, int column)
    {
        // The viewport is drawn into an image and the pixels of the cell's rectangle are
        // collected. QRect's bottom and right still belong to the rectangle, hence <=. The mask
        // drops the alpha byte, so the results compare with plain 0xRRGGBB values.
        TableView *view = tableView(*m_w);
        const QImage image = view->viewport()->grab().toImage();
        const QRect rect = view->visualRect(model().index(row, column));
        std::set<QRgb> out;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                out.insert(image.pixel(x, y) & 0xffffff);
        return out;
    }

    kelvo::test::TempDir m_home, m_dir;
    // Set by run() and not owned here: TearDown() finds the windows through diffWindows(). After a
    // dispose() it is not used until the next run().
    DiffWindow *m_w = nullptr;
};

// Titles, rows and changes are written in the forms that the fixture's helpers of the same names
// return.
struct TableCase
{
    const char *name;
    std::string left, right;
    std::string titles, rows, changes;
};

} // namespace

TEST_F(Table, RowsTitlesAndChangedCells)
{
    const std::string head = "id,name,city\n";
    // Equal first lines become the titles and are no rows, so in the first case "1,2:Rome/Roma" is
    // the line of Bob, row 1 counted from 0, and its third cell. A changed cell shows the old text
    // directly followed by the new: 10 and 12 give "1012". The longest line sets the number of
    // columns, with empty titles where the head is shorter.
    const TableCase cases[] = {
        {"equal first lines give the titles", head + "1,Ann,Oslo\n2,Bob,Rome\n",
         head + "1,Ann,Oslo\n2,Bob,Roma\n", "id|name|city", "=1|Ann|Oslo\n~2|Bob|RomeRoma\n",
         "1,2:Rome/Roma "},
        {"different first lines: no titles yet", "a,b,x\n1,2,3\n", "a,c,x\n1,2,3\n",
         "Table|without|header|not|implemented|yet", "~a|bc|x\n=1|2|3\n", "0,1:b/c "},
        {"a changed number", head + "1,x,10\n", head + "1,x,12\n", "id|name|city",
         "~1|x|1012\n", "0,2:10/12 "},
        {"a left line with more fields", head + "1,x,y,z\n", head + "1,x\n",
         "id|name|city|", "~1|x|y|z\n", "0,2:y/ 0,3:z/ "},
        {"quoted separators are one cell", head + "1,\"Oslo, Norway\",a\n",
         head + "1,\"Oslo, Norway\",b\n", "id|name|city", "~1|\"Oslo, Norway\"|ab\n",
         "0,2:a/b "},
        {"rows of one side", head + "1,a,b\n2,c,d\n", head + "2,c,d\n3,e,f\n", "id|name|city",
         "<1|a|b\n=2|c|d\n>3|e|f\n", "0,0:1/ 0,1:a/ 0,2:b/ 2,0:/3 2,1:/e 2,2:/f "},
        {"ragged rows widen the table", head + "1\n2,b,c,d,e\n", head + "1\n2,b,c,d,e\n",
         "id|name|city||", "=1\n=2|b|c|d|e\n", ""},
        {"two empty files", "", "", "", "", ""},
        {"an empty file against a table", "", head + "1,a,b\n",
         "Table|without|header|not|implemented|yet", ">id|name|city\n>1|a|b\n",
         "0,0:/id 0,1:/name 0,2:/city 1,0:/1 1,1:/a 1,2:/b "},
    };
    for (const TableCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a window of its own, disposed of at the end of the round, so no rows
        // carry over.
        run(c.left, c.right);
        EXPECT_EQ(titles(), c.titles);
        EXPECT_EQ(rows(), c.rows);
        EXPECT_EQ(changes(), c.changes);
        m_w->dispose();
    }
}

TEST_F(Table, TheSeparatorIsFoundOrGiven)
{
    // No separator is given, so the one found is written back to the session. The last cell holds
    // 3 and then 4, shown as "34".
    run("a;b;c\n1;2;3\n", "a;b;c\n1;2;4\n");
    EXPECT_EQ(m_w->session().separatorview, ";");
    EXPECT_EQ(rows(), "~1|2|34\n");
    m_w->dispose();
    // A blank is given outright here, and is used for the titles as well as the rows.
    run("a b\n1 2\n", "a b\n1 3\n", 0, " ");
    EXPECT_EQ(titles(), "a|b");
    EXPECT_EQ(rows(), "~1|23\n");
}

TEST_F(Table, ChangedCellsAreDrawnInTheirColours)
{
    // At most 12 characters are shown: "10" and "12" fit together, while the texts of the second
    // row have to be cut.
    run("k,v\n1,10\n2,a long value that is cut\n", "k,v\n1,12\n2,another long value\n", 12,
        ",");
    // The expected backgrounds: the first behind the old text, the second behind the new, the
    // third behind the dots that mark a cut.
    const QRgb new1 = 0xa0ffa0, new2 = 0xe0e0ff, change = 0xffe0e0;
    const std::set<QRgb> changed = cellColours(0, 1);
    EXPECT_TRUE(changed.count(new1) && changed.count(new2)) << "old then new";
    EXPECT_FALSE(changed.count(change)) << "shown whole";
    const std::set<QRgb> cut = cellColours(1, 1);
    EXPECT_TRUE(cut.count(new1));
    EXPECT_TRUE(cut.count(change)) << "the dots of a cell cut short";
    const std::set<QRgb> plain = cellColours(0, 0);
    EXPECT_FALSE(plain.count(new1) || plain.count(new2) || plain.count(change));
    // New colours reach an open table at once.
    Pref().set("bgnew2", "#00ff00");
    // The grab draws the viewport anew, so no events have to be processed after the preference
    // changes.
    EXPECT_TRUE(cellColours(0, 1).count(0x00ff00));
}

TEST_F(Table, MaxwidthCapsTheColumns)
{
    const std::string wide(60, 'w');
    run("a,b\n1," + wide + "\n", "a,b\n1," + wide + "\n", 10, ",");
    TableView *view = tableView(*m_w);
    // The cap counts characters in widths of the digit 0. The column may be up to 10 pixels wider
    // than ten of them, which leaves room for a margin.
    const int ten = view->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10;
    EXPECT_LE(view->columnWidth(1), ten + 10);
    EXPECT_GT(view->columnWidth(1), ten);
    m_w->dispose();
    run("a,b\n1," + wide + "\n", "a,b\n1," + wide + "\n", 0, ",");
    // Without a cap the column is at least as wide as all 60 letters.
    EXPECT_GE(tableView(*m_w)->columnWidth(1),
              tableView(*m_w)->fontMetrics().horizontalAdvance(QString::fromStdString(wide)));
}

TEST_F(Table, TheChangeListAndMapFollowTheRows)
{
    std::string a = "n,v\n", b = "n,v\n";
    for (int i = 1; i <= 300; ++i) {
        a += std::to_string(i) + ",x\n";
        b += std::to_string(i) + (i % 100 == 0 ? ",y\n" : ",x\n");
    }
    run(a, b);
    ASSERT_EQ(model().rowCount(), 300);
    const auto &changes = *m_w->session().changes;
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].start, 99) << "the 100th row";
    EXPECT_EQ(changes[2].start, 299);
    EXPECT_EQ(m_w->session().mapMax, 300);
    // The window scrolls by the table's own scroll bar, so whatever follows yscroll follows the
    // table.
    EXPECT_EQ(m_w->widgets().yscroll, tableView(*m_w)->verticalScrollBar());
    EXPECT_EQ(model().rowKind(99), TableModel::RowKind::Changed);
}
