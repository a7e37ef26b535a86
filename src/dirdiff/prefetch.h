#pragma once

// Work done ahead of the compare tree's queue on other threads: the listings of queued
// directories and the content comparisons of queued file pairs. The tree's logic stays on its
// own thread and in queue order; when a slice reaches a row, it takes the row's result if a
// worker has it, waits for a worker that is on it, or does the work itself if none has
// started. A result is used only when it was made with the settings the slice has.

#include "dirdiff/filecompare.h"
#include "dirdiff/listing.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::dirdiff {

struct PrefetchJob
{
    enum class Kind { Listing, Comparison } kind = Kind::Comparison;
    std::string left, right; // a listing: either may be empty (one-sided)
    bool virtLeft = false, virtRight = false; // listings of a mounted revision's directories
    ListingRules rules;
    CompareSettings settings; // never with a plugin: plugins run on the tree's thread

    // Results, valid once done.
    std::vector<Listed> leftList, rightList;
    bool equal = false;
    std::string error; // the failure's message; empty on success

    void run();

private:
    friend class Prefetcher;
    enum class State { Waiting, Running, Done };
    State state = State::Waiting;
};

class Prefetcher
{
public:
    // Up to `threads` workers, started on the first job; 0 does every job in finish().
    explicit Prefetcher(int threads);
    ~Prefetcher();

    void submit(std::shared_ptr<PrefetchJob> job);
    // Drops the jobs no worker has started.
    void clear();
    // Whether a worker is on the job now.
    bool running(const PrefetchJob &job);
    // Makes the job done: runs it here when no worker has started it, else waits for it.
    void finish(PrefetchJob &job);

    // One less than the processors, at most four.
    static int defaultThreads();

private:
    void work();

    int m_threads;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<std::shared_ptr<PrefetchJob>> m_jobs;
    bool m_stop = false;
};

} // namespace kelvo::dirdiff
