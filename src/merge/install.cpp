#include "merge/install.h"

#include "diffwin/providers.h"
#include "merge/mergewindow.h"

namespace kelvo::merge {

void install(diffwin::Providers &p)
{
    p.merge.openMergeWindow = [](diffwin::DiffWindow &w) { makeMergeWin(w); };
}

} // namespace kelvo::merge
