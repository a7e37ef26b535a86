#pragma once

// Evaluation of untrusted settings files in a fresh safe interpreter.

#include <map>
#include <string>
#include <vector>

namespace kelvo::script {

// A variable the file may set. For an array, only elements whose keys already exist in
// *array are copied back; for a plain variable, its value is copied when the file set it.
struct SafeLoadTarget
{
    std::string name;
    std::map<std::string, std::string> *array = nullptr;
    std::string *scalar = nullptr;
};

struct SafeLoadResult
{
    bool ok = true;
    std::string error; // Tcl's message when the file could not be read or evaluated
};

// Reads and evaluates the file under a command and a time limit, so that an endless loop
// cannot hang the caller. Values set before an error are still copied back.
SafeLoadResult safeLoad(const std::string &file, const std::vector<SafeLoadTarget> &targets);

} // namespace kelvo::script
