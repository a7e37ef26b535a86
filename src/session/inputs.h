#pragma once

// Preparing the inputs of a comparison run, the parts that need no window: line-end
// detection, splitting a conflict file, the table separator. No GUI.

#include "session/diffsession.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::session {

// The line end of a file judged from its first 1000 bytes, read untranslated: "crlf" when they
// hold a carriage return followed by a line feed, else "lf" when they hold a line feed, else
// `fallback` (also when the file cannot be read).
std::string lineEndOf(const std::string &file, const std::string &fallback = {});

// detectLineEnd: stores lineEndOf(file, fallback) in the named field of the record.
void detectLineEnd(DiffSession &session, const std::string &file,
                   std::optional<std::string> DiffSession::*field,
                   const std::string &fallback = {});

// A conflict file cut into the two sides it stands for. Marker lines start with six '<', '='
// or '>'; the part between '<' and '=' is the right side, the part between '=' and '>' the
// left side, everything outside a block goes to both. Marker lines met in another state are
// ordinary text.
struct ConflictSplit
{
    std::string left, right;          // the two texts, every line ending in a line feed
    std::vector<ChangeRecord> blocks; // one per complete marker triple
    std::string leftName, rightName;  // after the '>' and '<' runs and their blanks
};
ConflictSplit splitConflict(std::string_view content);

// startConflictDiff, without the window: conflict mode for `file`; also turns the preferences
// ignore, nocase and noempty off (for every window of the process).
void startConflictDiff(DiffSession &session, const std::string &file);

// The part of prepareConflict that needs no window: splits conflictFile into two new temporary
// files that become leftFile and rightFile, sets conflictDiff and both labels. Throws
// std::runtime_error with a message when the conflict file cannot be read or the temporary
// files cannot be written.
void splitConflictFile(DiffSession &session);

// cleanupConflict: deletes the two temporary files; both sides show conflictFile again.
void cleanupConflict(DiffSession &session);

// Replaces backslash sequences as Tcl does (\t, \n, \xhh, \uhhhh, octal, \<char>), and only
// those.
std::string substBackslashes(std::string_view text);

// The table separator chosen from a first line: a tab when it holds two tabs or more (shown as
// the two characters backslash and t), else "," or ";" the same way; nullopt for none.
struct DetectedSeparator
{
    std::string separator;
    std::string separatorview;
};
std::optional<DetectedSeparator> detectSeparator(std::string_view firstLine);

// The first line of a file without its line end, gunzipped first when `gz`; empty when the
// file cannot be read.
std::string firstLineOf(const std::string &file, bool gz);

// Makes the argument list carry "-sep <separatorview>" as plugins see it.
void setSeparatorArgument(std::vector<std::string> &argv, const std::string &separatorview);

// Steps of prepareFiles after the mode's own preparation: line ends of both sides, the
// separator (detected in the table view), the "-sep" argument in the process's argv.
void prepareInputsCommon(DiffSession &session);

// A side whose file is a pipe, a FIFO or another stream (process substitution, /dev/stdin)
// can be read only once, while a comparison reads its files several times (the engine, line
// ends, the panes, a later Redo Diff). Such a file is read once into a private temporary file,
// which the side compares and shows from then on; its label keeps the name the user gave.
// Throws std::runtime_error with the reason when the stream cannot be read.
void captureStreamInputs(DiffSession &session);

} // namespace kelvo::session
