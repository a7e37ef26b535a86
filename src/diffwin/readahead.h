#pragma once

// Reading ahead for a fill, on worker threads (std::thread), while the GUI thread writes the
// panes. Both are optional speed-ups that never change what is shown:
// - LineFeed: the lines of one input, read by a worker into blocks that the GUI thread takes
//   in order. Without spare cores, or for a reader that must stay on its thread, the lines
//   are read on the caller's thread. Given the file's bytes as well, the worker also finds
//   where each line is in them, as long as the lines read are exactly those bytes (each but
//   the last followed by a line feed): a pane may then read them back from there.
// - InlineAhead: the in-line comparison of the change blocks, computed by a worker from its
//   own readers of the inputs. The fill asks for a result with the inputs it has; an answer
//   is given only for exactly those inputs, and a fill that is ahead of the worker computes
//   the result itself, so no call ever waits for the worker.
// Only the GUI thread touches widgets; the workers see nothing but the files and their copies
// of the options.

#include "engine/diff.h"
#include "engine/strings.h"
#include "engine/textreader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::toolkit {
class TextSource;
}

namespace kelvo::diffwin {

class LineFeed
{
public:
    // Reads `in`; `in` must outlive the feed. `bytes`: the bytes of the file `in` reads.
    explicit LineFeed(engine::TextReader &in,
                      std::shared_ptr<const toolkit::TextSource> bytes = nullptr);
    ~LineFeed();
    LineFeed(const LineFeed &) = delete;
    LineFeed &operator=(const LineFeed &) = delete;

    // As TextReader::nextLine: the view stays valid until the next call. A failure of the
    // reader is thrown here, after the lines read before it.
    bool nextLine(std::string_view &line);
    // Where the line nextLine gave last is in the bytes, or kNoOffset when that is not known.
    static constexpr std::uint64_t kNoOffset = UINT64_MAX;
    std::uint64_t offset() const { return m_offset; }

private:
    struct Worker;
    engine::TextReader &m_in;
    std::unique_ptr<Worker> m_worker;
    std::uint64_t m_offset = kNoOffset;
};

// What the fill computes for the changes, as the fill computes it.
struct InlineSettings
{
    engine::StringOptions options;
    std::u16string separator; // empty: none
    int parse = 2;
    std::string ignore;
    bool nocase = false;
};

class InlineAhead
{
public:
    // Starts the worker (when there are spare cores) on its own readers of the two files.
    InlineAhead(const std::string &file1, const std::string &file2,
                const engine::ChannelOptions &channel, std::vector<engine::Change> changes,
                InlineSettings settings);
    ~InlineAhead();
    InlineAhead(const InlineAhead &) = delete;
    InlineAhead &operator=(const InlineAhead &) = delete;

    // The pieces of lines a (line1) and b (line2), when the worker has them for these inputs.
    std::optional<std::vector<std::u16string>> pieces(int line1, int line2,
                                                      const std::u16string &a,
                                                      const std::u16string &b);
    // The display codes of the block at line1/line2, when the worker has them for its lines.
    std::optional<std::string> codes(int line1, int line2, const std::vector<std::string> &b1,
                                     const std::vector<std::string> &b2);

private:
    struct Worker;
    std::unique_ptr<Worker> m_worker;
};

// The pieces of a changed line pair with the fill's settings.
std::vector<std::u16string> inlinePieces(const InlineSettings &settings, const std::u16string &a,
                                         const std::u16string &b);

} // namespace kelvo::diffwin
