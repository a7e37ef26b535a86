#pragma once

// Scroll: puts a widget into a frame with a horizontal ("x"), vertical ("y") or both ("both")
// scroll bars. A scroll area (text pane, list, table...) keeps its own bars, shown as asked;
// any other widget is put into a QScrollArea. The widget's border moves to the frame.

#include <QString>

class QAbstractScrollArea;
class QFrame;
class QWidget;

namespace kelvo::toolkit {

struct Scrolled
{
    QFrame *frame = nullptr;
    QWidget *widget = nullptr;           // the inner widget
    QAbstractScrollArea *area = nullptr; // the widget itself, or the scroll area around it
};

// Throws std::invalid_argument with "Bad scrolldirection \"<direction>\"" for any other
// direction (the widget is then left as it was).
Scrolled Scroll(const QString &direction, QWidget *widget, QWidget *parent = nullptr);

} // namespace kelvo::toolkit
