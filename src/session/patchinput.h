#pragma once

// Where the text of a patch comes from, read line by line with the rules of every other input:
// UTF-8, where a byte that is not UTF-8 reads as the character of its value, and a line feed, a
// carriage return with a line feed and a lone carriage return each end a line. No GUI.
//
// Standard input ("-") and other streams (pipes, FIFOs, devices) can be read only once and may
// take long to end, so each is copied once per process into a private temporary file, on a
// thread of its own; every later request gets the copy:
//
//   StreamCopy c = streamCopy("-", [] { /* on the reading thread: ask again */ });
//   if (c.done) readPatchFile(c.file, false, line);

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kelvo::session {

using PatchLineFn = std::function<void(std::string_view line)>;

// A patch file, decompressed first with `gz`. Throws std::runtime_error with the reason when
// it cannot be opened or read.
void readPatchFile(const std::string &path, bool gz, const PatchLineFn &line);

// Patch text held in memory (pasted, or from a revision system).
void readPatchText(std::string_view text, const PatchLineFn &line);

// "-", or a name that exists and is neither a regular file nor a directory.
bool isStreamName(const std::string &name);

// At most this much of a stream is read.
inline constexpr std::size_t kStreamLimit = std::size_t(1) << 30;

struct StreamCopy
{
    bool done = false; // false while the stream is still being read
    std::string file;  // the copy, once done (empty when none could be made)
    std::string error; // why the stream could not be read to its end
    bool cut = false;  // the stream had more than kStreamLimit bytes; the rest was not read
};

// The copy of stream `name`; the first call for a name starts reading it. While the stream is
// being read, `whenDone` (if set) is kept and called once, on the reading thread, when the
// copy is complete.
StreamCopy streamCopy(const std::string &name, std::function<void()> whenDone = {});

// How a patch source is named to the user: "standard input" for "-", else the name.
std::string streamDisplayName(const std::string &name);

} // namespace kelvo::session
