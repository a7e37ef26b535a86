// The program as a whole: started with arguments, it opens its windows, runs its comparisons
// and ends as the command line says.

#include "common/runprogram.h"

#include <QCoreApplication>
#include <QLocalSocket>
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
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QProcess kelvo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(dir.path()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir.path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    kelvo.setProcessEnvironment(env);
    kelvo.start(QString::fromStdString(kKelvo), {"-server", QString::fromStdString(a),
                                                 QString::fromStdString(b)});
    ASSERT_TRUE(kelvo.waitForStarted(5000));

    const QString socket = QString::fromStdString(dir.path() + "/kelvo-remote");
    QByteArray reply;
    for (int attempt = 0; attempt < 100 && reply.isEmpty(); ++attempt) {
        QLocalSocket client;
        client.connectToServer(socket);
        if (!client.waitForConnected(100)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        client.write(QStringLiteral("remoteDiff %1 %2\n")
                         .arg(QString::fromStdString(a), QString::fromStdString(b))
                         .toUtf8());
        client.waitForBytesWritten(1000);
        while (client.waitForReadyRead(3000))
            reply += client.readAll();
    }
    EXPECT_EQ(reply, "ok\n");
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
    const auto check = runProgram("/usr/bin/qpdf", {"--check", pdf});
    EXPECT_EQ(check.status, 0) << check.out;
    const auto text = runProgram("/usr/bin/pdftotext", {"-layout", pdf, "-"});
    EXPECT_NE(text.out.find("1: alpha"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("2: gamma"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Page 1 of 1"), std::string::npos);

    r = runProgram(kKelvo, {"-printpdf", dir.path() + "/no/such/dir/x.pdf", a, b}, dir.path(),
                   {"HOME=" + dir.path(), "QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("x.pdf"), std::string::npos) << r.err;
}
