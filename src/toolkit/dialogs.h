#pragma once

// Every modal question and chooser of the program goes through Dialogs, so that tests can
// answer them from a script (FakeDialogs, fakedialogs.h) and never wait in a modal loop.
// Message texts are always shown as plain text: paths and error texts may hold "<".
//
// Answers use Tk's words: "ok", "cancel", "yes", "no", "abort", "retry", "ignore".
// Closing a box counts as its escape answer: "cancel" where the box has it, else "no" for
// yes/no, "ignore" for abort/retry/ignore, "ok" for a lone ok.

#include <QColor>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QMessageBox;
class QWidget;

namespace kelvo::toolkit {

class Dialogs
{
public:
    enum class Icon { None, Info, Warning, Error, Question };
    enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };

    virtual ~Dialogs() = default;

    // A message box; returns the answer word. `defaultButton` is an answer word or empty
    // (the box's first button).
    virtual QString ask(QWidget *parent, Icon icon, const QString &title, const QString &text,
                        Buttons buttons, const QString &defaultButton = {}) = 0;
    // A box with buttons of the caller's own labels (e.g. "Left", "Right", "Browse...",
    // "Cancel"). Returns the index of the pressed button, or `escapeIndex` when closed.
    virtual int choose(QWidget *parent, Icon icon, const QString &title, const QString &text,
                       const QStringList &buttons, int defaultIndex, int escapeIndex) = 0;

    // File choosers: the chosen path, empty when cancelled. `filters` as Qt writes them
    // ("Patch files (*.diff *.patch);;All files (*)"), may be empty.
    virtual QString openFile(QWidget *parent, const QString &title, const QString &dir,
                             const QString &filters = {}) = 0;
    virtual QString saveFile(QWidget *parent, const QString &title, const QString &dir,
                             const QString &initialName = {}) = 0;
    virtual QString chooseDirectory(QWidget *parent, const QString &title,
                                    const QString &dir) = 0;
    // Empty when cancelled.
    virtual std::optional<QColor> chooseColor(QWidget *parent, const QString &title,
                                              const QColor &initial) = 0;

    // The process-wide instance (the Qt one unless a test installed another). setInstance
    // does not take ownership; nullptr restores the Qt one.
    static Dialogs &instance();
    static void setInstance(Dialogs *dialogs);

    static QString answerWord(Buttons buttons, int index); // "yes" for (YesNo, 0), ...
    static QStringList answerWords(Buttons buttons);
    static QString escapeAnswer(Buttons buttons);
};

// The real dialogs, over QMessageBox, QFileDialog and QColorDialog.
class QtDialogs : public Dialogs
{
public:
    QString ask(QWidget *parent, Icon icon, const QString &title, const QString &text,
                Buttons buttons, const QString &defaultButton = {}) override;
    int choose(QWidget *parent, Icon icon, const QString &title, const QString &text,
               const QStringList &buttons, int defaultIndex, int escapeIndex) override;
    QString openFile(QWidget *parent, const QString &title, const QString &dir,
                     const QString &filters = {}) override;
    QString saveFile(QWidget *parent, const QString &title, const QString &dir,
                     const QString &initialName = {}) override;
    QString chooseDirectory(QWidget *parent, const QString &title, const QString &dir) override;
    std::optional<QColor> chooseColor(QWidget *parent, const QString &title,
                                      const QColor &initial) override;

    // The box `ask` shows, built but not run (for tests of its text format and buttons).
    static std::unique_ptr<QMessageBox> makeMessageBox(QWidget *parent, Icon icon,
                                                       const QString &title,
                                                       const QString &text, Buttons buttons,
                                                       const QString &defaultButton);
};

} // namespace kelvo::toolkit
