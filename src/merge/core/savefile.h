#pragma once

// Writing a result over a file without risking the old one: the bytes go to a new file in the
// target's folder, which then replaces the target in one rename. Until the rename the old file
// is untouched, so a failure at any step (folder not writable, disk full, the target made a
// directory) leaves it as it was. No GUI.

#include <optional>
#include <string>

namespace kelvo::merge {

// Writes `bytes` as the content of `path`. Returns nothing on success, else why it failed, as
// a sentence for the user. A symbolic link keeps pointing where it did (its target is
// replaced); a file that exists keeps its permissions and is not replaced when it is not
// writable; a new file gets the permissions new files get.
std::optional<std::string> replaceFileContents(const std::string &path, const std::string &bytes);

} // namespace kelvo::merge
