/*
 * Turns one directory into the filtered, ordered list of entries that a comparison can walk.
 * DirContents drives the work: it takes names and statuses from listNames, drops unlisted and
 * uncontrolled names, settles whether an entry is a directory, and then applies the pattern rules,
 * which differ for files and directories. Sorting comes last and uses FStrCmp, so two sides listed
 * here follow the same order. A directory that cannot be read raises ListingError instead of
 * passing for an empty one.
 */
#include "dirdiff/listing.h"

#include "dirdiff/fsaccess.h"

#include "archive/archive.h"
#include "script/tcllist.h"
#include "startup/preferences.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>

namespace kelvo::dirdiff {

std::vector<std::string> patternWords(const std::string &text)
{
    if (auto list = script::splitList(text))
        return *list;
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            if (!word.empty())
                words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // word is collected.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

ListingRules ListingRules::fromPreferences()
{
    const startup::Preferences &p = startup::Pref();
    ListingRules r;
    r.includeFiles = patternWords(p.get("dir,incfiles"));
    r.excludeFiles = patternWords(p.get("dir,exfiles"));
    r.includeDirs = patternWords(p.get("dir,incdirs"));
    r.excludeDirs = patternWords(p.get("dir,exdirs"));
    r.onlyRevisionControlled = p.isOn("dir,onlyrev");
    return r;
}

bool matchesAny(const std::vector<std::string> &patterns, std::string_view name)
{
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string &p) { return archive::globMatch(p, name); });
}

bool keepsName(const ListingRules &rules, std::string_view name, bool isDirectory)
{
    const auto &include = isDirectory ? rules.includeDirs : rules.includeFiles;
    const auto &exclude = isDirectory ? rules.excludeDirs : rules.excludeFiles;
    // An empty include list admits all names, and exclusion wins over inclusion. With include
    // "*.c" and exclude "t*", "a.c" is kept and "t.c" is dropped.
    if (!include.empty() && !matchesAny(include, name))
        return false;
    return !matchesAny(exclude, name);
}

bool isListedName(std::string_view name)
{
    if (name.empty())
        return false;
    if (name[0] != '.')
        return true;
    if (name.size() < 2)
        return false;
    // Just ASCII letters count, so ".9x" and names with a non-ASCII byte after the dot are left
    // out.
    const char c = name[1];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int FStrCmp(std::string_view a, std::string_view b)
{
    if (a == b)
        return 0;
    const int d = script::dictionaryCompare(a, b);
    if (d != 0)
        return d < 0 ? -1 : 1;
    // Dictionary order can tie for different names; the byte comparison then decides, which gives
    // sorting a strict order with a repeatable result.
    return a < b ? -1 : 1;
}

void Fsort(std::vector<std::string> &names)
{
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return FStrCmp(a, b) < 0; });
}

namespace {

// The names CVS records as controlled in dir/CVS/Entries: the second "/"-separated field of
// each line (files, and directories on "D" lines). Nothing when there is no such file.
std::optional<std::set<std::string>> cvsControlled(const std::string &directory)
{
    std::ifstream in(joinPath(joinPath(directory, "CVS"), "Entries"), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find('/');
        if (first == std::string::npos)
            continue;
        const size_t second = line.find('/', first + 1);
        // The line "/main.c/1.2/" has slashes at 0 and 7 and gives the 6 characters "main.c";
        // "D/sub////" gives "sub". Without a second slash the rest of the line is taken.
        names.insert(line.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                        : second - first - 1));
    }
    return names;
}

} // namespace

std::vector<Listed> DirContents(const std::string &directory, const ListingRules &rules,
                                bool virt)
{
    ListResult names = listNames(directory, virt, true);
    if (!names.error.empty())
        throw ListingError("couldn't read directory \"" + directory + "\": " + names.error);

    // Unset means no filtering, as when CVS/Entries cannot be opened. An empty set is different:
    // it drops all names.
    std::optional<std::set<std::string>> controlled;
    if (rules.onlyRevisionControlled && !virt)
        controlled = cvsControlled(directory);

    std::vector<Listed> out;
    out.reserve(names.names.size());
    for (DirName &n : names.names) {
        if (!virt && !isListedName(n.name))
            continue;
        if (controlled && !controlled->count(n.name))
            continue;
        Listed e;
        e.path = joinPath(directory, n.name);
        const bool kit = n.name.size() > 4 && n.name.compare(n.name.size() - 4, 4, ".kit") == 0;
        // The listing's hint or status settles most cases cheaply. A real *.kit file not yet known
        // as a directory goes on to isDirectoryLike, which may mount it, as does a name with
        // neither a usable hint nor a status.
        if (n.hint == DirName::Hint::Directory ||
            (n.status && n.status->kind == Kind::Directory))
            e.isDirectory = true;
        else if ((n.hint == DirName::Hint::NotDirectory || n.status) && (virt || !kit))
            e.isDirectory = false;
        else
            e.isDirectory = isDirectoryLike(e.path, virt);
        if (kit && e.isDirectory && !virt)
            n.status = entryStatus(e.path, true, false); // now mounted: reads as a directory
        e.status = std::move(n.status);
        // Has to follow the directory decision, because that selects the file or the directory
        // patterns.
        if (!keepsName(rules, n.name, e.isDirectory))
            continue;
        e.name = std::move(n.name);
        out.push_back(std::move(e));
    }
    // A mounted revision lists its names in this order already.
    const auto before = [](const Listed &a, const Listed &b) { return FStrCmp(a.name, b.name) < 0; };
    if (!std::is_sorted(out.begin(), out.end(), before))
        std::sort(out.begin(), out.end(), before);
    return out;
}

} // namespace kelvo::dirdiff
