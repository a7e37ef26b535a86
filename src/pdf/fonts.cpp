/*
 * Keeps the fonts a document can use, in two layers: base fonts hold metrics and font programs,
 * and named fonts combine a base with an encoding. The constructor registers the standard fonts in
 * both maps; a loaded TrueType or Type 1 base becomes usable for text only after createFont gives
 * it an encoding. Loaders parse first and take the mutex just to store the result, so a parse
 * error leaves the registry as it was. Lookups hand out shared pointers, so replacing a name does
 * not disturb fonts already in use.
 */
#include "pdf/fonts.h"

#include "base/readfile.h"
#include "pdf/error.h"
#include "pdf/tables.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kelvo::pdf {

double BaseFont::charWidth(char32_t c) const
{
    // A line break has no advance, whatever glyph the font may have for it.
    if (c == '\n')
        return 0;
    if (trueType)
        return trueType->charWidth(c);
    auto it = widths.find(c);
    return it == widths.end() ? 0 : it->second;
}

uint8_t Font::encode(char32_t c) const
{
    // Most Latin characters are their own byte, which avoids the map. In cp1252, U+0080 fails this
    // test because byte 0x80 means U+20AC, and it ends up as '?'.
    if (c < 256 && codes[c] == c)
        return static_cast<uint8_t>(c);
    auto it = codeOf.find(c);
    return it == codeOf.end() ? '?' : it->second;
}

std::string Font::encode(std::string_view utf8) const
{
    std::string out;
    out.reserve(utf8.size());
    for (char32_t c : decodeUtf8(utf8))
        out += static_cast<char>(encode(c));
    return out;
}

namespace {

std::shared_ptr<const Font> makeFont(const std::string &name, std::shared_ptr<BaseFont> base, const CodeSet &codes,
                                     const std::string &encoding)
{
    auto font = std::make_shared<Font>();
    font->name = name;
    font->kind = base->kind;
    font->encoding = encoding;
    font->codes = codes;
    for (int i = 0; i < 256; ++i) {
        font->widths[i] = base->charWidth(codes[i]);
        // Keeps just the characters that the shortcut in encode cannot resolve, so codeOf stays
        // empty for iso8859-1. The first test also guards the index in the second. If a character
        // occurred twice, emplace would keep the lowest byte.
        if (codes[i] >= 256 || codes[codes[i]] != codes[i])
            font->codeOf.emplace(codes[i], static_cast<uint8_t>(i));
    }
    if (base->kind == FontKind::TrueType) {
        font->subset = buildTrueTypeSubset(*base->trueType, codes);
        // The counter belongs to the base, so fonts made from the same base get different tags.
        // Changing it is why createFont holds the lock during this call.
        int number = base->subsets++;
        std::string tag = std::to_string(number);
        // Pads to six digits, then maps 0 to 9 onto A to J: 12 becomes "000012" and then "AAAABC".
        // The size test keeps the unsigned subtraction from wrapping.
        tag.insert(0, tag.size() < 6 ? 6 - tag.size() : 0, '0');
        for (char &c : tag)
            c = static_cast<char>('A' + (c - '0'));
        font->subsetTag = tag;
    }
    // Moved last, because the steps above still read base.
    font->base = std::move(base);
    return font;
}

} // namespace

FontRegistry::FontRegistry()
{
    // Dereferenced unchecked, since encodingCodeSet knows this name.
    const CodeSet cp1252 = *encodingCodeSet("cp1252");
    for (size_t i = 0; i < tables::kStandardFontCount; ++i) {
        const tables::StandardFont &sf = tables::kStandardFonts[i];
        auto base = std::make_shared<BaseFont>();
        base->name = sf.name;
        base->kind = FontKind::Standard;
        for (int k = 0; k < 4; ++k)
            base->bbox[k] = sf.bbox[k];
        base->ascent = sf.ascent;
        base->descent = sf.descent;
        base->capHeight = sf.capHeight;
        base->italicAngle = sf.italicAngle;
        base->stemV = sf.stemV;
        base->fixed = sf.fixed;
        for (size_t k = 0; k < sf.widthCount; ++k)
            base->widths.emplace(sf.widths[k].code, sf.widths[k].width);
        m_bases[sf.name] = base;
        m_fonts[sf.name] = makeFont(sf.name, base, cp1252, "cp1252");
    }
}

FontRegistry &FontRegistry::global()
{
    // Built on the first call; the language makes that initialisation thread-safe.
    static FontRegistry registry;
    return registry;
}

std::string readFontFile(const std::string &path)
{
    base::ReadResult r = base::readRegularFile(path, kMaxFontFileBytes);
    if (!r.content)
        throw Error("could not open font file " + path + ": " + r.error);
    return std::move(*r.content);
}

void FontRegistry::loadBaseTrueTypeFont(const std::string &base, const std::string &file, bool validate)
{
    loadBaseTrueTypeFontData(base, readFontFile(file), validate);
}

void FontRegistry::loadBaseTrueTypeFontData(const std::string &name, std::string data, bool validate)
{
    auto ttf = std::make_shared<TrueTypeFont>(parseTrueType(std::move(data), validate));
    auto base = std::make_shared<BaseFont>();
    base->name = name;
    base->kind = FontKind::TrueType;
    // Converts font units to thousandths of an em: with 2048 units per em, an ascender of 1536
    // becomes 750.
    const double scale = 1000.0 / ttf->unitsPerEm;
    for (int k = 0; k < 4; ++k)
        base->bbox[k] = ttf->bbox[k] * scale;
    base->ascent = ttf->ascender * scale;
    base->descent = ttf->descender * scale;
    base->capHeight = ttf->capHeight * scale;
    base->italicAngle = ttf->italicAngle;
    // Stem width is estimated from the weight: 400 / 65 is about 6.15, squared 37.9, so stemV is
    // 87; weight 700 gives 165.
    double ratio = ttf->weight / 65.0;
    base->stemV = 50 + static_cast<int>(std::floor(ratio * ratio));
    base->fixed = ttf->fixedPitch;
    // PDF font descriptor bits: 4 is symbolic, 64 italic, 1 << 18 force bold and 1 fixed pitch.
    // Each is added at most once, so the sums act as a bitwise or.
    base->flags = 4;
    if (ttf->italicAngle != 0)
        base->flags += 64;
    if (ttf->weight >= 600)
        base->flags += 1 << 18;
    if (ttf->fixedPitch)
        base->flags += 1;
    // The font is given away only after its metrics have been read; ttf is null from here on.
    base->trueType = std::move(ttf);
    std::lock_guard lock(m_mutex);
    m_bases[name] = std::move(base);
}

void FontRegistry::loadBaseType1Font(const std::string &base, const std::string &afmFile,
                                     const std::string &pfbFile)
{
    // Both files are read before either is parsed, so an unreadable one throws with nothing
    // registered.
    std::string afm = readFontFile(afmFile);
    std::string pfb = readFontFile(pfbFile);
    loadBaseType1FontData(base, afm, pfb);
}

void FontRegistry::loadBaseType1FontData(const std::string &name, std::string_view afmText, std::string_view pfbData)
{
    AfmMetrics afm = parseAfm(afmText);
    auto pfb = std::make_shared<PfbFont>(parsePfb(pfbData));
    auto base = std::make_shared<BaseFont>();
    base->name = name;
    base->kind = FontKind::Type1;
    for (int k = 0; k < 4; ++k)
        base->bbox[k] = afm.bbox[k];
    base->ascent = afm.ascent;
    base->descent = afm.descent;
    base->capHeight = afm.capHeight;
    base->italicAngle = afm.italicAngle;
    // A missing or non-positive stem width falls back to 50; a fraction is cut off.
    base->stemV = afm.stemV > 0 ? static_cast<int>(afm.stemV) : 50;
    base->fixed = afm.fixedPitch;
    base->flags = 34;
    base->widths.insert(afm.widths.begin(), afm.widths.end());
    base->type1 = std::move(pfb);
    std::lock_guard lock(m_mutex);
    m_bases[name] = std::move(base);
}

void FontRegistry::createFont(const std::string &baseName, const std::string &name, const std::string &encoding)
{
    std::optional<CodeSet> codes = encodingCodeSet(encoding);
    if (!codes)
        throw Error("unknown encoding " + encoding);
    std::lock_guard lock(m_mutex);
    auto it = m_bases.find(baseName);
    if (it == m_bases.end())
        throw Error("base font " + baseName + " does not exist");
    // The right side is evaluated first, so if makeFont throws, an existing font of this name
    // stays. Otherwise it is replaced, even if it is a standard one.
    m_fonts[name] = makeFont(name, it->second, *codes, encoding);
}

std::shared_ptr<const Font> FontRegistry::font(const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_fonts.find(name);
    // The pointer is copied while the lock is held, and an unknown name gives null rather than an
    // error.
    return it == m_fonts.end() ? nullptr : it->second;
}

std::shared_ptr<const BaseFont> FontRegistry::baseFont(const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_bases.find(name);
    return it == m_bases.end() ? nullptr : it->second;
}

} // namespace kelvo::pdf
