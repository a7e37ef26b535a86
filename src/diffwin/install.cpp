#include "diffwin/providers.h"

#include "diffwin/alignment.h"
#include "diffwin/colourdialogs.h"
#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/editmode.h"
#include "diffwin/navigation.h"
#include "diffwin/openfiles.h"
#include "diffwin/overviewmap.h"
#include "diffwin/printing.h"
#include "diffwin/saveoptions.h"
#include "diffwin/sessionops.h"
#include "diffwin/tableview.h"

namespace kelvo::diffwin {

Providers &providers()
{
    static Providers p;
    return p;
}

void install(Providers &p)
{
    p.comparison.runComparison = [](DiffWindow &w) { doDiff(w); };
    p.comparison.rerunComparison = [](DiffWindow &w) { redoDiff(w); };
    p.comparison.openPrintDialog = [](DiffWindow &w) { doPrint(w, false); };
    p.comparison.printQuietly = [](DiffWindow &w) { return PrintDiffs(w, true); };

    p.navigation.stepToChange = [](DiffWindow &w, int direction) { findDiff(w, direction); };
    p.navigation.createMap = [](DiffWindow &w) { return createMap(w); };

    p.opening.chooseBoth = [](DiffWindow &w, bool forget) { openBoth(w, forget); };
    p.opening.chooseLeft = [](DiffWindow &w) { openLeft(w); };
    p.opening.chooseRight = [](DiffWindow &w) { openRight(w); };
    p.opening.chooseAncestor = [](DiffWindow &w) { openAncestor(w); };
    p.opening.chooseConflict = [](DiffWindow &w) { openConflict(w); };
    p.opening.choosePatch = [](DiffWindow &w) { openPatch(w); };
    p.opening.chooseRevision = [](DiffWindow &w) { openRev(w); };
    p.opening.pastePatch = [](DiffWindow &w) { doPastePatch(w); };
    p.opening.dropFiles = [](DiffWindow &w, const std::string &side,
                             const std::vector<std::string> &files) { fileDrop(w, side, files); };

    p.editing.allowEditing = [](DiffWindow &w) { allowEdit(w); };
    p.editing.resetEditing = [](DiffWindow &w) { resetEdit(w); };
    p.editing.forbidEditing = [](DiffWindow &w) { disallowEdit(w); };
    p.editing.addMenuEntries = [](QMenu *menu, DiffWindow &w, int side, std::optional<int> block,
                                  QPoint pos) {
        return editMenu(menu, w, side == 2 ? Side::Right : Side::Left, block, pos);
    };
    p.editing.confirmClose = [](DiffWindow &w) { return mayDiscardEdits(w); };
    p.editing.confirmRerun = [](DiffWindow &w) { return mayDiscardEdits(w, true); };

    p.alignment.clearAlignment = [](DiffWindow &w) { clearAlign(w); };
    p.alignment.addMenuEntries = [](QMenu *menu, DiffWindow &w, int side, QPoint pos) {
        return alignMenu(menu, w, side == 2 ? Side::Right : Side::Left, pos);
    };

    p.table.layOutTable = [](DiffWindow &w) { buildTable(w); };

    p.settings.saveDefaults = [](DiffWindow &w) { saveOptions(w); };
    p.settings.chooseColours = [](DiffWindow &w) { makePrefWin(&w); };
    p.settings.chooseFont = [](DiffWindow &w) { makeFontWin(&w); };

    p.bindWindow.push_back([](DiffWindow &w) { bindNavigation(w); });
    p.bindWindow.push_back([](DiffWindow &w) { bindEditing(w); });
    p.bindWindow.push_back([](DiffWindow &w) { SetupAlignDrag(w); });
}

} // namespace kelvo::diffwin
