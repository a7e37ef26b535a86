#pragma once

// The Mercurial backend. Commands run in plain mode (HGPLAIN), never interactively.

#include "rev/backend.h"

namespace kelvo::rev::HG {

bool detect(const std::string &name);
// "_" and "0" are "tip"; a negative number is one further back than Mercurial reads it, so
// that -1 is the revision before the tip.
Revisions ParseRevs(const std::string &file, const Revisions &typed);
void get(const std::string &file, const std::string &outFile, const std::string &revision);
std::string getPatch(const Revisions &revisions, const Files &files);
Report commitFile(const Files &files, const std::string &message);
Report revertFile(const Files &files);
std::string viewLog(const std::string &file, const Revisions &revisions);
// The directory at a revision: a read-only tree "<top> (<revision>)" of the whole repository
// (revtree.h); the path returned points to the directory in it.
std::string mount(const std::string &dir, const std::string &revision);

const Backend &backend();

} // namespace kelvo::rev::HG
