#pragma once

// The font registry of the PDF writer: base fonts (metrics, and the glyphs of loaded font
// files) and the 256-code fonts made from them that documents draw with. The fourteen PDF
// standard fonts are always present, with encoding cp1252.

#include "pdf/encoding.h"
#include "pdf/truetype.h"
#include "pdf/type1.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kelvo::pdf {

enum class FontKind { Standard, TrueType, Type1 };

struct BaseFont
{
    std::string name;
    FontKind kind = FontKind::Standard;
    // Metrics per 1000 units of the em.
    double bbox[4] = {0, 0, 1000, 1000};
    double ascent = 0, descent = 0, capHeight = 0, italicAngle = 0;
    int stemV = 0;
    int flags = 0;
    bool fixed = false;
    std::unordered_map<char32_t, double> widths; // standard and Type 1 fonts
    std::shared_ptr<const TrueTypeFont> trueType; // TrueType fonts
    std::shared_ptr<const PfbFont> type1;         // Type 1 fonts
    int subsets = 0;                              // TrueType subsets made so far

    double charWidth(char32_t c) const;
};

struct Font
{
    std::string name;
    std::shared_ptr<const BaseFont> base;
    FontKind kind = FontKind::Standard;
    std::string encoding;
    CodeSet codes{};                  // the character of each code
    std::array<double, 256> widths{}; // the width of each code, per 1000
    std::string subset;               // TrueType: the embedded font file
    std::string subsetTag;            // TrueType: "AAAAAA" for the base font's first subset
    std::unordered_map<char32_t, uint8_t> codeOf; // characters above 0xFF and moved ones

    // The code of a character, '?' when the encoding lacks it.
    uint8_t encode(char32_t c) const;
    // The text (UTF-8) as the font's codes.
    std::string encode(std::string_view utf8) const;
};

class FontRegistry
{
public:
    FontRegistry();
    // The program's registry.
    static FontRegistry &global();

    // Loads a TrueType file (or its bytes) as base font `base`; validate checks the tables'
    // checksums. Throws Error.
    void loadBaseTrueTypeFont(const std::string &base, const std::string &file, bool validate);
    void loadBaseTrueTypeFontData(const std::string &base, std::string data, bool validate);
    // Loads a Type 1 font: metrics from the AFM file, glyphs from the PFB file. Throws Error.
    void loadBaseType1Font(const std::string &base, const std::string &afmFile, const std::string &pfbFile);
    void loadBaseType1FontData(const std::string &base, std::string_view afm, std::string_view pfb);
    // Makes font `name` of base font `base` with an encoding ("cp1252" or "iso8859-1").
    void createFont(const std::string &base, const std::string &name, const std::string &encoding);

    std::shared_ptr<const Font> font(const std::string &name) const;
    std::shared_ptr<const BaseFont> baseFont(const std::string &name) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<BaseFont>> m_bases;
    std::map<std::string, std::shared_ptr<const Font>> m_fonts;
};

// Font files above this size are refused: no font of the kind the writer embeds comes near it.
inline constexpr size_t kMaxFontFileBytes = 64u << 20;
// Reads a whole font file, a regular file of at most kMaxFontFileBytes; throws Error with the
// reason otherwise.
std::string readFontFile(const std::string &path);

} // namespace kelvo::pdf
