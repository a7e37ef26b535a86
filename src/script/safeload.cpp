/*
 * Evaluates a settings file in a forked child and brings back the variables the caller asked for.
 * safeLoad() reads the text first, then forks; the child runs evaluateAndReport(), which limits
 * its memory, evaluates the script and writes the values as records into a pipe. The parent
 * collects the bytes with readAll(), reaps the child, decodes the records and copies values into
 * the targets once the stream proves complete and the child exited with 0. Until that last step
 * the targets keep the caller's defaults.
 */
#include "script/safeload.h"

#include "base/readfile.h"
#include "script/tclinterp.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves a vast range of addresses for its shadow memory, so a limit on address
// space would stop such a build from working.
#define KELVO_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVO_NO_ADDRESS_LIMIT 1
#endif
#endif

namespace kelvo::script {

namespace {
constexpr int kMaxCommands = 1'000'000;
constexpr std::chrono::milliseconds kMaxTime{2000};
// The evaluator process is ended when it has not finished by then (it stops itself after
// kMaxTime; this covers a command that never returns to the limit check).
constexpr int kWaitMs = 10000;
// What the evaluation may allocate beyond what the process already has mapped.
constexpr unsigned long long kMemoryBudget = 512ull << 20;

// The results travel from the evaluator as records: a tag byte, a 32-bit length and the bytes.
void putRecord(std::string &out, char tag, const std::string &bytes)
{
    out.push_back(tag);
    // The length is in the machine's own byte order, which works because both ends of the pipe are
    // the same program. A record S holding 12 takes 1 + 4 + 2 = 7 bytes.
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    out.append(reinterpret_cast<const char *>(&n), sizeof n);
    out.append(bytes);
}

bool getRecord(const std::string &in, size_t &pos, char &tag, std::string &bytes)
{
    if (pos + 1 + sizeof(uint32_t) > in.size())
        return false;
    tag = in[pos];
    uint32_t n;
    std::memcpy(&n, in.data() + pos + 1, sizeof n);
    pos += 1 + sizeof n;
    if (n > in.size() - pos)
        return false;
    bytes.assign(in, pos, n);
    pos += n;
    return true;
}

void limitMemory()
{
#ifndef KELVO_NO_ADDRESS_LIMIT
    long pages = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    // The limit covers the whole address space, including what the fork inherited, so that is
    // added in: 25,000 pages of 4,096 bytes are 102,400,000, and the limit becomes 639,270,912.
    const unsigned long long used =
        static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{used + kMemoryBudget, used + kMemoryBudget};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
}

// In the evaluator process: evaluates and writes the records 'E' (error), 'A' key value pairs
// (element of target i: tag 'A', then the target index, key and value) and 'S' (scalar).
[[noreturn]] void evaluateAndReport(int out, const std::string &text,
                                    const std::vector<SafeLoadTarget> &targets)
{
    limitMemory();
    std::string records;
    {
        Interp interp(Interp::Kind::Safe);
        const EvalResult r = interp.evalLimited(text, kMaxCommands, kMaxTime);
        if (!r.ok)
            putRecord(records, 'E', r.value);
        for (size_t i = 0; i < targets.size(); ++i) {
            const SafeLoadTarget &t = targets[i];
            const std::string index = std::to_string(i);
            if (t.array) {
                for (const std::string &key : interp.arrayNames(t.name)) {
                    if (t.array->find(key) == t.array->end())
                        continue;
                    if (auto v = interp.getElement(t.name, key)) {
                        putRecord(records, 'A', index);
                        putRecord(records, 'k', key);
                        putRecord(records, 'v', *v);
                    }
                }
            } else if (t.scalar) {
                if (auto v = interp.getVar(t.name)) {
                    putRecord(records, 'S', index);
                    putRecord(records, 'v', *v);
                }
            }
        }
    }
    // The closing record tells the parent that nothing was cut off.
    putRecord(records, '.', {});
    size_t done = 0;
    // A pipe may take part of the data per call, so the loop goes on from done. The process then
    // ends with _exit, which skips the exit handlers and stdio buffers copied from the parent.
    while (done < records.size()) {
        const ssize_t n = ::write(out, records.data() + done, records.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(3);
        done += static_cast<size_t>(n);
    }
    ::_exit(0);
}

std::string readAll(int in, pid_t child, bool &timedOut)
{
    std::string data;
    // The deadline is fixed once at the start, so a child that trickles out bytes cannot extend
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    char buf[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timedOut = true;
            ::kill(child, SIGKILL);
            return data;
        }
        pollfd p{in, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input comes once the child's end of the pipe is closed, by _exit or by its death.
        if (n <= 0)
            return data;
        data.append(buf, static_cast<size_t>(n));
    }
}

} // namespace

SafeLoadResult safeLoad(const std::string &file, const std::vector<SafeLoadTarget> &targets,
                        size_t maxBytes)
{
    SafeLoadResult result;
    base::ReadResult text = base::readRegularFile(file, maxBytes);
    if (!text.content) {
        result.ok = false;
        result.error = "couldn't read file \"" + file + "\": " + text.error;
        return result;
    }

    // The file is evaluated in a process of its own, so that nothing it does (a value beyond
    // the interpreter's limits, which ends the interpreter, or a memory bomb) can end or freeze
    // the program: it keeps its defaults and reports the error.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.ok = false;
        result.error = std::string("couldn't evaluate the file: ") + std::strerror(errno);
        return result;
    }
    // The child gets a copy of text and targets with the process's memory, so nothing needs to be
    // passed in; for the same reason its changes cannot reach the caller's maps, and results have
    // to come through the pipe.
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        result.ok = false;
        result.error = std::string("couldn't evaluate the file: ") + std::strerror(errno);
        return result;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        // The interpreter's own last words when it gives up are not the program's to print.
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0)
            ::dup2(quiet, 2);
        evaluateAndReport(pipeFds[1], *text.content, targets);
    }
    ::close(pipeFds[1]);
    bool timedOut = false;
    // Reading comes before waitpid: a child with more output than the pipe holds blocks in write,
    // and would not exit while the parent just waited.
    const std::string records = readAll(pipeFds[0], child, timedOut);
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    size_t pos = 0;
    char tag;
    std::string bytes;
    bool complete = false;
    std::string error;
    struct Value
    {
        size_t target;
        std::string key, value;
        bool element;
    };
    std::vector<Value> values;
    while (getRecord(records, pos, tag, bytes)) {
        if (tag == '.') {
            complete = true;
            break;
        }
        if (tag == 'E') {
            error = bytes;
        } else if (tag == 'A' || tag == 'S') {
            Value v{std::stoul(bytes), {}, {}, tag == 'A'};
            char t2;
            // A group broken off here leaves complete false, so the load as a whole is rejected.
            if (v.element && (!getRecord(records, pos, t2, v.key) || t2 != 'k'))
                break;
            if (!getRecord(records, pos, t2, v.value) || t2 != 'v')
                break;
            if (v.target < targets.size())
                values.push_back(std::move(v));
        }
    }
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.ok = false;
        // The timeout is tested first because readAll() ends a late child with SIGKILL, which
        // would otherwise be reported as an abnormal end.
        if (timedOut)
            result.error = "evaluation did not finish in time";
        else if (WIFSIGNALED(status))
            result.error = "evaluation ended abnormally (it needs more memory than a settings "
                           "file may use, or values beyond the interpreter's limits; signal " +
                           std::to_string(WTERMSIG(status)) + ")";
        else
            result.error = "evaluation ended abnormally";
        return result;
    }
    // There is no return here, so the values collected still reach the targets while ok is false.
    if (!error.empty()) {
        result.ok = false;
        result.error = error;
    }
    for (const Value &v : values) {
        const SafeLoadTarget &t = targets[v.target];
        if (v.element && t.array) {
            // The key is looked up rather than inserted, so the set of keys in the map stays as
            // the caller made it.
            auto it = t.array->find(v.key);
            if (it != t.array->end())
                it->second = v.value;
        } else if (!v.element && t.scalar) {
            *t.scalar = v.value;
        }
    }
    return result;
}

} // namespace kelvo::script
