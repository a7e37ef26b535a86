// kelvo-auxiliary-screenshot DIRECTORY: pictures of the windows above the diff window, one PNG
// each in DIRECTORY: clip.png (the clip diff window, filled), clipdiff.png (the diff window it
// opens), help.png, tutorial.png, about.png, finddialog.png and find.png (the Find dialog and
// the match it shows), isearch.png (an incremental search under way), proceditor.png,
// console.png and registry.png (over a registry file in DIRECTORY). Works on the offscreen
// platform; exits with 1 when a picture could not be made.

#include "auxiliary/clipdiff.h"
#include "auxiliary/debugtools.h"
#include "auxiliary/helpwindows.h"
#include "auxiliary/install.h"
#include "auxiliary/registry.h"
#include "auxiliary/textsearch.h"
#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "diffwin/sessionops.h"
#include "startup/preferences.h"
#include "toolkit/textpane.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <sstream>

using namespace kelvo;

namespace {

QString g_dir;
bool g_ok = true;

void save(QWidget *w, const char *name)
{
    if (!w) {
        std::fprintf(stderr, "kelvo-auxiliary-screenshot: no window for %s\n", name);
        g_ok = false;
        return;
    }
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        std::fprintf(stderr, "kelvo-auxiliary-screenshot: %s was not shown\n", name);
    QTest::qWait(100);
    const QString file = g_dir + "/" + name;
    if (!w->grab().save(file)) {
        std::fprintf(stderr, "kelvo-auxiliary-screenshot: cannot save %s\n", qPrintable(file));
        g_ok = false;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvo-auxiliary-screenshot DIRECTORY\n");
        return 2;
    }
    QApplication app(argc, argv);
    g_dir = QString::fromLocal8Bit(argv[1]);
    std::ostringstream errors;
    startup::Pref().getOptions("/nonexistent/kelvorc", errors);
    startup::Pref().set("lines", "20");
    startup::Pref().set("linewidth", "50");
    startup::Pref().set("toolbar", "1");
    diffwin::Providers &p = diffwin::providers();
    diffwin::install(p);
    auxiliary::install(p);

    // Clip diff: the window filled, then the diff window it opens.
    auxiliary::ClipDiffWindow *clip = auxiliary::makeClipDiffWin();
    clip->wClip1->append(u"apples\npears\nbread\nmilk\n");
    clip->wClip2->append(u"apples\nbread\nmilk (2 litres)\neggs\n");
    clip->resize(900, 420);
    save(clip, "clip.png");
    clip->findChild<QPushButton *>("diff")->click();
    save(diffwin::diffWindows().back(), "clipdiff.png");

    auto sized = [](QWidget *w) {
        if (w)
            w->resize(780, 900);
        return w;
    };
    save(sized(auxiliary::makeHelpWin()), "help.png");
    save(sized(auxiliary::makeTutorialWin()), "tutorial.png");
    save(auxiliary::makeAboutWin(), "about.png");

    // A diff window with the Find dialog and its match.
    diffwin::DiffWindow *w = diffwin::diffWindows().back();
    auxiliary::TextSearch &search = auxiliary::TextSearch::instance();
    search.startDialog(w);
    if (QDialog *d = search.dialog()) {
        d->findChild<QLineEdit *>("entry")->setText("milk");
        d->findChild<QPushButton *>("findNext")->click();
        QTest::qWait(100);
        save(d, "finddialog.png");
        save(w, "find.png");
        search.cancelDialog();
    }
    // Incremental search in the right pane.
    toolkit::TextPane *right = w->widgets().wDiff2;
    right->setCursorPos({1, 0});
    QTest::keyClick(right, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClicks(right, "eg");
    save(w, "isearch.png");
    search.endIncremental();

    auxiliary::ProcEditorWindow *editor = auxiliary::ProcEditor();
    editor->lookUp("newD");
    save(editor, "proceditor.png");
    auxiliary::ConsoleWindow *console = auxiliary::showConsole();
    console->submit("windows");
    console->submit("diffStrings {the quick fox} {the slow fox}");
    console->submit("nosuch");
    save(console, "console.png");

    auto store = std::make_shared<auxiliary::FileRegistryStore>((g_dir + "/registry.json").toStdString());
    store->setDefaultValue("HKEY_CLASSES_ROOT\\*\\shell\\Diff\\command",
                           "\"C:\\Kelvo\\kelvo.exe\" -browse \"%1\"");
    save(auxiliary::makeRegistryWin(store, "\"C:\\Kelvo\\kelvo.exe\"",
                                    "C:/Program Files/Emacs/bin/runemacs.exe"),
         "registry.png");
    return g_ok ? 0 : 1;
}
