// Properties on seeded random inputs: the line diff against the reference LCS, the shape of
// every result, and the piece lists of the string comparisons.

#include "enginetest.h"

#include "engine/diff.h"
#include "engine/parallel.h"
#include "engine/strings.h"
#include "script/encoding.h"

#include <climits>
#include <random>

using namespace kelvo::engine;
using namespace kelvo::engine::test;

namespace {

// The size may be 0, so empty lists come up too. The alphabet must not be empty, or the range of
// pick would end below its start.
std::vector<std::string> randomLines(std::mt19937 &rng, const std::vector<std::string> &alphabet,
                                     int maxLines)
{
    std::uniform_int_distribution<int> size(0, maxLines), pick(0, int(alphabet.size()) - 1);
    std::vector<std::string> out(size(rng));
    for (auto &line : out)
        line = alphabet[pick(rng)];
    return out;
}

// Edits a copy of a: a few insertions, deletions and changes.
std::vector<std::string> edited(std::mt19937 &rng, std::vector<std::string> a,
                                const std::vector<std::string> &alphabet)
{
    // With 0 edits the copy stays equal to a, which tests the case without changes.
    std::uniform_int_distribution<int> edits(0, 6), pick(0, int(alphabet.size()) - 1);
    for (int e = edits(rng); e > 0; --e) {
        // The position may equal the size: an insertion then appends, while a deletion or change
        // does nothing.
        const int at = a.empty() ? 0 : std::uniform_int_distribution<int>(0, int(a.size()))(rng);
        switch (rng() % 3) {
        case 0: a.insert(a.begin() + at, alphabet[pick(rng)]); break;
        case 1: if (at < int(a.size())) a.erase(a.begin() + at); break;
        // The new line may happen to be the old one, so an edit need not change anything.
        default: if (at < int(a.size())) a[at] = alphabet[pick(rng)]; break;
        }
    }
    return a;
}

// Checks order, disjointness and counts, and that the parts outside the records are equal:
// replacing each record's first-side lines by its second-side lines turns a into b.
void expectWellFormed(const std::vector<Change> &changes, const std::vector<std::string> &a,
                      const std::vector<std::string> &b, int base, unsigned ignore)
{
    // base is the number of the first line in the records: 0 for lists, 1 for files. Subtracting
    // it gives the index into a and b.
    int next1 = base, next2 = base; // first line not yet accounted for
    std::vector<std::string> rebuilt;
    auto copyEqual = [&](int upTo1, int upTo2) {
        ASSERT_EQ(upTo1 - next1, upTo2 - next2) << "unequal stretch before a record";
        for (; next1 < upTo1; ++next1, ++next2) {
            // Under ignore flags two matched lines may differ in text, so then the lengths of the
            // stretches and the rebuilding have to do.
            EXPECT_TRUE(ignore != 0 || a[next1 - base] == b[next2 - base]);
            rebuilt.push_back(b[next2 - base]);
        }
    };
    // With base 1, a = (a b c d), b = (a x c d e) and records {2 1 2 1} {5 0 5 1}: the first
    // stretch copies "a", the record adds "x", the next stretch copies "c" and "d", the last
    // record adds "e". next1 and next2 are then 5 and 6, one past both ends, and the closing
    // stretch is empty.
    for (const Change &c : changes) {
        ASSERT_GE(c.n1, 0);
        ASSERT_GE(c.n2, 0);
        ASSERT_TRUE(c.n1 > 0 || c.n2 > 0) << "empty record";
        // Equality is allowed, so a record may begin right where the one before it ended.
        ASSERT_GE(c.line1, next1) << "records out of order";
        ASSERT_GE(c.line2, next2) << "records out of order";
        copyEqual(c.line1, c.line2);
        for (int k = 0; k < c.n2; ++k)
            rebuilt.push_back(b[c.line2 - base + k]);
        next1 = c.line1 + c.n1;
        next2 = c.line2 + c.n2;
    }
    ASSERT_LE(next1 - base, int(a.size()));
    ASSERT_LE(next2 - base, int(b.size()));
    // The lines after the last record must match up too; with no records at all this compares the
    // two lists whole.
    copyEqual(int(a.size()) + base, int(b.size()) + base);
    // Everything in rebuilt was taken from b, so this shows that stretches and records cover b
    // once and in order. The tie to a comes from the comparison inside copyEqual.
    EXPECT_EQ(rebuilt, b);
}

// Switches the implementation for one scope and then restores the earlier setting, also when a
// failed ASSERT or an exception leaves the scope early. The old value is read in the initializer,
// before the body changes it.
class ReferenceScope
{
public:
    explicit ReferenceScope(bool on) : m_was(usingReferenceImplementation())
    {
        useReferenceImplementation(on);
    }
    ~ReferenceScope() { useReferenceImplementation(m_was); }

private:
    bool m_was;
};

// The reference goes through the same matchLists call under the same options; its number of
// matched lines is the length to reach.
int lcsLength(const DiffOptions &o, const std::vector<std::string> &a,
              const std::vector<std::string> &b)
{
    ReferenceScope reference(true);
    return int(matchLists(o, a, b).lines1.size());
}

} // namespace

TEST(Properties, MatchesAreLongestWithUnboundedPivot)
{
    std::mt19937 rng(1234);
    // Few distinct lines make for many repeats and so many possible matchings. The empty line and
    // the braces are also the strings that Tcl lists must quote.
    const std::vector<std::string> alphabet = {"a", "b", "c", "", "{", "}"};
    DiffOptions o;
    o.pivot = INT_MAX;
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(round);
        const auto a = randomLines(rng, alphabet, 30);
        // Odd rounds compare unrelated lists, even rounds a list with its edited copy.
        const auto b = round % 2 ? randomLines(rng, alphabet, 30) : edited(rng, a, alphabet);
        const MatchList m = matchLists(o, a, b);
        // Lengths are compared, not matches: two lists can have several longest common
        // subsequences, and either side may pick another one.
        ASSERT_EQ(int(m.lines1.size()), lcsLength(o, a, b));
        expectWellFormed(diffLists(o, a, b), a, b, 0, 0);
    }
}

TEST(Properties, ReclaimingCandidatesKeepsTheResults)
{
    // The candidate table collected after every few candidates against a run that keeps
    // them all: the same matches, also where the gap passes and the costing choose among
    // many equally long chains (few kinds of lines, the "Max" pivot of the menu).
    std::mt19937 rng(2024);
    const std::vector<std::vector<std::string>> alphabets = {
        {"a", "b", "c"}, {"a", "b"}, {"x", "X", " x", "", "y"}, {"a", "b", "c", "", "{", "}"}};
    const std::vector<std::vector<std::string>> optionSets = {
        {"-pivot", "2000000000"}, {"-pivot", "2000000000", "-b"},
        {"-pivot", "2000000000", "-noempty"}, {"-pivot", "3", "-w"}, {}};
    TempDir dir;
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE(round);
        const auto &alphabet = alphabets[round % alphabets.size()];
        // Dividing by the number of alphabets first makes every alphabet meet every option set: 4
        // times 5 pairings, repeated each 20 rounds.
        const auto &opts = optionSets[(round / alphabets.size()) % optionSets.size()];
        // Every tenth round allows much longer lists, so that far more candidates arise.
        const auto a = randomLines(rng, alphabet, round % 10 == 0 ? 400 : 60);
        const auto b = round % 3 ? randomLines(rng, alphabet, 60) : edited(rng, a, alphabet);
        // The list options come from a parser of their own, so the settings that both runs should
        // share are copied over from the file options. -range and -align are added below for the
        // files alone.
        DiffOptions lists = parseListOptions({});
        lists.ignore = parseDiffOptions(opts).ignore;
        lists.noempty = parseDiffOptions(opts).noempty;
        lists.pivot = parseDiffOptions(opts).pivot;
        std::vector<std::string> fileOpts = opts;
        // As there are four alphabets, the range falls on rounds that use the second one and the
        // alignment on rounds that use the third. Changing the number of alphabets changes this
        // pairing.
        if (round % 4 == 1)
            fileOpts.insert(fileOpts.end(), {"-range", "3 50 2 55"});
        if (round % 4 == 2)
            fileOpts.insert(fileOpts.end(), {"-align", "10 12 20 19"});
        const std::string f1 = dir.write("a", lines(a)), f2 = dir.write("b", lines(b));
        const DiffOptions files = parseDiffOptions(fileOpts);

        // Both kept results must be taken before the scope below sets the small limits, or the
        // comparison would set two runs with the same limits side by side.
        const MatchList keptLists = matchLists(lists, a, b);
        const MatchList keptFiles = matchFiles(files, f1, f2);
        // Holds until the end of the round, so both calls after it run under these limits.
        CandidateLimitsScope often({8, 0, kCandidateBudgetBytes});
        ASSERT_EQ(matchLists(lists, a, b), keptLists);
        ASSERT_EQ(matchFiles(files, f1, f2), keptFiles);
        // The longest length is demanded just where the pivot is large and lines are compared as
        // they stand; the other option sets may rightly match differently.
        if (lists.pivot > 1000 && !lists.noempty && lists.ignore == 0) {
            ASSERT_EQ(int(keptLists.lines1.size()), lcsLength(lists, a, b));
        }
    }
}

TEST(Properties, ResultsAreWellFormedUnderOptions)
{
    std::mt19937 rng(99);
    // Several lines differ by case, blanks or digits alone, so the options below turn them into
    // equals; two are empty or blank.
    const std::vector<std::string> alphabet = {"x", "X", " x", "", "  ", "1", "22", "y"};
    // The pivot is kept apart from the options because it is set directly on the parsed options.
    struct Set
    {
        std::vector<std::string> opts;
        int pivot;
    };
    const std::vector<Set> optionSets = {{{}, 100},          {{"-b"}, 100},     {{"-w"}, 100},
                                         {{"-nocase"}, 100}, {{"-noempty"}, 100}, {{}, 2},
                                         {{"-b", "-noempty", "-nodigit"}, 100}};
    for (int round = 0; round < 1400; ++round) {
        SCOPED_TRACE(round);
        const Set &set = optionSets[round % optionSets.size()];
        DiffOptions withPivot = parseListOptions(set.opts);
        withPivot.pivot = set.pivot;
        const auto a = randomLines(rng, alphabet, 25);
        const auto b = edited(rng, a, alphabet);
        // The ignore flags are passed on, so that matched lines may differ in text when the
        // options allow it.
        expectWellFormed(diffLists(withPivot, a, b), a, b, 0, withPivot.ignore);
    }
}

TEST(Properties, FilesAgainstReference)
{
    // The same comparison through files, with the reference implementation as oracle.
    std::mt19937 rng(7);
    const std::vector<std::string> alphabet = {"int x;", "", "}", "return 0;", "x++;"};
    TempDir dir;
    DiffOptions o;
    // As large as it can be, since the lengths are held against the reference below.
    o.pivot = INT_MAX;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        const auto a = randomLines(rng, alphabet, 40);
        const auto b = edited(rng, a, alphabet);
        const std::string f1 = dir.write("a", lines(a)), f2 = dir.write("b", lines(b));
        const MatchList fast = matchFiles(o, f1, f2);
        MatchList slow;
        {
            // The inner block confines the reference to this one call; the fast run before it and
            // diffFiles after it use the setting found at the start.
            ReferenceScope reference(true);
            slow = matchFiles(o, f1, f2);
        }
        ASSERT_EQ(fast.lines1.size(), slow.lines1.size());
        // Lines in files count from 1, hence base 1. This call takes default options, not the
        // unbounded pivot of o.
        expectWellFormed(diffFiles(DiffOptions{}, f1, f2), a, b, 1, 0);
    }
}

namespace {

// The list holds pairs of pieces, one from each string, alternating between equal and differing
// and starting and ending with equal. "ab ab c X def def" has three pairs, so 6 strings, and 6 % 4
// is 2; an empty list fails the check.
void expectPieceList(const std::vector<std::u16string> &p, std::u16string_view s1,
                     std::u16string_view s2, bool sameLengths)
{
    ASSERT_EQ(p.size() % 4, 2u) << "an odd number of pairs";
    std::u16string r1, r2;
    for (size_t k = 0; k < p.size(); k += 2) {
        r1 += p[k];
        r2 += p[k + 1];
        // Steps of 4 hit the equal pairs. They have the same length unless the options let runs of
        // whitespace of different width match.
        if (k % 4 == 0 && sameLengths) {
            EXPECT_EQ(p[k].size(), p[k + 1].size());
        }
    }
    EXPECT_EQ(r1, s1);
    EXPECT_EQ(r2, s2);
}

std::u16string randomString(std::mt19937 &rng)
{
    // Letters given twice come up more often, which makes common pieces likelier. The accented
    // pair differs by case alone and lies outside ASCII.
    static const std::u16string chars = u"aabbcc  xyzAB\t\u00e9\u00c9-";
    std::u16string s(std::uniform_int_distribution<int>(0, 24)(rng), u' ');
    for (auto &c : s)
        c = chars[rng() % chars.size()];
    return s;
}

} // namespace

TEST(Properties, PieceListsRebuildBothStrings)
{
    std::mt19937 rng(42);
    // The flags are set by position, so these rows depend on the order of the fields in
    // StringOptions.
    const std::vector<StringOptions> optionSets = {
        {}, {true, false, false, false}, {false, true, false, false},
        {false, false, true, false}, {false, false, false, true}, {true, true, false, true}};
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        const StringOptions &o = optionSets[round % optionSets.size()];
        const std::u16string s1 = randomString(rng);
        // Every third round makes the first string a prefix of the second, which leaves a
        // difference at the very end.
        const std::u16string s2 = round % 3 ? randomString(rng) : s1 + u"q";
        expectPieceList(diffStrings(o, s1, s2), s1, s2, !o.b && !o.w);
        const auto p2 = diffStrings2(o, s1, s2);
        expectPieceList(p2, s1, s2, !o.b && !o.w);
        // Under the options excluded here the pieces of an equal pair need not be compared letter
        // for letter.
        if (!o.b && !o.w && !o.words && !o.nocase) {
            for (size_t k = 0; k < p2.size(); k += 4)
                EXPECT_EQ(p2[k], p2[k + 1]) << "equal pieces are equal";
        }
    }
}

#include "engine/linetext.h"
#include "script/regexp.h"

TEST(Properties, FastHashesEqualTheCharacterWalk)
{
    // The word-at-a-time hashes against a plain walk over the UTF-16 code units.
    auto reference = [](std::string_view line, unsigned ignore) {
        // After means at the start of the line or behind whitespace. Starting there makes leading
        // whitespace vanish under IgnoreSpaceChange, so "  ab" hashes like "ab".
        enum { After, Digits, Text } state = After;
        uint32_t h = 0;
        for (char16_t c : kelvo::script::utf8ToUtf16(line)) {
            if (c == u'\n')
                break;
            if (isUnicodeSpace(c)) {
                // The state is left alone, so with IgnoreDigits as well the digits on both sides
                // of a skipped blank count as one run.
                if (ignore & IgnoreAllSpace)
                    continue;
                // A run of whitespace counts as one blank: "a  b" gives 97, then 97 * 129 + 32 =
                // 12545, then 12545 * 129 + 98 = 1618403, the same as "a b".
                if (!(ignore & IgnoreSpaceChange) || state != After)
                    h = h * 129u + ((ignore & IgnoreSpaceChange) ? u' ' : c);
                state = After;
            } else if ((ignore & IgnoreDigits) && c >= u'0' && c <= u'9') {
                // A run of digits counts as a single 0, so "x12" and "x7" hash alike.
                if (state != Digits)
                    h = h * 129u + u'0';
                state = Digits;
            } else {
                if (ignore & IgnoreCase)
                    c = kelvo::script::toLower(c);
                h = h * 129u + c;
                state = Text;
            }
        }
        return h;
    };
    std::mt19937 rng(5);
    // The last two bytes form one accented letter, but bytes are drawn one at a time, so broken
    // sequences arise; normalizeUtf8 below mends them before hashing.
    const std::string chars = "abcXYZ019  \t\t\r{}();=\xc3\xa9";
    // Half the lines look like source: indentation, then words and single spaces, with
    // now and then a second space, a tab or a trailing space at any position.
    auto sourceLike = [&] {
        std::string line;
        const int indent = static_cast<int>(rng() % 12);
        for (int k = 0; k < indent; ++k)
            line += rng() % 4 == 0 ? '\t' : ' ';
        // Possibly 0, which gives a line of indentation alone or an empty one.
        const int words = static_cast<int>(rng() % 9);
        for (int w = 0; w < words; ++w) {
            if (w > 0)
                line += rng() % 15 == 0 ? "  " : rng() % 25 == 0 ? "\t" : " ";
            const int length = 1 + static_cast<int>(rng() % 9);
            for (int k = 0; k < length; ++k)
                line += "abcXYZ019{}();="[rng() % 15];
        }
        if (rng() % 10 == 0)
            line += ' ';
        return line;
    };
    for (int round = 0; round < 8000; ++round) {
        std::string line(std::uniform_int_distribution<int>(0, 70)(rng), ' ');
        for (char &c : line)
            c = chars[rng() % chars.size()];
        if (round % 2 == 1)
            line = sourceLike();
        line = kelvo::script::normalizeUtf8(line);
        // No flags, each of the four bits alone, two pairs and all four together.
        for (unsigned ignore : {0u, 1u, 2u, 4u, 8u, 6u, 9u, 15u}) {
            SCOPED_TRACE(line);
            const LineHashes h = lineHashes(line, ignore);
            // The raw hash runs over the bytes and must come out the same whatever is ignored.
            uint32_t bytes = 0;
            for (unsigned char b : line)
                bytes = bytes * 129u + b;
            EXPECT_EQ(h.raw, bytes);
            // Without flags the hash is the one over bytes, not over code units. For the accented
            // letter above these differ: 195 * 129 + 169 = 25324 against 233.
            EXPECT_EQ(h.hash, ignore ? reference(line, ignore) : bytes) << ignore;
        }
    }
}

TEST(Properties, ClassesOnThreadsEqualTheSortedClasses)
{
    // E and P as buildClasses and assignClasses make them, from hashes split into runs
    // anyhow and classed on several threads: small hashes (the bin of the shortest lines
    // holds most of them), classes larger than a bin's comparison sort, lines before the
    // ranges' starts.
    std::mt19937 rng(77);
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        // Mostly under 600 lines, every tenth round up to 29999; either side may be empty.
        const int n = static_cast<int>(rng() % (round % 10 == 0 ? 30000 : 600));
        const int m = static_cast<int>(rng() % (round % 10 == 0 ? 30000 : 600));
        const int kinds = 1 + static_cast<int>(rng() % 300);
        // Lines draw their hashes from this pool, so equal hashes are frequent and form classes.
        std::vector<uint32_t> pool(kinds);
        for (uint32_t &h : pool)
            h = rng() % 3 == 0 ? rng() % 200 : rng() % 4 == 0 ? rng() % (1u << 21) : rng();
        auto hashes = [&](int count) {
            std::vector<LineHash> v(count);
            for (LineHash &h : v) {
                // About half the draws come from the first three entries, which makes a few
                // classes very large.
                h.hash = pool[rng() % (rng() % 2 ? pool.size() : std::min<size_t>(pool.size(), 3))];
                // Flipping the lowest bit at random gives lines with equal hash but different raw.
                h.raw = h.hash ^ static_cast<uint32_t>(rng() % 2);
            }
            return v;
        };
        const std::vector<LineHash> second = hashes(n), first = hashes(m);
        // The runs are views into v, so the two vectors must outlive the call that uses them.
        auto runsOf = [&](const std::vector<LineHash> &v) {
            std::vector<std::span<const LineHash>> runs;
            for (size_t at = 0; at < v.size();) {
                // A length of 0 is possible and adds an empty run without moving on.
                const size_t len = std::min(v.size() - at, size_t(rng() % 5000));
                runs.emplace_back(v.data() + at, len);
                at += len;
            }
            // There is at least one run even for an empty input, and now and then an empty one at
            // the end.
            if (runs.empty() || rng() % 3 == 0)
                runs.emplace_back(v.data() + v.size(), 0);
            return runs;
        };
        // Lies between 1 and n + 3, so the range may also start past the last line and be empty.
        // from1 does the same for the other side.
        const int first2 = round % 4 == 0 ? 1 : 1 + static_cast<int>(rng() % (n + 3));
        const int from1 = round % 3 == 0 ? 1 : 1 + static_cast<int>(rng() % (m + 3));

        CoreInput sorted;
        sorted.n = n;
        sorted.m = m;
        // Lines count from 1, so index 0 holds a filler and line j comes from second[j - 1]. Lines
        // before first2 are left blank.
        std::vector<LineHash> withSentinel(1);
        for (int j = 1; j <= n; ++j)
            withSentinel.push_back(j < first2 ? LineHash{} : second[j - 1]);
        buildClasses(withSentinel, first2, sorted);
        sorted.P.resize(m + 1);
        // The entries must be filled before assignClasses looks up their classes; those below
        // from1 keep their defaults.
        for (int i = from1; i <= m; ++i) {
            sorted.P[i].hash = first[i - 1].hash;
            sorted.P[i].raw = first[i - 1].raw;
        }
        assignClasses(sorted, first2, from1);

        CoreInput threads;
        // Between one and six, so that the case of a single worker is covered as well.
        Workers workers(1 + rng() % 6);
        classifyOnThreads(runsOf(second), first2, runsOf(first), from1, workers, threads);
        ASSERT_EQ(threads.n, n);
        ASSERT_EQ(threads.m, m);
        ASSERT_EQ(threads.E.size(), sorted.E.size());
        // Entries are compared place by place, so the order and numbering of the classes must
        // agree, not just the grouping.
        for (size_t k = 0; k < sorted.E.size(); ++k) {
            const ClassEntry &a = threads.E[k], &b = sorted.E[k];
            ASSERT_TRUE(a.serial == b.serial && a.count == b.count && a.hash == b.hash
                        && a.raw == b.raw && a.last == b.last && a.forbidden == b.forbidden)
                << "E[" << k << "]";
        }
        ASSERT_EQ(threads.P.size(), sorted.P.size());
        for (size_t i = 0; i < sorted.P.size(); ++i) {
            const LineEntry &a = threads.P[i], &b = sorted.P[i];
            ASSERT_TRUE(a.cls == b.cls && a.hash == b.hash && a.raw == b.raw
                        && a.forbidden == b.forbidden)
                << "P[" << i << "]";
        }
    }
}
