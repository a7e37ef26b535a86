#pragma once

// Which revision system controls a file or directory. Every system is recognised by the files
// it keeps in a working tree and by its client being on the search path; the first system in
// the probing order that recognises the name wins.

#include <string>
#include <vector>

namespace kelvo::rev {

// All systems in their default probing order.
const std::vector<std::string> &systemKeys();

// The key of the system controlling `name` ("GIT", "SVN", ...), or empty for none. An empty
// name means the current directory. `preference` is probed first. A name that does not exist
// is under no system. Answers for non-empty names are remembered for the rest of the process;
// a name that was not recognised is probed again next time.
std::string detectRevSystem(const std::string &name, const std::string &preference = "GIT");

// One system's rule (without the cache).
bool detectSystem(const std::string &key, const std::string &name);

// True when one of the candidate names exists in the starting directory (the current
// directory for an empty name, the name itself when it is a directory, else the directory
// holding it) or in one of its ancestors. A relative name climbs no higher than ".".
bool SearchUpwardsFromFile(const std::string &name, const std::vector<std::string> &candidates);

// Forgets every remembered answer (tests).
void forgetDetections();

} // namespace kelvo::rev
