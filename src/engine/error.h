#pragma once

// The one exception type of the engine. Its message is the text a command fails with.

#include <stdexcept>
#include <string>

namespace kelvo::engine {

class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace kelvo::engine
