#pragma once

// How a directory's entries are listed for the comparison: which names count, the name
// filters of the preferences, and the order in which two sides are walked together.

#include "dirdiff/fsaccess.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::dirdiff {

// The name filters and the revision-control filter, read from the preferences dir,incfiles,
// dir,exfiles, dir,incdirs, dir,exdirs (lists of wildcard patterns) and dir,onlyrev.
struct ListingRules
{
    std::vector<std::string> includeFiles, excludeFiles, includeDirs, excludeDirs;
    bool onlyRevisionControlled = false;

    static ListingRules fromPreferences();
    bool operator==(const ListingRules &) const = default;
};

// A pattern preference as its list of patterns; a text that is no well-formed list is read
// as its white-space-separated words.
std::vector<std::string> patternWords(const std::string &text);

// Whether a name matches one of the patterns (case-sensitive wildcards: * ? [set] \x).
bool matchesAny(const std::vector<std::string> &patterns, std::string_view name);

// Whether the rules keep an entry of this name and kind.
bool keepsName(const ListingRules &rules, std::string_view name, bool isDirectory);

// Whether a name is listed at all: outside Windows not the names starting with "." unless a
// letter follows it (".profile" is listed, ".#lock" and "..x" are not).
bool isListedName(std::string_view name);

// FStrCmp: 0 when the two names are the same entry, else -1 or 1 by dictionary order (case
// ignored except as a tie-break, digit runs compared as numbers). Distinct names never
// compare 0, so no entry hides another.
int FStrCmp(std::string_view a, std::string_view b);

// Fsort: names (or paths, by their whole text) in dictionary order.
void Fsort(std::vector<std::string> &names);

// One listed entry: its full path and whether it counts as a directory.
struct Listed
{
    std::string path;
    std::string name;
    bool isDirectory = false;
    std::optional<EntryStatus> status; // of what the name leads to; nullopt: unreadable
};

// DirContents: the entries of a directory, filtered and sorted by name. Throws ListingError
// naming the directory when it cannot be read. `virt`: the directory is the archive layer's.
std::vector<Listed> DirContents(const std::string &directory, const ListingRules &rules,
                                bool virt = false);

class ListingError : public std::exception
{
public:
    explicit ListingError(std::string message) : m_message(std::move(message)) {}
    const char *what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

} // namespace kelvo::dirdiff
