#pragma once

// Running a comparison in a diff window and filling its four panes: equal lines side by side,
// change blocks marked, and inside changed pairs the changed characters or words.
//
// The fill walks both files once with the change records. Every display line exists in all
// four panes (line numbers and text of each side); the line numbers of change block k carry
// the tag "hl<k>", and each block becomes one entry of the change list. The fill decides which
// rows to show (analysis, context, limit); a PaneWriter (panewriter.h) writes them.
//
// A run that fails (inputs that cannot be prepared, compared or read, or any other exception)
// shows the message in the left pane; every run, however it ends, undoes the preparation of
// its inputs and puts the normal cursor back. Nothing is thrown out of doDiff.

#include "diffwin/sessiontypes.h"
#include "engine/strings.h"

#include <functional>
#include <string>
#include <vector>

namespace kelvo::diffwin {

class DiffWindow;


// One comparison run with the window's session record and the current preferences.
void doDiff(DiffWindow &window);

// The engine options of a run, in their fixed order: whitespace, case, empty lines, pivot,
// gzip, alignment pairs, range, preprocessing rules, digits.
std::vector<std::string> engineOptions(const DiffSession &session);

// A line number as the line-number panes show it: "%3d: " and a line feed for an integer,
// anything else unchanged with a line feed.
std::string myFormL(const std::string &number);
std::string myFormL(int number);

// Compares two lines column by column, the columns cut by the separator (a regular
// expression), so that a difference never spans a separator: the separators always end up in
// equal pieces. The result is a piece list as diffStrings gives it.
std::vector<std::u16string> diffWithSeparator(const std::u16string &separator,
                                              const std::u16string &line1,
                                              const std::u16string &line2,
                                              const engine::StringOptions &options);

// The inline options from the preferences ignore, nocase and lineparsewords.
engine::StringOptions inlineOptions();

} // namespace kelvo::diffwin
