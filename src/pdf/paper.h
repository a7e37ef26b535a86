#pragma once

// Paper sizes and measures of the PDF writer. All sizes are in points (1/72 inch).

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

// Size of a named paper (names compared case-insensitively), portrait, or nullopt for an
// unknown name.
std::optional<PaperSize> getPaperSize(std::string_view name);
// The known paper names, in table order.
std::vector<std::string> getPaperSizeList();

// A measure in points: a plain number (in units of unitPoints points) or a number followed by
// a unit, blanks allowed between: "mm" and "m" (millimetres), "cm" and "c", "i" (inches), "p"
// (points). Throws Error "unknown value <measure>" for anything else.
double getPoints(std::string_view measure, double unitPoints = 1.0);

// A paper given as a name or as a list of two measures. Throws Error for anything else.
PaperSize parsePaper(std::string_view paper, double unitPoints = 1.0);

// Splits a list of words separated by blanks (the form of multi-valued options).
std::vector<std::string> splitWords(std::string_view text);

} // namespace kelvo::pdf
