#pragma once

// Printing a diff window to PDF: the window's panes handed to the print layout, the print
// dialog of "Print Pdf...", and the quiet print after a comparison started with -print.

#include "print/printlayout.h"

#include <string>

namespace kelvo::diffwin {

class DiffWindow;

// What the window's panes show, display line by display line, with their change tags.
print::PrintContent paneContent(const DiffWindow &window);

// PrintDiffs: lays out and writes the PDF. Quiet: no message box; failures go to standard
// error and make the program end with status 1. Returns whether the file was written.
bool PrintDiffs(DiffWindow &window, bool quiet);

// doPrint: quiet prints at once; otherwise the print dialog opens.
void doPrint(DiffWindow &window, bool quiet = false);

// The print font chosen from the preference printFont, set up once at start. A font that
// cannot be loaded is reported on standard error and the embedded font is used.
void setupPrinting();

// Plugs printing into the diff windows.

} // namespace kelvo::diffwin
