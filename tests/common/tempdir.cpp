/*
 * Makes a uniquely named directory, hands out paths below it and deletes the tree when the object
 * goes. The path is set once, at construction, and the helpers that write or make something create
 * missing parents first.
 */
#include "common/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kelvo::test {

TempDir::TempDir(const std::string &prefix)
{
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so afterwards the pattern holds the real name.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary directory from " + pattern);
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Directories a test locked get their owner's rights back, so that their entries go too.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    // The iterator enters a directory only on increment, so its rights are restored before it is
    // opened. Links are skipped because permissions() would change their target.
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
}

std::string TempDir::file(const std::string &name) const
{
    return (fs::path(m_path) / name).string();
}

std::string TempDir::write(const std::string &name, const std::string &content) const
{
    const fs::path p = fs::path(m_path) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
}

std::string TempDir::mkdir(const std::string &name) const
{
    const fs::path p = fs::path(m_path) / name;
    fs::create_directories(p);
    return p.string();
}

} // namespace kelvo::test
