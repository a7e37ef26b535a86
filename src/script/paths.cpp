/*
 * Finds a path's directory purely by searching for separators, without touching the file system.
 */
#include "script/paths.h"

namespace kelvo::script {

std::string fileDirname(const std::string &path)
{
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) // empty, or only separators
        return path.empty() ? "." : "/";
    const size_t slash = path.find_last_of('/', end);
    if (slash == std::string::npos)
        return ".";
    // Drops repeated separators too: in "/a/b//c" slash is 5 and dirEnd 3, giving "/a/b".
    const size_t dirEnd = path.find_last_not_of('/', slash);
    return dirEnd == std::string::npos ? "/" : path.substr(0, dirEnd + 1);
}

} // namespace kelvo::script
