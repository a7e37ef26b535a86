#pragma once

// Manual alignment: the user names pairs of lines, one per side, that must stand side by side
// when the comparison pairs the wrong lines (typically around a moved block). The pairs go to
// the engine at the next run ("-align"), and the line numbers of aligned lines are underlined
// after it.
//
// Pairs are made through the line-number pop-up menu (mark a line on one side, then align a
// line of the other side with it) or by dragging from a line number on one side to a line
// number on the other; a drag released with Shift held runs the comparison again at once.
// Line numbers here are file line numbers, as the line-number panes show them.
//
// The pairs (session `aligns`, left, right, left, right, ...) stay until cleared, across runs
// and when other files are opened in the window; "Clear Align" is enabled while there are any.

#include "diffwin/rowkind.h"

#include <QPoint>
#include <QString>

#include <optional>

class QMenu;
class QWidget;

namespace kelvo::diffwin {

class DiffWindow;

// markAlign: marks `line` (with its text) on a side; once both sides are marked, the pair is
// made, after a question when the two texts differ. Returns whether a pair was made.
bool markAlign(DiffWindow &window, Side side, int line, const QString &text);
// clearAlign: removes the pair whose left line is `leftLine`, or every pair.
void clearAlign(DiffWindow &window, std::optional<int> leftLine = std::nullopt);
// NoMarkAlign: forgets the marks waiting for a partner.
void NoMarkAlign(DiffWindow &window);
// alignMenu: the alignment entry of a line-number pop-up menu for a click at `pos` (viewport
// coordinates of a pane of the side). Returns whether it added one.
bool alignMenu(QMenu *menu, DiffWindow &window, Side side, QPoint pos);

void enableAlign(DiffWindow &window);
void disableAlign(DiffWindow &window);

// Dragging between the line-number panes. `pos` is in the viewport of the side's line-number
// pane, `globalPos` on the screen.
void startAlignDrag(DiffWindow &window, Side side, QPoint pos, QPoint globalPos);
void motionAlignDrag(DiffWindow &window, Side side, bool shift, QPoint globalPos);
void endAlignDrag(DiffWindow &window, QPoint globalPos);
// The small window that follows the pointer during a drag, while it exists.
QWidget *alignDragWindow(DiffWindow &window);
// SetupAlignDrag: the left button on both line-number panes drags instead of selecting.
void SetupAlignDrag(DiffWindow &window);

} // namespace kelvo::diffwin
