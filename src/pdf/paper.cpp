/*
 * Turns the paper and measure options given as text into sizes in points. A paper is first looked
 * up by name in a fixed table; if that finds nothing, the text is split at blanks and must give
 * exactly two measures, width then height. Nothing here keeps state between calls, and text that
 * fits neither form ends in an Error that quotes it.
 */
#include "pdf/paper.h"

#include "pdf/error.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kelvo::pdf {

namespace {
struct Paper
{
    const char *name;
    PaperSize size;
};
// Names must be lower case, because the lookup lowers only the caller's text.
constexpr Paper kPapers[] = {
    {"a0", {2380, 3368}},  {"a1", {1684, 2380}},    {"a2", {1190, 1684}},
    {"a3", {842, 1190}},   {"a4", {595, 842}},      {"a5", {421, 595}},
    {"a6", {297, 421}},    {"11x17", {792, 1224}},  {"ledger", {1224, 792}},
    {"legal", {612, 1008}}, {"letter", {612, 792}},
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
} // namespace

std::optional<PaperSize> getPaperSize(std::string_view name)
{
    std::string lower(name);
    // The unsigned char parameter matters: tolower is undefined for negative values, which plain
    // char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Paper &p : kPapers)
        if (lower == p.name)
            return p.size;
    return std::nullopt;
}

std::vector<std::string> getPaperSizeList()
{
    std::vector<std::string> names;
    for (const Paper &p : kPapers)
        names.emplace_back(p.name);
    return names;
}

double getPoints(std::string_view measure, double unitPoints)
{
    std::string_view s = measure;
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    double value = 0;
    const char *first = s.data(), *last = s.data() + s.size();
    // from_chars accepts a minus sign but no leading plus, so the plus is stepped over here.
    if (!s.empty() && *first == '+')
        ++first;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || first == last)
        throw Error("unknown value " + std::string(measure));
    // What follows the number is the unit, so "2.5 cm" leaves "cm" and gives 2.5 * 72 / 2.54,
    // about 70.87 points.
    std::string_view unit(ptr, static_cast<size_t>(last - ptr));
    while (!unit.empty() && isBlank(unit.front()))
        unit.remove_prefix(1);
    // Only a bare number is scaled by unitPoints; a written unit overrides it.
    if (unit.empty())
        return value * unitPoints;
    if (unit == "mm" || unit == "m")
        return value * 72.0 / 25.4;
    if (unit == "cm" || unit == "c")
        return value * 72.0 / 2.54;
    if (unit == "i")
        return value * 72.0;
    if (unit == "p")
        return value;
    throw Error("unknown value " + std::string(measure));
}

std::vector<std::string> splitWords(std::string_view text)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !isBlank(text[i]))
            ++i;
        // False only after trailing blanks, so no empty word is produced.
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

PaperSize parsePaper(std::string_view paper, double unitPoints)
{
    if (auto size = getPaperSize(paper))
        return *size;
    std::vector<std::string> words = splitWords(paper);
    // With unitPoints 1, "10c 20c" gives about 283.5 by 566.9. A measure with a blank before its
    // unit would count as two words here.
    if (words.size() == 2)
        return {getPoints(words[0], unitPoints), getPoints(words[1], unitPoints)};
    throw Error("papersize " + std::string(paper) + " is unknown");
}

} // namespace kelvo::pdf
