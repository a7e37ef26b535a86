#include "diffwin/sessionops.h"

#include "diffwin/diffwindow.h"
#include "diffwin/diffwinhooks.h"
#include "session/inputs.h"
#include "toolkit/display.h"
#include "toolkit/textpane.h"

#include <QApplication>
#include <QPointer>
#include <algorithm>
#include <stdexcept>

namespace kelvo::diffwin {

static std::string directoryOf(const std::string &file)
{
    const size_t slash = file.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// Shows, raises, lets pending events run and compares; nullptr when the window went away.
static DiffWindow *showAndRun(DiffWindow *w)
{
    QPointer<DiffWindow> guard(w);
    w->sessionChanged();
    w->show();
    w->raise();
    QCoreApplication::processEvents();
    if (!guard)
        return nullptr;
    if (hooks().doDiff)
        hooks().doDiff(*guard);
    return guard;
}

DiffWindow *newDiff(const std::string &file1, const std::string &file2,
                    const std::optional<std::array<int, 4>> &range)
{
    DiffWindow *w = makeDiffWin();
    toolkit::flushDisplay(w);
    DiffSession &s = w->session();
    s.leftDir = directoryOf(file1);
    s.leftFile = file1;
    s.leftLabel = file1;
    s.leftOK = 1;
    s.rightDir = directoryOf(file2);
    s.rightFile = file2;
    s.rightLabel = file2;
    s.rightOK = 1;
    s.mode.clear();
    s.view.clear();
    s.range = range;
    return showAndRun(w);
}

DiffWindow *cloneDiff(DiffWindow &other, const std::optional<std::array<int, 4>> &range)
{
    const DiffSession copy = other.session();
    DiffWindow *w = makeDiffWin(&other);
    toolkit::flushDisplay(w);
    w->session() = copy;
    if (range)
        w->session().range = range;
    return showAndRun(w);
}

void startConflictDiff(DiffWindow &window, const std::string &file)
{
    startConflictDiff(window.session(), file);
    window.sessionChanged();
}

void prepareConflict(DiffWindow &window)
{
    DiffSession &s = window.session();
    if (hooks().disallowEdit) {
        hooks().disallowEdit(window);
    } else {
        s.leftEdit = -1;
        s.rightEdit = -1;
    }
    splitConflictFile(s);
    window.sessionChanged();
    toolkit::flushDisplay(&window);
}

void cleanupConflict(DiffWindow &window)
{
    cleanupConflict(window.session());
    window.sessionChanged();
}

void prepareFiles(DiffWindow &window)
{
    DiffSession &s = window.session();
    s.cleanup = std::vector<std::string>{};
    if (s.mode == "rev") {
        if (!hooks().prepareRev)
            throw std::runtime_error("Revision control is not available in this build.");
        hooks().prepareRev(window);
        s.cleanup->push_back("rev");
    } else if (s.mode == "conflict") {
        prepareConflict(window);
        s.cleanup->push_back("conflict");
    }
    prepareInputsCommon(s);
    window.sessionChanged();
    const bool preprocesses =
        s.pluginpinfo && s.pluginpinfo->count("file") && s.pluginpinfo->at("file") == "1";
    if (s.plugin && preprocesses) {
        if (!hooks().preparePlugin)
            throw std::runtime_error("Plugins are not available in this build.");
        hooks().preparePlugin(window);
        s.cleanup->insert(s.cleanup->begin(), "plugin");
    }
}

void cleanupFiles(DiffWindow &window)
{
    DiffSession &s = window.session();
    const std::vector<std::string> steps = s.cleanup.value_or(std::vector<std::string>{});
    for (const std::string &step : steps) {
        if (step == "rev" && hooks().cleanupRev)
            hooks().cleanupRev(window);
        else if (step == "conflict")
            cleanupConflict(window);
        else if (step == "plugin" && hooks().cleanupPlugin)
            hooks().cleanupPlugin(window);
    }
    s.cleanup = std::vector<std::string>{};
}

void seeText(toolkit::TextPane &pane, int from, int to)
{
    const int last = std::max(1, pane.lineCount());
    auto clampLine = [last](int l) { return std::clamp(l, 1, last); };
    auto see = [&](int line) { pane.see(toolkit::TextPos{clampLine(line), 0}); };
    auto visible = [&](int line) { return pane.isVisible(toolkit::TextPos{clampLine(line), 0}); };
    see(to);
    see(from);
    see(from - 5);
    see(to + 5);
    if (!visible(from))
        pane.setTopLine(clampLine(from - 5));
    if (!visible(to))
        pane.setTopLine(clampLine(from));
}

void redoDiff(DiffWindow &window)
{
    if (!hooks().doDiff)
        return;
    if (window.isTableView()) {
        hooks().doDiff(window);
        return;
    }
    toolkit::TextPane *left = window.widgets().wDiff1;
    QWidget *vp = left->viewport();
    int first = left->indexAt(QPoint(0, 0)).line;
    // The last wholly visible line: a row cut off at the bottom would be scrolled into full
    // view by seeText and push the first line out.
    int last = std::min(left->indexAt(QPoint(vp->width() - 4, vp->height() - 4)).line,
                        left->topLine() + left->visibleLineCount() - 1);
    // seeText adds 5 lines on each side again.
    first += 5;
    last -= 5;
    if (last < first)
        last = first;
    QPointer<DiffWindow> guard(&window);
    hooks().doDiff(window);
    if (!guard)
        return;
    for (toolkit::TextPane *p : window.fourPanes())
        seeText(*p, first, last);
}

} // namespace kelvo::diffwin
