// diffStrings and diffStrings2 on named cases.

#include "enginetest.h"

#include "engine/error.h"
#include "engine/strings.h"
#include "engine/linetext.h"
#include "script/encoding.h"
#include "script/regexp.h"
#include "script/tcllist.h"

#include <functional>
#include <random>

using namespace kelvo::engine;
using namespace kelvo::engine::test;

namespace {

// Gives the pieces as one Tcl list, where an empty piece shows as {} and one with blanks stands in
// braces. second picks diffStrings2.
std::string pieces(bool second, const std::vector<std::string> &opts, const std::string &a,
                   const std::string &b)
{
    const StringOptions o = parseStringOptions(opts);
    return kelvo::script::mergeList(second ? diffStrings2(o, a, b) : diffStrings(o, a, b));
}

// expected is the merged list: pairs of pieces, the first string's piece before the second's, with
// equal and differing pairs in turn.
struct Case
{
    const char *name;
    std::vector<std::string> opts;
    const char *a, *b, *expected;
};

} // namespace

TEST(DiffStrings, Cases)
{
    // For "abc" and "aXbcY" the common head is "a", and "bc" is then found inside "XbcY". That
    // gives the pairs a a, {} X, bc bc, {} Y and an empty tail.
    const Case cases[] = {
        {"equal strings", {}, "same text", "same text", "{same text} {same text}"},
        {"equal under -b with different trailing blanks", {"-b"}, "abc ", "abc  ",
         "{abc } {abc  }"},
        {"one character changed", {}, "abcdef", "abXdef", "ab ab c X def def"},
        {"shorter middle inside the longer one", {}, "abc", "aXbcY",
         "a a {} X bc bc {} Y {} {}"},
        {"containment is tested before the short-middle rule", {}, "QaZ", "QxayZ",
         "Q Q {} x a a {} y Z Z"},
        {"short middles are not split", {}, "abcXYZdef", "abcPQRdef", "abc abc XYZ PQR def def"},
        {"a long common substring splits the middle", {}, "xxalpha betaxx", "yyalpha gammayy",
         "{} {} xx yy {alpha } {alpha } betaxx gammayy {} {}"},
        {"-words reports whole words", {"-words"}, "foo bar", "fox bar",
         "{} {} {foo } {fox } bar bar"},
        {"-words keeps the head to the last space", {"-words"}, "one two three",
         "one twx three", "{one } {one } {two } {twx } three three"},
        {"-nocase keeps each string's case", {"-nocase"}, "Hello World", "hello there",
         "{Hello } {hello } World there {} {}"},
        {"-b leaves outer whitespace to the outer pairs", {"-b"}, "  abc", "abd  ",
         "{  ab} ab c d {} {  }"},
        {"-w acts like -b", {"-w"}, "  abc", "abd  ", "{  ab} ab c d {} {  }"},
        {"empty against text", {}, "", "abc", "{} {} {} abc {} {}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pieces(false, c.opts, c.a, c.b), c.expected);
    }
}

TEST(DiffStrings2, Cases)
{
    // Under -words the results differ from those of diffStrings: here the blank goes with the
    // equal piece, { bar}, while diffStrings leaves it with the changed word, {foo }.
    const Case cases[] = {
        {"both empty", {}, "", "", "{} {}"},
        {"one empty", {}, "", "a", "{} {} {} a {} {}"},
        {"equal strings", {}, "abc", "abc", "abc abc"},
        {"one character changed", {}, "abcdef", "abXdef", "ab ab c X def def"},
        {"differs at once and at the end", {}, "xab", "yabz", "{} {} x y ab ab {} z {} {}"},
        {"character LCS", {}, "axbxc", "abc", "a a x {} b b x {} c c"},
        {"-nocase", {"-nocase"}, "ABC", "abd", "AB ab C d {} {}"},
        {"-b: whitespace runs of any width are equal", {"-b"}, "a  b", "a b", "{a  b} {a b}"},
        {"-words: whole words", {"-words"}, "foo bar", "fox bar", "{} {} foo fox { bar} { bar}"},
        {"-w ignores whitespace tokens", {"-w"}, "a b", "a\tb", "{a b} {a\tb}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pieces(true, c.opts, c.a, c.b), c.expected);
    }
}

TEST(DiffStrings, OptionErrors)
{
    EXPECT_EQ(errorOf([] { parseStringOptions({"-x"}); }),
              "bad option \"-x\": must be -nocase, -i, -b, -w, or -words");
    // A prefix is accepted when just one option starts with it.
    EXPECT_TRUE(parseStringOptions({"-wo"}).words);
    // "-w" passes as an exact name although "-words" starts with it too; the error concerns "-",
    // which every option starts with.
    EXPECT_EQ(errorOf([] { parseStringOptions({"-w", "-"}); }),
              "ambiguous option \"-\": must be -nocase, -i, -b, -w, or -words");
}

TEST(DiffStrings, LongLinesStayBounded)
{
    // A long line with many scattered changes: the middle splitting runs iteratively.
    std::string a, b;
    for (int k = 0; k < 1500; ++k) {
        a += "word" + std::to_string(k) + " ";
        // Every seventh word, from word0 on, takes the number of the next one: 215 changes spread
        // over the line.
        b += "word" + std::to_string(k % 7 == 0 ? k + 1 : k) + " ";
    }
    const auto p = diffStrings(StringOptions{}, a, b);
    std::string r1, r2;
    // Joining the first and second pieces of all pairs must give back the two strings; the test
    // does not fix where the pieces are cut.
    for (size_t k = 0; k < p.size(); k += 2) {
        r1 += p[k];
        r2 += p[k + 1];
    }
    EXPECT_EQ(r1, a);
    EXPECT_EQ(r2, b);
}

namespace {

// diffStrings written plainly: the middle splitting scans the second string for every
// window. An oracle for the searches that long strings take.
struct Piece
{
    // Starts and lengths within the whole strings, not within the middle at hand, so the pieces of
    // nested calls can be put in one list as they are.
    size_t at1, n1, at2, n2;
};

bool space(char16_t c) { return kelvo::engine::isUnicodeSpace(c); }

// Compares the strings as prepared by plainDiffStrings, perhaps lowercased, and records positions
// only. A call appends an odd number of pieces that starts and ends with a differing pair: one, or
// three, or the pieces of two nested calls with an equal pair between them. This keeps equal and
// differing pairs in turn.
void plainMiddle(const std::u16string &f1, const std::u16string &f2, size_t a1, size_t l1,
                 size_t a2, size_t l2, bool words, std::vector<Piece> &out)
{
    const std::u16string s1 = f1.substr(a1, l1), s2 = f2.substr(a2, l2);
    // The shorter middle may lie whole inside the longer one, and the first place counts. "bc" in
    // "XbcY" has t = 1, which gives the pairs {} X, bc bc, {} Y. An empty middle is excluded,
    // since find would report it at 0.
    if (l1 < l2 && l1 > 0) {
        if (const size_t t = s2.find(s1); t != std::u16string::npos) {
            out.insert(out.end(), {{a1, 0, a2, t},
                                   {a1, l1, a2 + t, l1},
                                   {a1 + l1, 0, a2 + t + l1, l2 - t - l1}});
            return;
        }
    }
    if (l2 < l1 && l2 > 0) {
        if (const size_t t = s1.find(s2); t != std::u16string::npos) {
            out.insert(out.end(), {{a1, t, a2, 0},
                                   {a1 + t, l2, a2, l2},
                                   {a1 + t + l2, l1 - t - l2, a2 + l2, 0}});
            return;
        }
    }
    // Middles under four units are not split, so "XYZ" against "PQR" stays one pair. This has to
    // follow the containment tests, or "a" inside "xay" would not be found.
    if (l1 < 4 || l2 < 4) {
        out.push_back({a1, l1, a2, l2});
        return;
    }
    // minlen is the length to beat. Starting at 2, it lets only common pieces of three or more
    // units split a middle.
    size_t minlen = 2, best1 = 0, best2 = 0, bestLen = 0;
    bool found = false;
    // The window runs from t to u inclusive and is minlen + 1 units long, so a hit beats the best
    // so far by itself.
    for (size_t t = 0, u = 2; u < l1; ++t, ++u) {
        const size_t i = s2.find(s1.substr(t, u - t + 1));
        if (i == std::u16string::npos)
            continue;
        // Both point just past the window, which is then extended as far as the strings agree.
        size_t p1 = u + 1, p2 = i + minlen + 1;
        while (p1 < l1 && p2 < l2 && s1[p1] == s2[p2]) {
            ++p1;
            ++p2;
        }
        size_t start = t, end = p1;
        if (words) {
            // The match starts inside a word of either string, so its start moves to the first
            // blank within it. Without a blank the start lands at the end, and the match is
            // dropped below.
            if ((t > 0 && !space(s1[t - 1])) || (i > 0 && !space(s2[i - 1]))) {
                start = p1;
                for (size_t k = t; k < p1; ++k)
                    if (space(s1[k])) {
                        start = k;
                        break;
                    }
            }
            // The match ends inside a word, so its end moves back to the last blank, which is left
            // out. Without a blank the match becomes empty.
            if ((p1 < l1 && !space(s1[p1])) || (p2 < l2 && !space(s2[p2]))) {
                end = start;
                for (size_t k = p1; k > start; --k)
                    if (space(s1[k - 1])) {
                        end = k - 1;
                        break;
                    }
            }
            // Cutting to whole words may leave nothing, or no more than the best so far.
            if (end <= start || end - start <= minlen)
                continue;
        }
        found = true;
        best1 = start;
        // start may have moved right of t; the place in the second string moves by the same
        // distance.
        best2 = start - t + i;
        bestLen = end - start;
        minlen = bestLen;
        // After the loop's increments the next window starts one unit further on and is one longer
        // than the new best. Of several pieces of equal length the first one found therefore
        // stays.
        u = t + minlen;
    }
    if (!found) {
        out.push_back({a1, l1, a2, l2});
        return;
    }
    // Left part, equal piece, right part, in that order, so that the positions in out ascend.
    // "xxalpha betaxx" and "yyalpha gammayy" split at "alpha " with best1 = best2 = 2 and bestLen
    // = 6, leaving "xx" against "yy" and "betaxx" against "gammayy".
    plainMiddle(f1, f2, a1, best1, a2, best2, words, out);
    out.push_back({a1 + best1, bestLen, a2 + best2, bestLen});
    plainMiddle(f1, f2, a1 + best1 + bestLen, l1 - best1 - bestLen, a2 + best2 + bestLen,
                l2 - best2 - bestLen, words, out);
}

std::vector<std::u16string> plainDiffStrings(const StringOptions &o, const std::u16string &s1,
                                             const std::u16string &s2)
{
    std::u16string f1 = s1, f2 = s2;
    // Lowercased unit by unit, which keeps the lengths, so positions found in the copies also hold
    // in s1 and s2.
    if (o.nocase) {
        for (char16_t &c : f1)
            c = kelvo::script::toLower(c);
        for (char16_t &c : f2)
            c = kelvo::script::toLower(c);
    }
    size_t a1 = 0, b1 = s1.size(), a2 = 0, b2 = s2.size();
    // Both options move the bounds past outer whitespace here. The first and last pieces still
    // reach to the ends of the strings, so "  abc" and "abd  " give "  ab" against "ab" first and
    // {} against the two blanks last.
    if (o.b || o.w) {
        while (a1 < b1 && space(s1[a1]))
            ++a1;
        while (b1 > a1 && space(s1[b1 - 1]))
            --b1;
        while (a2 < b2 && space(s2[a2]))
            ++a2;
        while (b2 > a2 && space(s2[b2 - 1]))
            --b2;
    }
    // k is the length of the common head, and afterSpace its length up to and including the last
    // blank.
    size_t k = 0, afterSpace = 0;
    while (a1 + k < b1 && a2 + k < b2 && f1[a1 + k] == f2[a2 + k]) {
        if (space(f1[a1 + k]))
            afterSpace = k + 1;
        ++k;
    }
    // With whole words the head is cut back only if both strings go on after it. "one two three"
    // and "one twx three" agree for 6 units, and the head becomes the 4 of "one ".
    const size_t head = (o.words && a1 + k < b1 && a2 + k < b2) ? afterSpace : k;
    const size_t h1 = a1 + head, h2 = a2 + head;
    size_t t1 = b1, t2 = b2;
    // If either string is used up there is no tail to look for, and the rest of the other is the
    // middle.
    if (h1 < b1 && h2 < b2) {
        // SIZE_MAX in space1 says that no blank was seen in the common tail.
        size_t e1 = b1, e2 = b2, space1 = SIZE_MAX, space2 = 0;
        // Stopping at h1 and h2 keeps the tail from overlapping the head.
        while (e1 > h1 && e2 > h2 && f1[e1 - 1] == f2[e2 - 1]) {
            --e1;
            --e2;
            // Walking backwards, the last one stored is the leftmost blank of the tail.
            if (space(f1[e1])) {
                space1 = e1;
                space2 = e2;
            }
        }
        if (!o.words) {
            t1 = e1;
            t2 = e2;
        } else if (space1 != SIZE_MAX) {
            // A blank that opens the common tail goes to the middle: for "foo bar" and "fox bar"
            // space1 and e1 are both 3, so the tail is "bar" and the middle "foo " against "fox ".
            // If the common tail starts inside a word, the tail begins with the blank after that
            // word. With no blank at all, t1 and t2 stay at the ends and there is no tail.
            t1 = space1 + (space1 == e1 ? 1 : 0);
            t2 = space2 + (space1 == e1 ? 1 : 0);
        }
    }
    // Both middles are empty, so the strings are equal under the options and form a single pair.
    if (t1 <= h1 && t2 <= h2)
        return {s1, s2};
    std::vector<Piece> pieces{{0, h1, 0, h2}};
    plainMiddle(f1, f2, h1, t1 - h1, h2, t2 - h2, o.words, pieces);
    pieces.push_back({t1, s1.size() - t1, t2, s2.size() - t2});
    std::vector<std::u16string> out;
    for (const Piece &p : pieces) {
        // Cut from the strings as given, so each keeps its own case and its outer whitespace.
        out.push_back(s1.substr(p.at1, p.n1));
        out.push_back(s2.substr(p.at2, p.n2));
    }
    return out;
}

// The same for UTF-8 text under default options, converted to code units and back.
std::vector<std::string> plainDiffStrings(const std::string &a, const std::string &b)
{
    std::vector<std::string> out;
    for (const std::u16string &p : plainDiffStrings(StringOptions{}, kelvo::script::utf8ToUtf16(a),
                                                    kelvo::script::utf8ToUtf16(b)))
        out.push_back(kelvo::script::utf16ToUtf8(p));
    return out;
}

} // namespace

TEST(DiffStrings, IndexedSearchOfLongLinesFindsWhatAScanFinds)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        std::string a;
        // Five different letters over 1200 places make short windows recur often, so finding the
        // first place of a window matters.
        for (int k = 0; k < 1200; ++k)
            a += "abcd "[rng() % 5];
        std::string b = a;
        for (int edit = 0; edit < 8; ++edit) {
            // b stays far from empty: eight edits remove at most 32 of its 1200 units.
            const size_t at = rng() % b.size();
            if (rng() % 2)
                b.insert(at, 1 + rng() % 4, 'X');
            else
                b.erase(at, 1 + rng() % 4);
        }
        EXPECT_EQ(diffStrings(StringOptions{}, a, b), plainDiffStrings(a, b));
    }
}

TEST(DiffStrings, SearchesOfLongLinesFindWhatAScanFinds)
{
    // Long middles are searched through hashes, sampled pieces of the second string and
    // linear-time scans. The pieces must be those of a plain scan on every shape of text,
    // also where every window recurs many times, under every option.
    using Text = std::function<std::u16string(std::mt19937 &, size_t)>;
    // The view is captured by value and points at a string literal, so the returned function may
    // outlive this call.
    auto from = [](std::u16string_view alphabet) {
        return [alphabet](std::mt19937 &rng, size_t n) {
            std::u16string s;
            while (s.size() < n)
                s += alphabet[rng() % alphabet.size()];
            return s;
        };
    };
    // size scales the length of the first string; edits is how often the second one is changed.
    struct Shape
    {
        const char *name;
        Text text;
        size_t size;
        int edits;
    };
    const std::vector<Shape> shapes = {
        {"words and blanks", from(u"abcdefgh ij \tK"), 3000, 6},
        {"two letters", from(u"ab"), 1500, 5},
        {"mixed case and Unicode blanks", from(u"aAbB \u3000\u00e9\u00c9"), 2000, 6},
        {"surrogate pairs",
         [](std::mt19937 &rng, size_t n) {
             // The three emoji share their first surrogate, so matches can end in the middle of a
             // character.
             static const std::u16string_view characters[] = {u"\U0001F600", u"\U0001F601",
                                                             u"\U0001F640", u"x", u" "};
             std::u16string s;
             while (s.size() < n)
                 s += characters[rng() % 5];
             return s;
         },
         2400, 6},
        {"a period of 7: every window recurs",
         [](std::mt19937 &, size_t n) {
             std::u16string s;
             while (s.size() < n)
                 s += u"abc efg"[s.size() % 7];
             return s;
         },
         3000, 4},
        {"one letter", [](std::mt19937 &, size_t n) { return std::u16string(n, u'a'); }, 900, 2},
        {"two letters in long runs",
         [](std::mt19937 &rng, size_t n) {
             std::u16string s;
             while (s.size() < n)
                 s += std::u16string(1 + rng() % 300, u"ab"[rng() % 2]);
             return s.substr(0, n);
         },
         1400, 4},
        {"repeated blocks of 600",
         [from](std::mt19937 &rng, size_t n) {
             const std::u16string block = from(u"xyz ")(rng, 600);
             std::u16string s;
             while (s.size() < n)
                 s += block;
             return s.substr(0, n);
         },
         3000, 3},
        {"Thue-Morse sequence",
         [](std::mt19937 &, size_t n) {
             std::u16string s;
             // The letter follows the parity of the one bits in k: a b b a b a a b and so on.
             for (size_t k = 0; k < n; ++k)
                 s += u"ab"[__builtin_popcountll(k) % 2];
             return s;
         },
         3000, 4},
    };
    // The second string: edits of the first (an insertion, a deletion, a copy of a piece
    // of it, a change of case), or the first inside other text, or other text entirely.
    auto edited = [](std::mt19937 &rng, std::u16string s, int edits) {
        // s is a copy, and the texts used here are long enough to stay non-empty through all
        // edits, as the remainders by s.size() and by half of it require.
        for (int edit = 0; edit < edits; ++edit) {
            const size_t at = rng() % s.size();
            switch (rng() % 4) {
            case 0: s.insert(at, 1 + rng() % 5, u'Q'); break;
            case 1: s.erase(at, 1 + rng() % 5); break;
            // substr makes its copy before insert changes s, so a string can take in a piece of
            // itself.
            case 2: s.insert(at, s.substr(rng() % (s.size() / 2), 1 + rng() % 300)); break;
            default:
                for (size_t k = at; k < std::min(s.size(), at + 40); ++k)
                    s[k] = s[k] >= u'a' && s[k] <= u'z' ? s[k] - 32 : s[k];
            }
        }
        return s;
    };
    const std::vector<std::vector<std::string>> optionSets = {
        {}, {"-b"}, {"-nocase"}, {"-words"}, {"-words", "-nocase"}, {"-w", "-words"}};
    std::mt19937 rng(41);
    for (const Shape &shape : shapes) {
        for (int round = 0; round < 2; ++round) {
            // From half of the size to just under one and a half times it: 1500 to 4499 units for
            // a size of 3000.
            const std::u16string a = shape.text(rng, shape.size / 2 + rng() % shape.size);
            std::u16string around(1, u'\t'); // most of a, inside other text
            around += shape.text(rng, 50);
            // Without its last unit, so that the search does not simply find a whole inside the
            // second string.
            around += a.substr(0, a.size() - 1);
            around += shape.text(rng, 50);
            const std::u16string pairs[][2] = {
                {a, edited(rng, a, shape.edits)},
                {a, around},
                {a, shape.text(rng, a.size())},
            };
            for (const auto &pair : pairs) {
                for (const auto &opts : optionSets) {
                    const StringOptions o = parseStringOptions(opts);
                    SCOPED_TRACE(std::string(shape.name) + ", round " + std::to_string(round) + ", "
                                 + kelvo::script::mergeList(opts));
                    const std::u16string &x = pair[0], &y = pair[1];
                    EXPECT_EQ(diffStrings(o, x, y), plainDiffStrings(o, x, y));
                    // The windows come from the first string and are looked for in the second, so
                    // the swapped order is a different search.
                    EXPECT_EQ(diffStrings(o, y, x), plainDiffStrings(o, y, x));
                }
            }
        }
    }
}

TEST(DiffStrings, ShorterMiddleInsideALongRun)
{
    // The shorter middle is looked for in the longer one in linear time: a plain search
    // would read the run again at every place of it.
    const std::u16string run(20000, u'a');
    struct RunCase
    {
        const char *name;
        std::u16string s1, s2;
        std::vector<std::u16string> expected;
    };
    // In the first case no "b" follows the runs, so the common piece is the run at its first
    // place, right after "c". In the others the "b" fixes the match at the second run, and the
    // first one stays with "c" in the differing pair.
    const RunCase cases[] = {
        {"inside, but for its end", run + u"b", u"c" + run + run + u"d",
         {u"", u"", u"", u"c", run, run, u"b", run + u"d", u"", u""}},
        {"inside", run + u"b", u"c" + run + run + u"bd",
         {u"", u"", u"", u"c" + run, run + u"b", run + u"b", u"", u"d", u"", u""}},
        {"the longer one first", u"c" + run + run + u"bd", run + u"b",
         {u"", u"", u"c" + run, u"", run + u"b", run + u"b", u"d", u"", u"", u""}},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diffStrings(StringOptions{}, c.s1, c.s2), c.expected);
    }
}

TEST(DiffStrings, ThueMorseBlocksWhoseHashesCollide)
{
    // A Thue-Morse word of 1024 letters and its complement have the same polynomial hash
    // modulo 2^64 for every base, so lines made of both collide at many places.
    std::u16string word, complement;
    // Each letter of complement is the opposite of the one in word, so the two blocks differ at
    // every place.
    for (size_t k = 0; k < 1024; ++k) {
        word += u"ab"[__builtin_popcountll(k) % 2];
        complement += u"ba"[__builtin_popcountll(k) % 2];
    }
    std::mt19937 rng(5);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::u16string a;
        // Sixteen blocks make 16384 units; any block boundary may join equal or opposite blocks.
        for (int k = 0; k < 16; ++k)
            a += rng() % 2 ? word : complement;
        std::u16string b = a;
        for (int edit = 0; edit < 3; ++edit)
            b.insert(rng() % b.size(), 1 + rng() % 3, u'Q');
        EXPECT_EQ(diffStrings(StringOptions{}, a, b), plainDiffStrings(StringOptions{}, a, b));
        EXPECT_EQ(diffStrings(StringOptions{}, b, a), plainDiffStrings(StringOptions{}, b, a));
    }
}

TEST(DiffStrings, CommonPiecesFarIntoLongMiddles)
{
    // Long middles whose first common windows lie thousands of windows into the first
    // string: the windows between are looked for in the second string many at a time.
    std::mt19937 rng(11);
    auto text = [&rng](std::u16string_view alphabet, size_t n) {
        std::u16string s;
        while (s.size() < n)
            s += alphabet[rng() % alphabet.size()];
        return s;
    };
    // Shared by both cases; the common pieces are cut from known places in it.
    const std::u16string second = text(u"abcd ", 70000);
    struct FarCase
    {
        const char *name;
        std::u16string first;
    };
    // The letters w to z do not occur in the second string. In the second case the longest piece,
    // 60 units from place 1000, stands last in the first string; once it is matched, the text
    // before it is compared with roughly the first 1000 units alone.
    const FarCase cases[] = {
        {"one piece after 10,000 characters foreign to the second string",
         text(u"wxyz", 10000) + second.substr(30000, 40) + text(u"wxyz", 6000)},
        {"pieces in the reverse order of the second string",
         text(u"wxyz", 7000) + second.substr(60000, 30) + text(u"wxyz", 3000)
             + second.substr(40000, 25) + text(u"wx yz", 3000) + second.substr(1000, 60)
             + text(u"wxyz", 3000)},
    };
    for (const FarCase &c : cases) {
        for (const auto &opts : std::vector<std::vector<std::string>>{{}, {"-words"}}) {
            SCOPED_TRACE(std::string(c.name) + ", " + kelvo::script::mergeList(opts));
            const StringOptions o = parseStringOptions(opts);
            EXPECT_EQ(diffStrings(o, c.first, second), plainDiffStrings(o, c.first, second));
        }
    }
}

TEST(DiffStrings, ShorterMiddleAtEveryPlaceOfTheLonger)
{
    // The shorter middle is looked for eight places at a time by its first, second and last
    // units: every place of it in the longer middle, near either end too, and needles that
    // stop one unit short of a match, must give what a scan gives.
    std::mt19937 rng(3);
    // The two emoji share their first unit, so a needle can agree in one half of a character and
    // fail in the other.
    const std::u16string_view units[] = {u"a", u"b", u"\U0001F600", u"\U0001F601"};
    for (size_t size = 4; size <= 48; ++size) {
        // The marks at both ends occur nowhere else, so the string has a known start and end.
        std::u16string longer = u"<";
        while (longer.size() < size)
            longer += units[rng() % 4];
        longer += u">";
        for (size_t at = 1; at + 2 < longer.size(); ++at) {
            // at + n stays below the size, so the needle does not take in the closing mark.
            for (size_t n = 2; at + n < longer.size(); n += 1 + rng() % 3) {
                // With the same marks as the longer string, both comparisons take "<" as head and
                // ">" as tail, leaving the needle as the shorter middle. Head and tail may take
                // more of it where the neighbouring units agree.
                std::u16string shorter(1, u'<');
                shorter.append(longer, at, n).push_back(u'>');
                SCOPED_TRACE(std::to_string(size) + " " + std::to_string(at) + " " + std::to_string(n));
                EXPECT_EQ(diffStrings(StringOptions{}, shorter, longer),
                          plainDiffStrings(StringOptions{}, shorter, longer));
                // "c" is not among the units, and the index falls inside the needle for every n
                // from 2 on. The longer string comes first this time, which also exercises the
                // search in the other direction.
                shorter[1 + n / 2] = u'c'; // found nowhere
                EXPECT_EQ(diffStrings(StringOptions{}, longer, shorter),
                          plainDiffStrings(StringOptions{}, longer, shorter));
            }
        }
    }
}
