/*
 * Translates between bytes, Unicode characters and glyph names for the PDF writer. An encoding is
 * a 256-entry table from byte to character, while text arrives as UTF-8 and is decoded to code
 * points that a font can then map to its own bytes. Glyph names are found by binary search in two
 * constant tables, one ordered by name and one by code. The functions keep no state between calls,
 * so their order does not matter.
 */
#include "pdf/encoding.h"

#include "pdf/tables.h"

#include <algorithm>
#include <cctype>

namespace kelvo::pdf {

namespace {
// Indexed by byte minus 0x80, so byte 0x80 is entry 0, U+20AC. Bytes outside 0x80 to 0x9F equal
// their code point and need no entry.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
} // namespace

std::optional<CodeSet> encodingCodeSet(std::string_view encoding)
{
    CodeSet codes;
    // This identity table is already iso8859-1; cp1252 only overwrites 32 of its entries.
    for (int i = 0; i < 256; ++i)
        codes[i] = static_cast<char32_t>(i);
    if (encoding == "cp1252") {
        for (int i = 0; i < 32; ++i)
            codes[0x80 + i] = kCp1252High[i];
        return codes;
    }
    if (encoding == "iso8859-1")
        return codes;
    return std::nullopt;
}

std::u32string decodeUtf8(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        // The lead byte's high bits give the length; 0 marks a continuation byte or 0xF8 and
        // above, which cannot start a sequence.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Smallest code point for each length: C0 80 decodes to 0, below 0x80, and is refused as
        // overlong.
        static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        // Only one byte is consumed, so the following ones are tried afresh: E2 82 41 gives
        // U+00E2, U+0082 and 'A'.
        if (!ok) {
            out.push_back(c);
            ++i;
        } else {
            out.push_back(cp);
            i += len;
        }
    }
    return out;
}

std::string encodeUtf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::optional<char32_t> glyphNameToUnicode(std::string_view name)
{
    using tables::GlyphName;
    const GlyphName *begin = tables::kGlyphNames, *end = begin + tables::kGlyphNameCount;
    // The search relies on kGlyphNames being sorted by name in byte order.
    const GlyphName *it = std::lower_bound(begin, end, name, [](const GlyphName &g, std::string_view n) {
        return std::string_view(g.name) < n;
    });
    if (it != end && name == it->name)
        return it->code;
    if (name.size() == 7 && name.substr(0, 3) == "uni") {
        char32_t cp = 0;
        for (char ch : name.substr(3)) {
            // Setting bit 0x20 folds upper case to lower, so 'A' and 'a' both give 10.
            int d = std::isxdigit(static_cast<unsigned char>(ch)) == 0 ? -1
                    : ch <= '9'                                      ? ch - '0'
                                                                     : (ch | 0x20) - 'a' + 10;
            if (d < 0)
                return std::nullopt;
            cp = cp * 16 + static_cast<char32_t>(d);
        }
        return cp;
    }
    return std::nullopt;
}

std::string unicodeToGlyphName(char32_t c)
{
    using tables::GlyphName;
    const GlyphName *begin = tables::kGlyphByCode, *end = begin + tables::kGlyphByCodeCount;
    // This table must be sorted by code, unlike the one searched by name.
    const GlyphName *it = std::lower_bound(begin, end, c,
                                           [](const GlyphName &g, char32_t v) { return g.code < v; });
    if (it != end && it->code == c)
        return it->name;
    return {};
}

} // namespace kelvo::pdf
