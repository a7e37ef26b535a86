#pragma once

// Colour names as Tk reads them: "#rgb", "#rrggbb", "#rrrgggbbb", "#rrrrggggbbbb" and the X11
// colour names ("darkgreen", "DarkGreen", "dark green", "gray94", "LightGoldenrod1", ...),
// looked up ignoring case and blanks. Qt's own parser rejects many X11 names that users'
// preference files may hold, so every colour the program reads goes through here.

#include <QColor>
#include <QString>

#include <optional>

namespace kelvo::toolkit {

// Empty for an empty or unknown name.
std::optional<QColor> resolveColor(const QString &name);

namespace detail {
struct NamedColor
{
    const char *name;
    unsigned char r, g, b;
};
extern const NamedColor kNamedColors[];
extern const int kNamedColorCount;
} // namespace detail

} // namespace kelvo::toolkit
