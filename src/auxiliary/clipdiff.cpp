/*
 * Offers a window with two text areas whose contents can be compared in a diff window.
 * makeClipDiffWin() shows the instance registered under kClipName, or creates and registers one.
 * The Diff button leads to DoClipDiff(), which normalises both texts, writes them to temporary
 * files and opens a diff on those. Closing takes the name out of the registry at once but destroys
 * the window later, and the destructor allows for a new instance that has taken the name in
 * between.
 */
#include "auxiliary/clipdiff.h"

#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "diffwin/sessionops.h"
#include "session/tempfiles.h"
#include "toolkit/dialogs.h"
#include "toolkit/panefont.h"
#include "toolkit/scrolled.h"
#include "toolkit/textpane.h"
#include "toolkit/windowregistry.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvo::auxiliary {

using toolkit::TextPane;

static const QString kClipName = QStringLiteral(".clipdiff");

// Leaves line feeds as the one kind of line end and strips them from the end of the text, so an
// "a" followed by two CR LF pairs becomes just "a".
QString ClipClean(const QString &text)
{
    QString out = text;
    // A line end of CR LF is one line end, not two.
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // What is left are lone CRs. Run before the replacement above, this would turn a CR LF into
    // two line feeds.
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}

ClipDiffWindow::ClipDiffWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Clip Diff"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    // The bar: File menu, the clear buttons of each side around "Diff".
    auto *bar = new QWidget(this);
    bar->setObjectName("bar");
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(2, 2, 2, 2);
    auto *file = new QToolButton(bar);
    file->setObjectName("file");
    file->setText(QStringLiteral("&File"));
    file->setPopupMode(QToolButton::InstantPopup);
    file->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto *menu = new QMenu(file);
    QAction *close = menu->addAction(QStringLiteral("Close"));
    menu->addSeparator();
    QAction *quit = menu->addAction(QStringLiteral("Quit"));
    file->setMenu(menu);
    connect(close, &QAction::triggered, this, &ClipDiffWindow::closeClipWindow);
    // Quit needs the provider's closeWindow and is greyed out without it; the test is made once,
    // while the window is built.
    if (diffwin::providers().windows.closeWindow)
        connect(quit, &QAction::triggered, this,
                [] { diffwin::providers().windows.closeWindow("all"); });
    else
        quit->setEnabled(false);

    // Button labels are literal: "&" in them is doubled so that it shows and makes no key.
    auto button = [&](const QString &label, const char *name) {
        auto *b = new QPushButton(label, bar);
        b->setObjectName(name);
        b->setAutoDefault(false);
        return b;
    };
    QPushButton *leftClear = button("Left Clear", "leftClear");
    QPushButton *leftPaste = button("Left Clear&&Paste", "leftPaste");
    QPushButton *diff = button("Diff", "diff");
    diff->setMinimumWidth(fontMetrics().horizontalAdvance(QString(8, QLatin1Char('0'))) + 12);
    QPushButton *rightClear = button("Right Clear", "rightClear");
    QPushButton *rightPaste = button("Right Clear&&Paste", "rightPaste");
    row->addWidget(file);
    row->addWidget(leftClear);
    row->addWidget(leftPaste);
    row->addStretch(1);
    row->addWidget(diff);
    row->addStretch(1);
    row->addWidget(rightClear);
    row->addWidget(rightPaste);
    row->addStretch(1);
    box->addWidget(bar);

    // The two areas, side by side, both growing with the window.
    auto *areas = new QHBoxLayout;
    areas->setSpacing(2);
    auto makeArea = [&](const char *name) {
        auto *p = new TextPane;
        p->setObjectName(name);
        p->setFont(toolkit::myfont());
        p->setWidthInChars(60);
        p->setHeightInLines(35);
        p->setPolicy(TextPane::Policy::All);
        p->setUndoEnabled(true);
        // Lets eventFilter() see the keys of this area before the pane handles them.
        p->installEventFilter(this);
        toolkit::Scrolled s = toolkit::Scroll(QStringLiteral("both"), p, this);
        areas->addWidget(s.frame, 1);
        return p;
    };
    wClip1 = makeArea("wClip1");
    wClip2 = makeArea("wClip2");
    box->addLayout(areas, 1);
    toolkit::followPaneFont(this, [this](const QFont &f) {
        wClip1->setFont(f);
        wClip2->setFont(f);
    });

    connect(leftClear, &QPushButton::clicked, this, [this] { wClip1->clear(); });
    connect(rightClear, &QPushButton::clicked, this, [this] { wClip2->clear(); });
    connect(leftPaste, &QPushButton::clicked, this, [this] {
        // Clearing first makes the pasted text replace the content instead of joining it at the
        // cursor.
        wClip1->clear();
        wClip1->paste();
    });
    connect(rightPaste, &QPushButton::clicked, this, [this] {
        wClip2->clear();
        wClip2->paste();
    });
    connect(diff, &QPushButton::clicked, this, [this] { DoClipDiff(*this); });

    auto key = [this](QKeyCombination combo, std::function<void()> fn) {
        auto *s = new QShortcut(QKeySequence(combo), this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, std::move(fn));
    };
    // The shortcuts go through click() on the buttons, so that key and mouse run the same code.
    // The captured buttons are children of this window, as are the shortcuts.
    key(Qt::ALT | Qt::Key_D, [diff] { diff->click(); });
    key(Qt::ALT | Qt::Key_L, [this, leftClear] {
        leftClear->click();
        wClip1->setFocus();
    });
    key(Qt::ALT | Qt::Key_R, [this, rightClear] {
        rightClear->click();
        wClip2->setFocus();
    });
    // Window capture from other programs' windows is not offered on this platform.
}

ClipDiffWindow::~ClipDiffWindow()
{
    toolkit::WindowRegistry &reg = toolkit::WindowRegistry::instance();
    // After closeClipWindow() a new window may already hold the name while this one waits for
    // deletion; removing the name without this test would unregister that window.
    if (reg.find(kClipName) == this)
        reg.remove(kClipName);
}

bool ClipDiffWindow::eventFilter(QObject *watched, QEvent *e)
{
    // Control-o in one area moves the focus to the other.
    if (e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        if (k->key() == Qt::Key_O && k->modifiers() == Qt::ControlModifier) {
            (watched == wClip1 ? wClip2 : wClip1)->setFocus(Qt::TabFocusReason);
            // Consumes the key, so that the pane does not act on it too.
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void ClipDiffWindow::closeClipWindow()
{
    // The object lives on until the event loop deletes it, so a second close request in that time
    // must do nothing.
    if (m_closing)
        return;
    m_closing = true;
    // The name is freed ahead of the deferred deletion, so that makeClipDiffWin() builds a new
    // window instead of raising this one.
    toolkit::WindowRegistry::instance().remove(kClipName);
    hide();
    // Deletion is deferred because this can run from the window's own menu action or close event,
    // whose handling still uses the object.
    deleteLater();
    // Last: with no other program window left this ends the program.
    if (const auto &closeWindow = diffwin::providers().windows.closeWindow)
        closeWindow(kClipName.toStdString());
}

void ClipDiffWindow::closeEvent(QCloseEvent *e)
{
    // Ignoring the event keeps Qt from closing the window itself; closeClipWindow() hides and
    // deletes it.
    e->ignore();
    closeClipWindow();
}

ClipDiffWindow *makeClipDiffWin()
{
    toolkit::WindowRegistry &reg = toolkit::WindowRegistry::instance();
    // qobject_cast gives null both for a null entry and for an object of another class; a new
    // window is made then.
    if (auto *existing = qobject_cast<ClipDiffWindow *>(reg.find(kClipName))) {
        existing->show();
        existing->raise();
        existing->activateWindow();
        existing->wClip1->setFocus(Qt::ActiveWindowFocusReason);
        return existing;
    }
    auto *w = new ClipDiffWindow;
    reg.add(kClipName, w);
    if (const auto &registerWindow = diffwin::providers().windows.registerWindow)
        registerWindow(kClipName.toStdString());
    w->show();
    w->wClip1->setFocus(Qt::ActiveWindowFocusReason);
    return w;
}

// QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write leaves
// no half-written text under path. The lengths compared are UTF-8 bytes, not characters.
static bool writeText(const std::string &path, const QString &text)
{
    QSaveFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    return f.write(bytes) == bytes.size() && f.commit();
}

void DoClipDiff(ClipDiffWindow &window)
{
    std::string f1, f2;
    try {
        f1 = session::tmpFile();
        f2 = session::tmpFile();
    } catch (const std::exception &e) {
        toolkit::Dialogs::instance().ask(&window, toolkit::Dialogs::Icon::Error,
                                         QStringLiteral("Kelvo Error"),
                                         QString::fromStdString(e.what()),
                                         toolkit::Dialogs::Buttons::Ok);
        return;
    }
    // With the final line feeds stripped and one added back, both files end alike and trailing
    // blank lines show no difference. An empty area gives a file of one line feed.
    if (!writeText(f1, ClipClean(window.wClip1->text()) + QLatin1Char('\n')) ||
        !writeText(f2, ClipClean(window.wClip2->text()) + QLatin1Char('\n'))) {
        toolkit::Dialogs::instance().ask(&window, toolkit::Dialogs::Icon::Error,
                                         QStringLiteral("File error"),
                                         QStringLiteral("Could not write a temporary file."),
                                         toolkit::Dialogs::Buttons::Ok);
        return;
    }
    diffwin::DiffWindow *w = diffwin::newDiff(f1, f2);
    if (!w)
        return;
    // Short texts get a window only as tall as they are.
    toolkit::TextPane *left = w->widgets().wDiff1;
    toolkit::TextPane *right = w->widgets().wDiff2;
    if (!left || !right)
        return;
    // A pane of n lines ends with a line feed, so its line count is n + 1: the text plus one.
    const int lines = std::max(left->lineCount(), right->lineCount());
    // The taller side sets the height of both: panes of 5 and 8 lines count as 6 and 9, so both
    // get 9. From a count of 30 on, the window keeps its size.
    if (lines >= 30)
        return;
    for (toolkit::TextPane *p : {left, right})
        p->setHeightInLines(lines);
    for (toolkit::TextPane *p : {w->widgets().wLine1, w->widgets().wLine2})
        if (p)
            p->setHeightInLines(1);
    // The new size hints reach the window now, not at the next layout pass.
    for (toolkit::TextPane *p : w->fourPanes())
        for (QWidget *up = p->parentWidget(); up && up != w; up = up->parentWidget())
            up->updateGeometry();
    // Drops the size hint cached by the layout, which could otherwise still give sizeHint() the
    // old height.
    if (QLayout *layout = w->layout())
        layout->invalidate();
    w->resize(w->width(), w->sizeHint().height());
}

} // namespace kelvo::auxiliary
