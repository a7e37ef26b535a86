// diffStrings and diffStrings2 on named cases.

#include "enginetest.h"

#include "engine/error.h"
#include "engine/strings.h"
#include "script/tcllist.h"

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
