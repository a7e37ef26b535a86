#pragma once

// The application's own files (plugins, help texts, images, the print font, examples,
// version.txt). They are read through this one read-only layer: from the archive appended to
// the executable when there is one, otherwise from the source tree's resources/ folder.
//
// Application paths are ordinary absolute path strings under appRoot(). When the files come
// from the archive, appRoot() is the executable's own path, so "<exe>/plugins/csv.tcl" names
// a file inside it; otherwise appRoot() is a real directory. The functions below accept any
// path: those outside the archive are served from the real file system.

#include <optional>
#include <string>
#include <vector>

namespace kelvo::archive {

// Records the executable's path (argv[0] resolved) and opens its archive if it has one.
void initAppFiles(const std::string &executablePath);

std::string appRoot();
std::string executablePath();

bool isFile(const std::string &path);
bool isDirectory(const std::string &path);
bool isReadable(const std::string &path);
std::optional<std::string> readFile(const std::string &path);
// Reads at most maxBytes from the start of the file.
std::optional<std::string> readHead(const std::string &path, size_t maxBytes);
// Full paths of the entries of a directory whose names match a glob pattern, sorted.
std::vector<std::string> glob(const std::string &directory, const std::string &pattern);

} // namespace kelvo::archive
