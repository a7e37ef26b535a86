#pragma once

#include <stdexcept>
#include <string>

namespace kelvo::pdf {

// Every failure of the PDF writer and its font loaders, with the message shown to the user.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace kelvo::pdf
