#pragma once

// The ClearCase backend. Versions are paths: a stream is a path of branch names
// ("/main/rel"), a version a stream followed by a number ("/main/rel/5"), and typed versions
// are relative to the working file's stream the way file names are relative to a current
// directory.

#include "rev/backend.h"

namespace kelvo::rev::CT {

bool detect(const std::string &name);
// Nothing typed: the working file's version. "5": version 5 of the current stream; ".": its
// latest; "-1": the working file's predecessor (whatever else was typed); "-3": the latest
// minus 3, at least 0; "../5", "..": in the parent stream; "/main/x/4", "/main/x": that
// version, or that stream's latest; "rel", "rel/5": a stream named so anywhere in the file's
// history. No revisions for a whole tree.
Revisions ParseRevs(const std::string &file, const Revisions &typed);
// An empty version is the working file's.
void get(const std::string &file, const std::string &outFile, const std::string &revision);
// Always empty text.
std::string getPatch(const Revisions &revisions, const Files &files);
StreamVersion current(const std::string &file);

const Backend &backend();

// Reading the client's output (exposed for tests).
// The version a "cleartool ls" line names: the one a checked-out file came from, else the one
// selected; empty when the line names none.
std::string listedVersion(const std::string &lsOutput);
// The version paths of "cleartool lshistory -short" lines (the text after each line's last
// "@").
std::vector<std::string> historyVersions(const std::string &history);
// A version path joined to a stream, with "." and ".." resolved.
std::string joinVersion(const std::string &stream, const std::string &version);

} // namespace kelvo::rev::CT
