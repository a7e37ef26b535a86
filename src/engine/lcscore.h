#pragma once

// The line LCS of the engine: Hunt-McIlroy over equivalence classes of the second sequence,
// with peer candidates per level, costing of chains, forbidden lines and the gap
// post-processing. Sequences are seen only through their line hashes. Internal.

#include "engine/bigvector.h"
#include "engine/options.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kelvo::engine {

struct LineHash
{
    uint32_t hash = 0; // equivalence key
    uint32_t raw = 0;  // hash of the exact text
};

// One member of an equivalence class of second-sequence lines (E vector). Entry 0 is a
// sentinel; the members of a class are consecutive, in ascending line order.
struct ClassEntry
{
    int32_t serial = 0; // second-sequence line number
    int32_t count = 0;  // number of members, on the first member only
    uint32_t hash = 0;
    uint32_t raw = 0;
    bool last = false;  // last member of its class
    bool forbidden = false;
};

// One first-sequence line (P vector).
struct LineEntry
{
    int32_t cls = 0; // index of the first ClassEntry of the class, 0 for none
    uint32_t hash = 0;
    uint32_t raw = 0;
    bool forbidden = false;
};

class Workers;

struct CoreInput
{
    int m = 0; // lines of the first sequence (1..m)
    int n = 0; // lines of the second sequence (1..n)
    BigVector<LineEntry> P;  // index 0..m
    BigVector<ClassEntry> E; // index 0..n
    // Threads that lcsCore may use for the steps that walk every line apart from the
    // others (marking the forbidden lines, the tables of the gap post-processing); none:
    // the calling thread alone.
    Workers *workers = nullptr;
};

// Builds E from the hashes of the second sequence (second[1..n]); lines before first2 carry
// hash 0 and form a class of their own ahead of everything else.
void buildClasses(std::span<const LineHash> second, int first2, CoreInput &in);

// Sets P[i].cls for the lines from1..m from their hashes: the first member of the class
// with the same hash among the positions first2..n of E, or 0.
void assignClasses(CoreInput &in, int first2, int from1);

// The same in two steps: the first needs only P, so it can run while E is being built.
BigVector<uint64_t> sortFirstLines(const CoreInput &in, int from1);
void assignClasses(CoreInput &in, int first2, const BigVector<uint64_t> &sortedLines);

// buildClasses and assignClasses at once on the threads of workers, with the same E and
// P: the hashes of each sequence come in consecutive runs (second[0] holds lines 1..,
// without the entry 0 of buildClasses), in.P is filled from first's hashes (lines before
// from1 get none) and in.m, in.n are set. The lines are dealt into buckets by the top bits
// of their hashes, which keep the order of the hashes, and each bucket is sorted and its
// classes assigned on its own.
void classifyOnThreads(const std::vector<std::span<const LineHash>> &second, int first2,
                       const std::vector<std::span<const LineHash>> &first, int from1,
                       Workers &workers, CoreInput &in);

// Whether (i, j) may be matched under the ranges and alignment pairs of the options.
bool checkAlign(const DiffOptions &o, int i, int j);

// Line ranges of one pass (to = 0: no end).
struct Range
{
    int from1, to1, from2, to2;
};
bool checkAlign(const Range &range, const DiffOptions &o, int i, int j);

// Runs the LCS and returns J (index 0..m): J[i] is the line matched with i, or 0. Throws
// Error when its candidates do not fit the budget of candidateLimits().
std::vector<int> lcsCore(CoreInput &in, const DiffOptions &o);

// The candidates of the first pass. Usually there are about as many as lines; with a pivot
// far above the default and lines of a few kinds, nearly every pair of equal lines makes
// one, and only a part of them can still be reached. When the table reaches collectFrom
// candidates, or collectPerLine per line of the two inputs if that is more, the rest is
// reclaimed (again whenever it has doubled since), and a comparison whose reachable
// candidates take more than half of budgetBytes (or of twice collectPerLine per line)
// fails with an Error.
inline constexpr size_t kCollectCandidatesFrom = size_t(1) << 22; // 112 MB
inline constexpr size_t kCollectPerLine = 2;
inline constexpr size_t kCandidateBudgetBytes = size_t(4) << 30;
struct CandidateLimits
{
    size_t collectFrom = kCollectCandidatesFrom;
    size_t collectPerLine = kCollectPerLine;
    size_t budgetBytes = kCandidateBudgetBytes;
};
CandidateLimits candidateLimits();
// Returns the limits in force before (tests make them small).
CandidateLimits setCandidateLimits(const CandidateLimits &limits);

// Change records or match lists from J, with the alignment splitting; numbers are shifted
// by o.base - 1.
struct RawChange
{
    int line1, n1, line2, n2;
};
std::vector<RawChange> buildChanges(const DiffOptions &o, int m, int n, const std::vector<int> &J);

} // namespace kelvo::engine
