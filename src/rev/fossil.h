#pragma once

// The Fossil backend.

#include "rev/backend.h"

namespace kelvo::rev::FOSSIL {

bool detect(const std::string &name);
// "_" and "0" are "current", "-1" is "previous", -N is the N-th older check-in on the current
// branch that touched the file (the oldest one when there are fewer).
Revisions ParseRevs(const std::string &file, const Revisions &typed);
void get(const std::string &file, const std::string &outFile, const std::string &revision);
std::string getPatch(const Revisions &revisions, const Files &files);
Revisions GetRevList(const std::string &name);
Files localChanges(const std::string &directory);
Report commitFile(const Files &files, const std::string &message);
Report revertFile(const Files &files);
// The directory at a check-in: a read-only tree "<top> (<revision>)" of the whole check-out
// (revtree.h); the path returned points to the directory in it. An unknown check-in fails
// with "No such fossil revision: " and its name.
std::string mount(const std::string &dir, const std::string &revision);

const Backend &backend();

// Reading the client's listings (exposed for tests).
// The current branch from "fossil branch list", empty when no line is marked.
std::string currentBranch(const std::string &branchList);
struct TimelineEntry
{
    std::string id;
    std::vector<std::string> tags;
};
// The check-in entries of a "fossil timeline" listing, newest first.
std::vector<TimelineEntry> timelineEntries(const std::string &timeline);

} // namespace kelvo::rev::FOSSIL
