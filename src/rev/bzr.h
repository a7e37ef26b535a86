#pragma once

// The Bazaar backend (also served by Breezy's "bzr").

#include "rev/backend.h"

namespace kelvo::rev::BZR {

bool detect(const std::string &name);
// "_" and "0" are the latest revision, and a negative number is one further back than Bazaar
// reads it, so that -1 is the revision before the latest as with the other systems.
Revisions ParseRevs(const std::string &file, const Revisions &typed);
void get(const std::string &file, const std::string &outFile, const std::string &revision);
std::string getPatch(const Revisions &revisions, const Files &files);

const Backend &backend();

} // namespace kelvo::rev::BZR
