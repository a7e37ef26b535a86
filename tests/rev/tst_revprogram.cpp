// The program on one file inside a working tree of each system: printed headlessly with the
// revision labels, failures said on standard error with status 1, never a hang, and no
// temporary file left when it ends. Also Git's difftool running it.

#include "rev/runner.h"
#include "repotest.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using kelvo::test::ProgramResult;
using kelvo::test::runProgram;

namespace {

const std::string kKelvo = KELVO_BIN_DIR "/kelvo";
constexpr int kLimit = 60; // seconds

bool havePdfToText()
{
    return kelvo::rev::findProgram("pdftotext").has_value();
}

class RevProgram : public kelvo::revtest::RepoTest,
                   public ::testing::WithParamInterface<const char *>
{
protected:
    RevProgram() : RepoTest(GetParam()) {}
    void SetUp() override
    {
        RepoTest::SetUp();
        if (IsSkipped())
            return;
        m_tmp = scratch() + "/tmp";
        fs::create_directories(m_tmp);
    }

    // Runs the program in the working copy with a private temporary directory.
    ProgramResult kelvo(const std::vector<std::string> &args, std::vector<std::string> env = {})
    {
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("XDG_RUNTIME_DIR=" + scratch());
        env.push_back("TEMP=" + m_tmp);
        return runProgram(kKelvo, args, wc, env, kLimit);
    }
    std::string pdfText(const std::string &pdf)
    {
        return runProgram(*kelvo::rev::findProgram("pdftotext"), {"-layout", pdf, "-"}).out;
    }
    bool tmpEmpty() const { return fs::is_empty(m_tmp); }

    std::string m_tmp;
};

class GitProgram : public kelvo::revtest::RepoTest
{
protected:
    GitProgram() : RepoTest("GIT") {}
};

} // namespace

TEST_P(RevProgram, PrintsAFileAgainstItsRevisions)
{
    if (!havePdfToText())
        GTEST_SKIP() << "poppler-utils are not installed";
    const std::string key = GetParam();
    const std::string pdf = scratch() + "/out.pdf";
    ProgramResult r = kelvo({"-print", pdf, "a.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(tmpEmpty());
    std::string text = pdfText(pdf);
    EXPECT_NE(text.find("a.txt (" + key + ")"), std::string::npos) << text;
    EXPECT_NE(text.find("1: one"), std::string::npos) << text;
    EXPECT_NE(text.find("1: ONE"), std::string::npos) << text;

    // A name with a blank, against the first revision given with -r.
    const std::string first = key == "BZR" ? "1" : "v1";
    r = kelvo({"-print", pdf, "-r", first, "sub/sp ace.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    text = pdfText(pdf);
    EXPECT_NE(text.find("sp ace.txt (" + key + " " + first + ")"), std::string::npos) << text;
    EXPECT_TRUE(tmpEmpty());
}

TEST_P(RevProgram, ARevisionThatCannotBeHadIsAnErrorUnderPrint)
{
    const std::string key = GetParam();
    const std::string pdf = scratch() + "/bad.pdf";
    struct Case
    {
        const char *name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"no such revision", {"-print", pdf, "-r", "nosuch", "a.txt"}},
        {"an untracked file", {"-print", pdf, "junk.txt"}},
        {"one of two revisions missing", {"-print", pdf, "-r", "-1", "-r", "nosuch", "a.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult r = kelvo(c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_FALSE(r.timedOut);
        EXPECT_NE(r.err.find("from " + key), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(pdf));
        EXPECT_TRUE(tmpEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(EachSystem, RevProgram,
                         ::testing::Values("GIT", "FOSSIL", "HG", "BZR"),
                         [](const auto &info) { return std::string(info.param); });

TEST_F(GitProgram, OddWorkTreesUnderPrint)
{
    const std::string pdf = scratch() + "/out.pdf";
    auto kelvo = [&](const std::vector<std::string> &args, const std::string &cwd,
                     std::vector<std::string> env = {}) {
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("XDG_RUNTIME_DIR=" + scratch());
        return runProgram(kKelvo, args, cwd, env, kLimit);
    };
    // A detached head compares with the commit checked out.
    run({"stash", "-q"});
    run({"checkout", "-q", "--detach", "v1"});
    write("a.txt", "detached\n");
    ProgramResult r = kelvo({"-print", pdf, "a.txt"}, wc);
    EXPECT_EQ(r.status, 0) << r.err;

    // An empty repository has no revision to compare with.
    const std::string empty = scratch() + "/empty";
    fs::create_directories(empty);
    run({"init", "-q"}, empty);
    write("../../empty/a.txt", "x\n");
    r = kelvo({"-print", pdf + "2", "a.txt"}, empty);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("from GIT"), std::string::npos) << r.err;

    // Outside any work tree, or without the client, there is nothing to compare the file with.
    write("../../loose.txt", "x\n");
    r = kelvo({"-print", pdf + "3", scratch() + "/loose.txt"}, scratch());
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
    r = kelvo({"-print", pdf + "4", "a.txt"}, wc, {"PATH=" + scratch() + "/nobin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
}

// The README's ~/.gitconfig lines for Kelvo as Git's diff tool: the indented block from
// "[diff]" on.
std::string readmeDifftoolConfig()
{
    std::istringstream in(kelvo::test::readWholeFile(std::string(KELVO_SOURCE_DIR) + "/README.md"));
    std::string block;
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "    [diff]")
            inBlock = true;
        else if (inBlock && line.rfind("    ", 0) != 0)
            break;
        if (inBlock)
            block += line.substr(4) + "\n";
    }
    return block;
}

TEST_F(GitProgram, GitDifftoolRunsKelvoAsTheReadmeShows)
{
    if (!havePdfToText())
        GTEST_SKIP() << "poppler-utils are not installed";
    // "kelvo" on the search path is the built program, printing instead of opening a window
    // so that each run ends by itself.
    const std::string pdf = scratch() + "/difftool.pdf";
    write("../../bin/kelvo", "#!/bin/sh\nexec \"" + kKelvo + "\" -print \"" + pdf + "\" \"$@\"\n");
    fs::permissions(scratch() + "/bin/kelvo", fs::perms::owner_all);
    const char *path = std::getenv("PATH");
    const std::vector<std::string> env = {
        "PATH=" + scratch() + "/bin:" + (path ? path : "/usr/bin:/bin"),
        "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + scratch()};
    const std::string git = *kelvo::rev::findProgram("git");
    auto pdfText = [&] {
        return runProgram(*kelvo::rev::findProgram("pdftotext"), {"-layout", pdf, "-"}).out;
    };

    write("sub/sp ace.txt", "space\nchanged\n");
    ProgramResult r = runProgram(git, {"difftool", "--no-prompt", "-x", "kelvo", "--", "a.txt"},
                                 wc, env, kLimit);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = pdfText();
    EXPECT_NE(text.find("1: one"), std::string::npos) << text;
    EXPECT_NE(text.find("1: ONE"), std::string::npos) << text;

    const std::string config = readmeDifftoolConfig();
    ASSERT_NE(config.find("[difftool \"kelvo\"]"), std::string::npos) << config;
    write("../../home/.gitconfig", config);
    r = runProgram(git, {"difftool", "--no-prompt", "--", "sub/sp ace.txt"}, wc, env, kLimit);
    ASSERT_EQ(r.status, 0) << r.err;
    text = pdfText();
    EXPECT_NE(text.find("sp ace.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("2: changed"), std::string::npos) << text;
}
