#pragma once

// The pane font: the one font of every text pane in the program's windows (diff panes, line
// numbers, merge text, clipboard areas). Windows set their panes from paneFont() when they are
// built and subscribe to FontNotifier to follow later changes; setPaneFont tells them all.
// Which preference the font comes from is the caller's business.

#include <QFont>
#include <QObject>

namespace kelvo::toolkit {

// myfont: the current pane font (a default fixed-pitch font until setPaneFont is called).
const QFont &myfont();

// Makes `family` at `size` the pane font and notifies every subscriber: a positive size is in
// points, a negative one in pixels, 0 keeps the family's default size.
void setPaneFont(const QString &family, int size);

class FontNotifier : public QObject
{
    Q_OBJECT
public:
    static FontNotifier &instance();
signals:
    void changed(const QFont &font);
};

// Calls `apply` with the new font whenever the pane font changes, as long as `context` lives.
template<typename F>
void followPaneFont(QObject *context, F apply)
{
    QObject::connect(&FontNotifier::instance(), &FontNotifier::changed, context,
                     [apply](const QFont &font) { apply(font); });
}

} // namespace kelvo::toolkit
