#pragma once

// Reading a whole file that the program needs as a regular file: a settings file, a font, an
// input to copy. Anything else (a FIFO, a device such as /dev/zero, a directory) is refused at
// once instead of blocking or growing without bound, and so is a file above the size cap.

#include <cstddef>
#include <optional>
#include <string>

namespace kelvo::base {

struct ReadResult
{
    std::optional<std::string> content; // empty on failure
    std::string error;                   // why, on failure ("not a regular file", errno's text)
};

// The whole content of `path` (following symbolic links), when it is a regular file of at most
// `maxBytes` bytes.
ReadResult readRegularFile(const std::string &path, size_t maxBytes);

} // namespace kelvo::base
