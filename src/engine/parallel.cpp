#include "engine/parallel.h"

#include "script/tclinterp.h"

#include <sched.h>

#include <system_error>
#include <thread>

namespace kelvo::engine {

unsigned workerCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return std::max(1u, std::thread::hardware_concurrency());
    return std::max(1, CPU_COUNT(&set));
}

void runWorkers(unsigned count, const std::function<void(unsigned)> &work)
{
    std::vector<std::exception_ptr> errors(count);
    auto one = [&](unsigned k) {
        try {
            work(k);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    unsigned started = 1;
    for (; started < count; ++started) {
        try {
            threads.emplace_back([&one, started] {
                script::finalizeTclAtThreadExit();
                one(started);
            });
        } catch (const std::system_error &) {
            break; // no more threads: the calling thread does the rest
        }
    }
    one(0);
    for (unsigned k = started; k < count; ++k)
        one(k);
    for (std::thread &t : threads)
        t.join();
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
