// kelvo-tablebench VIEW LEFT RIGHT: compares two files in a diff window in the table view
// ("table") or the text view ("text") and prints, in one line, the time until the window first
// showed a screenful of rows, the time until the whole comparison was shown, the rows shown and
// the peak memory of the process. Times count from the start of the comparison in a window
// that is already on the screen. One view per process, so that the memory is that view's.

#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/providers.h"
#include "diffwin/rowkind.h"
#include "diffwin/tableview.h"
#include "startup/preferences.h"
#include "toolkit/display.h"
#include "toolkit/textpane.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWindow>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>

using namespace kelvo::diffwin;

namespace {

// Notes the time of the first paint of a viewport once `ready` says a screenful is there.
class FirstScreen : public QObject
{
public:
    FirstScreen(const QElapsedTimer &clock, std::function<bool()> ready)
        : m_clock(clock), m_ready(std::move(ready))
    {
    }
    double ms = -1;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (ms < 0 && e->type() == QEvent::Paint && m_ready())
            ms = double(m_clock.nsecsElapsed()) / 1e6;
        return false;
    }

private:
    const QElapsedTimer &m_clock;
    std::function<bool()> m_ready;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "table") != 0 && std::strcmp(argv[1], "text") != 0)) {
        std::fprintf(stderr, "usage: kelvo-tablebench table|text LEFT RIGHT\n");
        return 2;
    }
    const bool table = std::strcmp(argv[1], "table") == 0;
    QApplication app(argc, argv);
    std::ostringstream errors;
    kelvo::startup::Pref().getOptions("/nonexistent", errors);
    install(providers());

    DiffWindow *w = makeDiffWin(nullptr, table ? std::vector<std::string>{"-table"}
                                               : std::vector<std::string>{});
    setSideFile(w->session(), Side::Left, argv[2]);
    setSideFile(w->session(), Side::Right, argv[3]);
    w->show();
    // Timed from the start of the comparison in a window on the screen.
    while (!w->windowHandle() || !w->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    QAbstractScrollArea *view = nullptr;
    std::function<bool()> ready;
    if (table) {
        TableView *t = tableView(*w);
        view = t;
        ready = [t] { return t->tableModel()->rowCount() >= 25; };
    } else {
        kelvo::toolkit::TextPane *p = w->widgets().wDiff1;
        view = p;
        ready = [p] { return p->lineCount() > p->visibleLineCount(); };
    }
    FirstScreen first(clock, ready);
    view->viewport()->installEventFilter(&first);
    clock.start();
    doDiff(*w);
    kelvo::toolkit::flushDisplay(w);
    const double full = double(clock.nsecsElapsed()) / 1e6;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long rows = table ? tableView(*w)->tableModel()->rowCount()
                            : w->widgets().wDiff1->lineCount() - 1;
    std::printf("%s first-screen-ms %.0f full-ms %.0f rows %ld peak-rss-mib %.0f changes %zu\n",
                argv[1], first.ms, full, rows, double(usage.ru_maxrss) / 1024.0,
                w->session().changes ? w->session().changes->size() : size_t(0));
    return 0;
}
