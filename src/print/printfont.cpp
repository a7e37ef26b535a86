/*
 * Registers the font for printing and reports the name to print with. The chosen font is tried
 * first, then the embedded one, and Courier is the last resort, which needs no registration here.
 * Both attempts use the same two registry names and end with the same check of the font's
 * measures. Load errors are collected as text in the result instead of being passed on.
 */
#include "print/printfont.h"

#include "pdf/error.h"

namespace kelvo::print {

namespace {
constexpr const char *kBase = "KelvoBase";
constexpr const char *kFont = "KelvoFont";

bool endsWith(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The layout sizes its rows by the digit 0 and the font's height: a font without them cannot
// print, and is refused here so that the next font in line is used instead.
void checkPrintable(const pdf::FontRegistry &fonts)
{
    const auto font = fonts.font(kFont);
    if (!font || !(font->widths[font->encode(U'0')] > 0))
        throw pdf::Error("the font has no width for the digit 0");
    if (!(font->base->bbox[3] - font->base->bbox[1] > 0))
        throw pdf::Error("the font has no height");
}
} // namespace

PrintFontSetup setupPrintFont(const std::string &pref, const std::string &embeddedFont, pdf::FontRegistry &fonts)
{
    PrintFontSetup setup;
    if (pref == "Courier") {
        setup.fontName = "Courier";
        return setup;
    }
    if (!pref.empty()) {
        try {
            // A metrics file /fonts/mono.afm is paired with /fonts/mono.pfb. The test is
            // case-sensitive, so a name ending in .AFM is loaded as TrueType.
            if (endsWith(pref, ".afm"))
                fonts.loadBaseType1Font(kBase, pref, pref.substr(0, pref.size() - 4) + ".pfb");
            else
                fonts.loadBaseTrueTypeFont(kBase, pref, true);
            fonts.createFont(kBase, kFont, "cp1252");
            // Has to stay inside the try block: a font that loads but cannot size a row throws
            // here and so leads to the embedded one.
            checkPrintable(fonts);
            setup.fontName = kFont;
            return setup;
        } catch (const pdf::Error &e) {
            setup.error = "Print font " + pref + " cannot be used, printing with the embedded font: " + e.what();
        }
    }
    try {
        fonts.loadBaseTrueTypeFontData(kBase, embeddedFont, true);
        fonts.createFont(kBase, kFont, "cp1252");
        checkPrintable(fonts);
        setup.fontName = kFont;
    } catch (const pdf::Error &e) {
        // Keeps the reason the chosen font failed in front of the embedded font's.
        if (!setup.error.empty())
            setup.error += "; ";
        setup.error += std::string("the embedded print font cannot be used, printing with Courier: ") + e.what();
        setup.fontName = "Courier";
    }
    return setup;
}

std::string builtEmbeddedFontPath()
{
    return KELVO_EMBED_FONT_FILE;
}

} // namespace kelvo::print
