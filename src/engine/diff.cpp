#include "engine/diff.h"

#include "engine/error.h"
#include "engine/input.h"
#include "engine/lcscore.h"
#include "engine/linetext.h"
#include "engine/parallel.h"
#include "engine/textreader.h"
#include "script/encoding.h"
#include "script/tclinterp.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <ostream>
#include <thread>

namespace kelvo::engine {

namespace {

std::atomic<bool> g_reference{false};

ChannelOptions channelOptions(const DiffOptions &o)
{
    ChannelOptions c;
    c.encoding = o.encoding;
    c.translation = o.translation;
    c.gz = o.gz;
    return c;
}

// Files with about this many lines or fewer (100 KB) are read on one thread.
constexpr size_t kFewLines = 12500;

// A first guess at the number of lines, for reserving the line tables: reserved pages
// that are never written cost nothing, and growing the tables would copy them.
size_t guessLines(const Input &input)
{
    return std::clamp<size_t>(static_cast<size_t>(input.size() / 8), kFewLines, size_t(1) << 26);
}

// How one side's lines are turned into hashes and compared.
struct Side
{
    Rewriter rewriter;
    unsigned ignore;
    std::string scratch;

    Side(const std::vector<std::string> &rules, unsigned ignoreBits)
        : rewriter(rules, (ignoreBits & IgnoreCase) != 0), ignore(ignoreBits)
    {
    }
    LineHash hash(std::string_view line)
    {
        const LineHashes both = lineHashes(rewriter.apply(line, scratch), ignore);
        return LineHash{both.hash, both.raw};
    }
};

struct Outcome
{
    int m = 0, n = 0;
    std::vector<int> J;
};

std::vector<Change> toChanges(const DiffOptions &o, const Outcome &r)
{
    std::vector<Change> out;
    for (const RawChange &c : buildChanges(o, r.m, r.n, r.J))
        out.push_back({c.line1, c.n1, c.line2, c.n2});
    return out;
}

MatchList toMatch(const DiffOptions &o, const Outcome &r)
{
    MatchList out;
    const int shift = o.base - 1;
    for (int i = 1; i < static_cast<int>(r.J.size()); ++i) {
        if (r.J[i] != 0) {
            out.lines1.push_back(i + shift);
            out.lines2.push_back(r.J[i] + shift);
        }
    }
    return out;
}

// The reference LCS: a dynamic program over the lines, matching a pair exactly when the
// lines are equal under the options and the pair is admitted. Any longest common
// subsequence is a correct answer; the walk prefers matching, then skipping a first-side
// line.
std::vector<int> referenceLcs(const DiffOptions &o, const std::vector<std::string> &a,
                              const std::vector<std::string> &b, int m, int n)
{
    std::vector<int> J(m + 1, 0);
    int from1 = std::max(o.rFrom1, 1), from2 = std::max(o.rFrom2, 1);
    if (m < from1 || n < from2)
        return J;
    if (o.align.empty()) {
        // Without alignment pairs the admitted pairs form a box, where matching an equal
        // common prefix and suffix is part of some longest common subsequence.
        while (from1 <= m && from2 <= n && equalUnder(a[from1], b[from2], o.ignore)) {
            J[from1] = from2;
            ++from1;
            ++from2;
        }
        while (m >= from1 && n >= from2 && equalUnder(a[m], b[n], o.ignore)) {
            J[m] = n;
            --m;
            --n;
        }
        if (m < from1 || n < from2)
            return J;
    }
    const size_t rows = static_cast<size_t>(m - from1 + 1);
    const size_t cols = static_cast<size_t>(n - from2 + 1);
    if (rows * cols > 100'000'000)
        throw Error("inputs too large for the reference implementation");
    auto match = [&](size_t r, size_t c) {
        const int i = static_cast<int>(r) + from1, j = static_cast<int>(c) + from2;
        return checkAlign(o, i, j) && equalUnder(a[i], b[j], o.ignore);
    };
    // L[r][c] = LCS length of the suffixes starting at row r and column c.
    std::vector<uint32_t> below(cols + 1, 0), here(cols + 1, 0);
    std::vector<uint8_t> step(rows * cols); // 0 match, 1 skip row, 2 skip column
    for (size_t r = rows; r-- > 0;) {
        here[cols] = 0;
        for (size_t c = cols; c-- > 0;) {
            const uint32_t viaMatch = match(r, c) ? below[c + 1] + 1 : 0;
            const uint32_t skipRow = below[c], skipCol = here[c + 1];
            if (viaMatch >= skipRow && viaMatch >= skipCol && viaMatch > 0) {
                here[c] = viaMatch;
                step[r * cols + c] = 0;
            } else if (skipRow >= skipCol) {
                here[c] = skipRow;
                step[r * cols + c] = 1;
            } else {
                here[c] = skipCol;
                step[r * cols + c] = 2;
            }
        }
        std::swap(below, here);
    }
    size_t r = 0, c = 0;
    while (r < rows && c < cols) {
        switch (step[r * cols + c]) {
        case 0:
            J[r + from1] = static_cast<int>(c) + from2;
            ++r;
            ++c;
            break;
        case 1: ++r; break;
        default: ++c; break;
        }
    }
    return J;
}

// Reads up to the range's end; the lines are stored only for the reference implementation.
template <typename OnLine>
int readLines(TextReader &reader, int to, OnLine onLine)
{
    std::string_view line;
    int count = 0;
    while ((to == 0 || count < to) && reader.nextLine(line))
        onLine(++count, line);
    return count;
}

template <typename OnLine>
int readLines(const Input &input, const ChannelOptions &channel, int to, OnLine onLine)
{
    TextReader reader(input, channel);
    return readLines(reader, to, onLine);
}

// Runs two pieces of work, the first on a thread of its own when parallel is set, and
// reports their errors in the order a sequential run would meet them: the first's before
// the second's.
template <typename First, typename Second>
void runBoth(bool parallel, First first, Second second)
{
    if (!parallel) {
        first();
        second();
        return;
    }
    std::exception_ptr error1, error2;
    std::thread worker;
    try {
        worker = std::thread([&] {
            script::finalizeTclAtThreadExit();
            try {
                first();
            } catch (...) {
                error1 = std::current_exception();
            }
        });
    } catch (const std::system_error &) { // no thread to be had: one after the other
        first();
        second();
        return;
    }
    try {
        second();
    } catch (...) {
        error2 = std::current_exception();
    }
    worker.join();
    if (error1)
        std::rethrow_exception(error1);
    if (error2)
        std::rethrow_exception(error2);
}

// The rewritten texts of given second-file lines, wanted in ascending order, read as they
// are asked for. A line that the file no longer has, or one asked for out of order, is not
// available.
class WantedLines
{
public:
    WantedLines(TextReader &reader, const Rewriter &rewriter)
        : m_reader(reader), m_rewriter(rewriter)
    {
    }
    bool next(int j, std::string_view &text)
    {
        std::string_view line;
        while (m_at < j && m_reader.nextLine(line))
            ++m_at;
        if (m_at != j || m_used == j)
            return false;
        m_used = j;
        text = m_rewriter.apply(line, m_scratch);
        return true;
    }

private:
    TextReader &m_reader;
    const Rewriter &m_rewriter;
    std::string m_scratch;
    int m_at = 0, m_used = 0;
};

// WantedLines on a thread of its own: the texts come in batches through a short queue,
// so memory stays bounded whatever the files' sizes.
class WantedLinesAhead
{
public:
    WantedLinesAhead(TextReader &reader, const Rewriter &rewriter, std::vector<int> wanted)
        : m_wanted(std::move(wanted)), m_source(reader, rewriter)
    {
        m_worker = std::thread([this] {
            script::finalizeTclAtThreadExit();
            produce();
        });
    }
    ~WantedLinesAhead()
    {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_changed.notify_all();
        m_worker.join();
    }
    // The text of the next wanted line; false when it is not available.
    bool next(std::string_view &text)
    {
        while (m_item >= m_current.items.size()) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return !m_ready.empty() || m_done; });
            if (m_ready.empty())
                return false;
            m_current = std::move(m_ready.front());
            m_ready.pop_front();
            m_item = 0;
            lock.unlock();
            m_changed.notify_all();
        }
        const Item &item = m_current.items[m_item++];
        if (!item.available)
            return false;
        text = std::string_view(m_current.text).substr(item.begin, item.length);
        return true;
    }
    // Rethrows what stopped the reading thread, if anything did.
    void finish()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done; });
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    struct Item
    {
        size_t begin, length;
        bool available;
    };
    struct Batch
    {
        std::string text;
        std::vector<Item> items;
    };
    static constexpr size_t kBatchLines = 4096, kBatchBytes = 256 * 1024, kQueued = 4;

    void produce()
    {
        try {
            Batch batch;
            for (const int j : m_wanted) {
                std::string_view text;
                const bool available = m_source.next(j, text);
                batch.items.push_back({batch.text.size(), text.size(), available});
                batch.text.append(text);
                if (batch.items.size() >= kBatchLines || batch.text.size() >= kBatchBytes) {
                    if (!hand(std::move(batch)))
                        return;
                    batch = Batch{};
                }
            }
            if (!batch.items.empty())
                hand(std::move(batch));
        } catch (...) {
            std::lock_guard lock(m_mutex);
            m_error = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
    }
    bool hand(Batch &&batch)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_ready.size() < kQueued || m_cancelled; });
        if (m_cancelled)
            return false;
        m_ready.push_back(std::move(batch));
        lock.unlock();
        m_changed.notify_all();
        return true;
    }

    const std::vector<int> m_wanted;
    WantedLines m_source;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Batch> m_ready;
    bool m_done = false, m_cancelled = false;
    std::exception_ptr m_error;
    Batch m_current;
    size_t m_item = 0;
    std::thread m_worker;
};

// Every pass reads the inputs' own copies of what a pipe or the like gave (once; a file
// named twice is read once), taken in at once when there are two, so that one writer
// feeding both is never left waiting.
void takeIn(Input &first, Input &second)
{
    if (first.once() && first.sameFile(second)) {
        second.takeIn();
        first.shareWith(second);
        return;
    }
    runBoth(first.once() && second.once(), [&] { second.takeIn(); }, [&] { first.takeIn(); });
}

// An input read in pieces: their byte ranges and the lines before each.
struct PiecedInput
{
    std::vector<Piece> pieces;
    std::vector<int> linesBefore; // one more than pieces: the last is the input's lines
};

// The buffers a thread's readers of pieces read into, one piece after another (see
// TextReader::swapBuffers): two pairs, for the two inputs of the confirming runs.
struct ReadBuffers
{
    std::string raw[2], text[2];
};

// Pieces of about this many bytes or more, so that a thread's start is repaid.
constexpr uint64_t kPieceBytes = 256 * 1024;
// Threads that read and compare at most, whatever the processors, and the bytes of
// input that repay one more (starting it, its share of the waking at each step).
constexpr unsigned kMostWorkers = 16;
constexpr uint64_t kBytesPerWorker = 3 << 19;

std::vector<Piece> piecesOf(TextReader &whole, uint64_t size, unsigned workers)
{
    const uint64_t wanted = std::max<uint64_t>(kPieceBytes, size / (4 * workers));
    return cutAtLines(whole, size, static_cast<size_t>(std::max<uint64_t>(1, size / wanted)));
}

// Calls each(line) for the lines of text, which ends with an LF, without their LFs. The
// LFs of 64 bytes at a time are found at once, so that short lines cost no search each.
template <typename Each>
void forEachLine(std::string_view text, Each each)
{
    const char *data = text.data();
    const size_t size = text.size();
    size_t start = 0, base = 0;
    for (; base + 64 <= size; base += 64) {
        uint64_t mask = lfMask64(data + base);
        while (mask != 0) {
            const size_t lf = base + static_cast<size_t>(__builtin_ctzll(mask));
            each(std::string_view(data + start, lf - start));
            start = lf + 1;
            mask &= mask - 1;
        }
    }
    for (size_t k = base; k < size; ++k) {
        if (data[k] == '\n') {
            each(std::string_view(data + start, k - start));
            start = k + 1;
        }
    }
}

// Hashes the lines of both inputs in pieces on the threads of workers, and classes them
// (in.E, in.P, in.m, in.n) there too. Errors are rethrown in the order of a reading on one
// thread: the second input's first.
void hashInPieces(Workers &workers, std::vector<ReadBuffers> &buffers, const DiffOptions &o,
                  TextReader &reader1, TextReader &reader2, const Side &left, const Side &right,
                  PiecedInput &in1, PiecedInput &in2, CoreInput &in)
{
    struct Part
    {
        TextReader *whole;
        const Side *side;
        PiecedInput *pieced;
        std::vector<BigVector<LineHash>> hashes;
        std::vector<char> endedEarly;
    };
    Part parts[2]; // the second input, then the first
    parts[0].whole = &reader2;
    parts[0].side = &right;
    parts[0].pieced = &in2;
    parts[1].whole = &reader1;
    parts[1].side = &left;
    parts[1].pieced = &in1;
    size_t tasks = 0; // the pieces of both
    for (Part &part : parts) {
        const size_t count = part.pieced->pieces.size();
        part.hashes.resize(count);
        part.endedEarly.assign(count, 0);
        tasks += count;
    }
    // The readers of the pieces are made here: making a decoder may involve the
    // interpreter library, which wants the thread that opened the input.
    std::vector<std::unique_ptr<TextReader>> readers;
    for (Part &part : parts)
        for (const Piece &piece : part.pieced->pieces)
            readers.push_back(std::make_unique<TextReader>(*part.whole, piece.begin, piece.end));

    std::vector<std::exception_ptr> errors(tasks);
    const size_t pieces2 = parts[0].pieced->pieces.size();

    auto hashPiece = [&](Part &part, size_t k, TextReader &reader) {
        const Rewriter &rewriter = part.side->rewriter;
        const unsigned ignore = part.side->ignore;
        // Filled here and moved in at the end: the pieces' vectors lie side by side, and a
        // vector that shares a cache line with other threads' vectors would be written at
        // every line.
        BigVector<LineHash> out;
        const Piece &piece = part.pieced->pieces[k];
        if (piece.end != TextReader::kToEnd)
            out.reserve(static_cast<size_t>((piece.end - piece.begin) / 24 + 16));
        std::string scratch;
        std::string_view line;
        // Lines without rewriting in bulk: split at the LFs as they are hashed.
        const bool bulk = rewriter.empty();
        while (true) {
            std::string_view lines;
            if (bulk && reader.nextLines(lines)) {
                forEachLine(lines, [&](std::string_view one) {
                    const LineHashes both = lineHashes(one, ignore);
                    out.push_back(LineHash{both.hash, both.raw});
                });
                continue;
            }
            if (!reader.nextLine(line))
                break;
            const LineHashes both = lineHashes(rewriter.apply(line, scratch), ignore);
            out.push_back(LineHash{both.hash, both.raw});
        }
        part.hashes[k] = std::move(out);
        part.endedEarly[k] = reader.endedEarly();
    };
    // The lines of the pieces up to the first that ended early (the input ends there) and
    // up to the range's end (to, 0 for none), and the lines before each piece.
    auto countLines = [](Part &part, int to) {
        PiecedInput &pieced = *part.pieced;
        size_t kept = pieced.pieces.size();
        for (size_t k = 0; k < kept; ++k)
            if (part.endedEarly[k])
                kept = k + 1;
        pieced.linesBefore.assign(1, 0);
        size_t total = 0;
        for (size_t k = 0; k < kept; ++k) {
            BigVector<LineHash> &h = part.hashes[k];
            if (to != 0 && total + h.size() >= static_cast<size_t>(to)) {
                h.resize(static_cast<size_t>(to) - total);
                kept = k + 1;
            }
            total += h.size();
            if (total > static_cast<size_t>(INT32_MAX) - 2)
                throw Error("too many lines in \"" + part.whole->path() + "\"");
            pieced.linesBefore.push_back(static_cast<int>(total));
        }
        pieced.pieces.resize(kept);
        part.hashes.resize(kept);
    };
    workers.run(tasks, [&](size_t t) {
        Part &part = t < pieces2 ? parts[0] : parts[1];
        ReadBuffers &mine = buffers[Workers::slot()];
        readers[t]->swapBuffers(mine.raw[0], mine.text[0]);
        try {
            hashPiece(part, t < pieces2 ? t : t - pieces2, *readers[t]);
        } catch (...) {
            errors[t] = std::current_exception();
        }
        readers[t]->swapBuffers(mine.raw[0], mine.text[0]);
        readers[t].reset();
    });
    // In the order of a reading on one thread: the second input's first.
    for (const std::exception_ptr &e : errors)
        if (e)
            std::rethrow_exception(e);
    countLines(parts[0], o.rTo2);
    countLines(parts[1], o.rTo1);
    std::vector<std::span<const LineHash>> runs2, runs1;
    for (const BigVector<LineHash> &h : parts[0].hashes)
        runs2.emplace_back(h.data(), h.size());
    for (const BigVector<LineHash> &h : parts[1].hashes)
        runs1.emplace_back(h.data(), h.size());
    classifyOnThreads(runs2, o.rFrom2, runs1, o.rFrom1, workers, in);
}

// Whether the matched lines of the second input increase with those of the first (as
// the comparison makes them), so that runs of them can be confirmed apart.
bool increasing(const std::vector<int> &J)
{
    int last = 0;
    for (size_t i = 1; i < J.size(); ++i) {
        if (J[i] == 0)
            continue;
        if (J[i] <= last)
            return false;
        last = J[i];
    }
    return true;
}

// Confirms the matched pairs on the texts, in runs of the first input's pieces on the
// threads of workers; each run reads the second input from the piece that holds its first
// matched line on.
void confirmInPieces(Workers &workers, std::vector<ReadBuffers> &buffers, const DiffOptions &o,
                     TextReader &reader1, TextReader &reader2, const Side &left,
                     const Side &right, const PiecedInput &in1, const PiecedInput &in2,
                     Outcome &out)
{
    const size_t count = in1.pieces.size();
    const unsigned runs = static_cast<unsigned>(std::min<size_t>(workers.size(), count));
    // Runs of whole pieces with about equal numbers of lines.
    std::vector<size_t> firstPiece(runs + 1, count);
    firstPiece[0] = 0;
    for (unsigned r = 1; r < runs; ++r) {
        const int wanted = static_cast<int>(static_cast<int64_t>(out.m) * r / runs);
        const auto at = std::lower_bound(in1.linesBefore.begin(), in1.linesBefore.begin() + count,
                                         wanted);
        firstPiece[r] = std::max(firstPiece[r - 1], static_cast<size_t>(at - in1.linesBefore.begin()));
    }
    std::vector<std::unique_ptr<TextReader>> readers1(runs), readers2(runs);
    std::vector<int> at1(runs), at2(runs);
    for (unsigned r = 0; r < runs; ++r) {
        if (firstPiece[r] >= firstPiece[r + 1])
            continue;
        const int from = in1.linesBefore[firstPiece[r]] + 1;
        const int to = std::min(in1.linesBefore[firstPiece[r + 1]], out.m);
        int j = 0;
        for (int i = from; i <= to && j == 0; ++i)
            j = out.J[i];
        if (j == 0)
            continue;
        // The piece of the second input whose lines hold line j.
        const size_t k2 = static_cast<size_t>(
            std::lower_bound(in2.linesBefore.begin() + 1, in2.linesBefore.end(), j)
            - (in2.linesBefore.begin() + 1));
        if (k2 >= in2.pieces.size())
            continue; // beyond what was read: no text to confirm it with
        readers1[r] = std::make_unique<TextReader>(reader1, in1.pieces[firstPiece[r]].begin,
                                                   TextReader::kToEnd);
        readers2[r] = std::make_unique<TextReader>(reader2, in2.pieces[k2].begin,
                                                   TextReader::kToEnd);
        at1[r] = in1.linesBefore[firstPiece[r]];
        at2[r] = in2.linesBefore[k2];
    }
    workers.run(runs, [&](size_t r) {
        const int from = in1.linesBefore[firstPiece[r]] + 1;
        const int to = r + 1 < runs ? in1.linesBefore[firstPiece[r + 1]] : out.m;
        if (from > to)
            return;
        std::string scratch1, scratch2;
        std::string_view line1, line2;
        int a1 = at1[r], a2 = at2[r];
        ReadBuffers &mine = buffers[Workers::slot()];
        if (readers1[r]) {
            readers1[r]->swapBuffers(mine.raw[0], mine.text[0]);
            readers2[r]->swapBuffers(mine.raw[1], mine.text[1]);
        }
        for (int i = from; i <= to; ++i) {
            const int j = out.J[i];
            if (j == 0)
                continue;
            if (!readers1[r]) {
                out.J[i] = 0;
                continue;
            }
            while (a1 < i && readers1[r]->nextLine(line1))
                ++a1;
            while (a2 < j && readers2[r]->nextLine(line2))
                ++a2;
            if (a1 != i || a2 != j) {
                out.J[i] = 0; // a file changed under us: the pair cannot be confirmed
                continue;
            }
            if (!equalUnder(left.rewriter.apply(line1, scratch1),
                            right.rewriter.apply(line2, scratch2), o.ignore))
                out.J[i] = 0;
        }
        if (readers1[r]) {
            readers1[r]->swapBuffers(mine.raw[0], mine.text[0]);
            readers2[r]->swapBuffers(mine.raw[1], mine.text[1]);
        }
    });
}

Outcome runFiles(const DiffOptions &o, const std::string &file1, const std::string &file2)
{
    Input input1(file1);
    Input input2(file2);
    takeIn(input1, input2);
    const size_t guess1 = guessLines(input1);
    const size_t guess2 = guessLines(input2);
    const ChannelOptions channel = channelOptions(o);
    Side left(o.regsubLeft, o.ignore), right(o.regsubRight, o.ignore);
    Outcome out;

    if (g_reference.load()) {
        std::vector<std::string> a(1), b(1);
        std::string scratch;
        out.n = readLines(input2, channel, o.rTo2, [&](int, std::string_view line) {
            b.emplace_back(right.rewriter.apply(line, scratch));
        });
        out.m = readLines(input1, channel, o.rTo1, [&](int, std::string_view line) {
            a.emplace_back(left.rewriter.apply(line, scratch));
        });
        out.J = referenceLcs(o, a, b, out.m, out.n);
        return out;
    }

    // The second file is opened and read first, so that its errors come first; an error
    // opening the first file is held until the second was read, where a run on one thread
    // would meet it.
    auto reader2 = std::make_unique<TextReader>(input2, channel);
    std::unique_ptr<TextReader> reader1;
    std::exception_ptr openError1;
    try {
        reader1 = std::make_unique<TextReader>(input1, channel);
    } catch (...) {
        openError1 = std::current_exception();
    }
    // Both files are read at once when nothing in the reading belongs to the interpreter
    // of this thread, and the files are large enough to repay a thread.
    const bool parallel = !openError1 && reader1->threadSafe() && reader2->threadSafe()
                          && left.rewriter.threadSafe() && right.rewriter.threadSafe()
                          && std::max(guess1, guess2) > kFewLines;

    // Large inputs are read in pieces on as many threads as there are processors (and the
    // inputs' size repays), where a piece can start at any line.
    const uint64_t bytes = input1.size() + input2.size();
    const unsigned workers = static_cast<unsigned>(std::min<uint64_t>(
        {workerCount(), kMostWorkers, 1 + bytes / kBytesPerWorker}));
    const bool pieced = parallel && reader1->splitsAtLf() && reader2->splitsAtLf();
    PiecedInput pieced1, pieced2;

    CoreInput in;
    BigVector<LineHash> second;
    BigVector<uint64_t> sorted1;
    auto readSecond = [&] {
        second.reserve(guess2);
        second.emplace_back();
        in.n = readLines(*reader2, o.rTo2, [&](int j, std::string_view line) {
            second.push_back(j < o.rFrom2 ? LineHash{} : right.hash(line));
        });
        buildClasses(second, o.rFrom2, in);
        second = {};
    };
    auto readFirst = [&] {
        if (openError1)
            std::rethrow_exception(openError1);
        in.P.reserve(guess1);
        in.P.emplace_back();
        in.m = readLines(*reader1, o.rTo1, [&](int i, std::string_view line) {
            LineEntry e;
            if (i >= o.rFrom1) {
                const LineHash h = left.hash(line);
                e.hash = h.hash;
                e.raw = h.raw;
            }
            in.P.push_back(e);
        });
        sorted1 = sortFirstLines(in, o.rFrom1);
    };
    std::optional<Workers> pool;
    std::vector<ReadBuffers> buffers;
    if (pieced) {
        pieced2.pieces = piecesOf(*reader2, input2.size(), workers);
        pieced1.pieces = piecesOf(*reader1, input1.size(), workers);
        pool.emplace(static_cast<unsigned>(std::min<size_t>(
            workers, pieced1.pieces.size() + pieced2.pieces.size())));
        buffers.resize(pool->size());
        hashInPieces(*pool, buffers, o, *reader1, *reader2, left, right, pieced1, pieced2, in);
    } else {
        runBoth(parallel, readSecond, readFirst);
        reader1.reset();
        reader2.reset();
        assignClasses(in, o.rFrom2, sorted1);
        sorted1 = {};
    }
    out.m = in.m;
    out.n = in.n;
    in.workers = pool ? &*pool : nullptr;
    out.J = lcsCore(in, o);
    in = CoreInput{};

    // Confirm every matched pair on the texts: equal hashes may hide different lines. The
    // second file's lines are read ahead on another thread where the first pass could.
    if (pieced && increasing(out.J)) {
        confirmInPieces(*pool, buffers, o, *reader1, *reader2, left, right, pieced1, pieced2,
                        out);
        return out;
    }
    reader1.reset();
    reader2.reset();
    TextReader r1(input1, channel), r2(input2, channel);
    std::vector<int> wanted;
    std::optional<WantedLines> direct;
    std::optional<WantedLinesAhead> ahead;
    if (parallel) {
        for (int i = 1; i <= out.m; ++i)
            if (out.J[i] != 0)
                wanted.push_back(out.J[i]);
        try {
            ahead.emplace(r2, right.rewriter, std::move(wanted));
        } catch (const std::system_error &) {
            ahead.reset();
        }
    }
    if (!ahead)
        direct.emplace(r2, right.rewriter);
    int at1 = 0;
    std::string_view line1, text2;
    std::string scratch1;
    for (int i = 1; i <= out.m; ++i) {
        const int j = out.J[i];
        if (j == 0)
            continue;
        while (at1 < i && r1.nextLine(line1))
            ++at1;
        const bool available = ahead ? ahead->next(text2) : direct->next(j, text2);
        if (at1 != i || !available) {
            out.J[i] = 0; // a file changed under us: the pair cannot be confirmed
            continue;
        }
        if (!equalUnder(left.rewriter.apply(line1, scratch1), text2, o.ignore))
            out.J[i] = 0;
    }
    if (ahead)
        ahead->finish();
    return out;
}

Outcome runLists(const DiffOptions &o, const std::vector<std::string> &list1,
                 const std::vector<std::string> &list2)
{
    DiffOptions lo = o;
    lo.base = 0;
    lo.rFrom1 = lo.rFrom2 = 1;
    lo.rTo1 = lo.rTo2 = 0;
    lo.align.clear();
    Outcome out;
    out.m = static_cast<int>(list1.size());
    out.n = static_cast<int>(list2.size());
    if (g_reference.load()) {
        std::vector<std::string> a(1), b(1);
        a.insert(a.end(), list1.begin(), list1.end());
        b.insert(b.end(), list2.begin(), list2.end());
        out.J = referenceLcs(lo, a, b, out.m, out.n);
        return out;
    }
    auto hashOf = [&](const std::string &s) {
        LineHash h;
        h.raw = rawHash(s);
        h.hash = o.ignore ? optionHash(s, o.ignore) : h.raw;
        return h;
    };
    CoreInput in;
    in.m = out.m;
    in.n = out.n;
    std::vector<LineHash> second(list2.size() + 1);
    for (size_t k = 0; k < list2.size(); ++k)
        second[k + 1] = hashOf(list2[k]);
    buildClasses(second, 1, in);
    in.P.resize(list1.size() + 1);
    for (size_t k = 0; k < list1.size(); ++k) {
        const LineHash h = hashOf(list1[k]);
        in.P[k + 1].hash = h.hash;
        in.P[k + 1].raw = h.raw;
    }
    assignClasses(in, 1, 1);
    out.J = lcsCore(in, lo);
    for (int i = 1; i <= out.m; ++i)
        if (out.J[i] != 0 && !equalUnder(list1[i - 1], list2[out.J[i] - 1], o.ignore))
            out.J[i] = 0;
    return out;
}

} // namespace

std::vector<Change> diffFiles(const DiffOptions &options, const std::string &file1,
                              const std::string &file2)
{
    return toChanges(options, runFiles(options, file1, file2));
}

MatchList matchFiles(const DiffOptions &options, const std::string &file1,
                     const std::string &file2)
{
    return toMatch(options, runFiles(options, file1, file2));
}

std::vector<Change> diffLists(const DiffOptions &options, const std::vector<std::string> &list1,
                              const std::vector<std::string> &list2)
{
    DiffOptions o = options;
    o.base = 0;
    o.align.clear();
    o.rFrom1 = o.rFrom2 = 1;
    o.rTo1 = o.rTo2 = 0;
    return toChanges(o, runLists(o, list1, list2));
}

MatchList matchLists(const DiffOptions &options, const std::vector<std::string> &list1,
                     const std::vector<std::string> &list2)
{
    DiffOptions o = options;
    o.base = 0;
    return toMatch(o, runLists(o, list1, list2));
}

CompareFilesOptions parseCompareFilesOptions(const std::vector<std::string> &args)
{
    static const std::vector<std::string_view> table = {"-nocase", "-ignorekey", "-encoding",
                                                        "-translation"};
    CompareFilesOptions o;
    for (size_t t = 0; t < args.size(); ++t) {
        const int index = lookupIndex(args[t], table, "option");
        if (index >= 2 && t + 1 >= args.size())
            throwWrongArgs("compareFiles", "?opts? file1 file2");
        switch (index) {
        case 0: o.nocase = true; break;
        case 1: o.ignoreKey = true; break;
        case 2: o.encoding = args[++t]; break;
        case 3: o.translation = args[++t]; break;
        }
    }
    return o;
}

namespace {

// Characters as the channel counts them: UTF-16 code units of the UTF-8 text.
size_t countUnits(std::string_view s)
{
    size_t units = 0;
    for (unsigned char c : s)
        units += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
    return units;
}

} // namespace

bool compareFiles(const CompareFilesOptions &options, const std::string &file1,
                  const std::string &file2)
{
    Input input1(file1);
    Input input2(file2);
    if (input1.directory() || input2.directory())
        return false;
    // Sizes are known of regular files only. A pipe is read once, as it streams; one named
    // twice is taken in and its copy read twice.
    const bool binary = options.translation && *options.translation == "binary";
    if (binary && !options.ignoreKey && !input1.once() && !input2.once()
        && input1.size() != input2.size())
        return false;
    if (input1.once() && input1.sameFile(input2)) {
        input2.takeIn();
        input1.shareWith(input2);
    }
    ChannelOptions channel;
    channel.encoding = options.encoding;
    channel.translation = options.translation;
    channel.encodingFirst = true;
    TextReader r1(input1, channel);
    TextReader r2(input2, channel);

    if (options.ignoreKey) {
        // Only the number of blocks of 65,536 characters is compared.
        auto blocks = [](TextReader &r) {
            size_t units = 0;
            std::string chunk;
            while (r.nextChunk(chunk))
                units += countUnits(chunk);
            return (units + 65535) / 65536;
        };
        return blocks(r1) == blocks(r2);
    }
    std::string a, b, chunk;
    size_t pa = 0, pb = 0;
    bool end1 = false, end2 = false;
    while (true) {
        if (pa == a.size() && !end1) {
            a.clear();
            pa = 0;
            end1 = !r1.nextChunk(a);
        }
        if (pb == b.size() && !end2) {
            b.clear();
            pb = 0;
            end2 = !r2.nextChunk(b);
        }
        // A chunk is never empty, so an exhausted buffer means the end of that file.
        const size_t left1 = a.size() - pa, left2 = b.size() - pb;
        if (left1 == 0 || left2 == 0)
            return left1 == 0 && left2 == 0;
        const size_t k = std::min(left1, left2);
        if (a.compare(pa, k, b, pb, k) != 0)
            return false;
        pa += k;
        pb += k;
    }
}

void useReferenceImplementation(bool on) { g_reference.store(on); }
bool usingReferenceImplementation() { return g_reference.load(); }

const char *version() { return "0.3.10"; }
const char *implementation() { return g_reference.load() ? "reference" : "c"; }

std::string toTclList(const std::vector<Change> &changes)
{
    std::string out;
    for (const Change &c : changes) {
        if (!out.empty())
            out += ' ';
        out += '{' + std::to_string(c.line1) + ' ' + std::to_string(c.n1) + ' '
               + std::to_string(c.line2) + ' ' + std::to_string(c.n2) + '}';
    }
    return out;
}

std::string toTclList(const MatchList &match)
{
    auto one = [](const std::vector<int> &v) {
        if (v.empty())
            return std::string("{}");
        std::string s;
        for (int x : v) {
            if (!s.empty())
                s += ' ';
            s += std::to_string(x);
        }
        return v.size() == 1 ? s : '{' + s + '}';
    };
    return one(match.lines1) + ' ' + one(match.lines2);
}

std::ostream &operator<<(std::ostream &out, const Change &c)
{
    return out << '{' << c.line1 << ' ' << c.n1 << ' ' << c.line2 << ' ' << c.n2 << '}';
}

} // namespace kelvo::engine
