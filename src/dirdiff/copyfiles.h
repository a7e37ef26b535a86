#pragma once

// Copying a file from one tree into the other so that the target is never lost: the copy is
// written to a temporary name in the target's directory and then renamed over the target, so
// a failure (permissions, a full disk, a vanished source) leaves the old target as it was.

#include <string>

namespace kelvo::dirdiff {

// Copies `source` (what it leads to, when it is a link) to `destination`, keeping its
// permissions and modification time. Missing directories of the destination are created
// when `createDirectories` is set. Throws FileError with the reason on failure.
void copyFileSafely(const std::string &source, const std::string &destination,
                    bool createDirectories);

// Creates a directory with any missing parents; throws FileError on failure.
void makeDirectories(const std::string &directory);

} // namespace kelvo::dirdiff
