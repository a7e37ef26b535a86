#pragma once

// Small trees made by the tests, and a scheduler that runs the compare tree's slices when a
// test says so.

#include "common/runprogram.h"
#include "common/tempdir.h"
#include "dirdiff/comparetree.h"
#include "startup/preferences.h"

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::dirdiff::test {

// The built-in preferences, with some replaced.
inline void resetPreferences(const std::map<std::string, std::string> &changes = {})
{
    for (const auto &[key, value] : startup::builtinDefaults())
        startup::Pref().set(key, value);
    for (const auto &[key, value] : changes)
        startup::Pref().set(key, value);
}

// A file below `root` (directories made as needed) with a modification time in seconds.
inline std::string writeFile(const std::string &root, const std::string &relative,
                             const std::string &content, int64_t mtime = 1'600'000'000)
{
    const std::filesystem::path p = std::filesystem::path(root) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    return p.string();
}

inline std::string makeDir(const std::string &root, const std::string &relative)
{
    const std::filesystem::path p = std::filesystem::path(root) / relative;
    std::filesystem::create_directories(p);
    return p.string();
}

inline std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Slices and restarts run only when the test calls runPending() or runToEnd().
class ManualScheduler : public SliceScheduler
{
public:
    void scheduleSlice(int ms) override
    {
        slicePending = true;
        lastDelay = ms;
    }
    void cancelSlice() override { slicePending = false; }
    void scheduleRestart() override { ++restartsScheduled; restartPending = true; }

    bool slicePending = false;
    int lastDelay = -1;
    int restartsScheduled = 0;
    bool restartPending = false;
};

// A tree with its scheduler; start() runs the scheduled restart, finish() every slice.
// Without worker threads unless a test asks for them, so that the slices alone decide the
// order and the number of slices a comparison takes.
struct TreeRun
{
    ManualScheduler scheduler;
    CompareTree tree{scheduler};

    TreeRun() { tree.setPrefetchThreads(0); }

    void start(const std::string &left, const std::string &right)
    {
        tree.setDirectories(left, right);
        if (scheduler.restartPending) {
            scheduler.restartPending = false;
            tree.restart();
        }
    }
    // Runs slices until the queue is empty; returns how many ran. A slice that finds a worker
    // thread still busy on its row ends at once, so past the first slices each waits a little
    // for the workers (a loaded machine makes them slow).
    int finish(int limit = 100000)
    {
        int slices = 0;
        while (scheduler.slicePending && slices < limit) {
            scheduler.slicePending = false;
            tree.updateIdle();
            ++slices;
            if (slices > 50 && scheduler.slicePending)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return slices;
    }
    Node *find(const std::string &relative) const
    {
        Node *n = tree.top();
        size_t start = 0;
        while (n && start < relative.size()) {
            const size_t slash = relative.find('/', start);
            const std::string name = relative.substr(start, slash == std::string::npos
                                                                ? std::string::npos
                                                                : slash - start);
            Node *next = nullptr;
            for (auto &c : n->children)
                if (c->name == name && (!next || c->isDirectory))
                    next = c.get();
            n = next;
            start = slash == std::string::npos ? relative.size() : slash + 1;
        }
        return n;
    }
    std::string status(const std::string &relative) const
    {
        const Node *n = find(relative);
        return n ? statusName(n->status) : "(missing)";
    }
};

} // namespace kelvo::dirdiff::test
