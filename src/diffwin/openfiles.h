#pragma once

// Choosing what a diff window compares: the File and Tools menu commands (two files, one
// side, an ancestor, a conflict file, a patch file or the clipboard as a patch, a file under
// revision control) and file drops on the window. Each sets the session record and runs the
// comparison (providers().comparison.runComparison). Also the directory test used by the command line and the
// directory comparison, which counts a *.kit application archive as a directory.

#include <QString>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace kelvo::diffwin {

class DiffWindow;

// The file dialogs of the sides; true when the user chose a file (then the side's directory,
// file, label and OK flag are set), false when cancelled (nothing changes).
bool doOpenLeft(DiffWindow &window, bool forget = false);
bool doOpenRight(DiffWindow &window, bool forget = false);
bool doOpenAncestor(DiffWindow &window);
// The file-open dialog; the chosen path or empty.
std::string myOpenFile(QWidget *parent, const QString &title, const std::string &startDir);

void openBoth(DiffWindow &window, bool forget);
void openLeft(DiffWindow &window);
void openRight(DiffWindow &window);
void openAncestor(DiffWindow &window);
void openConflict(DiffWindow &window);
void openPatch(DiffWindow &window);
void doPastePatch(DiffWindow &window);
void openRev(DiffWindow &window);

// Drops: side "left", "right" or "any" (outside the panes); files in the order of the drop.
void fileDrop(DiffWindow &window, const std::string &side, const std::vector<std::string> &files);

// True for a directory; with the archive check on (or for a name ending in ".kit") also for a
// file that is an application archive holding entries, which is then mounted read-only.
bool FileIsDirectory(const std::string &path, bool archiveCheck = false);

} // namespace kelvo::diffwin
