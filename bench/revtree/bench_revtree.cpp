// kelvo-bench-revtree DIR REV1 REV2
//
// Mounts two revisions of the Git working directory DIR (at the same time) and compares them
// with the compare tree, its slices run back to back (no event loop, no pause), as the
// directory window does after start-up. Prints one JSON object: the seconds of the mounts, of
// the comparison and in all, and the rows by status.

#include "dirdiff/comparetree.h"
#include "rev/git.h"
#include "rev/revtree.h"
#include "startup/preferences.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <sstream>

using namespace kelvo;

namespace {

struct LoopScheduler : dirdiff::SliceScheduler
{
    bool slice = false;
    void scheduleSlice(int) override { slice = true; }
    void cancelSlice() override { slice = false; }
    void scheduleRestart() override {}
};

void countRows(const dirdiff::Node *n, std::map<std::string, int> &counts)
{
    for (const auto &c : n->children) {
        ++counts[dirdiff::statusName(c->status)];
        countRows(c.get(), counts);
    }
}

double since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DIR REV1 REV2\n", argv[0]);
        return 2;
    }
    std::ostringstream errors;
    startup::Pref().getOptions(startup::preferencesFilePath(), errors);
    // Both revisions are listed at once, as the directory window does it.
    const auto start = std::chrono::steady_clock::now();
    auto second = std::async(std::launch::async, [&] { return rev::GIT::mount(argv[1], argv[3]); });
    const std::string left = rev::GIT::mount(argv[1], argv[2]);
    const std::string right = second.get();
    const double mounts = since(start);
    const auto comparing = std::chrono::steady_clock::now();
    LoopScheduler s;
    dirdiff::CompareTree tree(s);
    tree.setDirectories(left, right);
    tree.restart();
    while (s.slice) {
        s.slice = false;
        tree.updateIdle();
    }
    const double compare = since(comparing);
    const double total = since(start);
    std::map<std::string, int> counts;
    if (tree.top())
        countRows(tree.top(), counts);
    std::printf("{\"mounts\": %.4f, \"compare\": %.4f, \"seconds\": %.4f", mounts, compare,
                total);
    for (const auto &[k, v] : counts)
        std::printf(", \"%s\": %d", k.c_str(), v);
    std::printf("}\n");
    rev::unmountRevision(left);
    rev::unmountRevision(right);
    return 0;
}
