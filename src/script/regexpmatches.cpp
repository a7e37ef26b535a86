/*
 * Finds matches with Tcl's regular expression engine: compile() pairs a private interpreter with a
 * pattern object and proves that the pattern compiles, and allMatches() walks a text with both,
 * offset by offset.
 */
#include "script/regexpmatches.h"

#include "script/tclinterp.h"

#include <tcl.h>

namespace kelvo::script {

struct MatchFinder::Impl
{
    Tcl_Interp *interp = nullptr;
    Tcl_Obj *pattern = nullptr;
    ~Impl()
    {
        if (pattern)
            Tcl_DecrRefCount(pattern);
        if (interp)
            Tcl_DeleteInterp(interp);
    }
};

static Tcl_Obj *newUnicode(const std::u16string &s)
{
    static_assert(sizeof(Tcl_UniChar) == sizeof(char16_t));
    return Tcl_NewUnicodeObj(reinterpret_cast<const Tcl_UniChar *>(s.data()),
                             static_cast<int>(s.size()));
}

std::unique_ptr<MatchFinder> MatchFinder::compile(const std::u16string &pattern)
{
    initializeTcl();
    std::unique_ptr<MatchFinder> f(new MatchFinder);
    f->m_impl = std::make_unique<Impl>();
    f->m_impl->interp = Tcl_CreateInterp();
    f->m_impl->pattern = newUnicode(pattern);
    Tcl_IncrRefCount(f->m_impl->pattern);
    if (!Tcl_GetRegExpFromObj(f->m_impl->interp, f->m_impl->pattern, TCL_REG_ADVANCED))
        return nullptr;
    return f;
}

MatchFinder::~MatchFinder() = default;

std::vector<std::pair<int, int>> MatchFinder::allMatches(const std::u16string &text) const
{
    std::vector<std::pair<int, int>> out;
    Tcl_RegExp re = Tcl_GetRegExpFromObj(m_impl->interp, m_impl->pattern, TCL_REG_ADVANCED);
    if (!re)
        return out;
    Tcl_Obj *subject = newUnicode(text);
    Tcl_IncrRefCount(subject);
    const int length = static_cast<int>(text.size());
    int offset = 0;
    while (offset <= length) {
        // Past the start of the text, ^ must not match at the offset as if a new text began there.
        const int flags = offset > 0 ? TCL_REG_NOTBOL : 0;
        if (Tcl_RegExpExecObj(m_impl->interp, re, subject, offset, 1, flags) != 1)
            break;
        Tcl_RegExpInfo info;
        Tcl_RegExpGetInfo(re, &info);
        // The engine counts from the offset: with offset 5, a match reported at 2 to 4 is stored
        // as (7, 9).
        const int start = offset + static_cast<int>(info.matches[0].start);
        const int end = offset + static_cast<int>(info.matches[0].end);
        out.emplace_back(start, end);
        // Stepping past an empty match keeps the loop moving: one at 3 continues at 4, while a
        // match from 3 to 6 continues at 6.
        offset = end > start ? end : end + 1;
    }
    Tcl_DecrRefCount(subject);
    return out;
}

} // namespace kelvo::script
