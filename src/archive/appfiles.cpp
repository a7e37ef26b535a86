#include "archive/appfiles.h"

#include <algorithm>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kelvo::archive {

namespace {
struct State
{
    std::string executable;
    std::string root = KELVO_SOURCE_RESOURCES;
};
State &state()
{
    static State s;
    return s;
}
} // namespace

void initAppFiles(const std::string &exe)
{
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(exe, ec), ec);
    state().executable = p.string();
}

std::string appRoot() { return state().root; }
std::string executablePath() { return state().executable; }

bool isFile(const std::string &path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool isDirectory(const std::string &path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool isReadable(const std::string &path) { return ::access(path.c_str(), R_OK) == 0; }

std::optional<std::string> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::optional<std::string> readHead(const std::string &path, size_t maxBytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string buf(maxBytes, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(maxBytes));
    buf.resize(static_cast<size_t>(in.gcount()));
    return buf;
}

std::vector<std::string> glob(const std::string &directory, const std::string &pattern)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
            out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace kelvo::archive
