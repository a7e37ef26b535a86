// kelvo-navbench [lines] [every]: compares two generated files of `lines` lines that differ in
// one line out of `every`, then times the map redraw, highlighting and stepping through all
// changes. Prints one line per measurement (median of several rounds, milliseconds).

#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "diffwin/dodiff.h"
#include "diffwin/navigation.h"
#include "diffwin/providers.h"
#include "diffwin/overviewmap.h"
#include "diffwin/sessionops.h"
#include "startup/preferences.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

using namespace kelvo::diffwin;

// Works on its own copy, so sorting leaves the caller's order alone. Nine values give index 4, the
// middle one; an even count gives the upper of the two middle values. `v` must not be empty.
static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Calls `fn` back to back with a new clock for each round. The first round counts like the others,
// and the median keeps one slow round from shifting the result. `rounds` must be at least 1.
static double timeMs(int rounds, const std::function<void()> &fn)
{
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        fn();
        t.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return median(t);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int every = argc > 2 ? std::atoi(argv[2]) : 100;
    std::ostringstream errors;
    kelvo::startup::Pref().getOptions("/nonexistent", errors);
    install(providers());

    // Removes the directory and both files when main returns, so they exist during all
    // measurements.
    QTemporaryDir dir;
    const std::string a = (dir.path() + "/a.txt").toStdString();
    const std::string b = (dir.path() + "/b.txt").toStdString();
    {
        // The end of this block flushes and closes both streams, so the comparison below reads
        // complete files.
        std::ofstream fa(a), fb(b);
        for (int i = 1; i <= lines; ++i) {
            fa << "line " << i << " of the left file\n";
            fb << "line " << i << (i % every == 0 ? " changed\n" : " of the left file\n");
        }
    }
    QElapsedTimer clock;
    clock.start();
    DiffWindow *w = newDiff(a, b);
    const double run = double(clock.elapsed());
    const int changes = int(w->session().changes->size());
    OverviewMap *map = overviewMap(*w);
    std::printf("lines %d, changes %d, map %dx%d\n", lines, changes, map->width(), map->height());
    std::printf("doDiff (whole run, for scale)   %10.1f ms\n", run);
    std::printf("drawMap -1                      %10.3f ms\n", timeMs(9, [&] { drawMap(*w, -1); }));
    std::printf("renderMap (pure)                %10.3f ms\n", timeMs(9, [&] {
                    renderMap(*w->session().changes, *w->session().mapMax, map->size(), false,
                              MapColors{});
                }));
    // Each round makes two jumps, to the last change and back to the first, so the median is
    // halved to give the time of one.
    std::printf("showDiff, far jump              %10.3f ms\n", timeMs(9, [&] {
                                                                   showDiff(*w, changes - 1);
                                                                   showDiff(*w, 0);
                                                               }) / 2);
    // Every round starts from the first change again. The total, rewind included, is divided by
    // the number of changes; std::max avoids dividing by zero when there are none.
    std::printf("findDiff +1 per change          %10.4f ms\n", timeMs(3, [&] {
                                                                   showDiff(*w, 0);
                                                                   for (int i = 0; i < changes; ++i)
                                                                       findDiff(*w, +1);
                                                               }) / std::max(1, changes));
    return 0;
}
