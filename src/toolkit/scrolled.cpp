/*
 * Builds a frame around a widget and gives it the border that the widget or its scroll area had.
 * The direction is checked before anything is created, so a bad one throws with nothing changed. A
 * scroll area is used directly, while another widget first goes into a new QScrollArea.
 */
#include "toolkit/scrolled.h"

#include <QAbstractScrollArea>
#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>
#include <stdexcept>

namespace kelvo::toolkit {

Scrolled Scroll(const QString &direction, QWidget *widget, QWidget *parent)
{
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
    auto *area = qobject_cast<QAbstractScrollArea *>(widget);
    if (area) {
        frame->setFrameStyle(area->frameStyle());
        frame->setLineWidth(area->lineWidth());
    } else {
        auto *scrollArea = new QScrollArea(frame);
        frame->setFrameStyle(scrollArea->frameStyle());
        // The widget's own border replaces the QScrollArea's default on the frame and is then
        // turned off, or it would be drawn twice.
        if (auto *framed = qobject_cast<QFrame *>(widget)) {
            frame->setFrameStyle(framed->frameStyle());
            frame->setLineWidth(framed->lineWidth());
            framed->setFrameShape(QFrame::NoFrame);
        }
        scrollArea->setWidget(widget);
        scrollArea->setWidgetResizable(true);
        area = scrollArea;
    }
    // Only after the style was copied above, since this changes it.
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(x ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(y ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    area->setParent(frame);
    layout->addWidget(area);
    return {frame, widget, area};
}

} // namespace kelvo::toolkit
