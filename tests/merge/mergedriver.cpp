// The whole program, driven: it starts like kelvo from its command line, and once the merge
// window is shown it runs the steps of KELVO_DRIVER_SCRIPT on it, as a user would, with the
// dialogs answered from KELVO_DRIVER_ANSWERS and recorded in KELVO_DRIVER_LOG. Used where a
// real outside program starts Kelvo (git mergetool).
//
//   KELVO_DRIVER_SCRIPT="key:Left;key:Ctrl+Down;type;save;close"   (steps separated by ';';
//   "type" edits the result; "close" closes the diff window, going on when it stays open)
//   KELVO_DRIVER_ANSWERS="yes;no"                             (dialog answers, in order)

#include "app/host.h"
#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "merge/mergewindow.h"
#include "startup/startup.h"
#include "toolkit/fakedialogs.h"
#include "toolkit/textpane.h"

#include <QApplication>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

void log(const QString &line)
{
    QFile f(qEnvironmentVariable("KELVO_DRIVER_LOG"));
    if (f.fileName().isEmpty() || !f.open(QIODevice::Append))
        return;
    f.write((line + u'\n').toUtf8());
}

void key(QWidget *target, QString name)
{
    Qt::KeyboardModifiers mods;
    if (name.startsWith(QLatin1String("Ctrl+"))) {
        mods |= Qt::ControlModifier;
        name.remove(0, 5);
    }
    if (name.startsWith(QLatin1String("Shift+"))) {
        mods |= Qt::ShiftModifier;
        name.remove(0, 6);
    }
    const std::pair<const char *, Qt::Key> keys[] = {
        {"Left", Qt::Key_Left}, {"Right", Qt::Key_Right}, {"Up", Qt::Key_Up}, {"Down", Qt::Key_Down}};
    for (const auto &[n, k] : keys)
        if (name == QLatin1String(n))
            QTest::keyClick(target, k, mods);
}

void drive(kelvo::merge::MergeWindow *m)
{
    auto *fake = static_cast<kelvo::toolkit::FakeDialogs *>(&kelvo::toolkit::Dialogs::instance());
    const QStringList steps =
        qEnvironmentVariable("KELVO_DRIVER_SCRIPT").split(u';', Qt::SkipEmptyParts);
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1String("key:"))) {
            key(m->focusTarget(), step.mid(4));
        } else if (step == QLatin1String("save")) {
            log(QStringLiteral("saved %1").arg(m->saveMerge() ? 1 : 0));
        } else if (step == QLatin1String("type")) {
            m->text()->insert({1, 0}, QStringLiteral("typed "));
        } else if (step == QLatin1String("close")) {
            kelvo::diffwin::DiffWindow *diff = m->diffWindow();
            kelvo::diffwin::providers().windows.closeWindow(diff->nameString());
            for (const auto &call : fake->calls)
                log(QStringLiteral("dialog %1 | %2").arg(call.title, call.text));
            fake->calls.clear();
            const auto open = kelvo::diffwin::diffWindows();
            if (std::find(open.begin(), open.end(), diff) == open.end())
                return;
            log(QStringLiteral("still open"));
        }
    }
}

// Runs as soon as the application object exists, before the first window.
void startDriver()
{
    static kelvo::toolkit::FakeDialogs fake;
    fake.answers = qEnvironmentVariable("KELVO_DRIVER_ANSWERS").split(u';', Qt::SkipEmptyParts);
    auto *timer = new QTimer(qApp);
    static int waited = 0;
    QObject::connect(timer, &QTimer::timeout, qApp, [timer] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            for (auto *m : w->findChildren<kelvo::merge::MergeWindow *>())
                if (m->isVisible()) {
                    timer->stop();
                    drive(m);
                    return;
                }
        }
        if (++waited * 20 > 30000) {
            timer->stop();
            log(QStringLiteral("no merge window"));
            kelvo::diffwin::providers().windows.closeWindow("all");
        }
    });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)

int main(int argc, char **argv)
{
    return kelvo::startup::run(argc, argv, [argv] { return kelvo::app::makeWindowHost(argv); });
}
