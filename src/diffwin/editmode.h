#pragma once

// Edit mode of the diff window: after a comparison the user may change the text inside lines of
// either side, copy rows or whole change blocks from one side to the other, turn rows into
// filler lines, undo and redo, and save a side back to its file.
//
// The four panes must keep one display line per row, so ordinary typing never adds or removes a
// line break (the text panes' policy Line) and filler lines take no typing at all; only the copy
// and delete commands replace whole rows, and they keep the number of rows.
//
// The state of each side lives in the session (leftEdit, rightEdit): -1 editing is not allowed
// in this run (the pane does not hold the side's whole real file), 0 off, 1 on.
//
// A run: resetEdit at its start (both 0, panes open for the fill), disallowEdit where a side
// cannot be edited, the panes closed at its end (noEdit). "Edit Mode" (allowEdit) then turns
// the allowed sides on until the next run.
//
// Saving writes a temporary file beside the target and renames it over the target, after the
// optional backup copy, so that a failure at any step leaves the old file as it was; the pane's
// text is never touched by a save. A file that changed on disk since the run read it, or that
// is not UTF-8 text (its other characters would change), is not written.

#include "diffwin/rowkind.h"
#include "toolkit/textmodel.h"

#include <QByteArray>
#include <QPoint>

#include <optional>
#include <string>

class QMenu;

namespace kelvo::toolkit {
class TextPane;
}

namespace kelvo::diffwin {

class DiffWindow;

void resetEdit(DiffWindow &window);
void noEdit(DiffWindow &window);
// "Edit Mode": every side whose state is 0 is turned on (filler lines gray, undo on, policy
// Line); a side that was not read from a file of the user's (a stream, a temporary copy)
// cannot be saved and so is not turned on.
void allowEdit(DiffWindow &window);
// One side, or both without a side; when both are -1 the "Edit Mode" entry is disabled.
void disallowEdit(DiffWindow &window, std::optional<Side> side = std::nullopt);
bool mayEdit(const DiffWindow &window, Side side);

// The editing commands; rows are display lines (from 1). copyRow and copyBlock change both text
// panes and are one undo step in each; undoing in either pane while both steps are still the
// latest undoes both.
void copyRow(DiffWindow &window, Side from, int row);
void copyBlock(DiffWindow &window, Side from, int first, int last);
void deleteBlock(DiffWindow &window, Side side, int first, int last);
void deleteBlock(DiffWindow &window, Side side, int row);

// Undo and redo as the keys do them in a text pane of the side.
void undoEdit(DiffWindow &window, Side side);
void redoEdit(DiffWindow &window, Side side);

// getLinesFromRange: the display rows a range covers (the last one less when the range ends at
// a row's start) and the smallest and largest line number written on them in a line-number
// pane (none on filler rows).
struct RangeLines
{
    int firstRow = 0, lastRow = 0;
    std::optional<int> firstLine, lastLine;
};
RangeLines getLinesFromRange(const toolkit::TextPane &linePane, toolkit::TextRange range);

// editMenu: the editing entries of a line-number pop-up menu for a click at `pos` (viewport
// coordinates of a pane of the side): copy or delete the row and, on a change block, the block,
// then "Save File". Returns whether it added any (nothing when the side is not being edited).
bool editMenu(QMenu *menu, DiffWindow &window, Side side, std::optional<int> block, QPoint pos);

enum class SaveResult { NotEditing, Cancelled, Saved, Failed };
// saveFile: asks about a backup, then writes the side's text pane back to its file. Failures
// are shown in a "File error" box and leave the file and the pane as they were.
SaveResult saveFile(DiffWindow &window, Side side);

// The bytes a save writes for a text pane: its text without the pieces tagged "padding", every
// line feed written as the line end ("crlf", "lf", or the platform's own when empty), and the
// final line end left out when `finalLineEnd` is false.
QByteArray paneFileBytes(const toolkit::TextPane &textPane, const std::string &translation,
                         bool finalLineEnd);
// The backup of a file: its extension replaced by ".bak" (appended when there is none, and to
// a file that already ends in ".bak", so that the backup is never the file itself).
std::string backupName(const std::string &file);

// Whether a side being edited has changes that were not saved.
bool hasUnsavedEdits(const DiffWindow &window);
// Asks whether unsaved edits may be lost when the window goes, or (`rerun`) when the panes are
// filled anew; true when there are none or the user agrees.
bool mayDiscardEdits(DiffWindow &window, bool rerun = false);

// The undo and redo keys of the text panes of a new window, and the tracking of unsaved edits.
void bindEditing(DiffWindow &window);

} // namespace kelvo::diffwin
