// Reads every application file through the lookup layer and prints a manifest: how the files
// were found, the version string, and one line per file with its size and a checksum. The
// packaging test runs a packed copy of this program from an otherwise empty directory.

#include "archive/appfiles.h"

#include <cstdio>
#include <string>

using namespace kelvo::archive;

namespace {

uint64_t fnv1a(const std::string &s)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

void walk(const std::string &dir, const std::string &prefix)
{
    for (const std::string &path : glob(dir, "*")) {
        const std::string rel = prefix + path.substr(dir.size() + 1);
        if (isDirectory(path)) {
            walk(path, rel + "/");
            continue;
        }
        const auto content = readFile(path);
        std::printf("file %s %zu %016llx\n", rel.c_str(), content ? content->size() : 0,
                    content ? (unsigned long long)fnv1a(*content) : 0ull);
    }
}

} // namespace

int main(int argc, char **argv)
{
    initAppFiles(argc > 0 ? argv[0] : "");
    std::printf("archive %d\n", hasArchive() ? 1 : 0);
    std::printf("root-is-executable %d\n", appRoot() == executablePath() ? 1 : 0);
    std::printf("version %s\n", versionString().c_str());
    std::printf("font %d\n", isFile(printFontPath()) ? 1 : 0);
    walk(appRoot(), "");
    return 0;
}
