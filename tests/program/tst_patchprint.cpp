// The program in the patch view: printed with -print from a patch file and from standard
// input, with each file's section on a page of its own, bad patches shown as far as they
// read, and a 100 MB patch shown whole.

#include "common/guiapp.h"
#include "common/runprogram.h"
#include "common/tempdir.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using kelvo::test::ProgramResult;
using kelvo::test::runProgram;
using kelvo::test::TempDir;

namespace {

// The tests hand the program a patch as a file, through standard input or as the pending changes
// of a Git work tree, and inspect the PDF it prints. Three of them use the same two-file change
// and share expectTwoFilePages, which splits the PDF into pages and checks what stands on each.
// The malformed patches are checked only for text that must still appear. The very large patch is
// opened in a window instead, and the test polls a report file that the program writes.
const std::string kKelvo = KELVO_BIN_DIR "/kelvo";
constexpr int kLimit = 60; // seconds

// The counts in the @@ lines must match the lines below them. The first hunk has two context lines
// and one line changed, so 3 old and 3 new; the second has two context lines and one added, so 2
// old and 3 new. ReviewOfAWorkTree builds these same changes with Git, so edit both together.
const std::string kTwoFiles = "diff --git a/a.txt b/a.txt\n"
                              "--- a/a.txt\n"
                              "+++ b/a.txt\n"
                              "@@ -1,3 +1,3 @@\n"
                              " one\n"
                              "-two apples\n"
                              "+two pears\n"
                              " three\n"
                              "diff --git a/sub/b.txt b/sub/b.txt\n"
                              "--- a/sub/b.txt\n"
                              "+++ b/sub/b.txt\n"
                              "@@ -1,2 +1,3 @@\n"
                              " b1\n"
                              " b2\n"
                              "+b3\n";

// Home and runtime directory are the test's own, so neither the settings nor a running server of
// the user who runs the tests has a part in the result.
std::vector<std::string> env(const TempDir &home)
{
    return {"HOME=" + home.path(), "XDG_RUNTIME_DIR=" + home.path(), "QT_QPA_PLATFORM=offscreen"};
}

// The pages of a PDF as text.
std::vector<std::string> pages(const std::string &pdf)
{
    const std::string text = runProgram("/usr/bin/pdftotext", {"-layout", pdf, "-"}).out;
    std::vector<std::string> out;
    size_t start = 0;
    // pdftotext ends each page with a form feed, so "A\fB\f" gives the two pages "A" and "B". Text
    // after the last form feed is dropped, and empty output gives no pages at all.
    for (size_t ff = text.find('\f'); ff != std::string::npos; ff = text.find('\f', start)) {
        out.push_back(text.substr(start, ff - start));
        start = ff + 1;
    }
    return out;
}

// What both sides of the two-file patch print: the first file on page 1, the second on page 2.
void expectTwoFilePages(const std::string &pdf)
{
    // qpdf --check returns 0 only when it finds neither errors nor warnings in the structure of
    // the PDF.
    EXPECT_EQ(runProgram("/usr/bin/qpdf", {"--check", pdf}).status, 0);
    const std::vector<std::string> p = pages(pdf);
    // This has to be fatal, because the lines below index p[0] and p[1]. It leaves only this
    // function; the calling test goes on.
    ASSERT_EQ(p.size(), 2u) << "each file's section starts a page";
    EXPECT_NE(p[0].find("Page 1 of 2"), std::string::npos);
    EXPECT_NE(p[0].find("a/a.txt"), std::string::npos) << p[0];
    EXPECT_NE(p[0].find("2: two apples"), std::string::npos) << p[0];
    EXPECT_NE(p[0].find("2: two pears"), std::string::npos);
    // b3 occurs only in the second file's hunk, so finding it here would mean that the page break
    // is missing.
    EXPECT_EQ(p[0].find("b3"), std::string::npos);
    EXPECT_NE(p[1].find("Page 2 of 2"), std::string::npos);
    EXPECT_NE(p[1].find("a/sub/b.txt"), std::string::npos) << p[1];
    EXPECT_NE(p[1].find("3: b3"), std::string::npos) << p[1];
}

} // namespace

// The plain case, and the only one that also demands an empty standard error.
TEST(PatchPrint, APatchFile)
{
    TempDir dir;
    const std::string patch = dir.write("fix.patch", kTwoFiles);
    const std::string pdf = dir.file("out.pdf");
    const ProgramResult r = runProgram(kKelvo, {"-print", pdf, patch}, dir.path(), env(dir), kLimit);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expectTwoFilePages(pdf);
}

TEST(PatchPrint, StandardInput)
{
    TempDir dir;
    const std::string patch = dir.write("fix.txt", kTwoFiles);
    const std::string pdf = dir.file("out.pdf");
    std::vector<std::string> e = env(dir);
    // bash assigns the arguments after the script to $0, $1 and $2, so the paths need no quoting
    // inside it. exec replaces the shell, which makes the program itself the process that is
    // waited for and timed.
    const ProgramResult r =
        runProgram("/bin/bash", {"-c", "exec \"$0\" -print \"$1\" - < \"$2\"", kKelvo, pdf, patch},
                   dir.path(), e, kLimit);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    expectTwoFilePages(pdf);

    // Through a pipe, which ends only when its writer is done.
    const std::string piped = dir.file("piped.pdf");
    // For the first second the pipe is open but empty. A program that took "nothing there yet" for
    // the end would print an empty patch. The status is that of the last command in the pipeline,
    // which is the program.
    const ProgramResult p = runProgram(
        "/bin/bash", {"-c", "{ sleep 1; cat \"$2\"; } | \"$0\" -print \"$1\" -", kKelvo, piped, patch},
        dir.path(), e, kLimit);
    ASSERT_FALSE(p.timedOut);
    EXPECT_EQ(p.status, 0) << p.err;
    expectTwoFilePages(piped);
}

// A patch that cannot be read in full is no failure: each case must end with status 0 and a PDF
// that holds the readable lines, or a note on what is wrong.
TEST(PatchPrint, BadPatchesAreShownAsFarAsTheyRead)
{
    // The bytes ff and fe cannot occur in UTF-8, and the added line has a NUL in its middle. An
    // array keeps what follows the NUL, where a plain C string would seem to end.
    static const char kNoText[] = "--- a\n+++ b\n@@ -1 +1 @@\n-\xff\xfe\n+ok\0x\n";
    TempDir dir;
    struct Case
    {
        const char *name;
        std::string patch;
        std::vector<std::string> printed; // each somewhere in the PDF
    };
    const Case cases[] = {
        {"an empty patch", "", {"**The patch is empty.**"}},
        {"a text that is no patch", "Hello,\nplease apply.\n", {"**No file header and no hunk"}},
        {"a hunk cut short", "--- a\n+++ b\n@@ -1,5 +1,5 @@\n one\n-two\n",
         {"1: one", "2: two", "**The hunk at line 3 of the patch should have 5 old and 5 new"}},
        {"counts that disagree", "--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n+z\n",
         {"2: z", "should have 1 old and 1 new lines"}},
        {"CR LF line ends", "--- a\r\n+++ b\r\n@@ -1,2 +1,2 @@\r\n keep\r\n-old\r\n+new\r\n",
         {"1: keep", "2: old", "2: new"}},
        {"a binary file",
         "diff --git a/i.png b/i.png\nindex 1..2 100644\nBinary files a/i.png and b/i.png differ\n",
         {"i.png", "Binary files a/i.png and b/i.png differ"}},
        {"bytes that are no text", std::string(kNoText, sizeof kNoText - 1), {"1: ok"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string patch = dir.write("bad.patch", c.patch);
        const std::string pdf = dir.file("bad.pdf");
        // All cases share one output path, so an old PDF must not stand in for one that was not
        // written.
        std::filesystem::remove(pdf);
        const ProgramResult r =
            runProgram(kKelvo, {"-print", pdf, patch}, dir.path(), env(dir), kLimit);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string text = runProgram("/usr/bin/pdftotext", {"-layout", pdf, "-"}).out;
        for (const std::string &s : c.printed)
            EXPECT_NE(text.find(s), std::string::npos) << s << " in\n" << text;
    }
}

// A 100 MB patch of many files is shown whole: the window reports one change per file.
TEST(PatchPrint, AHundredMegabytePatch)
{
    // Comes first, as the QProcess below is used under a Qt application object.
    kelvo::test::coreApplication();
    TempDir dir;
    const std::string patch = dir.file("big.patch");
    int files = 0;
    {
        // The stream lives in a block of its own: its closing writes out the last buffered data
        // before the program is started on the file.
        std::ofstream out(patch, std::ios::binary);
        long long size = 0;
        // Whole file sections are added until the size reaches 104,857,600 bytes, so the last one
        // runs a little past it. `files` then holds the number of sections, which the report must
        // show.
        while (size < 100LL * 1024 * 1024) {
            ++files;
            std::string s = "diff --git a/f" + std::to_string(files) + ".c b/f" +
                            std::to_string(files) + ".c\n--- a/f" + std::to_string(files) +
                            ".c\n+++ b/f" + std::to_string(files) + ".c\n";
            for (int h = 0; h < 20; ++h) {
                s += "@@ -" + std::to_string(h * 100 + 1) + ",40 +" + std::to_string(h * 100 + 1) +
                     ",40 @@ int function_" + std::to_string(h) + "(void)\n";
                for (int i = 0; i < 40; ++i) {
                    const std::string line = "    value_" + std::to_string(i) +
                                             " = compute(a, b); /* a line of some length */\n";
                    if (i % 10 == 5)
                        s += "-" + line + "+" + line.substr(0, line.size() - 3) + "!*/\n";
                    else
                        s += " " + line;
                }
            }
            out << s;
            size += static_cast<long long>(s.size());
        }
    }
    const QString report = QString::fromStdString(dir.file("windows.txt"));
    // QProcess rather than runProgram, because the window stays open and has to be watched while
    // it runs.
    QProcess kelvo;
    // Starts from the test's own environment, since setProcessEnvironment replaces the whole of
    // it.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("HOME", QString::fromStdString(dir.path()));
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("KELVO_WINDOW_REPORT", report);
    kelvo.setProcessEnvironment(e);
    kelvo.start(QString::fromStdString(kKelvo), {QString::fromStdString(patch)});
    ASSERT_TRUE(kelvo.waitForStarted(5000));
    // The newline at the end matters: without it, a count of 12 would also be found in "changes
    // 123".
    const std::string expected = "  changes " + std::to_string(files) + "\n";
    std::string text;
    // A few seconds here; a sanitizer build on a busy machine takes a minute or more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    // Ends when the count appears, when the process is seen to have stopped, or at the deadline;
    // the checks after the loop tell these apart.
    while (std::chrono::steady_clock::now() < deadline && kelvo.state() == QProcess::Running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Opened anew in each round, as the report may not exist yet or may still be incomplete.
        // If it cannot be opened, the text read last is kept for the failure message.
        QFile f(report);
        if (f.open(QIODevice::ReadOnly))
            text = f.readAll().toStdString();
        if (text.find(expected) != std::string::npos)
            break;
    }
    // Must be read before kill(), which ends the process in any case.
    const bool running = kelvo.state() == QProcess::Running;
    kelvo.kill();
    kelvo.waitForFinished(5000);
    EXPECT_TRUE(running) << "no crash";
    EXPECT_NE(text.find("  mode patch\n"), std::string::npos) << text;
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

// Review mode in a Git work tree: the pending changes, one file section per page.
TEST(PatchPrint, ReviewOfAWorkTree)
{
    if (::access("/usr/bin/git", X_OK) != 0)
        GTEST_SKIP() << "git is not installed";
    TempDir dir;
    std::vector<std::string> e = env(dir);
    // With the system configuration ignored and an empty home, Git finds no identity, and the
    // commit below would fail without these names.
    e.insert(e.end(), {"GIT_CONFIG_NOSYSTEM=1", "GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@x",
                       "GIT_COMMITTER_NAME=t", "GIT_COMMITTER_EMAIL=t@x"});
    const std::string wc = dir.mkdir("wc");
    // The ASSERT leaves only this lambda, so a failed Git command is recorded but the test carries
    // on.
    auto git = [&](const std::vector<std::string> &args) {
        const ProgramResult r = runProgram("/usr/bin/git", args, wc, e, kLimit);
        ASSERT_EQ(r.status, 0) << r.err;
    };
    git({"init", "-q"});
    dir.write("wc/a.txt", "one\ntwo apples\nthree\n");
    dir.write("wc/sub/b.txt", "b1\nb2\n");
    git({"add", "."});
    git({"commit", "-qm", "1"});
    // Changed after the commit and not staged, so these edits are what the review has to find.
    // They equal the changes in kTwoFiles, which is why the same page check fits.
    dir.write("wc/a.txt", "one\ntwo pears\nthree\n");
    dir.write("wc/sub/b.txt", "b1\nb2\nb3\n");
    // Placed beside the work tree, not in it, so that the PDF does not become an untracked file
    // there.
    const std::string pdf = dir.file("review.pdf");
    // No path is given: the work tree is found from the working directory, `wc`.
    const ProgramResult r = runProgram(kKelvo, {"-review", "-print", pdf}, wc, e, kLimit);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    expectTwoFilePages(pdf);
}
