#pragma once

// Tcl list syntax and Tcl's dictionary ordering, used wherever values are lists.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::script {

// Splits a Tcl list. On a malformed list returns nullopt and, when asked, Tcl's message
// (for example "unmatched open brace in list").
std::optional<std::vector<std::string>> splitList(std::string_view list,
                                                  std::string *error = nullptr);

// Joins elements into a well-formed list, quoting each as Tcl does.
std::string mergeList(const std::vector<std::string> &elements);

// One element quoted for a list ("" -> "{}", "a b" -> "{a b}", " " -> "{ }").
std::string quoteElement(std::string_view element);

// lsort -dictionary: case ignored except as a tie-break, digit runs compared as numbers.
// Returns <0, 0 or >0.
int dictionaryCompare(std::string_view a, std::string_view b);
inline bool dictionaryLess(std::string_view a, std::string_view b)
{
    return dictionaryCompare(a, b) < 0;
}

} // namespace kelvo::script
