#pragma once

// The application's own files (plugins, help texts, images, the print font, examples,
// version.txt). They are read through this one read-only layer: from the archive appended to
// the executable when there is one, otherwise from the source tree's resources/ folder.
//
// Application paths are ordinary absolute path strings under appRoot(). When the files come
// from the archive, appRoot() is the executable's own path, so "<exe>/plugins/csv.tcl" names
// a file inside it; otherwise appRoot() is a real directory. The functions below accept any
// path: those inside a mounted archive (the executable's own, or a *.kit file mounted with
// mountArchive) or a mounted tree (mountTree) are served from it, all others from the real
// file system.

#include "archive/archive.h"

#include <memory>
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

// ---- trees of other kinds -------------------------------------------------------------------
//
// A read-only tree that is not an archive (a revision of a working copy) is served the same way
// below a mount point of its own, a path that need not exist on disk. The layer hands the tree
// paths relative to its mount point, components joined with "/", the root being "".
struct DirEntry
{
    std::string name;
    Stat stat; // of the entry itself (a link is not followed); the size may be left unknown
};

// Where a tree keeps a file's content: `length` bytes from `offset` in a real file.
struct ContentRange
{
    std::string file;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// A tree's methods may be called from several threads at once.
class VirtualTree
{
public:
    virtual ~VirtualTree() = default;
    // The entry itself, links not followed, with every value worked out (a size a listing
    // left unknown is found now); nullopt when there is none.
    virtual std::optional<Stat> entry(const std::string &relative) = 0;
    // The same with what is known without asking further (a size may be left unknown).
    virtual std::optional<Stat> peek(const std::string &relative) { return entry(relative); }
    // The entries of a directory in the tree's own order; nullopt when it is no directory.
    virtual std::optional<std::vector<DirEntry>> list(const std::string &relative) = 0;
    // The text of a symbolic link; nullopt when the entry is none.
    virtual std::optional<std::string> linkTarget(const std::string &relative) = 0;
    // A real file holding the content of a file entry (made on first demand, then kept);
    // nullopt when the entry is no file. Throws Error(EIO, why) when the content cannot be had.
    virtual std::optional<std::string> contentFile(const std::string &relative) = 0;
    // Where the content is kept, for readers that can read a part of a file; the same
    // failures.
    virtual std::optional<ContentRange> contentRange(const std::string &relative)
    {
        const std::optional<std::string> file = contentFile(relative);
        const std::optional<Stat> st = file ? entry(relative) : std::nullopt;
        if (!st)
            return std::nullopt;
        return ContentRange{*file, 0, st->size};
    }
    // A hint that the file's content will be read soon, so that a tree can ask for many
    // contents at once. Never throws.
    virtual void readAhead(const std::string & /*relative*/) {}
};

// Serves the tree below the mount point (normalised), replacing whatever was mounted there.
void mountTree(const std::string &mountPoint, std::shared_ptr<VirtualTree> tree);
void unmountTree(const std::string &mountPoint);

// The entry itself, a final symbolic link not followed (stat() follows it).
std::optional<Stat> linkStat(const std::string &path);
// The text of a symbolic link, in a tree or on disk.
std::optional<std::string> readLink(const std::string &path);
// The entries of a directory with what the listing tells of each, in the layer's order:
// sorted by name for archives and disk directories, the tree's own for other trees. nullopt
// when the path is no directory.
std::optional<std::vector<DirEntry>> listDirectory(const std::string &directory);
// A real file with the content of a file in a mounted tree, for readers that need one (the
// diff engine, an editor); nullopt for paths of archives and of the real file system. Throws
// Error when the tree cannot get the content.
std::optional<std::string> localCopy(const std::string &path);
// Where a mounted tree keeps the content of a file: cheaper than localCopy for a reader that
// reads the content itself. nullopt for paths of archives and of the real file system.
// Throws Error like localCopy.
std::optional<ContentRange> contentRange(const std::string &path);
// Tells the tree that holds the path (a file) that its content will be read soon.
void readAhead(const std::string &path);
// Whether the path lies in a mounted tree, which may be asked from several threads at once
// (archives are asked from one).
bool servesConcurrently(const std::string &path);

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
