#pragma once

// The RCS backend: single files whose history is kept in a ",v" file, either in an "RCS"
// directory beside the working file or directly beside it. There are no trees, so no patch
// of one.

#include "rev/backend.h"

namespace kelvo::rev::RCS {

bool detect(const std::string &name);
// Revisions reach the client as typed; there are none for a whole tree.
Revisions ParseRevs(const std::string &file, const Revisions &typed);
// A full revision number the file does not have (1.9 when the head is 1.3) is an error, where
// the client itself would hand out the nearest lower revision.
void get(const std::string &file, const std::string &outFile, const std::string &revision);
// Always empty text.
std::string getPatch(const Revisions &revisions, const Files &files);

const Backend &backend();

} // namespace kelvo::rev::RCS
