#pragma once

// Work of one comparison spread over the processors it may run on. Internal to the engine.
//
//   std::vector<Piece> pieces = cutAtLines(reader, size, 16); // byte ranges at line starts
//   runWorkers(std::min<size_t>(workerCount(), pieces.size()), [&](unsigned k) { ... });

#include "engine/textreader.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

namespace kelvo::engine {

// The processors this thread may run on (its affinity mask), at least 1.
unsigned workerCount();

// Runs work(0) .. work(count - 1), each on a thread of its own but the first, which runs on
// the calling thread; returns when all are done. When no thread can be had, the calling
// thread runs the rest itself. An exception of a work ends only that work; the first one
// (by index) is rethrown once all have ended.
void runWorkers(unsigned count, const std::function<void(unsigned)> &work);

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
