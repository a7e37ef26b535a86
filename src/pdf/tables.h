#pragma once

// Data tables generated at build time by gentables.py: the Adobe glyph list, the advance
// widths and font-wide metrics of the fourteen standard fonts, and the toolkit's colour names.

#include <cstddef>

namespace kelvo::pdf::tables {

struct GlyphName
{
    const char *name;
    char32_t code;
};

struct CharWidth
{
    char32_t code;
    double width; // per 1000 units of the em
};

struct StandardFont
{
    const char *name;
    int bbox[4]; // llx lly urx ury, per 1000
    int ascent;
    int descent;
    int capHeight;
    double italicAngle;
    int stemV;
    bool fixed;
    bool symbolic; // widths keyed by the font's own codes read as Windows Latin-1
    const CharWidth *widths; // sorted by code
    size_t widthCount;
};

struct NamedColor
{
    const char *name; // lower case, without blanks
    int r, g, b;      // 0..255
};

extern const GlyphName kGlyphNames[]; // sorted by name (byte order)
extern const size_t kGlyphNameCount;
extern const GlyphName kGlyphByCode[]; // sorted by code, one preferred name per code
extern const size_t kGlyphByCodeCount;
extern const StandardFont kStandardFonts[];
extern const size_t kStandardFontCount;
extern const NamedColor kColors[]; // sorted by name
extern const size_t kColorCount;

} // namespace kelvo::pdf::tables
