#pragma once

// Scroll: puts a scrollable widget into a frame with a horizontal ("x"), vertical ("y") or
// both ("both") scroll bars. The widget's border moves to the frame.

#include <QString>

class QAbstractScrollArea;
class QFrame;
class QWidget;

namespace kelvo::diffwin {

struct Scrolled
{
    QFrame *frame = nullptr;
    QAbstractScrollArea *widget = nullptr; // the inner widget, now a child of the frame
};

// Throws std::invalid_argument with "Bad scrolldirection \"<direction>\"" for any other
// direction (the widget is then left as it was).
Scrolled Scroll(const QString &direction, QAbstractScrollArea *widget, QWidget *parent = nullptr);

} // namespace kelvo::diffwin
