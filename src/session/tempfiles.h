#pragma once

// Temporary files of the process. Names are "tmpd" + process id + "a" + counter (plus a blank
// and the tail's file name when one is given), as users know them from tools that show file
// names. They live inside a directory private to the process: created exclusively, mode 0700,
// in the temporary directory, so that no other user can pre-create or swap a name. The
// directory is made on first use and removed with clearTmp().

#include <string>
#include <vector>

namespace kelvo::session {

class TempFiles
{
public:
    // `parent` is where the private directory is made; empty means globals().tmpdir, or the
    // directory locateTmp finds when that is empty too.
    explicit TempFiles(std::string parent = {});
    ~TempFiles(); // clearAll()
    TempFiles(const TempFiles &) = delete;
    TempFiles &operator=(const TempFiles &) = delete;

    // A new name (the file is not created). Throws std::runtime_error when no private
    // directory can be made.
    std::string make(const std::string &tail = {});
    // Deletes the listed paths that this object made (others are left alone) and forgets them.
    void clear(const std::vector<std::string> &paths);
    // Deletes every file made and not yet deleted, and the private directory.
    void clearAll();

    const std::vector<std::string> &files() const { return m_files; }
    // The private directory; empty until the first make().
    const std::string &directory() const { return m_dir; }

private:
    void ensureDirectory();
    std::string m_parent;
    std::string m_dir;
    int m_counter = 0;
    std::vector<std::string> m_files;
};

// The one set of the process, shared by all windows.
TempFiles &processTempFiles();

// tmpFile: a new temporary file name.
std::string tmpFile(const std::string &tail = {});
// clearTmp with paths: deletes those of them that tmpFile made. Errors are ignored.
void clearTmp(const std::vector<std::string> &paths);
// clearTmp without paths: deletes all of them, at the end of the process.
void clearTmp();

} // namespace kelvo::session
