/*
 * Opens diff windows on files or on a copy of another window's session, and runs the steps around
 * a comparison. The window's session record is the shared state: these functions fill it in, then
 * call sessionChanged so that the window follows. Fetching revisions, plugins, editing and the
 * comparison itself come from providers(), whose entries may be unset. prepareFiles notes each
 * step in the record's cleanup list, and cleanupFiles works through that list.
 */
#include "diffwin/sessionops.h"

#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "session/inputs.h"
#include "toolkit/display.h"
#include "toolkit/textpane.h"

#include <QPointer>
#include <algorithm>
#include <stdexcept>

namespace kelvo::diffwin {

// Shows and raises the window, draws it and compares.
static DiffWindow *showAndRun(DiffWindow *w)
{
    // The window is brought up to date and drawn before the comparison starts, so that it is on
    // screen with its labels while a long run goes on.
    w->sessionChanged();
    w->show();
    w->raise();
    toolkit::flushDisplay(w);
    if (const auto &run = providers().comparison.runComparison)
        run(*w);
    return w;
}

DiffWindow *newDiff(const std::string &file1, const std::string &file2,
                    const std::optional<std::array<int, 4>> &range)
{
    DiffWindow *w = makeDiffWin();
    toolkit::flushDisplay(w);
    DiffSession &s = w->session();
    session::setSideFile(s, session::Side::Left, file1);
    session::setSideFile(s, session::Side::Right, file2);
    s.mode.clear();
    s.view.clear();
    s.range = range;
    return showAndRun(w);
}

DiffWindow *cloneDiff(DiffWindow &other, const std::optional<std::array<int, 4>> &range)
{
    // The record is copied before the flush, so changes to `other` while events are processed do
    // not reach the clone.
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
    if (providers().editing.forbidEditing) {
        providers().editing.forbidEditing(window);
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
    // The list must hold a value before the steps append to it. Each step is added after it
    // succeeded, so when a later one throws, the list names just what was done.
    s.cleanup = std::vector<std::string>{};
    if (s.mode.empty())
        session::captureStreamInputs(s);
    if (s.mode == "rev") {
        if (!providers().revision.fetchRevisions)
            throw std::runtime_error("Revision control is not available in this build.");
        providers().revision.fetchRevisions(window);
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
        if (!providers().plugins.preprocessInputs)
            throw std::runtime_error("Plugins are not available in this build.");
        providers().plugins.preprocessInputs(window);
        // Put in front because cleanupFiles goes from front to back: after "rev" the list is
        // "plugin", "rev", and the last preparation is undone first.
        s.cleanup->insert(s.cleanup->begin(), "plugin");
    }
}

void cleanupFiles(DiffWindow &window)
{
    DiffSession &s = window.session();
    // A copy, so that a step which changes the record's list does not disturb the loop.
    const std::vector<std::string> steps = s.cleanup.value_or(std::vector<std::string>{});
    for (const std::string &step : steps) {
        if (step == "rev" && providers().revision.removeRevisions)
            providers().revision.removeRevisions(window);
        else if (step == "conflict")
            cleanupConflict(window);
        else if (step == "plugin" && providers().plugins.removePreprocessed)
            providers().plugins.removePreprocessed(window);
    }
    s.cleanup = std::vector<std::string>{};
}

void seeText(toolkit::TextPane &pane, int from, int to)
{
    const int last = std::max(1, pane.lineCount());
    auto clampLine = [last](int l) { return std::clamp(l, 1, last); };
    auto see = [&](int line) { pane.see(toolkit::TextPos{clampLine(line), 0}); };
    auto visible = [&](int line) { return pane.isVisible(toolkit::TextPos{clampLine(line), 0}); };
    // The start is requested after the end so that it wins when both do not fit. The margin
    // requests may push either end out again, which the two checks below correct.
    see(to);
    see(from);
    see(from - 5);
    see(to + 5);
    if (!visible(from))
        pane.setTopLine(clampLine(from - 5));
    if (!visible(to))
        pane.setTopLine(clampLine(from));
}

bool mayReplaceFiles(DiffWindow &window)
{
    const EditingProvider &editing = providers().editing;
    // Without a provider for the question there is nothing to confirm, and the answer is yes.
    if (!editing.confirmRerun)
        return true;
    if (!editing.confirmRerun(window))
        return false;
    if (editing.resetEditing)
        editing.resetEditing(window);
    return true;
}

void redoDiff(DiffWindow &window)
{
    if (!providers().comparison.runComparison)
        return;
    if (window.isTableView()) {
        providers().comparison.runComparison(window);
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
    // The window may be closed while the comparison runs; its panes are touched afterwards only if
    // it still exists.
    QPointer<DiffWindow> guard(&window);
    providers().comparison.runComparison(window);
    if (!guard)
        return;
    for (toolkit::TextPane *p : window.fourPanes())
        seeText(*p, first, last);
}

} // namespace kelvo::diffwin
