// The program started on directories: it opens the directory diff window and compares them.

#include "dirfixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace kelvo::dirdiff::test;
using kelvo::test::TempDir;

namespace {

// The macro is a string literal, joined to the name at compile time.
const std::string kKelvo = KELVO_BIN_DIR "/kelvo";

// Runs the program until its directory window reports a complete comparison (or 20 s pass)
// and returns the report.
std::string report(const std::vector<std::string> &args)
{
    // A home directory of its own keeps the user's preferences out of the result.
    TempDir home;
    const QString path = QString::fromStdString(home.path() + "/windows.txt");
    QProcess kelvo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KELVO_WINDOW_REPORT", path);
    kelvo.setProcessEnvironment(env);
    QStringList qargs;
    for (const std::string &a : args)
        qargs << QString::fromStdString(a);
    kelvo.start(QString::fromStdString(kKelvo), qargs);
    kelvo.waitForStarted(5000);
    std::string text;
    // 200 rounds of 100 ms. The file is read afresh each time, and one that cannot be opened yet
    // just costs a round. When time runs out, the text read last is returned, perhaps empty, so
    // the caller's check fails instead of hanging.
    for (int i = 0; i < 200 && text.find("  status ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            text = f.readAll().toStdString();
    }
    // The window would stay open, so the program is ended from here.
    kelvo.kill();
    kelvo.waitForFinished(5000);
    return text;
}

} // namespace

TEST(DirDiffProgram, TwoDirectoriesAreCompared)
{
    int argc = 0;
    // QProcess needs an application object.
    QCoreApplication app(argc, nullptr);
    TempDir dir;
    const std::string left = makeDir(dir.path(), "left"), right = makeDir(dir.path(), "right");
    // Equal sizes but dates a second apart, so the contents have to be read.
    writeFile(left, "changed.txt", "one", 1'600'000'000);
    writeFile(right, "changed.txt", "two", 1'600'000'001);
    // The line ends alone differ, which counts as equal under the default preferences.
    writeFile(left, "crlf.txt", "a\r\nb\r\n", 1'600'000'000);
    writeFile(right, "crlf.txt", "a\nb\n", 1'600'000'001);
    writeFile(left, "gone/x", "x");
    writeFile(right, "added", "x");
    ::mkfifo((right + "/pipe").c_str(), 0600);
    ::symlink(".", (left + "/loop").c_str());

    const std::string text = report({left, right});
    // The whole report is compared, so the order of the rows counts as well. The link to its own
    // directory is one row with nothing below it.
    EXPECT_EQ(text, "window .dirdiff\n"
                    "  leftDir " + left + "\n"
                    "  rightDir " + right + "\n"
                    "  status change\n"
                    "  row new added\n"
                    "  row change changed.txt\n"
                    "  row equal crlf.txt\n"
                    "  row old gone/\n"
                    "  row old gone/x\n"
                    "  row old loop/\n"
                    "  row new pipe\n");

    // One directory: compared with itself.
    EXPECT_NE(report({left}).find("  status equal\n"), std::string::npos);
}
