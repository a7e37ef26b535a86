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
            if (endsWith(pref, ".afm"))
                fonts.loadBaseType1Font(kBase, pref, pref.substr(0, pref.size() - 4) + ".pfb");
            else
                fonts.loadBaseTrueTypeFont(kBase, pref, true);
            fonts.createFont(kBase, kFont, "cp1252");
            setup.fontName = kFont;
            return setup;
        } catch (const pdf::Error &e) {
            setup.error = "Print font " + pref + " cannot be used, printing with the embedded font: " + e.what();
        }
    }
    try {
        fonts.loadBaseTrueTypeFontData(kBase, embeddedFont, true);
        fonts.createFont(kBase, kFont, "cp1252");
        setup.fontName = kFont;
    } catch (const pdf::Error &e) {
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
