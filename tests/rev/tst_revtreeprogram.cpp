// The program started on one working directory with revisions (-r REV -r REV), and without:
// the directory window compares the mounted revisions, as its window report shows.

#include "rev/revrepos.h"
#include "rev/treerepos.h"

#include "common/tempdir.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <map>

#include <chrono>
#include <thread>

using kelvo::test::TempDir;

namespace {

// KELVO_BIN_DIR has to be a string literal set by the build, since it is joined to the name next
// to it at compile time.
const std::string kKelvo = KELVO_BIN_DIR "/kelvo";

// The parameter is the key of a revision system. GoogleTest makes a new fixture object for each
// test and key, so no test sees another's directory or repository.
class RevTreeProgram : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        m_key = GetParam();
        if (!kelvo::revtest::haveClient(m_key))
            GTEST_SKIP() << kelvo::revtest::clientOf(m_key) << " is not installed";
        try {
            m_repo = kelvo::revtest::buildTreeRepo(m_key, m_dir.path());
        } catch (const std::exception &e) {
            // A fatal failure in SetUp keeps the test body from running on a half-built
            // repository.
            FAIL() << e.what();
        }
    }

    // Runs the program in the working copy until its directory window reports a complete
    // comparison (or 30 s pass) and returns the report.
    std::string report(const std::vector<std::string> &args)
    {
        int argc = 0;
        static QCoreApplication app(argc, nullptr);
        const QString path = QString::fromStdString(m_dir.path() + "/windows.txt");
        // A report left by an earlier call would already hold a status line and end the wait below
        // at once.
        QFile::remove(path);
        QProcess kelvo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the windows be created without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(m_dir.path()));
        env.insert("KELVO_WINDOW_REPORT", path);
        kelvo.setProcessEnvironment(env);
        // The tests pass "." as the directory, which the program resolves against this one.
        kelvo.setWorkingDirectory(QString::fromStdString(m_repo.wc));
        QStringList qargs;
        for (const std::string &a : args)
            qargs << QString::fromStdString(a);
        kelvo.start(QString::fromStdString(kKelvo), qargs);
        kelvo.waitForStarted(5000);
        std::string text;
        // The status line marks a finished comparison. The file is read whole on each of the up to
        // 300 rounds of 100 ms, so a partly written report is replaced by the next reading. After
        // a timeout the last text read, perhaps empty, is returned and the caller's expectations
        // fail on it.
        for (int i = 0; i < 300 && text.find("  status ") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                text = f.readAll().toStdString();
        }
        // The program keeps its window open after reporting, so it is ended here, and waiting lets
        // the process go before its QProcess object does.
        kelvo.kill();
        kelvo.waitForFinished(5000);
        return text;
    }

    std::string m_key;
    TempDir m_dir;
    kelvo::revtest::TreeRepo m_repo;
};

TEST_P(RevTreeProgram, TwoRevisionsOfTheDirectory)
{
    const std::string rev1 = m_repo.revs[0], rev2 = m_repo.revs[1];
    const std::string text = report({"-r", rev1, "-r", rev2, "."});
    // The whole report is compared, so an extra row, a missing one or a different order fails as
    // well.
    EXPECT_EQ(text, "window .dirdiff\n"
                    "  leftDir " + m_repo.wc + " (" + rev1 + ")\n"
                    "  rightDir " + m_repo.wc + " (" + rev2 + ")\n"
                    "  status change\n" + kelvo::revtest::kRev1AgainstRev2);
}

TEST_P(RevTreeProgram, TheDirectoryAgainstItsCurrentRevision)
{
    const std::string text = report({"."});
    const std::map<std::string, std::string> currentOf = {
        {"GIT", "HEAD"}, {"HG", "tip"}, {"FOSSIL", "current"}, {"SVN", "BASE"}};
    const std::string current = currentOf.at(m_key);
    // Just the left side carries a revision in brackets, as in "(HEAD)" for GIT; the right side is
    // the plain working directory.
    EXPECT_NE(text.find("  leftDir " + m_repo.wc + " (" + current + ")\n"
                        "  rightDir " + m_repo.wc + "\n"
                        "  status change\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  row change change.txt\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  row equal deep/\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  row new work.txt\n"), std::string::npos) << text;
}

// The generator puts the key into the test name, so a case ends in /GIT instead of /0.
INSTANTIATE_TEST_SUITE_P(Systems, RevTreeProgram, ::testing::Values("GIT", "HG", "FOSSIL", "SVN"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
