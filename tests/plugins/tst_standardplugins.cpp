// The standard plugins on small inputs, run through the plugin host as a diff run runs them.

#include "plugintest.h"

#include "plugins/pluginhost.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kelvo::plugins;
using kelvo::test::PluginInput;
using kelvo::test::PluginOutput;
using kelvo::test::readWholeFile;
using kelvo::test::runPreprocess;
using kelvo::test::runProgram;
using kelvo::test::TempDir;

namespace {

// One run of a plugin through check: how it is set up, the text of both sides, and what each side
// must look like afterwards. A plugin that reports a problem as text has that message as its
// expected output.
struct Case
{
    const char *name;
    const char *plugin;
    // Given when the plugin is created, whereas argv reaches it with the input of the run. The csv
    // case with a tab shows the info winning over argv.
    std::string info;
    std::vector<std::string> argv; // the program's arguments as the plugin sees them
    std::string left, right;
    std::string leftOut, rightOut;
    // False in the keyword and nocase cases, whose output serves the comparison only. The same
    // value is expected for both sides.
    bool replaces = true; // PreProcess's result on both sides
    // The default lets the table rows stop after the expected output.
    std::map<std::string, std::string> prefs = {};
};

// A minimal PDF whose one page shows `text` in Helvetica.
std::string tinyPdf(const std::string &text)
{
    // The text goes between the parentheses unescaped, so it must not hold backslashes or
    // unbalanced parentheses.
    const std::string stream = "BT /F1 24 Tf 72 720 Td (" + text + ") Tj ET";
    // Entry i becomes object i + 1, and references such as "2 0 R" are written out by hand, so the
    // order must not change. /Length counts the bytes of the stream alone, without the line ends
    // around it.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
            "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the byte where "N 0 obj" begins. The first
        // is 9, the length of the header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // startxref needs the position of the table itself, so it is noted before the table is
    // written.
    const size_t xref = pdf.size();
    // The table has one entry more than there are objects, because entry 0 is the head of the free
    // list: five objects give "0 6".
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[32];
        // An entry must be exactly 20 bytes: ten digits of offset, five of generation, the letter
        // n, the blanks between them, and a two-byte line end made of a blank and a newline. The
        // first object gives "0000000009 00000 n ".
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

class StandardPlugins : public ::testing::Test
{
protected:
    // Creates the plugin, runs its PreProcess on both sides and compares the text and the replace
    // flags. With allow set the plugin runs privileged, which the pdf plugin needs to start its
    // program.
    void check(const Case &c, bool allow = false)
    {
        SCOPED_TRACE(c.name);
        auto p = createPluginInterp(c.plugin, c.info, allow);
        // A fatal failure leaves only this function, so the caller's loop goes on with the next
        // case.
        ASSERT_TRUE(p) << c.plugin;
        PluginInput in(c.left, c.right);
        in.argv = c.argv;
        in.prefs = c.prefs;
        PluginOutput r;
        // A plugin error is recorded as a failure of this case, so that the exception does not end
        // the whole table.
        try {
            r = runPreprocess(*p, m_dir, in);
        } catch (const PluginError &e) {
            ADD_FAILURE() << e.what();
            return;
        }
        EXPECT_EQ(r.left, c.leftOut);
        EXPECT_EQ(r.right, c.rightOut);
        EXPECT_EQ(r.leftReplaces, c.replaces);
        EXPECT_EQ(r.rightReplaces, c.replaces);
    }
    TempDir m_dir;
};

// Arguments for the cases where the separator plays no part: the option is present with an empty
// value.
const std::vector<std::string> kNoSep = {"-sep", ""};

} // namespace

// Every case here must finish normally. Even an info text that is not a valid list ends in a
// message shown as the content of both sides, not in an exception; ErrorsEndTheRun covers the
// errors that are thrown.
TEST_F(StandardPlugins, RewriteBothSides)
{
    // The length is needed because the text holds a NUL, at which a plain C string would end after
    // "ab". The binary case shows that adjacent separators stay together: both newlines end up on
    // one output line, "63 64 0A 0A".
    const std::string bytes("ab\0cd\n\n", 7);
    // Some rows rest on less visible rules. Columns count from 0, and an ignored column is blanked
    // while its separators stay, so ignoring "2 0" turns "a,b,c" into ",b,". Sorting is stable:
    // rows 1 and 3 of the first csv case share the key b and keep their order. A short row has an
    // empty key and so sorts first. The sort plugin compares numbers inside text by value, which
    // puts b9 before b10. The words plugin drops duplicates, so "a b b a" counts each word once.
    const Case cases[] = {
        {"backslash joins continued lines", "backslash", "", kNoSep,
         "set x \\\n    a \\\n  b\nc\n", "last \\", "set x  a  b\nc\n", "last  \n"},

        {"binary: NUL, LF and CR end lines by default", "binary", "", kNoSep, bytes, "x",
         "61 62 00 \n63 64 0A 0A \n", "78 \n"},
        {"binary: -binsep adds the blank", "binary", "", {"-binsep", "0 10 13 32"}, "a b\nc",
         "", "61 20 \n62 0A \n63 \n", ""},
        {"binary: -binsep wins over the info", "binary", "32", {"-binsep", "10"}, "a b\n", "",
         "61 20 62 0A \n", ""},
        {"binary: the info replaces the default", "binary", "98", kNoSep, "abc", "",
         "61 62 \n63 \n", ""},
        {"binary: no list", "binary", "{1", kNoSep, "a", "b",
         "Binary plugin needs parameter to be a list\n",
         "Binary plugin needs parameter to be a list\n"},

        {"csv: a key by name keeps the heading first", "csv", "",
         {"-sep", ",", "-csvkey", "head2"}, "head1,head2,head3\n1,b,x\n2,a,y\n3,b,w\n",
         "head1,head2,head3\n", "head1,head2,head3\n2,a,y\n1,b,x\n3,b,w\n",
         "head1,head2,head3\n"},
        {"csv: ignored columns by number, every line, order kept", "csv", "",
         {"-sep", ",", "-csvignore", "2 0"}, "a,b,c\nd,e,f\n", "x,b,y,z\n", ",b,\n,e,\n",
         ",b,,z\n"},
        {"csv: names ignore and sort, as in the example", "csv", "",
         {"-csvignore", "head3 head5", "-csvkey", "head2", "-sep", ","},
         "head1,head2,head3,head4,head5\n1,z,a,b,c\n2,y,d,e,f\n", "",
         "head1,head2,head3,head4,head5\n2,y,,e,\n1,z,,b,\n", ""},
        {"csv: quoted fields hold separators, line ends and quotes", "csv", "",
         {"-sep", ",", "-csvkey", "name", "-csvignore", "2"},
         "name,note,x\n\"Smith, J\",\"two\nlines\",1\nAdams,\"say \"\"hi\"\"\",2\n", "",
         "name,note,x\nAdams,\"say \"\"hi\"\"\",\n\"Smith, J\",\"two\nlines\",\n", ""},
        {"csv: the info overrides, a tab by escape", "csv", "-csvkey 1 -sep \\t",
         {"-sep", ";"}, "x\t2\ny\t1\n", "", "y\t1\nx\t2\n", ""},
        {"csv: two keys, stable", "csv", "", {"-sep", ";", "-csvkey", "0 1"},
         "b;2;p\na;2;q\nb;1;r\na;2;s\n", "", "a;2;q\na;2;s\nb;1;r\nb;2;p\n", ""},
        {"csv: no separator means a comma", "csv", "", {"-sep", "", "-csvkey", "1"},
         "a,2\nb,1\n", "", "b,1\na,2\n", ""},
        {"csv: short rows have empty fields", "csv", "", {"-sep", ",", "-csvkey", "2"},
         "a,b,z\nc\n", "", "c\na,b,z\n", ""},
        {"csv: a header flag alone keeps the first line", "csv", "",
         {"-sep", ",", "-csvheader", "-csvkey", "1"}, "h1,h2\n1,b\n2,a\n", "",
         "h1,h2\n2,a\n1,b\n", ""},

        {"grep: -grepre filters", "grep", "", {"-grepre", "<t>"}, "a<t>1\nb\nc<t>\n", "x\n",
         "a<t>1\nc<t>\n", ""},
        {"grep: the info's -re", "grep", "-re ^b", kNoSep, "a\nb1\nab\n", "", "b1\n", ""},
        {"grep: by default non-empty lines", "grep", "", kNoSep, "a\n\nb\n", "", "a\nb\n", ""},
        {"grep: no list", "grep", "{", kNoSep, "a\n", "b\n",
         "Grep plugin needs -plugininfo parameter to be a list\n",
         "Grep plugin needs -plugininfo parameter to be a list\n"},

        {"keyword: expanded keywords go, lines stay", "keyword", "", kNoSep,
         "x $Revision: 1.4 $ y\n$Id: f.c,v 1.4 $\n$Plain$\n",
         "x $Revision: 1.5 $ y\n$Id: f.c,v 1.5 $\n$Plain$\n", "x  y\n\n$Plain$\n",
         "x  y\n\n$Plain$\n", false},

        {"nocase: lower case for comparing", "nocase", "", kNoSep, "Hello World\n",
         "HELLO world\n", "hello world\n", "hello world\n", false},

        {"sort: dictionary order, final line end kept", "sort", "", kNoSep, "b10\nb9\na\n",
         "z\ny", "a\nb9\nb10\n", "y\nz"},
        {"sort: the info's switches", "sort", "-decreasing -unique", kNoSep, "a\nb\na\n", "",
         "b\na\n", ""},

        {"swap: each side shows the other", "swap", "", kNoSep, "left 1\nleft 2\n", "right",
         "right\n", "left 1\nleft 2\n"},

        {"words: the set of words, sorted", "words", "", kNoSep, "b a, b\nA_1 é\n",
         "a b b a A_1 é\n", "a\nA_1\nb\né\n", "a\nA_1\nb\né\n"},
        {"words: in lower case with the preference nocase", "words", "", kNoSep, "B a\nA\n",
         "", "a\nb\n", "", true, {{"nocase", "1"}}},

        {"pdf: a safe instance cannot run pdftotext", "pdf", "", kNoSep, "%PDF", "%PDF",
         "PDF plugin must be run with privilege to be able to execute pdftotext\n",
         "PDF plugin must be run with privilege to be able to execute pdftotext\n"},
    };
    // These run unprivileged, and the last pdf case depends on that: it expects the refusal as
    // text.
    for (const Case &c : cases)
        check(c);
}

// These problems stop the run with a PluginError instead of leaving a message in the output.
TEST_F(StandardPlugins, ErrorsEndTheRun)
{
    struct ErrorCase
    {
        const char *name;
        const char *plugin;
        const char *info;
        std::vector<std::string> argv;
        // Only the beginning of the message is compared, so text may follow it.
        const char *error;
    };
    // "nosuch" is missing from the first input line, which serves as the heading once a key is
    // given by name. The -command switch of Tcl's sort would run a script for each comparison, so
    // it is turned down with the same words as a switch that does not exist.
    const ErrorCase cases[] = {
        {"csv: an unknown heading", "csv", "", {"-sep", ",", "-csvkey", "nosuch"},
         "CSV Plugin Error: No such heading 'nosuch'"},
        {"sort: a switch that is not one", "sort", "-foo", kNoSep,
         "Sort plugin: \"-foo\" is not a sort switch"},
        {"sort: no command may run", "sort", "-command exec", kNoSep,
         "Sort plugin: \"-command\" is not a sort switch"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto p = createPluginInterp(c.plugin, c.info, false);
        // One input does for all cases, since the errors come from the arguments or the info.
        PluginInput in("a,b\nc,d\n", "x\n");
        in.argv = c.argv;
        try {
            runPreprocess(*p, m_dir, in);
            // Reached only when the run did not throw.
            ADD_FAILURE() << "no error";
        } catch (const PluginError &e) {
            // A position of 0 means that the message starts with the expected text.
            EXPECT_EQ(std::string(e.what()).find(c.error), 0u) << e.what();
        }
    }
}

// These cases start pdftotext itself and read its output, so the generated PDF files must be valid
// enough for it.
TEST_F(StandardPlugins, PdfRunsPdftotextWhenPrivileged)
{
    const std::string good = tinyPdf("Hello from the left");
    // pdftotext ends a page with a form feed, which is the \f in the expected text; -nopgbrk turns
    // it off. A file it cannot read costs only its own side, while the other side is still
    // converted. Bad info concerns the whole run, so its message appears on both sides. The word
    // ">" is refused because Tcl's exec would take it as a redirection and not as an argument.
    const Case cases[] = {
        {"text of both files", "pdf", "", kNoSep, good, tinyPdf("Right side"),
         "Hello from the left\n\n\f", "Right side\n\n\f"},
        {"info words go to pdftotext", "pdf", "-l 1 -nopgbrk", kNoSep, good, good,
         "Hello from the left\n\n", "Hello from the left\n\n"},
        {"a file that is no PDF", "pdf", "-q", kNoSep, "not a pdf\n", good,
         std::string(38, '*') + "\nPDF plugin got an error from pdftotext\n",
         "Hello from the left\n\n\f"},
        {"info words that would redirect are refused", "pdf", "> /tmp/x", kNoSep, good, good,
         "PDF plugin cannot pass \">\" to pdftotext\n",
         "PDF plugin cannot pass \">\" to pdftotext\n"},
        {"info that is no list", "pdf", "{", kNoSep, good, good,
         "PDF plugin needs -plugininfo parameter to be a list\n",
         "PDF plugin needs -plugininfo parameter to be a list\n"},
    };
    for (const Case &c : cases)
        check(c, true);
}

// Checks the keyword plugin's own file comparison, which handles the start of two files and tells
// the host the state and where to go on in each.
TEST_F(StandardPlugins, KeywordFileCompareIgnoresKeywordsOfTheFirstBlock)
{
    auto p = createPluginInterp("keyword", "", false);
    // Without this capability the checks below would have no meaning, so the test stops here.
    ASSERT_TRUE(p->capabilities().dir);
    struct FileCase
    {
        const char *name;
        std::string a, b;
        FileCompareResult::State state;
        // The offsets may differ because keyword texts of different length are skipped.
        long long offset1, offset2; // where the host goes on comparing
    };
    // Longer than the 65536-byte block, so that the last case cannot be settled by reading the
    // files whole.
    const std::string tail(70000, 'x');
    // In the first case the texts are 24 and 25 bytes long, since "1.10" has one character more
    // than "1.4", and both are consumed to the end. In the last case the keywords take 24 and 8
    // bytes, so a first block of 65536 holds 65512 and 65528 bytes of tail. The first file is 16
    // bytes behind and has to read as many more, which gives 65552 against 65536.
    const FileCase cases[] = {
        {"keywords differ", "id $Revision: 1.4 $ end\n", "id $Revision: 1.10 $ end\n",
         FileCompareResult::EqualSoFar, 24, 25},
        {"a keyword may span lines", "$Log: a\nb $ z", "$Log: c $ z",
         FileCompareResult::EqualSoFar, 13, 11},
        {"text differs", "id $Revision: 1.4 $ one\n", "id $Revision: 1.4 $ two\n",
         FileCompareResult::NotEqual, 24, 24},
        // The shorter block is topped up from its file, so both stop at the same text.
        {"longer than a block", "$Id: long keyword text $" + tail, "$Id: k $" + tail,
         FileCompareResult::EqualSoFar, 65536 + 16, 65536},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same two files. The sizes passed on are byte counts taken from
        // the strings.
        const std::string a = m_dir.write("a", c.a), b = m_dir.write("b", c.b);
        const auto r = p->fileCompare({a, static_cast<long long>(c.a.size())},
                                      {b, static_cast<long long>(c.b.size())}, true, {}, {});
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.offset1, c.offset1);
        EXPECT_EQ(r.offset2, c.offset2);
    }
}

// Reads the plugins' Tcl sources and checks the comment block at the top of each: the marker line,
// the options and the example calls.
TEST_F(StandardPlugins, HeaderCommentsGiveMarkerDeclarationsAndExamples)
{
    struct Header
    {
        const char *plugin;
        std::vector<std::string> lines; // each must be in the header, in this order
    };
    const Header headers[] = {
        {"backslash", {"##Kelvo Plugin : Compare with backslash-newline removed"}},
        {"binary",
         {"##Kelvo Plugin : Compare binary files, in hex",
          "## Option -binsep : A set of chars to be used as \"newline\"",
          "kelvo -plugin binary -binsep \"0 10 13 32\" f1 f2"}},
        {"csv",
         {"##Kelvo Plugin : Compare comma separated value (CSV) files",
          "## Option -csvignore : A list of columns to ignore",
          "## Option -csvkey    : A list of columns to sort on before comparison",
          "## Flag   -csvheader : First line is a header line defining names of columns",
          "kelvo -plugin csv -csvignore \"head3 head5\" -csvkey head2 -sep , \\",
          "examples/dir*/csv1.txt"}},
        {"grep",
         {"##Kelvo Plugin : Compare after filtering lines",
          "## Option -grepre : Regexp to filter on",
          "kelvo -plugin grep -grepre \"<t>\" f1 f2"}},
        {"keyword", {"##Kelvo Plugin : Ignore $Keywords$"}},
        {"nocase", {"##Kelvo Plugin : Case insensitive matching"}},
        {"pdf", {"##Kelvo Plugin : Compare text from PDF files. (needs pdftotext)", "-pluginallow",
                 "-plugininfo"}},
        {"sort", {"##Kelvo Plugin : Compare files after sorting lines"}},
        {"swap", {"##Kelvo Plugin : Swap sides of contents"}},
        {"words", {"##Kelvo Plugin : Compare set of words"}},
    };
    for (const Header &h : headers) {
        SCOPED_TRACE(h.plugin);
        const std::string text =
            readWholeFile(std::string(KELVO_SOURCE_DIR) + "/resources/plugins/" + h.plugin + ".tcl");
        // The header ends at the first empty line. A blank line meant to be part of it therefore
        // has to carry a comment sign.
        const std::string header = text.substr(0, text.find("\n\n"));
        // The marker must be the very first text of the file, not merely somewhere in the header.
        EXPECT_EQ(header.rfind(h.lines.front(), 0), 0u);
        size_t at = 0;
        for (const std::string &line : h.lines) {
            // Each search starts where the last one matched, which enforces the order. After a
            // miss the position is npos, so the lines that follow are reported as missing too.
            at = header.find(line, at);
            EXPECT_NE(at, std::string::npos) << line;
        }
        // Every header line is a comment, so that the usage text shows all of it.
        std::istringstream in(header);
        for (std::string line; std::getline(in, line);)
            EXPECT_EQ(line.rfind("#", 0), 0u) << line;
        EXPECT_NE(header.find("chout"), std::string::npos) << "explains PreProcess";
    }
}
