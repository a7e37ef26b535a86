#pragma once

// Line equivalence: rewriting, the two line hashes and the confirming comparison.
// Internal to the engine.

#include "engine/options.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::script {
class RegExp;
}

namespace kelvo::engine {

// The rewriting rules of one side, compiled once per call. A pattern that does not compile
// is left out: it rewrites nothing.
class Rewriter
{
public:
    Rewriter(const std::vector<std::string> &pairs, bool nocase);
    ~Rewriter();
    Rewriter(Rewriter &&) noexcept;
    bool empty() const { return m_rules.empty(); }

    // The rewritten line; either line itself or a view of scratch.
    std::string_view apply(std::string_view line, std::string &scratch) const
    {
        return m_rules.empty() ? line : applyRules(line, scratch);
    }
    // Whether apply may run on another thread than the one that made the rules (the
    // regular expressions belong to an interpreter of the thread that compiled them).
    bool threadSafe() const;

private:
    std::string_view applyRules(std::string_view line, std::string &scratch) const;

    struct Rule;
    std::vector<Rule> m_rules;
    bool m_nocase;
};

// h = h * 129 + b over the UTF-8 bytes (unsigned 32-bit). Four bytes per step:
// h * 129^4 + b0 * 129^3 + b1 * 129^2 + b2 * 129 + b3 is the same sum, with a shorter
// dependency chain.
inline uint32_t rawHash(std::string_view line)
{
    constexpr uint32_t p1 = 129u, p2 = p1 * p1, p3 = p2 * p1, p4 = p3 * p1;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(line.data());
    const size_t n = line.size();
    uint32_t h = 0;
    size_t k = 0;
    for (; k + 4 <= n; k += 4)
        h = h * p4 + (b[k] * p3 + b[k + 1] * p2) + (b[k + 2] * p1 + b[k + 3]);
    for (; k < n; ++k)
        h = h * p1 + b[k];
    return h;
}

// The equivalence hash under the ignore bits, over UTF-16 code units of the UTF-8 line,
// stopping at a newline. Equal to rawHash when ignore is 0.
uint32_t optionHash(std::string_view line, unsigned ignore);

struct LineHashes
{
    uint32_t hash; // optionHash
    uint32_t raw;  // rawHash
};
// Both hashes in one walk over the line (under ignore bits; see lineHashes).
LineHashes lineHashesUnder(std::string_view line, unsigned ignore);
// Both hashes; without ignore bits the one hash, inline, since every line of an input is
// hashed.
inline LineHashes lineHashes(std::string_view line, unsigned ignore)
{
    if (ignore == 0) {
        const uint32_t raw = rawHash(line);
        return {raw, raw};
    }
    return lineHashesUnder(line, ignore);
}

// Equality of two (rewritten) lines under the ignore bits, with ASCII classes.
bool equalUnder(std::string_view a, std::string_view b, unsigned ignore);

// Unicode White_Space.
bool isUnicodeSpace(char32_t c);

} // namespace kelvo::engine
