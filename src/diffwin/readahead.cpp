/*
 * Two ways of moving work off the calling thread, each built as a producer and a consumer that
 * share a deque under one mutex. One condition variable serves both directions: the consumer
 * signals that there is room, the producer that there is data. A constructor starts a thread only
 * with more than one usable core and readers that allow it; without one, LineFeed reads directly
 * and InlineAhead answers nullopt. LineFeed's consumer waits for the next block, while
 * InlineAhead's only looks at the front of a queue sorted by line numbers and discards what it has
 * passed. Both destructors stop and join the thread before the shared state goes away.
 */
#include "diffwin/readahead.h"

#include "diffwin/dodiff.h"
#include "engine/blocks.h"
#include "engine/strings.h"
#include "script/tclinterp.h"
#include "toolkit/textmodel.h"

#include <QString>

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace kelvo::diffwin {

namespace {

// The cores this process may run on.
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only the cores allowed to this process: pinned to one core of
    // eight, it gives 1. The fallback may return 0 when the number is unknown, which spareCores
    // treats like a single core.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return int(std::thread::hardware_concurrency());
}

bool spareCores() { return usableCores() > 1; }

std::u16string toU16(std::string_view utf8)
{
    const QString s = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    // utf16() points into s, so the text is copied out before s is destroyed.
    return std::u16string(reinterpret_cast<const char16_t *>(s.utf16()), size_t(s.size()));
}

// A line as the fill hands it to compareBlocks: decoded and encoded again.
std::string roundTrip(std::string_view utf8)
{
    // Bytes that are not valid UTF-8 come back as replacement characters, so the result can differ
    // from the input. codes() compares these strings with the caller's, and raw lines would fail
    // to match there.
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toStdString();
}

// Tells a worker to stop, wakes it and waits for its end.
template <typename Worker>
void stopWorker(Worker &w)
{
    {
        // The flag is set under the mutex so that it cannot slip in between a worker's test of its
        // wait condition and its going to sleep; the wake-up would then be lost and join would
        // hang. The lock is released before join because the worker needs it to wake.
        std::lock_guard lock(w.mutex);
        w.stop = true;
    }
    w.changed.notify_all();
    w.thread.join();
}

} // namespace

std::vector<std::u16string> inlinePieces(const InlineSettings &settings, const std::u16string &a,
                                         const std::u16string &b)
{
    return settings.separator.empty() ? engine::diffStrings(settings.options, a, b)
                                      : diffWithSeparator(settings.separator, a, b,
                                                          settings.options);
}

// --- LineFeed -------------------------------------------------------------------------------

struct LineFeed::Worker
{
    // A block is closed once it reaches either limit. The test comes before each line, so the last
    // line may carry a block past kBlockBytes, and 8192 empty lines close one that holds no bytes
    // at all.
    static constexpr size_t kBlockBytes = 256 * 1024;
    static constexpr size_t kBlockLines = 8192;
    static constexpr size_t kQueued = 8;

    struct Block
    {
        std::string bytes;
        // Lines are stored without their terminators, so line i runs from ends[i - 1] to ends[i].
        // The lines "ab", "" and "c" give the bytes "abc" and the ends 2, 2, 3.
        std::vector<quint32> ends; // end of each line in bytes
        std::uint64_t at = kNoOffset; // where the first line is in the file's bytes
    };

    std::shared_ptr<const toolkit::TextSource> source;
    std::uint64_t sourceAt = 0; // kNoOffset once the lines and the bytes went apart
    std::string raw;

    // Where the lines of b are in the source, when they are its next bytes.
    void locate(Block &b, bool last)
    {
        b.at = kNoOffset;
        if (!source || sourceAt == kNoOffset || b.ends.empty())
            return;
        const size_t lines = b.ends.size();
        // The file has one line feed per line that the block lacks, hence the added count: "ab",
        // "" and "c" ask for 3 + 3 bytes.
        source->read(sourceAt, b.bytes.size() + lines, raw);
        size_t from = 0, pos = 0;
        for (size_t i = 0; i < lines; ++i) {
            const size_t n = b.ends[i] - from;
            const bool same = raw.size() >= pos + n &&
                              std::memcmp(raw.data() + pos, b.bytes.data() + from, n) == 0;
            // Each line must be followed directly by a line feed; a carriage return there counts
            // as a mismatch. Running out of bytes is accepted only after the final line of the
            // final block, which may lack its terminator.
            const bool ended = pos + n < raw.size() ? raw[pos + n] == '\n'
                                                    : last && i + 1 == lines;
            if (!same || !ended) {
                // Once one line differs, no later position can be relied on, so this also gives up
                // the offsets of all blocks that follow.
                sourceAt = kNoOffset;
                return;
            }
            from = b.ends[i];
            pos += n + 1;
        }
        b.at = sourceAt;
        // pos counts every line plus one byte for its line feed, so this is where the next block's
        // first line starts.
        sourceAt += pos;
    }

    // The mutex guards ready, spare, done, stop and error. current and next belong to the thread
    // that calls nextLine, which can therefore serve lines from a block without locking.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Block> ready, spare;
    bool done = false, stop = false;
    std::exception_ptr error;
    Block current;
    size_t next = 0;
    std::thread thread;

    void run(engine::TextReader &in)
    {
        for (;;) {
            Block b;
            {
                // Blocks the consumer has finished with are taken again for the memory they have
                // already allocated.
                std::lock_guard lock(mutex);
                if (!spare.empty()) {
                    b = std::move(spare.front());
                    spare.pop_front();
                }
            }
            b.bytes.clear();
            b.ends.clear();
            bool more = true;
            std::exception_ptr failure;
            try {
                std::string_view line;
                while (b.bytes.size() < kBlockBytes && b.ends.size() < kBlockLines) {
                    if (!in.nextLine(line)) {
                        more = false;
                        break;
                    }
                    b.bytes.append(line);
                    b.ends.push_back(quint32(b.bytes.size()));
                }
            } catch (...) {
                // An exception leaving the thread function would end the process. It is kept for
                // nextLine instead, and the lines read before it are still delivered.
                failure = std::current_exception();
                more = false;
            }
            locate(b, !more && !failure);
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stop || ready.size() < kQueued; });
            if (stop)
                return;
            // If the input ends exactly at a block boundary, the last block is empty and is not
            // queued: nextLine takes it that a ready block has at least one line. done and error
            // are set under the same lock as the last push, so the consumer cannot see the end
            // without that block.
            if (!b.ends.empty())
                ready.push_back(std::move(b));
            if (!more) {
                done = true;
                error = failure;
            }
            changed.notify_all();
            if (!more)
                return;
        }
    }
};

LineFeed::LineFeed(engine::TextReader &in, std::shared_ptr<const toolkit::TextSource> bytes)
    : m_in(in)
{
    if (!spareCores() || !in.threadSafe())
        return;
    m_worker = std::make_unique<Worker>();
    // The source has to be in place before the thread starts, since the worker reads it without a
    // lock.
    m_worker->source = std::move(bytes);
    m_worker->thread = std::thread([w = m_worker.get(), &in] {
        script::finalizeTclAtThreadExit();
        w->run(in);
    });
}

LineFeed::~LineFeed()
{
    if (!m_worker)
        return;
    // stop is looked at only between blocks, so a worker in the middle of reading completes its
    // block first.
    stopWorker(*m_worker);
}

bool LineFeed::nextLine(std::string_view &line)
{
    // Cleared first, so that the end of input, an exception or a direct read does not leave the
    // previous line's offset behind.
    m_offset = kNoOffset;
    if (!m_worker)
        return m_in.nextLine(line);
    Worker &w = *m_worker;
    if (w.next >= w.current.ends.size()) {
        std::unique_lock lock(w.mutex);
        w.changed.wait(lock, [&] { return !w.ready.empty() || w.done; });
        // Queued blocks come before the end or the error. Both states persist: further calls
        // return false or throw again.
        if (w.ready.empty()) {
            if (w.error)
                std::rethrow_exception(w.error);
            return false;
        }
        // Handing the used block back lets the worker overwrite its bytes, which is why an earlier
        // view is valid only until the next call.
        w.spare.push_back(std::move(w.current));
        w.current = std::move(w.ready.front());
        w.ready.pop_front();
        w.next = 0;
        w.changed.notify_all();
    }
    const quint32 start = w.next == 0 ? 0 : w.current.ends[w.next - 1];
    line = std::string_view(w.current.bytes).substr(start, w.current.ends[w.next] - start);
    // Each earlier line of the block had a line feed in the file that the block leaves out, so
    // next is added. With ends 2, 2, 3 and next 2, the line "c" is at + 2 + 2, its place in
    // "ab\n\nc".
    m_offset = w.current.at == kNoOffset ? kNoOffset : w.current.at + start + w.next;
    ++w.next;
    return true;
}

// --- InlineAhead ----------------------------------------------------------------------------

struct InlineAhead::Worker
{
    static constexpr size_t kQueued = 4096;

    struct Entry
    {
        int line1, line2;
        bool block; // codes of a block (before the pairs of the block)
        std::u16string a, b;
        std::vector<std::string> b1, b2;
        std::vector<std::u16string> pieces;
        std::string codes;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Entry> entries;
    // Atomic because run also tests it between changes without holding the mutex.
    std::atomic<bool> stop{false};
    std::atomic<int> asked1{0}; // the left line the fill has reached
    std::thread thread;

    // Orders entries by left line, then right line, with a block ahead of the pair at the same
    // lines. This must match the order in which run pushes them.
    static bool before(const Entry &e, int line1, int line2, bool block)
    {
        if (e.line1 != line1)
            return e.line1 < line1;
        if (e.line2 != line2)
            return e.line2 < line2;
        return e.block && !block;
    }

    // The entry for the key, if it is the next one; older entries are dropped.
    template <class Match>
    std::optional<Entry> take(int line1, int line2, bool block, Match match)
    {
        // Tells the worker how far the caller is. It only serves to skip work, so relaxed ordering
        // is enough.
        asked1.store(line1, std::memory_order_relaxed);
        std::lock_guard lock(mutex);
        bool dropped = false;
        // Dropped entries cannot be asked for again, so callers must ask in ascending order.
        while (!entries.empty() && before(entries.front(), line1, line2, block)) {
            entries.pop_front();
            dropped = true;
        }
        std::optional<Entry> out;
        if (!entries.empty()) {
            Entry &e = entries.front();
            if (e.line1 == line1 && e.line2 == line2 && e.block == block) {
                if (match(e))
                    out = std::move(e);
                // An entry with the right key goes even when its inputs differ. A front entry
                // beyond the key stays for a later call.
                entries.pop_front();
                dropped = true;
            }
        }
        if (dropped)
            changed.notify_all();
        return out;
    }

    bool push(Entry &&e)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || entries.size() < kQueued; });
        if (stop)
            return false;
        entries.push_back(std::move(e));
        return true;
    }

    void run(engine::TextReader &in1, engine::TextReader &in2,
             const std::vector<engine::Change> &changes, const InlineSettings &settings)
    {
        int at1 = 1, at2 = 1;
        std::vector<std::string> raw1, raw2;
        auto readBlock = [](engine::TextReader &in, int &at, int line, int n,
                            std::vector<std::string> &out) {
            out.clear();
            std::string_view l;
            while (at < line && in.nextLine(l))
                ++at;
            for (int i = 0; i < n && in.nextLine(l); ++i, ++at)
                out.emplace_back(l);
        };
        auto pair = [&](int line1, int line2, std::string_view l1, std::string_view l2) {
            if (!settings.separator.empty()) // the fill splits those lines itself
                return true;
            Entry e{line1, line2, false, toU16(l1), toU16(l2), {}, {}, {}, {}};
            e.pieces = inlinePieces(settings, e.a, e.b);
            return push(std::move(e));
        };
        for (const engine::Change &c : changes) {
            if (stop)
                return;
            readBlock(in1, at1, c.line1, c.n1, raw1);
            readBlock(in2, at2, c.line2, c.n2, raw2);
            // A block the fill has passed already is not worth computing.
            if (c.line1 + c.n1 < asked1.load(std::memory_order_relaxed))
                continue;
            // Widened so that the product below cannot overflow an int: 70000 lines on each side
            // give 4.9 billion.
            const long long n1 = c.n1, n2 = c.n2;
            if (settings.parse == 0 || n1 == 0 || n2 == 0 || raw1.size() != size_t(n1) ||
                raw2.size() != size_t(n2))
                continue;
            // Equal counts are paired line by line if there is one line, if parse is below 2, or
            // if the block is too big for parse 2. There, 71 by 71 lines (5041) are paired, while
            // 70 by 70 (4900) go to compareBlocks.
            const bool pairs = n1 == n2 && (n1 == 1 || settings.parse < 2 ||
                                            (n1 * n2 > 5000 && settings.parse < 3));
            if (pairs) {
                for (int i = 0; i < c.n1; ++i)
                    if (!pair(c.line1 + i, c.line2 + i, raw1[size_t(i)], raw2[size_t(i)]))
                        return;
                continue;
            }
            if (settings.parse < 2 || (n1 * n2 > 5000 && settings.parse < 3))
                continue;
            Entry block{c.line1, c.line2, true, {}, {}, {}, {}, {}, {}};
            for (const std::string &l : raw1)
                block.b1.push_back(roundTrip(l));
            for (const std::string &l : raw2)
                block.b2.push_back(roundTrip(l));
            block.codes = engine::compareBlocks(block.b1, block.b2, settings.ignore,
                                                settings.nocase);
            // Copied because push moves the block away, and the block has to be queued ahead of
            // its pairs.
            const std::string codes = block.codes;
            if (!push(std::move(block)))
                return;
            size_t t1 = 0, t2 = 0;
            for (const char code : codes) {
                if (code == 'c' &&
                    !pair(c.line1 + int(t1), c.line2 + int(t2), raw1[t1], raw2[t2]))
                    return;
                t1 += code != 'a';
                t2 += code != 'd';
            }
        }
    }
};

InlineAhead::InlineAhead(const std::string &file1, const std::string &file2,
                         const engine::ChannelOptions &channel,
                         std::vector<engine::Change> changes, InlineSettings settings)
{
    if (!spareCores() || changes.empty() || settings.parse == 0)
        return;
    // A failure to open is left to the fill's own readers.
    std::shared_ptr<engine::TextReader> in1, in2;
    try {
        in1 = std::make_shared<engine::TextReader>(file1, channel);
        in2 = std::make_shared<engine::TextReader>(file2, channel);
    } catch (...) {
        return;
    }
    if (!in1->threadSafe() || !in2->threadSafe())
        return;
    m_worker = std::make_unique<Worker>();
    // The thread owns its readers, changes and settings, so it does not depend on the
    // constructor's arguments.
    m_worker->thread = std::thread([w = m_worker.get(), in1, in2, changes = std::move(changes),
                                    settings = std::move(settings)] {
        script::finalizeTclAtThreadExit();
        try {
            w->run(*in1, *in2, changes, settings);
        } catch (...) {
            // The fill computes what the worker could not.
        }
    });
}

InlineAhead::~InlineAhead()
{
    if (!m_worker)
        return;
    stopWorker(*m_worker);
}

std::optional<std::vector<std::u16string>> InlineAhead::pieces(int line1, int line2,
                                                               const std::u16string &a,
                                                               const std::u16string &b)
{
    if (!m_worker)
        return std::nullopt;
    // Comparing the texts as well as the line numbers rejects a result computed from different
    // file contents.
    auto e = m_worker->take(line1, line2, false,
                            [&](const Worker::Entry &x) { return x.a == a && x.b == b; });
    if (!e)
        return std::nullopt;
    return std::move(e->pieces);
}

std::optional<std::string> InlineAhead::codes(int line1, int line2,
                                              const std::vector<std::string> &b1,
                                              const std::vector<std::string> &b2)
{
    if (!m_worker)
        return std::nullopt;
    auto e = m_worker->take(line1, line2, true,
                            [&](const Worker::Entry &x) { return x.b1 == b1 && x.b2 == b2; });
    if (!e)
        return std::nullopt;
    return std::move(e->codes);
}

} // namespace kelvo::diffwin
