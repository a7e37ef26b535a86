/*
 * Turns a colour written as text into red, green and blue fractions. The text is split into words
 * and their count picks the notation: three or four are read as numbers, a single one as a
 * hexadecimal code or a table name. Text that fits none of these raises one error carrying the
 * original input.
 */
#include "pdf/color.h"

#include "pdf/error.h"
#include "pdf/paper.h"
#include "pdf/tables.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::pdf {

namespace {
std::optional<double> number(const std::string &word)
{
    double v = 0;
    const char *first = word.data(), *last = word.data() + word.size();
    // from_chars takes a minus sign but no plus, so a leading plus is skipped here: "+0.5" gives
    // 0.5.
    if (first != last && *first == '+')
        ++first;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last || first == last)
        return std::nullopt;
    return v;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting this bit lowers the letters: 'A' (0x41) becomes 'a' (0x61).
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

Color parseColor(std::string_view text)
{
    auto fail = [&]() -> Error { return Error("unknown color: " + std::string(text)); };
    std::vector<std::string> words = splitWords(text);
    if (words.size() == 3 || words.size() == 4) {
        double v[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < words.size(); ++i) {
            auto n = number(words[i]);
            if (!n || *n < 0 || *n > 1)
                throw fail();
            v[i] = *n;
        }
        if (words.size() == 3)
            return {v[0], v[1], v[2]};
        // Black darkens each channel: "1 0 0 0.5" gives 0, 0.5, 0.5.
        return {(1 - v[0]) * (1 - v[3]), (1 - v[1]) * (1 - v[3]), (1 - v[2]) * (1 - v[3])};
    }
    if (words.size() != 1)
        throw fail();
    const std::string &w = words[0];
    if (w.size() == 7 && w[0] == '#') {
        int d[6];
        for (int i = 0; i < 6; ++i)
            if ((d[i] = hexDigit(w[1 + i])) < 0)
                throw fail();
        return {(d[0] * 16 + d[1]) / 255.0, (d[2] * 16 + d[3]) / 255.0, (d[4] * 16 + d[5]) / 255.0};
    }
    std::string lower(w);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    using tables::NamedColor;
    const NamedColor *begin = tables::kColors, *end = begin + tables::kColorCount;
    // The binary search needs the table sorted by lower-case name in byte order; an unsorted entry
    // could be missed.
    const NamedColor *it = std::lower_bound(begin, end, lower, [](const NamedColor &c, const std::string &n) {
        return std::string_view(c.name) < n;
    });
    if (it != end && lower == it->name)
        return {it->r / 255.0, it->g / 255.0, it->b / 255.0};
    throw fail();
}

} // namespace kelvo::pdf
