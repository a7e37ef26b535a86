#pragma once

// The patch view: a diff window whose session is in mode "patch" shows a patch (unified or
// context format, one file or many) as a comparison, with nothing compared: the old lines on
// the left, the new lines on the right, each with its line number, changed lines paired and
// marked inline as a comparison marks them, and before each file a gray header block with its
// names. The change list holds the file headers only, so "Prev Diff" and "Next Diff" step from
// file to file; the hunks count as display lines of the map.
//
// The patch comes from the session: `patchFile` (a file, or "-" for standard input; another
// stream such as a pipe is read the same way), else `patchData` (pasted text), else the
// revision system's pending changes (review mode). A stream is read once, in the background:
// until it ends the window says that it is reading, and then shows the patch by itself; later
// runs ("Redo Diff") show the same text again.
//
// What the patch reader could not read (a hunk cut short, counts that disagree, an empty
// patch, a text that is no patch) is said in a row of its own where it happened.

namespace kelvo::diffwin {

class DiffWindow;

// displayPatch: reads the window's patch and fills its panes. Returns false when the patch is
// a stream still being read (the comparison then runs again once it has ended). Throws
// std::runtime_error when the patch cannot be read at all.
bool displayPatch(DiffWindow &window);

} // namespace kelvo::diffwin
