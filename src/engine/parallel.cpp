#include "engine/parallel.h"

#include "script/tclinterp.h"

#include <sched.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <chrono>
#include <system_error>

namespace kelvo::engine {

unsigned workerCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return std::max(1u, std::thread::hardware_concurrency());
    return std::max(1, CPU_COUNT(&set));
}

namespace {
thread_local unsigned t_slot = 0;
}

unsigned Workers::slot() { return t_slot; }

namespace {

// How long a thread keeps looking for what it waits for before it sleeps. The steps of a
// comparison follow one another closely; a thread put to sleep in between must be woken,
// which on a loaded machine can take milliseconds.
constexpr auto kWorkerSpin = std::chrono::microseconds(500);
constexpr auto kCallerSpin = std::chrono::microseconds(2000);

template <typename Done>
void spinFor(std::chrono::microseconds most, Done done)
{
    const auto until = std::chrono::steady_clock::now() + most;
    while (!done()) {
        for (int k = 0; k < 64; ++k) {
#if defined(__SSE2__)
            _mm_pause();
#endif
        }
        if (done() || std::chrono::steady_clock::now() >= until)
            return;
    }
}

} // namespace

Workers::Workers(unsigned count)
{
    for (unsigned k = 1; k < count; ++k) {
        try {
            m_threads.emplace_back([this, k] {
                script::finalizeTclAtThreadExit();
                serve(k);
            });
        } catch (const std::system_error &) {
            break; // no more threads: the calling one does more
        }
    }
}

Workers::~Workers()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

void Workers::take()
{
    // Called with m_mutex held; runs the tasks without it.
    std::unique_lock lock(m_mutex, std::adopt_lock);
    while (m_next < m_tasks) {
        const size_t task = m_next++;
        const std::function<void(size_t)> &work = *m_work;
        lock.unlock();
        std::exception_ptr error;
        try {
            work(task);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error)
            m_errors[task] = error;
        ++m_done;
    }
    lock.release();
}

void Workers::serve(unsigned slot)
{
    t_slot = slot;
    std::unique_lock lock(m_mutex);
    uint64_t seen = 0;
    while (true) {
        lock.unlock();
        spinFor(kWorkerSpin, [&] { return m_stop || m_job != seen; });
        lock.lock();
        m_wake.wait(lock, [&] { return m_stop || m_job != seen; });
        if (m_stop)
            return;
        seen = m_job;
        ++m_busy;
        lock.release();
        take();
        lock = std::unique_lock(m_mutex, std::adopt_lock);
        if (--m_busy == 0 && m_done == m_tasks)
            m_idle.notify_all();
    }
}

void Workers::run(size_t tasks, const std::function<void(size_t)> &work)
{
    if (tasks == 0)
        return;
    std::unique_lock lock(m_mutex);
    m_work = &work;
    m_tasks = tasks;
    m_next = m_done = 0;
    m_errors.assign(tasks, nullptr);
    ++m_job;
    if (tasks > 1 && !m_threads.empty())
        m_wake.notify_all();
    lock.release();
    take(); // returns with m_mutex held
    // Every task is done once none is left to take and no thread is still in the job.
    m_mutex.unlock();
    spinFor(kCallerSpin, [&] { return m_done == tasks && m_busy == 0; });
    m_mutex.lock();
    lock = std::unique_lock(m_mutex, std::adopt_lock);
    m_idle.wait(lock, [&] { return m_done == m_tasks && m_busy == 0; });
    m_work = nullptr;
    m_tasks = 0;
    std::vector<std::exception_ptr> errors;
    errors.swap(m_errors);
    lock.unlock();
    for (const std::exception_ptr &e : errors)
        if (e)
            std::rethrow_exception(e);
}

std::vector<Piece> cutAtLines(TextReader &whole, uint64_t size, size_t count)
{
    std::vector<Piece> pieces;
    uint64_t begin = 0;
    for (size_t k = 1; k < count; ++k) {
        const uint64_t wanted = size / count * k;
        if (wanted <= begin)
            continue;
        // The piece ends just after the first LF from the byte before the wanted cut on.
        const uint64_t cut = whole.afterLf(wanted - 1);
        if (cut == TextReader::kToEnd || cut >= size)
            break;
        if (cut <= begin)
            continue;
        pieces.push_back({begin, cut});
        begin = cut;
    }
    pieces.push_back({begin, TextReader::kToEnd});
    return pieces;
}

} // namespace kelvo::engine
