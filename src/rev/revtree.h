#pragma once

// Whole revisions of a working copy as read-only directory trees. A backend's mount lists a
// revision once with the client's tree command (names, kinds, content ids, sizes and dates
// where the listing has them) and hands the listing to mountRevision, which serves it through
// the application file layer (archive/appfiles.h) below a path of its own beside the working
// copy's root: "<root> (<revision>)". The directory comparison and the windows it opens then
// list and read the revision like any directory. A file's content is fetched from the client
// only when it is first read, into the process's private temporary directory, and kept there
// until the revision is unmounted; values a listing left open (a size) are asked for once.
//
//   const std::string left = GIT::mount("/work/tree", "HEAD~1"); // "/work/tree (HEAD~1)"
//   ... compare left with "/work/tree" ...
//   unmountRevision(left);

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvo::rev {

// One file (or symbolic link) of a revision as the client's tree listing shows it.
struct RevisionFile
{
    std::string path;      // below the revision's root, components joined with "/"
    std::string contentId; // names the content across revisions ("git:<blob id>"); may be empty
    std::optional<uint64_t> size; // nullopt: the reader is asked when the size is wanted
    int64_t mtime = 0;     // seconds since the epoch
    bool isLink = false;   // a symbolic link: the content is the link's text
};

// Reads what the listing left for later. Called one call at a time (from more than one
// thread). Contents are written at the end of an open file (all of a revision's contents
// share one).
class RevisionReader
{
public:
    virtual ~RevisionReader() = default;
    // Writes the file's content into the file descriptor and returns its size. Throws Error
    // with the client's failure text.
    virtual uint64_t fetch(const RevisionFile &file, int fd) = 0;
    // The size of a file listed without one; nullopt when only its content tells (it is then
    // fetched).
    virtual std::optional<uint64_t> size(const RevisionFile &) { return std::nullopt; }
    // Whether the client takes requests before it has answered the earlier ones (see ask).
    virtual bool asksAhead() const { return false; }
    // Asks for a content ahead of time; false when it was not asked. Contents asked for are
    // taken with takeNext, in the order asked, before any fetch. The tree takes them on a
    // thread of its own as they come, while the comparison goes on.
    virtual bool ask(const RevisionFile &) { return false; }
    // The next content asked for, written like fetch's; throws Error when that one failed
    // (it is then taken nevertheless).
    virtual uint64_t takeNext(int /*fd*/) { throw std::logic_error("nothing was asked"); }
};

// Writes all of `data` to the file descriptor; throws Error when it cannot.
void writeAll(int fd, const std::string &data);

struct RevisionListing
{
    std::string root;     // absolute: the directory the paths are below
    std::string revision; // as the mount was asked for it
    std::vector<RevisionFile> files;
    std::vector<std::string> directories; // listed as such (also empty ones), relative
    std::unique_ptr<RevisionReader> reader;
};

// "<root> (<revision>)", a "/" in the revision written ":" so that the revision stays one
// path component.
std::string revisionMountPoint(const std::string &root, const std::string &revision);

// Serves the listing at its mount point (replacing an older mount of the same point) and
// returns the path that shows `directory`, the root or a directory below it, in the revision.
// Paths of the listing that could not name an entry (empty, "." or ".." components, below a
// file) are left out.
std::string mountRevision(RevisionListing listing, const std::string &directory);

// Ends the mount that a path returned by mountRevision lies in, and removes the local copies
// of its files. Nothing happens for other paths.
void unmountRevision(const std::string &path);

// Whether the path lies in a mounted revision.
bool isRevisionPath(const std::string &path);

// A file of its own with the content of a file of a mounted revision, for a reader that may
// outlive the mount (a diff window opened on it): a name from the temporary files of the
// process, removed with them or by the caller. nullopt for other paths. Throws Error when the
// content cannot be fetched.
std::optional<std::string> detachedCopy(const std::string &path);

} // namespace kelvo::rev
