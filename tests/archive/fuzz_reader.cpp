// libFuzzer target: any bytes as an archive (possibly behind an executable image). Whatever
// the input, the reader either refuses it with kelvo::archive::Error or serves it; it never
// crashes, reads out of bounds or allocates without bound.

#include "archive/archive.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace kelvo::archive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const auto a = Archive::fromBytes(std::string(reinterpret_cast<const char *>(data), size));
        a->walk([&](const std::string &path, const Archive::Entry &entry) {
            a->stat(entry);
            a->list(entry, "*", true, true);
            a->list(entry, "[a-m]*", true, false);
            a->find(path);
            if (!entry.isDirectory()) {
                try {
                    a->readFile(entry, 16);
                    a->readFile(entry);
                } catch (const Error &) {
                }
            }
        });
        a->find("a/b/c");
    } catch (const Error &) {
    }
    return 0;
}
