#pragma once

// Colours of the PDF writer.

#include <string_view>

namespace kelvo::pdf {

struct Color
{
    double r = 0, g = 0, b = 0; // 0..1
    bool operator==(const Color &) const = default;
};

// A list of three numbers 0..1 (red green blue), four numbers (cyan magenta yellow black),
// "#" and six hexadecimal digits, or a colour name of the windowing toolkit.
// Throws Error "unknown color: <text>" otherwise.
Color parseColor(std::string_view text);

} // namespace kelvo::pdf
