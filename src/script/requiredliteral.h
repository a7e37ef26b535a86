#pragma once

// A literal that every match of a regular expression contains, read from the pattern's text,
// so that a subject without it is known not to match without running the expression (which
// costs microseconds per line where a substring search costs nanoseconds).
//
//   ^.*?\m(Apa\w+).*$   -> "Apa"      every match holds the word's start
//   (\d+)-(\d+)         -> "-"
//   foo|bar             -> none       alternation: no one literal is needed
//   x\u0041             -> none       escapes that are no plain characters are not followed
//
// The reading is conservative: where it is not sure, it finds no literal, and a subject is
// then always tried.

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::script {

struct RequiredLiteral
{
    std::u16string text; // lower-cased (ASCII letters only) when nocase
    bool nocase = false;
};

// The longest run of literal characters that every match of `pattern` (advanced syntax,
// case-insensitive when `nocase` or when the pattern's embedded options say so) contains.
std::optional<RequiredLiteral> requiredLiteral(std::u16string_view pattern, bool nocase);

// False only when `subject` cannot hold the literal.
bool mayContain(const RequiredLiteral &literal, std::u16string_view subject);

} // namespace kelvo::script
