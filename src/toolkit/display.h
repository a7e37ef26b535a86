#pragma once

// Lets the window system show pending changes of a window now: pending layouts are done and
// the window is repainted synchronously. Unlike processing events, nothing else runs inside
// (no timers, no input), so a long operation that calls this is never re-entered.

class QWidget;

namespace kelvo::toolkit {

void flushDisplay(QWidget *widget);

} // namespace kelvo::toolkit
