#pragma once

// The fixture of the auxiliary windows' tests: preferences at their defaults, the diff window's
// and this folder's providers installed, windows recorded instead of keeping a process alive,
// and every window gone after each test.

#include "common/guiapp.h"

#include "auxiliary/install.h"
#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/fakedialogs.h"

#include <QApplication>
#include <QTest>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

// Failures show QStrings as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace kelvo::test {

class AuxTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        std::ostringstream errors;
        startup::Pref().getOptions("/nonexistent/kelvorc", errors);
        startup::globals().debug = false;
        startup::globals().defaultopts.clear();
        startup::globals().diffWindows.clear();
        diffwin::Providers &p = diffwin::providers();
        p = diffwin::Providers{};
        diffwin::install(p);
        auxiliary::install(p);
        p.windows.registerWindow = [this](const std::string &name) { registered.push_back(name); };
        p.windows.closeWindow = [this](const std::string &name) { closed.push_back(name); };
        dialogs = std::make_unique<toolkit::FakeDialogs>();
    }
    void TearDown() override
    {
        for (diffwin::DiffWindow *w : diffwin::diffWindows())
            w->dispose();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (!w->objectName().isEmpty() && w->objectName() != QLatin1String(".balloon"))
                w->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dialogs.reset();
        diffwin::providers() = diffwin::Providers{};
        startup::globals().debug = false;
    }
    // Lets deferred deletions happen.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    std::vector<std::string> registered, closed;
    std::unique_ptr<toolkit::FakeDialogs> dialogs;
};

// The visible top-level windows of that name.
inline int windowsNamed(const QString &name)
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            ++n;
    return n;
}

} // namespace kelvo::test
