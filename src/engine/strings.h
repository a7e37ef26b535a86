#pragma once

// Differences inside a pair of strings, as piece lists: a flat list of an odd number of
// pairs e1 e2 d1 d2 e1 e2 ... e1 e2 (even pairs equal under the options, odd pairs
// different). Concatenating the first elements rebuilds string1, the second ones string2.
// Strings are handled as UTF-16 code units; the UTF-8 overloads convert on the way.
//
//   diffStrings({}, u"abcdef", u"abXdef") -> {u"ab", u"ab", u"c", u"X", u"def", u"def"}
//
// diffStrings strips the common head and tail and splits the middle at long (>= 3) common
// substrings, recursively; diffStrings2 is a true LCS of characters (or of tokens under
// -b, -w, -words).

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::engine {

struct StringOptions
{
    bool nocase = false; // -nocase, -i
    bool b = false;      // -b
    bool w = false;      // -w
    bool words = false;  // -words
};

// Options of diffStrings/diffStrings2 (-nocase -i -b -w -words, unique prefixes accepted).
StringOptions parseStringOptions(const std::vector<std::string> &args);

std::vector<std::u16string> diffStrings(const StringOptions &options, std::u16string_view s1,
                                        std::u16string_view s2);
std::vector<std::string> diffStrings(const StringOptions &options, std::string_view s1,
                                     std::string_view s2);

std::vector<std::u16string> diffStrings2(const StringOptions &options, std::u16string_view s1,
                                         std::u16string_view s2);
std::vector<std::string> diffStrings2(const StringOptions &options, std::string_view s1,
                                      std::string_view s2);

} // namespace kelvo::engine
