/*
 * Connects the merge to the diff window through two callbacks: one opens the merge window, the
 * other guards its unsaved work.
 */
#include "merge/install.h"

#include "diffwin/providers.h"
#include "merge/mergewindow.h"

namespace kelvo::merge {

void install(diffwin::Providers &p)
{
    p.merge.openMergeWindow = [](diffwin::DiffWindow &w) { makeMergeWin(w); };
    p.merge.confirmClose = [](diffwin::DiffWindow &w) {
        MergeWindow *m = mergeWindowOf(w);
        return !m || m->mayDiscard();
    };
}

} // namespace kelvo::merge
