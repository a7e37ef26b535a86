/*
 * Wraps a scrollable widget in a new frame that takes over its border, and lets scroll bars appear
 * only in the directions asked for.
 */
#include "diffwin/scrolled.h"

#include <QAbstractScrollArea>
#include <QFrame>
#include <QVBoxLayout>

#include <stdexcept>

namespace kelvo::diffwin {

Scrolled Scroll(const QString &direction, QAbstractScrollArea *widget, QWidget *parent)
{
    // The direction is checked before a frame is made or the widget touched, so a throw leaves
    // nothing to undo.
    bool x = false, y = false;
    if (direction == QLatin1String("x"))
        x = true;
    else if (direction == QLatin1String("y"))
        y = true;
    else if (direction == QLatin1String("both"))
        x = y = true;
    else
        throw std::invalid_argument("Bad scrolldirection \"" + direction.toStdString() + "\"");

    auto *frame = new QFrame(parent);
    // Style and line width are copied before the widget's own frame is removed below.
    frame->setFrameStyle(widget->frameStyle());
    frame->setLineWidth(widget->lineWidth());
    widget->setFrameShape(QFrame::NoFrame);
    widget->setHorizontalScrollBarPolicy(x ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    widget->setVerticalScrollBarPolicy(y ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    widget->setParent(frame);
    layout->addWidget(widget);
    return {frame, widget};
}

} // namespace kelvo::diffwin
