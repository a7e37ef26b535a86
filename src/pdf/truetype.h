#pragma once

// Reading TrueType font files and building the 256-code subsets that PDF documents embed.
// Every offset and length taken from a file is checked before use: a damaged or hostile
// file gives an Error, never a read outside the data.

#include "pdf/encoding.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelvo::pdf {

struct TrueTypeFont
{
    struct Table
    {
        uint32_t offset = 0; // from the start of data
        uint32_t length = 0;
    };

    std::string data;                  // the whole file
    std::map<std::string, Table> tables; // by tag, every table of the font's directory
    std::string postScriptName;
    int unitsPerEm = 1000;
    int bbox[4] = {0, 0, 0, 0}; // xMin yMin xMax yMax, font units
    int locFormat = 0;          // 0 short, 1 long
    int numGlyphs = 0;
    int ascender = 0, descender = 0, capHeight = 0; // font units
    int weight = 500;
    double italicAngle = 0;
    bool fixedPitch = false;
    std::vector<uint16_t> advances; // per glyph, font units
    std::vector<int16_t> leftSideBearings; // per glyph
    std::vector<uint32_t> glyphOffsets;    // numGlyphs + 1 offsets into glyf

    // The chosen character map subtable.
    uint32_t cmapOffset = 0, cmapLength = 0;
    int cmapFormat = 0;

    // Glyph of a character, 0 when unmapped.
    uint16_t glyphOf(char32_t c) const;
    // Advance width of a character per 1000 units of the em, 0 when unmapped.
    double charWidth(char32_t c) const;
    bool hasGlyph(char32_t c) const { return glyphOf(c) != 0; }
};

// Parses a TrueType file (or the first font of a collection). With validate, each table's
// checksum must match its directory entry.
TrueTypeFont parseTrueType(std::string data, bool validate);

// The embedded font file for the 256 characters of a code set (glyph 0 for unmapped ones).
std::string buildTrueTypeSubset(const TrueTypeFont &font, const CodeSet &codes);

// Checksum of a table: the sum of its big-endian 32-bit words, zero-padded.
uint32_t tableChecksum(std::string_view bytes);

} // namespace kelvo::pdf
