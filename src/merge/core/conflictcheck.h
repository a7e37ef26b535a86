#pragma once

// Checking a conflict file before its halves are merged. The split into two sides (session/
// inputs.h) reads every line it does not understand as text, which is right for a display but
// would let a broken file be merged into a result with marker lines in it, or with one side's
// text lost. So a merge refuses a file whose markers do not form complete blocks of
//   <<<<<<< name / right side / ======= / left side / >>>>>>> name
// and says where and why. No GUI.

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::merge {

struct ConflictProblem
{
    int line = 0; // 1-based line of the conflict file where the problem shows
    std::string message;
};

// Nothing when every marker line belongs to a complete block. A "=======" line outside a block
// is text (it is common in plain text files).
std::optional<ConflictProblem> checkConflictText(std::string_view content);

// Whether the conflict file ends with a line of text that has no line end: both halves then
// end that way.
bool conflictEndsUnterminated(std::string_view content);

} // namespace kelvo::merge
