#pragma once

// Reading Type 1 fonts: metrics from an AFM file, glyph programs from a PFB file.

#include <map>
#include <string>
#include <string_view>

namespace kelvo::pdf {

struct AfmMetrics
{
    std::string fontName;
    double bbox[4] = {0, 0, 1000, 1000};
    double ascent = 1000, descent = 0, capHeight = 1000;
    double italicAngle = 0;
    double stemV = 0; // 0 when the file gives none
    bool fixedPitch = false;
    std::string weight;
    std::map<char32_t, double> widths; // per character, per 1000
};

// Parses AFM text. Throws Error for a malformed character metrics line or header value.
AfmMetrics parseAfm(std::string_view text);

struct PfbFont
{
    std::string data; // the three segments without their markers
    uint32_t length1 = 0, length2 = 0, length3 = 0;
};

// Parses PFB data: a text, a binary and a text segment, then the end marker.
PfbFont parsePfb(std::string_view bytes);

} // namespace kelvo::pdf
