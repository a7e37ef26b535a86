/*
 * Scores pairs of lines and aligns two blocks of lines so that each row of the smaller block faces
 * at most one row of the larger, in order. Text is converted to UTF-16 first, so lengths count
 * code units. A full score table is built, and each row's favourite column is used directly when
 * those columns ascend; otherwise a sliding alignment is tried and then improved greedily. The
 * partner list and score table then drive a merge walk that emits one code letter per display row.
 */
#include "engine/blocks.h"

#include "engine/error.h"
#include "engine/linetext.h"
#include "engine/strings.h"
#include "script/encoding.h"

#include <cstdlib>

namespace kelvo::engine {

int maxAbs(int a, int b) { return std::abs(a) > std::abs(b) ? a : b; }

namespace {

// Length without leading and trailing whitespace; text that is all whitespace gives 0, as the
// first loop then consumes it.
size_t trimmedLength(std::u16string_view s)
{
    size_t a = 0, b = s.size();
    while (a < b && isUnicodeSpace(s[a]))
        ++a;
    while (b > a && isUnicodeSpace(s[b - 1]))
        --b;
    return b - a;
}

// Any value other than "-b" or "-w", including an empty one, leaves both whitespace flags off.
StringOptions lineOptions(std::string_view ignore, bool nocase)
{
    StringOptions o;
    o.b = ignore == "-b";
    o.w = ignore == "-w";
    o.nocase = nocase;
    return o;
}

// Sums the squared trimmed lengths of the common runs, then subtracts the larger side's total of
// differing text. Squaring favours long unbroken runs: one run of 4 earns 16, two runs of 2 only
// 8. With common runs of 3 and 2 and differing totals of 1 and 4, the score is 9 + 4 - 4 = 9.
int compareLines16(const StringOptions &o, std::u16string_view line1,
                   std::u16string_view line2)
{
    const std::vector<std::u16string> pieces = diffStrings(o, line1, line2);
    long long same = 0, d1 = 0, d2 = 0;
    for (size_t k = 0; k < pieces.size(); k += 4) {
        const long long len = static_cast<long long>(trimmedLength(pieces[k]));
        same += len * len;
        // The last group may hold fewer than four pieces, so the differing texts are read only
        // when both exist.
        if (k + 3 < pieces.size()) {
            d1 += static_cast<long long>(pieces[k + 2].size());
            d2 += static_cast<long long>(pieces[k + 3].size());
        }
    }
    const long long score = same - (d1 > d2 ? d1 : d2);
    // Scores of absurdly long lines are clamped rather than wrapped.
    if (score > 1'000'000'000LL)
        return 1'000'000'000;
    if (score < -1'000'000'000LL)
        return -1'000'000'000;
    return static_cast<int>(score);
}

// Built-in division truncates toward zero, which would round negative sums up: -9 / 4 gives -2,
// while this returns -3.
long long floorDiv(long long a, long long b)
{
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Needs block1 to be no longer than block2, because the sliding alignment places every row. Rows
// of the result and of scores belong to block1; whatever scores held before is replaced.
std::vector<int> pairRows(const std::vector<std::u16string> &block1,
                          const std::vector<std::u16string> &block2, const StringOptions &o,
                          std::vector<std::vector<int>> &scores)
{
    const int size1 = static_cast<int>(block1.size());
    const int size2 = static_cast<int>(block2.size());
    scores.assign(size1, std::vector<int>(size2, 0));
    std::vector<int> bestCol(size1, 0), priority(size1, 0);
    long long bestsum = 0;
    for (int r = 0; r < size1; ++r) {
        int best = -100000, col = 0;
        for (int c = 0; c < size2; ++c) {
            const int s = compareLines16(o, block1[r], block2[c]);
            scores[r][c] = s;
            // The strict comparison keeps the leftmost of equally good columns.
            if (s > best) {
                best = s;
                col = c;
            }
        }
        bestCol[r] = col;
        priority[r] = best;
        bestsum += best;
    }
    if (size1 == 1)
        return bestCol;
    // Partners must ascend strictly, so two rows sharing a favourite column also count as a
    // conflict. An empty block1 passes this test and yields an empty result.
    bool increasing = true;
    for (int r = 1; r < size1; ++r)
        if (bestCol[r] <= bestCol[r - 1])
            increasing = false;
    if (increasing)
        return bestCol;

    // The best sub-block alignment: row r faces s + r.
    std::vector<int> bestResult(size1);
    long long bestScoreSum = 0;
    for (int s = 0; s <= size2 - size1; ++s) {
        long long sum = 0;
        for (int r = 0; r < size1; ++r)
            sum += scores[r][s + r];
        // The first offset is taken unconditionally, since every sum may be negative and would
        // never beat the initial 0.
        if (s == 0 || sum > bestScoreSum) {
            bestScoreSum = sum;
            for (int r = 0; r < size1; ++r)
                bestResult[r] = s + r;
        }
    }

    // Improve on it by fixing rows at their best columns in order of priority.
    while (bestScoreSum < floorDiv(3 * bestsum, 4)) {
        // Each round restarts from the favourite columns; only the priorities carry over. Rounds
        // go on while the best total is under three quarters of the sum of row maxima: for a sum
        // of 10 the threshold is 7.
        std::vector<int> col = bestCol;
        std::vector<int> mark(size1, 0); // 0 free, 1 fixed, 2 displaced
        while (true) {
            bool ordered = true;
            int lastFree = -1;
            for (int r = 0; r < size1; ++r) {
                if (mark[r] != 0)
                    continue;
                if (lastFree >= 0 && col[lastFree] >= col[r])
                    ordered = false;
                lastFree = r;
            }
            if (ordered)
                break;
            // Being out of order takes at least two free rows, so one is always found here; equal
            // priorities go to the upper row. Each pass fixes a row, which guarantees that the
            // loop ends.
            int fix = -1;
            for (int r = 0; r < size1; ++r)
                if (mark[r] == 0 && (fix < 0 || priority[r] > priority[fix]))
                    fix = r;
            mark[fix] = 1;
            // Displaces the free rows that would cross or share the fixed row's column, so the
            // rows still free stay compatible with every fixed one.
            for (int r = 0; r < fix; ++r)
                if (mark[r] == 0 && col[r] >= col[fix])
                    mark[r] = 2;
            for (int r = fix + 1; r < size1; ++r)
                if (mark[r] == 0 && col[r] <= col[fix])
                    mark[r] = 2;
        }
        // For a displaced row, the last column before the next kept row below it, or the block's
        // last column if there is none.
        std::vector<int> limit(size1, size2 - 1);
        int nextCol = size2;
        for (int r = size1 - 1; r >= 0; --r) {
            if (mark[r] == 2)
                limit[r] = nextCol - 1;
            else
                nextCol = col[r];
        }
        int prevCol = -1;
        for (int r = 0; r < size1; ++r) {
            if (mark[r] != 2) {
                prevCol = col[r];
                continue;
            }
            // Displaced rows fill the gap from the left, and those that no longer fit get no
            // partner. With kept columns 1 and 3 around two displaced rows, both limits are 2: the
            // first takes 2, the second wants 3 and gets -1.
            const int want = prevCol + 1;
            if (want <= limit[r]) {
                col[r] = want;
                prevCol = want;
            } else {
                col[r] = -1;
            }
        }
        long long sum = 0;
        for (int r = 0; r < size1; ++r)
            if (col[r] >= 0)
                sum += scores[r][col[r]];
        // Demanding a strict gain keeps the earlier alignment on a tie and stops the rounds from
        // repeating forever.
        if (sum <= bestScoreSum)
            break;
        bestResult = col;
        bestScoreSum = sum;
        // Picks the fixed row lying farthest from its own index and drops its priority to 0, so
        // the next round fixes rows with positive scores ahead of it and may reach another
        // arrangement.
        int far = -1, farDistance = -1;
        for (int r = 0; r < size1; ++r) {
            if (mark[r] != 1)
                continue;
            const int d = std::abs(col[r] - r);
            if (d > farDistance) {
                farDistance = d;
                far = r;
            }
        }
        if (far >= 0)
            priority[far] = 0;
    }
    return bestResult;
}

std::vector<std::u16string> widen(const std::vector<std::string> &block)
{
    std::vector<std::u16string> out;
    out.reserve(block.size());
    for (const auto &line : block)
        out.push_back(script::utf8ToUtf16(line));
    return out;
}

} // namespace

int compareLines(std::string_view line1, std::string_view line2, std::string_view ignore,
                 bool nocase)
{
    return compareLines16(lineOptions(ignore, nocase), script::utf8ToUtf16(line1),
                          script::utf8ToUtf16(line2));
}

// Equal sizes are accepted; a larger block1 throws instead of being swapped, since the result is
// indexed by block1's rows.
std::vector<int> compareBlocks2(const std::vector<std::string> &block1,
                                const std::vector<std::string> &block2, std::string_view ignore,
                                bool nocase, std::vector<std::vector<int>> &scores)
{
    if (block1.size() > block2.size())
        throw Error("compareBlocks2 needs the smaller block first");
    return pairRows(widen(block1), widen(block2), lineOptions(ignore, nocase), scores);
}

// Puts the smaller block first for pairRows and swaps the lone-row letters to match, so the codes
// still refer to the caller's block1 and block2. Unswapped, partners {0, 2} against four rows with
// no negative scores give "caca".
std::string compareBlocks(const std::vector<std::string> &block1,
                          const std::vector<std::string> &block2, std::string_view ignore,
                          bool nocase)
{
    const bool swapped = block1.size() > block2.size();
    const std::vector<std::u16string> small = widen(swapped ? block2 : block1);
    const std::vector<std::u16string> large = widen(swapped ? block1 : block2);
    std::string codes;
    if (small.empty()) {
        codes.assign(large.size(), swapped ? 'd' : 'a');
        return codes;
    }
    std::vector<std::vector<int>> scores;
    const std::vector<int> partner = pairRows(small, large, lineOptions(ignore, nocase), scores);
    const char loneSmall = swapped ? 'a' : 'd';
    const char loneLarge = swapped ? 'd' : 'a';
    const int size1 = static_cast<int>(small.size()), size2 = static_cast<int>(large.size());
    int t1 = 0, t2 = 0;
    while (t1 < size1 || t2 < size2) {
        if (t1 < size1) {
            const int p = partner[t1];
            // Partners ascend, so one below t2 can only be -1: the row stands alone and is emitted
            // before any further rows of the larger block.
            if (p < t2 || t2 >= size2) {
                codes.push_back(loneSmall);
                ++t1;
            } else if (p == t2) {
                codes.push_back(scores[t1][t2] < 0 ? 'C' : 'c');
                ++t1;
                ++t2;
            } else {
                // The partner lies further down, so rows of the larger block are emitted alone
                // until t2 reaches it.
                codes.push_back(loneLarge);
                ++t2;
            }
        } else {
            codes.push_back(loneLarge);
            ++t2;
        }
    }
    return codes;
}

} // namespace kelvo::engine
