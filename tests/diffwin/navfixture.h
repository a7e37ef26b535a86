#pragma once

// Shared set-up of the navigation, map and opening tests: the application, preferences at
// their defaults, the providers installed, and a window whose four panes and change list are
// filled the way a comparison fills them.

#include "common/guiapp.h"
#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "diffwin/navigation.h"
#include "diffwin/providers.h"
#include "diffwin/overviewmap.h"
#include "startup/preferences.h"
#include "toolkit/textpane.h"
#include "toolkit/windowregistry.h"

#include <QTest>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << "{" << l.join("|").toStdString() << "}";
}

namespace navtest {

inline kelvo::startup::Preferences &prefs()
{
    return kelvo::startup::Pref();
}

// A block of the fill: display lines [start, start + length) (0-based) with a type; a
// "new2" block has no left line numbers, a "new1" block no right ones.
struct Block
{
    int start;
    int length;
    std::string type = "change";
};

// Fills the four panes with `total` display lines; left line number = display line, right
// line number = display line + 100 (so the sides can be told apart).
inline void fill(kelvo::diffwin::DiffWindow &w, int total, const std::vector<Block> &blocks,
                 int textWidth = 0)
{
    using namespace kelvo::diffwin;
    auto &ws = w.widgets();
    for (kelvo::toolkit::TextPane *p : w.fourPanes())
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
                const QString pad = textWidth > 0 ? QString(textWidth, QLatin1Char('x')) : "";
                ws.wDiff1->append(left ? QString("left %1%2\n").arg(d + 1).arg(pad) : "\n",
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

class NavTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kelvo::test::guiApplication();
        std::ostringstream errors;
        prefs().getOptions("/nonexistent/kelvorc", errors);
        prefs().set("lines", "20");
        prefs().set("linewidth", "40");
        kelvo::diffwin::Providers &p = kelvo::diffwin::providers();
        p = {};
        kelvo::diffwin::install(p);
        p.comparison.runComparison = [this](kelvo::diffwin::DiffWindow &w) { runs.push_back(&w); };
    }
    void TearDown() override
    {
        kelvo::diffwin::providers().comparison.runComparison = nullptr;
        for (kelvo::diffwin::DiffWindow *w : kelvo::diffwin::diffWindows())
            w->dispose();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A shown window, laid out.
    kelvo::diffwin::DiffWindow *window()
    {
        kelvo::diffwin::DiffWindow *w = kelvo::diffwin::makeDiffWin();
        w->show();
        QCoreApplication::processEvents();
        return w;
    }

    std::vector<kelvo::diffwin::DiffWindow *> runs; // windows doDiff was called on
};

} // namespace navtest
