#pragma once

// The temporary directory of a test: made fresh below the system's temporary directory
// ($TMPDIR, else /tmp), removed with all it holds at destruction, even where a test took the
// write permission from a directory inside it.

#include <string>

namespace kelvo::test {

class TempDir
{
public:
    // `prefix` starts the directory's name (a random part follows), for telling leftovers apart.
    explicit TempDir(const std::string &prefix = "kelvo-test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return m_path; }
    // The full path of `name` (a relative path) below the directory; nothing is made.
    std::string file(const std::string &name) const;
    // Writes a file below the directory, making the directories on its way, and returns its
    // full path.
    std::string write(const std::string &name, const std::string &content) const;
    // Makes a directory below it (and those on its way) and returns its full path.
    std::string mkdir(const std::string &name) const;

private:
    std::string m_path;
};

} // namespace kelvo::test
