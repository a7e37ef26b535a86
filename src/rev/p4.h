#pragma once

// The Perforce backend, through the client command "icmp4", which runs under the C shell.
// File names and revisions are arguments of the shell and reach icmp4 unchanged: they are
// never part of the shell's command text.

#include "rev/backend.h"
#include "rev/runner.h"

namespace kelvo::rev::P4 {

bool detect(const std::string &name);
// Nothing typed: the revision before the depot's head. Digits: that revision; a negative
// (or signed) number: the head revision plus it. Anything else is an error. No revisions for
// a whole tree.
Revisions ParseRevs(const std::string &file, const Revisions &typed);
void get(const std::string &file, const std::string &outFile, const std::string &revision);

const Backend &backend();

// "icmp4" followed by the fixed words (constants of the program) and the values (file names,
// revisions), as a command of the C shell. Empty values are left out.
Command icmp4(const std::vector<std::string> &words, const std::vector<std::string> &values);

// Reading the client's output (exposed for tests).
// Whether "icmp4 have" output names a file on the client: "//depot/a.c#3 - /ws/a.c".
bool haveListsFile(const std::string &output);
// The head revision in "icmp4 files" output ("//depot/a.c#5 - edit change 12 (text)" is 5), or
// -1 when there is none.
long headRevision(const std::string &output);

} // namespace kelvo::rev::P4
