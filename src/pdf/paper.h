#pragma once

// Paper sizes known to the PDF writer, in points, portrait.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::pdf {

struct PaperSize
{
    double width = 0;  // points
    double height = 0; // points
};

// Size of a named paper (names compared case-insensitively), or nullopt for an unknown name.
std::optional<PaperSize> getPaperSize(std::string_view name);
// The known paper names, in table order.
std::vector<std::string> getPaperSizeList();

} // namespace kelvo::pdf
