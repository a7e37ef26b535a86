#pragma once

// Character sets of the PDF writer: the 256-code encodings fonts are made with, UTF-8
// decoding of the texts given to the writer, and glyph names.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::pdf {

// The Unicode characters that an encoding assigns to the byte values 0 to 255, in byte order.
using CodeSet = std::array<char32_t, 256>;

// "cp1252" (Windows Latin-1; its five unassigned bytes keep their own value) or "iso8859-1".
std::optional<CodeSet> encodingCodeSet(std::string_view encoding);

// Decodes UTF-8; a byte that does not start a valid sequence stands for itself (Latin-1).
std::u32string decodeUtf8(std::string_view text);
std::string encodeUtf8(std::u32string_view text);

// The character of a glyph name: the Adobe glyph list, or "uni" and four hexadecimal digits.
std::optional<char32_t> glyphNameToUnicode(std::string_view name);
// The preferred glyph name of a character, empty when the list has none.
std::string unicodeToGlyphName(char32_t c);

} // namespace kelvo::pdf
