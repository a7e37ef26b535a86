// The literal every match of an expression holds, and the match test that relies on it.

#include "script/encoding.h"
#include "script/regexp.h"
#include "script/requiredliteral.h"
#include "script/tclinterp.h"
#include "script/tcllist.h"

#include <gtest/gtest.h>

using namespace kelvo::script;

TEST(RequiredLiteral, ReadFromThePattern)
{
    struct Case
    {
        const char *pattern;
        bool nocase;
        const char *literal; // nullptr: none
    };
    // A literal counts only if no match can do without it. In "abc?d" the c may be missing, which
    // leaves "ab"; of the equally long "a" and "c" in "ab*c" the first is given. Without regard to
    // case the literal is in lower case and stops before a non-ASCII letter, so "cafés" gives
    // "caf". Alternatives at the top level and constructs that are not read give none, which is
    // always a correct answer, whereas a wrong literal would lose matches.
    static constexpr Case kCases[] = {
        {"^.*?\\m(Apa\\w+).*$", false, "Apa"},
        {"^.*?\\m(Apa\\w+).*$", true, "apa"},
        {"(?i)^.*?\\m(Apa\\w+).*$", false, "apa"},
        {"(?c)Abc", true, "Abc"},
        {"(\\d+)-(\\d+)", false, "-"},
        {"return\\s+(\\w+)", false, "return"},
        {"ab*c", false, "a"},
        {"abc?d", false, "ab"},
        {"x{2}yz", false, "yz"},
        {"x{0,3}yz", false, "yz"},
        {"[abc]def", false, "def"},
        {"[]x]yy", false, "yy"},
        {"[[:alpha:]]zz", false, "zz"},
        {"\\.txt$", false, ".txt"},
        {"(?:foo)bar", false, "foo"},
        {"(foo)?bar", false, "bar"},
        {"(?=ab)cd", false, "cd"},
        {"a(b|c)d", false, "a"},
        {"\\mword\\M", false, "word"},
        {"***=a.b", false, "a.b"},
        {"***:abc", false, "abc"},
        {"(?q)x*y", false, "x*y"},
        {"caf\xc3\xa9s", false, "caf\xc3\xa9s"},
        {"caf\xc3\xa9s", true, "caf"},
        {"foo|bar", false, nullptr},
        {"a*", false, nullptr},
        {".*", false, nullptr},
        {"x\\u0041", false, nullptr},
        {"(a)\\1", false, nullptr},
        {"a{b", false, nullptr},
        {"(?x) a b", false, nullptr},
        {"", false, nullptr},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.pattern);
        const auto lit = requiredLiteral(utf8ToUtf16(c.pattern), c.nocase);
        if (!c.literal) {
            // The message is built only when the check fails, that is when there is a literal, so
            // lit is not dereferenced while empty.
            EXPECT_FALSE(lit) << utf16ToUtf8(lit->text);
            continue;
        }
        ASSERT_TRUE(lit);
        EXPECT_EQ(utf16ToUtf8(lit->text), c.literal);
    }
}

// The prefilter never changes an answer: every pattern on every subject matches as the
// interpreter's own regexp says.
TEST(RequiredLiteral, MatchesAsTheInterpreterDoes)
{
    const char *patterns[] = {"^.*?\\m(Apa\\w+).*$", "(?i)apa\\d", "(\\d+)-(\\d+)",
                              "[A-Z]{2}x", "(?:ab)+c", "\\.TXT", "k", "x|Apa", "\xc3\x89t"};
    // Case pairs outside ASCII are among these: U+212A, the Kelvin sign, has k as its lower-case
    // form, and É pairs with é. A prefilter that folds only ASCII letters could wrongly rule such
    // subjects out.
    const char *subjects[] = {"Apa12", "an apa1", "1-2", "no", "ABx", "ababc", "f.txt",
                              "\xe2\x84\xaa", "K", "", "\xc3\xa9t\xc3\xa9", "\xc3\x89t\xc3\xa9"};
    Interp tcl;
    for (const char *p : patterns) {
        for (bool nocase : {false, true}) {
            auto re = RegExp::compile(utf8ToUtf16(p), nocase);
            ASSERT_TRUE(re) << p;
            for (const char *s : subjects) {
                SCOPED_TRACE(std::string(p) + " on " + s + (nocase ? " -nocase" : ""));
                std::vector<std::string> cmd = {"regexp"};
                if (nocase)
                    cmd.push_back("-nocase");
                // The "--" ends the options, so a pattern is not read as one. mergeList quotes the
                // words, which brings backslashes and brackets through eval unchanged.
                cmd.insert(cmd.end(), {"--", p, s});
                const auto expected = tcl.eval(mergeList(cmd));
                ASSERT_TRUE(expected.ok) << expected.value;
                EXPECT_EQ(re->matches(utf8ToUtf16(s)), expected.value == "1");
            }
        }
    }
}

// Remembered results are the results: one expression fed repeated and new subjects, and a
// changed replacement, answers as a fresh one does each time (fresh ones remember nothing).
TEST(RegExpSubstitute, RepeatedSubjectsGiveTheSameResults)
{
    auto re = RegExp::compile(u"^(\\s*)(\\w+) = (\\d+)", false);
    ASSERT_TRUE(re);
    std::vector<std::pair<std::u16string, std::u16string>> calls;
    // Three rounds over the same five subjects, two of which do not match. The middle round has
    // another replacement: "  x = 1;" gives "  x:=1;" in the first round but "1 x;" in the second,
    // so a result remembered by subject alone would be wrong.
    for (int i = 0; i < 3; ++i)
        for (const char16_t *s : {u"  x = 1;", u"y = 22", u"none", u"  x = 1;", u""})
            calls.emplace_back(s, i == 1 ? u"\\3 \\2" : u"\\1\\2:=\\3");
    // Enough different subjects to make it stop remembering, then repeats again.
    for (int i = 0; i < 9000; ++i)
        calls.emplace_back(u"v" + utf8ToUtf16(std::to_string(i)) + u" = " +
                               utf8ToUtf16(std::to_string(i % 7)),
                           u"\\3");
    // A subject from the first rounds, with the replacement of the long run: the answer has to be
    // "1;".
    calls.emplace_back(u"  x = 1;", u"\\3");
    for (const auto &[subject, replacement] : calls) {
        // Both outputs start with the same marker, so the comparison also covers what happens to
        // the output when nothing matches.
        std::u16string cached = u"untouched", fresh = u"untouched";
        const bool a = re->substituteAll(subject, replacement, cached);
        const bool b = RegExp::compile(u"^(\\s*)(\\w+) = (\\d+)", false)
                           ->substituteAll(subject, replacement, fresh);
        // ASSERT ends the test at the first difference; otherwise one fault could be reported for
        // thousands of subjects.
        ASSERT_EQ(a, b) << utf16ToUtf8(subject);
        ASSERT_EQ(cached, fresh) << utf16ToUtf8(subject);
    }
}
