#pragma once

// Small services shared across the program: a directory for temporary files and the user's
// text editor. No GUI.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::session {

// Reads an environment variable; nullopt when it is unset. Tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const std::string &name)>;
EnvLookup processEnvironment();

// The first of $TEMP, $TMP, "/tmp", "." and "~" that is, once normalised, an existing
// writable directory; "." when none is. Never fails.
std::string findTmpDir(const EnvLookup &env = processEnvironment());

// locateTmp: stores findTmpDir() in `tmpdir` (normally globals().tmpdir).
void locateTmp(std::string &tmpdir);

// The value of a command that found no editor; starting it fails at the caller.
inline constexpr const char *kNoEditor = "could_not_find_editor";

// An editor command as a list whose first element is the program.
using EditorCommand = std::vector<std::string>;

// The candidates in search order: $VISUAL, $EDITOR, then on Windows the newest Emacs
// installation, "runemacs" and "wordpad", then "emacs", "gvim", "gedit" and "kate".
std::vector<std::string> editorCandidates(const EnvLookup &env = processEnvironment());

// Whether `program` names an executable regular file, by path when it holds a slash and
// otherwise on the directories of `searchPath` (a PATH-style list; $PATH when nullopt).
bool isExecutableProgram(const std::string &program,
                         const std::optional<std::string> &searchPath = std::nullopt);

// locateEditor: when `editor` already has a value nothing is done. Otherwise it becomes the
// first candidate that resolves to an executable program, as a one-element command, or
// {kNoEditor} when none does.
void locateEditor(std::optional<EditorCommand> &editor,
                  const EnvLookup &env = processEnvironment());

// The program-wide editor command. The first call presets it from the preference "editor"
// (a Tcl list) when that is set, then runs locateEditor on it.
const EditorCommand &editorCommand();

} // namespace kelvo::session
