#pragma once

// Moving between change blocks, highlighting one, the pop-up menus over the line numbers, the
// separate diff of two marked blocks (or selections), and the zoom balloon that shows one line
// of both sides under the pointer.
//
// Change block k is the k-th block a fill closes with nextHighlight; its line numbers carry the
// tag "hl<k>" in both line-number panes. Highlighting a block gives that tag a yellow
// background. In a comparison of two files block k is also entry k of the change list.
//
// How a fill uses this (see overviewmap.h for the change list):
//   clearMap(w); HighLightCount(w) = 0; highLightChange(w, -1);  // start of a run
//   ... line numbers of the next block appended with the tag "hl" + HighLightCount(w) ...
//   addChange(w, length, "change", line1, n1, line2, n2); nextHighlight(w);
//   ...
//   drawMap(w, -1); showDiff(w, 0);                             // end of a run
//
// Pane bindings (left and right press on the line numbers, the zoom balloon on the text panes)
// are installed on every new window through the window bindings of install() (providers.h).

#include "toolkit/textmodel.h"

#include <QPoint>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>

class QMenu;
class QWidget;

namespace kelvo::toolkit {
class TextPane;
}

namespace kelvo::diffwin {

class DiffWindow;

// highLightChange: highlights change n without scrolling (n is clamped to -1 .. number of
// changes; those two ends highlight nothing).
void highLightChange(DiffWindow &window, int n);
// showDiff: highlights change n and scrolls all four panes to it (to the first line before
// the first change, to the end after the last one). Nothing in the table view.
void showDiff(DiffWindow &window, int n);
// findDiff: showDiff of the highlighted change + delta ("Prev Diff" -1, "Next Diff" +1).
void findDiff(DiffWindow &window, int delta);

// HighLightCount: the fill's count of closed change blocks in this window, which is the number
// of the block being filled (its line numbers get the tag "hl" + HighLightCount). A run sets it
// to 0 before it fills.
int &HighLightCount(DiffWindow &window);
// nextHighlight: closes the current block: its line numbers now answer the mouse (left press
// highlights it, right press offers its pop-up menu). Nothing in the table view.
void nextHighlight(DiffWindow &window);
// The closed block whose line numbers are at `pos` of a line-number pane, if any.
std::optional<int> blockAt(DiffWindow &window, const toolkit::TextPane &linePane,
                           toolkit::TextPos pos);

// hlSelect: a left click on a block's line number highlights it without scrolling.
void hlSelect(DiffWindow &window, int n);

// The pop-up menus, built fresh for each use. The builders return the menu with its entries
// (nullptr when it would be empty); hlPopup and rowPopup build and post it at the screen
// position `globalPos`, unless a menu is being posted for the same click (nopopup).
QMenu *buildHlPopup(DiffWindow &window, int side, std::optional<int> n, QPoint pos);
QMenu *buildRowPopup(DiffWindow &window, int side, QPoint pos);
void hlPopup(DiffWindow &window, int side, std::optional<int> n, QPoint globalPos, QPoint pos);
void rowPopup(DiffWindow &window, toolkit::TextPane &linePane, QPoint globalPos, QPoint pos);
// The last menu posted (the one process-wide pop-up menu), while it exists.
QMenu *currentPopup();

// hlSeparate: marks block n (or, with n empty, the selection in the side's text pane) of a
// side for a separate diff; when both sides are marked, a new window compares only the two
// marked line ranges of the same inputs (cloneDiff) and the marks are removed.
void hlSeparate(DiffWindow &window, int side, std::optional<int> n);

// The zoom balloon: while the right button is held over a text pane, the line under the
// pointer is shown for both sides, one above the other, in a borderless window. A press on
// selected text offers the separate-diff pop-up of the selection instead.
void zoomRow(DiffWindow &window, toolkit::TextPane &textPane, QPoint globalPos, QPoint pos);
void unzoomRow(DiffWindow &window);
QWidget *zoomBalloon(DiffWindow &window); // the balloon while shown, else nullptr

// Connects the mouse bindings of the line-number and text panes of a new window.
void bindNavigation(DiffWindow &window);

} // namespace kelvo::diffwin
