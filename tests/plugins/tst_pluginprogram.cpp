// The program run with plugins and preprocessing rules from its command line, printing the
// comparison to a PDF whose text pdftotext reads back. The example command lines of the
// standard plugins' header comments are among the cases.

#include "common/runprogram.h"
#include "common/tempdir.h"

#include "common/guiapp.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using kelvo::test::readWholeFile;
using kelvo::test::runProgram;
using kelvo::test::TempDir;

namespace {

// The two literals are joined at compile time, so the build has to define KELVO_BIN_DIR as a
// quoted string.
const std::string kKelvo = KELVO_BIN_DIR "/kelvo";

struct Printed
{
    // Stays -1 only until printComparison copies the child's status over it.
    int status = -1;
    std::string text;    // of the PDF, laid out
    std::string report;  // the window report: fields and the number of changes
    std::string output;  // standard output and error
};

// Runs the program in `dir` with `args` followed by -print; `args` name files relative to it.
Printed printComparison(const TempDir &dir, std::vector<std::string> args)
{
    const std::string pdf = dir.file("out.pdf");
    // Cases of one test share a directory, so a PDF left by the previous run would otherwise be
    // read as the result of this one. Removing a file that isn't there is no error.
    std::filesystem::remove(pdf);
    // The pair goes in front of the caller's arguments: {"a.txt", "b.txt"} becomes -print, the
    // PDF's path, a.txt, b.txt.
    args.insert(args.begin(), {"-print", pdf});
    const std::string report = dir.file("report.txt");
    // HOME points into the test directory, so settings found through it can't come from the user
    // running the tests. The offscreen platform lets Qt run without a display, and the last
    // variable names the file read back below.
    const auto r = runProgram(kKelvo, args, dir.path(),
                              {"HOME=" + dir.path(), "QT_QPA_PLATFORM=offscreen",
                               "KELVO_WINDOW_REPORT=" + report},
                              60);
    Printed p;
    p.status = r.status;
    // Standard error is appended after all of standard output, so the order in which the two were
    // written is lost.
    p.output = r.out + r.err;
    p.report = readWholeFile(report);
    // A run that fails before printing leaves text empty, and the caller sees that through its own
    // expectations. The final "-" makes pdftotext write to standard output, and -layout keeps the
    // two panes side by side.
    if (std::filesystem::exists(pdf))
        p.text = runProgram("/usr/bin/pdftotext", {"-layout", pdf, "-"}).out;
    return p;
}

// One run of the program and what it must give. Paths in args and files are relative to the test's
// directory, which is also the working directory of the run.
struct Case
{
    const char *name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files; // written into the test's directory
    // A piece listed twice has to occur twice, since the search for each one starts behind the one
    // before.
    std::vector<std::string> shown;           // pieces of the printed text, in order
    int changes;                              // as the window report counts them
};

// GoogleTest builds a new fixture for each test, so m_dir starts fresh per test but is shared by
// the cases that one test loops over. Cases reuse names such as f1 and f2 and rely on check
// writing their own content before the program runs.
class PluginProgram : public ::testing::Test
{
protected:
    void check(const Case &c)
    {
        // Adds the case's name to each failure below; without it a failure in a loop over cases
        // wouldn't tell which one broke.
        SCOPED_TRACE(c.name);
        for (const auto &[name, content] : c.files)
            m_dir.write(name, content);
        const Printed p = printComparison(m_dir, c.args);
        EXPECT_EQ(p.status, 0) << p.output;
        // Position behind the last match. With "1: 61 20" expected twice and first found at 100,
        // the second search starts at 108. A missing piece leaves the position alone, so the later
        // ones are still looked for.
        size_t at = 0;
        for (const std::string &piece : c.shown) {
            const size_t found = p.text.find(piece, at);
            EXPECT_NE(found, std::string::npos) << piece << "\n" << p.text;
            if (found != std::string::npos)
                at = found + piece.size();
        }
        // The closing newline pins the whole number: an expected 1 doesn't match a reported 12.
        EXPECT_NE(p.report.find("  changes " + std::to_string(c.changes) + "\n"),
                  std::string::npos)
            << p.report;
    }
    TempDir m_dir;
};

// Against kCsv2 the rows are in the other order, and head3 and head5 differ in case. Keyed on
// head2 and without those two columns, both files give the apple row and then the pear row.
const std::string kCsv1 = "head1,head2,head3,head4,head5\n"
                          "1,pear,a,x,q\n"
                          "2,apple,b,y,r\n";
const std::string kCsv2 = "head1,head2,head3,head4,head5\n"
                          "2,apple,B,y,R\n"
                          "1,pear,A,x,Q\n";

} // namespace

TEST_F(PluginProgram, TheHeaderExamplesRunAsTheySay)
{
    // In the binary case a line ends after each separator byte, so "a b\n" gives 61 20 and 62 0A,
    // and only the second line differs from "a c\n". For grep the differing "drop" lines are
    // filtered out. For sort, b a b without duplicates in decreasing order is b a, the same as
    // from a b.
    const Case cases[] = {
        {"binary", {"-plugin", "binary", "-binsep", "0 10 13 32", "f1", "f2"},
         {{"f1", "a b\n"}, {"f2", "a c\n"}},
         {"1: 61 20", "1: 61 20", "2: 62 0A", "2: 63 0A"}, 1},
        {"csv: moved rows and ignored columns are no change",
         {"-plugin", "csv", "-csvignore", "head3 head5", "-csvkey", "head2", "-sep", ",",
          "examples/dir1/csv1.txt", "examples/dir2/csv1.txt"},
         {{"examples/dir1/csv1.txt", kCsv1}, {"examples/dir2/csv1.txt", kCsv2}},
         {"1: head1,head2,head3,head4,head5", "2: 2,apple,,y,", "3: 1,pear,,x,"}, 0},
        {"grep", {"-plugin", "grep", "-grepre", "<t>", "f1", "f2"},
         {{"f1", "keep <t>one\ndrop 1\n"}, {"f2", "drop 2\nkeep <t>one\n"}},
         {"1: keep <t>one", "1: keep <t>one"}, 0},
        {"sort", {"-plugin", "sort", "-plugininfo", "-decreasing -unique", "f1", "f2"},
         {{"f1", "b\na\nb\n"}, {"f2", "a\nb\n"}}, {"1: b", "1: b", "2: a", "2: a"}, 0},
    };
    for (const Case &c : cases)
        check(c);
}

TEST_F(PluginProgram, EachStandardPluginThroughAPrintedComparison)
{
    // In the words case both files reduce to one, three, two: words are sorted and the repeated
    // "one" is dropped. The pdf case has no -pluginallow, so both sides hold the same refusal and
    // count no change although x and y differ.
    const Case cases[] = {
        // Joined, the lines differ only in blanks, which are ignored by default.
        {"backslash", {"-plugin", "backslash", "f1", "f2"},
         {{"f1", "call a \\\n   b\n"}, {"f2", "call a b\n"}}, {"1: call a", "1: call a b"},
         0},
        {"keyword: shown as they are, compared without keywords",
         {"-plugin", "keyword", "f1", "f2"},
         {{"f1", "$Revision: 1.4 $\nbody\n"}, {"f2", "$Revision: 1.5 $\nbody\n"}},
         {"1: $Revision: 1.4 $", "1: $Revision: 1.5 $"}, 0},
        {"nocase: shown in their own case", {"-plugin", "nocase", "f1", "f2"},
         {{"f1", "Hello World\n"}, {"f2", "hello WORLD\n"}},
         {"1: Hello World", "1: hello WORLD"}, 0},
        {"swap", {"-plugin", "swap", "f1", "f2"}, {{"f1", "from the left\n"}, {"f2", "from the right\n"}},
         {"1: from the right", "1: from the left"}, 1},
        {"words", {"-plugin", "words", "f1", "f2"},
         {{"f1", "two one\nthree\n"}, {"f2", "three two one one\n"}},
         {"1: one", "1: one", "2: three", "2: three", "3: two", "3: two"}, 0},
        {"pdf in a safe instance", {"-plugin", "pdf", "f1", "f2"}, {{"f1", "x"}, {"f2", "y"}},
         {"1: PDF plugin must be run with privilege to be able to execute pdftotext",
          "1: PDF plugin must be run with privilege to be able to execute pdftotext"},
         0},
    };
    for (const Case &c : cases)
        check(c);
}

TEST_F(PluginProgram, PdfComparesTheTextOfTwoPdfFiles)
{
    // Two PDFs of the program's own making.
    m_dir.write("a.txt", "alpha\nbeta\n");
    m_dir.write("b.txt", "alpha\ngamma\n");
    // Fatal on failure, because the rename below throws when no out.pdf was made.
    ASSERT_EQ(printComparison(m_dir, {"a.txt", "b.txt"}).status, 0);
    // Moved out of the way, since the next printComparison begins by deleting out.pdf.
    std::filesystem::rename(m_dir.file("out.pdf"), m_dir.file("first.pdf"));
    m_dir.write("c.txt", "alpha\nbeta\n");
    ASSERT_EQ(printComparison(m_dir, {"a.txt", "c.txt"}).status, 0);
    std::filesystem::rename(m_dir.file("out.pdf"), m_dir.file("second.pdf"));
    // The example of the plugin's header comment.
    check({"pdf with privilege",
           {"-plugin", "pdf", "-pluginallow", "-plugininfo", "-layout", "first.pdf",
            "second.pdf"},
           {},
           {"gamma", "beta"},
           2}); // the page headers name b.txt and c.txt, then gamma against beta
}

TEST_F(PluginProgram, DeclaredOptionsAndTheInfoReachThePlugin)
{
    // The run finds this file as plugin "show" through its working directory. The Option and Flag
    // header lines declare which extra arguments the plugin takes. PreProcess ignores the file
    // contents and writes one line per side.
    m_dir.write("show.tcl", "##Kelvo Plugin : shows what it is given\n"
                            "## Option -colour : a value\n"
                            "## Flag -loud : a flag\n"
                            "\n"
                            "proc PreProcess {side in out} {\n"
                            "  set i [lsearch -exact $::argv -colour]\n"
                            "  puts $out \"$side [lindex $::argv $i+1] [expr {{-loud} in $::argv}] $::Info\"\n"
                            "  return 1\n"
                            "}\n");
    // "dark red" has to arrive as one list element, or lindex would give only "dark". The 1 after
    // it is the result of the test for -loud. The two lines differ in left and right, hence one
    // change.
    check({"options after -plugin",
           {"-plugin", "show", "-colour", "dark red", "-loud", "-plugininfo", "extra words",
            "f1", "f2"},
           {{"f1", "x\n"}, {"f2", "y\n"}},
           {"1: left dark red 1 extra words", "1: right dark red 1 extra words"},
           1});
}

TEST_F(PluginProgram, ABrokenPluginEndsTheProgramWithItsMessage)
{
    m_dir.write("f1", "x\n");
    m_dir.write("f2", "y\n");
    // The body's brace is never closed, so the plugin fails while it is being loaded.
    m_dir.write("syntax.tcl", "##Kelvo Plugin : broken\nproc PreProcess {a b c} {\n");
    auto r = runProgram(kKelvo, {"-plugin", "syntax", "f1", "f2"}, m_dir.path(),
                        {"HOME=" + m_dir.path(), "QT_QPA_PLATFORM=offscreen"}, 30);
    // Searching backwards from position 0 can match only at the start, so the output has to begin
    // with the message.
    EXPECT_EQ(r.out.rfind("Error in plugin syntax: missing close-brace", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("line 2)"), std::string::npos) << r.out;

    // Here the plugin loads and fails later, during the run: the only heading in f1 is "x", so the
    // key column can't be found.
    const Printed p = printComparison(m_dir, {"-plugin", "csv", "-csvkey", "nosuch", "f1", "f2"});
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(p.output.find("CSV Plugin Error: No such heading 'nosuch'"), std::string::npos)
        << p.output;
}

TEST_F(PluginProgram, PreprocessingRulesFromTheCommandLine)
{
    // Rules change what is compared, while the printed text stays as in the file. With -prefix Apa
    // both first lines reduce to Apa12 and match; "no word" and "no ward" lack the prefix and
    // remain a change. A value is a list of pattern and replacement in turn, so the anchors case
    // empties comment lines and then strips a final semicolon.
    const Case cases[] = {
        {"-prefix: lines reduced to their first word with the prefix",
         {"-prefix", "Apa", "f1", "f2"},
         {{"f1", "x = Apa12 + 1\nno word\n"}, {"f2", "y = Apa12 * 2\nno ward\n"}},
         {"1: x = Apa12 + 1", "1: y = Apa12 * 2"}, 1},
        {"capture groups on one side",
         {"-preprocessleft", "{(\\d+)-(\\d+)} {\\2-\\1}", "f1", "f2"},
         {{"f1", "range 1-2\n"}, {"f2", "range 2-1\n"}}, {"1: range 1-2", "1: range 2-1"}, 0},
        {"anchors, two pairs in one value",
         {"-preprocess", "{^#.*$} {} {;$} {}", "f1", "f2"},
         {{"f1", "# one\nx = 1;\n"}, {"f2", "# two\nx = 1\n"}}, {"1: # one", "1: # two"}, 0},
        {"the right side only", {"-preprocessright", "new old", "f1", "f2"},
         {{"f1", "old text\n"}, {"f2", "new text\n"}}, {"1: old text"}, 0},
        {"an invalid expression leaves the lines as they are",
         {"-preprocess", "( x", "f1", "f2"}, {{"f1", "a (\n"}, {"f2", "b (\n"}}, {"1: a ("}, 1},
    };
    for (const Case &c : cases)
        check(c);
}

TEST_F(PluginProgram, TheDirectoryComparisonAsksThePluginsFileCompare)
{
    kelvo::test::coreApplication();
    // Files in L are dated two days back, so their times differ from those in R.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    auto write = [&](const std::string &name, const std::string &text, bool older) {
        const std::string path = m_dir.write(name, text);
        if (older)
            std::filesystem::last_write_time(path, old);
    };
    // Equal but for their keywords, and of different sizes.
    write("L/kw.c", "x $Revision: 1.4 $\nbody\n", true);
    // One character longer than its partner, so neither size nor time suggests equality, and a row
    // marked equal has to come from the plugin's comparison.
    write("R/kw.c", "x $Revision: 1.10 $\nbody\n", false);
    // The counter-check: without keywords and with different text, this pair must be reported as
    // changed, which a comparison calling everything equal would fail.
    write("L/other.c", "one\n", true);
    write("R/other.c", "two\n", false);
    const QString report = QString::fromStdString(m_dir.file("report.txt"));
    // Started without -print, the program is watched through its report while it runs, and is then
    // ended by the test.
    QProcess kelvo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(m_dir.path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KELVO_WINDOW_REPORT", report);
    kelvo.setProcessEnvironment(env);
    kelvo.setWorkingDirectory(QString::fromStdString(m_dir.path()));
    kelvo.start(QString::fromStdString(kKelvo), {"-plugin", "keyword", "L", "R"});
    ASSERT_TRUE(kelvo.waitForStarted(5000));
    std::string text;
    // Waits up to 200 times 100 ms, about 20 seconds, for the status line. The report is read anew
    // in each round, so a partly written one is replaced by a later reading.
    for (int i = 0; i < 200 && text.find("  status ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QFile f(report);
        // Opening fails until the report exists; the loop then just goes round again.
        if (f.open(QIODevice::ReadOnly))
            text = f.readAll().toStdString();
    }
    kelvo.kill();
    // Lets the killed process be collected before the QProcess object is destroyed.
    kelvo.waitForFinished(5000);
    EXPECT_NE(text.find("  row equal kw.c\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  row change other.c\n"), std::string::npos) << text;
}
