#pragma once

// The one way the program runs a revision-control client. A command is a program and an
// argument vector, started directly (never through a shell) in a working directory the caller
// names, with standard input empty, in its own session (no controlling terminal, so no client
// can prompt on the user's terminal) and with a controlled environment (clientEnvironment()).
// Standard output is captured or written into a named file; standard error is captured.
//
// A run fails when the program cannot be started, exits with a non-zero status, is killed
// (also by the time limit) or writes anything at all to standard error.
//
//   Command c{"git", {"show", "HEAD:a.txt"}};
//   c.directory = "/work/tree";
//   c.outputFile = "/tmp/kelvo123/tmpd12a0";
//   RunResult r = runCommand(c);
//   if (r.failed()) report(r.failureText());

#include <chrono>
#include <spawn.h>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::rev {

struct Command
{
    Command() = default;
    Command(std::string program, std::vector<std::string> args = {})
        : program(std::move(program)), args(std::move(args))
    {
    }

    std::string program;           // found on PATH unless it holds a "/"
    std::vector<std::string> args; // passed as they are, each one argument
    std::string directory;         // working directory; empty: the program's own
    std::string outputFile;        // non-empty: standard output goes into this file (0600)
    std::chrono::milliseconds timeout{std::chrono::minutes(2)}; // then the client is killed
};

struct RunResult
{
    bool started = false;
    std::string startError; // why the program could not be started
    int exitStatus = -1;    // the status of a normal exit, -1 otherwise
    int signal = 0;         // the signal that killed the client, 0 if none
    bool timedOut = false;  // killed because it exceeded the time limit
    std::string out;        // standard output (empty when it went into a file)
    std::string err;        // standard error
    bool outputToFile = false;

    bool failed() const;
    // The captured standard output without one trailing newline.
    std::string resultText() const;
    // What a failed run tells the user: standard output (when captured) followed by standard
    // error; when standard error is empty, why the run failed instead; one trailing newline
    // removed.
    std::string failureText() const;
};

RunResult runCommand(const Command &command);

// The executable a bare program name resolves to on $PATH, the way a shell finds programs (an
// empty entry is the current directory); a name holding "/" is taken as a path. nullopt when
// there is none.
std::optional<std::string> findProgram(const std::string &name);

// The environment clients run with: the program's own, with a stable locale, no pager, no
// colour, no prompts (terminal, askpass helpers, credential managers), no system-wide Git
// configuration, Mercurial's plain mode, and without the variables that would point Git at
// another repository or another diff program, or give RCS options of the user's.
std::vector<std::string> clientEnvironment();

// Starts a client: `path` (found by findProgram) with argv[0] `program` and `args`, the file
// actions given, the client environment, in a session of its own with no signal blocked or
// ignored. Returns posix_spawn's result (0 on success, pid set).
int spawnClient(pid_t &pid, const std::string &path, const std::string &program,
                const std::vector<std::string> &args, const posix_spawn_file_actions_t &actions);

// Removes one trailing newline ("\n", or "\r\n").
std::string chompNewline(std::string text);

} // namespace kelvo::rev
