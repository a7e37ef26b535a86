#pragma once

// The CVS backend. CVS numbers revisions per file (1.1, 1.2, ...) and has no revision of a
// whole tree, so revisions typed for the whole tree are ignored.

#include "rev/backend.h"

namespace kelvo::rev::CVS {

bool detect(const std::string &name);
// An integer n (with or without a sign) is the working revision with n added to its last
// number, at least 1: on 1.5, "-1" is 1.4, "2" is 1.7 and "0" is 1.5. Anything else (1.3, a
// tag) is CVS's own.
Revisions ParseRevs(const std::string &file, const Revisions &typed);
void get(const std::string &file, const std::string &outFile, const std::string &revision);
// Added and removed files are part of the patch; a tree without changes gives empty text.
std::string getPatch(const Revisions &revisions, const Files &files);
// The working revision of the file ("1.3"); "1.1" when the client cannot tell (a new file).
std::string GetCurrent(const std::string &file);
Report commitFile(const Files &files, const std::string &message);
std::string viewLog(const std::string &file, const Revisions &revisions);

const Backend &backend();

// The revision after "Working revision:" in "cvs status" output, empty when there is none.
std::string workingRevision(const std::string &status);

} // namespace kelvo::rev::CVS
