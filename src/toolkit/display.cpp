/*
 * Posted layout requests run before the repaint, which then draws the new geometry; a null widget
 * skips the repaint.
 */
#include "toolkit/display.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace kelvo::toolkit {

void flushDisplay(QWidget *widget)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (widget && widget->window()->isVisible())
        widget->window()->repaint();
}

} // namespace kelvo::toolkit
