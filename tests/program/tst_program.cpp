// The program as a whole: started with arguments, it opens its windows, runs its comparisons
// and ends as the command line says.

#include "common/guiapp.h"
#include "common/runprogram.h"
#include "common/tempdir.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

using kelvo::test::runProgram;
using kelvo::test::TempDir;

namespace {
const std::string kKelvo = KELVO_BIN_DIR "/kelvo";
}

// Nobody closes the window here, so the test passes when -close makes the program exit by itself,
// with status 0 and in under 30 seconds.
TEST(Program, CloseEndsTheProgramWhenTheFilesAreEqual)
{
    TempDir dir;
    const std::string a = dir.write("a.txt", "same\n");
    const std::string b = dir.write("b.txt", "same\n");
    const auto start = std::chrono::steady_clock::now();
    const auto r = runProgram(kKelvo, {"-close", a, b}, dir.path(),
                              {"HOME=" + dir.path(), "QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(Program, RemoteControlOpensAComparison)
{
    TempDir dir;
    ::chmod(dir.path().c_str(), 0700);
    const std::string a = dir.write("a.txt", "one\n");
    const std::string b = dir.write("b.txt", "two\n");
    kelvo::test::coreApplication();
    QProcess kelvo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(dir.path()));
    // The test looks for the socket kelvo-remote in this directory, so the program must get the
    // same path. The mode was set to 0700 above because the XDG specification wants a runtime
    // directory that its owner alone can enter.
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir.path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    kelvo.setProcessEnvironment(env);
    kelvo.start(QString::fromStdString(kKelvo), {"-server", QString::fromStdString(a),
                                                 QString::fromStdString(b)});
    ASSERT_TRUE(kelvo.waitForStarted(5000));

    const QString socket = QString::fromStdString(dir.path() + "/kelvo-remote");
    // Returns the reply to one line, or an empty array after 100 fruitless attempts.
    // waitForStarted tells that the process runs, not that it listens yet, so a failed connection
    // is retried with a new socket. A connection that brings no reply counts as an attempt too,
    // and the line is then sent again.
    auto send = [&](const QString &line) {
        QByteArray reply;
        for (int attempt = 0; attempt < 100 && reply.isEmpty(); ++attempt) {
            QLocalSocket client;
            client.connectToServer(socket);
            if (!client.waitForConnected(100)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            client.write(line.toUtf8());
            client.waitForBytesWritten(1000);
            // A reply may come in pieces; the loop ends when the program closes the connection or
            // stays silent for 3 seconds.
            while (client.waitForReadyRead(3000))
                reply += client.readAll();
        }
        return reply;
    };
    EXPECT_EQ(send(QStringLiteral("remoteDiff %1 %2\n")
                       .arg(QString::fromStdString(a), QString::fromStdString(b))),
              "ok\n");
    EXPECT_EQ(send(QStringLiteral("exec touch %1/owned\n").arg(QString::fromStdString(dir.path()))),
              "error: only remoteDiff is accepted\n");
    // The refusal alone would not show that the command was left undone; the missing file does.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/owned"));
    kelvo.kill();
    kelvo.waitForFinished(5000);
}

TEST(Program, PrintWritesThePdfWithoutAWindow)
{
    TempDir dir;
    const std::string a = dir.write("a.txt", "alpha\nbeta\n");
    const std::string b = dir.write("b.txt", "alpha\ngamma\n");
    const std::string pdf = dir.path() + "/out.pdf";
    // No display at all: the program falls back to drawing offscreen.
    auto r = runProgram(kKelvo, {"-print", pdf, a, b}, dir.path(),
                        {"HOME=" + dir.path(), "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(r.status, 0) << r.err;
    // qpdf exits with 2 on errors and 3 on warnings, so status 0 asks for a file with neither.
    const auto check = runProgram("/usr/bin/qpdf", {"--check", pdf});
    EXPECT_EQ(check.status, 0) << check.out;
    // -layout keeps a line number and its text on one output line, which the searches below depend
    // on; the final "-" sends the text to standard output.
    const auto text = runProgram("/usr/bin/pdftotext", {"-layout", pdf, "-"});
    EXPECT_NE(text.out.find("1: alpha"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("2: gamma"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Page 1 of 1"), std::string::npos);

    // The directory is missing, so the PDF cannot be created: the run must end with status 1 and
    // name the file in its error output.
    r = runProgram(kKelvo, {"-printpdf", dir.path() + "/no/such/dir/x.pdf", a, b}, dir.path(),
                   {"HOME=" + dir.path(), "QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("x.pdf"), std::string::npos) << r.err;
}

namespace {

// Starts the program with the window report on, waits until it has opened `windows` windows
// and its comparisons have run, and returns the report.
std::string openedWindows(const std::vector<std::string> &args, const std::string &cwd,
                          int windows)
{
    TempDir home;
    const QString report = QString::fromStdString(home.path() + "/windows.txt");
    QProcess kelvo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KELVO_WINDOW_REPORT", report);
    kelvo.setProcessEnvironment(env);
    kelvo.setWorkingDirectory(QString::fromStdString(cwd));
    QStringList qargs;
    for (const std::string &a : args)
        qargs << QString::fromStdString(a);
    kelvo.start(QString::fromStdString(kKelvo), qargs);
    kelvo.waitForStarted(5000);
    std::string text;
    // Up to 100 passes of 100 ms each, about 10 seconds. On timeout the last text read is returned
    // as it is, empty if the report could not be opened, and judging it is left to the caller.
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QFile f(report);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        text = f.readAll().toStdString();
        int count = 0;
        for (size_t p = text.find("window "); p != std::string::npos; p = text.find("window ", p + 1))
            ++count;
        // One window whose eqLabel still shows the star is enough to keep waiting, even when the
        // count is reached.
        if (count >= windows && text.find("eqLabel *") == std::string::npos)
            break;
    }
    kelvo.kill();
    kelvo.waitForFinished(5000);
    return text;
}

} // namespace

TEST(Program, FirstWindowsFollowTheCommandLine)
{
    kelvo::test::coreApplication();
    TempDir dir;
    for (const char *f : {"a", "b", "c"})
        dir.write(f, std::string(f) + "\n");
    dir.write("x.patch", "--- a\n+++ b\n");
    const std::string p = dir.path() + "/";

    // The whole report is compared, so one extra window or line would fail. The arguments are
    // relative but the report gives full paths, hence p; "a\n" against "b\n" makes the 1 in
    // changes.
    EXPECT_EQ(openedWindows({"a", "b", "c"}, dir.path(), 1),
              "window .diff0\n  leftFile " + p + "a\n  rightFile " + p + "b\n  leftOK 1\n"
              "  rightOK 1\n  mode \n  conflictFile \n  eqLabel  \n  changes 1\n");
    // With -foreach each file gets a window with a left side alone, so rightOK is 0. Names count
    // from .diff0, which makes .diff2 below the third window.
    const std::string foreach = openedWindows({"-foreach", "a", "b", "c"}, dir.path(), 3);
    for (const char *f : {"a", "b", "c"})
        EXPECT_NE(foreach.find("  leftFile " + p + f + "\n  leftOK 1\n  rightOK 0\n"),
                  std::string::npos)
            << foreach;
    EXPECT_NE(foreach.find("window .diff2"), std::string::npos);
    EXPECT_NE(openedWindows({"x.patch"}, dir.path(), 1).find("  mode patch\n  patchFile " + p +
                                                             "x.patch\n"),
              std::string::npos);
}

// Both sides of the conflict say "same", so the two versions in c.txt are equal and -close can end
// the program without help. TEMP names a directory apart from the one holding c.txt, so that it is
// empty unless the program leaves something there.
TEST(Program, TheLastWindowTakesTheTemporaryFilesWithIt)
{
    TempDir dir;
    TempDir tmp;
    const std::string conflict =
        dir.write("c.txt", "top\n<<<<<<< mine\nsame\n=======\nsame\n>>>>>>> theirs\nend\n");
    const auto r = runProgram(kKelvo, {"-close", "-conflict", conflict}, dir.path(),
                              {"HOME=" + dir.path(), "TEMP=" + tmp.path(),
                               "QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}
