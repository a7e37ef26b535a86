#pragma once

// Every match of a regular expression in a text, as "regexp -all -indices" gives them.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::script {

class MatchFinder
{
public:
    // nullptr when the pattern does not compile.
    static std::unique_ptr<MatchFinder> compile(const std::u16string &pattern);
    ~MatchFinder();

    // Half-open ranges [start, end) of the matches in UTF-16 code units, left to right; an
    // empty match advances by one character, as Tcl does.
    std::vector<std::pair<int, int>> allMatches(const std::u16string &text) const;

private:
    MatchFinder() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kelvo::script
