#pragma once

// A text account of a compare tree: its directories, the top row's status and one line per
// row ("status relative/path", directories ending in "/"), depth first. The program writes it
// where KELVO_WINDOW_REPORT says once a comparison is complete, for tests of the whole program.

#include "dirdiff/comparetree.h"

#include <string>

namespace kelvo::dirdiff {

std::string treeReport(const CompareTree &tree);

} // namespace kelvo::dirdiff
