#pragma once

// The backend interface: one backend per revision system, identified by its key ("GIT",
// "FOSSIL", "HG", "BZR", ...). A backend is a set of named operations; detect, ParseRevs and
// get are always there, every other operation only where the system can carry it out, so
// callers decide by offers("commitFile") whether to show a feature at all.
//
// Revisions are strings in the system's own form as ParseRevs makes them; an empty revision
// means the latest checked-in revision of the working copy. Operations that fail throw
// rev::Error (error.h) with the text the user is to see; nothing here shows a dialog.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::rev {

using Revisions = std::vector<std::string>;
using Files = std::vector<std::string>;

// What a commit or revert has to tell the user, when it has anything to tell.
struct Report
{
    enum class Kind { None, Error, Info };
    Kind kind = Kind::None;
    std::string title; // "GIT commit error", "GIT commit message", ...
    std::string text;
};

// Where a ClearCase working file comes from: the stream ("/main/rel") and the version in it
// ("5").
struct StreamVersion
{
    std::string stream;
    std::string version;
};

struct Backend
{
    std::string key;

    // True when the name (a file or directory; empty: the current directory) is controlled by
    // this system and its client is on the search path. Never throws.
    std::function<bool(const std::string &name)> detect;
    // The user's revision strings (0 to 2, as typed) in the system's form, for a file (empty:
    // the whole working tree).
    std::function<Revisions(const std::string &file, const Revisions &typed)> ParseRevs;
    // Writes the file's content at the revision into outFile.
    std::function<void(const std::string &file, const std::string &outFile,
                       const std::string &revision)>
        get;

    // The working tree's differences between 0 to 2 revisions, limited to the files when
    // any are given.
    std::function<std::string(const Revisions &revisions, const Files &files)> getPatch;
    // Commits the files (none: every changed file) with the message.
    std::function<Report(const Files &files, const std::string &message)> commitFile;
    // Discards the local changes of the files (none: every changed file).
    std::function<Report(const Files &files)> revertFile;
    // The history of the file between the revisions, as text for a log window; a failing
    // client's text is returned as the log.
    std::function<std::string(const std::string &file, const Revisions &revisions)> viewLog;
    // The full paths of the locally changed files below a directory.
    std::function<Files(const std::string &directory)> localChanges;
    // The revisions of a file or directory on the current line of development, newest first.
    std::function<Revisions(const std::string &name)> GetRevList;
    // Stages a file (Git).
    std::function<void(const std::string &file)> add;
    // The revision the working file was checked out from (CVS, Subversion).
    std::function<std::string(const std::string &file)> GetCurrent;
    // The stream and version the working file comes from (ClearCase).
    std::function<StreamVersion(const std::string &file)> current;
    // The full URL of the same file on another branch or tag, or empty (Subversion).
    std::function<std::string(const std::string &file, const std::string &name)> LookForBranch;
    // A directory inside a working copy shown at a revision (in the system's form, from
    // ParseRevs): the path of a read-only tree of that revision (revtree.h) that stands for
    // the directory. Throws Error when the revision cannot be listed.
    std::function<std::string(const std::string &directory, const std::string &revision)> mount;

    // Whether the backend offers the operation of that name ("getPatch", "viewLog", ...).
    bool offers(std::string_view operation) const;
};

// The backend of a key, or nullptr for a system this version has no backend for.
const Backend *findBackend(const std::string &key);

// ---- helpers shared by the backends --------------------------------------------------------

// Where a command "in the file's directory" runs and how it names the file: the directory
// part and the last component, or the program's current directory and the name as given
// when the name has no directory part.
struct FilePlace
{
    std::string directory; // empty: the program's current directory
    std::string name;
};
FilePlace inFileDirectory(const std::string &file);

// The top of the working tree that holds `file`: the nearest directory at or above the file's
// directory holding one of the markers, and the file's path below it ("sub/a.txt"). Throws
// Error(title, ...) when no directory up to the root holds one.
struct TreePlace
{
    std::string top;
    std::string relative;
};
TreePlace findTop(const std::string &file, const std::vector<std::string> &markers,
                  const std::string &title);

// The text without the blanks and line ends around it, as clients print their answers.
std::string trim(const std::string &text);

// The typed revision as a negative integer, or 0 when it is not one.
long negativeRevision(const std::string &text);

// The text as an integer with an optional sign ("-1", "+2", "0"), nullopt when it is none.
std::optional<long> integerRevision(const std::string &text);

// The target text of the commit and revert dialogs: "all" for no files, the last path
// component of one file, and "<first> ..." for several.
std::string targetText(const Files &files);

// The working directory for a command about these files: the first file's directory, or
// the program's current directory (empty) for none.
std::string filesDirectory(const Files &files);

// The files by absolute paths, against the program's current directory (review mode's files
// are named as they were typed), so that a command may run in another directory.
Files absoluteFiles(const Files &files);

} // namespace kelvo::rev
