/*
 * Finds a revision system's backend by its key and holds the path and revision helpers that
 * backends share. The lookup compares keys exactly and returns a pointer to the backend's own
 * object, which the caller does not own. The path helpers work out where a command runs and how it
 * names its files. The number helpers accept a text only as a whole, so trailing characters make
 * it no number.
 */
#include "rev/backend.h"

#include "rev/bzr.h"
#include "rev/ct.h"
#include "rev/cvs.h"
#include "rev/error.h"
#include "rev/fossil.h"
#include "rev/git.h"
#include "rev/hg.h"
#include "rev/p4.h"
#include "rev/rcs.h"
#include "rev/svn.h"
#include "script/paths.h"
#include "session/diffsession.h"

#include <cctype>
#include <charconv>
#include <filesystem>

namespace fs = std::filesystem;

namespace kelvo::rev {

bool Backend::offers(std::string_view operation) const
{
    // An operation is present when its std::function is set. A new operation in Backend needs a
    // row here too, since a name without one is reported as not offered.
    const std::pair<std::string_view, bool> table[] = {
        {"detect", bool(detect)},
        {"ParseRevs", bool(ParseRevs)},
        {"get", bool(get)},
        {"getPatch", bool(getPatch)},
        {"commitFile", bool(commitFile)},
        {"revertFile", bool(revertFile)},
        {"viewLog", bool(viewLog)},
        {"localChanges", bool(localChanges)},
        {"GetRevList", bool(GetRevList)},
        {"add", bool(add)},
        {"GetCurrent", bool(GetCurrent)},
        {"current", bool(current)},
        {"LookForBranch", bool(LookForBranch)},
        {"mount", bool(mount)},
    };
    for (const auto &[name, present] : table)
        if (name == operation)
            return present;
    return false;
}

const Backend *findBackend(const std::string &key)
{
    for (const Backend *b : {&GIT::backend(), &FOSSIL::backend(), &HG::backend(), &BZR::backend(),
                             &P4::backend(), &RCS::backend(), &CVS::backend(), &SVN::backend(),
                             &CT::backend()})
        if (b->key == key)
            return b;
    return nullptr;
}

FilePlace inFileDirectory(const std::string &file)
{
    const std::string dir = script::fileDirname(file);
    // A name without a directory part is passed on whole: "src/a.c" gives {"src", "a.c"}, while
    // "a.c" gives {"", "a.c"}.
    if (dir == ".")
        return {std::string(), file};
    return {dir, session::fileTail(file)};
}

TreePlace findTop(const std::string &file, const std::vector<std::string> &markers,
                  const std::string &title)
{
    // Climbs one directory per round. For /w/sub/a.txt with the marker in /w, it starts with dir
    // /w/sub and relative a.txt, then moves to /w with sub/a.txt. The markers list must not be
    // empty, because the error text names its first entry.
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(file), ec).lexically_normal();
    if (abs.has_parent_path() && !abs.has_filename())
        abs = abs.parent_path(); // "dir/" names dir
    fs::path dir = abs.parent_path();
    fs::path relative = abs.filename();
    // A directory is searched itself before its parents, so the top directory yields an empty
    // relative path.
    if (fs::is_directory(abs, ec)) {
        dir = abs;
        relative.clear();
    }
    while (true) {
        for (const std::string &m : markers)
            if (fs::exists(dir / m, ec))
                return {dir.string(), relative.generic_string()};
        const fs::path parent = dir.parent_path();
        // The root is its own parent, which ends the climb.
        if (parent == dir || dir.empty())
            break;
        relative = relative.empty() ? dir.filename() : dir.filename() / relative;
        dir = parent;
    }
    throw Error(title, "\"" + file + "\" is not inside a working tree (no " + markers.front() +
                           " found above it)");
}

std::string trim(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

long negativeRevision(const std::string &text)
{
    // Zero doubles as the failure value, so "-0", "-3x" and a number too large for long all give
    // 0, while "-3" gives -3.
    if (text.size() < 2 || text[0] != '-')
        return 0;
    long value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value >= 0)
        return 0;
    return value;
}

std::optional<long> integerRevision(const std::string &text)
{
    // from_chars takes no plus sign, so the sign is skipped here and applied at the end. The digit
    // check refuses a lone sign and a second one, as in "+-3", which from_chars would otherwise
    // read.
    const size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (start == text.size() || !std::isdigit(static_cast<unsigned char>(text[start])))
        return std::nullopt;
    long value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data() + start, end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return text[0] == '-' ? -value : value;
}

std::string targetText(const Files &files)
{
    if (files.empty())
        return "all";
    std::string t = session::fileTail(files.front());
    if (files.size() > 1)
        t += " ...";
    return t;
}

std::string filesDirectory(const Files &files)
{
    if (files.empty())
        return std::string();
    std::error_code ec;
    if (fs::is_directory(files.front(), ec))
        return files.front();
    const std::string dir = script::fileDirname(files.front());
    return dir == "." ? std::string() : dir;
}

Files absoluteFiles(const Files &files)
{
    Files out;
    std::error_code ec;
    for (const std::string &f : files)
        out.push_back(fs::path(f).is_absolute() ? f
                                                : fs::absolute(f, ec).lexically_normal().string());
    return out;
}

} // namespace kelvo::rev
