#pragma once

// Regular expressions in the interpreter's advanced syntax: compile once, then match and
// substitute many times. Text is UTF-16, as the interpreter's regular expressions count it.

#include <memory>
#include <string>
#include <string_view>

namespace kelvo::script {

class RegExp
{
public:
    // nullptr when the pattern is not a valid expression (message in *error when asked).
    static std::unique_ptr<RegExp> compile(std::u16string_view pattern, bool nocase,
                                           std::string *error = nullptr);
    ~RegExp();
    RegExp(const RegExp &) = delete;
    RegExp &operator=(const RegExp &) = delete;

    bool matches(std::u16string_view subject) const;

    // The result of "regsub -all": every match replaced; in the replacement "&" and "\0"
    // stand for the match, "\1".."\9" for submatches, "\&" and "\\" are literal, any other
    // backslash is kept. Returns false (and leaves out untouched) when nothing matched.
    // Results are remembered per subject, so a repeated line costs a lookup. Like the
    // compiled expression itself, an object serves one thread at a time.
    bool substituteAll(std::u16string_view subject, std::u16string_view replacement,
                       std::u16string &out) const;

private:
    RegExp() = default;
    bool substituteUncached(std::u16string_view subject, std::u16string_view replacement,
                            std::u16string &out) const;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The plain-substring form of "regsub -all", used when the pattern has no metacharacters
// and the replacement neither "&" nor a backslash (see isPlainSubstitution). Under nocase
// characters are compared after simple lower-casing. Returns false when nothing matched.
bool substitutePlain(std::u16string_view subject, std::u16string_view needle,
                     std::u16string_view replacement, bool nocase, std::u16string &out);

// True when "regsub -all pattern s replacement" equals a plain substring replacement.
bool isPlainSubstitution(std::u16string_view pattern, std::u16string_view replacement);

// Simple lower-casing of one UTF-16 code unit, as the interpreter does it.
char16_t toLower(char16_t c);

} // namespace kelvo::script
