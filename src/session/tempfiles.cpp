/*
 * Hands out unique paths inside one private directory and deletes what was put there. Asking for a
 * name first makes sure the directory exists, then records the path, and that record decides what
 * the clearing calls may delete. The free functions at the end forward to a single shared
 * instance.
 */
#include "session/tempfiles.h"

#include "session/locate.h"
#include "session/diffsession.h"
#include "startup/globals.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace kelvo::session {

TempFiles::TempFiles(std::string parent) : m_parent(std::move(parent)) {}

// Whatever is left goes at the latest with the object (for the process-wide set: at exit).
TempFiles::~TempFiles()
{
    clearAll();
}

void TempFiles::ensureDirectory()
{
    // The directory may have vanished since the last call, so it is checked each time and replaced
    // by a new one if gone.
    if (!m_dir.empty()) {
        std::error_code ec;
        if (std::filesystem::is_directory(m_dir, ec))
            return;
        m_dir.clear();
    }
    std::vector<std::string> parents;
    if (!m_parent.empty())
        parents.push_back(m_parent);
    else if (!startup::globals().tmpdir.empty())
        parents.push_back(startup::globals().tmpdir);
    // Last resort, tried even after a given parent fails; the first parent that works wins.
    parents.push_back(findTmpDir());
    std::string lastError;
    for (const std::string &parent : parents) {
        // mkdtemp creates the directory exclusively with mode 0700.
        std::string templ = parent + "/kelvo" + std::to_string(::getpid()) + "-XXXXXX";
        // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) {
            m_dir = buf.data();
            return;
        }
        lastError = parent + ": " + std::strerror(errno);
    }
    throw std::runtime_error("Could not create a directory for temporary files in " + lastError);
}

std::string TempFiles::make(const std::string &tail)
{
    ensureDirectory();
    // The counter is not reset by clearAll(), so names do not repeat: process 812 gets
    // "tmpd812a0", then "tmpd812a1".
    std::string name = "tmpd" + std::to_string(::getpid()) + "a" + std::to_string(m_counter++);
    if (!tail.empty())
        name += " " + fileTail(tail);
    std::string path = m_dir + "/" + name;
    m_files.push_back(path);
    return path;
}

void TempFiles::clear(const std::vector<std::string> &paths)
{
    for (const std::string &p : paths) {
        auto it = std::find(m_files.begin(), m_files.end(), p);
        // Also skips a path listed twice, since the first pass already forgot it.
        if (it == m_files.end())
            continue;
        std::error_code ec;
        std::filesystem::remove(p, ec);
        m_files.erase(it);
    }
}

void TempFiles::clearAll()
{
    std::error_code ec;
    // Removed one by one because some may lie in an earlier directory that m_dir no longer names.
    for (const std::string &p : m_files)
        std::filesystem::remove(p, ec);
    m_files.clear();
    if (!m_dir.empty()) {
        // Whatever else ended up in the private directory goes with it.
        std::filesystem::remove_all(m_dir, ec);
        m_dir.clear();
    }
}

TempFiles &processTempFiles()
{
    static TempFiles files;
    return files;
}

std::string tmpFile(const std::string &tail)
{
    return processTempFiles().make(tail);
}

void clearTmp(const std::vector<std::string> &paths)
{
    processTempFiles().clear(paths);
}

void clearTmp()
{
    processTempFiles().clearAll();
}

} // namespace kelvo::session
