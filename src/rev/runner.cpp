/*
 * Runs a client program to its end and gathers what it wrote and how it ended. runCommand resolves
 * the program, checks the directory, prepares pipes and file actions, and lets spawnClient start
 * the child; collect then reads the pipes, reaps the child and fills the same RunResult. A failure
 * before the start leaves started false and a text in startError, while later ones show in the
 * other fields, which failed() and failureText() weigh. The two halves depend on each other:
 * collect kills by process group, which works because spawnClient makes the child a session
 * leader.
 */
#include "rev/runner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <locale.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace kelvo::rev {

namespace {

bool isExecutableFile(const std::string &path)
{
    // stat follows symbolic links, so a link to a program counts. The regular-file test is needed
    // because a searchable directory passes the X_OK check too.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// A fixed locale that every client knows: C.UTF-8 keeps non-ASCII file names intact for the
// Python-based clients, which fall back to ASCII under plain C.
const char *stableLocale()
{
    static const char *name = [] {
        // Creating the locale only tests that the system has it; the process's own locale is not
        // touched, and the object is freed at once because just the name is wanted.
        if (locale_t l = ::newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)) {
            ::freelocale(l);
            return "C.UTF-8";
        }
        return "C";
    }();
    return name;
}

// Owns both ends of a pipe; -1 marks an end that is not open, closed already or handed to another
// owner, so the destructor leaves it alone.
struct Pipe
{
    int fd[2] = {-1, -1};
    // Close-on-exec keeps the original descriptors out of started programs. A stray copy of a
    // write end in another child would hold back end of file for the reader.
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void closeEnd(int i)
    {
        if (fd[i] >= 0)
            ::close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe()
    {
        closeEnd(0);
        closeEnd(1);
    }
};

std::string signalName(int sig)
{
    // failureText puts "child killed: " before this, so the usual "Killed" of strsignal would read
    // badly.
    if (sig == SIGKILL)
        return "kill signal";
    const char *d = ::strsignal(sig);
    return d ? d : "signal " + std::to_string(sig);
}

// Reads both pipes until they close, the child has exited and its output is drained, or the
// time limit passes (then the child's whole session is killed).
void collect(pid_t pid, int outFd, int errFd, std::chrono::milliseconds timeout, RunResult &r)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + timeout;
    // Set together with reaped; the drain period is counted from here, not from the last output.
    std::optional<clock::time_point> exitedAt;
    int status = 0;
    bool reaped = false;
    // A client may leave a background process holding the pipes: its output is taken for a
    // short while after the client itself has exited, then the run ends.
    const auto drainGrace = std::chrono::milliseconds(300);
    char buf[65536];
    while (true) {
        // Rebuilt in each round, since a pipe that has closed drops out. With only standard error
        // left, it sits at index 0.
        pollfd fds[2];
        int n = 0;
        if (outFd >= 0)
            fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0)
            fds[n++] = {errFd, POLLIN, 0};
        // Asked only until the child is reaped: after that the system may give the pid to another
        // process.
        if (!reaped) {
            const pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) {
                reaped = true;
                exitedAt = clock::now();
            }
        }
        if (n == 0 && reaped)
            break;
        const auto now = clock::now();
        if (exitedAt && now - *exitedAt > drainGrace)
            break;
        // The exit check above comes first, so a child that finished right at the deadline is not
        // reported as timed out. Once it is reaped, only the drain period limits the loop.
        if (!reaped && now >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            r.timedOut = true;
            // After SIGKILL the wait is short; it is repeated when a signal interrupts it, so that
            // status is filled before it is decoded below.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            reaped = true;
            break;
        }
        // Both pipes are closed but the child still runs: there is nothing to poll, so a 10 ms
        // sleep keeps the loop from spinning.
        if (n == 0) {
            ::usleep(10000);
            continue;
        }
        // The 20 ms limit brings the loop back to the exit and deadline checks even when the
        // client writes nothing.
        const int rc = ::poll(fds, n, 20);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // A hangup can come without POLLIN; the read must still happen, as its result of 0 is
            // what closes the descriptor.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR)
                continue;
            // Chosen by descriptor, because the index does not tell which pipe it is.
            std::string &into = fds[i].fd == outFd ? r.out : r.err;
            // Zero is end of file and a negative count a read error; either way the descriptor is
            // closed and set to -1, which leaves it out of the next round.
            if (got > 0) {
                into.append(buf, static_cast<size_t>(got));
            } else {
                ::close(fds[i].fd);
                (fds[i].fd == outFd ? outFd : errFd) = -1;
            }
        }
    }
    // The descriptors belong to this function; those still open after a timeout or an expired
    // drain period are closed here.
    if (outFd >= 0)
        ::close(outFd);
    if (errFd >= 0)
        ::close(errFd);
    if (!reaped)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    // An exit with status 1 gives exitStatus 1 and signal 0; a death by SIGKILL gives signal 9 and
    // leaves exitStatus at -1.
    if (WIFEXITED(status)) {
        r.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
}

} // namespace

std::string chompNewline(std::string text)
{
    // One line ending at most goes: "a\r\n" becomes "a", "a\n\n" becomes "a\n", and a lone final
    // "\r" stays.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    return text;
}

bool RunResult::failed() const
{
    return !started || timedOut || signal != 0 || exitStatus != 0 || !err.empty();
}

std::string RunResult::resultText() const
{
    return chompNewline(out);
}

std::string RunResult::failureText() const
{
    if (!started)
        return startError;
    // For captured output "a\n", no standard error and exit status 1, the text is "a\nchild
    // process exited abnormally".
    std::string text = outputToFile ? std::string() : out;
    if (!err.empty()) {
        text += err;
    } else if (timedOut) {
        // Tested before the signal, because the kill at the time limit normally sets signal as
        // well.
        text += "child process did not finish in time and was killed";
    } else if (signal != 0) {
        text += "child killed: " + signalName(signal);
    } else if (exitStatus != 0) {
        text += "child process exited abnormally";
    }
    return chompNewline(text);
}

std::optional<std::string> findProgram(const std::string &name)
{
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string::npos)
        return isExecutableFile(name) ? std::optional<std::string>(name) : std::nullopt;
    const char *path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The "<=" lets a final empty entry count: in "/bin:" the second round starts at 5, the size,
    // and searches ".". The next start is 6, which ends the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate))
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

std::vector<std::string> clientEnvironment()
{
    // Dropped: what would send a client to another repository, another diff or merge program,
    // a translated or user-formatted output, a helper that asks the user for something, or
    // options of the user's own for every run (RCS reads them from RCSINIT).
    static const char *const dropped[] = {
        "LANGUAGE", "LC_ALL", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR",
        "GIT_NAMESPACE", "GIT_EXTERNAL_DIFF", "GIT_DIFF_OPTS", "GIT_ASKPASS", "SSH_ASKPASS",
        "GIT_PAGER", "PAGER", "HGPLAINEXCEPT", "HGRCSKIPREPO", "BRZ_PROGRESS_BAR", "TERM",
        "PYTHONWARNINGS", "GIT_TRACE", "GIT_TRACE2", "GIT_TRACE2_EVENT", "GIT_TRACE2_PERF",
        "GIT_CURL_VERBOSE", "GIT_FLUSH", "RCSINIT"};
    const std::vector<std::pair<std::string, std::string>> set = {
        {"LC_ALL", stableLocale()},
        {"PAGER", "cat"},
        {"GIT_PAGER", "cat"},
        {"TERM", "dumb"},
        {"NO_COLOR", "1"},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"GIT_TERMINAL_PROMPT", "0"},
        {"GIT_OPTIONAL_LOCKS", "0"},
        {"GCM_INTERACTIVE", "never"},
        {"SSH_ASKPASS_REQUIRE", "never"},
        {"HGPLAIN", "1"},
        {"HGENCODING", "utf-8"},
        {"BRZ_PROGRESS_BAR", "none"},
        {"PYTHONWARNINGS", "ignore"},
    };
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Variables that are set below are dropped here too; otherwise the environment would hold
        // the name twice and a client could read the inherited value.
        const bool drop =
            std::any_of(std::begin(dropped), std::end(dropped),
                        [&](const char *d) { return name == d; }) ||
            std::any_of(set.begin(), set.end(), [&](const auto &kv) { return kv.first == name; });
        if (!drop)
            env.push_back(entry);
    }
    for (const auto &[name, value] : set)
        env.push_back(name + "=" + value);
    return env;
}

int spawnClient(pid_t &pid, const std::string &path, const std::string &program,
                const std::vector<std::string> &args, const posix_spawn_file_actions_t &actions)
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals survive an exec, so both are reset: an empty mask, and the
    // default action for the full set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // The mask and default set above take effect only with their flags. The new session also makes
    // the child's process group id equal to its pid.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    // The strings must all be in place before pointers to them are taken, since a growing vector
    // would move them. The same holds for envStore.
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = clientEnvironment();
    std::vector<char *> envp;
    for (std::string &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    return rc;
}

RunResult runCommand(const Command &command)
{
    RunResult r;
    r.outputToFile = !command.outputFile.empty();
    const std::optional<std::string> program = findProgram(command.program);
    if (!program) {
        r.startError = "couldn't execute \"" + command.program + "\": no such file or directory";
        return r;
    }
    std::error_code ec;
    if (!command.directory.empty() && !fs::is_directory(command.directory, ec)) {
        r.startError = "couldn't change working directory to \"" + command.directory +
                       "\": no such directory";
        return r;
    }
    std::string outputFile = command.outputFile;
    if (!outputFile.empty() && fs::path(outputFile).is_relative())
        outputFile = fs::absolute(outputFile, ec).string();

    Pipe outPipe, errPipe;
    // With an output file the first pipe is never opened; its ends stay -1 and closing them does
    // nothing.
    if ((!r.outputToFile && !outPipe.open()) || !errPipe.open()) {
        r.startError = std::string("couldn't create a pipe: ") + std::strerror(errno);
        return r;
    }

    // The child carries these actions out in the order they are added, so the output file is
    // opened before the directory changes.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (r.outputToFile)
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else
        posix_spawn_file_actions_adddup2(&actions, outPipe.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe.fd[1], 2);
    if (!command.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, command.directory.c_str());

    pid_t pid = -1;
    const int rc = spawnClient(pid, *program, command.program, command.args, actions);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        r.startError = "couldn't execute \"" + command.program + "\": " + std::strerror(rc);
        // posix_spawn returns a failed file action through the same code as a failed exec, so
        // ENOENT may mean the output file's directory.
        if (r.outputToFile && rc == ENOENT)
            r.startError += " (or the output file " + outputFile + " cannot be written)";
        return r;
    }
    r.started = true;
    // The parent's write ends must go before reading starts, or the pipes would never report end
    // of file.
    outPipe.closeEnd(1);
    errPipe.closeEnd(1);
    const int outFd = r.outputToFile ? -1 : outPipe.fd[0];
    const int errFd = errPipe.fd[0];
    // collect closes the read ends from here on; -1 keeps the Pipe destructors from closing the
    // same numbers again.
    outPipe.fd[0] = -1;
    errPipe.fd[0] = -1;
    collect(pid, outFd, errFd, command.timeout, r);
    return r;
}

} // namespace kelvo::rev
