#pragma once

// Reading a text file the way the engine's channels read it: optional gzip decompression,
// an encoding (UTF-8 by default), and line ends by translation mode. Streaming: memory
// holds one block and the current line. Internal to the engine.

#include "engine/input.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// One bit for each LF among the 64 bytes from p on.
inline uint64_t lfMask64(const char *p)
{
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf))))
                << (16 * k);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k)
        mask |= static_cast<uint64_t>(p[k] == '\n') << k;
    return mask;
#endif
}

class TextReader
{
public:
    // Opens the file; throws Error with the channel message on failure.
    TextReader(const std::string &path, const ChannelOptions &options);
    // Reads the bytes an input took in, or else its path; throws as above, or the error
    // the taking in met.
    TextReader(const Input &input, const ChannelOptions &options);
    // Reads the bytes [begin, end) of what whole reads (end = kToEnd: up to its end), from
    // the same open file; whole must outlive the reader. Where whole splitsAtLf(), a range
    // that starts at 0 or just after an LF gives the lines that whole gives from there.
    static constexpr uint64_t kToEnd = UINT64_MAX;
    TextReader(const TextReader &whole, uint64_t begin, uint64_t end);
    ~TextReader();
    TextReader(const TextReader &) = delete;
    TextReader &operator=(const TextReader &) = delete;

    // The next line without its terminator, as UTF-8; valid until the next call.
    bool nextLine(std::string_view &line);
    // Whole lines in bulk: text of one or more lines, each ended by an LF that ends it
    // (no CR where CRs end lines), taken from what is buffered up to its last such LF; the
    // caller splits it at the LFs. False when the next line is to be read with nextLine
    // (the buffer holds no whole line that ends so, the input is at its end, or line ends
    // are CR or CR LF): nextLine then gives the lines in the same order.
    bool nextLines(std::string_view &lines);
    // Skips one line; false at the end.
    bool skipLine()
    {
        std::string_view ignored;
        return nextLine(ignored);
    }
    // Exchanges the reader's two buffers with the given strings (their contents do not
    // matter), before the first line and after the last only: readers of one piece after
    // another on a thread can use the same storage rather than each its own.
    void swapBuffers(std::string &raw, std::string &text)
    {
        m_raw.swap(raw);
        m_buf.swap(text);
        m_buf.clear();
        m_pos = m_scan = 0;
    }
    // For a reader of a range: whether its input ended before the range did (the file
    // became shorter, or a read failed), once nextLine gave false.
    bool endedEarly() const { return m_ranged && m_end != kToEnd && m_at < m_end; }
    // The next piece of text with line ends translated to LF; false at the end.
    bool nextChunk(std::string &out);

    const std::string &path() const { return m_path; }

    // Whether the reader may be handed to another thread after it was opened.
    bool threadSafe() const;

    // Whether the input may be read in pieces that start just after an LF of its bytes:
    // no decompression, a decoder that keeps no state past an LF (UTF-8, binary), and line
    // ends that an LF always ends (auto, lf).
    bool splitsAtLf() const;
    // For a reader that splitsAtLf(): the offset just after the first LF at or after from
    // in the input's bytes, or kToEnd when there is none.
    uint64_t afterLf(uint64_t from);

    enum class Eol { Auto, Lf, Cr, CrLf };

private:
    void setUp(const ChannelOptions &options);
    size_t readSource(char *buffer, size_t size);
    bool fill();
    // The first LF at or after from in m_buf, or m_buf.size().
    size_t findLf(size_t from);
    // Sets m_crAt to the first CR at or after from in m_buf (m_buf.size() for none),
    // searching only where the last search does not tell.
    void findCr(size_t from);
    size_t readRaw(char *buffer, size_t size);

    // Reads at an offset of the source (pread) rather than from its position.
    size_t readAt(uint64_t offset, char *buffer, size_t size);

    std::string m_path;
    int m_fd = -1;
    bool m_ownsFd = true;
    std::shared_ptr<const Input::Copy> m_copy; // read instead of m_fd when set
    uint64_t m_copyAt = 0;
    // A reader of a range reads its source from m_at on, up to m_end.
    bool m_ranged = false;
    uint64_t m_at = 0, m_end = kToEnd;
    std::string m_decoderName; // the decoder made last: "utf-8", "binary" or another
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
