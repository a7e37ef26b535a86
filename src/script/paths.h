#pragma once

// File names read the way the interpreter's "file" command reads them.

#include <string>

namespace kelvo::script {

// "file dirname": everything before the last component, without the separators that end it;
// "." for a name without a directory and "/" for a name directly below the root.
//   a.txt -> .   /a -> /   dir/sub/ -> dir   /a/b//c -> /a/b
std::string fileDirname(const std::string &path);

} // namespace kelvo::script
