/*
 * Turns pointer events on registered widgets into a delayed tip. attach() stores an entry under
 * the object that receives the mouse events and makes this object its event filter. eventFilter()
 * then restarts one single-shot timer or cancels it, and the timeout runs show(), which looks the
 * entry up again, picks the text and builds the window. Target, pointer position, timer and window
 * are shared by the registered widgets, so a new enter or motion replaces whatever was pending.
 */
#include "toolkit/balloon.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QScreen>

namespace kelvo::toolkit {

Balloon &Balloon::instance()
{
    // The application owns the balloon and deletes it with its other children. The QPointer then
    // reads null, so a later call builds a new one instead of returning a dangling reference.
    static QPointer<Balloon> balloon;
    if (!balloon)
        balloon = new Balloon(QCoreApplication::instance());
    return *balloon;
}

Balloon::Balloon(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5% early
    connect(&m_timer, &QTimer::timeout, this, &Balloon::show);
}

Balloon::~Balloon()
{
    delete m_window;
}

// A scroll area gets its mouse events on its viewport, so the viewport is filtered and used as the
// key. Adding and removing both go through here to agree on it.
static QObject *watchedOf(QWidget *widget)
{
    if (auto *area = qobject_cast<QAbstractScrollArea *>(widget))
        return area->viewport();
    return widget;
}

void Balloon::attach(QWidget *widget, Entry entry)
{
    QObject *watched = watchedOf(widget);
    // While the key is present, attaching again only replaces the entry and adds no second
    // connection.
    if (!m_entries.contains(watched)) {
        watched->installEventFilter(this);
        connect(watched, &QObject::destroyed, this, [this](QObject *o) {
            m_entries.remove(o);
            if (m_target == o)
                hide();
        });
    }
    // Without tracking, Qt sends move events only while a button is held, and plain motion would
    // not restart the delay.
    widget->setMouseTracking(true);
    if (auto *w = qobject_cast<QWidget *>(watched))
        w->setMouseTracking(true);
    m_entries.insert(watched, std::move(entry));
}

bool Balloon::addBalloon(QWidget *widget, const QString &message, QString *error)
{
    if (!widget)
        return false;
    const bool overflowCapable =
        qobject_cast<QLabel *>(widget) != nullptr || qobject_cast<QListView *>(widget) != nullptr;
    if (message.isEmpty() && !overflowCapable) {
        if (error) {
            QString cls = QString::fromLatin1(widget->metaObject()->className());
            // Drops Qt's leading Q: a QPushButton named go is reported as go (PushButton).
            if (cls.startsWith(QLatin1Char('Q')))
                cls = cls.mid(1);
            *error = QStringLiteral("Missing message to balloon for ") + widget->objectName() +
                     QStringLiteral(" (") + cls + QLatin1Char(')');
        }
        return false;
    }
    Entry e;
    e.widget = widget;
    e.message = message;
    e.overflow = message.isEmpty();
    attach(widget, std::move(e));
    return true;
}

void Balloon::addBalloon(QWidget *widget, std::function<QString()> message)
{
    if (!widget)
        return;
    Entry e;
    e.widget = widget;
    e.compute = std::move(message);
    attach(widget, std::move(e));
}

void Balloon::removeBalloon(QWidget *widget)
{
    QObject *watched = watchedOf(widget);
    if (m_entries.remove(watched)) {
        watched->removeEventFilter(this);
        if (m_target == watched)
            hide();
    }
}

bool Balloon::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_entries.contains(watched))
        return false;
    switch (event->type()) {
    case QEvent::Enter:
        delete m_window;
        m_window = nullptr;
        m_label = nullptr;
        schedule(watched, static_cast<QEnterEvent *>(event)->position().toPoint());
        break;
    case QEvent::MouseMove:
        // show() returns early while a window exists, so the old one has to go before the next
        // timeout.
        delete m_window;
        m_window = nullptr;
        m_label = nullptr;
        schedule(watched, static_cast<QMouseEvent *>(event)->position().toPoint());
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Leave:
        hide();
        break;
    default:
        break;
    }
    return false;
}

void Balloon::schedule(QObject *watched, QPoint pos)
{
    m_target = watched;
    m_pos = pos;
    // Starting a running timer restarts it: with a 500 ms delay, motions at 0, 200 and 400 ms give
    // one tip at 900 ms.
    m_timer.start(m_delayMs);
}

void Balloon::hide()
{
    m_timer.stop();
    delete m_window;
    m_window = nullptr;
    m_label = nullptr;
}

QWidget *Balloon::balloonWindow() const
{
    return m_window;
}

QString Balloon::shownText() const
{
    return m_label ? m_label->text() : QString();
}

void Balloon::show()
{
    if (m_window || !m_target)
        return;
    auto it = m_entries.constFind(m_target.data());
    if (it == m_entries.constEnd() || !it->widget)
        return;
    QWidget *widget = it->widget;
    if (!widget->isVisible())
        return; // its window closed while the tip was pending
    const QFont font = widget->font();
    const QFontMetrics fm(font);

    QString text;
    QRect item(0, 0, widget->width(), widget->height()); // relative to the widget
    if (it->overflow) {
        if (auto *list = qobject_cast<QListView *>(widget)) {
            const QModelIndex index = list->indexAt(m_pos);
            if (!index.isValid())
                return;
            text = index.data(Qt::DisplayRole).toString();
            QRect r = list->visualRect(index);
            // visualRect() is in viewport coordinates, while the placement below starts from the
            // list's own origin. Only the corner moves, the size stays.
            r.moveTopLeft(list->viewport()->mapTo(list, r.topLeft()));
            item = r;
        } else if (auto *label = qobject_cast<QLabel *>(widget)) {
            text = label->text();
        }
        // In a widget 100 pixels wide, a 92-pixel text gets no tip and a 93-pixel one does.
        if (fm.horizontalAdvance(text) <= widget->width() - 8)
            return;
    } else {
        text = it->compute ? it->compute() : it->message;
    }
    if (text.isEmpty())
        return;

    m_window = new QFrame(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    m_window->setObjectName(QStringLiteral(".balloon"));
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_window->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_window->setFocusPolicy(Qt::NoFocus);
    m_window->setAutoFillBackground(true);
    QPalette framePal = m_window->palette();
    framePal.setColor(QPalette::Window, Qt::black);
    m_window->setPalette(framePal);
    auto *layout = new QHBoxLayout(m_window);
    layout->setContentsMargins(1, 1, 1, 1);
    m_label = new QLabel(m_window);
    // The default format would guess, and render text that looks like markup as rich text.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setText(text);
    m_label->setFont(font);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_label->setContentsMargins(2, 0, 2, 0);
    m_label->setAutoFillBackground(true);
    QPalette labelPal = m_label->palette();
    labelPal.setColor(QPalette::Window, QColor(0xff, 0xff, 0xaa));
    labelPal.setColor(QPalette::WindowText, Qt::black);
    m_label->setPalette(labelPal);
    layout->addWidget(m_label);
    m_window->adjustSize();

    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    const int textWidth = fm.horizontalAdvance(text);
    int x = origin.x() + item.left();
    const int y = origin.y() + item.top() + item.height() + 2;
    QScreen *screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect sg = screen->geometry();
        // On a screen spanning 0 to 1920, a 100-pixel text at x = 1900 would need space up to
        // 2008, so it starts at 1812 instead.
        if (x + textWidth + 8 > sg.x() + sg.width())
            x = sg.x() + sg.width() - textWidth - 8;
    }
    m_window->move(x, y);
    m_window->show();
}

} // namespace kelvo::toolkit
