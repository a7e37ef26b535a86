#pragma once

// The preprocessing rules' dialogs, from the Options menu's "Preprocess...": the list of rule
// sets of the preference "preprocessn" (name, active, saved, order) and, for one set, the rule
// editor with a live example of what the rules do to a text.

#include "diffwin/sessiontypes.h"

#include <QString>

#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace kelvo::diffwin {

class DiffWindow;

// EditPrefPreprocess: the dialog "<window>.prefpreprocess" (an existing one is replaced). Ok and
// Apply write the rows back to "preprocessn" in their shown order; every window's next run
// uses the active sets. The example texts of the rule editor are kept in `session`.
QDialog *EditPrefPreprocess(QWidget *parent, const QString &window, DiffSession &session);
QDialog *EditPrefPreprocess(DiffWindow &window);

// EditPrefRegsub: the rule editor "<dialog>.prefregsub" of row `row` (from 1) of an open
// preprocess dialog; nullptr when there is no such row.
QDialog *EditPrefRegsub(QDialog *preprocessDialog, int row);

// The live example: `text` rewritten by the rules in order, each a global substitution as the
// comparison applies it, for one side. A rule whose expression does not compile gives its row
// number (from 1) and the error: "<row> ERROR: <message>".
struct RegsubRow
{
    std::string regexp, substitution;
    bool left = true, right = true;
};
struct RegsubOutcome
{
    bool ok = true;
    std::string text;  // the result, or the error text
};
RegsubOutcome applyRegsubRows(const std::vector<RegsubRow> &rows, const std::string &text,
                              bool leftSide);

} // namespace kelvo::diffwin
