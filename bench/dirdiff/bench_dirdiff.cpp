// kelvo-bench-dirdiff core|window LEFT RIGHT
//
// core:   the compare tree alone, its slices run back to back (no event loop, no pause).
// window: the directory diff window on the offscreen platform with the default slice
//         settings, timed from its creation to the first listed rows on screen and to the
//         end of the comparison.
// The preferences are read as the program reads them (defaults, then ~/.kelvorc).
// Prints one JSON object: seconds, first-row seconds (window), and the rows by status.

#include "dirdiff/comparetree.h"
#include "dirdiff/window/comparemodel.h"
#include "dirdiff/window/compareview.h"
#include "dirdiff/window/dirdiffwindow.h"
#include "startup/preferences.h"
#include "toolkit/display.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

using namespace kelvo::dirdiff;

namespace {

struct LoopScheduler : SliceScheduler
{
    bool slice = false, restart = false;
    void scheduleSlice(int) override { slice = true; }
    void cancelSlice() override { slice = false; }
    void scheduleRestart() override { restart = true; }
};

void countRows(const Node *n, std::map<std::string, int> &counts)
{
    for (const auto &c : n->children) {
        ++counts[statusName(c->status)];
        countRows(c.get(), counts);
    }
}

void print(double seconds, double firstRows, const CompareTree &tree)
{
    std::map<std::string, int> counts;
    if (tree.top())
        countRows(tree.top(), counts);
    std::printf("{\"seconds\": %.4f, \"first_rows\": %.4f", seconds, firstRows);
    for (const auto &[k, v] : counts)
        std::printf(", \"%s\": %d", k.c_str(), v);
    std::printf("}\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "core") != 0 && std::strcmp(argv[1], "window") != 0)) {
        std::fprintf(stderr, "usage: %s core|window LEFT RIGHT\n", argv[0]);
        return 2;
    }
    // The preferences as the program has them: defaults, then ~/.kelvorc.
    std::ostringstream errors;
    kelvo::startup::Pref().getOptions(kelvo::startup::preferencesFilePath(), errors);

    if (std::strcmp(argv[1], "core") == 0) {
        const auto start = std::chrono::steady_clock::now();
        LoopScheduler s;
        CompareTree tree(s);
        tree.setDirectories(argv[2], argv[3]);
        tree.restart();
        while (s.slice) {
            s.slice = false;
            tree.updateIdle();
        }
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
        print(d.count(), 0, tree);
        return 0;
    }

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QElapsedTimer clock;
    clock.start();
    dirdiffState().leftDir = argv[2];
    dirdiffState().rightDir = argv[3];
    DirDiffWindow *w = makeDirDiffWin();
    double firstRows = -1;
    QObject::connect(&w->tree()->compareModel(), &CompareModel::rowsListed, w, [&] {
        if (firstRows >= 0)
            return;
        // On screen: the rows are painted before the time is taken.
        kelvo::toolkit::flushDisplay(w);
        firstRows = clock.nsecsElapsed() / 1e9;
    });
    QObject::connect(w->tree(), &CompareView::comparisonFinished, w, [&] {
        kelvo::toolkit::flushDisplay(w);
        print(clock.nsecsElapsed() / 1e9, firstRows, w->tree()->tree());
        app.quit();
    });
    w->show();
    kelvo::toolkit::flushDisplay(w);
    return app.exec();
}
