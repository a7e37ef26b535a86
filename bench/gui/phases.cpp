// kelvo-gui-phases LEFT RIGHT: where the time of opening a pair in the diff window goes.
// Prints in milliseconds (one run per process, so that the memory is that run's):
//   read    both files read line by line as the window reads them for display
//   engine  the line comparison with the window's default options
//   inline  the in-line comparison of the change blocks (the calls the fill makes)
//   first   the first screen painted, from the start of the run
//   full    the whole run (engine and fill), from the start of the run
//   paint   one repaint of the four panes after the run
// and the peak memory of the process. KELVO_PHASES_READBACK_MINIMUM=BYTES sets the size from
// which the panes read equal lines back from the files (setReadBackMinimum). `full - engine` is the fill with its reading and its
// in-line comparison; read and inline are timed apart from the run, on one thread.

#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/providers.h"
#include "diffwin/rowkind.h"
#include "engine/blocks.h"
#include "engine/diff.h"
#include "engine/error.h"
#include "engine/strings.h"
#include "engine/textreader.h"
#include "startup/preferences.h"
#include "toolkit/display.h"
#include "toolkit/textpane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWindow>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace kelvo;
using namespace kelvo::diffwin;

namespace {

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

double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

std::u16string u16(std::string_view s)
{
    const QString q = QString::fromUtf8(s.data(), qsizetype(s.size()));
    return std::u16string(reinterpret_cast<const char16_t *>(q.utf16()), size_t(q.size()));
}

// The in-line comparison the fill makes with default options: line pairs of equal-sized
// blocks of one line, the display codes of other blocks and the pairs they pair.
double inlineMs(const std::vector<engine::Change> &changes, const char *left, const char *right)
{
    engine::TextReader in1(left, {}), in2(right, {});
    const engine::StringOptions options = inlineOptions();
    const std::string ignore = startup::Pref().get("ignore");
    int at1 = 1, at2 = 1;
    double ms = 0;
    std::string_view l;
    for (const engine::Change &c : changes) {
        while (at1 < c.line1 && in1.nextLine(l))
            ++at1;
        while (at2 < c.line2 && in2.nextLine(l))
            ++at2;
        std::vector<std::string> b1, b2;
        for (int i = 0; i < c.n1 && in1.nextLine(l); ++i, ++at1)
            b1.emplace_back(l);
        for (int i = 0; i < c.n2 && in2.nextLine(l); ++i, ++at2)
            b2.emplace_back(l);
        QElapsedTimer t;
        t.start();
        if (b1.size() == 1 && b2.size() == 1) {
            (void)engine::diffStrings(options, u16(b1[0]), u16(b2[0]));
        } else if (!b1.empty() && !b2.empty() && b1.size() * b2.size() <= 5000) {
            const std::string codes = engine::compareBlocks(b1, b2, ignore == " " ? "" : ignore,
                                                            startup::Pref().isOn("nocase"));
            size_t t1 = 0, t2 = 0;
            for (char code : codes) {
                if (code == 'c')
                    (void)engine::diffStrings(options, u16(b1[t1]), u16(b2[t2]));
                t1 += code != 'a';
                t2 += code != 'd';
            }
        }
        ms += msSince(t);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvo-gui-phases LEFT RIGHT\n");
        return 2;
    }
    QApplication app(argc, argv);
    std::ostringstream errors;
    startup::Pref().getOptions("/nonexistent", errors);
    install(providers());
    if (const char *minimum = std::getenv("KELVO_PHASES_READBACK_MINIMUM"))
        setReadBackMinimum(std::strtoull(minimum, nullptr, 10));

    try {
        QElapsedTimer t;
        t.start();
        {
            engine::TextReader in1(argv[1], {}), in2(argv[2], {});
            std::string_view l;
            while (in1.nextLine(l)) {
            }
            while (in2.nextLine(l)) {
            }
        }
        const double read = msSince(t);

        DiffWindow *w = makeDiffWin(nullptr, {});
        setSideFile(w->session(), Side::Left, argv[1]);
        setSideFile(w->session(), Side::Right, argv[2]);
        t.restart();
        const std::vector<engine::Change> changes = engine::diffFiles(
            engine::parseDiffOptions(engineOptions(w->session())), argv[1], argv[2]);
        const double engineMs = msSince(t);
        const double inline_ = inlineMs(changes, argv[1], argv[2]);

        w->show();
        while (!w->windowHandle() || !w->windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QCoreApplication::processEvents();
        toolkit::TextPane *p = w->widgets().wDiff1;
        FirstScreen first(t, [p] { return p->lineCount() > p->visibleLineCount(); });
        p->viewport()->installEventFilter(&first);
        t.restart();
        doDiff(*w);
        toolkit::flushDisplay(w);
        const double full = msSince(t);
        t.restart();
        for (toolkit::TextPane *pane : w->fourPanes())
            pane->viewport()->repaint();
        const double paint = msSince(t);

        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("read %.0f engine %.0f inline %.0f first %.0f full %.0f fill %.0f paint %.1f "
                    "rows %d peak-rss-mib %.0f\n",
                    read, engineMs, inline_, first.ms, full, full - engineMs, paint,
                    p->lineCount() - 1, double(usage.ru_maxrss) / 1024.0);
    } catch (const engine::Error &e) {
        std::fprintf(stderr, "kelvo-gui-phases: %s\n", e.what());
        return 1;
    }
    return 0;
}
