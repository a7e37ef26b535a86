// The client runner: argument vectors, working directory, empty standard input, output into a
// file, the failure rule and texts, the time limit, and the controlled environment. The
// "clients" here are small shell scripts: the product itself never runs a shell.

#include "rev/runner.h"

#include "common/runprogram.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using kelvo::rev::Command;
using kelvo::rev::runCommand;
using kelvo::rev::RunResult;
using kelvo::test::readWholeFile;
using kelvo::test::TempDir;

namespace {

// The word after the script becomes $0 in the shell, so the given arguments start at $1 and "$@"
// holds exactly them. Without that extra "sh" the first argument would be taken as $0 and lost to
// the script.
Command sh(const std::string &script, std::vector<std::string> args = {})
{
    std::vector<std::string> all = {"-c", script, "sh"};
    all.insert(all.end(), args.begin(), args.end());
    return Command{"/bin/sh", all};
}

struct JudgeCase
{
    const char *name;
    const char *script;
    bool failed;
    const char *result;  // resultText()
    const char *failure; // failureText()
};

// The failure text is the result followed by standard error, or by a line about the exit when
// standard error is empty. So "echo partial; exit 3" gives "partial" and the abnormal exit line,
// while "echo bad >&2; exit 1" gives just "bad".
constexpr JudgeCase kJudgeCases[] = {
    {"clean run", "printf 'one\\ntwo\\n'", false, "one\ntwo", "one\ntwo"},
    {"only one trailing newline goes", "printf 'x\\n\\n'", false, "x\n", "x\n"},
    {"anything on standard error fails a run that exits 0", "echo out; echo warn >&2", true,
     "out", "out\nwarn"},
    {"non-zero exit without standard error", "echo partial; exit 3", true, "partial",
     "partial\nchild process exited abnormally"},
    {"non-zero exit with standard error", "echo bad >&2; exit 1", true, "", "bad"},
    {"killed", "kill -TERM $$", true, "", "child killed: Terminated"},
};

} // namespace

TEST(RevRunner, JudgesRunsAndWordsTheirFailures)
{
    for (const JudgeCase &c : kJudgeCases) {
        SCOPED_TRACE(c.name);
        const RunResult r = runCommand(sh(c.script));
        // Being started is separate from succeeding: it also holds for the scripts that exit with
        // 3 or are killed.
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.failed(), c.failed);
        EXPECT_EQ(r.resultText(), c.result);
        EXPECT_EQ(r.failureText(), c.failure);
    }
}

TEST(RevRunner, AMissingProgramIsAFailureToStart)
{
    // Run directly and not through sh(): a shell would start, and would itself report the missing
    // program.
    const RunResult r = runCommand(Command{"kelvo-no-such-client", {"x"}});
    EXPECT_FALSE(r.started);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.failureText(),
              "couldn't execute \"kelvo-no-such-client\": no such file or directory");
}

TEST(RevRunner, ArgumentsReachTheClientUntouched)
{
    TempDir dir;
    // A shell would alter or act on these words: split at the blank, run the substitution, end the
    // command, expand the star, eat the quotes or drop the empty word. The touch would leave a
    // file behind as evidence.
    const std::vector<std::string> args = {"a b", "$(touch " + dir.path() + "/owned)", ";|&",
                                           "*", "'\"", "-r", ""};
    // The brackets make the borders between arguments visible, so the empty last one still shows
    // as [].
    const RunResult r = runCommand(sh("for a in \"$@\"; do printf '[%s]' \"$a\"; done", args));
    EXPECT_EQ(r.out, "[a b][$(touch " + dir.path() + "/owned)][;|&][*]['\"][-r][]");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/owned"));
}

TEST(RevRunner, RunsInTheNamedDirectoryWithEmptyInput)
{
    TempDir dir;
    // cat returns only at the end of its input, so "end" is printed in time only if standard input
    // is empty and not an open terminal or pipe.
    Command c = sh("pwd; cat; echo end");
    c.directory = dir.path();
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = runCommand(c);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The directory is compared with symbolic links resolved, as the temporary directory may
    // itself be reached through one.
    EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\nend\n");

    // Only the directory changes here. One that cannot be entered counts as a failure to start,
    // although /bin/sh itself exists.
    c.directory = dir.path() + "/missing";
    const RunResult missing = runCommand(c);
    EXPECT_FALSE(missing.started);
    EXPECT_NE(missing.failureText().find("missing"), std::string::npos);
}

TEST(RevRunner, OutputIntoAFileIsNotPartOfTheFailureText)
{
    TempDir dir;
    Command c = sh("echo content; echo problem >&2; exit 1");
    c.outputFile = dir.path() + "/out.txt";
    const RunResult r = runCommand(c);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(readWholeFile(c.outputFile), "content\n");
    // What went into the file is not kept in memory as well, so the failure text starts with
    // standard error.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.failureText(), "problem");
    // The mask also takes in the set-id and sticky bits, so the mode must be exactly 0600: nothing
    // for group or others.
    EXPECT_EQ(std::filesystem::status(c.outputFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(RevRunner, AClientThatHangsIsKilledAtItsTimeLimit)
{
    Command c = sh("echo started; sleep 30");
    c.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = runCommand(c);
    // Five seconds leave a slow machine ample room over the 300 ms limit, yet stay far below the
    // 30 s that an unkilled client would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(r.timedOut);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.failureText(), "started\nchild process did not finish in time and was killed");
}

TEST(RevRunner, ABackgroundChildHoldingTheOutputDoesNotHoldTheRun)
{
    const auto start = std::chrono::steady_clock::now();
    // The background sleep inherits the output and keeps it open for 20 s after the shell exits.
    // Waiting for the end of the output would take as long, so the run has to end with the shell
    // itself and still deliver what it wrote.
    const RunResult r = runCommand(sh("sleep 20 & echo done"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(r.failed()) << r.failureText();
    EXPECT_EQ(r.out, "done\n");
}

TEST(RevRunner, ClientsRunInTheirOwnSessionWithoutATerminal)
{
    // Field 6 of /proc/PID/stat is the session id: the client leads its own.
    const RunResult r = runCommand(sh("echo $$; cut -d' ' -f6 /proc/$$/stat"));
    ASSERT_FALSE(r.failed()) << r.failureText();
    const size_t nl = r.out.find('\n');
    // The output is two lines, the process id and the session id. For "4242\n4242\n" nl is 4 and
    // the size 10, so the second part is 10 - 4 - 2 = 4 characters, without the last newline.
    EXPECT_EQ(r.out.substr(0, nl), r.out.substr(nl + 1, r.out.size() - nl - 2));
}

TEST(RevRunner, TheEnvironmentIsControlled)
{
    struct Var
    {
        const char *name;
        const char *userValue;     // set in this process before the run (nullptr: unset)
        const char *clientValue;   // what the client sees ("<unset>": absent)
    };
    const Var vars[] = {
        {"GIT_DIR", "/elsewhere/.git", "<unset>"},
        {"GIT_WORK_TREE", "/elsewhere", "<unset>"},
        {"GIT_EXTERNAL_DIFF", "meld", "<unset>"},
        {"GIT_ASKPASS", "/usr/bin/ksshaskpass", "<unset>"},
        {"SSH_ASKPASS", "/usr/bin/ksshaskpass", "<unset>"},
        {"LANGUAGE", "de", "<unset>"},
        {"LC_ALL", "de_DE.UTF-8", "C.UTF-8"},
        {"PAGER", "less", "cat"},
        {"GIT_PAGER", "less -R", "cat"},
        {"HGPLAINEXCEPT", "color", "<unset>"},
        {"HGPLAIN", nullptr, "1"},
        {"GIT_CONFIG_NOSYSTEM", nullptr, "1"},
        {"GIT_TERMINAL_PROMPT", nullptr, "0"},
        {"NO_COLOR", nullptr, "1"},
        {"TERM", "xterm-256color", "dumb"},
        {"KELVO_KEPT", "kept", "kept"},
    };
    std::string script;
    for (const Var &v : vars) {
        if (v.userValue)
            ::setenv(v.name, v.userValue, 1);
        // The form ${NAME-word} without a colon gives the word only for an absent variable. One
        // that is set but empty would print an empty line and so fail the comparison.
        script += std::string("echo \"${") + v.name + "-<unset>}\";";
    }
    const RunResult r = runCommand(sh(script));
    for (const Var &v : vars)
        if (v.userValue)
            ::unsetenv(v.name);
    std::string expected;
    for (const Var &v : vars)
        expected += std::string(v.clientValue) + "\n";
    EXPECT_EQ(r.out, expected);
}

TEST(RevRunner, FindsProgramsTheWayAShellDoes)
{
    TempDir dir;
    const std::string tool = dir.write("bin/kelvo-tool", "#!/bin/sh\n");
    dir.write("bin/kelvo-plain", "not executable\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    // The value is copied into a string before PATH changes, since setenv may invalidate the
    // pointer from getenv.
    const char *old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    ::setenv("PATH", ("/nonexistent::" + dir.path() + "/bin").c_str(), 1);
    // The search has to go past a directory that does not exist and an empty entry before it
    // reaches bin.
    EXPECT_EQ(kelvo::rev::findProgram("kelvo-tool"), tool);
    // A file of the right name without execute permission is passed over.
    EXPECT_EQ(kelvo::rev::findProgram("kelvo-plain"), std::nullopt);
    // None of the listed directories holds sh, and there is no fallback to the usual system ones.
    EXPECT_EQ(kelvo::rev::findProgram("sh"), std::nullopt);
    // A name with a slash is not searched for on PATH.
    EXPECT_EQ(kelvo::rev::findProgram("/bin/sh"), "/bin/sh");
    ::setenv("PATH", saved.c_str(), 1);
}
