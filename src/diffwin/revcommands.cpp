/*
 * Connects the revision functions in rev to a window's buttons, labels and dialogs. fetchRevisions
 * and fetchPatch switch the buttons off, do their work, and set them from the states returned. The
 * three commands start from those buttons: each needs its button enabled and a backend, found by
 * the session's modetype, that offers the operation. Commit and revert then ask the user and show
 * the backend's report, while the log goes to its own window. LogDialog waits in a nested event
 * loop, during which the diff window itself may be destroyed, so the code after it checks a
 * guarded pointer.
 */
#include "diffwin/revcommands.h"

#include "diffwin/diffwindow.h"
#include "rev/backend.h"
#include "rev/error.h"
#include "rev/revsession.h"
#include "session/diffsession.h"
#include "toolkit/dialogs.h"
#include "toolkit/display.h"

#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>
#include <QVBoxLayout>

#include <stdexcept>

namespace kelvo::diffwin {

using toolkit::Dialogs;

namespace {

// Passing {} disables the buttons; a button the window does not have is skipped.
void setStates(DiffWindow &w, const rev::CommandStates &states)
{
    DiffWidgets &wd = w.widgets();
    if (wd.commit)
        wd.commit->setEnabled(states.commit);
    if (wd.revert)
        wd.revert->setEnabled(states.revert);
    if (wd.log)
        wd.log->setEnabled(states.log);
}

// A missing button counts as disabled, so a command reached by its key does nothing either.
bool enabled(const QPushButton *button)
{
    return button && button->isEnabled();
}

// An unset modetype is looked up as an empty name. The result may be null, which callers must
// test.
const rev::Backend *backendOf(const DiffWindow &w)
{
    return rev::findBackend(w.session().modetype.value_or(""));
}

void showReport(DiffWindow &w, const rev::Report &r)
{
    if (r.kind == rev::Report::Kind::None)
        return;
    Dialogs::instance().ask(&w,
                            r.kind == rev::Report::Kind::Error ? Dialogs::Icon::Error
                                                               : Dialogs::Icon::Info,
                            QString::fromStdString(r.title), QString::fromStdString(r.text),
                            Dialogs::Buttons::Ok);
}

// The width of a zero stands for one column, as text widths here are given in characters.
int charWidth(const QWidget *w)
{
    return w->fontMetrics().horizontalAdvance(QLatin1Char('0'));
}

// A text area of the given size in characters.
void sizeInCharacters(QPlainTextEdit *edit, int columns, int rows)
{
    const QFontMetrics m = edit->fontMetrics();
    // Adds the frame on both sides and 8 pixels of slack. With 7-pixel digits and a frame 1 pixel
    // wide, 70 columns need 490 + 10 pixels.
    const int frame = 2 * edit->frameWidth() + 8;
    edit->setMinimumSize(charWidth(edit) * columns + frame, m.lineSpacing() * rows + frame);
}

QPushButton *wideButton(const QString &label, QWidget *parent)
{
    auto *b = new QPushButton(label, parent);
    b->setMinimumWidth(charWidth(b) * 10 + 8);
    // Push buttons in a QDialog are automatic defaults unless told otherwise, and Enter could then
    // press one.
    b->setAutoDefault(false);
    return b;
}

void destroyChild(DiffWindow &w, const char *name)
{
    if (auto *old = w.findChild<QDialog *>(QString::fromLatin1(name),
                                           Qt::FindDirectChildrenOnly)) {
        // deleteLater leaves the old dialog among the children until the event loop runs. Without
        // its name, it cannot be found in place of the new dialog that takes that name.
        old->setObjectName(QString());
        old->close();
        old->deleteLater();
    }
}

} // namespace

std::string &rememberedLogMessage()
{
    static std::string message;
    return message;
}

void enterRevisionMode(DiffWindow &window, const std::string &system, const std::string &file)
{
    rev::startRevMode(window.session(), system, file);
    window.sessionChanged();
}

// On failure the buttons stay disabled, but the window is still told about the session before the
// error goes on. rev::Error becomes a std::runtime_error with the same message; other exceptions
// pass through unchanged.
void fetchRevisions(DiffWindow &window)
{
    setStates(window, {});
    rev::CommandStates states;
    try {
        states = rev::prepareRev(window.session());
    } catch (const rev::Error &e) {
        window.sessionChanged();
        throw std::runtime_error(e.what());
    }
    setStates(window, states);
    window.sessionChanged();
    // Paints the new labels now, as a comparison that follows on this thread would hold up normal
    // repainting.
    toolkit::flushDisplay(&window);
}

void removeRevisions(DiffWindow &window)
{
    rev::cleanupRev(window.session());
    window.sessionChanged();
}

// The buttons are set only on success, so after an error they remain disabled. The message thrown
// joins the error's title and text with a colon.
std::string fetchPatch(DiffWindow &window)
{
    setStates(window, {});
    try {
        const rev::FullPatch patch = rev::getFullPatch(window.session());
        setStates(window, patch.states);
        return patch.text;
    } catch (const rev::Error &e) {
        throw std::runtime_error(e.title() + ": " + e.what());
    }
}

void revCommit(DiffWindow &window)
{
    const rev::Backend *b = backendOf(window);
    if (!enabled(window.widgets().commit) || !b || !b->offers("commitFile"))
        return;
    // Collected before the dialog opens, so the files named in its title are the ones committed,
    // even if the session changes while it waits.
    const rev::Files files = rev::commandFiles(window.session());
    QPointer<DiffWindow> guard(&window);
    const std::string message = LogDialog(window, rev::targetText(files));
    // Empty means cancelled and not a blank message, for which LogDialog returns "No Log". The
    // guard comes first, since window must not be used once it is gone.
    if (!guard || message.empty())
        return;
    showReport(window, b->commitFile(files, message));
}

void revRevert(DiffWindow &window)
{
    const rev::Backend *b = backendOf(window);
    if (!enabled(window.widgets().revert) || !b || !b->offers("revertFile"))
        return;
    const rev::Files files = rev::commandFiles(window.session());
    // Any answer but "ok" leaves the files alone.
    if (RevertDialog(window, rev::targetText(files)) != "ok")
        return;
    showReport(window, b->revertFile(files));
}

void revLog(DiffWindow &window)
{
    const rev::Backend *b = backendOf(window);
    if (!enabled(window.widgets().log) || !b || !b->offers("viewLog"))
        return;
    const DiffSession &s = window.session();
    const std::string file = s.RevFile.value_or("");
    // An unset file or revision list is passed on as an empty one.
    ViewLog(window, file, b->viewLog(file, s.RevRevs.value_or(rev::Revisions{})));
}

std::string LogDialog(DiffWindow &window, const std::string &target)
{
    // A dialog still open from an earlier call is closed first. Its destruction also ends the
    // event loop in which that call is waiting.
    destroyChild(window, "logmsg");
    DiffSession &s = window.session();
    // Stays "0" unless the dialog ends with Commit.
    s.logdialogok = "0";

    auto *dialog = new QDialog(&window);
    dialog->setObjectName(QStringLiteral("logmsg"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QString::fromStdString("Commit log message for " + target));
    auto *column = new QVBoxLayout(dialog);
    auto *text = new QPlainTextEdit(dialog);
    text->setObjectName(QStringLiteral("message"));
    sizeInCharacters(text, 70, 10);
    column->addWidget(text, 1);
    auto *row = new QHBoxLayout;
    auto *commit = wideButton(mnemonicLabel(QStringLiteral("Commit"), 1), dialog);
    auto *cancel = wideButton(mnemonicLabel(QStringLiteral("Cancel"), 0), dialog);
    commit->setObjectName(QStringLiteral("commit"));
    cancel->setObjectName(QStringLiteral("cancel"));
    row->addWidget(commit);
    row->addWidget(cancel);
    row->addStretch(1);
    column->addLayout(row);

    const std::string &remembered = rememberedLogMessage();
    if (!remembered.empty()) {
        text->setPlainText(QString::fromStdString(remembered));
        QTextCursor c = text->textCursor();
        // Going to the end and then selecting back to the start marks the whole text and leaves
        // the cursor at its top, so typing replaces the old message.
        c.movePosition(QTextCursor::End);
        c.movePosition(QTextCursor::Start, QTextCursor::KeepAnchor);
        text->setTextCursor(c);
    }

    QPointer<DiffWindow> guard(&window);
    bool committed = false;
    std::string content;
    // committed and content are captured by reference, which works because this function does not
    // return before the dialog is destroyed. The text is copied before close, as the editor is
    // deleted along with the dialog.
    QObject::connect(commit, &QPushButton::clicked, dialog, [&, dialog, text] {
        committed = true;
        content = text->toPlainText().toStdString();
        dialog->close();
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::close);
    // Escape closes a QDialog; Alt-c is Cancel's own key.
    QEventLoop loop;
    // Waiting for the destruction covers every way out: both buttons, a replacement by
    // destroyChild, and the deletion of the diff window, which takes its child dialog with it.
    QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    text->setFocus(Qt::OtherFocusReason);
    loop.exec();

    // s refers to the window's session, so the guard has to be tested before anything is written
    // through it.
    if (!committed || !guard)
        return std::string();
    s.logdialogok = "1";
    const size_t b = content.find_first_not_of(" \t\r\n");
    const size_t e = content.find_last_not_of(" \t\r\n");
    // Trims both ends: in "  fix typo\n", b is 2 and e is 9, which leaves the 8 characters "fix
    // typo". Text that is all blanks has no first position and becomes empty.
    const std::string trimmed = b == std::string::npos ? std::string() : content.substr(b, e - b + 1);
    // The trimmed text is remembered and not the substitute "No Log", so after a blank message the
    // next dialog opens empty.
    rememberedLogMessage() = trimmed;
    return trimmed.empty() ? std::string("No Log") : trimmed;
}

std::string RevertDialog(DiffWindow &window, const std::string &target)
{
    const QString answer = Dialogs::instance().ask(
        &window, Dialogs::Icon::Question, QStringLiteral("Revert"),
        QString::fromStdString("Discard local changes for " + target + " ?"),
        Dialogs::Buttons::OkCancel);
    return answer == u"ok" ? "ok" : "cancel";
}

// Replaces the log window already open, if there is one. The new one runs no event loop of its own
// and deletes itself when closed.
void ViewLog(DiffWindow &window, const std::string &file, const std::string &text)
{
    destroyChild(window, "logview");
    auto *dialog = new QDialog(&window);
    dialog->setObjectName(QStringLiteral("logview"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QString::fromStdString("Log for " + session::fileTail(file)));
    auto *column = new QVBoxLayout(dialog);
    auto *view = new QPlainTextEdit(dialog);
    view->setObjectName(QStringLiteral("log"));
    view->setReadOnly(true);
    // Long lines scroll sideways instead of wrapping, which keeps the columns of the log aligned.
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setPlainText(QString::fromStdString(text));
    sizeInCharacters(view, 80, 15);
    column->addWidget(view, 1);
    auto *dismiss = wideButton(mnemonicLabel(QStringLiteral("Dismiss"), 0), dialog);
    dismiss->setObjectName(QStringLiteral("dismiss"));
    QObject::connect(dismiss, &QPushButton::clicked, dialog, &QDialog::close);
    auto *row = new QHBoxLayout;
    row->addWidget(dismiss);
    row->addStretch(1);
    column->addLayout(row);
    dialog->show();
}

} // namespace kelvo::diffwin
