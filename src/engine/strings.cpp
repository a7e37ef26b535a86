#include "engine/strings.h"

#include "engine/diff.h"
#include "engine/lcscore.h"
#include "engine/linetext.h"
#include "engine/options.h"
#include "script/encoding.h"
#include "script/regexp.h"

#include <algorithm>
#include <cstdint>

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

// The first position at which each window hash occurs: an open-addressing table in flat
// arrays, reused while the window grows, so that a rebuild costs no allocation per entry.
class FirstPositions
{
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    void reset(size_t entries)
    {
        size_t cap = 16;
        while (cap < 2 * entries)
            cap *= 2;
        m_keys.assign(cap, 0);
        m_values.assign(cap, kNone);
        m_mask = cap - 1;
    }
    // Keeps the first position given for a hash.
    void insert(uint64_t hash, uint32_t position)
    {
        for (size_t slot = mix(hash) & m_mask;; slot = (slot + 1) & m_mask) {
            if (m_values[slot] == kNone) {
                m_keys[slot] = hash;
                m_values[slot] = position;
                return;
            }
            if (m_keys[slot] == hash)
                return;
        }
    }
    uint32_t find(uint64_t hash) const
    {
        if (m_values.empty())
            return kNone;
        for (size_t slot = mix(hash) & m_mask;; slot = (slot + 1) & m_mask) {
            if (m_values[slot] == kNone)
                return kNone;
            if (m_keys[slot] == hash)
                return m_values[slot];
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
    std::vector<uint64_t> m_keys;
    std::vector<uint32_t> m_values;
    size_t m_mask = 0;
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
            const size_t t = s2.find(s1);
            if (t != std::u16string_view::npos) {
                out.push_back({a1, 0, a2, t});
                out.push_back({a1, l1, a2 + t, l1});
                out.push_back({a1 + l1, 0, a2 + t + l1, l2 - t - l1});
                continue;
            }
        }
        if (l2 < l1 && l2 > 0) {
            const size_t t = s1.find(s2);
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
        size_t minlen = 2;
        bool found = false;
        size_t best1 = 0, best2 = 0, bestLen = 0;
        // The first occurrence of each window in s2. On long strings a table of the first
        // position of every window-length substring of s2, by rolling hash, finds the same
        // occurrence without scanning s2 for every window; it is rebuilt when the window
        // grows. A hash collision falls back to the plain search.
        const bool indexed = l1 * l2 > 16384;
        constexpr uint64_t kBase = 0x100000001B3ull;
        FirstPositions firstAt;
        size_t tableLen = 0;
        uint64_t topPower = 1; // kBase^(len-1)
        auto hashOf = [&](std::u16string_view s, size_t at, size_t len) {
            uint64_t h = 0;
            for (size_t k = 0; k < len; ++k)
                h = h * kBase + s[at + k];
            return h;
        };
        auto buildTable = [&](size_t len) {
            tableLen = len;
            topPower = 1;
            for (size_t k = 1; k < len; ++k)
                topPower *= kBase;
            if (len > l2) {
                firstAt.reset(0);
                return;
            }
            firstAt.reset(l2 - len + 1);
            uint64_t h = hashOf(s2, 0, len);
            for (size_t p = 0;; ++p) {
                firstAt.insert(h, static_cast<uint32_t>(p));
                if (p + len >= l2)
                    break;
                h = (h - s2[p] * topPower) * kBase + s2[p + len];
            }
        };
        size_t rollingAt = SIZE_MAX; // window start whose hash is in rolling
        uint64_t rolling = 0;
        auto firstOccurrence = [&](size_t t, size_t len) -> size_t {
            const std::u16string_view window = s1.substr(t, len);
            if (!indexed)
                return s2.find(window);
            if (len != tableLen) {
                buildTable(len);
                rollingAt = SIZE_MAX;
            }
            if (len > l2)
                return std::u16string_view::npos;
            if (rollingAt != SIZE_MAX && rollingAt + 1 == t)
                rolling = (rolling - s1[t - 1] * topPower) * kBase + s1[t + len - 1];
            else
                rolling = hashOf(s1, t, len);
            rollingAt = t;
            const uint32_t at = firstAt.find(rolling);
            if (at == FirstPositions::kNone)
                return std::u16string_view::npos;
            if (s2.compare(at, len, window) == 0)
                return at;
            return s2.find(window);
        };
        for (size_t t = 0, u = 2; u < l1; ++t, ++u) {
            const size_t i = firstOccurrence(t, u - t + 1);
            if (i == std::u16string_view::npos)
                continue;
            size_t p1 = u + 1, p2 = i + minlen + 1;
            while (p1 < l1 && p2 < l2 && s1[p1] == s2[p2]) {
                ++p1;
                ++p2;
            }
            if (!words) {
                found = true;
                best1 = t;
                best2 = i;
                bestLen = p1 - t;
                minlen = bestLen;
                u = t + minlen;
                continue;
            }
            // Cut the match to whole words.
            size_t newt = t;
            if ((t > 0 && !isSpace(s1[t - 1])) || (i > 0 && !isSpace(s2[i - 1]))) {
                newt = p1;
                for (size_t k = t; k < p1; ++k)
                    if (isSpace(s1[k])) {
                        newt = k;
                        break;
                    }
            }
            size_t newEnd = p1;
            if ((p1 < l1 && !isSpace(s1[p1])) || (p2 < l2 && !isSpace(s2[p2]))) {
                newEnd = newt;
                for (size_t k = p1; k > newt; --k)
                    if (isSpace(s1[k - 1])) {
                        newEnd = k - 1;
                        break;
                    }
            }
            if (newEnd > newt && newEnd - newt > minlen) {
                found = true;
                best1 = newt;
                best2 = newt - t + i;
                bestLen = newEnd - newt;
                minlen = bestLen;
                u = t + minlen;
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
