#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

namespace kelvo::archive {

// The one exception type of the archive layer. code() is a POSIX error number: ENOENT for a
// missing path, EROFS for a write attempt, EINVAL for a malformed archive, EIO for content that
// does not inflate, and the system's errno when a file cannot be opened.
class Error : public std::runtime_error
{
public:
    Error(int code, const std::string &message, std::string detail = {})
        : std::runtime_error(message), m_code(code), m_detail(std::move(detail))
    {
    }
    int code() const { return m_code; }
    // Why, when the message itself does not say (e.g. why a file is not an archive).
    const std::string &detail() const { return m_detail; }

private:
    int m_code;
    std::string m_detail;
};

// A malformed archive: every reader check that fails throws this.
inline Error malformed(const std::string &what)
{
    return Error(EINVAL, "malformed archive: " + what);
}

} // namespace kelvo::archive
