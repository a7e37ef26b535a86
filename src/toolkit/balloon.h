#pragma once

// Balloon help: a small yellow tip below a widget, shown 500 ms (the delay, see setDelay) after
// the pointer comes to rest on it. One process-wide balloon window exists at a time (object
// name ".balloon").
//
// Events on a widget with a tip (the widget's own handling of them is left alone):
// - the pointer enters: the tip is scheduled for the delay later;
// - the pointer moves: a shown tip disappears and the tip is scheduled again;
// - a mouse button is pressed, or the pointer leaves: nothing is scheduled or shown.
//
// Overflow mode (an empty message; only for labels and list views): the tip shows the label's
// text, or the text of the list item under the pointer, and only when that text is wider than
// the widget minus 8 pixels.
//
// Placement: at the widget's (or the item's) left edge, 2 pixels below it; moved left so as to
// end 8 pixels before the right edge of the screen when it would pass it. The tip is the text in
// the widget's font, black on #ffffaa, 2 pixels of horizontal padding, inside a 1-pixel black
// frame, without window decoration, never taking the focus.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QPoint>
#include <QTimer>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QWidget;

namespace kelvo::toolkit {

class Balloon : public QObject
{
    Q_OBJECT
public:
    static Balloon &instance();

    // Attaches a tip with a fixed message, or an empty one for overflow mode. An empty message
    // on a widget that is neither a label nor a list view is refused with
    // "Missing message to balloon for <objectName> (<class>)" in *error.
    bool addBalloon(QWidget *widget, const QString &message = {}, QString *error = nullptr);
    // A message computed each time the tip is shown.
    void addBalloon(QWidget *widget, std::function<QString()> message);
    void removeBalloon(QWidget *widget);

    bool isPending() const { return m_timer.isActive(); }
    bool isShown() const { return m_window != nullptr; }
    QWidget *balloonWindow() const; // the shown ".balloon", or nullptr
    QString shownText() const;
    // Cancels a scheduled tip and removes a shown one.
    void hide();

    static constexpr int kDefaultDelayMs = 500;
    // The time from the pointer's last enter or motion to the tip; 0 shows it as soon as the
    // event loop runs. A change applies from the next enter or motion on.
    int delay() const { return m_delayMs; }
    void setDelay(int ms) { m_delayMs = ms < 0 ? 0 : ms; }

    ~Balloon() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit Balloon(QObject *parent);
    struct Entry
    {
        QPointer<QWidget> widget;
        QString message;
        std::function<QString()> compute;
        bool overflow = false;
    };
    void attach(QWidget *widget, Entry entry);
    void schedule(QObject *watched, QPoint pos);
    void show();

    QHash<QObject *, Entry> m_entries; // keyed by the object whose events are watched
    QTimer m_timer;
    QPointer<QObject> m_target;
    QPoint m_pos; // pointer position in the watched object
    QFrame *m_window = nullptr;
    QLabel *m_label = nullptr;
    int m_delayMs = kDefaultDelayMs;
};

} // namespace kelvo::toolkit
