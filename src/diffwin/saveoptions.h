#pragma once

// saveOptions: the "Save default" entry of the diff windows and the directory diff window.
// From a diff window whose left text pane the user resized, it first asks whether the new
// pane size becomes the default size of new windows. It then writes the preferences file
// (only values that differ from their defaults; the file is replaced atomically, so a failure
// leaves the old one as it was) and says where, or shows why it could not.

#include <optional>

class QWidget;

namespace kelvo::toolkit {
class TextPane;
}

namespace kelvo::diffwin {

class DiffWindow;

struct PaneChars
{
    int width = 0; // characters
    int lines = 0;
    friend bool operator==(const PaneChars &, const PaneChars &) = default;
};

// The size in characters and lines a text pane has now, when its actual size differs from
// the size it asked for; nullopt when it has the size it asked for.
std::optional<PaneChars> resizedPaneChars(const toolkit::TextPane &pane);

void saveOptions(DiffWindow &window);
// From any other window (or none): no size question.
void saveOptions(QWidget *parent);

} // namespace kelvo::diffwin
