/*
 * Shows modal questions and choosers through Qt and translates between Qt's results and answer
 * words or indexes. instance() picks the object that callers reach, an installed one before the
 * built-in QtDialogs. For ask(), answerWords() lists the words of a button set, buttonOf() turns
 * them into standard buttons for makeMessageBox(), and wordOf() turns the result of exec() back.
 * choose() works by index instead, and the file and colour choosers hand over to Qt's static
 * functions.
 */
#include "toolkit/dialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace kelvo::toolkit {

namespace {

Dialogs *g_instance = nullptr;

struct ButtonWord
{
    QMessageBox::StandardButton button;
    const char *word;
};

// Read in both directions, by buttonOf() and wordOf(), so each button and each word may stand here
// once. A word used by answerWords() but absent here would add no button to its box.
const ButtonWord kWords[] = {
    {QMessageBox::Ok, "ok"},         {QMessageBox::Cancel, "cancel"},
    {QMessageBox::Yes, "yes"},       {QMessageBox::No, "no"},
    {QMessageBox::Abort, "abort"},   {QMessageBox::Retry, "retry"},
    {QMessageBox::Ignore, "ignore"},
};

QMessageBox::StandardButton buttonOf(const QString &word)
{
    for (const ButtonWord &w : kWords)
        if (word == QLatin1String(w.word))
            return w.button;
    return QMessageBox::NoButton;
}

QString wordOf(int button)
{
    for (const ButtonWord &w : kWords)
        if (button == w.button)
            return QLatin1String(w.word);
    return {};
}

QMessageBox::Icon qtIcon(Dialogs::Icon icon)
{
    switch (icon) {
    case Dialogs::Icon::Info:
        return QMessageBox::Information;
    case Dialogs::Icon::Warning:
        return QMessageBox::Warning;
    case Dialogs::Icon::Error:
        return QMessageBox::Critical;
    case Dialogs::Icon::Question:
        return QMessageBox::Question;
    case Dialogs::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

Dialogs &Dialogs::instance()
{
    static QtDialogs qtDialogs;
    return g_instance ? *g_instance : qtDialogs;
}

void Dialogs::setInstance(Dialogs *dialogs)
{
    g_instance = dialogs;
}

QStringList Dialogs::answerWords(Buttons buttons)
{
    switch (buttons) {
    case Buttons::Ok:
        return {QStringLiteral("ok")};
    case Buttons::OkCancel:
        return {QStringLiteral("ok"), QStringLiteral("cancel")};
    case Buttons::YesNo:
        return {QStringLiteral("yes"), QStringLiteral("no")};
    case Buttons::YesNoCancel:
        return {QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("cancel")};
    case Buttons::RetryCancel:
        return {QStringLiteral("retry"), QStringLiteral("cancel")};
    case Buttons::AbortRetryIgnore:
        return {QStringLiteral("abort"), QStringLiteral("retry"), QStringLiteral("ignore")};
    }
    return {};
}

// value() gives an empty string for an index out of range: (YesNo, 1) is "no", (YesNo, 2) is
// empty.
QString Dialogs::answerWord(Buttons buttons, int index)
{
    return answerWords(buttons).value(index);
}

// Looks for "cancel" in the word list first, which settles OkCancel, YesNoCancel and RetryCancel.
// A new set without "cancel" ends at "ok" unless it gets a branch here.
QString Dialogs::escapeAnswer(Buttons buttons)
{
    const QStringList words = answerWords(buttons);
    if (words.contains(QStringLiteral("cancel")))
        return QStringLiteral("cancel");
    if (buttons == Buttons::YesNo)
        return QStringLiteral("no");
    if (buttons == Buttons::AbortRetryIgnore)
        return QStringLiteral("ignore");
    return QStringLiteral("ok");
}

std::unique_ptr<QMessageBox> QtDialogs::makeMessageBox(QWidget *parent, Icon icon,
                                                       const QString &title,
                                                       const QString &text, Buttons buttons,
                                                       const QString &defaultButton)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(qtIcon(icon));
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    QMessageBox::StandardButtons set;
    const QStringList words = answerWords(buttons);
    for (const QString &w : words)
        set |= buttonOf(w);
    box->setStandardButtons(set);
    // Without a default the first word counts, so YesNo starts on "yes" wherever the platform
    // places that button.
    const QString def = defaultButton.isEmpty() ? words.value(0) : defaultButton;
    box->setDefaultButton(buttonOf(def));
    // button() finds a standard button only once setStandardButtons() has added it, so this comes
    // after.
    box->setEscapeButton(box->button(buttonOf(escapeAnswer(buttons))));
    return box;
}

QString QtDialogs::ask(QWidget *parent, Icon icon, const QString &title, const QString &text,
                       Buttons buttons, const QString &defaultButton)
{
    auto box = makeMessageBox(parent, icon, title, text, buttons, defaultButton);
    const int result = box->exec();
    const QString word = wordOf(result);
    // A result that is not in kWords counts as closing the box.
    return word.isEmpty() ? escapeAnswer(buttons) : word;
}

int QtDialogs::choose(QWidget *parent, Icon icon, const QString &title, const QString &text,
                      const QStringList &buttons, int defaultIndex, int escapeIndex)
{
    QMessageBox box(parent);
    box.setIcon(qtIcon(icon));
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    QList<QPushButton *> made;
    for (const QString &label : buttons) {
        QString l = label;
        // A button label takes a single & as a shortcut marker; doubled, "A & B" is shown as
        // written.
        l.replace(QLatin1Char('&'), QLatin1String("&&"));
        made << box.addButton(l, QMessageBox::ActionRole);
    }
    if (defaultIndex >= 0 && defaultIndex < made.size())
        box.setDefaultButton(made[defaultIndex]);
    if (escapeIndex >= 0 && escapeIndex < made.size())
        box.setEscapeButton(made[escapeIndex]);
    box.exec();
    // made keeps the order of the caller's labels, so the position found is the index to return
    // even where the platform lays the buttons out differently. No clicked button gives -1, and so
    // escapeIndex.
    const int i = int(made.indexOf(qobject_cast<QPushButton *>(box.clickedButton())));
    return i >= 0 ? i : escapeIndex;
}

QString QtDialogs::openFile(QWidget *parent, const QString &title, const QString &dir,
                            const QString &filters)
{
    return QFileDialog::getOpenFileName(parent, title, dir, filters);
}

QString QtDialogs::saveFile(QWidget *parent, const QString &title, const QString &dir,
                            const QString &initialName)
{
    QString start = dir;
    // Qt takes the start directory and the suggested name as one path: /tmp and a.txt give
    // /tmp/a.txt, and a name without a directory stands alone.
    if (!initialName.isEmpty())
        start = dir.isEmpty() ? initialName : dir + QLatin1Char('/') + initialName;
    return QFileDialog::getSaveFileName(parent, title, start);
}

QString QtDialogs::chooseDirectory(QWidget *parent, const QString &title, const QString &dir)
{
    return QFileDialog::getExistingDirectory(parent, title, dir);
}

std::optional<QColor> QtDialogs::chooseColor(QWidget *parent, const QString &title,
                                             const QColor &initial)
{
    QColor c = QColorDialog::getColor(initial, parent, title);
    // QColorDialog reports a cancel as an invalid colour.
    if (!c.isValid())
        return std::nullopt;
    return c;
}

} // namespace kelvo::toolkit
