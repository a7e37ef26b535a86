#pragma once

// The application's own files (plugins, help texts, images, the print font, examples,
// version.txt). They are read through this one read-only layer: from the archive appended to
// the executable when there is one, otherwise from the source tree's resources/ folder.
//
// Application paths are ordinary absolute path strings under appRoot(). When the files come
// from the archive, appRoot() is the executable's own path, so "<exe>/plugins/csv.tcl" names
// a file inside it; otherwise appRoot() is a real directory. The functions below accept any
// path: those inside a mounted archive (the executable's own, or a *.kit file mounted with
// mountArchive) are served from it, all others from the real file system.

#include "archive/archive.h"

#include <optional>
#include <string>
#include <vector>

namespace kelvo::archive {

// Records the executable's path (argv[0] resolved; the running program's own file when argv[0]
// holds no '/') and mounts its archive at that path when it carries one. May be called again.
void initAppFiles(const std::string &executablePath);

std::string appRoot();
std::string executablePath();
// Whether the application files come from the executable's own archive.
bool hasArchive();
// When the program has no application files at all (no archive of its own, and the source
// tree's resources/ is not there either): the start-up message "\n  <executable> has no VFS
// data to start up"; when its archive is there but damaged, a message saying so. Otherwise
// nothing.
std::optional<std::string> appFilesProblem();

bool isFile(const std::string &path);
bool isDirectory(const std::string &path);
bool isReadable(const std::string &path);
// False inside an archive (errno is then EROFS); otherwise the file system's answer.
bool isWritable(const std::string &path);
std::optional<Stat> stat(const std::string &path);
std::optional<std::string> readFile(const std::string &path);
// Reads at most maxBytes from the start of the file.
std::optional<std::string> readHead(const std::string &path, size_t maxBytes);
// Full paths of the entries of a directory whose names match a glob pattern (Tcl `string
// match` syntax, dot files included), sorted.
std::vector<std::string> glob(const std::string &directory, const std::string &pattern);

// Mounts an archive file (a *.kit) at its own normalised path, so that the functions above
// see it as a directory. Throws Error ("cannot open file: ...") when it is not an archive.
void mountArchive(const std::string &path);
void unmountArchive(const std::string &path);

// Copies a directory of application files (e.g. appRoot() + "/examples") into a real
// directory, for callers that need real files (a working directory, an external program).
// Returns false when the source is not a directory or a file cannot be written.
bool extractTree(const std::string &directory, const std::string &destination);

// The print font carried by the application: appRoot() + "/embedfont.ttf" (Liberation Mono
// Regular, copied from the system when the program was built).
std::string printFontPath();
// The first 100 characters of appRoot()/version.txt, trimmed; "Version Unknown" without it.
std::string versionString();

} // namespace kelvo::archive
