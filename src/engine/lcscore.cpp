#include "engine/lcscore.h"

#include "engine/error.h"
#include "engine/parallel.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdlib>
#include <numeric>
#include <sys/mman.h>
#include <string>

namespace kelvo::engine {

namespace {

std::atomic<size_t> g_collectFrom{kCollectCandidatesFrom};
std::atomic<size_t> g_collectPerLine{kCollectPerLine};
std::atomic<size_t> g_budgetBytes{kCandidateBudgetBytes};

// Sorts 64-bit keys by their upper 32 bits, stably (a radix sort on large inputs).
void sortByHigh32(BigVector<uint64_t> &keys)
{
    // The low halves are distinct line numbers, so sorting whole keys gives the same order;
    // small inputs do that rather than pay for the radix counters.
    if (keys.size() < 50000) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    BigVector<uint64_t> spare(keys.size());
    std::vector<uint32_t> counts(65537);
    for (int shift = 32; shift < 64; shift += 16) {
        std::fill(counts.begin(), counts.end(), 0);
        for (uint64_t key : keys)
            ++counts[((key >> shift) & 0xFFFF) + 1];
        for (size_t b = 1; b < counts.size(); ++b)
            counts[b] += counts[b - 1];
        for (uint64_t key : keys)
            spare[counts[(key >> shift) & 0xFFFF]++] = key;
        keys.swap(spare);
    }
}

} // namespace

void buildClasses(std::span<const LineHash> second, int first2, CoreInput &in)
{
    const int n = in.n;
    // Sort the lines by (hash, serial): a stable sort on the hash of keys that start in
    // serial order.
    BigVector<uint64_t> keys(n);
    for (int j = 1; j <= n; ++j)
        keys[j - 1] = (static_cast<uint64_t>(second[j].hash) << 32) | static_cast<uint32_t>(j);
    sortByHigh32(keys);
    in.E.assign(n + 1, ClassEntry{});
    in.E[0].last = true;
    in.E[0].forbidden = true;
    int first = 1; // first member of the current class
    for (int k = 1; k <= n; ++k) {
        ClassEntry &e = in.E[k];
        const int32_t serial = static_cast<int32_t>(keys[k - 1] & 0xFFFFFFFFu);
        e.serial = serial;
        e.hash = second[serial].hash;
        e.raw = second[serial].raw;
        in.E[first].count += 1;
        e.last = k == n || static_cast<uint32_t>(keys[k] >> 32) != e.hash || k == first2 - 1;
        if (e.last)
            first = k + 1;
    }
}

void assignClasses(CoreInput &in, int first2, int from1)
{
    assignClasses(in, first2, sortFirstLines(in, from1));
}

BigVector<uint64_t> sortFirstLines(const CoreInput &in, int from1)
{
    BigVector<uint64_t> keys;
    keys.reserve(in.P.size());
    for (int i = std::max(from1, 1); i <= in.m; ++i)
        keys.push_back((static_cast<uint64_t>(in.P[i].hash) << 32) | static_cast<uint32_t>(i));
    sortByHigh32(keys);
    return keys;
}

void assignClasses(CoreInput &in, int first2, const BigVector<uint64_t> &keys)
{
    // Walk the first sequence's lines, sorted by hash, along E (sorted by hash from first2
    // on): each line gets the first member of the class with its hash. The lines before
    // the second range sit in positions before first2, in a class of their own.
    int pos = std::max(first2, 1);
    for (uint64_t key : keys) {
        const uint32_t hash = static_cast<uint32_t>(key >> 32);
        while (pos <= in.n && in.E[pos].hash < hash)
            ++pos;
        in.P[static_cast<uint32_t>(key)].cls = (pos <= in.n && in.E[pos].hash == hash) ? pos : 0;
    }
}

namespace {

// Sizes v to n elements, its pages first made present by `workers` threads at once: the
// first touch of fresh memory is most of the cost of filling a large table.
template <typename T>
void sizeOnThreads(BigVector<T> &v, size_t n, Workers &workers)
{
    v.reserve(n);
#ifdef MADV_POPULATE_WRITE
    const size_t bytes = n * sizeof(T), page = HugePageAllocator<T>::kHugePage;
    if (workers.size() > 1 && bytes >= 2 * page && bytes >= HugePageAllocator<T>::kThreshold) {
        char *const data = reinterpret_cast<char *>(v.data());
        const size_t slices = std::min<size_t>(workers.size(), bytes / page);
        const size_t slice = (bytes / slices + page - 1) & ~(page - 1);
        workers.run(slices, [&](size_t k) {
            const size_t from = k * slice;
            if (from < bytes)
                ::madvise(data + from, std::min(slice, bytes - from), MADV_POPULATE_WRITE);
        });
    }
#else
    (void)workers;
#endif
    v.resize(n);
}

// Runs body(from, to) over [begin, end) cut into ranges, on the threads of workers when
// there are enough items to repay them, else on the calling thread at once.
template <typename Body>
void inRanges(Workers *workers, size_t begin, size_t end, Body body)
{
    constexpr size_t kItemsPerRange = 1 << 16;
    const size_t items = end > begin ? end - begin : 0;
    if (!workers || workers->size() < 2 || items < 2 * kItemsPerRange) {
        body(begin, end);
        return;
    }
    const size_t ranges = std::min<size_t>(4 * workers->size(), items / kItemsPerRange);
    workers->run(ranges, [&](size_t k) {
        body(begin + items * k / ranges, begin + items * (k + 1) / ranges);
    });
}

// A second-sequence line on its way into E.
struct ClassRecord
{
    uint64_t key; // hash << 32 | line
    uint32_t raw;
};

// Sorts the records (or keys) of one bin, which came in ascending line order, by their
// hash, keeping that order among equal hashes: in the end by the whole key. Bins of some
// hundreds of lines and more take stable counting passes over the hash bits below the
// bin's, each over a digit of about as many bits as the bin's size has (counters for a
// larger digit would cost more than the pass); small ones a comparison sort.
template <typename T, typename KeyOf>
void sortBin(T *begin, T *end, int lowBits, std::vector<T> &spare, KeyOf keyOf)
{
    const size_t n = static_cast<size_t>(end - begin);
    if (n < 256) {
        std::sort(begin, end, [&](const T &a, const T &b) { return keyOf(a) < keyOf(b); });
        return;
    }
    spare.resize(n);
    const int sizeBits = std::bit_width(n) - 1;
    const int passes = (lowBits + sizeBits - 1) / sizeBits;
    const int digit = (lowBits + passes - 1) / passes;
    std::vector<uint32_t> counts((size_t(1) << digit) + 1);
    T *from = begin, *to = spare.data();
    for (int shift = 32; shift < 32 + lowBits; shift += digit) {
        const int bits = std::min(digit, 32 + lowBits - shift);
        const uint64_t mask = (uint64_t(1) << bits) - 1;
        std::fill(counts.begin(), counts.end(), 0);
        for (size_t k = 0; k < n; ++k)
            ++counts[((keyOf(from[k]) >> shift) & mask) + 1];
        for (size_t b = 1; b < counts.size(); ++b)
            counts[b] += counts[b - 1];
        for (size_t k = 0; k < n; ++k)
            to[counts[(keyOf(from[k]) >> shift) & mask]++] = from[k];
        std::swap(from, to);
    }
    if (from != begin)
        std::copy(from, from + n, begin);
}

} // namespace

void classifyOnThreads(const std::vector<std::span<const LineHash>> &second, int first2,
                       const std::vector<std::span<const LineHash>> &first, int from1,
                       Workers &workers, CoreInput &in)
{
    const size_t runs2 = second.size(), runs1 = first.size();
    std::vector<int> before2(runs2 + 1, 0), before1(runs1 + 1, 0);
    for (size_t r = 0; r < runs2; ++r)
        before2[r + 1] = before2[r] + static_cast<int>(second[r].size());
    for (size_t r = 0; r < runs1; ++r)
        before1[r + 1] = before1[r] + static_cast<int>(first[r].size());
    const int n = before2[runs2], m = before1[runs1];
    in.n = n;
    in.m = m;
    // Bins of the top bits of the hashes; each run's lines of a bin are written together,
    // apart from the other runs', so there are at most as many bins as keep a few cache
    // lines of records for each run in each (threads writing one line slow each other).
    int binBits = 12;
    while (binBits > 4 && ((static_cast<size_t>(n) + m) >> binBits) < 64 * (runs1 + runs2))
        --binBits;
    const size_t bins = size_t(1) << binBits;
    auto binOf = [binBits](uint64_t key) { return static_cast<size_t>(key >> (64 - binBits)); };
    const int start1 = std::max(from1, 1); // the first line of the first sequence with a hash
    // The hash under which second-sequence line j is classed.
    auto hash2 = [&](int j, const LineHash &h) { return j < first2 ? 0u : h.hash; };
    auto key = [](uint32_t hash, int line) {
        return (static_cast<uint64_t>(hash) << 32) | static_cast<uint32_t>(line);
    };

    // Lines per bin and run, then where each run's lines of each bin go.
    std::vector<uint32_t> at2(runs2 * bins, 0), at1(runs1 * bins, 0);
    workers.run(runs1 + runs2, [&](size_t r) {
        {
            if (r < runs2) {
                uint32_t *counts = &at2[r * bins];
                int j = before2[r];
                for (const LineHash &h : second[r])
                    ++counts[binOf(key(hash2(++j, h), 0))];
            } else {
                const size_t q = r - runs2;
                uint32_t *counts = &at1[q * bins];
                int i = before1[q];
                for (const LineHash &h : first[q])
                    if (++i >= start1)
                        ++counts[binOf(key(h.hash, 0))];
            }
        }
    });
    // Each bin's lines start where the bins before it end; within a bin, each run's
    // where the runs before it end (the runs row by row, in the order of the counts).
    std::vector<uint32_t> binStart2(bins + 1, 0), binStart1(bins + 1, 0);
    auto place = [&](std::vector<uint32_t> &at, size_t runs, std::vector<uint32_t> &binStart) {
        std::vector<uint32_t> inBin(bins, 0);
        for (size_t r = 0; r < runs; ++r)
            for (size_t b = 0; b < bins; ++b) {
                const uint32_t c = at[r * bins + b];
                at[r * bins + b] = inBin[b];
                inBin[b] += c;
            }
        for (size_t b = 0; b < bins; ++b)
            binStart[b + 1] = binStart[b] + inBin[b];
        for (size_t r = 0; r < runs; ++r)
            for (size_t b = 0; b < bins; ++b)
                at[r * bins + b] += binStart[b];
    };
    place(at2, runs2, binStart2);
    place(at1, runs1, binStart1);
    // Buckets of whole bins with about equal numbers of lines, several per thread.
    std::vector<size_t> bucketBins{0};
    {
        const size_t target = std::max<size_t>(1024, (static_cast<size_t>(n) + m) / (8 * workers.size()));
        size_t lines = 0;
        for (size_t b = 0; b < bins; ++b) {
            lines += (binStart2[b + 1] - binStart2[b]) + (binStart1[b + 1] - binStart1[b]);
            if (lines >= target || b + 1 == bins) {
                bucketBins.push_back(b + 1);
                lines = 0;
            }
        }
    }

    BigBuffer<ClassRecord> records(static_cast<size_t>(n));
    BigBuffer<uint64_t> keys1(binStart1[bins]);
    sizeOnThreads(in.P, static_cast<size_t>(m) + 1, workers);
    sizeOnThreads(in.E, static_cast<size_t>(n) + 1, workers);
    workers.run(runs1 + runs2, [&](size_t r) {
        {
            if (r < runs2) {
                uint32_t *next = &at2[r * bins];
                int j = before2[r];
                for (const LineHash &h : second[r]) {
                    ++j;
                    const uint64_t k = key(hash2(j, h), j);
                    records[next[binOf(k)]++] = ClassRecord{k, j < first2 ? 0u : h.raw};
                }
            } else {
                const size_t q = r - runs2;
                uint32_t *next = &at1[q * bins];
                int i = before1[q];
                for (const LineHash &h : first[q]) {
                    LineEntry &e = in.P[++i];
                    e = LineEntry{};
                    if (i >= start1) {
                        e.hash = h.hash;
                        e.raw = h.raw;
                        const uint64_t k = key(h.hash, i);
                        keys1[next[binOf(k)]++] = k;
                    }
                }
            }
        }
    });

    // The buckets, largest first, so that a large one does not come last.
    const size_t buckets = bucketBins.size() - 1;
    std::vector<size_t> order(buckets);
    std::iota(order.begin(), order.end(), size_t(0));
    auto size = [&](size_t u) {
        const size_t a = bucketBins[u], b = bucketBins[u + 1];
        return (binStart2[b] - binStart2[a]) + (binStart1[b] - binStart1[a]);
    };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return size(a) > size(b); });
    in.E[0] = ClassEntry{};
    in.E[0].last = true;
    in.E[0].forbidden = true;
    workers.run(buckets, [&](size_t t) {
        std::vector<ClassRecord> spare2; // for the bins that take the counting passes
        std::vector<uint64_t> spare1;
        {
            const size_t u = order[t];
            const size_t lo2 = binStart2[bucketBins[u]], hi2 = binStart2[bucketBins[u + 1]];
            const size_t lo1 = binStart1[bucketBins[u]], hi1 = binStart1[bucketBins[u + 1]];
            // Each bin by itself: the counting passes order only the bits below the bin's.
            for (size_t b = bucketBins[u]; b < bucketBins[u + 1]; ++b)
                sortBin(records.data() + binStart2[b], records.data() + binStart2[b + 1],
                           32 - binBits, spare2, [](const ClassRecord &c) { return c.key; });
            // E positions lo2 + 1 .. hi2, as buildClasses makes them.
            int firstMember = static_cast<int>(lo2) + 1;
            for (size_t k = lo2; k < hi2; ++k) {
                const int pos = static_cast<int>(k) + 1;
                ClassEntry &e = in.E[pos];
                e = ClassEntry{};
                e.serial = static_cast<int32_t>(records[k].key & 0xFFFFFFFFu);
                e.hash = static_cast<uint32_t>(records[k].key >> 32);
                e.raw = records[k].raw;
                in.E[firstMember].count += 1;
                e.last = k + 1 == hi2 || static_cast<uint32_t>(records[k + 1].key >> 32) != e.hash
                         || pos == first2 - 1;
                if (e.last)
                    firstMember = pos + 1;
            }
            for (size_t b = bucketBins[u]; b < bucketBins[u + 1]; ++b)
                sortBin(keys1.data() + binStart1[b], keys1.data() + binStart1[b + 1],
                           32 - binBits, spare1, [](uint64_t k) { return k; });
            // The walk of assignClasses over this bucket's part of E.
            int pos = std::max(static_cast<int>(lo2) + 1, std::max(first2, 1));
            const int endPos = static_cast<int>(hi2) + 1;
            for (size_t k = lo1; k < hi1; ++k) {
                const uint32_t hash = static_cast<uint32_t>(keys1[k] >> 32);
                while (pos < endPos && in.E[pos].hash < hash)
                    ++pos;
                in.P[static_cast<uint32_t>(keys1[k])].cls =
                    (pos < endPos && in.E[pos].hash == hash) ? pos : 0;
            }
        }
    });
}

CandidateLimits candidateLimits()
{
    return CandidateLimits{g_collectFrom.load(), g_collectPerLine.load(), g_budgetBytes.load()};
}

CandidateLimits setCandidateLimits(const CandidateLimits &limits)
{
    const CandidateLimits before = candidateLimits();
    g_collectFrom.store(limits.collectFrom);
    g_collectPerLine.store(limits.collectPerLine);
    g_budgetBytes.store(limits.budgetBytes);
    return before;
}

bool checkAlign(const DiffOptions &o, int i, int j)
{
    return checkAlign(Range{o.rFrom1, o.rTo1, o.rFrom2, o.rTo2}, o, i, j);
}

bool checkAlign(const Range &g, const DiffOptions &o, int i, int j)
{
    if (i < g.from1 || j < g.from2 || (g.to1 != 0 && i > g.to1) || (g.to2 != 0 && j > g.to2))
        return false;
    // The pairs increase on both sides, so only the last pair before i and the first one
    // at or after i decide.
    const std::vector<AlignPair> &a = o.align;
    if (a.empty())
        return true;
    const auto it = std::lower_bound(a.begin(), a.end(), i,
                                     [](const AlignPair &p, int line) { return p.line1 < line; });
    if (it != a.begin() && j <= std::prev(it)->line2)
        return false;
    if (it == a.end())
        return true;
    if (i < it->line1)
        return j < it->line2;
    return j == it->line2;
}

namespace {

constexpr int32_t kNone = -1;
constexpr int64_t kCostCap = 1000000000;

struct Candidate
{
    int32_t line1, line2;
    int32_t cost;   // 0 while not computed
    uint32_t raw;   // raw hash of second-sequence line line2
    int32_t depth;  // length of the chain ending here
    int32_t prev;   // predecessor, one level lower
    int32_t peer;   // next alternative of the same level
};

// What the steps of the first pass ask of the head of a level, in one record so that a
// level's questions cost one cache line rather than reads from several tables.
struct alignas(16) Head
{
    int32_t cand = kNone; // the head candidate
    int32_t depth = 0;    // its depth
    uint32_t d = 0;       // 2 * its line1 + diagonalExactStep(cand)
    int32_t line2 = 0;    // its line2 (also in K2, the searched table)
    int32_t line1() const { return static_cast<int32_t>(d >> 1); }
    bool diagonal() const { return (d & 1u) != 0; }
};

// The head of a level as seen from its line2: the level (0 for none, the sentinel's own
// line being no line of a range) and the head's Head::d.
struct HeadMark
{
    int32_t level = 0;
    uint32_t d = 0;
};

// The tables of a pass. The gap post-processing runs many small passes one after another;
// they share one set, so that each does not pay for allocating its own.
struct PassTables
{
    BigVector<Candidate> c;
    BigVector<int32_t> K2;
    BigVector<Head> H;
    // Samples of the heads' line2 for the level search: samples[l][b] = K2[b * 16^(l+1)].
    std::array<std::vector<int32_t>, 8> samples;
    // Per second-sequence line of the range of a pass: the head with that line2, if any.
    // Every entry is empty between passes.
    BigVector<HeadMark> headLevel;
    bool headLevelsClean = true;
    // For the gap passes, whose ranges mostly start further on each time: per class, the
    // first member at or after the start of a range that looked at the class lately (or
    // 0). Passes on several threads share them; a cursor is used only where every member
    // before it is before the range.
    int32_t *cursors = nullptr;
};

// One run of the first pass (and its costing) over the first-sequence lines from1..m, with
// second-sequence lines restricted by checkAlign(o, ...).
class Pass
{
public:
    Pass(const CoreInput &in, const DiffOptions &o, const Range &range, int m, bool admitForbidden,
         PassTables &tables)
        : m_in(in), m_o(o), m_range(range), m_from1(range.from1), m_m(m), m_n(in.n),
          m_admit(admitForbidden), m_c(tables.c), m_K2(tables.K2), m_H(tables.H), m_samples(tables.samples),
          m_headLevel(tables.headLevel), m_headLevelsClean(tables.headLevelsClean),
          m_cursors(tables.cursors)
    {
        // A comparison with about as many candidates as lines is never collected, nor
        // refused, whatever its size.
        const CandidateLimits limits = candidateLimits();
        const size_t lines = static_cast<size_t>(std::max(0, m - m_from1 + 1) + in.n);
        m_collectFrom = std::max({limits.collectFrom, limits.collectPerLine * lines, size_t(4)});
        m_budget = std::max(limits.budgetBytes / sizeof(Candidate), 2 * limits.collectPerLine * lines);
        m_collectAt = std::min(m_collectFrom, m_budget);
    }

    // Fills J for the lines of the chain chosen; returns whether a forbidden line was met.
    bool run(std::vector<int> &J);

private:
    int32_t newCandidate(int32_t line1, int32_t line2, uint32_t raw, int32_t prev, int32_t peer)
    {
        const int32_t depth = prev == kNone ? 0 : m_c[prev].depth + 1;
        addCandidate(Candidate{line1, line2, 0, raw, depth, prev, peer});
        return static_cast<int32_t>(m_c.size() - 1);
    }
    // Grows the candidates by a quarter at a time: growing holds the old table and the new
    // one at once, and a new one of twice the old's tens of megabytes would set the peak.
    // Past the collection point the table grows only by what one line can add (a class's
    // members), so that it stays within the budget.
    void addCandidate(const Candidate &c)
    {
        if (m_c.size() == m_c.capacity()) {
            const size_t lineMost = m_collectAt + static_cast<size_t>(m_n) + 1024;
            m_c.reserve(std::max(std::min(m_c.capacity() + m_c.capacity() / 4 + 1024, lineMost),
                                 m_c.size() + 1024));
        }
        m_c.push_back(c);
    }
    bool exact(int32_t x) const { return m_in.P[m_c[x].line1].raw == m_c[x].raw; }
    bool diagonalExactStep(int32_t x) const
    {
        const Candidate &c = m_c[x];
        if (c.prev == kNone || !exact(x)) // the sentinel and the fence have no line
            return false;
        const Candidate &p = m_c[c.prev];
        return p.raw != 0 && c.line1 - p.line1 <= 1 && c.line2 - p.line2 <= 1;
    }
    // Sizes the head tables for levels 0..size-1, heads not yet set reading as no line
    // (INT_MAX in the searched tables, which the block searches read up to 15 entries past).
    void sizeLevels(size_t size)
    {
        m_K2.resize(size + kStride, INT_MAX);
        m_H.resize(size, Head{});
        // Levels of samples until the top one fits one block.
        m_sampleLevels = 0;
        size_t step = kStride;
        while (m_sampleLevels < static_cast<int>(m_samples.size()) && (size - 1) / step >= 1) {
            std::vector<int32_t> &s = m_samples[m_sampleLevels++];
            s.assign((size - 1) / step + 1 + kStride, INT_MAX);
            for (size_t b = 0; b * step < size; ++b)
                s[b] = m_K2[b * step];
            if ((size - 1) / step < kStride)
                break;
            step *= kStride;
        }
    }
    // Makes cand the head of level; diagonal is diagonalExactStep(cand). A candidate's
    // line1, prev and raw hash do not change during the first pass, so its diagonal step
    // is known when it is made.
    void setK(size_t level, int32_t cand, bool diagonal)
    {
        if (level >= m_H.size()) [[unlikely]]
            sizeLevels(level + 1);
        const Candidate &x = m_c[cand];
        const uint32_t d = static_cast<uint32_t>(x.line1) << 1 | (diagonal ? 1u : 0u);
        if (m_K2[level] != x.line2)
            unmarkHead(m_K2[level], static_cast<int>(level));
        const size_t at = static_cast<size_t>(x.line2 - m_low2);
        if (at < m_headWidth)
            m_headLevel[at] = HeadMark{static_cast<int32_t>(level), d};
        m_K2[level] = x.line2;
        m_H[level] = Head{cand, x.depth, d, x.line2};
        for (int l = 0; l < m_sampleLevels && level % kStride == 0; ++l) {
            level /= kStride;
            m_samples[l][level] = m_c[cand].line2;
        }
    }
    // The table of head levels for the second-sequence lines low2..high2.
    void sizeHeadLevels(int low2, int high2)
    {
        m_low2 = low2;
        m_headWidth = high2 >= low2 ? static_cast<size_t>(high2 - low2) + 1 : 0;
        if (!m_headLevelsClean)
            std::fill(m_headLevel.begin(), m_headLevel.end(), HeadMark{});
        if (m_headLevel.size() < m_headWidth)
            m_headLevel.resize(m_headWidth, HeadMark{});
        m_headLevelsClean = false;
    }
    // The head with line2 j, if any.
    HeadMark headAt(int32_t j) const
    {
        const size_t at = static_cast<size_t>(j - m_low2);
        return at < m_headWidth ? m_headLevel[at] : HeadMark{};
    }
    // The line2 j is no longer the head of level.
    void unmarkHead(int32_t j, int level)
    {
        const size_t at = static_cast<size_t>(j - m_low2);
        if (at < m_headWidth && m_headLevel[at].level == level)
            m_headLevel[at] = HeadMark{};
    }
    void prefetchHeadLevel(int32_t j) const
    {
        const size_t at = static_cast<size_t>(j - m_low2);
        if (at < m_headWidth)
            __builtin_prefetch(&m_headLevel[at]);
    }
    // How many of the 16 ascending values from p on are at most j.
    static int countAtMost(const int32_t *p, int32_t j)
    {
#if !defined(__SSE2__)
        int count = 0;
        for (int k = 0; k < kStride; ++k)
            count += p[k] <= j ? 1 : 0;
        return count;
#else
        // Each compare gives -1 where the value is above j; packed to one byte a value,
        // they make a mask whose set bits are the values above j. Those come last, since
        // the values ascend: the count is the number of clear bits below the first set one.
        const __m128i v = _mm_set1_epi32(j);
        const __m128i *q = reinterpret_cast<const __m128i *>(p);
        const __m128i low = _mm_packs_epi32(_mm_cmpgt_epi32(_mm_loadu_si128(q), v),
                                            _mm_cmpgt_epi32(_mm_loadu_si128(q + 1), v));
        const __m128i high = _mm_packs_epi32(_mm_cmpgt_epi32(_mm_loadu_si128(q + 2), v),
                                             _mm_cmpgt_epi32(_mm_loadu_si128(q + 3), v));
        const unsigned above = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
        return __builtin_ctz(above | (1u << kStride));
#endif
    }
    void firstPass(bool &metForbidden);
    void collect();
    // Where the level of line2 j is expected: on similar inputs the level of a line2 keeps
    // nearly the same distance to it as the last one found.
    int guessLevel(int32_t j) const
    {
        return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(j) + m_delta, 0, m_k));
    }
    void prefetchLevel(int32_t j) const
    {
        const int g = guessLevel(j);
        __builtin_prefetch(&m_K2[g]);
        __builtin_prefetch(&m_H[g]);
    }
    // The first level of the block of 16 heads that holds the level of line2 j: down the
    // levels of samples, one block of 16 per level, to the largest index whose value is
    // <= j (the first sample of each level is K2[0] = 0 <= j; heads past the longest chain
    // read as INT_MAX).
    int sampledBlock(int32_t j) const
    {
        int at = 0;
        for (int l = m_sampleLevels - 1; l >= 0; --l)
            at = at * kStride + countAtMost(&m_samples[l][static_cast<size_t>(at) * kStride], j) - 1;
        return at * kStride;
    }
    // The level t with m_K2[t] <= j < m_K2[t+1], by the samples alone (the hint is left
    // to the lines of one member).
    int searchLevel(int32_t j) const
    {
        if (j >= m_K2[m_k])
            return m_k;
        const int base = sampledBlock(j);
        return base + countAtMost(&m_K2[base], j) - 1;
    }
    // The level t with m_K2[t] <= j < m_K2[t+1]. The common diagonal step is tried first,
    // then a short gallop from the guessed level; far from it, a sampled copy of every
    // 16th head (m_S) keeps the search in cache.
    int levelOf(int32_t j)
    {
        const int h = m_hint;
        if (h <= m_k && m_K2[h] <= j && j < m_K2[h + 1]) {
            m_hint = h + 1;
            m_delta = static_cast<int64_t>(h) - j;
            return h;
        }
        if (j >= m_K2[m_k]) // beyond the longest chain so far (the hint stays)
            return m_k;
        // Here m_K2[0] = 0 <= j < m_K2[m_k]. Bracket t in [low, high) around the guess with
        // m_K2[low] <= j < m_K2[high], then bisect.
        {
            const int g = guessLevel(j);
            int low, high;
            bool bracketed = false;
            if (m_K2[g] <= j) {
                low = g;
                high = m_k;
                for (int step = 1; step <= kGallop; step *= 2) {
                    const int next = low + step;
                    if (next >= m_k) {
                        bracketed = true;
                        break;
                    }
                    if (m_K2[next] > j) {
                        high = next;
                        bracketed = true;
                        break;
                    }
                    low = next;
                }
            } else {
                high = g;
                low = 0;
                for (int step = 1; step <= kGallop; step *= 2) {
                    const int next = high - step;
                    if (next <= 0) {
                        bracketed = true;
                        break;
                    }
                    if (m_K2[next] <= j) {
                        low = next;
                        bracketed = true;
                        break;
                    }
                    high = next;
                }
            }
            if (bracketed) {
                while (high - low > 1) {
                    const int mid = low + (high - low) / 2;
                    if (m_K2[mid] <= j)
                        low = mid;
                    else
                        high = mid;
                }
                m_hint = low + 1;
                m_delta = static_cast<int64_t>(low) - j;
                return low;
            }
        }
        const int base = sampledBlock(j);
        // The equal case reads the head records of the level found: fetch them alongside.
        for (int k = 0; k < kStride; k += 4)
            __builtin_prefetch(&m_H[static_cast<size_t>(base + k)]);
        const int lo2 = base + countAtMost(&m_K2[base], j) - 1;
        m_hint = lo2 + 1;
        m_delta = static_cast<int64_t>(lo2) - j;
        return lo2;
    }
    void cost();
    int32_t choose() const;

    const CoreInput &m_in;
    const DiffOptions &m_o;
    const Range m_range;
    const int m_from1, m_m, m_n;
    const bool m_admit;
    BigVector<Candidate> &m_c;
    BigVector<int32_t> &m_K2; // m_K2[s] = m_H[s].line2, for the level search
    // The heads, apart from the candidates, so that the usual rejection of the equal case
    // and the making of a candidate on a head read one small record rather than the
    // head's candidate.
    BigVector<Head> &m_H;
    static constexpr int kStride = 16;
    std::array<std::vector<int32_t>, 8> &m_samples;
    int m_sampleLevels = 0;
    BigVector<HeadMark> &m_headLevel; // m_headLevel[j - m_low2]: the head with line2 j
    bool &m_headLevelsClean;
    int32_t m_low2 = 1;
    size_t m_headWidth = 0;
    int32_t m_fence = kNone;
    int32_t *const m_cursors; // null: not used
    // The candidates' table is collected when it reaches m_collectAt entries; m_budget is
    // the most it may hold.
    size_t m_collectFrom = 0, m_collectAt = 0, m_budget = 0;
    std::vector<int32_t> m_kept; // the collection's work list
    int m_k = 0;
    int m_hint = 0;
    int64_t m_delta = 0; // level minus line2 at the last search
    static constexpr int kGallop = 8;
};

void Pass::firstPass(bool &metForbidden)
{
    const BigVector<ClassEntry> &E = m_in.E;
    // About one candidate per line is usual, a third more with many short repeated lines;
    // reserving avoids copying them while growing, and reserved pages that are never
    // written cost nothing.
    m_c.clear();
    const size_t usual = static_cast<size_t>(std::max(0, std::min(m_m - m_from1 + 1, m_n)));
    m_c.reserve(usual + usual / 2 + 16);
    const int32_t sentinel = newCandidate(0, 0, 0, kNone, kNone);
    // The fence ends the chains for the collection only: the levels above the top read as
    // no line (INT_MAX), which bounds the searches the same.
    m_fence = newCandidate(m_m + 1, m_n + 1, 0, kNone, kNone);
    m_K2.clear();
    m_H.clear();
    sizeLevels(static_cast<size_t>(std::min(m_m - m_from1 + 1, m_n)) + 2);
    const int from2 = m_range.from2;
    const int to2 = m_range.to2 != 0 ? m_range.to2 : m_n;
    sizeHeadLevels(std::max(from2, 1), std::min(to2, m_n));
    setK(0, sentinel, false);
    m_k = 0;
    // Without alignment pairs, every member that the second range admits pairs with every
    // line of the first range: the loops below keep to both ranges.
    const bool everyPair = m_o.align.empty() && (m_range.to1 == 0 || m_m <= m_range.to1);

    constexpr int kAhead = 16; // lines whose class entries are fetched ahead
    constexpr int kLevelAhead = 4; // lines whose first level is fetched ahead
    for (int i = std::max(m_from1, 1); i <= m_m; ++i) {
        if (i + kAhead <= m_m)
            __builtin_prefetch(&E[m_in.P[i + kAhead].cls]);
        if (i + kLevelAhead <= m_m) { // its class entries came in kAhead lines ago
            const int32_t ahead = E[m_in.P[i + kLevelAhead].cls].serial;
            prefetchLevel(ahead);
            prefetchHeadLevel(ahead);
        }
        const LineEntry &line = m_in.P[i];
        if (line.cls == 0)
            continue;
        if (line.forbidden && !m_admit) {
            metForbidden = true;
            continue;
        }
        int32_t c = m_H[0].cand;
        bool pendingDiagonal = false; // diagonalExactStep(c)
        // The candidates of this line on the pending level follow c in its peer chain;
        // tail is the last of them (c itself when there is none).
        int32_t tail = c;
        int r = 0;
        int lo = 0;
        // Members outside the second range are never admitted; skip them wholesale.
        int first = line.cls;
        const int end = line.cls + E[line.cls].count; // one past the last member
        if (from2 > 1) {
            int low = first, high = end;
            int32_t *cursor = m_cursors ? &m_cursors[line.cls] : nullptr;
            const int32_t from =
                cursor ? std::atomic_ref<int32_t>(*cursor).load(std::memory_order_relaxed) : 0;
            if (from > low && from <= end && E[from - 1].serial < from2) {
                // Members before the cursor are before an earlier start; gallop from it.
                low = from;
                int probe = low;
                for (int step = 1; probe < end && E[probe].serial < from2; step *= 2) {
                    low = probe + 1;
                    probe = low + step;
                }
                high = std::min(probe + 1, end);
            }
            first = static_cast<int>(
                std::lower_bound(E.begin() + low, E.begin() + high, from2,
                                 [](const ClassEntry &e, int s) { return e.serial < s; })
                - E.begin());
            if (cursor)
                std::atomic_ref<int32_t>(*cursor).store(first, std::memory_order_relaxed);
        }
        // The members come in ascending line2, and so do the levels they fall on: a
        // member's level t has K2[t] <= j < K2[t+1]. The steps of a line change only the
        // heads of levels below the pending one r, with line2 values below the member at
        // hand, so the levels from r up read as they did before the line. Hence, in the
        // order of the tests below: a member below K2[lo] falls below lo and is passed
        // over; one that is the line2 of a head is on that head's level (the equal case);
        // one below K2[r] falls on the level r - 1 of the pending candidate; only the
        // others need the level search.
        const bool several = end - first > 1;
        const int hint = m_hint;
        int nearest = -1;      // with several members: their level nearest the hint
        int32_t nearestJ = 0;  // and its member
        auto note = [&](int level, int32_t j) {
            if (several && (nearest < 0 || std::abs(level - hint) < std::abs(nearest - hint))) {
                nearest = level;
                nearestJ = j;
            }
        };
        for (int p = first; p < end; ++p) {
            const int32_t j = E[p].serial;
            if (j > to2)
                break;
            if (!everyPair && !checkAlign(m_range, m_o, i, j))
                continue;
            if (j < m_K2[lo])
                continue;
            const uint32_t raw = E[p].raw;
            const HeadMark mark = m_headLevel[static_cast<size_t>(j - m_low2)];
            const int L = mark.level;
            if (L > 0) {
                note(L, j);
                if (r == L) {
                    const int32_t x = newCandidate(i, j, raw, m_c[c].prev, m_c[c].peer);
                    m_c[c].peer = x;
                    if (tail == c)
                        tail = x;
                    continue;
                }
                if ((m_m - i) + L < m_k)
                    continue;
                if (L > 1 && (mark.d & 1u) != 0) {
                    // The head below has a line2 below j: the step from it is a diagonal
                    // one only when that is j - 1, and its line1 i - 1 or more.
                    const HeadMark under = headAt(j - 1);
                    if (under.level != L - 1 || i - static_cast<int32_t>(under.d >> 1) > 1)
                        continue;
                }
                const Head below = m_H[L - 1];
                // Usually the head below precedes (i, j) itself; it is known without
                // reading its record.
                const int32_t belowLine1 = below.line1();
                const int32_t belowLine2 = below.line2;
                int32_t x;
                bool diagonal;
                if (belowLine1 < i && belowLine2 < j) {
                    x = static_cast<int32_t>(m_c.size());
                    addCandidate(Candidate{i, j, 0, raw, below.depth + 1, below.cand,
                                           m_H[L].cand});
                    diagonal = line.raw == raw && j - belowLine2 <= 1 && i - belowLine1 <= 1
                               && m_c[below.cand].raw != 0;
                } else {
                    int32_t pred = below.cand;
                    while (pred != kNone && !(m_c[pred].line1 < i && m_c[pred].line2 < j))
                        pred = m_c[pred].peer;
                    x = newCandidate(i, j, raw, pred, m_H[L].cand);
                    diagonal = diagonalExactStep(x);
                }
                if (r > 0)
                    setK(r, c, pendingDiagonal);
                c = x;
                pendingDiagonal = diagonal;
                tail = x;
                r = L;
                lo = L;
                continue;
            }
            const int s = r > 0 && j < m_K2[r] ? r - 1 : several ? searchLevel(j) : levelOf(j);
            note(s, j);
#ifdef KELVO_CHECK_LEVEL_SEARCH
            {
                int low = 0, high = m_k;
                while (low < high) {
                    const int mid = low + (high - low + 1) / 2;
                    if (m_K2[mid] <= j)
                        low = mid;
                    else
                        high = mid - 1;
                }
                if (low != s || m_K2[s] == j || s < lo)
                    std::abort();
            }
#endif
            if (r == s + 1) {
                // Another candidate of this line on the level of the pending one (with its
                // predecessor, so its depth).
                const Candidate &pending = m_c[c];
                const int32_t x = static_cast<int32_t>(m_c.size());
                addCandidate(Candidate{i, j, 0, raw, pending.depth, pending.prev, kNone});
                m_c[x].peer = m_c[tail].peer;
                m_c[tail].peer = x;
                tail = x;
                continue;
            }
            // The new candidate follows the head of level s, known from m_H without
            // reading its candidate, which is read only for a diagonal step (a head setK
            // below may replace it first).
            const Head below = m_H[s];
            const int32_t belowLine1 = below.line1();
            const int32_t belowLine2 = below.line2;
            int32_t peer = kNone;
            if (s == m_k)
                ++m_k;
            else
                peer = m_H[s + 1].cand;
            const int32_t x = static_cast<int32_t>(m_c.size());
            addCandidate(Candidate{i, j, 0, raw, below.depth + 1, below.cand, peer});
            if (r > 0)
                setK(r, c, pendingDiagonal);
            c = x;
            tail = x;
            r = s + 1;
            // diagonalExactStep(x), its cheap tests first.
            const bool diagonal = line.raw == raw && j - belowLine2 <= 1 && i - belowLine1 <= 1
                                  && m_c[below.cand].raw != 0;
            pendingDiagonal = diagonal;
            bool keep = diagonal && below.depth + 1 > 1;
            if (keep) {
                const Candidate &xp = m_c[below.cand];
                keep = xp.peer == kNone || m_c[xp.peer].line1 < xp.line1;
            }
            lo = keep ? s + 1 : s;
        }
        if (r > 0)
            setK(r, c, pendingDiagonal);
        // The next line's diagonal step is likely the level after this one's.
        if (nearest >= 0) {
            m_hint = nearest + 1;
            m_delta = static_cast<int64_t>(nearest) - nearestJ;
        }
        if (m_c.size() >= m_collectAt)
            collect();
    }
    // Leave the table of head levels empty for the next pass.
    for (int level = 1; level <= m_k; ++level)
        unmarkHead(m_K2[level], level);
    m_headLevelsClean = true;
}

// Reclaims the candidates that no later step can read, between two lines. The chain of
// level L (K[L] and its peers) holds every candidate made on that level, and every later
// step reads candidates through the heads:
// - the costing walks from a candidate X of level L+1 along level L's chain from X.prev
//   while line2 < X.line2. The candidates of level L+1 made later have a line2 at most
//   K[L+1]'s of today (a head's line2 never grows), and so have the pairs of the
//   predecessor searches, which stop at the first candidate below their pair: later walks
//   read only level L's candidates with line2 below K[L+1]'s (the window) and stop at one
//   of them or at the candidate that follows one in the chain;
// - the top level may stay the top one, whose whole chain is costed and chosen from.
// So level L keeps its window, what the walks from the kept candidates of level L+1 read,
// and, after each kept one, the candidate that follows it in the chain: a walk that gets
// there stops there, and a kept candidate's peer (which tells whether it has same-line
// alternatives) stays what it was. The others leave the chains and the table is compacted;
// the results are those of a run that keeps every candidate. Costs are all 0 in the first
// pass: here they hold the marks.
void Pass::collect()
{
    constexpr int32_t kKept = -1;
    std::vector<int32_t> &kept = m_kept; // a level's kept candidates but the followers
    for (int L = m_k; L >= 1; --L) {
        const int32_t window = L == m_k ? INT32_MAX : m_K2[L + 1];
        kept.clear();
        int32_t lastKept = kNone;
        bool follower = false; // the candidate before was kept
        for (int32_t x = m_H[L].cand; x != kNone;) {
            Candidate &X = m_c[x];
            const int32_t next = X.peer;
            // A positive cost: the largest line2 of a walk that went through x.
            const bool keep = X.cost > 0 || X.line2 < window;
            if (keep || follower) {
                if (lastKept != kNone)
                    m_c[lastKept].peer = x;
                lastKept = x;
                if (keep)
                    kept.push_back(x);
                X.cost = kKept;
            }
            follower = keep;
            x = next;
        }
        if (lastKept != kNone)
            m_c[lastKept].peer = kNone;
        // The walks into level L-1, largest line2 first, so that a walk ends where an
        // earlier one went on with a bound at least its own.
        for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
            const int32_t bound = m_c[*it].line2;
            for (int32_t z = m_c[*it].prev; z != kNone && m_c[z].line2 < bound;
                 z = m_c[z].peer) {
                if (m_c[z].cost >= bound)
                    break;
                m_c[z].cost = bound;
            }
        }
    }
    m_c[m_H[0].cand].cost = kKept;       // the sentinel
    m_c[m_fence].cost = kKept;           // the fence
    // New places in the costs, then the links through them, then the move.
    int32_t place = 0;
    for (Candidate &X : m_c)
        X.cost = X.cost == kKept ? place++ : kNone;
    for (Candidate &X : m_c) {
        if (X.cost == kNone)
            continue;
        if (X.prev != kNone)
            X.prev = m_c[X.prev].cost; // a follower's predecessor is never read again
        if (X.peer != kNone)
            X.peer = m_c[X.peer].cost;
    }
    for (int L = 0; L <= m_k; ++L)
        m_H[L].cand = m_c[m_H[L].cand].cost;
    m_fence = m_c[m_fence].cost;
    size_t to = 0;
    for (size_t x = 0; x < m_c.size(); ++x) {
        if (m_c[x].cost == kNone)
            continue;
        m_c[to] = m_c[x];
        m_c[to].cost = 0;
        ++to;
    }
    m_c.resize(to);
    if (to > m_budget / 2)
        throw Error("comparison too large: its candidate matches need more than "
                    + std::to_string((m_budget * sizeof(Candidate) + (1 << 20) - 1) >> 20)
                    + " MB; use a smaller pivot");
    m_collectAt = std::min(std::max(m_collectFrom, 2 * to), m_budget);
    // Room up to the next collection now, while only the kept candidates are copied:
    // growing later would hold a full old table and its copy at once.
    m_c.reserve(m_collectAt + static_cast<size_t>(m_n) + 1024);
}

// A candidate reads the costs of the candidates from its predecessor on along the chain
// of the level below. Those are all older than it: its predecessor was a head or an
// alternative of a head when it was made, on an earlier line, and the chain from there
// holds the heads before it (older still) and their alternatives of the same earlier
// lines. The table keeps the order of making (the collection compacts it in order), so
// costing every candidate in the table's order costs each after all that it reads, and
// gives the costs a walk down from the top level would.
void Pass::cost()
{
    const int32_t sentinel = m_H[0].cand;
    m_c[sentinel].cost = 1;
    const int32_t count = static_cast<int32_t>(m_c.size());
    for (int32_t x = 0; x < count; ++x) {
        if (x == sentinel || x == m_fence)
            continue;
        Candidate &X = m_c[x];
        int64_t best = 0;
        int32_t bestZ = kNone;
        for (int32_t z = X.prev; z != kNone && m_c[z].line2 < X.line2; z = m_c[z].peer) {
#ifdef KELVO_CHECK_LEVEL_SEARCH
            if (z >= x || m_c[z].cost == 0)
                std::abort();
#endif
            const Candidate &Z = m_c[z];
            int64_t penalty = 0;
            if (X.depth > 1 && Z.raw != 0) {
                const int dj = X.line2 - Z.line2;
                const int di = X.line1 - Z.line1;
                if (dj == 1)
                    penalty = di <= 1 ? 0 : 2;
                else
                    penalty = di <= 1 ? 2 : 3;
            }
            const int64_t step = Z.cost + penalty;
            if (bestZ == kNone || step < best
                || (step == best && Z.line2 == m_c[bestZ].line2)) {
                best = step;
                bestZ = z;
            }
        }
        int64_t cost = bestZ == kNone ? kCostCap : std::min(best, kCostCap);
        if (bestZ != kNone)
            X.prev = bestZ;
        if (!exact(x))
            cost += 5;
        X.cost = static_cast<int32_t>(cost);
    }
}

int32_t Pass::choose() const
{
    int32_t best = kNone;
    int64_t bestCost = 0, bestSkew = 0;
    for (int32_t x = m_H[m_k].cand; x != kNone; x = m_c[x].peer) {
        const Candidate &X = m_c[x];
        const int64_t a = std::llabs(static_cast<int64_t>(m_m - X.line1) - (m_n - X.line2));
        const int64_t b = std::llabs(static_cast<int64_t>(X.line1) - X.line2);
        const int64_t skew = std::min(a, b) + (exact(x) ? 0 : 100);
        if (best == kNone || X.cost < bestCost || (X.cost == bestCost && skew < bestSkew)) {
            best = x;
            bestCost = X.cost;
            bestSkew = skew;
        }
    }
    return best;
}

bool Pass::run(std::vector<int> &J)
{
    bool metForbidden = false;
    if (m_m < std::max(m_from1, 1) || m_n <= 0)
        return false;
    firstPass(metForbidden);
    if (m_k == 0)
        return metForbidden;
    cost();
    for (int32_t x = choose(); x != kNone; x = m_c[x].prev) {
        // The chain goes down the table, mostly a few candidates at a time.
        __builtin_prefetch(&m_c[x >= 32 ? x - 32 : 0]);
        const Candidate &X = m_c[x];
        if (X.line1 > m_m)
            throw Error("Bad line number when constructing J vector");
        if (X.line1 > 0)
            J[X.line1] = X.line2;
    }
    return metForbidden;
}

struct Listed
{
    int line;
    uint32_t hash;
};

// Matches the forbidden lines left over by the first pass, gap by gap between the matched
// lines.
void postProcessForbidden(const CoreInput &in, const DiffOptions &o, std::vector<int> &J,
                          PassTables &tables)
{
    const int m = in.m, n = in.n;
    // Every position of the second sequence is written once (E holds each line once).
    BigBuffer<char> forbidden2(static_cast<size_t>(n) + 1);
    BigBuffer<uint32_t> hash2(static_cast<size_t>(n) + 1);
    forbidden2[0] = 0;
    hash2[0] = 0;
    inRanges(in.workers, 1, static_cast<size_t>(n) + 1, [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            forbidden2[in.E[k].serial] = in.E[k].forbidden;
            hash2[in.E[k].serial] = in.E[k].hash;
        }
    });
    BigBuffer<int32_t> cursors(static_cast<size_t>(n) + 2);
    inRanges(in.workers, 0, static_cast<size_t>(n) + 2, [&](size_t from, size_t to) {
        std::fill(cursors.data() + from, cursors.data() + to, 0);
    });
    // The gaps are apart from one another: each reads and writes J only for the lines
    // inside it, so runs of them can go on threads of their own, cut at matched lines.
    std::vector<int> cuts{0}; // matched lines (0: the start) after which a run begins
    const size_t runs = in.workers && in.workers->size() > 1 && m >= (1 << 17)
                            ? std::min<size_t>(4 * in.workers->size(), static_cast<size_t>(m) >> 15)
                            : 1;
    for (size_t k = 1; k < runs; ++k) {
        int i = static_cast<int>(static_cast<int64_t>(m) * k / runs);
        i = std::max(i, cuts.back() + 1);
        while (i <= m && J[i] == 0)
            ++i;
        if (i > m)
            break;
        cuts.push_back(i);
    }
    cuts.push_back(m + 1);
    auto gaps = [&](size_t run, PassTables &tables) {
        tables.cursors = cursors.data();
        std::vector<Listed> left, right;
        left.reserve(25);
        right.reserve(25);
        int pi = cuts[run], pj = pi == 0 ? 0 : J[pi];
        for (int i = cuts[run] + 1; i <= cuts[run + 1]; ++i) {
            if (i <= m && J[i] == 0)
                continue;
            const int gapEnd2 = i <= m ? J[i] - 1 : n;
            left.clear();
            right.clear();
            for (int a = pi + 1; a < i; ++a)
                if (in.P[a].forbidden && J[a] == 0)
                    left.push_back({a, in.P[a].hash});
            for (int b = pj + 1; b <= gapEnd2; ++b)
                if (forbidden2[b])
                    right.push_back({b, hash2[b]});
            if (!left.empty() && !right.empty()) {
                if (left.size() == 1) {
                    for (const Listed &r : right)
                        if (r.hash == left[0].hash && checkAlign(o, left[0].line, r.line)) {
                            J[left[0].line] = r.line;
                            break;
                        }
                } else if (right.size() == 1) {
                    for (const Listed &l : left)
                        if (l.hash == right[0].hash && checkAlign(o, l.line, right[0].line)) {
                            J[l.line] = right[0].line;
                            break;
                        }
                } else if (static_cast<int>(right.size()) < o.pivot) {
                    // The gap's matches land directly in J: the pass only writes lines of
                    // the gap.
                    const Range gap{pi + 1, i - 1, pj + 1, gapEnd2};
                    Pass(in, o, gap, i - 1, true, tables).run(J);
                } else {
                    const size_t count = std::min(left.size(), right.size());
                    for (size_t k = 0; k < count; ++k)
                        if (left[k].hash == right[k].hash
                            && checkAlign(o, left[k].line, right[k].line))
                            J[left[k].line] = right[k].line;
                }
            }
            if (i <= m) {
                pi = i;
                pj = J[i];
            }
        }
    };
    if (cuts.size() == 2) {
        gaps(0, tables);
        return;
    }
    in.workers->run(cuts.size() - 1, [&](size_t run) {
        PassTables mine;
        gaps(run, mine);
    });
}

} // namespace

std::vector<int> lcsCore(CoreInput &in, const DiffOptions &o)
{
    std::vector<int> J(in.m + 1, 0);
    if (in.m == 0 || in.n == 0)
        return J;
    // The lines of classes above the pivot (and, with noempty, the empty ones) are
    // forbidden, and so are the classes of such lines. Ranges of lines may meet the same
    // class at once: its marks are stored atomically, all of the same value.
    inRanges(in.workers, 1, static_cast<size_t>(in.m) + 1, [&](size_t from, size_t to) {
        constexpr size_t kAhead = 16; // lines whose class heads are fetched ahead
        for (size_t i = from; i < to; ++i) {
            if (i + kAhead < to)
                __builtin_prefetch(&in.E[in.P[i + kAhead].cls]);
            LineEntry &line = in.P[i];
            if (line.cls == 0)
                continue;
            const bool empty = o.noempty && line.hash == 0;
            const bool large = in.E[line.cls].count > o.pivot;
            if (empty || large) {
                line.forbidden = true;
                if (std::atomic_ref<bool>(in.E[line.cls].forbidden).load(std::memory_order_relaxed))
                    continue; // the class is marked already
                for (int p = line.cls;; ++p) {
                    std::atomic_ref<bool>(in.E[p].forbidden).store(true, std::memory_order_relaxed);
                    if (in.E[p].last)
                        break;
                }
            }
        }
    });
    const Range whole{o.rFrom1, o.rTo1, o.rFrom2, o.rTo2};
    PassTables tables;
    if (Pass(in, o, whole, in.m, false, tables).run(J)) {
        // The gap passes are small: the first pass's tables make room for the
        // post-processing's own instead of adding to them.
        tables = PassTables{};
        postProcessForbidden(in, o, J, tables);
    }
    return J;
}

std::vector<RawChange> buildChanges(const DiffOptions &o, int m, int n, const std::vector<int> &J)
{
    std::vector<RawChange> out;
    const int shift = o.base - 1;
    auto emit = [&](int line1, int n1, int line2, int n2) {
        out.push_back({line1 + shift, n1, line2 + shift, n2});
    };
    // Splits a block at the alignment pairs inside it, which face each other as one-line
    // changes.
    auto appendChunk = [&](int s1, int e1, int s2, int e2) { // inclusive ends
        for (const AlignPair &a : o.align) {
            if (a.line1 < s1 || a.line1 > e1 || a.line2 < s2 || a.line2 > e2)
                continue;
            if (a.line1 > s1 || a.line2 > s2)
                emit(s1, a.line1 - s1, s2, a.line2 - s2);
            emit(a.line1, 1, a.line2, 1);
            s1 = a.line1 + 1;
            s2 = a.line2 + 1;
        }
        if (e1 >= s1 || e2 >= s2)
            emit(s1, std::max(0, e1 - s1 + 1), s2, std::max(0, e2 - s2 + 1));
    };
    int last1 = o.rFrom1 - 1;
    int last2 = o.rFrom2 - 1;
    for (int i = std::max(o.rFrom1, 1); i <= m && i < static_cast<int>(J.size()); ++i) {
        if (J[i] == 0)
            continue;
        if (i - 1 > last1 || J[i] - 1 > last2)
            appendChunk(last1 + 1, i - 1, last2 + 1, J[i] - 1);
        last1 = i;
        last2 = J[i];
    }
    if (m > last1 || n > last2)
        appendChunk(last1 + 1, m, last2 + 1, n);
    return out;
}

} // namespace kelvo::engine
