/*
 * Delivers the lines of a patch from a file or from memory, and copies streams, which can be read
 * once, into temporary files that can be read again. streamCopy keeps one record per stream name
 * for the life of the process: the first request starts a detached reading thread and later
 * requests share its result. The thread publishes the outcome under the record's mutex and then
 * runs the callbacks left there.
 */
#include "session/patchinput.h"

#include "engine/textreader.h"
#include "script/encoding.h"
#include "session/tempfiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelvo::session {

void readPatchFile(const std::string &path, bool gz, const PatchLineFn &line)
{
    engine::ChannelOptions options;
    options.gz = gz;
    engine::TextReader in(path, options);
    std::string_view l;
    while (in.nextLine(l))
        line(l);
}

// The views passed to `line` may point into a local buffer, so the callback must copy whatever it
// wants to keep.
void readPatchText(std::string_view text, const PatchLineFn &line)
{
    std::string normalized;
    // Repaired before splitting, and only when needed, so valid text is not copied.
    if (!script::isValidUtf8(text)) {
        normalized = script::normalizeUtf8(text);
        text = normalized;
    }
    size_t start = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c != '\n' && c != '\r')
            continue;
        line(text.substr(start, at - start));
        if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            ++at;
        start = at + 1;
    }
    // Delivers a last line without a line end; text that ends in one gives no extra empty line.
    if (start < text.size())
        line(text.substr(start));
}

bool isStreamName(const std::string &name)
{
    if (name == "-")
        return true;
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
           !S_ISDIR(st.st_mode);
}

std::string streamDisplayName(const std::string &name)
{
    return name == "-" ? std::string("standard input") : name;
}

namespace {

// One stream's copy. The reading thread fills it; the GUI thread asks for it.
struct Copy
{
    // Guards both members below, which the reading thread and the callers of streamCopy use at the
    // same time.
    std::mutex mutex;
    StreamCopy state;
    std::vector<std::function<void()>> waiters;
};

struct Copies
{
    // Guards the map alone. It is released before a Copy's own mutex is taken, so the two are not
    // held together.
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Copy>> byName;
};

// Never destroyed: a reading thread may still run (standard input from a terminal nobody
// closes) while the process ends.
Copies &copies()
{
    static Copies *c = new Copies;
    return *c;
}

std::string errnoText(int error)
{
    return std::strerror(error);
}

// Copies `in` to `out` (both closed here), at most kStreamLimit bytes; fills in the outcome.
void copyStream(const std::string &name, int in, int out, StreamCopy &result)
{
    std::vector<char> buffer(1 << 16);
    size_t total = 0;
    while (result.error.empty()) {
        // At the limit one more byte is requested, to tell a stream that ends exactly there from
        // one that goes on. The byte is dropped, and the read may wait until the stream delivers
        // or ends.
        if (total >= kStreamLimit) {
            char probe;
            ssize_t more;
            do
                more = ::read(in, &probe, 1);
            while (more < 0 && errno == EINTR);
            result.cut = more > 0;
            break;
        }
        // Asking for no more than the remainder makes `total` stop exactly at the limit.
        const size_t want = std::min(buffer.size(), kStreamLimit - total);
        const ssize_t n = ::read(in, buffer.data(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.error = "couldn't read " + streamDisplayName(name) + ": " + errnoText(errno);
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                result.error = "couldn't write the copy of " + streamDisplayName(name) + ": " +
                               errnoText(errno);
                break;
            }
            done += w;
        }
        total += static_cast<size_t>(n);
    }
    if (::close(out) != 0 && result.error.empty())
        result.error =
            "couldn't write the copy of " + streamDisplayName(name) + ": " + errnoText(errno);
    // Standard input belongs to the process and stays open.
    if (in != STDIN_FILENO)
        ::close(in);
}

// Takes over `out`, which is closed on each path in the thread. The thread's own shared_ptr keeps
// the record alive while it runs.
void readInBackground(const std::string &name, int out, std::shared_ptr<Copy> copy)
{
    std::thread([name, out, copy] {
        StreamCopy result;
        {
            std::lock_guard<std::mutex> lock(copy->mutex);
            // The whole state is replaced at the end, so the file name must be carried over into
            // the new one.
            result.file = copy->state.file;
        }
        int in = STDIN_FILENO;
        if (name != "-") {
            do
                in = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            while (in < 0 && errno == EINTR);
        }
        if (in < 0) {
            result.error = "couldn't open \"" + name + "\": " + errnoText(errno);
            ::close(out);
        } else {
            copyStream(name, in, out, result);
        }
        result.done = true;
        std::vector<std::function<void()>> waiters;
        {
            // Setting `done` and taking the waiters under one lock means that a callback is either
            // in this list or its caller sees the finished state; none is left behind.
            std::lock_guard<std::mutex> lock(copy->mutex);
            copy->state = result;
            waiters.swap(copy->waiters);
        }
        // Called without the lock, so a callback may itself call streamCopy. It runs on the
        // reading thread, so work for the GUI has to be handed over.
        for (const auto &w : waiters)
            w();
    }).detach();
}

} // namespace

// Returns a snapshot of the state. `whenDone` is kept only if that snapshot is not done; otherwise
// it is not called, and the caller uses the result directly.
StreamCopy streamCopy(const std::string &name, std::function<void()> whenDone)
{
    Copies &all = copies();
    std::shared_ptr<Copy> copy;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        auto &slot = all.byName[name];
        if (!slot) {
            slot = std::make_shared<Copy>();
            // Only the request that creates the record starts the reading, so a stream is not read
            // by two threads under one name.
            start = true;
        }
        copy = slot;
    }
    if (start) {
        std::string file;
        int out = -1;
        try {
            file = tmpFile(name == "-" ? std::string("stdin.patch") : name);
            // O_EXCL refuses a name that already exists, and mode 0600 limits the copy to its
            // owner.
            out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        } catch (const std::exception &e) {
            std::lock_guard<std::mutex> lock(copy->mutex);
            // The failure stays in the record, so later requests for this name get the same error
            // without another attempt.
            copy->state.done = true;
            copy->state.error = e.what();
            return copy->state;
        }
        if (out < 0) {
            std::lock_guard<std::mutex> lock(copy->mutex);
            copy->state.done = true;
            copy->state.error = "couldn't write \"" + file + "\": " + errnoText(errno);
            return copy->state;
        }
        {
            std::lock_guard<std::mutex> lock(copy->mutex);
            // Must be set before the thread starts, which reads it from here. It also lets callers
            // see the file name while the copy is still growing.
            copy->state.file = file;
        }
        readInBackground(name, out, copy);
    }
    std::lock_guard<std::mutex> lock(copy->mutex);
    if (!copy->state.done && whenDone)
        copy->waiters.push_back(std::move(whenDone));
    return copy->state;
}

} // namespace kelvo::session
