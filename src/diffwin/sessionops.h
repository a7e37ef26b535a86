#pragma once

// The session operations that involve a window: opening a window on a comparison, preparing
// and cleaning up the inputs of a run, running it again with the view kept.

#include "diffwin/sessiontypes.h"

#include <optional>
#include <string>

namespace kelvo::toolkit {
class TextPane;
}

namespace kelvo::diffwin {

class DiffWindow;

// newDiff: a new window comparing file1 (left) with file2 (right), optionally only the line
// range (left start, left end, right start, right end); shown, raised and compared at once.
// Returns nullptr when the window was closed while pending events were processed.
DiffWindow *newDiff(const std::string &file1, const std::string &file2,
                    const std::optional<std::array<int, 4>> &range = std::nullopt);

// cloneDiff: a new window with a copy of every field of `other`'s record (range replaced when
// one is given), shown, raised and compared at once.
DiffWindow *cloneDiff(DiffWindow &other,
                      const std::optional<std::array<int, 4>> &range = std::nullopt);

// startConflictDiff: the window compares the two sides of a conflict file.
void startConflictDiff(DiffWindow &window, const std::string &file);

// prepareConflict: editing disallowed, the conflict file split into two temporary files, and
// the new labels shown at once.
void prepareConflict(DiffWindow &window);
void cleanupConflict(DiffWindow &window);

// prepareFiles: readies the inputs for a run (revision or conflict preparation, line ends,
// table separator, plugin preprocessing) and records in `cleanup` what is to be undone.
// Throws std::runtime_error when a preparation cannot be made (its message is for the user).
void prepareFiles(DiffWindow &window);
// cleanupFiles: undoes the recorded preparations in order, then forgets them.
void cleanupFiles(DiffWindow &window);

// Before a side of the window gets another file: whether edits that were not saved may be lost
// (asking the user when there are any). On yes they are dropped, so that the run that follows
// does not ask again.
bool mayReplaceFiles(DiffWindow &window);

// redoDiff: the comparison again, showing the lines that were shown before.
void redoDiff(DiffWindow &window);

// seeText: scrolls a pane so that lines from..to (1-based) show with 5 lines of margin where
// they fit; a range taller than the pane shows its start at the top.
void seeText(toolkit::TextPane &pane, int from, int to);

} // namespace kelvo::diffwin
