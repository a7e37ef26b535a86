/*
 * Turns AFM text and PFB bytes into plain structs, keeping no state between calls. parseAfm walks
 * the text line by line: numeric header values go through headerNumber, and lines between
 * StartCharMetrics and EndCharMetrics go through parseCharLine, which fills the width map of the
 * same AfmMetrics. parsePfb works independently of it and joins the segments while recording their
 * lengths. Malformed input that is detected ends in an Error, so no partly filled struct is
 * returned.
 */
#include "pdf/type1.h"

#include "pdf/encoding.h"
#include "pdf/error.h"
#include "pdf/paper.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace kelvo::pdf {

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool toNumber(std::string_view word, double &out)
{
    const char *first = word.data(), *last = word.data() + word.size();
    // std::from_chars accepts a leading minus but no plus, so a plus is stepped over first.
    if (first != last && *first == '+')
        ++first;
    auto [ptr, ec] = std::from_chars(first, last, out);
    // Requiring the whole word to be consumed turns away "12pt"; isfinite turns away "inf" and
    // "nan", which from_chars accepts.
    return ec == std::errc() && ptr == last && first != last && std::isfinite(out);
}

double headerNumber(std::string_view key, std::string_view value)
{
    double v = 0;
    if (!toNumber(trim(value), v))
        throw Error("AFM: invalid value of " + std::string(key) + ": " + std::string(value));
    return v;
}

// One character metrics line: "C code ; WX width ; N name ; ...".
void parseCharLine(std::string_view line, AfmMetrics &m)
{
    auto malformed = [&]() -> Error { return Error("AFM: malformed character metrics line: " + std::string(line)); };
    std::vector<std::string_view> fields;
    size_t start = 0;
    // For "C 65 ; WX 722 ; N A ; B 15 0 706 674 ;" the loop stops after "C 65", "WX 722" and "N
    // A", leaving the rest unread. A third field without a closing semicolon is still taken.
    while (fields.size() < 3) {
        size_t semi = line.find(';', start);
        if (semi == std::string_view::npos) {
            fields.push_back(trim(line.substr(start)));
            break;
        }
        fields.push_back(trim(line.substr(start, semi - start)));
        start = semi + 1;
    }
    if (fields.size() < 3)
        throw malformed();
    auto split = [&](std::string_view f, std::string_view key) {
        std::vector<std::string> w = splitWords(f);
        if (w.size() != 2 || w[0] != key)
            throw malformed();
        return w[1];
    };
    double code = 0, width = 0;
    // The code must be a number but is not stored, since widths are keyed by the character found
    // from the glyph name.
    if (!toNumber(split(fields[0], "C"), code) || !toNumber(split(fields[1], "WX"), width))
        throw malformed();
    std::string name = split(fields[2], "N");
    // A name without a Unicode value is skipped, and emplace keeps the first width when two names
    // give the same character.
    if (auto u = glyphNameToUnicode(name))
        m.widths.emplace(*u, width);
}

} // namespace

// Unknown header keys are ignored, a repeated key overwrites the earlier value, and an absent one
// leaves the default from AfmMetrics.
AfmMetrics parseAfm(std::string_view text)
{
    AfmMetrics m;
    bool inChars = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty())
            continue;
        size_t sp = line.find_first_of(" \t");
        std::string_view key = line.substr(0, sp);
        // A key standing alone gets an empty value, which headerNumber rejects.
        std::string_view value = sp == std::string_view::npos ? std::string_view() : trim(line.substr(sp));
        if (inChars) {
            if (key == "EndCharMetrics")
                inChars = false;
            else
                parseCharLine(line, m);
            continue;
        }
        if (key == "StartCharMetrics") {
            inChars = true;
        } else if (key == "FontName") {
            m.fontName = std::string(value);
        } else if (key == "FontBBox") {
            std::vector<std::string> w = splitWords(value);
            if (w.size() != 4)
                throw Error("AFM: invalid value of FontBBox: " + std::string(value));
            for (int i = 0; i < 4; ++i)
                m.bbox[i] = headerNumber(key, w[i]);
        } else if (key == "Ascender") {
            m.ascent = headerNumber(key, value);
        } else if (key == "Descender") {
            m.descent = headerNumber(key, value);
        } else if (key == "CapHeight") {
            m.capHeight = headerNumber(key, value);
        } else if (key == "ItalicAngle") {
            m.italicAngle = headerNumber(key, value);
        } else if (key == "StdVW") {
            m.stemV = headerNumber(key, value);
        } else if (key == "IsFixedPitch") {
            m.fixedPitch = value == "true";
        } else if (key == "Weight") {
            m.weight = std::string(value);
        }
    }
    return m;
}

PfbFont parsePfb(std::string_view bytes)
{
    PfbFont font;
    static constexpr int kSegmentType[3] = {1, 2, 1};
    uint32_t *lengths[3] = {&font.length1, &font.length2, &font.length3};
    size_t at = 0;
    // Plain char may be signed, in which case 0x80 would compare as -128 without this cast.
    auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    // The fourth pass checks only the two-byte end marker, which has no length; bytes after it are
    // ignored.
    for (int seg = 0; seg < 4; ++seg) {
        if (at + 2 > bytes.size())
            throw Error("pfb data is too short");
        int expected = seg < 3 ? kSegmentType[seg] : 3;
        if (byte(at) != 0x80 || byte(at + 1) != expected)
            throw Error("bad pfb data at " + std::to_string(at));
        if (seg == 3)
            break;
        if (at + 6 > bytes.size())
            throw Error("pfb data is too short");
        // Little-endian: bytes 2C 01 00 00 give 0x012C, or 300. Widening before the shift keeps
        // the top byte out of the sign bit of an int.
        uint32_t len = uint32_t(byte(at + 2)) | uint32_t(byte(at + 3)) << 8 | uint32_t(byte(at + 4)) << 16 |
                       uint32_t(byte(at + 5)) << 24;
        at += 6;
        // Comparing with the bytes that remain avoids a sum that could wrap around where size_t
        // has 32 bits.
        if (len > bytes.size() - at)
            throw Error("pfb data is too short");
        font.data.append(bytes.substr(at, len));
        *lengths[seg] = len;
        at += len;
    }
    return font;
}

} // namespace kelvo::pdf
