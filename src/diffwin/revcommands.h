#pragma once

// Revision mode in a diff window: entering it, fetching and removing the revisions around
// each comparison, the toolbar's Commit, Revert and Log buttons with their dialogs, and the
// patch of review mode. The revision logic itself is GUI-free (rev/revsession.h); this file
// shows what it yields.
//
// The log message dialog and the log window are windows of the diff window, named "logmsg"
// and "logview"; the revert confirmation is a question box through toolkit::Dialogs.

#include <string>

namespace kelvo::diffwin {

class DiffWindow;

// startRevMode on the window's session; the labels and the toolbar show it at once.
void enterRevisionMode(DiffWindow &window, const std::string &system, const std::string &file);

// prepareRev before a comparison: Commit, Revert and Log are disabled, the revisions fetched,
// the buttons set to what applies, and the new labels drawn. Throws std::runtime_error with a
// message for the user when a revision cannot be had (nothing is left behind then).
void fetchRevisions(DiffWindow &window);
// cleanupRev after a comparison.
void removeRevisions(DiffWindow &window);

// Review mode: the working tree's pending changes as patch text; Commit and Revert are set
// to what applies. Throws std::runtime_error with a message for the user.
std::string fetchPatch(DiffWindow &window);

// The toolbar's actions (also Alt-c and Alt-l); each does nothing while its button is
// disabled. Nothing is compared again afterwards.
void revCommit(DiffWindow &window);
void revRevert(DiffWindow &window);
void revLog(DiffWindow &window);

// The log message for a commit of `target`, or empty when cancelled. Waits until the dialog
// is closed while every window keeps being served. The text offered is the message of the
// last commit made in any window, selected.
std::string LogDialog(DiffWindow &window, const std::string &target);
// "ok" or "cancel".
std::string RevertDialog(DiffWindow &window, const std::string &target);
// Shows a log text in the window's log window; returns at once.
void ViewLog(DiffWindow &window, const std::string &file, const std::string &text);

// The remembered log message, shared by all windows for the life of the process.
std::string &rememberedLogMessage();

} // namespace kelvo::diffwin
