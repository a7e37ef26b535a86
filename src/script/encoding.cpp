/*
 * Converts text between UTF-8, UTF-16 and Tcl's internal form, and turns byte streams in a named
 * encoding into standard UTF-8. The UTF-8 readers rest on sequenceAt, which decides what counts as
 * one character; the converting functions take a byte it refuses as one Latin-1 character.
 * Decoder::create picks one of three decoders by name. Two of them carry state between calls, so
 * the blocks of a stream must go to the same object in order, with atEnd set on the last, or a
 * character split between blocks is lost.
 */
#include "script/encoding.h"

#include "script/tclinterp.h"

#include <tcl.h>

#include <cstdint>
#include <cstring>

namespace kelvo::script {

namespace {

// Continuation bytes have the top bits 10, that is 80 to BF. The unsigned parameter matters
// because callers pass plain char, which may be signed.
inline bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed sequence at s[i] and its code point, or 0 when the byte at s[i]
// does not start one (it then reads as a Latin-1 character). Encoded surrogates are
// accepted, as the interpreter accepts them; C0 80 is its form of NUL.
size_t sequenceAt(std::string_view s, size_t i, char32_t &cp)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t left = s.size() - i;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // Two-byte leads start at C2: C0 and C1 could only spell characters below 80, which have a
    // one-byte form.
    if (c >= 0xC2 && c <= 0xDF) {
        if (left >= 2 && isCont(s[i + 1])) {
            cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            return 2;
        }
        return 0;
    }
    if (c == 0xC0) {
        if (left >= 2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
            cp = 0;
            return 2;
        }
        return 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (left >= 3 && isCont(s[i + 1]) && isCont(s[i + 2])) {
            cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            // Refuses overlong forms: E0 80 80 has the right shape but gives 0, below the 0x800
            // where three bytes become necessary.
            if (cp >= 0x800)
                return 3;
        }
        return 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left >= 4 && isCont(s[i + 1]) && isCont(s[i + 2]) && isCont(s[i + 3])) {
            cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6)
                 | (s[i + 3] & 0x3F);
            // The lead byte alone does not settle the range: F0 80 80 80 is overlong, and F4 90 80
            // 80 gives 0x110000, just past the last code point.
            if (cp >= 0x10000 && cp <= 0x10FFFF)
                return 4;
        }
        return 0;
    }
    return 0;
}

// Does no checking, so a surrogate would come out as three bytes. normalizeUtf8 passes it single
// byte values, which need at most two bytes.
void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

// Both conversions write into storage sized for the worst case and trim it at the end:
// they run on every line of a comparison with rewriting rules, where appending character by
// character cost more than the rules themselves.
std::u16string utf8ToUtf16(std::string_view s)
{
    std::u16string out(s.size(), u'\0'); // never more code units than bytes
    char16_t *o = out.data();
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            *o++ = c;
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t len = sequenceAt(s, i, cp);
        if (len == 0) {
            *o++ = c;
            ++i;
        } else if (cp >= 0x10000) {
            // Splits the character into a surrogate pair, ten bits each. U+1F600 leaves F600 after
            // the subtraction: the high part 3D gives D83D, the low part 200 gives DE00. Four
            // bytes become two units, so the buffer still suffices.
            cp -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            i += len;
        } else {
            *o++ = static_cast<char16_t>(cp);
            i += len;
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

std::string utf16ToUtf8(std::u16string_view s)
{
    std::string out(s.size() * 3, '\0'); // a code unit gives at most three bytes
    char *o = out.data();
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        // Only a high surrogate directly followed by a low one is joined. A lone one, also at the
        // very end, keeps its value and takes the three-byte branch below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00
            && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i; // two code units, four bytes
        }
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // ASCII text uses a third of the buffer; the resize drops the unused zero characters, which
    // would otherwise count as text.
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

bool isValidUtf8(std::string_view s)
{
    size_t i = 0;
    // Plain ASCII, eight bytes at a time.
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t word;
        // memcpy reads the eight bytes whatever their alignment. The mask tests the top bit of
        // each byte, so byte order does not matter.
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ull)
            break;
    }
    // Goes on from the first word with a non-ASCII byte, or from the last bytes that do not fill a
    // word.
    for (; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t len = sequenceAt(s, i, cp);
        // A plain NUL was passed over above, so cp is 0 only for C0 80, which is Tcl's spelling
        // and not standard UTF-8.
        if (len == 0 || cp == 0)
            return false;
        i += len;
    }
    return true;
}

std::string normalizeUtf8(std::string_view s)
{
    if (isValidUtf8(s))
        return std::string(s);
    std::string out;
    out.reserve(s.size() + 16);
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0;
        // cp stays 0 for every ASCII byte, so the branch for C0 80 below must also test that the
        // length is 2.
        const size_t len = c < 0x80 ? 1 : sequenceAt(s, i, cp);
        if (len == 0) {
            appendUtf8(out, c);
            ++i;
        } else if (cp == 0 && len == 2) {
            out.push_back('\0');
            i += 2;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string fromTclUtf8(std::string_view s)
{
    bool plain = true;
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // C0 appears in the internal form only in the encoded NUL, and surrogates start with ED.
        // ED also leads ordinary characters from U+D000 to U+D7FF; they take the slower way and
        // come back unchanged.
        if (c == 0xC0 || c == 0xED) {
            plain = false;
            break;
        }
    }
    if (plain)
        return std::string(s);
    // Through UTF-16, which joins encoded surrogate pairs and turns C0 80 into NUL.
    return utf16ToUtf8(utf8ToUtf16(s));
}

namespace {

// UTF-8 input: the bytes pass through, invalid ones read as Latin-1 characters. An
// incomplete sequence at the end of a block waits for the next block.
class Utf8Decoder final : public Decoder
{
public:
    void decode(std::string_view bytes, bool atEnd, std::string &out) override
    {
        // The view may point into joined, never into m_carry, so m_carry can be cleared and
        // refilled while the view is still being read.
        std::string_view in = bytes;
        std::string joined;
        if (!m_carry.empty()) {
            joined = m_carry;
            joined.append(bytes);
            m_carry.clear();
            in = joined;
        }
        size_t keep = 0;
        if (!atEnd) {
            // Keep a trailing lead byte whose sequence is not complete yet.
            const size_t n = in.size();
            // Looks back for the last lead byte; three steps suffice, as an incomplete sequence
            // has at most three bytes. With E2 82 at the end, 82 is skipped and E2 needs 3 bytes
            // but has 2, so both are kept. If the next block starts with AC, the three are decoded
            // together.
            for (size_t back = 1; back <= 3 && back <= n; ++back) {
                const unsigned char c = static_cast<unsigned char>(in[n - back]);
                if (isCont(c))
                    continue;
                const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                if (c >= 0xC0 && need > back)
                    keep = back;
                break;
            }
        }
        // At the end of the stream keep is 0, so an unfinished sequence goes into the body and its
        // bytes read as Latin-1.
        m_carry.assign(in.substr(in.size() - keep));
        const std::string_view body = in.substr(0, in.size() - keep);
        if (isValidUtf8(body))
            out.append(body);
        else
            out.append(normalizeUtf8(body));
    }
    bool isUtf8() const override { return true; }

private:
    std::string m_carry;
};

// "binary": every byte is the character of that value.
class Latin1Decoder final : public Decoder
{
public:
    void decode(std::string_view bytes, bool, std::string &out) override
    {
        for (unsigned char c : bytes) {
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                // Values 80 to FF always take two bytes: E9 becomes C3 A9.
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
    }
};

// Runs any other encoding through Tcl's converter. It owns the encoding handle it is given and
// releases it on destruction; m_state holds the converter's position between calls, such as a
// shift state.
class TclDecoder final : public Decoder
{
public:
    explicit TclDecoder(Tcl_Encoding encoding) : m_encoding(encoding) {}
    ~TclDecoder() override { Tcl_FreeEncoding(m_encoding); }
    bool threadSafe() const override { return false; }

    void decode(std::string_view bytes, bool atEnd, std::string &out) override
    {
        std::string in = m_carry;
        in.append(bytes);
        m_carry.clear();
        // Collects the output of all rounds before fromTclUtf8 sees it, so a surrogate pair or C0
        // 80 divided between two buffer fills is whole again.
        std::string internal;
        const char *src = in.data();
        int srcLen = static_cast<int>(in.size());
        char buffer[16384];
        while (true) {
            int flags = 0;
            // Only the very first conversion of the stream may carry the start flag, since it
            // makes Tcl reset the state.
            if (m_first)
                flags |= TCL_ENCODING_START;
            if (atEnd)
                flags |= TCL_ENCODING_END;
            int srcRead = 0, dstWrote = 0, dstChars = 0;
            const int code = Tcl_ExternalToUtf(nullptr, m_encoding, src, srcLen, flags, &m_state,
                                               buffer, sizeof buffer, &srcRead, &dstWrote,
                                               &dstChars);
            m_first = false;
            internal.append(buffer, dstWrote);
            src += srcRead;
            srcLen -= srcRead;
            // The buffer was full, so the rest of the input needs another round. Requiring some
            // progress keeps the loop from running forever.
            if (code == TCL_CONVERT_NOSPACE && (srcRead > 0 || dstWrote > 0))
                continue;
            if (code == TCL_CONVERT_MULTIBYTE && !atEnd)
                m_carry.assign(src, srcLen);
            break;
        }
        out.append(fromTclUtf8(internal));
    }

private:
    Tcl_Encoding m_encoding;
    Tcl_EncodingState m_state = nullptr;
    bool m_first = true;
    std::string m_carry;
};

} // namespace

std::unique_ptr<Decoder> Decoder::create(const std::string &name, std::string *error)
{
    if (name.empty() || name == "binary")
        return std::make_unique<Latin1Decoder>();
    // Tcl must be set up before encodings are looked up by name; the binary decoder above does
    // without it.
    initializeTcl();
    Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, name.c_str());
    if (!encoding) {
        if (error)
            *error = "unknown encoding \"" + name + "\"";
        return nullptr;
    }
    if (std::string_view(Tcl_GetEncodingName(encoding)) == "utf-8") {
        // Utf8Decoder does not use Tcl, so the reference taken by the lookup is given back here.
        // Otherwise TclDecoder takes it over.
        Tcl_FreeEncoding(encoding);
        return std::make_unique<Utf8Decoder>();
    }
    return std::make_unique<TclDecoder>(encoding);
}

} // namespace kelvo::script
