#include "pdf/paper.h"

#include <algorithm>
#include <cctype>

namespace kelvo::pdf {

namespace {
struct Paper
{
    const char *name;
    PaperSize size;
};
constexpr Paper kPapers[] = {
    {"a0", {2380, 3368}},  {"a1", {1684, 2380}},    {"a2", {1190, 1684}},
    {"a3", {842, 1190}},   {"a4", {595, 842}},      {"a5", {421, 595}},
    {"a6", {297, 421}},    {"11x17", {792, 1224}},  {"ledger", {1224, 792}},
    {"legal", {612, 1008}}, {"letter", {612, 792}},
};
} // namespace

std::optional<PaperSize> getPaperSize(std::string_view name)
{
    std::string lower(name);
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

} // namespace kelvo::pdf
