// The command line through the real program: arguments in, standard output and status out;
// and the state an accepted command line leaves behind.

#include "common/runprogram.h"
#include "common/tempdir.h"
#include "startup/globals.h"
#include "startup/startup.h"

#include <gtest/gtest.h>

#include <sstream>

using kelvo::test::runProgram;
using kelvo::test::TempDir;
using namespace kelvo::startup;

namespace {

// KELVO_BIN_DIR joins the literal after it at compile time, so the build has to define it as a
// quoted string and not as a bare path.
const std::string kKelvo = KELVO_BIN_DIR "/kelvo";

// One row of the table below. Rows that expect kAccepted are judged only by the start of the
// output, the others by the whole text down to the last newline.
struct Case
{
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string out; // exact standard output; "usage" for an accepted command line
};

// An accepted command line would open a window; with --help at its end it prints the usage
// instead, which shows that everything before was accepted.
const std::string kAccepted = "usage";
// The bound is the largest 32-bit int. The table tries 2147483648, one above it, which must be
// refused with this same message and not wrapped to a negative number.
const std::string kPivotMessage = "Argument -pivot must be an integer from 1 to 2147483647\n";

// The sizes are compared as one string, so their order counts as well as their names: 11x17 comes
// before the letters, then a0 to a6, then ledger, legal and letter.
std::string paperMessage()
{
    return "Argument -printPaper must be a valid paper size\nValid paper sizes:\n11x17\na0\na1\na2\n"
           "a3\na4\na5\na6\nledger\nlegal\nletter\n";
}

} // namespace

// Each row starts a new process, so no option set by one row can reach the next. What the rows do
// share is the two directories, and a.txt is the one file the test puts there.
TEST(CommandLine, OutputsAndStatus)
{
    TempDir home;
    TempDir work;
    work.write("a.txt", "a\n");
    // The array is built after the directories because one row needs the full path of a.txt in its
    // message. The rows around -nod belong together: the prefix fits -nodiff and -nodigit, so a
    // query lists both, but as an argument it is taken for a file name and fails because there is
    // no such file. One letter more, -nodif, leaves only -nodiff and is accepted.
    const Case cases[] = {
        {"query of an exact name", {"--query", "-w"}, 0, "-w\n"},
        {"query of a prefix", {"--query", "-nod"}, 0, "-nodiff -nodigit\n"},
        {"query without match", {"--query", "-zzz"}, 0, "\n"},
        {"query needs exactly two arguments", {"--query", "-nod", "a.txt"}, 2,
         "Bad argument: --query\n"},
        {"ambiguous abbreviation is a file", {"-nod"}, 2, "Bad argument: -nod\n"},
        {"unique abbreviation", {"-nodif", "a.txt"}, 0, kAccepted},
        {"missing file", {"nosuch.txt"}, 2, "Bad argument: nosuch.txt\n"},
        {"value option at the end", {"-context"}, 2,
         "Argument -context must be a natural number\n"},
        {"natural accepts zero", {"-context", "0"}, 0, kAccepted},
        {"natural refuses a fraction", {"-context", "1.5"}, 2,
         "Argument -context must be a natural number\n"},
        {"positive refuses zero", {"-printHeaderSize", "0"}, 2,
         "Argument -printHeaderSize must be a positive number\n"},
        {"positive accepts a float", {"-printHeaderSize", "2.5"}, 0, kAccepted},
        {"pivot refuses zero", {"-pivot", "0"}, 2, kPivotMessage},
        {"pivot refuses a fraction", {"-pivot", "0.5"}, 2, kPivotMessage},
        {"pivot refuses a huge number", {"-pivot", "1e400"}, 2, kPivotMessage},
        {"pivot refuses infinity", {"-pivot", "inf"}, 2, kPivotMessage},
        {"pivot refuses what an int cannot hold", {"-pivot", "2147483648"}, 2, kPivotMessage},
        {"pivot accepts Max", {"-pivot", "2000000000"}, 0, kAccepted},
        {"print onto a compared file", {"-print", "a.txt", "a.txt", "a.txt"}, 2,
         "Argument -print must not name a file that is compared: " + work.file("a.txt") + "\n"},
        {"colour out of range", {"-printColorChange", "1.5 0 0"}, 2,
         "Argument -printColorChange must be a list of RBG values from 0.0 to 1.0\n"},
        {"colour with two numbers", {"-printColorOld", "1 0"}, 2,
         "Argument -printColorOld must be a list of RBG values from 0.0 to 1.0\n"},
        {"colour accepted", {"-printColorNew", "0 0.5 1.0"}, 0, kAccepted},
        {"unknown paper", {"-printPaper", "b5"}, 2, paperMessage()},
        {"paper is case-insensitive", {"-printPaper", "A3"}, 0, kAccepted},
        {"glued revision", {"-rHEAD", "a.txt"}, 0, kAccepted},
        {"unknown plugin", {"-plugin", "nosuch"}, 2,
         "Bad plugin: nosuch\nAvailable plugins:\n"
         "Plugin \"backslash\" :  Compare with backslash-newline removed\n"
         "Plugin \"binary\"    :  Compare binary files, in hex\n"
         "Plugin \"csv\"       :  Compare comma separated value (CSV) files\n"
         "Plugin \"grep\"      :  Compare after filtering lines\n"
         "Plugin \"keyword\"   :  Ignore $Keywords$\n"
         "Plugin \"nocase\"    :  Case insensitive matching\n"
         "Plugin \"pdf\"       :  Compare text from PDF files. (needs pdftotext)\n"
         "Plugin \"sort\"      :  Compare files after sorting lines\n"
         "Plugin \"swap\"      :  Swap sides of contents\n"
         "Plugin \"words\"     :  Compare set of words\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the row is const and --help may have to be added.
        std::vector<std::string> args = c.args;
        // No real output can be mistaken for the marker here: the exact texts in the table all end
        // in a newline and kAccepted does not.
        if (c.out == kAccepted)
            args.push_back("--help");
        // HOME names a fresh directory, so the settings of whoever runs the tests cannot change a
        // result. Relative names such as a.txt are looked up in the work directory.
        const auto r = runProgram(kKelvo, args, work.path(), {"HOME=" + home.path()});
        // With a start position of 0, rfind can match only at index 0, which makes it a test for a
        // prefix.
        if (c.out == kAccepted)
            EXPECT_EQ(r.out.rfind("Usage: kelvo", 0), 0u) << r.out;
        else
            EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
    }
}

// The fragments searched for begin with a newline where the position matters, so that a match has
// to start at the beginning of an output line.
TEST(CommandLine, UsageHeaderAndWrapping)
{
    TempDir home;
    const auto r = runProgram(kKelvo, {"--help"}, {}, {"HOME=" + home.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: kelvo [options] [files...]\n  [options]  See below.\n", 0), 0u);
    EXPECT_NE(r.out.find("\n  complete kelvo 'C/-/`kelvo --query -`/'\n\n  Options:\n-          : Read "
                         "patch file from standard input, to allow pipes\n"),
              std::string::npos);
    // 13 characters of prefix leave 67 for the text; the break is the last blank before 67.
    EXPECT_NE(r.out.find("\n-block     : Full block analysis. This can be slow if there are large "
                         "change\n             blocks\n"),
              std::string::npos);
    // A prefix longer than ten characters is not padded; continuation lines follow its width.
    EXPECT_NE(r.out.find("\n-printFont <v> : Select font to use in PDF, afm or ttf. If <fontfile> "
                         "is given\n                 as \"Courier\", PDF built in font is used\n"),
              std::string::npos);
    // Searched without a leading newline, so the hidden option may not be mentioned anywhere in
    // the text.
    EXPECT_EQ(r.out.find("-printpdf"), std::string::npos) << "hidden option listed";
    // The newline limits this to an entry of its own in the option list; a line that starts with
    // --help would not match.
    EXPECT_EQ(r.out.find("\n-help"), std::string::npos);
    // When the output ends in a newline, the last round reads one empty line and only then reaches
    // the end. That line passes the length check.
    for (std::istringstream in(r.out); !in.eof();) {
        std::string line;
        std::getline(in, line);
        // The limit is inclusive: 13 characters of prefix and 67 of text give exactly 80.
        EXPECT_LE(line.size(), 80u) << line;
    }
}

// Arguments are taken from left to right, and a plugin's own options become known only once
// -plugin has been read. The test covers the order, the end of the plugin's header, the usage text
// and the plugin list.
TEST(CommandLine, PluginOptionsOnlyAfterThePlugin)
{
    TempDir home;
    TempDir work;
    work.write("a.txt", "a\n");
    work.write("b.txt", "b\n");
    // The empty line ends the header, so -hidden below it is not declared although its line has
    // the right form. An Option takes a value and a Flag does not.
    work.write("myplug.tcl", "##Kelvo Plugin : Test plugin\n"
                             "# Reads things.\n"
                             "## Option -mykey : Key column\n"
                             "## Flag -myflag\n"
                             "\n"
                             "## Option -hidden : after the header\n"
                             "proc PreProcess {side chi cho} { return 0 }\n");
    const std::vector<std::string> env = {"HOME=" + home.path()};
    // No --help is needed here, since the first argument already ends the run: -mykey is still
    // unknown at that point.
    auto before = runProgram(kKelvo, {"-mykey", "x", "-plugin", "myplug", "a.txt", "b.txt"},
                             work.path(), env);
    EXPECT_EQ(before.out, "Bad argument: -mykey\n");
    // Acceptance also shows how values are consumed. If -mykey did not take x, then x would be
    // read as a file that does not exist, and the run would fail as it does for nosuch.txt above.
    auto after = runProgram(kKelvo, {"-plugin", "myplug", "-mykey", "x", "-myflag", "a.txt", "b.txt",
                                     "--help"},
                            work.path(), env);
    EXPECT_EQ(after.out.rfind("Usage: kelvo", 0), 0u) << after.out;
    EXPECT_EQ(after.status, 0);
    auto hidden = runProgram(kKelvo, {"-plugin", "myplug", "-hidden", "x"}, work.path(), env);
    EXPECT_EQ(hidden.out, "Bad argument: -hidden\n");
    auto usage = runProgram(kKelvo, {"-plugin", "myplug", "--help"}, work.path(), env);
    // "-mykey <v>" is exactly ten characters long and gets no padding, while "-myflag" has seven
    // and gets three blanks before the separator.
    EXPECT_NE(usage.out.find("\n-mykey <v> : Plugin myplug : Key column\n"), std::string::npos);
    // The flag has no description, so the line ends with the blank after the colon.
    EXPECT_NE(usage.out.find("\n-myflag    : Plugin myplug : \n"), std::string::npos);
    // The plugin's header closes the usage text word for word and stops before the empty line, so
    // -hidden does not show up here either.
    const std::string tail = "\n\n##Kelvo Plugin : Test plugin\n# Reads things.\n## Option -mykey "
                             ": Key column\n## Flag -myflag\n";
    EXPECT_EQ(usage.out.substr(usage.out.size() - tail.size()), tail);
    // No -plugin is given, so myplug is found by its presence in the work directory alone.
    auto list = runProgram(kKelvo, {"-pluginlist"}, work.path(), env);
    EXPECT_EQ(list.status, 0);
    // Listed with the standard plugins, in dictionary order.
    EXPECT_NE(list.out.find("\nPlugin \"keyword\"   :  Ignore $Keywords$\n"
                            "Plugin \"myplug\"    :  Test plugin\n"
                            "Plugin \"nocase\"    :  Case insensitive matching\n"),
              std::string::npos)
        << list.out;
}

// Runs readCommandLine inside the test process, where its effects can be inspected. Part of the
// result is in the returned request, the rest in Pref() and globals(), which are shared by the
// whole process.
class ReadCommandLine : public ::testing::Test
{
protected:
    // No test of this fixture writes a .kelvorc into m_home, so the load takes the path of a
    // missing file.
    void SetUp() override { Pref().getOptions(m_home.path() + "/.kelvorc", m_errors); }
    // Relative file names are resolved against m_work. A second call within a test starts with a
    // new request but with the Pref() values the first one left, which LaterOptionsWin makes use
    // of.
    StartupRequest read(const std::vector<std::string> &args)
    {
        StartupRequest request;
        readCommandLine(request, args, m_work.path());
        return request;
    }
    TempDir m_home;
    TempDir m_work;
    std::ostringstream m_errors;
};

TEST_F(ReadCommandLine, LaterOptionsWin)
{
    m_work.write("anc.txt", "x\n");
    read({"-w", "-b"});
    // The options replace each other and do not add up: after -w and -b only -b is stored.
    EXPECT_EQ(Pref().get("ignore"), "-b");
    auto r = read({"-a", "anc.txt"});
    // Naming an ancestor file resets the value to a single blank, which replaces the -b left by
    // the read before. An option that follows -a still wins, as the last read shows.
    EXPECT_EQ(Pref().get("ignore"), " ");
    EXPECT_EQ(r.commandLine.opts.at("ancestorFile"), m_work.path() + "/anc.txt");
    read({"-a", "anc.txt", "-b"});
    EXPECT_EQ(Pref().get("ignore"), "-b");
}

TEST_F(ReadCommandLine, WindowDefaultsAndStartupOptions)
{
    // The -r option comes in three forms: glued, with a separate value, and as "-re", which is
    // read as -r with the value "e" and not as an abbreviation of -review.
    auto r = read({"-conflict", "-r1.5", "-r", "HEAD", "-re", "-review", "-o", "/abs/out",
                   "-print", "x.pdf", "-svn", "-nonewline+", "-close"});
    const OptionTable &t = r.commandLine.table;
    // Nobody passed -foreach; it is marked as given because another option implies it.
    EXPECT_TRUE(t.optIsGiven("-foreach"));
    EXPECT_TRUE(t.optIsGiven("-review"));
    EXPECT_EQ(t.optValues("-r"), (std::vector<std::string>{"1.5", "HEAD", "e"}));
    const auto &opts = globals().defaultopts;
    EXPECT_EQ(opts.at("mode"), "conflict");
    // The number in the key is the position of the -r: 1.5 came first, HEAD second and e third.
    EXPECT_EQ(opts.at("doptrev1"), "1.5");
    EXPECT_EQ(opts.at("doptrev3"), "e");
    EXPECT_EQ(opts.at("mergeFile"), "/abs/out");
    // The print file keeps its relative name here, unlike the ancestor file in the test above,
    // which was made absolute.
    EXPECT_EQ(opts.at("printFile"), "x.pdf");
    EXPECT_EQ(opts.at("printFileCmd"), "1");
    EXPECT_EQ(r.preferredRevSystem, "SVN");
    EXPECT_EQ(globals().ignorenewline, 2);
    EXPECT_TRUE(globals().autoclose);
}

TEST_F(ReadCommandLine, PreprocessingRulesFromTheCommandLine)
{
    // The rule for -prefix gets its (?i) from -nocase although that comes last, so the order of
    // the two does not matter. With foo, a line "int fooBar;" is reduced to "fooBar"; foo alone
    // does not match, as \w+ wants one more character. From "{a b} c d" the pair {a b} and c is
    // used, the unpaired d is dropped and the side is added. Because of save 0 neither set goes
    // into the preferences file.
    read({"-prefix", "foo", "-preprocessleft", "{a b} c d", "-nocase"});
    EXPECT_EQ(Pref().get("preprocessn"),
              "prefix {preprocess {{(?i)^.*?\\m(foo\\w+).*$} {\\1} {}} active 1 save 0} "
              "cmdline {preprocess {{a b} c left} active 1 save 0}");
}

TEST_F(ReadCommandLine, FilesAreAbsoluteAndStandardInputIsKept)
{
    m_work.write("sub/f.txt", "x\n");
    // The detour through ".." is removed from the first name. The "-" must not be joined to the
    // directory, or it would become the name of an ordinary file.
    auto r = read({"sub/../sub/f.txt", "-"});
    EXPECT_EQ(r.commandLine.files,
              (std::vector<std::string>{m_work.path() + "/sub/f.txt", "-"}));
}
