/*
 * Reads a file, or a copy of an input, and gives out decoded text as single lines, runs of lines
 * or chunks with normalised line ends. Bytes go from readSource through readRaw, which inflates
 * gzip data, to fill, which decodes them onto the end of m_buf. Unread text starts at m_pos, and
 * m_scan marks how far the search for a terminator has come. Since fill shifts and grows the
 * buffer, a view handed out earlier holds only until the next reading call. A range reader borrows
 * another reader's descriptor but keeps its own offset and decoder.
 */
#include "engine/textreader.h"

#include "engine/error.h"
#include "engine/options.h"
#include "script/encoding.h"

#include <tcl.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kelvo::engine {

namespace {

constexpr size_t kBlock = 256 * 1024;
// A reader of a range reads smaller blocks: many read at once, and their buffers had better
// stay in each processor's own cache.
constexpr size_t kRangeBlock = 64 * 1024;

// Maps the first element of the value to a line-end mode; a second element is accepted but not
// used. An empty mode keeps current. binary is only ever set to true here, so the caller must
// initialise it.
TextReader::Eol parseTranslation(const std::string &value, TextReader::Eol current,
                                 bool &binary)
{
    const std::vector<std::string> parts = parseList(value);
    if (parts.size() != 1 && parts.size() != 2)
        throw Error("bad value for -translation: must be a one or two element list");
    const std::string &mode = parts[0];
    if (mode.empty())
        return current;
    if (mode == "auto")
        return TextReader::Eol::Auto;
    if (mode == "binary") {
        binary = true;
        return TextReader::Eol::Lf;
    }
    if (mode == "lf" || mode == "platform")
        return TextReader::Eol::Lf;
    if (mode == "cr")
        return TextReader::Eol::Cr;
    if (mode == "crlf")
        return TextReader::Eol::CrLf;
    throw Error("bad value for -translation: must be one of auto, binary, cr, lf, crlf, or "
                "platform");
}

} // namespace

// Inflate state that lives across readRaw calls: stream.next_in points into input, so input must
// stay unchanged until avail_in is 0. zlib's state also refers back to the z_stream, hence the
// fixed heap address.
struct TextReader::Gz
{
    z_stream stream{};
    std::string input;
    bool done = false;
    ~Gz() { inflateEnd(&stream); }
};

TextReader::TextReader(const std::string &path, const ChannelOptions &options) : m_path(path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        throw Error("couldn't open \"" + path + "\": " + Tcl_ErrnoMsg(errno));
    setUp(options);
}

TextReader::TextReader(const Input &input, const ChannelOptions &options)
    : m_path(input.path())
{
    if (input.readsPath()) {
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            throw Error("couldn't open \"" + m_path + "\": " + Tcl_ErrnoMsg(errno));
    } else {
        // An error recorded when the copy was made is raised here, as a failed open would be.
        if (!input.copy()->error.empty())
            throw Error(input.copy()->error);
        m_copy = input.copy();
    }
    setUp(options);
}

// Reads from offset begin up to end of the same source as whole. The descriptor is borrowed
// (m_ownsFd is false), so whole must outlive this reader. The decoder and any inflater carry state
// and are therefore created anew, while the line-end mode and decoder name are taken over as whole
// settled them.
TextReader::TextReader(const TextReader &whole, uint64_t begin, uint64_t end)
    : m_path(whole.m_path), m_fd(whole.m_fd), m_ownsFd(false), m_copy(whole.m_copy),
      m_ranged(true), m_at(begin), m_end(end), m_decoderName(whole.m_decoderName),
      m_eol(whole.m_eol)
{
    m_decoder = script::Decoder::create(m_decoderName, nullptr);
    if (!m_decoder)
        throw Error("unknown encoding \"" + m_decoderName + "\"");
    if (whole.m_gz) {
        m_gz = std::make_unique<Gz>();
        if (inflateInit2(&m_gz->stream, 16 + MAX_WBITS) != Z_OK)
            throw Error("error reading \"" + m_path + "\": cannot start decompression");
    }
}

void TextReader::setUp(const ChannelOptions &options)
{
    const std::string &path = m_path;
    try {
        if (options.gz) {
            m_gz = std::make_unique<Gz>();
            // 16 + MAX_WBITS makes zlib expect a gzip header and trailer rather than a zlib one.
            if (inflateInit2(&m_gz->stream, 16 + MAX_WBITS) != Z_OK)
                throw Error("error reading \"" + path + "\": cannot start decompression");
        }
        std::string error;
        auto applyEncoding = [&] {
            if (options.encoding) {
                m_decoder = script::Decoder::create(*options.encoding, &error);
                if (!m_decoder)
                    throw Error(error);
                m_decoderName = *options.encoding;
            }
        };
        auto applyTranslation = [&] {
            if (options.translation) {
                bool binary = false;
                m_eol = parseTranslation(*options.translation, m_eol, binary);
                if (binary) {
                    m_decoder = script::Decoder::create("binary", nullptr);
                    m_decoderName = "binary";
                }
            }
        };
        // The order matters because binary translation also replaces the decoder, and the later
        // setting wins. With encoding utf-8 and translation binary, encodingFirst ends with the
        // binary decoder; otherwise utf-8 is applied last and stays, with LF line ends.
        if (options.encodingFirst) {
            applyEncoding();
            applyTranslation();
        } else {
            applyTranslation();
            applyEncoding();
        }
        if (!m_decoder) {
            m_decoder = script::Decoder::create("utf-8", &error);
            m_decoderName = "utf-8";
        }
        if (m_decoderName.empty())
            m_decoderName = "binary"; // what the empty name makes
    } catch (...) {
        // The constructor has not finished when this runs, so the destructor will not be called
        // and the descriptor must be closed here. It is -1 when reading from a copy.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        throw;
    }
}

TextReader::~TextReader()
{
    if (m_fd >= 0 && m_ownsFd)
        ::close(m_fd);
}

// Reads at an absolute offset without moving the descriptor's file position, so range readers and
// afterLf do not disturb a sequential reader on the same descriptor. May return fewer bytes than
// wanted; 0 means the end.
size_t TextReader::readAt(uint64_t offset, char *into, size_t want)
{
    if (m_copy) {
        const Input::Copy &copy = *m_copy;
        if (offset >= copy.size)
            return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(want, copy.size - offset));
        if (copy.fd < 0) {
            std::memcpy(into, copy.bytes.data() + offset, n);
            return n;
        }
        const ssize_t got = ::pread(copy.fd, into, n, static_cast<off_t>(offset));
        return got > 0 ? static_cast<size_t>(got) : 0;
    }
    while (true) {
        const ssize_t got = ::pread(m_fd, into, want, static_cast<off_t>(offset));
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno == EINTR)
            continue;
        // Opening a directory read-only succeeds and only the read fails, so this is where a
        // directory gets reported.
        if (errno == EISDIR)
            throw Error("error reading \"" + m_path + "\": " + Tcl_ErrnoMsg(errno));
        return 0; // a read error ends the file
    }
}

size_t TextReader::readSource(char *into, size_t want)
{
    if (m_ranged) {
        // Cuts the request at the end of the range: with m_at 900 and m_end 1000, a want of 65536
        // becomes 100. The inner min keeps the unsigned subtraction from wrapping should m_at lie
        // past m_end.
        if (m_end != kToEnd)
            want = static_cast<size_t>(std::min<uint64_t>(want, m_end - std::min(m_at, m_end)));
        if (want == 0)
            return 0;
        const size_t got = readAt(m_at, into, want);
        m_at += got;
        return got;
    }
    // The position is kept in this reader, not in the shared copy, so each reader goes through the
    // copy on its own.
    if (m_copy) {
        const size_t got = readAt(m_copyAt, into, want); // a read error ends the file
        m_copyAt += got;
        return got;
    }
    while (true) {
        const ssize_t got = ::read(m_fd, into, want);
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno == EINTR)
            continue;
        if (errno == EISDIR)
            throw Error("error reading \"" + m_path + "\": " + Tcl_ErrnoMsg(errno));
        return 0; // a read error ends the file
    }
}

// Fills buffer with up to size bytes, inflated if the source is gzip. Returns 0 only at the end,
// which fill relies on to set m_eof.
size_t TextReader::readRaw(char *buffer, size_t size)
{
    auto readFd = [&](char *into, size_t want) { return readSource(into, want); };
    if (!m_gz)
        return readFd(buffer, size);
    Gz &gz = *m_gz;
    if (gz.done)
        return 0;
    gz.stream.next_out = reinterpret_cast<Bytef *>(buffer);
    gz.stream.avail_out = static_cast<uInt>(size);
    // Runs until at least one byte has come out: inflate may consume a whole input block, such as
    // part of the header, without producing anything, and returning 0 then would look like the
    // end.
    while (gz.stream.avail_out == size) {
        if (gz.stream.avail_in == 0) {
            gz.input.resize(kBlock);
            const size_t got = readFd(gz.input.data(), kBlock);
            if (got == 0) {
                gz.done = true;
                break;
            }
            gz.stream.next_in = reinterpret_cast<Bytef *>(gz.input.data());
            gz.stream.avail_in = static_cast<uInt>(got);
        }
        const int code = inflate(&gz.stream, Z_NO_FLUSH);
        if (code == Z_STREAM_END) {
            gz.done = true;
            break;
        }
        // Z_BUF_ERROR only means that no progress was possible with the present input, so the loop
        // goes on and reads more.
        if (code != Z_OK && code != Z_BUF_ERROR) {
            const std::string message = gz.stream.msg ? gz.stream.msg : "invalid data";
            throw Error("error reading \"" + m_path + "\": " + message);
        }
    }
    return size - gz.stream.avail_out;
}

// Drops the consumed text, then appends newly decoded text to m_buf. Returns false if nothing was
// added, and m_eof is then set.
bool TextReader::fill()
{
    if (m_eof)
        return false;
    // The cached CR and LF positions are offsets into the old buffer, and a cached "none found"
    // says nothing about the text about to be added.
    m_crKnown = false;
    m_lfKnown = false;
    if (m_pos > 0) {
        m_buf.erase(0, m_pos);
        m_scan -= m_pos;
        m_pos = 0;
    }
    const size_t block = m_ranged ? kRangeBlock : kBlock;
    if (m_raw.size() < block)
        m_raw.resize(block);
    // A block may decode to nothing, for instance when it holds only part of a multibyte
    // character, so reading goes on until text appears or the source ends.
    while (true) {
        const size_t got = readRaw(m_raw.data(), block);
        const size_t before = m_buf.size();
        if (got == 0) {
            m_eof = true;
            // The final call lets the decoder give out what it still holds back. That can add
            // text, so true may be returned with m_eof already set.
            m_decoder->decode({}, true, m_buf);
            return m_buf.size() > before;
        }
        m_decoder->decode(std::string_view(m_raw.data(), got), false, m_buf);
        if (m_buf.size() > before)
            return true;
    }
}

// Returns the position of the first LF at or after from, or the buffer size if there is none. The
// mask of the last 64 bytes examined is kept, so several short lines in one block cost a single
// scan.
size_t TextReader::findLf(size_t from)
{
    const char *data = m_buf.data();
    const size_t size = m_buf.size();
    while (from < size) {
        if (m_lfKnown && from >= m_lfBase && from - m_lfBase < 64) {
            // Clears the bits before from. With m_lfBase 100 and from 110 the lowest 10 bits go;
            // if the lowest bit left is 25, the LF is at 125.
            const uint64_t ahead = m_lfMask & (~uint64_t(0) << (from - m_lfBase));
            if (ahead != 0)
                return m_lfBase + static_cast<size_t>(__builtin_ctzll(ahead));
            from = m_lfBase + 64;
            continue;
        }
        // Fewer than 64 bytes are left, so a full mask would read beyond the buffer.
        if (size - from < 64) {
            const void *hit = std::memchr(data + from, '\n', size - from);
            return hit ? static_cast<size_t>(static_cast<const char *>(hit) - data) : size;
        }
        const uint64_t mask = lfMask64(data + from);
        m_lfBase = from;
        m_lfMask = mask;
        m_lfKnown = true;
    }
    return size;
}

// Sets m_crAt to the first CR at or after from, or to the buffer size. The cached answer holds for
// each from between m_crFrom and m_crAt; without it, text with no CR would be searched to the end
// of the buffer again for every line.
void TextReader::findCr(size_t from)
{
    if (m_crKnown && m_crAt >= from && m_crFrom <= from)
        return;
    const void *cr = std::memchr(m_buf.data() + from, '\r', m_buf.size() - from);
    m_crFrom = from;
    m_crAt = cr ? static_cast<size_t>(static_cast<const char *>(cr) - m_buf.data()) : m_buf.size();
    m_crKnown = true;
}

// Returns the next line without its terminator, as a view into m_buf. If no terminator is in the
// buffer, more is read and the search resumes at m_scan, so a long line is not scanned from its
// start again.
bool TextReader::nextLine(std::string_view &line)
{
    while (true) {
        const char *data = m_buf.data();
        const size_t size = m_buf.size();
        size_t end = std::string::npos; // terminator position
        size_t termLen = 1;
        bool needMore = false;
        switch (m_eol) {
        case Eol::Lf: {
            const size_t lf = findLf(m_scan);
            if (lf < size)
                end = lf;
            break;
        }
        case Eol::Cr: {
            const void *hit = std::memchr(data + m_scan, '\r', size - m_scan);
            if (hit)
                end = static_cast<const char *>(hit) - data;
            break;
        }
        case Eol::CrLf:
            for (size_t k = m_scan; k < size; ++k) {
                const void *hit = std::memchr(data + k, '\r', size - k);
                if (!hit)
                    break;
                k = static_cast<const char *>(hit) - data;
                if (k + 1 < size) {
                    if (data[k + 1] == '\n') {
                        end = k;
                        termLen = 2;
                        break;
                    }
                    // As the channel layer scans: the character after a lone CR is not
                    // looked at again, so CR CR LF does not end a line.
                    ++k;
                } else if (!m_eof) {
                    // A CR as the last byte cannot be judged until the next one is known. m_scan
                    // stays on it so that it is looked at again after fill.
                    needMore = true;
                    m_scan = k;
                    break;
                }
            }
            break;
        case Eol::Auto: {
            const size_t lfPos = findLf(m_scan);
            const bool lf = lfPos < size;
            findCr(m_scan);
            // The CR comes first, so it ends the line, together with an LF right behind it. In
            // "ab\r\ncd" end is 2 and termLen 2, so the next line starts at 4.
            if (m_crAt < lfPos) {
                end = m_crAt;
                if (end + 1 < size) {
                    if (data[end + 1] == '\n')
                        termLen = 2;
                } else if (!m_eof) {
                    needMore = true;
                    m_scan = end;
                    end = std::string::npos;
                }
            } else if (lf) {
                end = lfPos;
            }
            break;
        }
        }
        if (end != std::string::npos) {
            line = std::string_view(data + m_pos, end - m_pos);
            m_pos = end + termLen;
            m_scan = m_pos;
            return true;
        }
        // The text up to here holds no terminator, so the next search starts with what fill adds.
        if (!needMore)
            m_scan = size;
        if (!fill()) {
            if (needMore)
                continue; // the end is known now: a final CR ends the line

            // Text after the last terminator counts as a line, but an empty rest does not: "a\n"
            // is one line, "a\nb" two.
            if (m_pos < m_buf.size()) {
                line = std::string_view(m_buf.data() + m_pos, m_buf.size() - m_pos);
                m_pos = m_scan = m_buf.size();
                return true;
            }
            return false;
        }
    }
}

// Hands out all complete LF-ended lines in the buffer at once, terminators included. False does
// not mean the end: the mode may not allow it, or the next line may be unfinished or end in a CR.
// nextLine then continues from the same position.
bool TextReader::nextLines(std::string_view &lines)
{
    if (m_eol != Eol::Auto && m_eol != Eol::Lf)
        return false;
    if (m_pos >= m_buf.size() && (m_eof || !fill()))
        return false;
    const char *data = m_buf.data();
    size_t end = m_buf.size();
    if (m_eol == Eol::Auto) {
        findCr(m_pos);
        end = m_crAt; // lines up to the first CR's line
    }
    // In auto mode with "a\nb\nc\rd" the CR is at 5 and the last LF before it at 3, so "a\nb\n" is
    // returned and m_pos becomes 4.
    const void *last = memrchr(data + m_pos, '\n', end - m_pos);
    if (!last)
        return false;
    const size_t after = static_cast<size_t>(static_cast<const char *>(last) - data) + 1;
    lines = std::string_view(data + m_pos, after - m_pos);
    m_pos = m_scan = after;
    return true;
}

bool TextReader::threadSafe() const { return m_decoder->threadSafe(); }

// Whether the raw bytes may be cut after any LF byte. That needs uncompressed data, a mode in
// which LF alone ends a line, and an encoding where the byte 0x0A is nothing but LF, as in UTF-8,
// whose multibyte characters never contain it.
bool TextReader::splitsAtLf() const
{
    return !m_gz && (m_eol == Eol::Auto || m_eol == Eol::Lf)
           && (m_decoder->isUtf8() || m_decoderName == "binary");
}

// Returns the byte offset just past the first LF at or after from, or kToEnd if none follows. With
// from 100 and the LF at index 7 of the block, that is 108.
uint64_t TextReader::afterLf(uint64_t from)
{
    // Lines are short as a rule: a small read first, larger ones while no LF comes.
    std::string block(4096, '\0');
    while (true) {
        const size_t got = readAt(from, block.data(), block.size());
        if (got == 0)
            return kToEnd;
        const void *lf = std::memchr(block.data(), '\n', got);
        if (lf)
            return from + static_cast<uint64_t>(static_cast<const char *>(lf) - block.data()) + 1;
        from += got;
        if (block.size() < 64 * 1024)
            block.resize(2 * block.size());
    }
}

// Replaces out with the next piece of text, its line ends turned into \n. True can come with an
// empty out, when the piece was a single CR held back, so callers must go by the return value.
bool TextReader::nextChunk(std::string &out)
{
    out.clear();
    if (m_pos >= m_buf.size() && !fill()) {
        // A CR held back at the very end has no LF to come: it is a line end in auto mode and
        // plain text in crlf mode.
        if (!m_pendingCr)
            return false;
        m_pendingCr = false;
        out.push_back(m_eol == Eol::CrLf ? '\r' : '\n');
        return true;
    }
    const std::string_view text(m_buf.data() + m_pos, m_buf.size() - m_pos);
    m_pos = m_scan = m_buf.size();
    if (m_eol == Eol::Lf) {
        out.assign(text);
        return true;
    }
    out.reserve(text.size());
    for (size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        // Settles the CR held back earlier, perhaps in the previous chunk. In auto mode "a\r"
        // followed by "\nb" gives "a" and then "\nb", one line end and not two.
        if (m_pendingCr) {
            m_pendingCr = false;
            if (c == '\n' && m_eol != Eol::Cr) {
                out.push_back('\n');
                continue;
            }
            out.push_back(m_eol == Eol::CrLf ? '\r' : '\n');
        }
        if (c == '\r') {
            if (m_eol == Eol::Cr)
                out.push_back('\n');
            else
                m_pendingCr = true;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

} // namespace kelvo::engine
