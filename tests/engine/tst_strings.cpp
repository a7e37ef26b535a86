// diffStrings and diffStrings2 on named cases.

#include "enginetest.h"

#include "engine/error.h"
#include "engine/strings.h"
#include "script/tcllist.h"

#include <random>

using namespace kelvo::engine;
using namespace kelvo::engine::test;

namespace {

std::string pieces(bool second, const std::vector<std::string> &opts, const std::string &a,
                   const std::string &b)
{
    const StringOptions o = parseStringOptions(opts);
    return kelvo::script::mergeList(second ? diffStrings2(o, a, b) : diffStrings(o, a, b));
}

struct Case
{
    const char *name;
    std::vector<std::string> opts;
    const char *a, *b, *expected;
};

} // namespace

TEST(DiffStrings, Cases)
{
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
    EXPECT_TRUE(parseStringOptions({"-wo"}).words);
    EXPECT_EQ(errorOf([] { parseStringOptions({"-w", "-"}); }),
              "ambiguous option \"-\": must be -nocase, -i, -b, -w, or -words");
}

TEST(DiffStrings, LongLinesStayBounded)
{
    // A long line with many scattered changes: the middle splitting runs iteratively.
    std::string a, b;
    for (int k = 0; k < 1500; ++k) {
        a += "word" + std::to_string(k) + " ";
        b += "word" + std::to_string(k % 7 == 0 ? k + 1 : k) + " ";
    }
    const auto p = diffStrings(StringOptions{}, a, b);
    std::string r1, r2;
    for (size_t k = 0; k < p.size(); k += 2) {
        r1 += p[k];
        r2 += p[k + 1];
    }
    EXPECT_EQ(r1, a);
    EXPECT_EQ(r2, b);
}

namespace {

// The middle splitting written plainly, with a scan of the second string for every window:
// an oracle for the indexed search that long strings take.
void plainMiddle(const std::string &s1, const std::string &s2, std::vector<std::string> &out)
{
    const size_t l1 = s1.size(), l2 = s2.size();
    if (l1 < l2 && l1 > 0) {
        if (const size_t t = s2.find(s1); t != std::string::npos) {
            out.insert(out.end(), {"", s2.substr(0, t), s1, s2.substr(t, l1), "", s2.substr(t + l1)});
            return;
        }
    }
    if (l2 < l1 && l2 > 0) {
        if (const size_t t = s1.find(s2); t != std::string::npos) {
            out.insert(out.end(), {s1.substr(0, t), "", s1.substr(t, l2), s2, s1.substr(t + l2), ""});
            return;
        }
    }
    if (l1 < 4 || l2 < 4) {
        out.insert(out.end(), {s1, s2});
        return;
    }
    size_t minlen = 2, best1 = 0, best2 = 0, bestLen = 0;
    bool found = false;
    for (size_t t = 0, u = 2; u < l1; ++t, ++u) {
        const size_t i = s2.find(s1.substr(t, u - t + 1));
        if (i == std::string::npos)
            continue;
        size_t p1 = u + 1, p2 = i + minlen + 1;
        while (p1 < l1 && p2 < l2 && s1[p1] == s2[p2]) {
            ++p1;
            ++p2;
        }
        found = true;
        best1 = t;
        best2 = i;
        bestLen = p1 - t;
        minlen = bestLen;
        u = t + minlen;
    }
    if (!found) {
        out.insert(out.end(), {s1, s2});
        return;
    }
    plainMiddle(s1.substr(0, best1), s2.substr(0, best2), out);
    out.insert(out.end(), {s1.substr(best1, bestLen), s2.substr(best2, bestLen)});
    plainMiddle(s1.substr(best1 + bestLen), s2.substr(best2 + bestLen), out);
}

std::vector<std::string> plainDiffStrings(const std::string &a, const std::string &b)
{
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    size_t ta = a.size(), tb = b.size();
    if (head < a.size() && head < b.size())
        while (ta > head && tb > head && a[ta - 1] == b[tb - 1]) {
            --ta;
            --tb;
        }
    if (ta == head && tb == head)
        return {a, b};
    std::vector<std::string> out{a.substr(0, head), b.substr(0, head)};
    plainMiddle(a.substr(head, ta - head), b.substr(head, tb - head), out);
    out.insert(out.end(), {a.substr(ta), b.substr(tb)});
    return out;
}

} // namespace

TEST(DiffStrings, IndexedSearchOfLongLinesFindsWhatAScanFinds)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        std::string a;
        for (int k = 0; k < 1200; ++k)
            a += "abcd "[rng() % 5];
        std::string b = a;
        for (int edit = 0; edit < 8; ++edit) {
            const size_t at = rng() % b.size();
            if (rng() % 2)
                b.insert(at, 1 + rng() % 4, 'X');
            else
                b.erase(at, 1 + rng() % 4);
        }
        EXPECT_EQ(diffStrings(StringOptions{}, a, b), plainDiffStrings(a, b));
    }
}
