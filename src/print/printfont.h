#pragma once

// The print font, set up once when the program initialises.

#include "pdf/fonts.h"

#include <string>

namespace kelvo::print {

struct PrintFontSetup
{
    std::string fontName; // "Courier" or "KelvoFont": the font the page writer prints with
    std::string error;    // why the chosen font could not be used (then the embedded one is)
};

// Sets up the print font from the preference printFont:
//   empty     the embedded TrueType font (embeddedFont holds the bytes of embedfont.ttf)
//   "Courier" the PDF standard font, not embedded
//   *.afm     a Type 1 font: metrics from the file, glyphs from the .pfb beside it
//   otherwise a TrueType font file, checksums validated
// Except for Courier the font is registered as base font KelvoBase and font KelvoFont
// (cp1252) is made from it. A font that cannot be loaded never stops the program: the error
// is returned and the embedded font is used instead (Courier when even that fails).
PrintFontSetup setupPrintFont(const std::string &printFontPref, const std::string &embeddedFont,
                              pdf::FontRegistry &fonts = pdf::FontRegistry::global());

// Where the build put the embedded font (a copy of Liberation Mono Regular).
std::string builtEmbeddedFontPath();

} // namespace kelvo::print
