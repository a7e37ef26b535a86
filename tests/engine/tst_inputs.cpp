// diffFiles and compareFiles on inputs that are not regular files (pipes, FIFOs, /dev/fd/N),
// through the engine's functions and through kelvo-engine, against the same bytes in
// regular files and against GNU diff.

#include "enginetest.h"

#include "engine/diff.h"
#include "script/tclinterp.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

// Given to posix_spawn in throughDriver, so the child runs with the environment of the test
// program.
extern char **environ;

using namespace kelvo::engine;
using namespace kelvo::engine::test;

namespace {

// Bounds three separate waits, each counted from its own start: a FIFO writer waiting for a
// reader, a comparison on its own thread, and a kelvo-engine child.
constexpr auto kTimeLimit = std::chrono::seconds(60);

// How throughApi and throughDriver present the two contents. With SamePipe just the first content
// is written, so such a case needs equal contents.
enum class Kind {
    Pipe,      // the second input is a pipe, the first a regular file
    BothPipes, // each input a pipe of its own
    Fifo,      // each input a FIFO with a writer
    SamePipe,  // one pipe named as both inputs
};

const char *kindName(Kind k)
{
    switch (k) {
    case Kind::Pipe: return "pipe";
    case Kind::BothPipes: return "two pipes";
    case Kind::Fifo: return "FIFO";
    case Kind::SamePipe: return "one pipe twice";
    }
    // Reached only with a value outside the enumerators; the result serves as trace text.
    return "";
}

// Writes bytes into a pipe or FIFO from a thread of its own, so that a reader that never
// comes, or stops reading, leaves no writer behind.
class Writer
{
public:
    // A pipe: the read end (close-on-exec) is kept open until destruction.
    explicit Writer(const std::string &bytes)
    {
        // Both ends are close-on-exec. A write end inherited by the child would stay open there
        // and keep it from seeing end of file on its own input.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        // Far from 3 and 4, where kelvo-engine gets its inputs.
        m_read = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 100);
        ::close(fds[0]);
        // The thread takes over the write end and closes it after the last byte; that close is
        // what gives the reader its end of file.
        const int w = fds[1];
        m_thread = std::thread([w, bytes] {
            writeAll(w, bytes);
            ::close(w);
        });
    }
    // A FIFO at path, opened for writing once a reader opened it.
    Writer(const std::string &path, const std::string &bytes)
    {
        // The FIFO is made before the constructor returns, so a reader may open the path at once.
        // mkfifo fails on a path that exists, which is why callers remove leftovers first.
        if (::mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo");
        m_thread = std::thread([this, path, bytes] {
            // Stays negative until an open succeeds.
            int w = -1;
            const auto end = std::chrono::steady_clock::now() + kTimeLimit;
            // A blocking open would wait without end if no reader came, and the join in the
            // destructor with it. A non-blocking one fails with ENXIO while there is no reader, so
            // it is repeated each millisecond; any other error ends the loop.
            while (!m_stop && std::chrono::steady_clock::now() < end) {
                w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (w >= 0 || errno != ENXIO)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (w < 0)
                return;
            ::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) & ~O_NONBLOCK);
            // The descriptor is blocking again here, so a full FIFO makes write wait. In
            // non-blocking mode it would fail with EAGAIN, which writeAll takes as the end.
            writeAll(w, bytes);
            ::close(w);
        });
    }
    // The order matters: the flag ends the wait for a FIFO reader and the closed read end ends a
    // blocked pipe write. Only then can the join be sure to return.
    ~Writer()
    {
        m_stop = true;
        if (m_read >= 0)
            ::close(m_read); // a writer still writing gets EPIPE
        m_thread.join();
    }
    // The descriptor stays owned by the Writer and is valid until its destruction. It is -1 for a
    // FIFO, so this and devFd are for pipes.
    int readEnd() const { return m_read; }
    std::string devFd() const { return "/dev/fd/" + std::to_string(m_read); }

private:
    // Gives up silently on an error, since a reader may rightly stop early; the result of the
    // comparison is what the tests judge.
    static void writeAll(int fd, const std::string &bytes)
    {
        size_t at = 0;
        // An empty string writes nothing, and the caller's close then makes an empty input.
        while (at < bytes.size()) {
            const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (put < 0 && errno == EINTR)
                continue;
            // With SIGPIPE ignored, a vanished reader shows up here as a failed write (EPIPE).
            if (put <= 0)
                return;
            // write may take fewer bytes than offered, for instance when a signal interrupts it
            // midway, so the loop goes on from the count it reports.
            at += static_cast<size_t>(put);
        }
    }

    int m_read = -1;
    // Atomic because the destructor sets it while the FIFO thread polls it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// By default SIGPIPE would kill the whole test program when a reader closes early. The object at
// namespace scope sets this up before the tests start their writers.
struct IgnoreSigpipe
{
    IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }
};
const IgnoreSigpipe ignoreSigpipe;

// Runs f within the time limit; a comparison that blocks ends the test program, since its
// thread cannot be stopped.
template <typename F>
auto withinTimeLimit(const std::string &what, F f)
{
    // f is captured by reference, which holds because this function either waits for the thread to
    // finish or ends the process.
    auto done = std::async(std::launch::async, [&f] {
        kelvo::script::finalizeTclAtThreadExit();
        return f();
    });
    if (done.wait_for(kTimeLimit) != std::future_status::ready) {
        std::fprintf(stderr, "%s: no result within %lld s\n", what.c_str(),
                     static_cast<long long>(kTimeLimit.count()));
        // Returning or throwing would not help: the future of std::async waits in its destructor
        // for the thread. _Exit also skips the destructors that would join a blocked Writer.
        std::_Exit(1);
    }
    // An exception thrown by f is rethrown here, on the thread of the test.
    return done.get();
}

// Turns both results and engine errors into one string, so every way of giving the inputs can be
// held against the same expected text.
std::string apiResult(const std::vector<std::string> &opts, const std::string &f1,
                      const std::string &f2)
{
    try {
        // Parsed inside the try block, so that a bad option becomes an "error: " text as well.
        const DiffOptions o = parseDiffOptions(opts);
        return o.resultStyle == ResultStyle::Match ? toTclList(matchFiles(o, f1, f2))
                                                   : toTclList(diffFiles(o, f1, f2));
    } catch (const Error &e) {
        return std::string("error: ") + e.what();
    }
}

// diffFiles on the two contents given as inputs of the kind.
std::string throughApi(Kind kind, const std::vector<std::string> &opts, const std::string &a,
                       const std::string &b, const TempDir &dir)
{
    // In each case the Writers outlive the comparison: the result is computed first, and their
    // destructors run as the case's block is left.
    switch (kind) {
    case Kind::Pipe: {
        const std::string f1 = dir.write("regular", a);
        Writer second(b);
        return withinTimeLimit("pipe", [&] { return apiResult(opts, f1, second.devFd()); });
    }
    case Kind::BothPipes: {
        Writer first(a), second(b);
        return withinTimeLimit("pipes",
                               [&] { return apiResult(opts, first.devFd(), second.devFd()); });
    }
    case Kind::Fifo: {
        const std::string p1 = dir.file("fifo1"), p2 = dir.file("fifo2");
        // The same two names serve case after case, and mkfifo needs them free. When nothing is
        // there, the failure of remove is of no interest.
        std::remove(p1.c_str());
        std::remove(p2.c_str());
        Writer first(p1, a), second(p2, b);
        return withinTimeLimit("FIFOs", [&] { return apiResult(opts, p1, p2); });
    }
    case Kind::SamePipe: {
        // b is not used: both names lead to the one pipe holding a.
        Writer both(a);
        return withinTimeLimit("one pipe",
                               [&] { return apiResult(opts, both.devFd(), both.devFd()); });
    }
    }
    return {};
}

// A status of -1 covers a child that did not start, ran out of time or was ended by a signal;
// otherwise it is the exit code.
struct DriverRun
{
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // An empty or missing file inserts nothing and sets failbit on s; str() then still gives an
    // empty string.
    s << in.rdbuf();
    return s.str();
}

// kelvo-engine -c 'diffFiles opts file1 file2', with pipes handed down as /dev/fd/3 and 4.
DriverRun throughDriver(Kind kind, const std::vector<std::string> &opts, const std::string &a,
                  const std::string &b, const TempDir &dir)
{
    // Declared outside the switch so that the writers and their read ends last until the child has
    // ended. Kinds that need fewer pipes leave them empty.
    std::optional<Writer> w1, w2;
    std::string f1, f2;
    std::vector<std::pair<int, int>> handed; // (our fd, the child's)
    switch (kind) {
    case Kind::Pipe:
        f1 = dir.write("regular", a);
        w2.emplace(b);
        handed = {{w2->readEnd(), 3}};
        f2 = "/dev/fd/3";
        break;
    case Kind::BothPipes:
        w1.emplace(a);
        w2.emplace(b);
        handed = {{w1->readEnd(), 3}, {w2->readEnd(), 4}};
        f1 = "/dev/fd/3";
        f2 = "/dev/fd/4";
        break;
    case Kind::Fifo:
        f1 = dir.file("fifo1");
        f2 = dir.file("fifo2");
        std::remove(f1.c_str());
        std::remove(f2.c_str());
        w1.emplace(f1, a);
        w2.emplace(f2, b);
        break;
    case Kind::SamePipe:
        w1.emplace(a);
        handed = {{w1->readEnd(), 3}};
        f1 = f2 = "/dev/fd/3";
        break;
    }
    // Builds a Tcl command with each argument in braces, so that a value with blanks stays one
    // word: {-range} {2 4 2 4}. This relies on options and paths having no unbalanced braces.
    std::string script = "diffFiles";
    for (const std::string &o : opts)
        script += " {" + o + "}";
    script += " {" + f1 + "} {" + f2 + "}";

    const std::string outPath = dir.file("stdout"), errPath = dir.file("stderr");
    // The actions run in the child in the order they are added: first the standard streams, then
    // the pipes.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The copies made by dup2 do not carry close-on-exec, so 3 and 4 survive into the program
    // while the originals are closed. The sources are 100 or higher, so filling 3 cannot overwrite
    // the source for 4.
    for (const auto &[ours, theirs] : handed)
        posix_spawn_file_actions_adddup2(&actions, ours, theirs);
    const std::string program = std::string(KELVO_BIN_DIR) + "/kelvo-engine";
    // The array must end in a null pointer, and program and script must stay unchanged until
    // posix_spawn returns.
    std::vector<char *> argv = {const_cast<char *>(program.c_str()), const_cast<char *>("-c"),
                                script.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, with 0 for success.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    DriverRun run;
    if (spawned != 0)
        return run;
    const auto end = std::chrono::steady_clock::now() + kTimeLimit;
    int status = 0;
    // With WNOHANG, waitpid returns 0 as long as the child runs, which leaves room to check the
    // clock between polls.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.err = "no result within the time limit";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read after the child has been reaped, so its output is complete.
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    return run;
}

// GNU diff's normal output as change records: "2c2", "4a5,6", "3,4d2".
std::string gnuDiffRecords(const std::string &f1, const std::string &f2, const TempDir &dir)
{
    const std::string out = dir.file("gnu.out");
    const std::string command = "diff '" + f1 + "' '" + f2 + "' >'" + out + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    // diff exits with 0 for equal and 1 for differing files; higher codes mean trouble, and the
    // shell gives 127 when there is no diff. The caller recognizes the returned text and skips its
    // check.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return "no GNU diff";
    std::istringstream in(slurp(out));
    // Must match a whole line, so it picks out the change commands and passes over the quoted
    // lines starting with < or > and the --- separators.
    static const std::regex head(R"((\d+)(?:,(\d+))?([acd])(\d+)(?:,(\d+))?)");
    std::string line, records;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, head))
            continue;
        // A missing end number means a range of one line.
        const int l1 = std::stoi(m[1]), e1 = m[2].matched ? std::stoi(m[2]) : l1;
        const int l2 = std::stoi(m[4]), e2 = m[5].matched ? std::stoi(m[5]) : l2;
        const char op = m[3].str()[0];
        // For an addition diff names the line before the gap, while a record names the line after
        // it with a count of 0: "4a5,6" becomes {5 0 5 2}.
        const int r1 = op == 'a' ? l1 + 1 : l1, n1 = op == 'a' ? 0 : e1 - l1 + 1;
        // The same for a deletion on the second side: "3,4d2" becomes {3 2 3 0}.
        const int r2 = op == 'd' ? l2 + 1 : l2, n2 = op == 'd' ? 0 : e2 - l2 + 1;
        if (!records.empty())
            records += ' ';
        records += "{" + std::to_string(r1) + " " + std::to_string(n1) + " "
                   + std::to_string(r2) + " " + std::to_string(n2) + "}";
    }
    return records;
}

std::string numberedLines(int count, int changedAt = 0, int insertedAfter = 0)
{
    std::string out;
    for (int k = 1; k <= count; ++k) {
        out += k == changedAt ? "changed\n" : "line " + std::to_string(k) + "\n";
        if (k == insertedAfter)
            out += "inserted\n";
    }
    return out;
}

struct InputCase
{
    const char *name;
    std::vector<Kind> kinds;
    std::string a, b;
    std::vector<std::string> opts;
    std::string expected;
    bool gnuDiff = true; // GNU diff gives the same records (plain comparisons)
};

} // namespace

TEST(DiffFilesInputs, NotRegularFilesReadOnce)
{
    // SamePipe is left out because most cases have two different contents.
    const std::vector<Kind> all = {Kind::Pipe, Kind::BothPipes, Kind::Fifo};
    const std::string small1 = lines({"a", "b", "c", "d"}), small2 = lines({"a", "x", "c", "d", "e"});
    // Large enough to be read on two threads and confirmed in many batches.
    const std::string big = numberedLines(200000);
    // One line changed in place at 1000 and one added after 150000, hence the expected records
    // {1000 1 1000 1} and {150001 0 150001 1}.
    const std::string bigEdited = numberedLines(200000, 1000, 150000);
    // Past what is kept in memory: a private temporary file holds the copy.
    const std::string longLine(1 << 20, 'x');
    // 66 lines of a little over 1 MiB, each starting with its own number so that no two are equal.
    std::string huge;
    for (int k = 0; k < 66; ++k)
        huge += std::to_string(k) + longLine + "\n";
    const std::vector<InputCase> cases = {
        {"a change and an appended line", all, small1, small2, {}, "{2 1 2 1} {5 0 5 1}"},
        {"equal large inputs", all, big, big, {}, ""},
        {"large inputs, scattered edits", all, big, bigEdited, {}, "{1000 1 1000 1} {150001 0 150001 1}"},
        {"options, and matched pairs confirmed on the copy", all, lines({"x", "  a b", "neugfmg", "z"}),
         lines({"x", "a  b", "lmkgpei", "z"}), {"-b"}, "{3 1 3 1}", false},
        {"a range and the match form", all, lines({"1", "2", "3", "4", "5"}), lines({"1", "2", "9", "4", "5"}),
         {"-range", "2 4 2 4", "-result", "match"}, "{2 4} {2 4}", false},
        {"gzip through a pipe", {Kind::BothPipes, Kind::Fifo}, gzip(small1), gzip(small2), {"-gz"},
         "{2 1 2 1} {5 0 5 1}", false},
        {"one pipe named twice", {Kind::SamePipe}, big, big, {}, ""},
        {"an empty pipe", {Kind::Pipe}, small1, "", {}, "{1 4 1 0}"},
        {"more than kept in memory", {Kind::Pipe}, huge, huge + "tail\n", {}, "{67 0 67 1}"},
    };
    TempDir dir;
    for (const InputCase &c : cases) {
        const std::string f1 = dir.write("a", c.a), f2 = dir.write("b", c.b);
        const std::string regular = apiResult(c.opts, f1, f2);
        // The regular files settle the expected value first; if they disagree with it, the test
        // stops before trying pipes.
        ASSERT_EQ(regular, c.expected) << c.name << ": regular files";
        if (c.gnuDiff) {
            const std::string gnu = gnuDiffRecords(f1, f2, dir);
            if (gnu != "no GNU diff") {
                EXPECT_EQ(gnu, c.expected) << c.name << ": GNU diff";
            }
        }
        for (const Kind kind : c.kinds) {
            // A single pipe cannot carry two different contents.
            if (c.a != c.b && kind == Kind::SamePipe)
                continue;
            SCOPED_TRACE(std::string(c.name) + ", " + kindName(kind));
            EXPECT_EQ(throughApi(kind, c.opts, c.a, c.b, dir), c.expected);
            const DriverRun run = throughDriver(kind, c.opts, c.a, c.b, dir);
            EXPECT_EQ(run.status, 0) << run.err;
            // The driver ends its output with a newline, so an empty result appears as a lone
            // newline.
            EXPECT_EQ(run.out, c.expected + "\n");
        }
    }
}

TEST(DiffFilesInputs, CompareFilesOnPipes)
{
    TempDir dir;
    const std::string text = lines({"hello", "world"});
    const std::string file = dir.write("f", text);
    const CompareFilesOptions plain, binary = parseCompareFilesOptions({"-translation", "binary"});
    // Makes a new pipe for each call, because bytes read from a pipe are gone for the next reader.
    // With samePipe set, the regular file plays no part.
    auto compare = [&](const CompareFilesOptions &o, const std::string &b, bool samePipe) {
        Writer pipe(b);
        return withinTimeLimit("compareFiles", [&] {
            return samePipe ? compareFiles(o, pipe.devFd(), pipe.devFd())
                            : compareFiles(o, file, pipe.devFd());
        });
    };
    EXPECT_TRUE(compare(plain, text, false));
    // "there" is as long as "world", so the contents and not the lengths have to tell them apart.
    EXPECT_FALSE(compare(plain, lines({"hello", "there"}), false));
    // A pipe's size is not its contents' size.
    EXPECT_TRUE(compare(binary, text, false));
    EXPECT_TRUE(compare(binary, text, true));
}
