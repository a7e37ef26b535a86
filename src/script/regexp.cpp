/*
 * Matches and substitutes with Tcl's regular expression engine on UTF-16 text, and offers a plain
 * search for patterns that need no engine. RegExp::compile must succeed before the other methods
 * can run. A subject first passes the required-literal test; substituteAll then looks in a cache
 * of earlier results and leaves the real work to substituteUncached. isPlainSubstitution tells
 * whether a pattern and replacement can go to substitutePlain instead. The substituting functions
 * return false and leave out untouched when nothing matched.
 */
#include "script/regexp.h"

#include "script/requiredliteral.h"
#include "script/tclinterp.h"

#include <tcl.h>

#include <cstdint>
#include <vector>

namespace kelvo::script {

namespace {

// Regular expressions are compiled and run through one private interpreter per thread,
// which only carries error messages.
Tcl_Interp *regexpInterp()
{
    // Built on a thread's first use and deleted when that thread ends.
    thread_local struct Holder {
        Tcl_Interp *interp = nullptr;
        Holder()
        {
            initializeTcl();
            interp = Tcl_CreateInterp();
        }
        ~Holder() { Tcl_DeleteInterp(interp); }
    } holder;
    return holder.interp;
}

// Returns a new object with no reference yet; callers raise the count before use and drop it
// afterwards, which frees it. The cast of the text is only valid while both character types have
// the same size, hence the assertion.
Tcl_Obj *newUnicode(std::u16string_view s)
{
    static_assert(sizeof(Tcl_UniChar) == sizeof(char16_t), "Tcl with 16-bit characters");
    return Tcl_NewUnicodeObj(reinterpret_cast<const Tcl_UniChar *>(s.data()),
                             static_cast<int>(s.size()));
}

} // namespace

// The compiled expression belongs to the pattern object, so Impl keeps a reference to that object
// for its whole life and never frees regexp itself.
struct RegExp::Impl
{
    Tcl_Obj *pattern = nullptr;
    Tcl_RegExp regexp = nullptr;
    // A subject without it cannot match: most lines are then passed over at the cost of a
    // substring search.
    std::optional<RequiredLiteral> literal;
    // The results of substituteAll for subjects seen before (lines repeat: in source code,
    // "return 0;" and "}" occur thousands of times), for one replacement text. Expressions
    // with capture groups cost tens of microseconds a line in the interpreter's engine. One
    // slot per hash value, overwritten on collision: a lookup allocates nothing.
    struct Slot
    {
        // Failed matches are remembered too. With matched false, result has no meaning and may be
        // left over from another subject.
        uint64_t hash = 0;
        bool used = false, matched = false;
        std::u16string subject, result;
    };
    // Must stay a power of two, because the slot is chosen by masking the hash with kSlots - 1.
    static constexpr size_t kSlots = 1 << 15;
    std::vector<Slot> slots;
    std::u16string cachedReplacement;
    // Subjects that do not repeat make remembering pure cost: the cache goes out of use as
    // soon as fewer than one lookup in four was a hit over the last trial span.
    static constexpr size_t kTrialLookups = 4096;
    size_t lookups = 0, hits = 0;
    bool caching = true;
    ~Impl()
    {
        if (pattern)
            Tcl_DecrRefCount(pattern);
    }
};

// Defined here, where Impl is complete and its destructor is known.
RegExp::~RegExp() = default;

std::unique_ptr<RegExp> RegExp::compile(std::u16string_view pattern, bool nocase,
                                        std::string *error)
{
    Tcl_Interp *interp = regexpInterp();
    std::unique_ptr<RegExp> re(new RegExp);
    re->m_impl = std::make_unique<Impl>();
    re->m_impl->pattern = newUnicode(pattern);
    Tcl_IncrRefCount(re->m_impl->pattern);
    const int flags = TCL_REG_ADVANCED | (nocase ? TCL_REG_NOCASE : 0);
    re->m_impl->regexp = Tcl_GetRegExpFromObj(interp, re->m_impl->pattern, flags);
    if (!re->m_impl->regexp) {
        if (error)
            *error = Tcl_GetStringResult(interp);
        // The interpreter is shared by all expressions of the thread, so the message is cleared
        // once copied. Returning drops re, and with it the pattern reference.
        Tcl_ResetResult(interp);
        return nullptr;
    }
    re->m_impl->literal = requiredLiteral(pattern, nocase);
    return re;
}

bool RegExp::matches(std::u16string_view subject) const
{
    if (m_impl->literal && !mayContain(*m_impl->literal, subject))
        return false;
    Tcl_Obj *text = newUnicode(subject);
    Tcl_IncrRefCount(text);
    // Asks for no group positions, since only the outcome counts. The call gives a negative value
    // on an error, which reads as no match.
    const int match = Tcl_RegExpExecObj(regexpInterp(), m_impl->regexp, text, 0, 0, 0);
    Tcl_DecrRefCount(text);
    return match > 0;
}

// Although const, this changes the cache behind m_impl, so calls on one object must not overlap.
bool RegExp::substituteAll(std::u16string_view subject, std::u16string_view replacement,
                           std::u16string &out) const
{
    if (m_impl->literal && !mayContain(*m_impl->literal, subject))
        return false;
    Impl &impl = *m_impl;
    if (!impl.caching)
        return substituteUncached(subject, replacement, out);
    // Remembered results hold for one replacement only, so a different one empties all slots.
    // Alternating between two replacements on the same object would clear the cache on every call.
    if (impl.slots.empty() || impl.cachedReplacement != replacement) {
        impl.slots.assign(Impl::kSlots, {});
        impl.cachedReplacement = replacement;
    }
    uint64_t hash = 1469598103934665603ull; // FNV-1a over the code units
    for (char16_t c : subject)
        hash = (hash ^ c) * 1099511628211ull;
    Impl::Slot &slot = impl.slots[hash & (Impl::kSlots - 1)];
    ++impl.lookups;
    // The hash only picks the slot and rules out most mismatches quickly; comparing the whole
    // subject is what makes a hit certain.
    if (slot.used && slot.hash == hash && slot.subject == subject) {
        ++impl.hits;
        if (slot.matched)
            out = slot.result;
        return slot.matched;
    }
    if (impl.lookups == Impl::kTrialLookups) {
        // With 4096 lookups, 1023 hits give 4092 and end the caching, while 1024 keep it.
        if (impl.hits * 4 < impl.lookups) {
            impl.caching = false;
            // This destroys the slot that was chosen above, so the current subject is worked out
            // straight into out.
            impl.slots = {};
            return substituteUncached(subject, replacement, out);
        }
        impl.lookups = impl.hits = 0;
    }
    slot.used = true;
    slot.hash = hash;
    slot.subject.assign(subject);
    slot.matched = substituteUncached(subject, replacement, slot.result);
    if (slot.matched)
        out = slot.result;
    return slot.matched;
}

// Copies the text before each match, then the expanded replacement, then moves offset past the
// match. With the pattern "[0-9]" and the replacement "<&>", "a1b2" gives "a<1>" with offset 2,
// then "b<2>" with offset 4; the try at 4 fails and ends the loop.
bool RegExp::substituteUncached(std::u16string_view subject, std::u16string_view replacement,
                                std::u16string &out) const
{
    Tcl_Interp *interp = regexpInterp();
    Tcl_Obj *text = newUnicode(subject);
    Tcl_IncrRefCount(text);
    const size_t length = subject.size();
    size_t offset = 0;
    bool matched = false;
    std::u16string result;
    // The loop of "regsub -all": an empty match copies one character and moves on, so the
    // walk always advances; the position after the last character is tried too.
    while (offset <= length) {
        // Ten ranges cover the whole match and \1 to \9. After the first round TCL_REG_NOTBOL
        // stops "^" from matching in the middle of the subject.
        const int match = Tcl_RegExpExecObj(interp, m_impl->regexp, text,
                                            static_cast<int>(offset), 10,
                                            offset > 0 ? TCL_REG_NOTBOL : 0);
        if (match <= 0)
            break;
        if (!matched) {
            matched = true;
            result.reserve(length + replacement.size());
        }
        Tcl_RegExpInfo info;
        Tcl_RegExpGetInfo(m_impl->regexp, &info);
        // Positions count from offset, not from the start of the subject, so they are added to
        // offset wherever the subject is read.
        const size_t start = static_cast<size_t>(info.matches[0].start);
        const size_t end = static_cast<size_t>(info.matches[0].end);
        result.append(subject.substr(offset, start));

        size_t first = 0; // start of the literal run of the replacement not yet copied
        for (size_t k = 0; k < replacement.size(); ++k) {
            const char16_t ch = replacement[k];
            int index = -1;
            if (ch == u'\\') {
                // A backslash at the end, or before a character with no special meaning, stays in
                // the literal run and is copied as it stands.
                if (k + 1 >= replacement.size())
                    continue;
                const char16_t next = replacement[k + 1];
                if (next >= u'0' && next <= u'9') {
                    index = next - u'0';
                } else if (next == u'\\' || next == u'&') {
                    result.append(replacement.substr(first, k - first));
                    result.push_back(next);
                    first = k + 2;
                    ++k;
                    continue;
                } else {
                    continue;
                }
            } else if (ch == u'&') {
                index = 0;
            } else {
                continue;
            }
            // Flushes the literal run before the group. In "x\1y" the "x" goes out at k = 1, the
            // group follows, and first becomes 3, where "y" starts.
            result.append(replacement.substr(first, k - first));
            // A group the pattern does not have, or one that took no part in the match (position
            // -1), adds nothing.
            if (index <= info.nsubs) {
                const long s = info.matches[index].start;
                const long e = info.matches[index].end;
                if (s >= 0 && e >= 0)
                    result.append(subject.substr(offset + s, e - s));
            }
            if (ch == u'\\')
                ++k;
            first = k + 1;
        }
        result.append(replacement.substr(first));

        if (end == 0) {
            if (offset < length)
                result.push_back(subject[offset]);
            ++offset;
        } else {
            offset += end;
            // An empty match further on, such as "(?=b)" in "ab", would be found again at the new
            // offset. Copying the "b" and stepping over it prevents a second replacement.
            if (start == end) {
                if (offset < length)
                    result.push_back(subject[offset]);
                ++offset;
            }
        }
    }
    Tcl_DecrRefCount(text);
    if (!matched)
        return false;
    // After an empty match at the very end offset is length + 1, where substr would throw.
    if (offset < length)
        result.append(subject.substr(offset));
    out = std::move(result);
    return true;
}

// Works on single code units. ASCII is done by arithmetic, which spares most source text the call
// into Tcl.
char16_t toLower(char16_t c)
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    return static_cast<char16_t>(Tcl_UniCharToLower(c));
}

// Any character with a possible special meaning makes the answer false, even where the engine
// would take it literally. An empty pattern counts as plain, and substitutePlain has its own
// branch for it.
bool isPlainSubstitution(std::u16string_view pattern, std::u16string_view replacement)
{
    static constexpr std::u16string_view meta = u"*+?{}()[].\\|^$";
    for (char16_t c : pattern)
        if (meta.find(c) != std::u16string_view::npos)
            return false;
    for (char16_t c : replacement)
        if (c == u'&' || c == u'\\')
            return false;
    return true;
}

bool substitutePlain(std::u16string_view subject, std::u16string_view needle,
                     std::u16string_view replacement, bool nocase, std::u16string &out)
{
    if (subject.empty())
        return false;
    std::u16string result;
    if (needle.empty()) {
        // An empty pattern matches before every character (not after the last one).
        result.reserve(subject.size() * (replacement.size() + 1));
        for (char16_t c : subject) {
            result.append(replacement);
            result.push_back(c);
        }
        out = std::move(result);
        return true;
    }
    bool matched = false;
    // Everything before this position is already in result. Matches never overlap: replacing "aa"
    // by "b" in "aaa" gives "ba".
    size_t copied = 0;
    const size_t n = needle.size();
    if (!nocase) {
        size_t pos = subject.find(needle);
        while (pos != std::u16string_view::npos) {
            matched = true;
            result.append(subject.substr(copied, pos - copied));
            result.append(replacement);
            copied = pos + n;
            pos = subject.find(needle, copied);
        }
    } else {
        // The needle is lowered once, the subject one character at a time as it is compared.
        // Lowering keeps the number of code units, so positions fit the original subject, whose
        // own case is kept in the copied parts.
        std::u16string lowNeedle(needle);
        for (char16_t &c : lowNeedle)
            c = toLower(c);
        for (size_t pos = 0; pos + n <= subject.size();) {
            size_t k = 0;
            while (k < n && toLower(subject[pos + k]) == lowNeedle[k])
                ++k;
            if (k == n) {
                matched = true;
                result.append(subject.substr(copied, pos - copied));
                result.append(replacement);
                pos += n;
                copied = pos;
            } else {
                ++pos;
            }
        }
    }
    if (!matched)
        return false;
    result.append(subject.substr(copied));
    out = std::move(result);
    return true;
}

} // namespace kelvo::script
