#pragma once

// The one error type of revision control: a failure that the user is to see, with the title
// of the box or heading it belongs under ("GIT error", "HG commit error", ...).

#include <stdexcept>
#include <string>

namespace kelvo::rev {

class Error : public std::runtime_error
{
public:
    Error(std::string title, const std::string &message)
        : std::runtime_error(message), m_title(std::move(title))
    {
    }
    const std::string &title() const { return m_title; }

private:
    std::string m_title;
};

} // namespace kelvo::rev
