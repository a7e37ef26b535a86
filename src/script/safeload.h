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

// Settings files above this size are refused.
inline constexpr size_t kMaxSettingsFileBytes = 4u << 20;

// Reads the file (a regular file of at most maxBytes) and evaluates it under a command, a time
// and a memory limit, in a process of its own, so that an endless loop, a memory bomb or a value
// that ends the interpreter cannot hang or end the caller. Values set before an error are still
// copied back; when the evaluation itself ends abnormally nothing is copied.
SafeLoadResult safeLoad(const std::string &file, const std::vector<SafeLoadTarget> &targets,
                        size_t maxBytes = kMaxSettingsFileBytes);

} // namespace kelvo::script
