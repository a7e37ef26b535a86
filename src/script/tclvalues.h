#pragma once

// Tcl's readings of numbers, so that values typed by users are judged as Tcl judges them.

#include <optional>
#include <string>

namespace kelvo::script {

// "string is double -strict": Tcl's floating-point syntax, surrounding blanks allowed.
std::optional<double> parseDouble(const std::string &text);
// "string is integer -strict".
std::optional<long long> parseInteger(const std::string &text);

} // namespace kelvo::script
