// diffFiles, diffLists and compareFiles on small files written by the tests.

#include "enginetest.h"

#include "engine/diff.h"
#include "engine/error.h"

#include <random>
#include <zlib.h>

using namespace kelvo::engine;
using namespace kelvo::engine::test;

namespace {

std::vector<std::string> numbered(int count, const std::string &prefix = "line ")
{
    std::vector<std::string> out;
    for (int k = 1; k <= count; ++k)
        out.push_back(prefix + std::to_string(k));
    return out;
}

std::string repeatLines(int count, const std::string &line)
{
    std::string out;
    for (int k = 0; k < count; ++k)
        out += line + "\n";
    return out;
}

// One comparison: a and b are the contents of the two files, not their names. expected is a
// pointer that owns nothing, so the text behind it has to live until runCases returns.
struct FileCase
{
    const char *name;
    std::vector<std::string> opts;
    std::string a, b;
    const char *expected;
};

// Runs each case even after an earlier one has failed, since EXPECT_EQ does not leave the loop;
// the trace adds the case name to the failure message.
void runCases(const std::vector<FileCase> &cases)
{
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diffText(c.opts, c.a, c.b), c.expected);
    }
}

} // namespace

// A change record is {first line in file 1, number of lines, first line in file 2, number of
// lines}, counted from 1. A count of 0 marks a pure insertion or deletion, and its line number is
// then the line before which the other file's lines belong.
TEST(DiffFiles, LineCoreCases)
{
    std::vector<std::string> ten = numbered(10);
    std::vector<std::string> inserted = ten, deleted = ten, changed = ten;
    inserted.insert(inserted.begin() + 5, "new");
    deleted.erase(deleted.begin() + 5);
    changed[5] = "other";
    runCases({
        {"two empty files", {}, "", "", ""},
        {"empty first file", {}, "", lines({"a", "b", "c"}), "{1 0 1 3}"},
        {"empty second file", {}, lines({"a", "b", "c"}), "", "{1 3 1 0}"},
        {"identical files", {}, lines(ten), lines(ten), ""},
        {"insertion after line 5", {}, lines(ten), lines(inserted), "{6 0 6 1}"},
        {"deletion of line 6", {}, lines(ten), lines(deleted), "{6 1 6 0}"},
        {"change of line 6", {}, lines(ten), lines(changed), "{6 1 6 1}"},
        {"missing final line end", {}, "a\nb\nc", "a\nb\nc\n", ""},
        {"CR LF against LF", {}, "a\r\nb\r\nc\r\n", "a\nb\nc\n", ""},
        {"CR alone ends a line", {}, "a\rb\rc", "a\nb\nc\n", ""},
        {"CR at the very end of the file", {}, "a\rb\r", "a\nb\n", ""},
        {"CR LF at the very end of the file", {}, "a\r\n", "a", ""},
        {"an empty line matches the first empty line", {}, lines({"A", "", "B"}),
         lines({"A", "", "", "B"}), "{3 0 3 1}"},
        {"exact match wins over an equivalent one", {"-b"}, lines({"x", "a b"}),
         lines({"x", "a  b", "a b"}), "{2 0 2 1}"},
        {"peer linked after the pending candidate", {}, lines({"a", "b", "b", "a"}),
         lines({"c", "b", "b", "b", "a", "b"}), "{1 1 1 1} {4 0 4 1} {5 0 6 1}"},
        // "neugfmg" and "lmkgpei" have the same raw hash.
        {"hash collision is a change", {}, lines({"x", "neugfmg", "y"}),
         lines({"x", "lmkgpei", "y"}), "{2 1 2 1}"},
        {"a leading NUL leaves the hash unchanged: reported as a change", {},
         std::string("\0x\n", 3), "x\n", "{1 1 1 1}"},
        {"NUL bytes are text", {}, std::string("a\0b\nz\n", 6), std::string("a\0c\nz\n", 6),
         "{1 1 1 1}"},
        {"invalid UTF-8 reads as Latin-1", {}, "caf\xe9\n", "caf\xc3\xa9\n", ""},
    });
}

// The match style returns two parallel lists, the matched line numbers of the first file and those
// of the second, so both have the same length.
TEST(DiffFiles, MatchResult)
{
    EXPECT_EQ(diffText({"-result", "match"}, lines({"a", "b", "c"}), lines({"a", "b", "c"})),
              "{1 2 3} {1 2 3}");
    // Both the option and its value may be shortened. "a" pairs 1-1 and "c" pairs 3-2, while "x"
    // and "d" appear in neither list.
    EXPECT_EQ(diffText({"-res", "m"}, lines({"a", "x", "c"}), lines({"a", "c", "d"})),
              "{1 3} {1 2}");
    EXPECT_EQ(diffText({"-result", "match"}, lines({"a"}), lines({"b"})), "{} {}");
    // A Tcl list puts braces only around elements that need them: a one-number list is a bare 1,
    // whereas the empty lists above must be written {}.
    EXPECT_EQ(diffText({"-result", "match"}, lines({"a"}), lines({"a"})), "1 1");
}

TEST(DiffFiles, LineEquivalenceOptions)
{
    runCases({
        {"trailing blank differs by default", {}, lines({"a b"}), lines({"a b "}), "{1 1 1 1}"},
        {"trailing blank equal under -w", {"-w"}, lines({"a b"}), lines({"a b "}), ""},
        {"trailing blank still differs under -b", {"-b"}, lines({"a b"}), lines({"a b "}),
         "{1 1 1 1}"},
        {"inner blank run under -b", {"-b"}, lines({"a b"}), lines({"a \t  b"}), ""},
        {"leading blanks under -b", {"-b"}, lines({"a b"}), lines({"    a b"}), ""},
        {"no whitespace at all under -w", {"-w"}, lines({"ab"}), lines({" a\tb "}), ""},
        {"digits under -nodigit", {"-nodigit"}, lines({"x 12 y", "v1.2"}),
         lines({"x 345 y", "v10.20"}), ""},
        {"digits differ without -nodigit", {}, lines({"x 12 y"}), lines({"x 345 y"}),
         "{1 1 1 1}"},
        {"-w with -nodigit joins digit runs", {"-w", "-nodigit"}, lines({"1 2"}), lines({"12"}),
         ""},
        {"ASCII case under -nocase", {"-nocase"}, lines({"Hello World"}),
         lines({"hello WORLD"}), ""},
        {"-i is -nocase", {"-i"}, lines({"ABC"}), lines({"abc"}), ""},
        {"non-ASCII case stays a change", {"-nocase"}, lines({"\xc3\x89t\xc3\xa9"}),
         lines({"\xc3\xa9t\xc3\xa9"}), "{1 1 1 1}"},
        {"non-ASCII space stays a change under -w", {"-w"}, lines({"a\xc2\xa0" "b"}),
         lines({"ab"}), "{1 1 1 1}"},
        {"rewrite of the first file only", {"-regsubleft", "^old: {}"},
         lines({"old:alpha", "beta"}), lines({"alpha", "beta"}), ""},
        {"rewrite of the second file only", {"-regsubright", "[0-9]+ N"},
         lines({"id N", "x"}), lines({"id 42", "x"}), ""},
        {"rewrite of both files with submatches", {"-regsub", "{(\\w+)=(\\w+)} {\\2=\\1}"},
         lines({"a=b"}), lines({"b=a"}), "{1 1 1 1}"},
        {"plain substring rewrite under -nocase", {"-nocase", "-regsub", "FOO bar"},
         lines({"xfoox"}), lines({"XBARX"}), ""},
        {"rewrites apply in order", {"-regsubleft", "a b b c"}, lines({"a"}), lines({"c"}),
         ""},
        {"invalid pattern rewrites nothing", {"-regsub", "( x"}, lines({"(a"}),
         lines({"xa"}), "{1 1 1 1}"},
        {"range limits both files", {"-range", "2 3 2 3"}, lines({"A", "B", "C", "D"}),
         lines({"A", "X", "C", "Y"}), "{2 1 2 1}"},
        {"empty range resets to whole files", {"-range", "2 3 2 3", "-range", ""},
         lines({"A", "B", "C", "D"}), lines({"A", "X", "C", "Y"}), "{2 1 2 1} {4 1 4 1}"},
        {"range start lines before the range are never matched", {"-range", "2 3 2 3"},
         lines({"A", "B", "C"}), lines({"B", "A", "C"}), "{2 1 2 1}"},
        {"lines before the first range get no class", {"-noempty", "-range", "3 4 1 4"},
         lines({"p1", "p2", "", "x"}), lines({"", "", "x", ""}), "{4 0 2 1} {5 0 4 1}"},
    });
}

TEST(DiffFiles, ForbiddenLines)
{
    std::string a = repeatLines(149, "") + "left\n" + repeatLines(150, "");
    std::string b = repeatLines(149, "") + "right\n" + repeatLines(150, "");
    runCases({
        {"300 empty lines against the pivot", {}, a, b, "{150 1 150 1}"},
        {"a smaller pivot gives the same", {"-pivot", "5"}, a, b, "{150 1 150 1}"},
        {"empty lines do not anchor under -noempty", {"-noempty"},
         lines({"a", "", "b", "", "c"}), lines({"x", "", "y", "", "z"}),
         "{1 1 1 1} {3 1 3 1} {5 1 5 1}"},
        {"whitespace-only lines are empty under -b -noempty", {"-b", "-noempty"},
         lines({"a", "  ", "b"}), lines({"a", "", "b"}), ""},
        {"a single forbidden line in a gap", {"-pivot", "1"}, lines({"x", "}", "y"}),
         lines({"}", "x", "}", "y", "}"}), "{1 0 1 1} {4 0 5 1}"},
    });
}

TEST(DiffFiles, Alignment)
{
    const std::string ten = lines(numbered(10, "L"));
    runCases({
        {"an aligned pair of different lines faces each other", {"-align", "3 5"}, ten, ten,
         "{3 0 3 2} {3 1 5 1} {4 2 6 0}"},
        {"aligned equal lines stay matched", {"-align", "4 4"}, ten, ten, ""},
        {"pairs are sorted", {"-align", "5 9 3 4"}, ten, ten,
         diffText({"-align", "3 4 5 9"}, ten, ten).c_str()},
        {"a pair not after the previous one is dropped", {"-align", "3 4 2 8"}, ten, ten,
         diffText({"-align", "2 8"}, ten, ten).c_str()},
    });
    // Alignment {5 9}: no first-file line before 5 is matched at or after 9.
    std::vector<std::string> a = numbered(12, "L");
    std::vector<std::string> b = {"x", "x", "x", "x", "x", "x", "x", "x", "y",
                                  "L1", "L2", "L3", "L4"};
    // The match list holds only line numbers, so it stays usable after the temporary directory has
    // gone out of scope.
    const MatchList m = [&] {
        TempDir dir;
        DiffOptions o = parseDiffOptions({"-align", "5 9"});
        return matchFiles(o, dir.write("a", lines(a)), dir.write("b", lines(b)));
    }();
    // lines1 and lines2 run in parallel, so the same index gives both halves of a pair.
    for (size_t k = 0; k < m.lines1.size(); ++k)
        if (m.lines1[k] < 5) {
            EXPECT_LT(m.lines2[k], 9);
        }
}

TEST(DiffFiles, OptionErrors)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> opts;
        const char *message;
    };
    // All of these errors come from parsing alone, before a file is named. Some inputs break two
    // rules to fix which check runs first: "x" as a range is neither four elements nor an integer,
    // and the count wins. A missing value also has two wordings, "missing value" for the list
    // options and the usage line for -pivot and -result.
    const Case cases[] = {
        {"pivot below 1", {"-pivot", "0"}, "Pivot must be at least 1"},
        {"pivot not an integer", {"-pivot", "x"}, "expected integer but got \"x\""},
        {"range of three", {"-range", "1 2 3"}, "bad range"},
        {"range element below 1", {"-range", "1 0 1 2"}, "bad range"},
        {"range element not an integer", {"-range", "1 x 1 2"},
         "expected integer but got \"x\""},
        {"range count checked first", {"-range", "x"}, "bad range"},
        {"range not a list", {"-range", "{1"}, "unmatched open brace in list"},
        {"odd alignment", {"-align", "3"}, "bad align"},
        {"alignment below 1", {"-align", "0 1"}, "bad align"},
        {"regsub not a list", {"-regsub", "\"a"}, "unmatched open quote in list"},
        {"missing alignment value", {"-align"}, "missing value"},
        {"missing range value", {"-range"}, "missing value"},
        {"missing regsubleft value", {"-regsubleft"}, "missing value"},
        {"missing pivot value", {"-pivot"}, "wrong # args: should be \"diffFiles ?opts? file1 file2\""},
        {"missing result value", {"-result"}, "wrong # args: should be \"diffFiles ?opts? file1 file2\""},
        {"bad result style", {"-result", "x"}, "bad result style \"x\": must be diff or match"},
        {"ambiguous option", {"-n"},
         "ambiguous option \"-n\": must be -b, -w, -i, -nocase, -align, -encoding, -range, "
         "-noempty, -nodigit, -pivot, -regsub, -regsubleft, -regsubright, -result, "
         "-translation, or -gz"},
        {"unknown option", {"-q"},
         "bad option \"-q\": must be -b, -w, -i, -nocase, -align, -encoding, -range, "
         "-noempty, -nodigit, -pivot, -regsub, -regsubleft, -regsubright, -result, "
         "-translation, or -gz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { parseDiffOptions(c.opts); }), c.message);
    }
    // Unique prefixes and repeated options.
    const DiffOptions o = parseDiffOptions(
        {"-noe", "-nod", "-piv", "7", "-piv", "9", "-regsubl", "a b", "-regsub", "c d"});
    // -noempty sets a field of its own and is not part of the ignore flags, which is why ignore
    // below holds the digit flag alone.
    EXPECT_TRUE(o.noempty);
    EXPECT_EQ(o.ignore, unsigned(IgnoreDigits));
    // A repeated -pivot replaces the earlier value.
    EXPECT_EQ(o.pivot, 9);
    // Rewrite rules add up instead of replacing each other, and -regsub appends to both sides. The
    // left list therefore keeps "a b" from -regsubl and gains "c d", while the right one has only
    // "c d". The full name -regsub is accepted although it is also a prefix of two longer options.
    EXPECT_EQ(o.regsubLeft, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(o.regsubRight, (std::vector<std::string>{"c", "d"}));
}

TEST(DiffFiles, ChannelOptions)
{
    // Each character takes two bytes, low byte first, so the 8 bytes are two lines of one letter
    // each. The lengths are given because the text is full of NUL bytes.
    const std::string utf16a("A\0\n\0B\0\n\0", 8), utf16b("A\0\n\0C\0\n\0", 8);
    // The expected counts follow from where each mode splits. Under cr the second file has no CR
    // and is one single line, hence two lines against one. Under crlf the lone CR stays inside
    // "b\rc", so one line faces the two lines "b" and "c". Under binary each byte is a character
    // of its own, so the two spellings of the accented letter no longer agree.
    runCases({
        {"-translation lf keeps CR in the line", {"-translation", "lf"}, "x\r\ny\r\n",
         "x\ny\n", "{1 2 1 2}"},
        {"CR is whitespace for -w", {"-translation", "lf", "-w"}, "x\r\ny\r\n", "x\ny\n", ""},
        {"-translation cr splits at CR only", {"-translation", "cr"}, "a\rb\r", "a\nb\n",
         "{1 2 1 1}"},
        {"-translation crlf splits at CR LF only", {"-translation", "crlf"}, "a\r\nb\rc\r\n",
         "a\r\nb\r\nc\r\n", "{2 1 2 2}"},
        {"-translation binary", {"-translation", "binary"}, "caf\xc3\xa9\n", "caf\xe9\n",
         "{1 1 1 1}"},
        {"16-bit encoding", {"-encoding", "unicode"}, utf16a, utf16b, "{2 1 2 1}"},
        {"Latin-1 encoding", {"-encoding", "iso8859-1"}, "caf\xe9\n", "caf\xc3\xa9\n",
         "{1 1 1 1}"},
        {"gzip input", {"-gz"}, gzip(lines({"a", "b", "c"})), gzip(lines({"a", "x", "c"})),
         "{2 1 2 1}"},
    });
    EXPECT_EQ(errorOf([] { diffText({"-translation", "bogus"}, "a", "b"); }),
              "bad value for -translation: must be one of auto, binary, cr, lf, crlf, or "
              "platform");
    EXPECT_EQ(errorOf([] { diffText({"-encoding", "bogus"}, "a", "b"); }),
              "unknown encoding \"bogus\"");
    // Only a fragment of the message is checked; a result other than npos means that it was found.
    EXPECT_NE(errorOf([] { diffText({"-gz"}, "plain text\n", "plain text\n"); })
                  .find("error reading"),
              std::string::npos);
}

TEST(DiffFiles, BadInput)
{
    TempDir dir;
    const std::string file = dir.write("f", "a\n");
    const DiffOptions none;
    EXPECT_EQ(errorOf([&] { diffFiles(none, file, dir.file("missing")); }), "bad file");
    EXPECT_EQ(errorOf([&] { diffFiles(none, dir.file("missing"), file); }), "bad file");
    // An empty name gives the path of the directory itself. It exists, so the failure is reported
    // as a read error with the path and not as "bad file".
    EXPECT_EQ(errorOf([&] { diffFiles(none, file, dir.file("")); }),
              "error reading \"" + dir.file("") + "\": illegal operation on a directory");

    // A 10 MB line without a line end.
    const std::string longLine(10 * 1024 * 1024, 'x');
    // The second file differs only in one extra character at the very end, so the whole 10 MB line
    // has to be taken into account to see the change.
    const std::string big1 = dir.write("big1", longLine), big2 = dir.write("big2", longLine + "y");
    EXPECT_TRUE(diffFiles(none, big1, big1).empty());
    EXPECT_EQ(toTclList(diffFiles(none, big1, big2)), "{1 1 1 1}");

    // Binary bytes: every byte value, in lines split wherever LF or CR happens to fall.
    std::string binary;
    // 7919 is odd, so 256 steps in a row run through all 256 byte values once, and 4096 steps do
    // so 16 times. The largest product, 4095 * 7919, is about 32 million and fits an int.
    for (int k = 0; k < 4096; ++k)
        binary.push_back(static_cast<char>((k * 7919) & 0xFF));
    const std::string bin1 = dir.write("bin1", binary);
    std::string other = binary;
    // Byte 2000 is 0x30 and becomes 0x31. Neither is CR or LF, so the split into lines stays the
    // same and just the content of one line changes.
    other[2000] ^= 0x01;
    const std::string bin2 = dir.write("bin2", other);
    EXPECT_TRUE(diffFiles(none, bin1, bin1).empty());
    EXPECT_FALSE(diffFiles(none, bin1, bin2).empty());
}

TEST(DiffFiles, CandidatesOverTheBudgetFailTheComparison)
{
    // Lines of three kinds and an unbounded pivot: nearly every pair of equal lines is a
    // candidate, and the reachable ones outgrow a budget of a few hundred.
    std::mt19937 rng(5);
    // The seed is fixed, so each run compares the same files. With three kinds of line about a
    // third of the 300 * 300 pairs are equal, some 30000.
    std::string a, b;
    for (int k = 0; k < 300; ++k) {
        a += std::string(1, char('a' + rng() % 3)) + "\n";
        b += std::string(1, char('a' + rng() % 3)) + "\n";
    }
    TempDir dir;
    const std::string f1 = dir.write("a", a), f2 = dir.write("b", b);
    // The value is close to the largest 32-bit int, 2147483647; a bigger one might not fit the
    // option.
    const DiffOptions max = parseDiffOptions({"-pivot", "2000000000"});
    // The result under the default limits is the reference for the roomy budget below.
    const std::string whole = toTclList(diffFiles(max, f1, f2));
    {
        // The last limit is 300 * 28 = 8400, far less than a megabyte, yet the message speaks of 1
        // MB. The scope object has to live through both comparisons in this block, and the braces
        // end it before the next limits are set.
        CandidateLimitsScope tight({64, 0, 300 * 28});
        EXPECT_EQ(errorOf([&] { diffFiles(max, f1, f2); }),
                  "comparison too large: its candidate matches need more than 1 MB; use a "
                  "smaller pivot");
        // A small pivot leaves these lines to the gap passes, well within the budget.
        EXPECT_NO_THROW(diffFiles(parseDiffOptions({"-pivot", "10"}), f1, f2));
    }
    {
        // A budget that is large enough, here 1048576, must not influence the result at all.
        CandidateLimitsScope roomy({64, 0, size_t(1) << 20});
        EXPECT_EQ(toTclList(diffFiles(max, f1, f2)), whole);
    }
}

TEST(DiffLists, Cases)
{
    // Chooses the function by the parsed result style, so each check below gives only options and
    // lists, whichever of the two results it expects.
    auto run = [](const std::vector<std::string> &opts, const std::vector<std::string> &a,
                  const std::vector<std::string> &b) {
        const DiffOptions o = parseListOptions(opts);
        return o.resultStyle == ResultStyle::Match ? toTclList(matchLists(o, a, b))
                                                   : toTclList(diffLists(o, a, b));
    };
    // List positions count from 0, unlike the line numbers of diffFiles: the changed second
    // element is reported at 1.
    EXPECT_EQ(run({}, {"a", "b", "c"}, {"a", "x", "c"}), "{1 1 1 1}");
    EXPECT_EQ(run({}, {}, {"a"}), "{0 0 0 1}");
    EXPECT_EQ(run({}, {"a"}, {}), "{0 1 0 0}");
    EXPECT_EQ(run({"-nocase"}, {"A"}, {"a"}), "");
    // "b" moves from position 1 to 0 and "c" from 2 to 1; "a" has no partner and is left out of
    // both lists.
    EXPECT_EQ(run({"-result", "match"}, {"a", "b", "c"}, {"b", "c"}), "{1 2} {0 1}");
    // The hash stops at a newline; the confirmation compares whole elements.
    EXPECT_EQ(run({"-b"}, {"a\nX"}, {"a\nY"}), "{0 1 0 1}");
    EXPECT_EQ(errorOf([] { parseListOptions({"-result"}); }),
              "wrong # args: should be \"diffLists ?opts? list1 list2\"");
    // The list functions know fewer options than diffFiles, so a valid file option such as -pivot
    // is rejected here.
    EXPECT_EQ(errorOf([] { parseListOptions({"-pivot"}); }),
              "bad option \"-pivot\": must be -b, -w, -i, -nocase, -noempty, -nodigit, or "
              "-result");
}

TEST(CompareFiles, Cases)
{
    TempDir dir;
    const std::string a = dir.write("a", "hello\nworld\n");
    const std::string same = dir.write("same", "hello\nworld\n");
    // Has the same length as the first file, so comparing sizes cannot reveal the change.
    const std::string changed = dir.write("changed", "hello\nwprld\n");
    const std::string crlf = dir.write("crlf", "hello\r\nworld\r\n");
    // These two differ only after the NUL byte. A comparison that stopped there as for C strings
    // would call them equal, and without the explicit length the files themselves would end at
    // "ab".
    const std::string zero1 = dir.write("z1", std::string("ab\0cd", 5));
    const std::string zero2 = dir.write("z2", std::string("ab\0ce", 5));
    CompareFilesOptions text;
    CompareFilesOptions binary = parseCompareFilesOptions({"-translation", "binary"});
    EXPECT_TRUE(compareFiles(text, a, same));
    EXPECT_FALSE(compareFiles(text, a, changed));
    // A directory counts as different and raises no error, whereas the missing file further down
    // does.
    EXPECT_FALSE(compareFiles(text, a, dir.file("")));
    EXPECT_TRUE(compareFiles(text, a, crlf));
    // The same pair is equal as text; in binary the CR bytes count.
    EXPECT_FALSE(compareFiles(binary, a, crlf));
    EXPECT_FALSE(compareFiles(binary, zero1, zero2));
    EXPECT_TRUE(compareFiles(binary, zero1, zero1));
    EXPECT_TRUE(compareFiles(parseCompareFilesOptions({"-ignorekey"}), a, changed));
    EXPECT_EQ(errorOf([&] { compareFiles(text, a, dir.file("missing")); }), "bad file");
    EXPECT_EQ(errorOf([&] { compareFiles(parseCompareFilesOptions({"-encoding", "nope"}), a, a); }),
              "unknown encoding \"nope\"");
    // The shortened name is recognised as -encoding, so the complaint is about its missing value,
    // with the usage line of compareFiles.
    EXPECT_EQ(errorOf([] { parseCompareFilesOptions({"-enc"}); }),
              "wrong # args: should be \"compareFiles ?opts? file1 file2\"");
}

TEST(DiffFiles, BlockBoundaries)
{
    // Line ends and multi-byte characters that straddle the reader's 256 KiB blocks.
    constexpr size_t kBlock = 256 * 1024;
    TempDir dir;
    // The shift moves the special bytes back from the block end one at a time. At 0 the CR is the
    // last byte of the first block and the LF the first byte of the next; at 1 both still fit into
    // the first block.
    for (size_t shift : {0, 1, 2, 3}) {
        SCOPED_TRACE(shift);
        std::string crlf(kBlock - 1 - shift, 'x'); // CR LF across the block end
        crlf += "\r\nsecond\r\n";
        std::string lf(kBlock - 1 - shift, 'x');
        lf += "\nsecond\n";
        EXPECT_TRUE(diffFiles(DiffOptions{}, dir.write("crlf", crlf), dir.write("lf", lf)).empty());

        // At shift 0 the two-byte character is cut in half. The four-byte one begins two bytes
        // later, so it is cut after its first byte at shift 2 and after its second at shift 3.
        std::string accented(kBlock - 1 - shift, 'y'); // a two- and a four-byte character
        accented += "\xc3\xa9\xf0\x9f\x98\x80\n";
        // The stray byte is one byte shorter than the two-byte form, so in this file the four-byte
        // character is cut at other shifts: after one byte at 1, two at 2 and three at 3.
        std::string latin1(kBlock - 1 - shift, 'y'); // the same text, é as a stray byte
        latin1 += "\xe9\xf0\x9f\x98\x80\n";
        EXPECT_TRUE(diffFiles(DiffOptions{}, dir.write("u1", accented), dir.write("u2", latin1)).empty());
        const std::vector<Change> one =
            diffFiles(DiffOptions{}, dir.write("u3", accented), dir.write("u4", latin1 + "z\n"));
        EXPECT_EQ(toTclList(one), "{2 0 2 1}");
    }
    // A 16-bit encoding whose units straddle blocks: the same text as UTF-8.
    std::string utf16, utf8;
    // Writes the same letters in both encodings, with a line end after every 1000, so 70000
    // letters make exactly 70 complete lines.
    for (int k = 0; k < 70000; ++k) {
        const char c = static_cast<char>('a' + k % 26);
        utf16 += c;
        utf16 += '\0';
        utf8 += c;
        if (k % 1000 == 999) {
            utf16 += std::string("\n\0", 2);
            utf8 += '\n';
        }
    }
    const DiffOptions wide = parseDiffOptions({"-encoding", "unicode"});
    const std::string f16 = dir.write("w16", utf16), f8 = dir.write("w8", utf8);
    const MatchList m16 = matchFiles(wide, f16, f16);
    const MatchList m8 = matchFiles(DiffOptions{}, f8, f8);
    // Each file is matched with itself, so all 70 lines pair up and the two encodings must give
    // the same line numbers.
    EXPECT_EQ(m16, m8);
    EXPECT_EQ(m16.lines1.size(), 70u);
    // compareFiles reads the same way: CR LF against LF is equal as text.
    EXPECT_TRUE(compareFiles(CompareFilesOptions{}, dir.write("c1", std::string(kBlock - 1, 'q') + "\r\nz"),
                             dir.write("c2", std::string(kBlock - 1, 'q') + "\nz")));
}

TEST(DiffFiles, LargeFilesReadTwoAtOnce)
{
    // Files large enough to be read by several threads, against the same comparison made on
    // one thread (a regular-expression rule that never matches keeps the reading on the
    // interpreter's thread). Colliding lines ("neugfmg" and "lmkgpei" hash alike) must still
    // be told apart by the confirming pass, and the batches of the second file's lines
    // must line up with the first file's across many batch boundaries.
    std::mt19937 rng(7);
    std::vector<std::string> a, b;
    for (int k = 0; k < 40000; ++k) {
        // Kinds 0 to 9 are empty lines and 10 to 19 closing braces, so many lines repeat. Kinds
        // 20, 21 and 22 are ordinary statements that are edited in the second file: a line
        // inserted before, the line dropped, or the line indented by two blanks. Each hits about
        // one line in a hundred.
        const int kind = static_cast<int>(rng() % 100);
        std::string line = kind < 10 ? "" : kind < 20 ? "    }" : "statement " + std::to_string(rng() % 5000);
        a.push_back(line);
        if (kind == 20)
            b.push_back("inserted " + std::to_string(k));
        if (kind != 21)
            b.push_back(kind == 22 ? "  " + line : line);
        // Places 41 colliding pairs, at k = 0, 997 and so on up to 39880, spread over the whole
        // length of the files.
        if (k % 997 == 0) {
            a.push_back("neugfmg");
            b.push_back("lmkgpei");
        }
    }
    TempDir dir;
    const std::string f1 = dir.write("a", lines(a)), f2 = dir.write("b", lines(b));
    for (const std::vector<std::string> &opts :
         {std::vector<std::string>{}, {"-b"}, {"-w", "-noempty"}, {"-range", "100 30000 90 31000"},
          {"-regsubleft", "{statement} {stmt}", "-regsubright", "{statement} {stmt}"}}) {
        SCOPED_TRACE(::testing::PrintToString(opts));
        std::vector<std::string> serial = opts;
        // Appended last, so the rules under test have already been applied when this one looks for
        // a line holding just the character 1.
        serial.insert(serial.end(), {"-regsub", "{^\\x01$} {}"});
        const std::string twoAtOnce = toTclList(diffFiles(parseDiffOptions(opts), f1, f2));
        const std::string oneAtATime = toTclList(diffFiles(parseDiffOptions(serial), f1, f2));
        EXPECT_EQ(twoAtOnce, oneAtATime);
        // Makes sure that there are changes at all; two empty results would be equal too and prove
        // nothing.
        EXPECT_NE(twoAtOnce.find(' '), std::string::npos);
        const MatchList match = matchFiles(parseDiffOptions(opts), f1, f2);
        // Line numbers start at 1 and the vector at 0, hence the - 1. "neugfmg" never occurs in
        // the second file, so a match for it could only come from the equal hash.
        for (size_t k = 0; k < match.lines1.size(); ++k)
            ASSERT_EQ(a[match.lines1[k] - 1] == "neugfmg", false) << "a colliding pair was matched";
    }

    // Errors come in the order of a run on one thread: the second file's first.
    const std::string bad1 = dir.write("bad1", std::string(300000, 'x')),
                      bad2 = dir.write("bad2", std::string(300000, 'y'));
    const DiffOptions gz = parseDiffOptions({"-gz"});
    // Neither file is gzip data, so both reads fail, and the path in the message tells which error
    // was passed on.
    EXPECT_NE(errorOf([&] { diffFiles(gz, bad1, bad2); }).find(bad2), std::string::npos);
    const std::string good = dir.write("good.gz", gzip(lines(a)));
    // With a readable second file the error of the first one must still come through.
    EXPECT_NE(errorOf([&] { diffFiles(gz, bad1, good); }).find(bad1), std::string::npos);
    EXPECT_EQ(errorOf([&] { diffFiles(gz, dir.file("missing"), good); }), "bad file");
}

TEST(DiffFiles, LargeFilesReadInPieces)
{
    // Inputs of a few megabytes are read in pieces that start just after an LF, on as many
    // threads as there are processors, and confirmed in runs of pieces. The results must
    // be those of a reading on one thread (forced by a rule that never matches), whatever
    // falls at the cuts: CR LF and lone CRs, bytes that are not UTF-8, NULs, lines far
    // longer than a piece, a file without its last LF.
    std::mt19937 rng(31);
    // Empty lines and braces make up a quarter of the text and repeat often, while the calls are
    // mostly distinct. The lambdas here share one generator, so changing the order or number of
    // calls changes all data produced afterwards.
    auto sourceLine = [&](int k) {
        const int kind = static_cast<int>(rng() % 100);
        return kind < 10 ? std::string() : kind < 25 ? std::string("    }")
                                                     : "  call(" + std::to_string(rng() % 20000) + ");" + std::to_string(k % 7);
    };
    // Of 200 draws one drops the line, one replaces it, one puts a blank before it and one adds a
    // line after it, so about 650 of 130000 lines meet each edit.
    auto edited = [&](const std::vector<std::string> &a) {
        std::vector<std::string> b;
        for (size_t k = 0; k < a.size(); ++k) {
            const int r = static_cast<int>(rng() % 200);
            if (r == 0)
                continue;
            b.push_back(r == 1 ? "changed" : r == 2 ? " " + a[k] : a[k]);
            if (r == 3)
                b.push_back("inserted " + std::to_string(k));
        }
        return b;
    };
    // Draws a line end at random for each line; the final line gets one only if last is set.
    auto join = [&](const std::vector<std::string> &v, const std::vector<std::string> &ends, bool last) {
        std::string out;
        for (size_t k = 0; k < v.size(); ++k) {
            out += v[k];
            if (k + 1 < v.size() || last)
                out += ends[rng() % ends.size()];
        }
        return out;
    };
    // One kind of file content; every option list in options is run on the same pair of files.
    struct Case
    {
        const char *name;
        std::vector<std::string> ends;
        bool lastEnd;
        std::string spoil; // put at random places of both files
        int longEvery;     // every so many lines one of 300,000 characters (0: none)
        std::vector<std::vector<std::string>> options;
    };
    const std::vector<Case> cases = {
        {"LF", {"\n"}, true, "", 0,
         {{"-w", "-i", "-noempty"}, {"-range", "50 100000 40 110000"}, {"-regsub", "call xyz"}}},
        {"CR LF, lone CR and LF", {"\r\n", "\r", "\n"}, true, "", 0,
         {{}, {"-translation", "lf"}, {"-align", "1000 1010 60000 60001"}}},
        {"bytes that are not UTF-8 and NULs", {"\n"}, false, std::string("\xff\xc3\0\xe2\x82\r", 6), 0,
         {{"-nodigit"}, {"-translation", "binary"}}},
        {"lines longer than a piece", {"\n", "\r\n"}, true, "", 9000, {{"-b"}}},
    };
    TempDir dir;
    for (const Case &c : cases) {
        std::vector<std::string> a;
        // Testing longEvery first keeps the remainder from dividing by 0. With 9000 the long lines
        // fall at k = 5, 9005 and so on up to 126005, which makes 15 lines or 4.5 million
        // characters.
        for (int k = 0; k < 130000; ++k)
            a.push_back(c.longEvery && k % c.longEvery == 5 ? std::string(300000, 'a' + k % 3) : sourceLine(k));
        const std::vector<std::string> b = edited(a);
        std::string ta = join(a, c.ends, c.lastEnd), tb = join(b, c.ends, c.lastEnd);
        // Puts 300 fragments of one or two bytes into each file, at positions drawn separately, so
        // the two files are damaged in different places. The fragments can cut a multi-byte
        // sequence short or add a CR, and so a line end. An empty spoil skips the loop, and with
        // it a remainder by 0.
        for (std::string *t : {&ta, &tb})
            for (size_t k = 0; !c.spoil.empty() && k < 300; ++k)
                t->insert(rng() % t->size(), c.spoil.substr(rng() % c.spoil.size(), 1 + rng() % 2));
        const std::string f1 = dir.write("a", ta), f2 = dir.write("b", tb);
        // The limit is 1572864 bytes. The plain LF case averages about 12.6 bytes a line, some
        // 1.64 million in all, so fewer or shorter lines would soon trip this check instead of
        // quietly testing files too small to be cut up.
        ASSERT_GT(ta.size(), size_t(3) << 19);
        for (const std::vector<std::string> &opts : c.options) {
            SCOPED_TRACE(std::string(c.name) + " " + ::testing::PrintToString(opts));
            // The change records tell the matched pairs too.
            std::vector<std::string> serial = opts;
            serial.insert(serial.end(), {"-regsub", "{^\\x01$} {}"});
            const std::string pieces = toTclList(diffFiles(parseDiffOptions(opts), f1, f2));
            EXPECT_EQ(pieces, toTclList(diffFiles(parseDiffOptions(serial), f1, f2)));
            // As a guard against two empty results, at least one change must be reported.
            EXPECT_NE(pieces.find(' '), std::string::npos);
        }
    }
}
