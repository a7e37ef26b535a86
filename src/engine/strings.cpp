#include "engine/strings.h"

#include "engine/bigvector.h"
#include "engine/diff.h"
#include "engine/lcscore.h"
#include "engine/linetext.h"
#include "engine/options.h"
#include "script/encoding.h"
#include "script/regexp.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvo::engine {

StringOptions parseStringOptions(const std::vector<std::string> &args)
{
    static const std::vector<std::string_view> table = {"-nocase", "-i", "-b", "-w", "-words"};
    StringOptions o;
    for (const std::string &arg : args) {
        switch (lookupIndex(arg, table, "option")) {
        case 0:
        case 1: o.nocase = true; break;
        case 2: o.b = true; break;
        case 3: o.w = true; break;
        case 4: o.words = true; break;
        }
    }
    return o;
}

namespace {

inline bool isSpace(char16_t c) { return isUnicodeSpace(c); }

// A piece pair as positions in the two strings.
struct Span
{
    size_t start1, len1, start2, len2;
};

std::vector<std::u16string> materialise(const std::vector<Span> &spans, std::u16string_view s1,
                                        std::u16string_view s2)
{
    std::vector<std::u16string> out;
    out.reserve(spans.size() * 2);
    for (const Span &p : spans) {
        out.emplace_back(s1.substr(p.start1, p.len1));
        out.emplace_back(s2.substr(p.start2, p.len2));
    }
    return out;
}

std::u16string folded(std::u16string_view s, bool nocase)
{
    std::u16string out(s);
    if (nocase)
        for (char16_t &c : out)
            c = script::toLower(c);
    return out;
}

// Polynomial hashes of the substrings of a string, from the hashes of all its prefixes, so
// that the hash of any substring takes two lookups. Modulo 2^64 they are the cheapest, but
// some texts (Thue-Morse strings) have many substrings that collide modulo 2^64 for every
// base; so a search that meets a collision makes its hashes strong: modulo the prime
// 2^61 - 1, where collisions are as rare as chance.
class PrefixHashes
{
public:
    static constexpr uint64_t kPrime = (uint64_t(1) << 61) - 1;
    static constexpr uint64_t kBase = 0x1f3d5b79a2c4e687ull % kPrime;

    explicit PrefixHashes(std::u16string_view s) : m_s(s) {}

    bool strong() const { return m_strong; }
    // Made when first needed, and again when made strong.
    void make(bool strong)
    {
        if (!m_h.empty() && strong == m_strong)
            return;
        m_strong = strong;
        m_h.resize(m_s.size() + 1);
        m_h[0] = 0;
        if (strong)
            for (size_t k = 0; k < m_s.size(); ++k)
                m_h[k + 1] = reduce(mulMod(m_h[k], kBase) + m_s[k]);
        else
            for (size_t k = 0; k < m_s.size(); ++k)
                m_h[k + 1] = m_h[k] * kBase + m_s[k];
    }
    // kBase^n, in the strength of the hashes.
    uint64_t power(size_t n) const
    {
        uint64_t result = 1, base = kBase;
        for (; n != 0; n >>= 1) {
            if (n & 1)
                result = m_strong ? mulMod(result, base) : result * base;
            base = m_strong ? mulMod(base, base) : base * base;
        }
        return result;
    }
    // The hash of s[at, at + len), with power = power(len).
    uint64_t of(size_t at, size_t len, uint64_t power) const
    {
        if (!m_strong)
            return m_h[at + len] - m_h[at] * power;
        return reduce(m_h[at + len] + kPrime - mulMod(m_h[at], power));
    }

private:
    // r < 2^62, reduced below kPrime.
    static uint64_t reduce(uint64_t r)
    {
        r = (r & kPrime) + (r >> 61);
        return r >= kPrime ? r - kPrime : r;
    }
    static uint64_t mulMod(uint64_t a, uint64_t b)
    {
        const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
        return reduce((static_cast<uint64_t>(p) & kPrime) + static_cast<uint64_t>(p >> 61));
    }

    std::u16string_view m_s;
    BigVector<uint64_t> m_h;
    bool m_strong = false;
};

// A search of needle (not empty) in hay that reads at most about `budget` units of hay,
// and takes what it read off the budget. Places are passed over eight at a time where the
// needle's first, second and last units do not all agree (texts of surrogate pairs start
// most windows with the same unit, so one unit alone rejects few places).
struct Bounded
{
    enum Kind { Found, Absent, OverBudget } kind;
    size_t at = 0;
};

Bounded boundedFind(std::u16string_view hay, std::u16string_view needle, size_t &budget)
{
    const size_t n = needle.size();
    if (n > hay.size())
        return {Bounded::Absent};
    const size_t last = hay.size() - n;
    const char16_t first = needle[0];
    size_t p = 0;
#if defined(__SSE2__)
    if (n >= 2) {
        const char16_t *h = hay.data();
        const __m128i u0 = _mm_set1_epi16(static_cast<short>(needle[0]));
        const __m128i u1 = _mm_set1_epi16(static_cast<short>(needle[1]));
        const __m128i un = _mm_set1_epi16(static_cast<short>(needle[n - 1]));
        size_t cost = 0;
        for (; p + 8 <= last + 1; p += 8) {
            const auto load = [h](size_t at) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + at));
            };
            const __m128i eq = _mm_and_si128(
                _mm_and_si128(_mm_cmpeq_epi16(load(p), u0), _mm_cmpeq_epi16(load(p + 1), u1)),
                _mm_cmpeq_epi16(load(p + n - 1), un));
            cost += 8;
            for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(eq)); mask != 0;
                 mask &= mask - 1, mask &= mask - 1) {
                const size_t q = p + static_cast<size_t>(__builtin_ctz(mask)) / 2;
                size_t k = 2;
                while (k < n && h[q + k] == needle[k])
                    ++k;
                cost += k;
                if (k >= n) {
                    budget -= std::min(budget, cost);
                    return {Bounded::Found, q};
                }
            }
            if (cost >= budget) {
                budget = 0;
                return {Bounded::OverBudget};
            }
        }
        budget -= cost;
    }
#endif
    for (; p <= last; ++p) {
        const size_t from = p;
        while (p <= last && hay[p] != first)
            ++p;
        size_t cost = p - from + 1;
        size_t k = 1;
        if (p <= last)
            while (k < n && hay[p + k] == needle[k])
                ++k;
        cost += k;
        if (p > last || k == n) {
            budget -= std::min(budget, cost);
            return p > last ? Bounded{Bounded::Absent} : Bounded{Bounded::Found, p};
        }
        if (cost >= budget) {
            budget = 0;
            return {Bounded::OverBudget};
        }
        budget -= cost;
    }
    return {Bounded::Absent};
}

// The first occurrence of needle (not empty) in hay, in time linear in their lengths: a
// plain search while it stays cheap, else a Knuth-Morris-Pratt scan (texts with long runs
// of one character make a plain search read the needle again at every place).
size_t linearFind(std::u16string_view hay, std::u16string_view needle)
{
    size_t budget = 4 * (hay.size() + needle.size()) + 64;
    const Bounded plain = boundedFind(hay, needle, budget);
    if (plain.kind != Bounded::OverBudget)
        return plain.kind == Bounded::Found ? plain.at : std::u16string_view::npos;
    const size_t n = needle.size();
    std::vector<size_t> border(n, 0); // longest proper border of needle[0, k + 1)
    for (size_t k = 1, b = 0; k < n; ++k) {
        while (b > 0 && needle[k] != needle[b])
            b = border[b - 1];
        if (needle[k] == needle[b])
            ++b;
        border[k] = b;
    }
    for (size_t p = 0, m = 0; p < hay.size(); ++p) {
        while (m > 0 && hay[p] != needle[m])
            m = border[m - 1];
        if (hay[p] == needle[m] && ++m == n)
            return p + 1 - n;
    }
    return std::u16string_view::npos;
}

// The first position at which each window hash occurs: an open-addressing table in flat
// arrays, kept for the whole comparison, so that a rebuild for a longer window costs no
// allocation. The positions tell the empty slots, and they are the array read first: a
// dense one, kept small for the caches. Slots can be fetched ahead of their insert or lookup.
class FirstPositions
{
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    void reset(size_t entries)
    {
        size_t cap = 16;
        while (cap < 2 * entries)
            cap *= 2;
        if (cap > m_keys.size())
            m_keys.resize(cap);
        m_positions.assign(cap, kNone);
        m_mask = cap - 1;
    }
    void prefetch(uint64_t hash) const
    {
        const size_t slot = mix(hash) & m_mask;
        __builtin_prefetch(&m_positions[slot]);
        __builtin_prefetch(&m_keys[slot]);
    }
    // Whether the table is larger than the caches hold, so that fetching ahead pays.
    bool large() const { return m_mask + 1 > (size_t(1) << 15); }
    // Keeps the first position given for a hash.
    void insert(uint64_t hash, uint32_t position)
    {
        for (size_t slot = mix(hash) & m_mask;; slot = (slot + 1) & m_mask) {
            if (m_positions[slot] == kNone) {
                m_keys[slot] = hash;
                m_positions[slot] = position;
                return;
            }
            if (m_keys[slot] == hash)
                return;
        }
    }
    // For positions given in decreasing order: the hash's slot keeps the smallest, and
    // next[position] links it to the next larger one of the same hash (or kNone).
    void insertLinked(uint64_t hash, uint32_t position, uint32_t *next)
    {
        for (size_t slot = mix(hash) & m_mask;; slot = (slot + 1) & m_mask) {
            if (m_positions[slot] == kNone) {
                m_keys[slot] = hash;
                m_positions[slot] = position;
                next[position] = kNone;
                return;
            }
            if (m_keys[slot] == hash) {
                next[position] = m_positions[slot];
                m_positions[slot] = position;
                return;
            }
        }
    }
    uint32_t find(uint64_t hash) const
    {
        for (size_t slot = mix(hash) & m_mask;; slot = (slot + 1) & m_mask) {
            if (m_positions[slot] == kNone)
                return kNone;
            if (m_keys[slot] == hash)
                return m_positions[slot];
        }
    }

private:
    static size_t mix(uint64_t h)
    {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return static_cast<size_t>(h);
    }
    BigVector<uint64_t> m_keys; // in huge pages: the slots are read in no order
    BigVector<uint32_t> m_positions;
    size_t m_mask = 0;
};

// The window search of the middle splitting. For the strings of a task, s1 = f1[a1, a1 + l1)
// and s2 = f2[a2, a2 + l2), and a window length: the first window s1[t2, t2 + len) from a
// given start on that occurs in s2, and the first place where it occurs there; the answer a
// scan of s2 for every window in turn would give.
//
// A new window length is first searched plainly, until the searches have read s2 about as
// often as a table costs (matches are short then, and a window is mostly found early in
// s2); then a table of the first position of every window of s2 of that length
// serves the following windows at one lookup each. Long windows (kAnchoredFrom units and
// more) are found through sampled pieces of s2, see anchored().
class WindowSearch
{
public:
    WindowSearch(std::u16string_view f1, std::u16string_view f2)
        : m_f1(f1), m_f2(f2), m_h1(f1), m_h2(f2)
    {
    }

    // Tasks this small are scanned.
    static bool worthIt(size_t l1, size_t l2)
    {
        return l1 * l2 > 16384 && l2 < FirstPositions::kNone;
    }

    void setTask(size_t a1, size_t l1, size_t a2, size_t l2)
    {
        m_a1 = a1;
        m_l1 = l1;
        m_a2 = a2;
        m_l2 = l2;
        m_h1.make(m_h1.strong());
        m_h2.make(m_h1.strong());
        m_tableLen = m_plainLen = m_anchorLen = m_togetherLen = m_prefixLen = 0;
        m_anchorsTooCostly = false;
        m_togetherLengths = 0;
    }

    // For len <= l2: the first t2 >= t with t2 + len <= l1 whose window occurs in s2, and its
    // first occurrence i; false when there is none.
    bool first(size_t t, size_t len, size_t &t2, size_t &i)
    {
        const std::u16string_view s1 = m_f1.substr(m_a1, m_l1), s2 = m_f2.substr(m_a2, m_l2);
        if (len >= kAnchoredFrom && !m_anchorsTooCostly) {
            Result result;
            while ((result = anchored(t, len, t2, i)) == Retry) {
            }
            switch (result) {
            case Found: return true;
            case None: return false;
            case TooCostly: m_anchorsTooCostly = true; break; // not again for this task
            case Retry: break;
            }
        }
        for (; t + len <= m_l1; ++t) {
            size_t at = occurrence(s1, s2, t, len);
            if (at == kUndecided) {
                // The plain searches of this length ran out: the windows from t on are
                // looked for together, a few at a time, before s2 gets a table.
                Result result;
                while ((result = together(t, len, t2, i)) == Retry) {
                }
                if (result == Found)
                    return true;
                if (result == None)
                    return false;
                buildTable(len);
                at = occurrence(s1, s2, t, len);
            }
            if (at != std::u16string_view::npos) {
                t2 = t;
                i = at;
                return true;
            }
        }
        return false;
    }

    // False when s1[x, x + n) and s2[y, y + n) differ for certain (their hashes differ).
    bool mayBeEqual(size_t x, size_t y, size_t n)
    {
        const uint64_t power = m_h1.power(n);
        return m_h1.of(m_a1 + x, n, power) == m_h2.of(m_a2 + y, n, power);
    }

    // Equal hashes were seen for texts that differ: the hashes become strong, and what was
    // made of the weak ones is made again.
    void collided()
    {
        if (m_h1.strong())
            return;
        m_h1.make(true);
        m_h2.make(true);
        m_tableLen = m_anchorLen = m_prefixLen = 0;
    }

private:
    static constexpr size_t kAnchoredFrom = 256;
    static constexpr size_t kCrowded = 16; // anchors of one text that make anchors not pay
    static constexpr size_t kAhead = 32; // slots fetched this many windows ahead
    // The plain searches of a window length may read s2 about once before its windows are
    // looked for together (or, in small tasks, before s2 gets a table).
    static size_t plainReads(size_t l2) { return l2 > (size_t(1) << 16) ? 4 : 1; }
    // Passes over s2 that the windows looked for together may take, and the first group.
    static constexpr size_t kTogetherPasses = 2;
    static constexpr size_t kFirstGroup = 16384;
    static constexpr size_t kUndecided = std::u16string_view::npos - 1;

    enum Result { Found, None, TooCostly, Retry };

    uint64_t hash1(size_t t) { return m_h1.of(m_a1 + t, m_tableLen, m_tablePower); }
    uint64_t hash2(size_t p) { return m_h2.of(m_a2 + p, m_tableLen, m_tablePower); }

    size_t occurrence(std::u16string_view s1, std::u16string_view s2, size_t t, size_t len)
    {
        const std::u16string_view window = s1.substr(t, len);
        if (len > m_tableLen && m_tableLen != 0) {
            if (len != m_prefixLen) {
                m_prefixLen = len;
                m_prefixBudget = m_l2 / 4 + 16;
                m_prefixPower = m_h1.power(len);
            }
            if (m_prefixBudget > 0) {
                const size_t at = throughPrefix(s2, window, t);
                if (at != kUndecided)
                    return at;
            }
            buildTable(len);
        } else if (len != m_tableLen) {
            if (len != m_plainLen) {
                m_plainLen = len;
                m_plainBudget = plainReads(m_l2) * m_l2;
            }
            if (m_plainBudget > 0) {
                const Bounded plain = boundedFind(s2, window, m_plainBudget);
                if (plain.kind != Bounded::OverBudget)
                    return plain.kind == Bounded::Found ? plain.at : std::u16string_view::npos;
            }
            if (len < kAnchoredFrom && (m_togetherLen != len || m_togetherBudget > 0))
                return kUndecided;
            buildTable(len);
        }
        if (m_table.large() && t + kAhead + len <= m_l1)
            m_table.prefetch(hash1(t + kAhead));
        const uint32_t at = m_table.find(hash1(t));
        if (at == FirstPositions::kNone)
            return std::u16string_view::npos;
        if (s2.compare(at, len, window) == 0)
            return at;
        if (!m_h1.strong()) {
            collided();
            buildTable(len);
            return occurrence(s1, s2, t, len);
        }
        return linearFind(s2, window); // another text of the same strong hash
    }

    // A window longer than the table's: the places of s2 where its first m_tableLen units
    // occur are linked in order, and the first of them where the whole window occurs is the
    // answer. Near the end of a task, where windows longer than the table's are rare, most
    // of those units occur nowhere, and the table serves all longer windows without a
    // rebuild. kUndecided when the places tried for this length pass about a quarter of s2:
    // then the length gets a table of its own.
    size_t throughPrefix(std::u16string_view s2, std::u16string_view window, size_t t)
    {
        const size_t len = window.size();
        if (m_table.large() && t + kAhead + len <= m_l1)
            m_table.prefetch(hash1(t + kAhead));
        uint32_t at = m_table.find(hash1(t));
        if (at == FirstPositions::kNone)
            return std::u16string_view::npos;
        const uint64_t hash = m_h1.of(m_a1 + t, len, m_prefixPower);
        for (; at != FirstPositions::kNone && at + len <= m_l2; at = m_next[at]) {
            if (m_prefixBudget == 0)
                return kUndecided;
            --m_prefixBudget;
            if (m_h2.of(m_a2 + at, len, m_prefixPower) == hash && s2.compare(at, len, window) == 0)
                return at;
        }
        return std::u16string_view::npos;
    }

    // The windows of s1 from t on, a group at a time (growing), in a small table of their
    // first places; one pass over s2 looks up each of its windows there. The first window
    // of the group seen in s2 is the answer, at the first place it was seen. While s1's
    // windows are found soon (matches are short), a pass costs less than a table of s2,
    // whose slots are scattered over memory; past a few passes the table is made
    // (TooCostly). Windows of a group whose hashes are equal though the texts differ make
    // weak hashes strong (Retry); with strong hashes the table takes over.
    Result together(size_t t, size_t len, size_t &t2, size_t &i)
    {
        if (m_togetherLen != len) {
            m_togetherLen = len;
            // One length of a task is looked for together; a task that needs it again has
            // windows that are rare in s2 at many lengths, and its table then serves all of
            // the longer ones (see throughPrefix()).
            m_togetherBudget = m_togetherLengths++ == 0 ? kTogetherPasses * m_l2 : 0;
        }
        const uint64_t power = m_h1.power(len);
        const size_t last2 = m_l2 - len; // the last window of s2
        size_t group = kFirstGroup;
        for (size_t from = t; from + len <= m_l1; from += group, group *= 2) {
            if (m_togetherBudget == 0 || group > m_l2 / 4) {
                m_togetherBudget = 0;
                return TooCostly;
            }
            const size_t to = std::min(from + group, m_l1 - len + 1);
            m_group.reset(to - from);
            size_t bits = 4096;
            while (bits < 16 * (to - from))
                bits *= 2;
            const unsigned shift = 64 - static_cast<unsigned>(__builtin_ctzll(bits));
            m_groupFilter.assign(bits / 64, 0);
            for (size_t x = from; x < to; ++x) {
                const uint64_t h = m_h1.of(m_a1 + x, len, power);
                const size_t bit = (h * 0x9e3779b97f4a7c15ull) >> shift;
                m_groupFilter[bit / 64] |= uint64_t(1) << (bit % 64);
                m_group.insert(h, static_cast<uint32_t>(x));
            }
            size_t bestT = SIZE_MAX, bestI = 0;
            for (size_t p = 0; p <= last2; ++p) {
                const uint64_t h = m_h2.of(m_a2 + p, len, power);
                const size_t bit = (h * 0x9e3779b97f4a7c15ull) >> shift;
                if (!(m_groupFilter[bit / 64] >> (bit % 64) & 1))
                    continue;
                const uint32_t x = m_group.find(h);
                if (x == FirstPositions::kNone || x >= bestT)
                    continue;
                if (m_f1.compare(m_a1 + x, len, m_f2.substr(m_a2 + p, len)) != 0)
                    return differentTexts();
                bestT = x;
                bestI = p;
                if (x == from)
                    break; // no earlier window is in the group
            }
            m_togetherBudget -= std::min(m_togetherBudget, last2 + 1);
            if (bestT != SIZE_MAX) {
                t2 = bestT;
                i = bestI;
                return Found;
            }
        }
        return None;
    }

    Result differentTexts()
    {
        if (m_h1.strong()) {
            m_togetherBudget = 0;
            return TooCostly;
        }
        collided();
        return Retry;
    }

    // The table of s2's windows of length len: the first place of each, and every later
    // place of the same hash linked from it, in order.
    void buildTable(size_t len)
    {
        m_tableLen = len;
        m_tablePower = m_h1.power(len);
        const size_t count = m_l2 - len + 1;
        m_table.reset(count);
        if (m_next.size() < count)
            m_next.resize(count);
        uint32_t *next = m_next.data();
        if (!m_table.large()) {
            for (size_t p = count; p-- > 0;)
                m_table.insertLinked(hash2(p), static_cast<uint32_t>(p), next);
            return;
        }
        uint64_t ahead[kAhead];
        for (size_t k = 0; k < std::min(kAhead, count); ++k)
            ahead[k] = hash2(count - 1 - k);
        for (size_t k = 0; k < count; ++k) {
            const uint64_t h = ahead[k % kAhead];
            if (k + kAhead < count) {
                ahead[k % kAhead] = hash2(count - 1 - k - kAhead);
                m_table.prefetch(ahead[k % kAhead]);
            }
            m_table.insertLinked(h, static_cast<uint32_t>(count - 1 - k), next);
        }
    }

    // The search for long windows. With d = len / 2 and q = len - d + 1, every occurrence of a
    // window in s2 covers a whole q-unit piece of s2 that starts at a multiple of d (an
    // anchor). So s1 is scanned for the anchors' texts; each place one is found aligns s1 with
    // s2 there, and the units equal along that alignment on both sides of it (a stretch) hold
    // windows that occur in s2. Every occurrence of a window from t on lies in such a
    // stretch, and the scan stops once no earlier one can be found. Texts where the anchors'
    // pieces recur at very many places (periodic ones) would make the scan long: past a
    // budget of steps, about what the table costs, it gives up (TooCostly). A collision of
    // weak hashes makes them strong, and the scan starts again (Retry).
    Result anchored(size_t t, size_t len, size_t &t2, size_t &i)
    {
        const size_t d = len / 2, q = len - d + 1;
        const uint64_t powerQ = m_h1.power(q);
        if (len != m_anchorLen) {
            m_anchorLen = len;
            m_anchors.clear();
            for (size_t p = 0; p + q <= m_l2; p += d)
                m_anchors.push_back({m_h2.of(m_a2 + p, q, powerQ), static_cast<uint32_t>(p)});
            std::sort(m_anchors.begin(), m_anchors.end(), [](const Anchor &a, const Anchor &b) {
                return a.hash != b.hash ? a.hash < b.hash : a.p < b.p;
            });
            // Many anchors of one text (periodic text) would each be tried at every place
            // of that text in s1.
            for (size_t k = 0, same = 0; k < m_anchors.size(); ++k) {
                same = k > 0 && m_anchors[k].hash == m_anchors[k - 1].hash ? same + 1 : 1;
                if (same > kCrowded)
                    return TooCostly;
            }
            size_t bits = 4096;
            while (bits < 16 * m_anchors.size())
                bits *= 2;
            m_filterShift = 64 - static_cast<unsigned>(__builtin_ctzll(bits));
            m_filter.assign(bits / 64, 0);
            for (const Anchor &a : m_anchors) {
                const size_t bit = filterBit(a.hash);
                m_filter[bit / 64] |= uint64_t(1) << (bit % 64);
            }
        }
        ++m_call;
        if (m_stretchEnd.size() > 4096)
            m_stretchEnd.clear(); // only this call's entries count
        size_t steps = 0;
        const size_t budget = m_l1 + m_l2;
        size_t bestT = SIZE_MAX, bestI = 0;
        // A window from t on starts at most d - 1 units before the anchor it covers.
        const size_t lastX = std::min(m_l1 - q, (m_l1 - len) + d - 1);
        for (size_t x = t; x <= lastX; ++x) {
            if (bestT != SIZE_MAX && x >= bestT + d)
                break; // an earlier window would have covered an anchor before x
            const uint64_t hash = m_h1.of(m_a1 + x, q, powerQ);
            const size_t bit = filterBit(hash);
            if (!(m_filter[bit / 64] >> (bit % 64) & 1))
                continue;
            auto at = std::lower_bound(m_anchors.begin(), m_anchors.end(), hash,
                                       [](const Anchor &a, uint64_t h) { return a.hash < h; });
            for (; at != m_anchors.end() && at->hash == hash; ++at) {
                if (++steps > budget)
                    return TooCostly;
                const size_t p = at->p;
                const int64_t delta = static_cast<int64_t>(x) - static_cast<int64_t>(p);
                Stretch &seen = m_stretchEnd[delta];
                if (seen.call == m_call && x < seen.end)
                    continue; // within a stretch already seen
                steps += q;
                if (m_f1.compare(m_a1 + x, q, m_f2.substr(m_a2 + p, q)) != 0) {
                    if (!m_h1.strong()) {
                        collided();
                        return Retry;
                    }
                    continue; // equal strong hashes of different texts
                }
                // The stretch: from t on, as far back as the units agree along the
                // alignment, and on until it holds a window (no later anchor of the scan
                // lies beyond that: the scan ends within d of the stretch's start).
                size_t a = x, b = x + q;
                while (a > t && static_cast<int64_t>(a) - delta > 0
                       && s1(a - 1) == s2(static_cast<size_t>(static_cast<int64_t>(a) - 1 - delta)))
                    --a;
                while (b - a < len && b < m_l1
                       && static_cast<int64_t>(b) - delta < static_cast<int64_t>(m_l2)
                       && s1(b) == s2(static_cast<size_t>(static_cast<int64_t>(b) - delta)))
                    ++b;
                steps += b - a;
                seen = {b, m_call};
                if (b - a < len)
                    continue;
                const size_t ti = static_cast<size_t>(static_cast<int64_t>(a) - delta);
                if (a < bestT || (a == bestT && ti < bestI)) {
                    bestT = a;
                    bestI = ti;
                }
            }
        }
        if (bestT == SIZE_MAX)
            return None;
        t2 = bestT;
        i = bestI;
        return Found;
    }

    struct Anchor
    {
        uint64_t hash;
        uint32_t p;
    };
    struct Stretch
    {
        size_t end = 0;
        uint64_t call = 0; // the stretch belongs to this call of anchored() only
    };
    size_t filterBit(uint64_t hash) const
    {
        return static_cast<size_t>((hash * 0x9e3779b97f4a7c15ull) >> m_filterShift);
    }
    char16_t s1(size_t k) const { return m_f1[m_a1 + k]; }
    char16_t s2(size_t k) const { return m_f2[m_a2 + k]; }

    std::u16string_view m_f1, m_f2;
    PrefixHashes m_h1, m_h2;
    size_t m_a1 = 0, m_l1 = 0, m_a2 = 0, m_l2 = 0;
    // The table of window positions, and the plain searches before it.
    FirstPositions m_table; // shared by the tasks, one after another
    size_t m_tableLen = 0, m_plainLen = 0, m_plainBudget = 0;
    BigVector<uint32_t> m_next; // the table's later places of a hash
    size_t m_prefixLen = 0, m_prefixBudget = 0; // longer windows through the table
    uint64_t m_prefixPower = 1;
    uint64_t m_tablePower = 1;
    // The windows of s1 looked for together.
    FirstPositions m_group;
    std::vector<uint64_t> m_groupFilter;
    size_t m_togetherLen = 0, m_togetherBudget = 0;
    size_t m_togetherLengths = 0; // lengths of this task looked for together
    // The anchors of s2 for m_anchorLen, by hash, and a filter of their hashes.
    size_t m_anchorLen = 0;
    bool m_anchorsTooCostly = false;
    std::vector<Anchor> m_anchors;
    std::vector<uint64_t> m_filter;
    unsigned m_filterShift = 52;
    uint64_t m_call = 0;
    std::unordered_map<int64_t, Stretch> m_stretchEnd; // by alignment: the last stretch's end
};

// Where the whitespace of a string lies: the first at or after a position, the last at or
// before one. Long strings keep both in arrays; short ones are read.
class SpaceIndex
{
public:
    static constexpr size_t kNone = SIZE_MAX;

    explicit SpaceIndex(std::u16string_view s) : m_s(s)
    {
        if (s.size() < 4096)
            return;
        m_next.resize(s.size() + 1);
        m_last.resize(s.size());
        m_next[s.size()] = s.size();
        for (size_t k = s.size(); k-- > 0;)
            m_next[k] = isSpace(s[k]) ? k : m_next[k + 1];
        size_t last = kNone;
        for (size_t k = 0; k < s.size(); ++k) {
            if (isSpace(s[k]))
                last = k;
            m_last[k] = last;
        }
    }
    // The first whitespace in [k, end), or end.
    size_t nextFrom(size_t k, size_t end) const
    {
        if (!m_next.empty())
            return std::min(m_next[k], end);
        while (k < end && !isSpace(m_s[k]))
            ++k;
        return k;
    }
    // The last whitespace in [begin, k], or kNone.
    size_t lastAtOrBefore(size_t k, size_t begin) const
    {
        if (!m_last.empty())
            return m_last[k] != kNone && m_last[k] >= begin ? m_last[k] : kNone;
        for (size_t j = k + 1; j > begin; --j)
            if (isSpace(m_s[j - 1]))
                return j - 1;
        return kNone;
    }

private:
    std::u16string_view m_s;
    BigVector<size_t> m_next, m_last;
};

// The middle splitting of diffStrings. f1 and f2 are the (case-folded) strings; the
// recursion runs on an explicit stack so that long lines cannot exhaust the call stack.
void compareMidString(std::u16string_view f1, std::u16string_view f2, size_t from1, size_t to1,
                      size_t from2, size_t to2, bool words, std::vector<Span> &out)
{
    struct Task
    {
        bool compare; // false: emit `span` as an equal pair
        size_t a1, b1, a2, b2;
    };
    std::vector<Task> stack{{true, from1, to1, from2, to2}};
    std::optional<WindowSearch> search; // made for the first task long enough
    const SpaceIndex spaces(words ? f1 : std::u16string_view());
    while (!stack.empty()) {
        const Task task = stack.back();
        stack.pop_back();
        if (!task.compare) {
            out.push_back({task.a1, task.b1 - task.a1, task.a2, task.b2 - task.a2});
            continue;
        }
        const std::u16string_view s1 = f1.substr(task.a1, task.b1 - task.a1);
        const std::u16string_view s2 = f2.substr(task.a2, task.b2 - task.a2);
        const size_t l1 = s1.size(), l2 = s2.size();
        const size_t a1 = task.a1, a2 = task.a2;
        if (l1 < l2 && l1 > 0) {
            const size_t t = linearFind(s2, s1);
            if (t != std::u16string_view::npos) {
                out.push_back({a1, 0, a2, t});
                out.push_back({a1, l1, a2 + t, l1});
                out.push_back({a1 + l1, 0, a2 + t + l1, l2 - t - l1});
                continue;
            }
        }
        if (l2 < l1 && l2 > 0) {
            const size_t t = linearFind(s1, s2);
            if (t != std::u16string_view::npos) {
                out.push_back({a1, t, a2, 0});
                out.push_back({a1 + t, l2, a2, l2});
                out.push_back({a1 + t + l2, l1 - t - l2, a2 + l2, 0});
                continue;
            }
        }
        if (l1 < 4 || l2 < 4) {
            out.push_back({a1, l1, a2, l2});
            continue;
        }
        // Windows of s1 of length minlen + 1, from t on: the first that occurs in s2 (at its
        // first occurrence there) is extended as far as the strings agree; that match, cut
        // to whole words under -words, is kept when longer than minlen, and then the windows
        // grow to its length plus one.
        const bool indexed = WindowSearch::worthIt(l1, l2);
        if (indexed) {
            if (!search)
                search.emplace(f1, f2);
            search->setTask(a1, l1, a2, l2);
        }
        // The first window from t on of length len that occurs in s2.
        auto first = [&](size_t t, size_t len, size_t &t2, size_t &i) {
            if (indexed)
                return search->first(t, len, t2, i);
            for (; t + len <= l1; ++t) {
                i = s2.find(s1.substr(t, len));
                if (i != std::u16string_view::npos) {
                    t2 = t;
                    return true;
                }
            }
            return false;
        };
        size_t minlen = 2;
        bool found = false;
        size_t best1 = 0, best2 = 0, bestLen = 0;
        for (size_t t = 0; t + minlen < l1;) {
            const size_t len = minlen + 1;
            size_t t2 = 0, i = 0;
            if (len > l2 || !first(t, len, t2, i))
                break;
            t = t2 + 1;
            // Under -words a match whose start is cut keeps nothing unless it reaches the
            // first whitespace after its start; seen by the hashes, this spares extending
            // the match in text without whitespace.
            const bool cutStart = words && ((t2 > 0 && !isSpace(s1[t2 - 1]))
                                            || (i > 0 && !isSpace(s2[i - 1])));
            size_t space = l1; // the first whitespace at or after t2 in s1, or l1
            if (cutStart) {
                space = spaces.nextFrom(a1 + t2, a1 + l1) - a1;
                if (space >= t2 + len
                    && (space == l1 || i + (space - t2) >= l2
                        || (indexed
                            && !search->mayBeEqual(t2 + len, i + len, space - t2 - len + 1))))
                    continue;
            }
            size_t p1 = t2 + len, p2 = i + len;
            while (p1 < l1 && p2 < l2 && s1[p1] == s2[p2]) {
                ++p1;
                ++p2;
            }
            if (indexed && cutStart && space >= t2 + len && p1 <= space)
                search->collided(); // the hashes said the match might reach the whitespace
            if (!words) {
                found = true;
                best1 = t2;
                best2 = i;
                bestLen = p1 - t2;
                minlen = bestLen;
                continue;
            }
            // Cut the match to whole words.
            const size_t newt = cutStart ? std::min(space, p1) : t2;
            size_t newEnd = p1;
            if ((p1 < l1 && !isSpace(s1[p1])) || (p2 < l2 && !isSpace(s2[p2]))) {
                newEnd = newt;
                if (p1 > newt) {
                    const size_t last = spaces.lastAtOrBefore(a1 + p1 - 1, a1 + newt);
                    if (last != SpaceIndex::kNone)
                        newEnd = last - a1;
                }
            }
            if (newEnd > newt && newEnd - newt > minlen) {
                found = true;
                best1 = newt;
                best2 = newt - t2 + i;
                bestLen = newEnd - newt;
                minlen = bestLen;
            }
        }
        if (!found) {
            out.push_back({a1, l1, a2, l2});
            continue;
        }
        // Left part, the match, right part: pushed in reverse for the stack.
        stack.push_back({true, a1 + best1 + bestLen, task.b1, a2 + best2 + bestLen, task.b2});
        stack.push_back({false, a1 + best1, a1 + best1 + bestLen, a2 + best2, a2 + best2 + bestLen});
        stack.push_back({true, a1, a1 + best1, a2, a2 + best2});
    }
}

std::vector<Span> diffStringSpans(const StringOptions &o, std::u16string_view s1,
                                  std::u16string_view s2)
{
    const std::u16string f1 = folded(s1, o.nocase), f2 = folded(s2, o.nocase);
    size_t a1 = 0, b1 = s1.size(), a2 = 0, b2 = s2.size();
    if (o.b || o.w) {
        while (a1 < b1 && isSpace(s1[a1]))
            ++a1;
        while (b1 > a1 && isSpace(s1[b1 - 1]))
            --b1;
        while (a2 < b2 && isSpace(s2[a2]))
            ++a2;
        while (b2 > a2 && isSpace(s2[b2 - 1]))
            --b2;
    }
    // Head.
    size_t k = 0;
    size_t afterSpace = 0; // just after the most recent equal whitespace, relative
    while (a1 + k < b1 && a2 + k < b2 && f1[a1 + k] == f2[a2 + k]) {
        if (isSpace(f1[a1 + k]))
            afterSpace = k + 1;
        ++k;
    }
    const bool headAtEnd = a1 + k == b1 || a2 + k == b2;
    const size_t head = (o.words && !headAtEnd) ? afterSpace : k;
    const size_t h1 = a1 + head, h2 = a2 + head;
    // Tail.
    size_t t1 = b1, t2 = b2;
    if (h1 < b1 && h2 < b2) {
        size_t e1 = b1, e2 = b2;
        size_t space1 = SIZE_MAX, space2 = 0; // leftmost equal whitespace passed
        while (e1 > h1 && e2 > h2 && f1[e1 - 1] == f2[e2 - 1]) {
            --e1;
            --e2;
            if (isSpace(f1[e1])) {
                space1 = e1;
                space2 = e2;
            }
        }
        if (!o.words) {
            t1 = e1;
            t2 = e2;
        } else if (space1 != SIZE_MAX) {
            const size_t skip = space1 == e1 ? 1 : 0;
            t1 = space1 + skip;
            t2 = space2 + skip;
        }
    }
    std::vector<Span> out;
    if (t1 <= h1 && t2 <= h2) {
        out.push_back({0, s1.size(), 0, s2.size()});
        return out;
    }
    out.push_back({0, h1, 0, h2});
    compareMidString(f1, f2, h1, t1, h2, t2, o.words, out);
    out.push_back({t1, s1.size() - t1, t2, s2.size() - t2});
    return out;
}

std::vector<std::u16string> splitTokens(const StringOptions &o, std::u16string_view s)
{
    std::vector<std::u16string> tokens;
    const bool spaceRuns = o.b || o.w;
    for (size_t k = 0; k < s.size();) {
        const bool space = isSpace(s[k]);
        size_t e = k + 1;
        if (space ? spaceRuns : o.words)
            while (e < s.size() && isSpace(s[e]) == space)
                ++e;
        tokens.emplace_back(s.substr(k, e - k));
        k = e;
    }
    return tokens;
}

std::vector<Span> diffStrings2Spans(const StringOptions &o, std::u16string_view s1,
                                    std::u16string_view s2)
{
    std::vector<Span> out;
    if (s1.empty() || s2.empty()) {
        out.push_back({0, 0, 0, 0});
        if (!(s1.empty() && s2.empty())) {
            out.push_back({0, s1.size(), 0, s2.size()});
            out.push_back({s1.size(), 0, s2.size(), 0});
        }
        return out;
    }
    std::vector<std::pair<size_t, size_t>> matches; // (i, j) of matched units or tokens
    std::vector<size_t> starts1, starts2;           // token starts (token mode)
    if (!(o.b || o.w || o.words)) {
        auto fold = [&](char16_t c) { return o.nocase ? script::toLower(c) : c; };
        size_t p = 0;
        while (p < s1.size() && p < s2.size() && fold(s1[p]) == fold(s2[p]))
            ++p;
        for (size_t k = 0; k < p; ++k)
            matches.push_back({k, k});
        CoreInput in;
        in.m = static_cast<int>(s1.size() - p);
        in.n = static_cast<int>(s2.size() - p);
        if (in.m > 0 && in.n > 0) {
            std::vector<LineHash> second(in.n + 1);
            for (int j = 1; j <= in.n; ++j)
                second[j] = {fold(s2[p + j - 1]), s2[p + j - 1]};
            buildClasses(second, 1, in);
            in.P.resize(in.m + 1);
            for (int i = 1; i <= in.m; ++i) {
                in.P[i].hash = fold(s1[p + i - 1]);
                in.P[i].raw = s1[p + i - 1];
            }
            assignClasses(in, 1, 1);
            DiffOptions lo;
            const std::vector<int> J = lcsCore(in, lo);
            for (int i = 1; i <= in.m; ++i)
                if (J[i] != 0)
                    matches.push_back({p + i - 1, p + J[i] - 1});
        }
        for (size_t k = 0; k <= s1.size(); ++k)
            starts1.push_back(k);
        for (size_t k = 0; k <= s2.size(); ++k)
            starts2.push_back(k);
    } else {
        const std::vector<std::u16string> tok1 = splitTokens(o, s1), tok2 = splitTokens(o, s2);
        auto utf8 = [](const std::vector<std::u16string> &t) {
            std::vector<std::string> v;
            v.reserve(t.size());
            for (const auto &x : t)
                v.push_back(script::utf16ToUtf8(x));
            return v;
        };
        auto starts = [](const std::vector<std::u16string> &t, std::vector<size_t> &s) {
            size_t at = 0;
            for (const auto &x : t) {
                s.push_back(at);
                at += x.size();
            }
            s.push_back(at);
        };
        starts(tok1, starts1);
        starts(tok2, starts2);
        DiffOptions lo;
        lo.base = 0;
        if (o.b)
            lo.ignore |= IgnoreSpaceChange;
        if (o.w)
            lo.ignore |= IgnoreAllSpace;
        if (o.nocase)
            lo.ignore |= IgnoreCase;
        // Equal token runs between the change records.
        const std::vector<Change> changes = diffLists(lo, utf8(tok1), utf8(tok2));
        size_t i1 = 0, i2 = 0;
        for (const Change &c : changes) {
            out.push_back({starts1[i1], starts1[c.line1] - starts1[i1], starts2[i2],
                           starts2[c.line2] - starts2[i2]});
            const size_t e1 = c.line1 + c.n1, e2 = c.line2 + c.n2;
            out.push_back({starts1[c.line1], starts1[e1] - starts1[c.line1], starts2[c.line2],
                           starts2[e2] - starts2[c.line2]});
            i1 = e1;
            i2 = e2;
        }
        out.push_back({starts1[i1], s1.size() - starts1[i1], starts2[i2],
                       s2.size() - starts2[i2]});
        return out;
    }
    // Character mode: maximal diagonal runs of matches are the equal pairs.
    size_t e1 = 0, e2 = 0; // end of the previous run
    size_t k = 0;
    bool firstRun = true;
    while (k < matches.size()) {
        size_t r = k + 1;
        while (r < matches.size() && matches[r].first == matches[r - 1].first + 1
               && matches[r].second == matches[r - 1].second + 1)
            ++r;
        const size_t i = matches[k].first, j = matches[k].second;
        if (firstRun && (i > 0 || j > 0))
            out.push_back({0, 0, 0, 0});
        if (!firstRun || i > 0 || j > 0)
            out.push_back({e1, i - e1, e2, j - e2});
        const size_t len = r - k;
        out.push_back({i, len, j, len});
        e1 = i + len;
        e2 = j + len;
        firstRun = false;
        k = r;
    }
    if (firstRun) {
        out.push_back({0, 0, 0, 0});
        out.push_back({0, s1.size(), 0, s2.size()});
        out.push_back({s1.size(), 0, s2.size(), 0});
    } else if (e1 < s1.size() || e2 < s2.size()) {
        out.push_back({e1, s1.size() - e1, e2, s2.size() - e2});
        out.push_back({s1.size(), 0, s2.size(), 0});
    }
    return out;
}

std::vector<std::string> toUtf8(const std::vector<std::u16string> &pieces)
{
    std::vector<std::string> out;
    out.reserve(pieces.size());
    for (const auto &p : pieces)
        out.push_back(script::utf16ToUtf8(p));
    return out;
}

} // namespace

std::vector<std::u16string> diffStrings(const StringOptions &options, std::u16string_view s1,
                                        std::u16string_view s2)
{
    return materialise(diffStringSpans(options, s1, s2), s1, s2);
}

std::vector<std::string> diffStrings(const StringOptions &options, std::string_view s1,
                                     std::string_view s2)
{
    return toUtf8(diffStrings(options, script::utf8ToUtf16(s1), script::utf8ToUtf16(s2)));
}

std::vector<std::u16string> diffStrings2(const StringOptions &options, std::u16string_view s1,
                                         std::u16string_view s2)
{
    return materialise(diffStrings2Spans(options, s1, s2), s1, s2);
}

std::vector<std::string> diffStrings2(const StringOptions &options, std::string_view s1,
                                      std::string_view s2)
{
    return toUtf8(diffStrings2(options, script::utf8ToUtf16(s1), script::utf8ToUtf16(s2)));
}

} // namespace kelvo::engine
