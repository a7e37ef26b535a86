#pragma once

// The engine's Tcl commands, for interpreters that scripts (plugins, the kelvo-engine
// driver, tests) run in:
//
//   diffFiles ?opts? file1 file2        -> {line1 n1 line2 n2} ... (or match lists)
//   diffLists ?opts? list1 list2        -> the same, 0-based
//   diffStrings ?opts? line1 line2      -> piece list
//   diffStrings2 ?opts? line1 line2     -> piece list
//   compareFiles ?opts? file1 file2     -> 1 or 0
//   compareBlocks ?-b|-w? ?-nocase? block1 block2 -> list of codes c C d a
//   CompareLines ?-b|-w? ?-nocase? line1 line2    -> score
// and the read-only variables version ("0.3.10") and implementation ("c").

#include <string>

typedef struct Tcl_Interp Tcl_Interp;

namespace kelvo::engine {

// Creates the commands and variables in the namespace ns ("" for the global one, else for
// example "::kelvo"), which must exist or is created.
void registerTclCommands(Tcl_Interp *interp, const std::string &ns = "");

} // namespace kelvo::engine
