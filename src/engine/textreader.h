#pragma once

// Reading a text file the way the engine's channels read it: optional gzip decompression,
// an encoding (UTF-8 by default), and line ends by translation mode. Streaming: memory
// holds one block and the current line. Internal to the engine.

#include "engine/input.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::script {
class Decoder;
}

namespace kelvo::engine {

struct ChannelOptions
{
    std::optional<std::string> encoding;
    std::optional<std::string> translation;
    bool gz = false;
    bool encodingFirst = false; // compareFiles applies -encoding before -translation
};

class TextReader
{
public:
    // Opens the file; throws Error with the channel message on failure.
    TextReader(const std::string &path, const ChannelOptions &options);
    // Reads the bytes an input took in, or else its path; throws as above, or the error
    // the taking in met.
    TextReader(const Input &input, const ChannelOptions &options);
    ~TextReader();
    TextReader(const TextReader &) = delete;
    TextReader &operator=(const TextReader &) = delete;

    // The next line without its terminator, as UTF-8; valid until the next call.
    bool nextLine(std::string_view &line);
    // Skips one line; false at the end.
    bool skipLine()
    {
        std::string_view ignored;
        return nextLine(ignored);
    }
    // The next piece of text with line ends translated to LF; false at the end.
    bool nextChunk(std::string &out);

    // Whether the reader may be handed to another thread after it was opened.
    bool threadSafe() const;

    enum class Eol { Auto, Lf, Cr, CrLf };

private:
    void setUp(const ChannelOptions &options);
    size_t readSource(char *buffer, size_t size);
    bool fill();
    // The first LF at or after from in m_buf, or m_buf.size().
    size_t findLf(size_t from);
    size_t readRaw(char *buffer, size_t size);

    std::string m_path;
    int m_fd = -1;
    std::shared_ptr<const Input::Copy> m_copy; // read instead of m_fd when set
    uint64_t m_copyAt = 0;
    Eol m_eol = Eol::Auto;
    std::unique_ptr<script::Decoder> m_decoder;
    struct Gz;
    std::unique_ptr<Gz> m_gz;
    std::string m_raw;
    std::string m_buf; // decoded text; [m_pos, size) not yet consumed
    size_t m_pos = 0;
    size_t m_scan = 0; // where the search for the next terminator resumes
    // Auto mode: the first CR at or after m_crFrom in m_buf (m_buf.size() for none), so
    // that text without CRs is searched for them once per block rather than once per line.
    size_t m_crFrom = 0, m_crAt = 0;
    bool m_crKnown = false;
    // The LFs of the 64 bytes of m_buf from m_lfBase on, one bit each (valid while
    // m_lfKnown): short lines are found from the mask rather than by a search each.
    size_t m_lfBase = 0;
    uint64_t m_lfMask = 0;
    bool m_lfKnown = false;
    bool m_eof = false;
    bool m_pendingCr = false; // chunk mode: the previous chunk ended with CR
};

} // namespace kelvo::engine
