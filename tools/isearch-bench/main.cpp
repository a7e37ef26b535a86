// kelvo-isearchbench FILE WORD: incremental search for WORD in a text pane holding FILE, typed
// key by key as a user would (Control-s, then the characters), then Control-s from hit to hit
// until the search comes round to its first hit again. Prints the time each keystroke took to
// handle and repaint the pane, the time to the last hit and the number of hits (as lines, for
// comparing with grep -c).

#include "auxiliary/textsearch.h"
#include "toolkit/textpane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <cstdio>

using kelvo::auxiliary::TextSearch;
using kelvo::toolkit::TextPane;

namespace {

double keystroke(TextPane &pane, QElapsedTimer &clock, const std::function<void()> &press)
{
    const qint64 start = clock.nsecsElapsed();
    press();
    pane.repaint();
    return double(clock.nsecsElapsed() - start) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvo-isearchbench FILE WORD\n");
        return 2;
    }
    QApplication app(argc, argv);
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kelvo-isearchbench: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString word = QString::fromLocal8Bit(argv[2]);
    TextPane pane;
    pane.setPolicy(TextPane::Policy::None);
    pane.resize(800, 600);
    QElapsedTimer clock;
    clock.start();
    pane.append(QString::fromUtf8(file.readAll()));
    std::printf("loaded %d lines in %.0f ms\n", pane.lineCount() - 1, double(clock.elapsed()));
    TextSearch::instance().enableSearch(&pane);
    int bells = 0;
    TextSearch::instance().bell = [&] { ++bells; };
    pane.show();
    if (!QTest::qWaitForWindowExposed(&pane))
        return 1;
    pane.setCursorPos({1, 0});

    clock.restart();
    keystroke(pane, clock, [&] { QTest::keyClick(&pane, Qt::Key_S, Qt::ControlModifier); });
    for (QChar c : word) {
        const double ms =
            keystroke(pane, clock, [&] { QTest::keyClick(&pane, c.toLatin1()); });
        std::printf("key '%c': %7.2f ms, match at line %d\n", c.toLatin1(), ms,
                    pane.hasSelection() ? pane.selection().from.line : 0);
    }
    if (TextSearch::instance().incrementalString() != word) {
        std::printf("no hit for \"%s\" (%d bells)\n", argv[2], bells);
        return 0;
    }
    const int first = pane.selection().from.line;
    int hits = 1, lastLine = first;
    double slowest = 0;
    for (;;) {
        const double ms = keystroke(
            pane, clock, [&] { QTest::keyClick(&pane, Qt::Key_S, Qt::ControlModifier); });
        const int line = pane.selection().from.line;
        if (line <= lastLine) // round to the start again
            break;
        slowest = std::max(slowest, ms);
        lastLine = line;
        ++hits;
    }
    std::printf("time to the last hit (line %d): %.1f ms; slowest Control-s %.2f ms\n", lastLine,
                double(clock.nsecsElapsed()) / 1e6, slowest);
    std::printf("hits: %d lines\n", hits);
    return 0;
}
