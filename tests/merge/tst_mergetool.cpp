// The merge from the command line, started by an outside program: Kelvo configured as Git's
// merge tool exactly as the README says, on a real merge conflict, and the conflict-file
// command line. The program is the driven build (mergedriver.cpp), which acts on the merge
// window as a user would.

#include "common/runprogram.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using kelvo::test::ProgramResult;
using kelvo::test::readWholeFile;
using kelvo::test::runProgram;
using kelvo::test::TempDir;

namespace {

const std::string kDriver = std::string(KELVO_BIN_DIR) + "/kelvo-mergedriver";

// Looks in fixed places and not on PATH. An empty result means no Git, which SetUp turns into a
// skip.
std::string gitPath()
{
    for (const char *p : {"/usr/bin/git", "/usr/local/bin/git", "/bin/git"})
        if (fs::exists(p))
            return p;
    return {};
}

// The README's "git config --global key value" lines for Git's merge tool, as key and value.
std::vector<std::pair<std::string, std::string>> readmeGitConfig()
{
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(readWholeFile(std::string(KELVO_SOURCE_DIR) + "/README.md"));
    // Matches an indented line with a key and a value, the value either in single quotes (group 2)
    // or bare (group 3). The quotes stay outside the group, as the shell would remove them before
    // Git sees the value.
    const std::regex line(R"(^\s+git config --global (\S+) (?:'(.*)'|(\S+))\s*$)");
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        // Asking whether group 2 matched, not whether it is empty, keeps a value written as ''
        // apart from a bare one.
        if (std::regex_match(l, m, line))
            out.emplace_back(m[1], m[2].matched ? m[2].str() : m[3].str());
    }
    return out;
}

// Gives a test a temporary home and a separate working folder, so that the driver's log and the
// kelvo link do not show up as files in the repository.
class MergeTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_git = gitPath();
        if (m_git.empty())
            GTEST_SKIP() << "git is not installed";
        fs::create_directories(m_home.path() + "/bin");
        // The README's configuration calls the program kelvo; this link, in the first folder of
        // PATH, makes that name start the driven build.
        fs::create_symlink(kDriver, m_home.path() + "/bin/kelvo");
        // The temporary HOME and GIT_CONFIG_NOSYSTEM keep the machine's own Git settings out of
        // the result. The names and addresses are there because Git refuses to commit without an
        // identity.
        m_env = {"HOME=" + m_home.path(),
                 "GIT_CONFIG_NOSYSTEM=1",
                 "PATH=" + m_home.path() + "/bin:/usr/local/bin:/usr/bin:/bin",
                 "QT_QPA_PLATFORM=offscreen",
                 "KELVO_DRIVER_LOG=" + m_home.path() + "/driver.log",
                 "GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@example.org",
                 "GIT_COMMITTER_NAME=t", "GIT_COMMITTER_EMAIL=t@example.org"};
    }
    ProgramResult git(const std::vector<std::string> &args, std::vector<std::string> extraEnv = {})
    {
        std::vector<std::string> env = m_env;
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return runProgram(m_git, args, m_repo.path(), env);
    }
    // Returns void because the ASSERT macros require it. A failed step leaves this helper, not the
    // test that called it.
    void commitFile(const std::string &content, const std::string &message)
    {
        m_repo.write("file.txt", content);
        ASSERT_EQ(git({"add", "file.txt"}).status, 0);
        ASSERT_EQ(git({"commit", "-q", "-m", message}).status, 0);
    }
    std::string driverLog() const { return readWholeFile(m_home.path() + "/driver.log"); }

    std::string m_git;
    TempDir m_home, m_repo;
    std::vector<std::string> m_env;
};

} // namespace

TEST_F(MergeTool, GitMergetoolRunsKelvoAsTheReadmeConfiguresIt)
{
    ASSERT_EQ(git({"init", "-q", "-b", "main"}).status, 0);
    commitFile("one\ntwo\nthree\n", "base");
    ASSERT_EQ(git({"checkout", "-q", "-b", "other"}).status, 0);
    commitFile("one\nTWO other\nthree\nfour\n", "other");
    ASSERT_EQ(git({"checkout", "-q", "main"}).status, 0);
    commitFile("one\nTWO main\nthree\n", "main");
    EXPECT_NE(git({"merge", "-q", "other"}).status, 0); // stops on the conflict

    const auto config = readmeGitConfig();
    ASSERT_EQ(config.size(), 3u) << "the README's merge tool lines";
    // The README writes these with --global; here they go into the repository's own configuration.
    for (const auto &[key, value] : config)
        ASSERT_EQ(git({"config", key, value}).status, 0) << key;

    // Line 2 both sides changed: a conflict, taken from the left (this branch) by key; the
    // added line 4 is taken from the right without asking.
    const ProgramResult r = git({"mergetool", "--no-prompt"},
                                {"KELVO_DRIVER_SCRIPT=key:Left;save;close",
                                 "KELVO_DRIVER_ANSWERS=no"});
    // The answer "no" goes to Kelvo's question about the index. The file is staged all the same,
    // as the last check shows, because git mergetool adds a file itself once the tool has
    // succeeded.
    EXPECT_EQ(r.status, 0) << r.out << r.err << driverLog();
    EXPECT_EQ(readWholeFile(m_repo.path() + "/file.txt"), "one\nTWO main\nthree\nfour\n");
    EXPECT_NE(driverLog().find("saved 1"), std::string::npos) << driverLog();
    EXPECT_NE(driverLog().find("Add it to GIT index?"), std::string::npos) << driverLog();
    // Git took the result as the resolution.
    EXPECT_EQ(git({"diff", "--name-only", "--diff-filter=U"}).out, "");
    EXPECT_EQ(git({"diff", "--cached", "--name-only"}).out, "file.txt\n");
}

// The part after ======= becomes the left side, so key:Left puts "theirs" into the output. The
// conflict file must stay untouched, because -o names another file.
TEST_F(MergeTool, AConflictFileFromTheCommandLineIsSavedToTheOutputFile)
{
    const std::string conflict = m_repo.write(
        "c.txt", "top\n<<<<<<< mine\nours\n=======\ntheirs\n>>>>>>> yours\nbottom\n");
    const std::string out = m_repo.path() + "/out.txt";
    const ProgramResult r = runProgram(
        kDriver, {"-conflict", conflict, "-o", out}, m_repo.path(),
        {"QT_QPA_PLATFORM=offscreen", "HOME=" + m_home.path(),
         "KELVO_DRIVER_LOG=" + m_home.path() + "/driver.log",
         "KELVO_DRIVER_SCRIPT=key:Left;save;close"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readWholeFile(out), "top\ntheirs\nbottom\n");
    EXPECT_EQ(readWholeFile(conflict),
              "top\n<<<<<<< mine\nours\n=======\ntheirs\n>>>>>>> yours\nbottom\n");
    // -o chose the file: no question, only the confirmation.
    EXPECT_NE(driverLog().find("dialog Diff | Saved merge to file " + out + "."), std::string::npos)
        << driverLog();
    EXPECT_EQ(driverLog().find("overwrite the original conflict file"), std::string::npos);
}

// The script types and then closes twice. The first close is answered "no", so the driver logs
// "still open" and goes on; the second is answered "yes", the window goes, and the driver stops
// before it could log that line again.
TEST_F(MergeTool, ClosingTheProgramWithAnUnsavedMergeAsksFirst)
{
    const std::string conflict = m_repo.write("c.txt", "top\n<<<<<<< mine\nours\n=======\n"
                                                       "theirs\n>>>>>>> yours\nbottom\n");
    const std::string out = m_repo.path() + "/out.txt";
    const ProgramResult r = runProgram(
        kDriver, {"-conflict", conflict, "-o", out}, m_repo.path(),
        {"QT_QPA_PLATFORM=offscreen", "HOME=" + m_home.path(),
         "KELVO_DRIVER_LOG=" + m_home.path() + "/driver.log",
         "KELVO_DRIVER_SCRIPT=type;close;close", "KELVO_DRIVER_ANSWERS=no;yes"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string asked = "dialog Close merge | The merge result has changes that are not "
                              "saved. Close it and lose them?\n";
    // Comparing the whole log, not a part of it, also proves that no other dialog came up.
    EXPECT_EQ(driverLog(), asked + "still open\n" + asked) << driverLog();
    EXPECT_FALSE(fs::exists(out));
}
