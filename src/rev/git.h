#pragma once

// The Git backend. Every command gets settings that keep its output in the form read here
// whatever the user's configuration says (no colour, no quoted names, no pager, no line-end
// warnings on standard error).

#include "rev/backend.h"

namespace kelvo::rev::GIT {

bool detect(const std::string &name);
// "_" and "0" are HEAD, -N is the N-th older revision that touched the file on the
// first-parent line (the oldest one when there are fewer), anything else is Git's own.
Revisions ParseRevs(const std::string &file, const Revisions &typed);
void get(const std::string &file, const std::string &outFile, const std::string &revision);
std::string getPatch(const Revisions &revisions, const Files &files);
Revisions GetRevList(const std::string &name);
Files localChanges(const std::string &directory);
Report commitFile(const Files &files, const std::string &message);
Report revertFile(const Files &files);
std::string viewLog(const std::string &file, const Revisions &revisions);
void add(const std::string &file);
// The directory at a revision, as a read-only tree "<dir> (<revision>)" (revtree.h).
std::string mount(const std::string &dir, const std::string &revision);

const Backend &backend();

} // namespace kelvo::rev::GIT
