#include "engine/linetext.h"

#include "script/encoding.h"
#include "script/regexp.h"

#include <tcl.h>

#include <array>
#include <cstring>

namespace kelvo::engine {

struct Rewriter::Rule
{
    std::string plainUtf8;        // pattern, for the plain substring form
    std::string replacementUtf8;
    std::u16string pattern;
    std::u16string replacement;
    std::unique_ptr<script::RegExp> regexp; // null for the plain form
};

Rewriter::Rewriter(const std::vector<std::string> &pairs, bool nocase) : m_nocase(nocase)
{
    // An odd last pattern has no replacement; it is ignored.
    for (size_t k = 0; k + 1 < pairs.size(); k += 2) {
        Rule rule;
        rule.plainUtf8 = pairs[k];
        rule.replacementUtf8 = pairs[k + 1];
        rule.pattern = script::utf8ToUtf16(pairs[k]);
        rule.replacement = script::utf8ToUtf16(pairs[k + 1]);
        if (!script::isPlainSubstitution(rule.pattern, rule.replacement)) {
            rule.regexp = script::RegExp::compile(rule.pattern, nocase);
            if (!rule.regexp)
                continue;
        }
        m_rules.push_back(std::move(rule));
    }
}

Rewriter::~Rewriter() = default;
Rewriter::Rewriter(Rewriter &&) noexcept = default;

bool Rewriter::threadSafe() const
{
    for (const Rule &rule : m_rules)
        if (rule.regexp)
            return false;
    return true;
}

std::string_view Rewriter::applyRules(std::string_view line, std::string &scratch) const
{
    std::string current(line);
    std::u16string wide, out;
    bool wideValid = false; // wide holds current
    for (const Rule &rule : m_rules) {
        if (!rule.regexp && !m_nocase && !rule.plainUtf8.empty()) {
            // Plain substring on the UTF-8 bytes: the same matches as on code units.
            if (wideValid) {
                current = script::utf16ToUtf8(wide);
                wideValid = false;
            }
            size_t pos = current.find(rule.plainUtf8);
            if (pos == std::string::npos)
                continue;
            std::string result;
            size_t copied = 0;
            while (pos != std::string::npos) {
                result.append(current, copied, pos - copied);
                result.append(rule.replacementUtf8);
                copied = pos + rule.plainUtf8.size();
                pos = current.find(rule.plainUtf8, copied);
            }
            result.append(current, copied, std::string::npos);
            current = std::move(result);
            continue;
        }
        if (!wideValid) {
            wide = script::utf8ToUtf16(current);
            wideValid = true;
        }
        const bool changed =
            rule.regexp ? rule.regexp->substituteAll(wide, rule.replacement, out)
                        : script::substitutePlain(wide, rule.pattern, rule.replacement,
                                                  m_nocase, out);
        if (changed)
            wide.swap(out);
    }
    scratch = wideValid ? script::utf16ToUtf8(wide) : std::move(current);
    return scratch;
}

bool isUnicodeSpace(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
           || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Walks the UTF-16 code units of UTF-8 text. The reader and the rewriting hand over valid
// UTF-8; a stray byte would read as its Latin-1 character.
struct Utf16Walker
{
    std::string_view s;
    size_t i = 0;
    char16_t pendingLow = 0;

    bool next(char16_t &unit)
    {
        if (pendingLow) {
            unit = pendingLow;
            pendingLow = 0;
            return true;
        }
        if (i >= s.size())
            return false;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        auto cont = [&](size_t k) {
            return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        };
        auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]) & 0x3F; };
        if (c >= 0xC0 && c < 0xE0 && cont(1)) {
            unit = static_cast<char16_t>(((c & 0x1F) << 6) | byte(1));
            i += 2;
        } else if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
            unit = static_cast<char16_t>(((c & 0x0F) << 12) | (byte(1) << 6) | byte(2));
            i += 3;
        } else if (c >= 0xF0 && c < 0xF8 && cont(1) && cont(2) && cont(3)) {
            const char32_t cp =
                (((c & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3)) - 0x10000;
            unit = static_cast<char16_t>(0xD800 + (cp >> 10));
            pendingLow = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            i += 4;
        } else {
            unit = c;
            ++i;
        }
        return true;
    }
};

} // namespace

namespace {

// The -b hash of an ASCII line without newlines, eight bytes at a time. Within a word of
// eight bytes, a whitespace byte is hashed (as a space) only when the byte before it is
// not whitespace; with the set of hashed bytes known, their contribution is a dot product
// with powers of 129 looked up per set, so the only dependency between words is one
// multiply-add. Returns false when the line needs the general walk.
struct SpaceChangeTables
{
    uint32_t weight[256][8]; // weight[mask][i]: 129^(bytes hashed after byte i), 0 if not hashed
    uint32_t power[9];       // 129^count
    uint32_t powerOf[256];   // 129^(bits set in mask)
    unsigned char cls[256];  // 1 whitespace, 2 needs the general walk, 0 other
    SpaceChangeTables()
    {
        power[0] = 1;
        for (int k = 1; k <= 8; ++k)
            power[k] = power[k - 1] * 129u;
        for (int mask = 0; mask < 256; ++mask) {
            int count = 0;
            for (int i = 0; i < 8; ++i)
                count += (mask >> i) & 1;
            powerOf[mask] = power[count];
            int rank = 0;
            for (int i = 0; i < 8; ++i) {
                weight[mask][i] = 0;
                if (mask & (1 << i))
                    weight[mask][i] = power[count - 1 - rank++];
            }
        }
        for (int c = 0; c < 256; ++c)
            cls[c] = c >= 0x80 || c == '\n' ? 2 : (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
    }
};

bool spaceChangeHash(std::string_view line, uint32_t &out)
{
    static const SpaceChangeTables t;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(line.data());
    const size_t n = line.size();
    uint32_t h = 0;
    unsigned after = 1; // 1: the state after whitespace (the line start counts as such)
    size_t k = 0;
    constexpr uint32_t p1 = 129u, p2 = p1 * p1, p3 = p2 * p1, p4 = p3 * p1;
    for (; k + 8 <= n; k += 8) {
        uint64_t word;
        std::memcpy(&word, in + k, 8);
        // No byte below 0x21 or above 0x7F: plain text (borrows only cause false alarms).
        if ((((word - 0x2121212121212121ull) | word) & 0x8080808080808080ull) == 0) {
            const unsigned char *b = in + k;
            h = h * p4 + (b[0] * p3 + b[1] * p2) + (b[2] * p1 + b[3]);
            h = h * p4 + (b[4] * p3 + b[5] * p2) + (b[6] * p1 + b[7]);
            after = 0;
            continue;
        }
        if (word == 0x2020202020202020ull) { // indentation
            if (!after)
                h = h * p1 + ' ';
            after = 1;
            continue;
        }
        unsigned space = 0, special = 0;
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const unsigned c = t.cls[in[k + i]];
            space |= (c & 1u) << i;
            special |= c & 2u;
        }
        if (special)
            return false;
        const unsigned hashed = ~(space & ((space << 1) | after)) & 0xFFu;
        const uint32_t *w = t.weight[hashed];
        uint32_t sum = 0;
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            sum += ((space >> i) & 1u ? uint32_t(' ') : uint32_t(in[k + i])) * w[i];
        h = h * t.powerOf[hashed] + sum;
        after = (space >> 7) & 1u;
    }
    for (; k < n; ++k) {
        const unsigned c = t.cls[in[k]];
        if (c & 2u)
            return false;
        if (c & 1u) {
            if (!after)
                h = h * 129u + ' ';
            after = 1;
        } else {
            h = h * 129u + in[k];
            after = 0;
        }
    }
    out = h;
    return true;
}

} // namespace

namespace {

// 129^n (mod 2^32).
uint32_t power129(size_t n)
{
    uint32_t result = 1, base = 129u;
    for (; n != 0; n >>= 1) {
        if (n & 1)
            result *= base;
        base *= base;
    }
    return result;
}

// Whether text holds no whitespace but single spaces, and nothing outside printable
// ASCII: then the -b form of a line is the line itself. Eight bytes at a time.
bool singleSpacedAscii(std::string_view text)
{
    const unsigned char *in = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull,
                       lows = 0x7F7F7F7F7F7F7F7Full;
    uint64_t carry = 0; // the high bit of the last byte: the word before ended in a space
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t word;
        std::memcpy(&word, in + k, 8);
        // Any byte below 0x20 or at or above 0x80 (exact as a test of the whole word).
        if ((((word - 0x20 * ones) | word) & highs) != 0)
            return false;
        const uint64_t t = word ^ (0x20 * ones); // zero where the byte is a space
        const uint64_t space = ~(((t & lows) + lows) | t) & highs;
        if ((space & ((space << 8) | carry)) != 0)
            return false;
        carry = space >> 56;
    }
    bool before = carry != 0;
    for (; k < n; ++k) {
        const unsigned char c = in[k];
        if (c < 0x20 || c >= 0x80 || (c == ' ' && before))
            return false;
        before = c == ' ';
    }
    return true;
}

} // namespace

LineHashes lineHashesUnder(std::string_view line, unsigned ignore)
{
    if (ignore == IgnoreSpaceChange) {
        // The usual source line: indentation, then text with single spaces. Its -b form is
        // the text after the indentation, and the raw hash follows from the two parts'.
        size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t'))
            ++lead;
        const std::string_view rest = line.substr(lead);
        if (singleSpacedAscii(rest)) {
            const uint32_t restHash = rawHash(rest);
            const uint32_t raw =
                lead == 0 ? restHash
                          : rawHash(line.substr(0, lead)) * power129(rest.size()) + restHash;
            return {restHash, raw};
        }
    }
    const uint32_t raw = rawHash(line);
    uint32_t h = 0;
    if (ignore == IgnoreSpaceChange && spaceChangeHash(line, h))
        return {h, raw};
    return {ignore ? optionHash(line, ignore) : raw, raw};
}

uint32_t optionHash(std::string_view line, unsigned ignore)
{
    if (ignore == 0)
        return rawHash(line);
    enum State { AfterSpace, InDigits, InText } state = AfterSpace;
    uint32_t h = 0;
    // ASCII prefix without the decoder.
    size_t k = 0;
    const size_t size = line.size();
    const bool allSpace = ignore & IgnoreAllSpace, spaceChange = ignore & IgnoreSpaceChange;
    const bool digits = ignore & IgnoreDigits, fold = ignore & IgnoreCase;
    if (ignore == IgnoreSpaceChange) {
        // The usual case, without branches on the text: a space is hashed only after text.
        bool after = true;
        for (; k < size; ++k) {
            const unsigned char c = static_cast<unsigned char>(line[k]);
            if (c >= 0x80)
                break;
            if (c == '\n')
                return h;
            const bool space = c == ' ' || (c >= 0x09 && c <= 0x0D);
            const uint32_t next = h * 129u + (space ? ' ' : c);
            h = (space && after) ? h : next;
            after = space;
        }
        state = after ? AfterSpace : InText;
    }
    for (; k < size; ++k) {
        unsigned char c = static_cast<unsigned char>(line[k]);
        if (c >= 0x80)
            break;
        if (c == '\n')
            return h;
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
            if (allSpace)
                continue;
            if (spaceChange) {
                if (state != AfterSpace)
                    h = h * 129u + ' ';
            } else {
                h = h * 129u + c;
            }
            state = AfterSpace;
            continue;
        }
        if (digits && c >= '0' && c <= '9') {
            if (state != InDigits)
                h = h * 129u + '0';
            state = InDigits;
            continue;
        }
        if (fold && c >= 'A' && c <= 'Z')
            c += 32;
        h = h * 129u + c;
        state = InText;
    }
    if (k == size)
        return h;
    Utf16Walker walker{line.substr(k)};
    char16_t c = 0;
    while (walker.next(c)) {
        if (c == u'\n')
            break;
        if (isUnicodeSpace(c)) {
            if (ignore & IgnoreAllSpace)
                continue;
            if (ignore & IgnoreSpaceChange) {
                if (state != AfterSpace)
                    h = h * 129u + ' ';
            } else {
                h = h * 129u + c;
            }
            state = AfterSpace;
            continue;
        }
        if ((ignore & IgnoreDigits) && (c < 0x80 ? (c >= '0' && c <= '9') : Tcl_UniCharIsDigit(c))) {
            if (state != InDigits)
                h = h * 129u + '0';
            state = InDigits;
            continue;
        }
        if (ignore & IgnoreCase)
            c = c < 0x80 ? ((c >= 'A' && c <= 'Z') ? c + 32 : c)
                         : static_cast<char16_t>(Tcl_UniCharToLower(c));
        h = h * 129u + c;
        state = InText;
    }
    return h;
}

namespace {

inline bool asciiSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

void normaliseAscii(std::string_view s, unsigned ignore, std::string &out)
{
    out.clear();
    enum State { AfterSpace, InDigits, InText } state = AfterSpace;
    for (unsigned char c : s) {
        if (asciiSpace(c)) {
            if (ignore & IgnoreAllSpace)
                continue;
            if (ignore & IgnoreSpaceChange) {
                if (state != AfterSpace)
                    out.push_back(' ');
            } else {
                out.push_back(static_cast<char>(c));
            }
            state = AfterSpace;
            continue;
        }
        if ((ignore & IgnoreDigits) && c >= '0' && c <= '9') {
            if (state != InDigits)
                out.push_back('0');
            state = InDigits;
            continue;
        }
        if ((ignore & IgnoreCase) && c >= 'A' && c <= 'Z')
            c += 32;
        out.push_back(static_cast<char>(c));
        state = InText;
    }
}

} // namespace

bool equalUnder(std::string_view a, std::string_view b, unsigned ignore)
{
    if (a == b)
        return true;
    if (ignore == 0)
        return false;
    thread_local std::string na, nb;
    normaliseAscii(a, ignore, na);
    normaliseAscii(b, ignore, nb);
    return na == nb;
}

} // namespace kelvo::engine
