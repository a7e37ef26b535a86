#pragma once

// A scripted Dialogs for tests: answers come from a queue, and every call is recorded.
// With an empty queue a question gets its escape answer and a chooser is cancelled, so a
// forgotten answer never blocks a test; `unanswered()` counts such calls.
//
//   FakeDialogs fake;             // installs itself as Dialogs::instance() until destroyed
//   fake.answers << "yes";        // next ask() returns "yes"
//   fake.answers << "/tmp/a.txt"; // next openFile() returns this path
//   fake.answers << "2";          // next choose() returns index 2
//   fake.answers << "#ff0000";    // next chooseColor() returns red ("" = cancelled)
//   ... run the code ...
//   EXPECT_EQ(fake.calls[0].title, "Overwrite file");

#include "toolkit/dialogs.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace kelvo::toolkit {

class FakeDialogs : public Dialogs
{
public:
    struct Call
    {
        QString kind; // "ask", "choose", "openFile", "saveFile", "chooseDirectory", "chooseColor"
        QPointer<QWidget> parent;
        Icon icon = Icon::None;
        QString title;
        QString text;        // message text, or the start directory of a chooser
        QStringList buttons; // answer words of ask(), labels of choose()
        QString extra;       // default button, filters, initial name or initial colour
        QString answer;      // what the fake returned
    };

    FakeDialogs();
    ~FakeDialogs() override;

    QStringList answers; // consumed from the front
    std::vector<Call> calls;
    int unanswered() const { return m_unanswered; }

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

private:
    std::optional<QString> next();
    int m_unanswered = 0;
};

} // namespace kelvo::toolkit
