/*
 * Converts between Tcl list text and C++ string vectors, and orders strings the way Tcl's
 * dictionary sort does. The list functions build temporary Tcl objects, let the library parse or
 * quote, copy the bytes out and then drop their references. The comparison walks both strings in
 * step, decoding and lower-casing one character at a time through the static helpers.
 */
#include "script/tcllist.h"

#include "script/tclinterp.h"

#include <tcl.h>

#include <cctype>

namespace kelvo::script {

std::optional<std::vector<std::string>> splitList(std::string_view list, std::string *error)
{
    initializeTcl();
    Tcl_Obj *obj = Tcl_NewStringObj(list.data(), static_cast<int>(list.size()));
    Tcl_IncrRefCount(obj);
    std::optional<std::vector<std::string>> out;
    // Tcl leaves its parse message in an interpreter's result, so a throwaway interpreter is
    // created when the caller wants that message.
    Tcl_Interp *interp = error ? Tcl_CreateInterp() : nullptr;
    int n = 0;
    Tcl_Obj **elems = nullptr;
    if (Tcl_ListObjGetElements(interp, obj, &n, &elems) == TCL_OK) {
        out.emplace();
        out->reserve(n);
        for (int i = 0; i < n; ++i) {
            int len = 0;
            const char *s = Tcl_GetStringFromObj(elems[i], &len);
            out->emplace_back(s, len);
        }
    } else if (error) {
        *error = Tcl_GetStringResult(interp);
    }
    // The element pointers lead into obj, so their strings must be copied before this release.
    Tcl_DecrRefCount(obj);
    if (interp)
        Tcl_DeleteInterp(interp);
    return out;
}

std::string mergeList(const std::vector<std::string> &elements)
{
    initializeTcl();
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    // A new element object starts with no references; the list takes it over and frees it with
    // itself.
    for (const std::string &e : elements)
        Tcl_ListObjAppendElement(nullptr, list,
                                 Tcl_NewStringObj(e.data(), static_cast<int>(e.size())));
    int len = 0;
    // The quoted text belongs to the list object, hence the copy before the release.
    const char *s = Tcl_GetStringFromObj(list, &len);
    std::string out(s, len);
    Tcl_DecrRefCount(list);
    return out;
}

std::string quoteElement(std::string_view element)
{
    return mergeList({std::string(element)});
}

// Decodes one UTF-8 character; invalid bytes count as one character of that byte value.
static char32_t nextChar(std::string_view s, size_t &i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A stray continuation byte or a sequence cut off by the end of the string advances one byte,
    // so the caller's loop still moves on.
    if (len <= 1 || i + len > s.size()) {
        ++i;
        return c;
    }
    // Keeps the lead byte's payload bits: for C3 A9, 0xC3 & 0x1f is 3, and (3 << 6) | 0x29 gives
    // 233, U+00E9.
    char32_t cp = c & (0xff >> (len + 1));
    for (int k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc >> 6) != 2) {
            ++i;
            return c;
        }
        cp = (cp << 6) | (cc & 0x3f);
    }
    i += len;
    return cp;
}

static char32_t lowerChar(char32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; // whatever the locale says
    if (c <= 0xffff)
        return static_cast<char32_t>(Tcl_UniCharToLower(static_cast<int>(c)));
    return c;
}

// Tcl's DictionaryCompare: digit runs compare by value (more leading zeros sort later only
// as a tie-break), letters compare case-insensitively with upper case first as a tie-break.
static bool isDigit(char c) { return c >= '0' && c <= '9'; }

int dictionaryCompare(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    int secondaryDiff = 0;
    while (true) {
        if (i < a.size() && j < b.size() && isDigit(a[i]) &&
            isDigit(b[j])) {
            // Skip leading zeros, remembering the difference in their count.
            int zeros = 0;
            // Stops at the last digit of the run, so "00" still leaves one zero to compare.
            while (i + 1 < a.size() && a[i] == '0' &&
                   isDigit(a[i + 1])) {
                ++i;
                ++zeros;
            }
            while (j + 1 < b.size() && b[j] == '0' &&
                   isDigit(b[j + 1])) {
                ++j;
                --zeros;
            }
            if (secondaryDiff == 0)
                secondaryDiff = zeros;
            // The longer run of digits is the larger number; equal lengths compare digits.
            int diff = 0;
            // Digits are never converted, so long runs cannot overflow. For "9" against "10", diff
            // becomes 8, but the second run goes on and -1 is returned.
            while (true) {
                const bool da = i < a.size() && isDigit(a[i]);
                const bool db = j < b.size() && isDigit(b[j]);
                if (!da && !db)
                    break;
                if (!da)
                    return -1;
                if (!db)
                    return 1;
                if (diff == 0)
                    diff = a[i] - b[j];
                ++i;
                ++j;
            }
            if (diff != 0)
                return diff;
            continue;
        }
        if (i >= a.size() || j >= b.size())
            break;
        const bool ascii = static_cast<unsigned char>(a[i]) < 0x80 &&
                           static_cast<unsigned char>(b[j]) < 0x80;
        const char32_t ca = ascii ? static_cast<unsigned char>(a[i++]) : nextChar(a, i);
        const char32_t cb = ascii ? static_cast<unsigned char>(b[j++]) : nextChar(b, j);
        const char32_t la = lowerChar(ca), lb = lowerChar(cb);
        if (la != lb)
            return static_cast<int>(la) - static_cast<int>(lb);
        // Only the first tie-break found counts, be it case or leading zeros.
        if (secondaryDiff == 0 && ca != cb) {
            // Upper case sorts before lower case.
            secondaryDiff = lowerChar(ca) == ca ? 1 : -1;
        }
    }
    // Leftover text outranks the tie-break: "b" sorts before "Bc" although its secondaryDiff is 1.
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return secondaryDiff;
}

} // namespace kelvo::script
