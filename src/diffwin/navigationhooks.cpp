/*
 * Fills the table returned by hooks() with small lambdas that forward to the navigation, map,
 * file-opening and option-saving functions, so the diff window reaches them through that table.
 * Single slots are assigned, while the pane bindings are appended to the windowBuilt list.
 */
#include "diffwin/navigationhooks.h"

#include "diffwin/diffwindow.h"
#include "diffwin/diffwinhooks.h"
#include "diffwin/navigation.h"
#include "diffwin/openfiles.h"
#include "diffwin/overviewmap.h"
#include "diffwin/saveoptions.h"

namespace kelvo::diffwin {

void installNavigationHooks()
{
    static bool installed = false;
    if (installed)
        return;
    // Guards the append to windowBuilt below: assigning a slot twice changes nothing, but a second
    // append would run bindNavigation twice on a new window.
    installed = true;
    DiffWinHooks &h = hooks();
    h.findDiff = [](DiffWindow &w, int direction) { findDiff(w, direction); };
    h.createMap = [](DiffWindow &w) { return createMap(w); };
    h.fileDrop = [](DiffWindow &w, const std::string &side, const std::vector<std::string> &files) {
        fileDrop(w, side, files);
    };
    h.openBoth = [](DiffWindow &w, bool forget) { openBoth(w, forget); };
    h.openLeft = [](DiffWindow &w) { openLeft(w); };
    h.openRight = [](DiffWindow &w) { openRight(w); };
    h.openAncestor = [](DiffWindow &w) { openAncestor(w); };
    h.openConflict = [](DiffWindow &w) { openConflict(w); };
    h.openPatch = [](DiffWindow &w) { openPatch(w); };
    h.openRev = [](DiffWindow &w) { openRev(w); };
    h.doPastePatch = [](DiffWindow &w) { doPastePatch(w); };
    h.saveOptions = [](DiffWindow &w) { saveOptions(w); };
    h.windowBuilt.push_back([](DiffWindow &w) { bindNavigation(w); });
}

} // namespace kelvo::diffwin
