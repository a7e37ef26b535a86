/*
 * Finds a substring that a regular expression cannot match without, and tests subjects for it.
 * requiredLiteral() runs a Reader over the pattern: read() deals with the leading directives and
 * options, then sequence() walks the rest and calls itself for groups, sharing the position m_i
 * and the sticky m_failed flag. The longest run collected becomes the literal, and mayContain()
 * later searches a subject for it. Where the reader cannot follow the pattern it gives no literal
 * at all, since a wrong one would rule out subjects that match.
 */
#include "script/requiredliteral.h"

#include "script/regexp.h"

#include <vector>

namespace kelvo::script {

namespace {

bool isAsciiAlnum(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// A recursive reading of the pattern. Each sequence (the whole pattern, or a group's body)
// yields the runs of adjacent literal characters that every match of it contains; a
// sequence with alternation yields none. Anything the reading does not know ends it with
// `failed`.
class Reader
{
public:
    Reader(std::u16string_view pattern, bool nocase) : m_p(pattern), m_nocase(nocase) {}

    std::optional<RequiredLiteral> read()
    {
        // After ***= the whole rest is plain text, so metacharacters in it count as themselves:
        // ***=a.b needs a.b.
        if (m_p.substr(0, 4) == u"***=")
            return literalOf(std::u16string(m_p.substr(4)));
        if (m_p.substr(0, 4) == u"***:")
            m_i = 4;
        if (!embeddedOptions())
            return m_literalRest ? literalOf(std::u16string(m_p.substr(m_i))) : std::nullopt;
        std::vector<std::u16string> runs = sequence();
        // sequence() also stops at a closing parenthesis, so a stray one leaves characters over:
        // ab)c stops at position 2 of 4 and yields nothing.
        if (m_failed || m_i != m_p.size())
            return std::nullopt;
        std::u16string best;
        for (const std::u16string &r : runs)
            if (r.size() > best.size())
                best = r;
        if (best.empty())
            return std::nullopt;
        return RequiredLiteral{best, m_nocase};
    }

private:
    std::optional<RequiredLiteral> literalOf(std::u16string text) const
    {
        if (text.empty())
            return std::nullopt;
        if (m_nocase) {
            // Only ASCII letters fold the simple way; keep the longest run without others.
            std::u16string best, run;
            // Worked case: naïve splits at the ï into na and ve, and na is kept because ve is not
            // longer.
            for (char16_t c : text) {
                if (c < 0x80) {
                    run.push_back(asciiLower(c));
                } else {
                    if (run.size() > best.size())
                        best = run;
                    run.clear();
                }
            }
            if (run.size() > best.size())
                best = run;
            if (best.empty())
                return std::nullopt;
            return RequiredLiteral{best, true};
        }
        return RequiredLiteral{std::move(text), false};
    }

    // "(?flags)" at the start. Returns false when the rest cannot be read (with
    // m_literalRest set when the rest is a literal string).
    bool embeddedOptions()
    {
        // A letter or digit after (? marks options; (?: and (?= are groups and are left to
        // sequence(). For (?i)Foo this sets m_nocase and moves m_i to 4.
        if (m_p.substr(m_i, 2) != u"(?" || m_i + 2 >= m_p.size() || !isAsciiAlnum(m_p[m_i + 2]))
            return true;
        size_t k = m_i + 2;
        bool literal = false;
        for (; k < m_p.size() && m_p[k] != u')'; ++k) {
            switch (m_p[k]) {
            case u'i':
                m_nocase = true;
                break;
            case u'c':
                m_nocase = false;
                break;
            case u'q':
                literal = true;
                break;
            // These affect newline handling or restate defaults, so the literal characters a match
            // needs stay the same.
            case u'n': case u'm': case u'p': case u's': case u't': case u'w':
                break;
            default: // b, e, x and anything else change the syntax
                return false;
            }
        }
        if (k >= m_p.size())
            return false;
        m_i = k + 1;
        if (literal) {
            m_literalRest = true;
            return false;
        }
        return true;
    }

    // Past the end this gives a zero unit, so callers can look ahead without checking bounds
    // first.
    char16_t peek(size_t ahead = 0) const
    {
        return m_i + ahead < m_p.size() ? m_p[m_i + ahead] : u'\0';
    }
    bool atEnd() const { return m_i >= m_p.size(); }

    // A quantifier after an atom: its least count, or -1 when there is none.
    int quantifier()
    {
        int least = -1;
        const char16_t c = peek();
        if (c == u'*' || c == u'?') {
            least = 0;
            ++m_i;
        } else if (c == u'+') {
            least = 1;
            ++m_i;
        } else if (c == u'{') {
            size_t k = m_i + 1;
            int n = 0;
            bool digits = false;
            while (k < m_p.size() && m_p[k] >= u'0' && m_p[k] <= u'9') {
                // The cap keeps a long number from overflowing int; callers just tell zero, a
                // positive count and no quantifier apart. {2,5} gives 2, its upper bound being
                // skipped below.
                n = std::min(n * 10 + (m_p[k] - u'0'), 1000);
                ++k;
                digits = true;
            }
            if (!digits) {
                m_failed = true;
                return -1;
            }
            while (k < m_p.size() && m_p[k] != u'}')
                ++k;
            if (k >= m_p.size()) {
                m_failed = true;
                return -1;
            }
            m_i = k + 1;
            least = n;
        } else {
            return -1;
        }
        if (peek() == u'?') // non-greedy
            ++m_i;
        if (peek() == u'*' || peek() == u'+' || peek() == u'?' || peek() == u'{')
            m_failed = true; // a quantified quantifier is an error anyway
        return least;
    }

    void skipBracket()
    {
        ++m_i; // '['
        if (peek() == u'^')
            ++m_i;
        // A closing bracket in first place, as in []a] or [^]a], is a member of the set and does
        // not end it.
        if (peek() == u']')
            ++m_i;
        while (!atEnd()) {
            const char16_t c = peek();
            if (c == u']') {
                ++m_i;
                return;
            }
            // A named class such as [:alpha:] has a closing bracket of its own, which must not end
            // the outer set.
            if (c == u'[' && (peek(1) == u':' || peek(1) == u'.' || peek(1) == u'=')) {
                const char16_t kind = peek(1);
                m_i += 2;
                while (!atEnd() && !(peek() == kind && peek(1) == u']'))
                    ++m_i;
                m_i += 2;
                continue;
            }
            m_i += c == u'\\' ? 2 : 1;
        }
        m_failed = true;
    }

    // Stops at the closing parenthesis without consuming it, so the caller can check that its
    // group was closed. An empty result is no failure: it says that nothing literal is certain
    // here.
    std::vector<std::u16string> sequence()
    {
        std::vector<std::u16string> runs;
        std::u16string run;
        bool alternation = false;
        auto endRun = [&] {
            if (!run.empty())
                runs.push_back(run);
            run.clear();
        };
        while (!atEnd() && !m_failed && peek() != u')') {
            const char16_t c = peek();
            if (c == u'|') {
                alternation = true;
                ++m_i;
                endRun();
                continue;
            }
            if (c == u'^' || c == u'$') { // anchors: no character
                ++m_i;
                endRun();
                continue;
            }
            if (c == u'(') {
                endRun();
                ++m_i;
                bool lookahead = false;
                if (peek() == u'?') {
                    if (peek(1) == u':') {
                        m_i += 2;
                    } else if (peek(1) == u'=' || peek(1) == u'!') {
                        m_i += 2;
                        lookahead = true;
                    } else {
                        m_failed = true;
                        break;
                    }
                }
                std::vector<std::u16string> inner = sequence();
                if (peek() != u')') {
                    m_failed = true;
                    break;
                }
                ++m_i;
                // What a lookahead inspects is not part of the match, so its runs are dropped, as
                // are those of a group that may occur zero times.
                const int least = lookahead ? 0 : quantifier();
                if (lookahead && (peek() == u'*' || peek() == u'+' || peek() == u'?' ||
                                  peek() == u'{'))
                    quantifier();
                // The group's runs are added separately, not joined to their neighbours: a(bc)d
                // gives a, bc and d.
                if (!lookahead && least != 0)
                    runs.insert(runs.end(), inner.begin(), inner.end());
                continue;
            }
            if (c == u'[' || c == u'.') {
                endRun();
                if (c == u'[')
                    skipBracket();
                else
                    ++m_i;
                quantifier();
                continue;
            }
            if (c == u'*' || c == u'+' || c == u'?' || c == u'{') {
                m_failed = true; // a quantifier without an atom
                break;
            }
            char16_t literal = c;
            if (c == u'\\') {
                const char16_t e = peek(1);
                if (e == u'\0') {
                    m_failed = true;
                    break;
                }
                m_i += 2;
                // An escaped letter or digit has a meaning of its own, whereas an escaped sign
                // such as \. falls through as that plain character.
                if (isAsciiAlnum(e)) {
                    endRun();
                    static constexpr std::u16string_view constraints = u"mMyYAZ";
                    static constexpr std::u16string_view classes = u"dDsSwW";
                    if (constraints.find(e) != std::u16string_view::npos)
                        continue;
                    if (classes.find(e) == std::u16string_view::npos) {
                        m_failed = true; // character entries, back references: not followed
                        break;
                    }
                    quantifier();
                    continue;
                }
                literal = e;
            } else {
                ++m_i;
            }
            const int least = quantifier();
            // When case is ignored, a non-ASCII character ends the run instead of joining it,
            // because asciiLower() would leave its case unfolded.
            const bool usable = !m_nocase || literal < 0x80;
            // An optional character splits the run: ab?c gives a and c, as abc and ac both match.
            if (least == 0 || !usable) {
                endRun();
                continue;
            }
            // A repeated character still adjoins what came before it: ab+c gives the runs ab and
            // c, and abbc holds both.
            run.push_back(m_nocase ? asciiLower(literal) : literal);
            if (least > 0) // repeated: what follows is not next to it
                endRun();
        }
        endRun();
        // foo|bar has collected foo and bar by now, but a match needs just one of them.
        if (alternation)
            return {};
        return runs;
    }

    std::u16string_view m_p;
    size_t m_i = 0;
    bool m_nocase;
    bool m_failed = false;
    bool m_literalRest = false;
};

} // namespace

std::optional<RequiredLiteral> requiredLiteral(std::u16string_view pattern, bool nocase)
{
    return Reader(pattern, nocase).read();
}

bool mayContain(const RequiredLiteral &literal, std::u16string_view subject)
{
    const std::u16string_view needle = literal.text;
    // An empty needle rules nothing out, and the code below reads needle[0].
    if (needle.empty())
        return true;
    if (!literal.nocase)
        return subject.find(needle) != std::u16string_view::npos;
    const size_t n = needle.size();
    if (subject.size() < n)
        return false;
    const char16_t first = needle[0];
    for (size_t pos = 0; pos + n <= subject.size(); ++pos) {
        // The needle was lower-cased when it was read, so only the subject is folded here.
        if (toLower(subject[pos]) != first)
            continue;
        size_t k = 1;
        while (k < n && toLower(subject[pos + k]) == needle[k])
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

} // namespace kelvo::script
