#pragma once

// The Subversion backend. A revision is either Subversion's own (a number, HEAD, BASE, ...)
// or a full URL of the file on another branch or tag, possibly with "@" and a revision.

#include "rev/backend.h"

namespace kelvo::rev::SVN {

bool detect(const std::string &name);
// "_" and "0" are BASE; "-1" is the revision before the file last changed; -N is the N-th
// older revision in the file's log. A branch or tag name ("rel1", "rel1@120") becomes the
// file's URL there (with "@120"), when the file exists there. Anything else is the client's.
Revisions ParseRevs(const std::string &file, const Revisions &typed);
void get(const std::string &file, const std::string &outFile, const std::string &revision);
// Between two revisions, or between one and the working copy; with a branch or tag URL the
// branch's tree (that of the current directory) is compared.
std::string getPatch(const Revisions &revisions, const Files &files);
// The revision in which the file last changed; "1" when the client cannot tell.
std::string GetCurrent(const std::string &file);
// The revisions in the log of a file, directory or URL, newest first (at most 50); the list
// "1" when the client cannot tell.
Revisions GetRevList(const std::string &name);
std::string LookForBranch(const std::string &file, const std::string &name);
Files localChanges(const std::string &directory);
Report commitFile(const Files &files, const std::string &message);
Report revertFile(const Files &files);
std::string viewLog(const std::string &file, const Revisions &revisions);
// The directory at a revision (or at a branch's or tag's URL): a read-only tree
// "<dir> (<revision>)" (revtree.h).
std::string mount(const std::string &dir, const std::string &revision);

const Backend &backend();

// Reading the client's output (exposed for tests).
// The rest of the line that starts with `label` ("URL:", "Repository Root:") in "svn info"
// output, empty when there is none.
std::string infoField(const std::string &info, const std::string &label);
// The URL candidates for the file at `url` on the branch or tag `name`, in the order tried.
std::vector<std::string> branchCandidates(const std::string &url, const std::string &root,
                                          const std::string &name);
// The paths of "svn status" lines, each joined to the directory.
Files statusPaths(const std::string &directory, const std::string &status);

} // namespace kelvo::rev::SVN
