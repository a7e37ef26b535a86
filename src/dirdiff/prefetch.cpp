/*
 * Runs listings and file comparisons ahead of need on worker threads, while the thread that wants
 * a result can always get it through finish. A job moves from Waiting to Running to Done, with
 * these changes made under the mutex; whoever sets Running is the one who runs it, outside the
 * lock. Results may be read once finish has returned.
 */
#include "dirdiff/prefetch.h"

#include <algorithm>

namespace kelvo::dirdiff {

void PrefetchJob::run()
{
    try {
        if (kind == Kind::Listing) {
            if (!left.empty())
                leftList = DirContents(left, rules, virtLeft);
            if (!right.empty())
                rightList = DirContents(right, rules, virtRight);
        } else {
            equal = CompareFiles(left, right, settings);
        }
    } catch (const std::exception &e) {
        // The exception must not leave a worker thread, which would end the program. The text is
        // kept non-empty, so that an empty `error` can stand for success.
        error = e.what();
        if (error.empty())
            error = "unknown error";
    }
}

Prefetcher::Prefetcher(int threads) : m_threads(std::max(0, threads)) {}

Prefetcher::~Prefetcher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    // Queued jobs are dropped, but a job already running is completed before its worker can be
    // joined.
    for (std::thread &t : m_workers)
        t.join();
}

int Prefetcher::defaultThreads()
{
    const int n = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when unknown, which gives -1 and is raised to 0; 8 gives 7
    // and is capped at 4.
    return std::clamp(n - 1, 0, 4);
}

void Prefetcher::submit(std::shared_ptr<PrefetchJob> job)
{
    // Without workers the job stays Waiting, and finish runs it in the calling thread.
    if (m_threads == 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // Workers start on demand, when more jobs are queued than workers exist.
        if (static_cast<int>(m_workers.size()) < m_threads &&
            m_jobs.size() > m_workers.size())
            m_workers.emplace_back([this] { work(); });
    }
    m_wake.notify_one();
}

void Prefetcher::clear()
{
    std::lock_guard lock(m_mutex);
    m_jobs.clear();
}

bool Prefetcher::running(const PrefetchJob &job)
{
    std::lock_guard lock(m_mutex);
    return job.state == PrefetchJob::State::Running;
}

void Prefetcher::finish(PrefetchJob &job)
{
    std::unique_lock lock(m_mutex);
    if (job.state == PrefetchJob::State::Waiting) {
        // Not started: done here, and taken out of the workers' way.
        job.state = PrefetchJob::State::Running;
        lock.unlock();
        job.run();
        lock.lock();
        job.state = PrefetchJob::State::Done;
        return;
    }
    m_done.wait(lock, [&] { return job.state == PrefetchJob::State::Done; });
}

void Prefetcher::work()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_stop)
            return;
        std::shared_ptr<PrefetchJob> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // finish leaves the job in the queue when it claims it, so a worker can still meet it
        // here.
        if (job->state != PrefetchJob::State::Waiting)
            continue; // the tree's thread took it
        job->state = PrefetchJob::State::Running;
        lock.unlock();
        job->run();
        lock.lock();
        job->state = PrefetchJob::State::Done;
        m_done.notify_all();
    }
}

} // namespace kelvo::dirdiff
