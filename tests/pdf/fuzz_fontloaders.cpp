// libFuzzer target for the font loaders. The first byte picks the loader: 0 TrueType (then
// the subset of the loaded font is built), 1 AFM, 2 PFB, 3 TrueType without table checksums.
// TrueType input gets a final word that makes the whole-file checksum right, so that the
// fuzzer reaches the tables instead of stopping at the checksum.

#include "pdf/encoding.h"
#include "pdf/error.h"
#include "pdf/truetype.h"
#include "pdf/type1.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace kelvo::pdf;
    if (size < 1)
        return 0;
    const int mode = data[0] % 4;
    std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
    try {
        switch (mode) {
        case 0:
        case 3: {
            input.append((4 - input.size() % 4) % 4, '\0');
            uint32_t fix = 0xB1B0AFBA - tableChecksum(input);
            for (int i = 0; i < 4; ++i)
                input += static_cast<char>(fix >> (24 - 8 * i));
            TrueTypeFont font = parseTrueType(input, mode == 0);
            static const CodeSet codes = *encodingCodeSet("cp1252");
            for (char32_t c : {U'A', U'€', U'\u4E00'})
                (void)font.charWidth(c);
            std::string subset = buildTrueTypeSubset(font, codes);
            // The subset must itself be a readable font.
            parseTrueType(subset, true);
            break;
        }
        case 1:
            parseAfm(input);
            break;
        case 2:
            parsePfb(input);
            break;
        }
    } catch (const Error &) {
    }
    return 0;
}
