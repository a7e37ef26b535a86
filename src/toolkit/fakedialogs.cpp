/*
 * Answers dialog calls from a queue and records each of them. Constructing an object installs it
 * as the Dialogs instance. Each call then builds a Call, takes the next answer, or a fallback
 * where the queue is empty, and stores the finished record before returning. Answers are used up
 * in the order of the calls, whatever their kind, so a script must match that order.
 */
#include "toolkit/fakedialogs.h"

#include "toolkit/colors.h"

namespace kelvo::toolkit {

FakeDialogs::FakeDialogs()
{
    Dialogs::setInstance(this);
}

FakeDialogs::~FakeDialogs()
{
    // Another object may have been installed since; that one stays.
    if (&Dialogs::instance() == this)
        Dialogs::setInstance(nullptr);
}

// An empty queue and a queued empty string differ: the first is counted as unanswered, while the
// second is an answer, which the file choosers return as a cancel.
std::optional<QString> FakeDialogs::next()
{
    if (answers.isEmpty()) {
        ++m_unanswered;
        return std::nullopt;
    }
    return answers.takeFirst();
}

QString FakeDialogs::ask(QWidget *parent, Icon icon, const QString &title, const QString &text,
                         Buttons buttons, const QString &defaultButton)
{
    Call c{QStringLiteral("ask"), parent, icon, title, text, answerWords(buttons), defaultButton,
           {}};
    // A scripted word is returned as it is, without a check that the box has that button.
    c.answer = next().value_or(escapeAnswer(buttons));
    calls.push_back(c);
    return c.answer;
}

int FakeDialogs::choose(QWidget *parent, Icon icon, const QString &title, const QString &text,
                        const QStringList &buttons, int defaultIndex, int escapeIndex)
{
    Call c{QStringLiteral("choose"), parent, icon, title, text, buttons,
           QString::number(defaultIndex), {}};
    bool ok = false;
    int index = next().value_or(QString()).toInt(&ok);
    // With three buttons 2 is accepted, while 3, -1 or text that is no number gives escapeIndex.
    if (!ok || index < 0 || index >= buttons.size())
        index = escapeIndex;
    c.answer = QString::number(index);
    calls.push_back(c);
    return index;
}

QString FakeDialogs::openFile(QWidget *parent, const QString &title, const QString &dir,
                              const QString &filters)
{
    Call c{QStringLiteral("openFile"), parent, Icon::None, title, dir, {}, filters, {}};
    c.answer = next().value_or(QString());
    calls.push_back(c);
    return c.answer;
}

QString FakeDialogs::saveFile(QWidget *parent, const QString &title, const QString &dir,
                              const QString &initialName)
{
    Call c{QStringLiteral("saveFile"), parent, Icon::None, title, dir, {}, initialName, {}};
    c.answer = next().value_or(QString());
    calls.push_back(c);
    return c.answer;
}

QString FakeDialogs::chooseDirectory(QWidget *parent, const QString &title, const QString &dir)
{
    Call c{QStringLiteral("chooseDirectory"), parent, Icon::None, title, dir, {}, {}, {}};
    c.answer = next().value_or(QString());
    calls.push_back(c);
    return c.answer;
}

std::optional<QColor> FakeDialogs::chooseColor(QWidget *parent, const QString &title,
                                               const QColor &initial)
{
    Call c{QStringLiteral("chooseColor"), parent, Icon::None, title, {}, {}, initial.name(), {}};
    c.answer = next().value_or(QString());
    calls.push_back(c);
    return resolveColor(c.answer);
}

} // namespace kelvo::toolkit
