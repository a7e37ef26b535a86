// The program against odd and hostile inputs: every run ends, within a time limit, with the
// status and the message it owes, and what it prints or writes is right.

#include "common/runprogram.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using kelvo::test::ProgramResult;
using kelvo::test::readWholeFile;
using kelvo::test::runProgram;
using kelvo::test::TempDir;

namespace {

// The tests lay out files in a temporary directory, run the program on them as a separate process,
// and check how it ends and what it prints. The common path is runKelvo, which makes that
// directory the program's home, so a test can plant a settings file there before the run. Where a
// PDF should result, pdfText turns it back into text that can be searched. The remote control test
// also keeps a server alive in the background while it asks it questions, and the archive test
// runs a spoilt copy of the program.
const std::string kKelvo = KELVO_BIN_DIR "/kelvo";
constexpr int kLimit = 30; // seconds: every run here ends well before

// Only the output is kept, not the status of pdftotext: if the PDF is missing, the text lacks what
// the caller searches for and the caller's check fails.
std::string pdfText(const std::string &pdf)
{
    return runProgram("/usr/bin/pdftotext", {"-layout", pdf, "-"}).out;
}

// Runs the program with a private home and runtime directory (so settings and sockets of one
// case never meet another's) and without a display.
ProgramResult runKelvo(const TempDir &home, const std::vector<std::string> &args,
                    std::vector<std::string> env = {})
{
    // `env` was taken by value, so these additions stay out of the caller's list.
    env.push_back("HOME=" + home.path());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("XDG_RUNTIME_DIR=" + home.path());
    return runProgram(kKelvo, args, home.path(), env, kLimit);
}

// A program that writes `text` to a pipe on fd 3 and hands the program "/dev/fd/3", as a
// shell's process substitution does.
ProgramResult throughShell(const std::string &script)
{
    // It has to be bash, because `<(...)` is not part of the POSIX shell language.
    return runProgram("/bin/bash", {"-c", script}, {}, {"QT_QPA_PLATFORM=offscreen"}, kLimit);
}

} // namespace

// A settings file that cannot be used must cost only its settings: the query is still answered
// with status 0, and the reason goes to standard error.
TEST(Hostile, SettingsFilesThatCannotEndOrFreezeTheProgram)
{
    struct Case
    {
        const char *name;
        // The home directory is created anew in the loop, after this table, so each case receives
        // it as an argument instead of capturing it.
        std::function<void(const TempDir &)> make; // writes ~/.kelvorc
        const char *message;                       // on standard error
    };
    const Case cases[] = {
        {"a memory bomb",
         [](const TempDir &h) {
             // The first line makes 4 * 100,000,000 = 400,000,000 bytes. The second asks for eight
             // times that, 3,200,000,000, which is more than a signed 32-bit length can hold.
             h.write(".kelvorc", "set Pref(fontsize) 12\nset x [string repeat abcd 100000000]\n"
                                 "set y [string repeat $x 8]\n");
         },
         "Error in preferences file"},
        {"a value the interpreter gives up on",
         [](const TempDir &h) {
             // x starts with 300,000,000 bytes and gets six more copies of itself, 2,100,000,000
             // in all, which is still just under 2^31 - 1.
             h.write(".kelvorc", "set x [string repeat a 300000000]\nappend x $x $x $x $x $x $x\n");
         },
         "Error in preferences file"},
        {"a list beyond the interpreter's limits",
         [](const TempDir &h) { h.write(".kelvorc", "set l [lrepeat 1000000000 x]\n"); },
         "Error in preferences file"},
        {"a symbolic link to /dev/zero",
         [](const TempDir &h) {
             // Reading /dev/zero never reaches an end, so the program has to look at the kind of
             // file before it reads. The same goes for the FIFO below: opening it for reading
             // would wait for a writer that never comes.
             std::filesystem::create_symlink("/dev/zero", h.file(".kelvorc"));
         },
         "not a regular file"},
        {"a FIFO",
         [](const TempDir &h) { ASSERT_EQ(::mkfifo(h.file(".kelvorc").c_str(), 0600), 0); },
         "not a regular file"},
        {"an endless loop",
         [](const TempDir &h) { h.write(".kelvorc", "while 1 {}\n"); },
         "Error in preferences file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each round: mkfifo and create_symlink both fail if .kelvorc is
        // already there.
        TempDir home;
        c.make(home);
        const ProgramResult r = runKelvo(home, {"--query", "-nodiff"});
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
        // An exact comparison, so a complaint about the settings that strayed onto standard output
        // would fail here.
        EXPECT_EQ(r.out, "-nodiff\n");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Two kinds of failure are told apart. A bad command line gives status 2 with the message on
// standard output; a run that fails later gives status 1 with the message on standard error. The
// same pivot of 0.5 appears as both, once as an option and once from the settings.
TEST(Hostile, PrintRunsThatCannotCompareSayWhyAndFail)
{
    TempDir home;
    // Most cases pass this file for both sides, so that the option or setting is the only thing
    // that can go wrong.
    const std::string a = home.write("a.txt", "one\ntwo\n");
    const std::string dir = home.mkdir("dir");
    // Just a path at this point. It is needed before the table, because the last case uses it as
    // an input as well.
    const std::string pdf = home.file("out.pdf");
    struct Case
    {
        const char *name;
        std::vector<std::string> args; // after -print out.pdf
        std::string kelvorc;
        int status;
        std::string message; // on standard error, or standard output for a bad command line
    };
    // 2147483648 is one more than the largest 32-bit int, and 1e400 is beyond the range of a
    // double, so the two test different limits.
    const Case cases[] = {
        {"a directory as one side", {dir, a}, "", 1, "directory"},
        {"gzip on plain files", {"-gz", a, a}, "", 1, "incorrect header check"},
        {"one file only", {a}, "", 1, "two files are needed"},
        {"a fractional pivot", {"-pivot", "0.5", a, a}, "", 2, "-pivot must be an integer"},
        {"a huge pivot", {"-pivot", "1e400", a, a}, "", 2, "-pivot must be an integer"},
        {"an infinite pivot", {"-pivot", "inf", a, a}, "", 2, "-pivot must be an integer"},
        {"a pivot beyond an int", {"-pivot", "2147483648", a, a}, "", 2, "-pivot must be an integer"},
        {"a fractional pivot in the settings", {a, a}, "set Pref(pivot) 0.5\n", 1, "0.5"},
        {"the PDF over an input", {pdf, a}, "", 2, "must not name a file that is compared"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written in every round, even when empty, so that the pivot set by one case does not
        // reach the next.
        home.write(".kelvorc", c.kelvorc);
        // remove() does not mind a missing file, as in the first round. It must come before the
        // write below, which puts the input of the last case at this same path.
        std::filesystem::remove(pdf);
        // The conversion to std::string makes this compare the characters; two plain `const char
        // *` would be compared by address.
        if (c.name == std::string("the PDF over an input"))
            home.write("out.pdf", "precious\n");
        std::vector<std::string> args{"-print", pdf};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = runKelvo(home, args);
        EXPECT_FALSE(r.timedOut) << "the run ends";
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((c.status == 2 ? r.out : r.err).find(c.message), std::string::npos)
            << r.out << r.err;
        // Only in this case does the file exist before the run, so here its content is checked,
        // and elsewhere its absence.
        if (c.name == std::string("the PDF over an input"))
            EXPECT_EQ(readWholeFile(pdf), "precious\n") << "the input is left alone";
        else
            EXPECT_FALSE(std::filesystem::exists(pdf)) << "no PDF of a failed comparison";
    }
}

// One device yields endless bytes and the other none. Neither may stop the printing: the font is
// reported and the PDF is still made.
TEST(Hostile, PrintFontsThatAreNoFiles)
{
    TempDir home;
    const std::string a = home.write("a.txt", "one\ntwo\n");
    const std::string b = home.write("b.txt", "one\nthree\n");
    for (const char *font : {"/dev/zero", "/dev/null"}) {
        SCOPED_TRACE(font);
        const std::string pdf = home.file("out.pdf");
        // Without this the second font could pass on the PDF left by the first.
        std::filesystem::remove(pdf);
        const ProgramResult r = runKelvo(home, {"-printFont", font, "-print", pdf, a, b});
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(font), std::string::npos) << "the font is named: " << r.err;
        EXPECT_NE(pdfText(pdf).find("2: three"), std::string::npos) << "printed with the embedded font";
    }
}

// What a pipe has delivered cannot be read again, so a program that opened or scanned its inputs
// twice would lose text here.
TEST(Hostile, StreamsAreReadOnceAndComparedLikeFiles)
{
    TempDir dir;
    std::string left, right;
    for (int i = 1; i <= 2000; ++i) {
        left += "line " + std::to_string(i) + "\n";
        right += (i == 1000 ? "changed\n" : "line " + std::to_string(i) + "\n");
    }
    const std::string a = dir.write("a.txt", left);
    const std::string b = dir.write("b.txt", right);
    const std::string pdf = dir.file("out.pdf");
    const ProgramResult r = throughShell("'" + kKelvo + "' -print '" + pdf + "' <(cat '" + a +
                                         "') <(cat '" + b + "')");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "a normal run prints nothing on standard error";
    const std::string text = pdfText(pdf);
    // The failure message is cut to 2000 characters, as the full text may run over many pages.
    EXPECT_NE(text.find("1000: changed"), std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find("999: line 999"), std::string::npos);
}

// The order matters: the server must be listening before the first question, and it must outlive
// the second server for the last one. At the end it is killed and reaped before its home directory
// goes out of scope.
TEST(Hostile, RemoteControlRefusesWhatWouldBlockAndKeepsItsServer)
{
    TempDir home;
    const std::string a = home.write("a.txt", "a\n");
    const std::string fifo = home.file("fifo");
    // Nothing ever writes to this FIFO, so a server that opened it for reading would hang and
    // answer nobody.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::chmod(home.path().c_str(), 0700);

    // The first server, in the background.
    const pid_t server = fork();
    // The child sets its own environment and then becomes the server. execl returns only if it
    // fails; _exit then leaves without running the exit handlers inherited from the test program.
    if (server == 0) {
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(kKelvo.c_str(), kKelvo.c_str(), "-server", a.c_str(), a.c_str(), nullptr);
        _exit(127);
    }
    const std::string socket = home.file("kelvo-remote");
    // Waits up to 100 * 100 ms = 10 seconds, but goes on as soon as the socket appears.
    for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(std::filesystem::exists(socket));

    // The README's example, exactly as written there.
    auto ask = [&](const std::string &line) {
        // The shell expands $XDG_RUNTIME_DIR from the environment given here, which leads to the
        // same socket path as above. printf turns the `\n` into the newline that ends the request.
        return runProgram("/bin/sh",
                          {"-c", "printf '" + line + "\\n' | socat - UNIX-CONNECT:$XDG_RUNTIME_DIR/kelvo-remote"},
                          {}, {"XDG_RUNTIME_DIR=" + home.path()}, kLimit);
    };
    const ProgramResult ok = ask("remoteDiff " + a + " " + a);
    EXPECT_EQ(ok.out, "ok\n") << ok.err;
    const ProgramResult blocked = ask("remoteDiff " + fifo + " " + a);
    EXPECT_EQ(blocked.out, "error: " + fifo + " is not a regular file\n") << blocked.err;

    // A second server finds the first alive and leaves its socket alone.
    const ProgramResult second = runKelvo(home, {"-server", "-print", home.file("x.pdf"), a, a});
    // It shares the home directory, hence the runtime directory, and so meets the first server's
    // socket.
    EXPECT_NE(second.err.find("already serving"), std::string::npos) << second.err;
    EXPECT_EQ(ask("remoteDiff " + a + " " + a).out, "ok\n") << "the first still answers";

    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
}

TEST(Hostile, ADamagedApplicationArchiveIsReported)
{
    TempDir dir;
    // Work on a copy, since the other tests need the real program intact.
    const std::string copy = dir.file("kelvo");
    std::filesystem::copy_file(kKelvo, copy);
    // The archive sits at the end of the program, its description just before the trailer:
    // spoil a few bytes of it.
    std::string program = readWholeFile(copy);
    // The offsets below are counted back from the end in an unsigned type, so a file shorter than
    // 48 bytes would make them wrap around.
    ASSERT_GT(program.size(), 64u);
    // Overwrites eight bytes: in a program of 1000 bytes, those at 952 to 959.
    for (size_t i = program.size() - 48; i < program.size() - 40; ++i)
        program[i] = 'Z';
    dir.write("kelvo", program);
    // The copy must be executable whatever mode the rewriting left it with.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const ProgramResult r = runProgram(copy, {"--help"}, dir.path(),
                                       {"HOME=" + dir.path(), "QT_QPA_PLATFORM=offscreen"}, kLimit);
    EXPECT_FALSE(r.timedOut);
    // Even --help, which needs no input files, must fail when the archive is damaged.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("damaged application archive"), std::string::npos) << r.err;
}
