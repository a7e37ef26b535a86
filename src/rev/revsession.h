#pragma once

// Revision mode of a diff window's session: a working file compared with one of its
// revisions, or two revisions with each other, fetched into temporary files before each run
// and removed after it; and review mode, where the window shows the working tree's pending
// changes as a patch. GUI-free: the window shows the labels and sets its buttons from what
// these functions return.
//
//   startRevMode(s, "GIT", "/work/tree/a.c");  // s.mode == "rev"
//   CommandStates st = prepareRev(s);          // s.leftFile: a temporary copy of HEAD's a.c
//   ... compare s.leftFile with s.rightFile ...
//   cleanupRev(s);                             // the temporary file is gone

#include "rev/backend.h"
#include "session/diffsession.h"

#include <string>

namespace kelvo::rev {

// Which of the window's revision commands apply to what is shown.
struct CommandStates
{
    bool commit = false, revert = false, log = false;
    friend bool operator==(const CommandStates &, const CommandStates &) = default;
};

// The window compares `file` (absolute, normalised) with its revisions under `key`, and the
// toolbar is shown (the preference "toolbar" is set).
void startRevMode(session::DiffSession &s, const std::string &key, const std::string &file);

// The typed revisions: "Rev 1", then "Rev 2", each only when not empty.
Revisions typedRevisions(const session::DiffSession &s);

// Fetches what the next comparison reads into temporary files and sets the labels and the
// editing flags. Throws rev::Error with a message for the user when the system has no backend
// here or a revision cannot be had; nothing is left behind then.
CommandStates prepareRev(session::DiffSession &s);

// Removes the temporary files of prepareRev; both sides name the working file again.
void cleanupRev(session::DiffSession &s);

// Review mode: the working tree's pending changes (between the typed revisions, if any) as
// patch text, for the files of `reviewFiles` or the whole tree. Throws rev::Error.
struct FullPatch
{
    std::string text;
    CommandStates states;
};
FullPatch getFullPatch(const session::DiffSession &s);

// The files that Commit and Revert act on: the review files in review mode, else the file.
Files commandFiles(const session::DiffSession &s);

// A short display form of a revision: its last two path components ("/main/rel/5" shows as
// "rel/5"; "1.5" or a hash unchanged).
std::string GetLastTwoPath(const std::string &path);

} // namespace kelvo::rev
