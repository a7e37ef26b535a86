/*
 * Records changes and their running line total in the session, counts closed blocks in one counter
 * shared by the whole process, and scrolls the four panes to a change. Drawing the map does
 * nothing here, and highlighting only stores the number.
 */
#include "diffwin/navstubs.h"
#include "diffwin/diffwindow.h"
#include "toolkit/panegroup.h"
#include "toolkit/textpane.h"
namespace kelvo::diffwin {
int &HighLightCount()
{
    static int count = 0;
    return count;
}
void clearMap(DiffWindow &w)
{
    w.session().changes.emplace();
    w.session().mapMax = 0;
    w.session().mapNoChange = 0;
}
void addChange(DiffWindow &w, int length, const std::string &type, int line1, int n1, int line2,
               int n2)
{
    auto &s = w.session();
    if (!type.empty() && s.mapNoChange.value_or(0) == 0) {
        if (!s.changes)
            s.changes.emplace();
        s.changes->push_back({s.mapMax.value_or(0), length, type, line1, n1, line2, n2});
    }
    s.mapMax = s.mapMax.value_or(0) + length;
}
void addMapLines(DiffWindow &w, int n) { w.session().mapMax = w.session().mapMax.value_or(0) + n; }
void drawMap(DiffWindow &, int) {}
void highLightChange(DiffWindow &w, int n) { w.session().currHighLight = n; }
void showDiff(DiffWindow &w, int n)
{
    highLightChange(w, n);
    const auto &c = w.session().changes;
    if (c && n >= 0 && n < static_cast<int>(c->size()))
        for (auto *p : w.fourPanes())
            p->setTopLine((*c)[n].start + 1);
}
void nextHighlight(DiffWindow &) { ++HighLightCount(); }
} // namespace kelvo::diffwin
