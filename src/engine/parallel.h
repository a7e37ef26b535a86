#pragma once

// Work of one comparison spread over the processors it may run on. Internal to the engine.
//
//   Workers workers(workerCount());                           // threads for the call
//   std::vector<Piece> pieces = cutAtLines(reader, size, 16); // byte ranges at line starts
//   workers.run(pieces.size(), [&](size_t k) { ... });        // piece k on some thread

#include "engine/textreader.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvo::engine {

// The processors this thread may run on (its affinity mask), at least 1.
unsigned workerCount();

// Threads kept for the steps of one comparison, so that each step does not start its own:
// starting and ending threads costs a few tens of microseconds each, and their stacks'
// mappings are shared with every running thread of the process.
class Workers
{
public:
    // count - 1 threads beside the calling one (fewer when no more can be had).
    explicit Workers(unsigned count);
    ~Workers();
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    // The threads that run work, the calling one included.
    unsigned size() const { return static_cast<unsigned>(m_threads.size()) + 1; }
    // Within a task: the index of the thread that runs it, below size() (0 for the
    // calling thread), for storage of its own.
    static unsigned slot();

    // Runs work(0) .. work(tasks - 1), each once, on the threads and the calling one, and
    // returns when all are done. An exception of a task ends only that task; the one of
    // the lowest task is rethrown once all have ended. Not reentrant.
    void run(size_t tasks, const std::function<void(size_t)> &work);

private:
    void serve(unsigned slot);
    void take(); // runs tasks of the current job until none is left

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    const std::function<void(size_t)> *m_work = nullptr;
    // Written under m_mutex; read without it only to decide whether to wait longer before
    // sleeping (a sleeping thread is woken late on a busy machine).
    size_t m_tasks = 0, m_next = 0;
    std::atomic<size_t> m_done = 0;
    std::atomic<uint64_t> m_job = 0; // counts the jobs handed out
    std::atomic<unsigned> m_busy = 0; // threads still in the current job
    std::atomic<bool> m_stop = false;
    std::vector<std::exception_ptr> m_errors;
};

// A byte range of an input: [begin, end), end = TextReader::kToEnd for the last one.
struct Piece
{
    uint64_t begin = 0, end = TextReader::kToEnd;
};

// Cuts the bytes of what whole reads (size bytes, whole.splitsAtLf()) into at most count
// ranges of about equal size, each but the first starting just after an LF. The last
// range reaches to the end, whatever the input's size has become.
std::vector<Piece> cutAtLines(TextReader &whole, uint64_t size, size_t count);

} // namespace kelvo::engine
