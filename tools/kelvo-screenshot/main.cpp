// kelvo-screenshot SCENE FILE.png [SCENE FILE.png ...]: pictures of diff windows for a person
// to look at, each scene drawn in a fresh window and saved as a PNG. Scenes:
//   window      a window filled by hand: labels with long paths, a changed, a deleted and an
//               added line, the toolbar shown;
//   navigation  a 400-line comparison filled the way a run fills it, its third change shown;
//   zoom        the zoom balloon that a right press on a changed line of that window shows;
//   run         a real comparison of two generated 300-line files, on its third change.
//   edit        a comparison in edit mode: filler rows gray, a block copied, a line typed in;
//   table       two CSV files in the table view: titles, changed cells, rows of one side,
//               cells cut short by maxwidth, a row selected;
//   colours     the colour dialog, one background typed in and tested;
//   font        the font dialog;
//   patch       a unified patch of two files in the patch view, its first file highlighted.
// Best under a real X server (QT_QPA_PLATFORM=xcb, or Xvfb); QT_QPA_PLATFORM=offscreen works
// too. Exits with 2 on a bad command line, 1 when a picture could not be made or saved.

#include "diffwin/diffwindow.h"
#include "diffwin/colourdialogs.h"
#include "diffwin/dodiff.h"
#include "diffwin/editmode.h"
#include "diffwin/navigation.h"
#include "diffwin/providers.h"
#include "diffwin/overviewmap.h"
#include "diffwin/sessionops.h"
#include "diffwin/tableview.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/textpane.h"
#include "toolkit/windowregistry.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace kelvo::diffwin;
using kelvo::toolkit::TextPane;

namespace {

kelvo::startup::Preferences &prefs()
{
    return kelvo::startup::Pref();
}

// Preferences at their defaults with the toolbar shown; `small` also makes the panes 20 lines
// of 40 characters, as the navigation pictures were made.
void resetPreferences(bool small)
{
    std::ostringstream errors;
    prefs().getOptions("/nonexistent/kelvorc", errors);
    kelvo::startup::globals().debug = false;
    kelvo::startup::globals().defaultopts.clear();
    if (small) {
        prefs().set("lines", "20");
        prefs().set("linewidth", "40");
    }
    prefs().set("toolbar", "1");
}

// The providers as the program starts, and with the window's own features installed.
Providers &plainProviders()
{
    static Providers plain;
    return plain;
}
Providers &windowProviders()
{
    static Providers installed;
    return installed;
}

void disposeAll()
{
    for (DiffWindow *w : diffWindows())
        w->dispose();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool save(QWidget *widget, const QString &file)
{
    if (widget->grab().save(file))
        return true;
    std::fprintf(stderr, "kelvo-screenshot: cannot save %s\n", qPrintable(file));
    return false;
}

// A window filled by hand, without a comparison.
bool windowScene(const QString &file)
{
    resetPreferences(false);
    providers() = plainProviders();
    DiffWindow *w = makeDiffWin();
    w->session().leftLabel = "/home/user/project/src/very/long/path/to/the/left/file/main.c";
    w->session().rightLabel = "/home/user/project/src/very/long/path/to/the/right/file/main.c";
    w->sessionChanged();
    w->setEqLabel(" ");
    struct Row
    {
        const char *n1, *t1, *n2, *t2, *tag;
    } rows[] = {
        {"  1: ", "#include <stdio.h>", "  1: ", "#include <stdio.h>", ""},
        {"  2: ", "", "  2: ", "", ""},
        {"  3: ", "int main(void)", "  3: ", "int main(int argc, char **argv)", "change"},
        {"  4: ", "{", "  4: ", "{", ""},
        {"  5: ", "    puts(\"hello\");", "", "", "new1"},
        {"", "", "  5: ", "    printf(\"%d\\n\", argc);", "new2"},
        {"  6: ", "    return 0;", "  6: ", "    return 0;", ""},
        {"  7: ", "}", "  7: ", "}", ""},
    };
    DiffWidgets &wd = w->widgets();
    for (const Row &r : rows) {
        const QStringList tags = *r.tag ? QStringList{r.tag} : QStringList{};
        wd.wLine1->append(QString(r.n1) + "\n", tags);
        wd.wDiff1->append(QString(r.t1) + "\n", QString(r.tag) == "new2" ? QStringList{} : tags);
        wd.wLine2->append(QString(r.n2) + "\n", tags);
        wd.wDiff2->append(QString(r.t2) + "\n", QString(r.tag) == "new1" ? QStringList{} : tags);
    }
    wd.wLine1->tagAdd("hl0", {3, 0}, {4, 0});
    wd.wLine1->setTagBackground("hl0", QColor("yellow"));
    w->resize(1000, 420);
    w->show();
    if (!QTest::qWaitForWindowExposed(w)) {
        std::fprintf(stderr, "kelvo-screenshot: the window was not shown\n");
        return false;
    }
    QTest::qWait(200);
    return save(w, file);
}

// A block of the navigation fill: display lines [start, start + length) (0-based); a "new2"
// block has no left line numbers, a "new1" block no right ones.
struct Block
{
    int start;
    int length;
    std::string type = "change";
};

// Fills the four panes with `total` display lines the way a comparison fills them (as the
// navigation tests do): left line number = display line, right one = display line + 100.
void fill(DiffWindow &w, int total, const std::vector<Block> &blocks)
{
    auto &ws = w.widgets();
    for (TextPane *p : w.fourPanes())
        p->clear();
    clearMap(w);
    HighLightCount(w) = 0;
    highLightChange(w, -1);
    size_t next = 0;
    int d = 0;
    while (d < total) {
        if (next < blocks.size() && blocks[next].start == d) {
            const Block &b = blocks[next];
            const QString hl = QStringLiteral("hl%1").arg(HighLightCount(w));
            for (int i = 0; i < b.length; ++i, ++d) {
                const bool left = b.type != "new2", right = b.type != "new1";
                ws.wLine1->append(left ? QString("%1\n").arg(d + 1, 5) : QString("\n"),
                                  {hl, "change"});
                ws.wLine2->append(right ? QString("%1\n").arg(d + 101, 5) : QString("\n"),
                                  {hl, "change"});
                ws.wDiff1->append(left ? QString("left %1\n").arg(d + 1) : "\n",
                                  {left ? "change" : "padding"});
                ws.wDiff2->append(right ? QString("right %1\n").arg(d + 101) : "\n",
                                  {right ? "change" : "padding"});
            }
            addChange(w, b.length, b.type, b.start + 1, b.length, b.start + 101, b.length);
            nextHighlight(w);
            ++next;
        } else {
            ws.wLine1->append(QString("%1\n").arg(d + 1, 5), {"equal"});
            ws.wLine2->append(QString("%1\n").arg(d + 101, 5), {"equal"});
            ws.wDiff1->append(QString("same %1\n").arg(d + 1), {"equal"});
            ws.wDiff2->append(QString("same %1\n").arg(d + 1), {"equal"});
            addMapLines(w, 1);
            ++d;
        }
    }
    drawMap(w, -1);
}

DiffWindow *navigationWindow()
{
    resetPreferences(true);
    providers() = windowProviders();
    providers().comparison.runComparison = [](DiffWindow &) {};
    DiffWindow *w = makeDiffWin();
    w->show();
    QCoreApplication::processEvents();
    fill(*w, 400,
         {{12, 3}, {60, 2, "new1"}, {140, 6, "new2"}, {230, 1}, {330, 12, "new2"}, {395, 1}});
    w->resize(900, 600);
    QTest::qWait(100);
    showDiff(*w, 2);
    QTest::qWait(100);
    return w;
}

bool navigationScene(const QString &file)
{
    return save(navigationWindow(), file);
}

// The zoom balloon over a changed line, beside it.
bool zoomScene(const QString &file)
{
    DiffWindow *w = navigationWindow();
    TextPane *left = w->widgets().wDiff1;
    const QPoint at(20, left->lineRect(141).center().y());
    QTest::mousePress(left->viewport(), Qt::RightButton, {}, at);
    QTest::qWait(100);
    QWidget *zoom = zoomBalloon(*w);
    const bool saved = zoom && save(zoom, file);
    if (!zoom)
        std::fprintf(stderr, "kelvo-screenshot: no zoom balloon\n");
    QTest::mouseRelease(left->viewport(), Qt::RightButton, {}, at);
    return saved;
}

bool runScene(const QString &file)
{
    resetPreferences(true);
    providers() = windowProviders();
    QTemporaryDir dir;
    auto write = [&](const std::string &name, const std::string &text) {
        const std::string p = (dir.path() + "/").toStdString() + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    };
    std::string a, b;
    for (int i = 1; i <= 300; ++i) {
        a += "line " + std::to_string(i) + (i % 37 == 0 ? " old\n" : "\n");
        if (i % 53 != 0)
            b += "line " + std::to_string(i) + (i % 37 == 0 ? " new\n" : "\n");
        if (i % 71 == 0)
            b += "added after " + std::to_string(i) + "\n";
    }
    DiffWindow *w = newDiff(write("a.txt", a), write("b.txt", b));
    if (!w) {
        std::fprintf(stderr, "kelvo-screenshot: the comparison made no window\n");
        return false;
    }
    w->resize(900, 600);
    QTest::qWait(100);
    findDiff(*w, +1);
    findDiff(*w, +1);
    QTest::qWait(100);
    return save(w, file);
}

std::string writeTemp(const QTemporaryDir &dir, const std::string &name, const std::string &text)
{
    const std::string p = (dir.path() + "/").toStdString() + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

bool editScene(const QString &file)
{
    resetPreferences(true);
    providers() = windowProviders();
    QTemporaryDir dir;
    const std::string a = "int main(void)\n{\n    int a = 1;\n    int b = 2;\n    int c = 3;\n"
                          "    return a + b;\n}\n";
    const std::string b = "int main(int argc, char **argv)\n{\n    int a = argc;\n"
                          "    return a;\n}\n";
    DiffWindow *w = newDiff(writeTemp(dir, "a.c", a), writeTemp(dir, "b.c", b));
    if (!w)
        return false;
    allowEdit(*w);
    TextPane *right = w->widgets().wDiff2;
    right->setCursorPos({1, 9});
    QTest::keyClicks(right, "/* edited */ ");
    w->resize(900, 300);
    QTest::qWait(100);
    return save(w, file);
}

bool tableScene(const QString &file)
{
    resetPreferences(false);
    providers() = windowProviders();
    QTemporaryDir dir;
    const std::string a = "id,name,city,amount\n1,Ann,Oslo,10\n2,Bob,\"Rome, Italy\",20\n"
                          "3,Cid,Paris,30\n4,Dee,Lima,40\n5,Eve,Kyiv,50\n";
    const std::string b = "id,name,city,amount\n1,Ann,Oslo,12\n2,Bob,\"Rome, Lazio\",20\n"
                          "3,Cid,Paris,30\n3b,New,Row,35,extra field\n4,Dee,Lima,40\n"
                          "5,Eve,Kyiv,a rather long amount cut short by maxwidth\n";
    DiffWindow *w = makeDiffWin(nullptr, {"-table"});
    setSideFile(w->session(), Side::Left, writeTemp(dir, "a.csv", a));
    setSideFile(w->session(), Side::Right, writeTemp(dir, "b.csv", b));
    w->session().maxwidth = 20;
    w->show();
    QCoreApplication::processEvents();
    doDiff(*w);
    tableView(*w)->selectRow(3);
    w->resize(900, 360);
    QTest::qWait(100);
    return save(w, file);
}

bool coloursScene(const QString &file)
{
    resetPreferences(false);
    ColourDialog *d = makePrefWin();
    d->entry("bgchange")->setText("LightGoldenrod1");
    Q_EMIT d->entry("bgchange")->textEdited("LightGoldenrod1");
    d->testColor();
    QTest::qWait(100);
    const bool ok = save(d, file);
    d->close();
    return ok;
}

bool fontScene(const QString &file)
{
    resetPreferences(false);
    chFont();
    FontDialog *d = makeFontWin();
    QTest::qWait(100);
    const bool ok = save(d, file);
    d->close();
    return ok;
}

// A patch of two files: a changed pair, a block of two lines against one, an added line.
bool patchScene(const QString &file)
{
    resetPreferences(true);
    providers() = windowProviders();
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/fix.patch").toStdString();
    std::ofstream(path, std::ios::binary)
        << "diff --git a/src/main.c b/src/main.c\n"
           "--- a/src/main.c\n"
           "+++ b/src/main.c\n"
           "@@ -10,7 +10,6 @@ int main(void)\n"
           " {\n"
           "     int count = 0;\n"
           "-    puts(\"hello\");\n"
           "-    puts(\"world\");\n"
           "+    printf(\"hello, world\\n\");\n"
           "     count++;\n"
           "-    return 0;\n"
           "+    return count;\n"
           " }\n"
           "diff --git a/README b/README\n"
           "--- a/README\n"
           "+++ b/README\n"
           "@@ -1,3 +1,4 @@\n"
           " Kelvo\n"
           "+A viewer of differences.\n"
           " \n"
           " Build with cmake.\n";
    DiffWindow *w = makeDiffWin();
    w->session().mode = "patch";
    w->session().patchFile = path;
    w->session().patchData = std::string();
    w->show();
    QCoreApplication::processEvents();
    providers().comparison.runComparison(*w);
    w->resize(900, 600);
    QTest::qWait(100);
    findDiff(*w, +1);
    QTest::qWait(100);
    return save(w, file);
}

const std::map<std::string, std::function<bool(const QString &)>> &scenes()
{
    static const std::map<std::string, std::function<bool(const QString &)>> all = {
        {"window", windowScene},
        {"navigation", navigationScene},
        {"zoom", zoomScene},
        {"run", runScene},
        {"edit", editScene},
        {"table", tableScene},
        {"colours", coloursScene},
        {"font", fontScene},
        {"patch", patchScene},
    };
    return all;
}

int usage()
{
    std::fprintf(stderr, "usage: kelvo-screenshot SCENE FILE.png [SCENE FILE.png ...]\nscenes:");
    for (const auto &[name, scene] : scenes())
        std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::pair<std::string, QString>> todo;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc || !scenes().count(argv[i]))
            return usage();
        todo.emplace_back(argv[i], QString::fromLocal8Bit(argv[i + 1]));
    }
    if (todo.empty())
        return usage();
    QApplication app(argc, argv);
    install(windowProviders());
    int status = 0;
    for (const auto &[name, file] : todo) {
        if (!scenes().at(name)(file))
            status = 1;
        disposeAll();
    }
    providers() = plainProviders();
    return status;
}
