/*
 * Turns the argument words of the diff commands into a filled DiffOptions, using Tcl for lists and
 * integers so that error messages read as Tcl's own. Each parser walks its words once: lookupIndex
 * maps a word to its place in a table, a switch on that place sets a field, and an option with a
 * value also consumes the next word. Range and alignment values go through parseIntList and then
 * the DiffOptions setters, which check the numbers themselves. Any failure is thrown as Error, so
 * a caller never receives half-parsed options.
 */
#include "engine/options.h"

#include "engine/error.h"
#include "script/tclinterp.h"
#include "script/tcllist.h"

#include <tcl.h>

#include <algorithm>

namespace kelvo::engine {

namespace {

// A private interpreter per thread, used only to get Tcl's own parse messages.
Tcl_Interp *scratchInterp()
{
    // Built on a thread's first call and deleted when that thread ends, because a Tcl interpreter
    // may only be used by the thread that created it.
    thread_local struct Holder {
        Tcl_Interp *interp = nullptr;
        Holder()
        {
            // Tcl has to be initialised before the first interpreter is created.
            script::initializeTcl();
            interp = Tcl_CreateInterp();
        }
        ~Holder() { Tcl_DeleteInterp(interp); }
    } holder;
    return holder.interp;
}

// Joins the way Tcl does: two entries give "a or b", three give "a, b, or c".
std::string joinChoices(const std::vector<std::string_view> &table)
{
    std::string out;
    for (size_t k = 0; k < table.size(); ++k) {
        if (k > 0)
            out += (k + 1 == table.size()) ? (table.size() > 2 ? ", or " : " or ") : ", ";
        out += table[k];
    }
    return out;
}

} // namespace

[[noreturn]] void throwWrongArgs(std::string_view command, std::string_view usage)
{
    throw Error("wrong # args: should be \"" + std::string(command) + " " + std::string(usage)
                + "\"");
}

// An exact entry wins at once, however many others it is a prefix of: "-regsub" is accepted
// although "-regsubleft" begins with it, while "-regsubl" is found by being the only prefix match.
int lookupIndex(std::string_view name, const std::vector<std::string_view> &table,
                std::string_view what)
{
    int found = -1;
    int matches = 0;
    for (size_t k = 0; k < table.size(); ++k) {
        if (table[k] == name)
            return static_cast<int>(k);
        if (table[k].substr(0, name.size()) == name) {
            ++matches;
            found = static_cast<int>(k);
        }
    }
    if (matches == 1 && !name.empty())
        return found;
    // An empty name is a prefix of every entry, so it is refused even when the table has a single
    // one; there it is "bad", not "ambiguous".
    const bool ambiguous = matches > 1 || (name.empty() && table.size() > 1);
    throw Error(std::string(ambiguous ? "ambiguous " : "bad ") + std::string(what) + " \""
                + std::string(name) + "\": must be " + joinChoices(table));
}

int parseInt(const std::string &text)
{
    Tcl_Interp *interp = scratchInterp();
    Tcl_Obj *obj = Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
    // A new object has a reference count of zero; taking a reference here lets the matching
    // decrement free it.
    Tcl_IncrRefCount(obj);
    int value = 0;
    const int code = Tcl_GetIntFromObj(interp, obj, &value);
    Tcl_DecrRefCount(obj);
    if (code != TCL_OK) {
        // The message is copied before the reset, since the result string belongs to the
        // interpreter.
        std::string message = Tcl_GetStringResult(interp);
        Tcl_ResetResult(interp);
        throw Error(message);
    }
    return value;
}

std::vector<std::string> parseList(std::string_view text)
{
    std::string error;
    auto list = script::splitList(text, &error);
    if (!list)
        throw Error(error);
    return std::move(*list);
}

void DiffOptions::setRange(const std::vector<int> &range)
{
    if (range.empty()) {
        rFrom1 = 1;
        rTo1 = 0;
        rFrom2 = 1;
        rTo2 = 0;
        return;
    }
    if (range.size() != 4)
        throw Error("bad range");
    // All four numbers are checked before a field is assigned, so a throw leaves the earlier range
    // in place.
    for (int v : range)
        if (v < 1)
            throw Error("bad range");
    rFrom1 = range[0];
    rTo1 = range[1];
    rFrom2 = range[2];
    rTo2 = range[3];
}

void DiffOptions::setAlign(const std::vector<int> &lines)
{
    if (lines.size() % 2 != 0)
        throw Error("bad align");
    for (int v : lines)
        if (v < 1)
            throw Error("bad align");
    std::vector<AlignPair> pairs;
    for (size_t k = 0; k + 1 < lines.size(); k += 2)
        pairs.push_back({lines[k], lines[k + 1]});
    // Sorting by first line, then second, makes the greedy pass below keep the smallest partner of
    // a repeated first line. For 5 5 3 8 7 9 the order is (3,8), (5,5), (7,9); (5,5) is dropped
    // because 5 is not above 8.
    std::sort(pairs.begin(), pairs.end(), [](const AlignPair &a, const AlignPair &b) {
        return a.line1 != b.line1 ? a.line1 < b.line1 : a.line2 < b.line2;
    });
    // A pair that does not lie after the last accepted one on both sides cannot be honoured
    // together with it; it is dropped.
    align.clear();
    // Starts at (0, 0), so the first pair is always accepted: its lines are at least 1.
    AlignPair last;
    for (const AlignPair &p : pairs) {
        if (p.line1 > last.line1 && p.line2 > last.line2) {
            align.push_back(p);
            last = p;
        }
    }
}

namespace {

// Splits a list whose count is checked (by the caller) before its elements are parsed.
std::vector<int> parseIntList(const std::string &text, bool isRange)
{
    // Counting before converting decides which error is seen: "1 x 3" as a range reports "bad
    // range", not Tcl's complaint about x.
    const std::vector<std::string> items = parseList(text);
    if (isRange ? (items.size() != 0 && items.size() != 4) : (items.size() % 2 != 0))
        throw Error(isRange ? "bad range" : "bad align");
    std::vector<int> values;
    values.reserve(items.size());
    for (const std::string &item : items)
        values.push_back(parseInt(item));
    return values;
}

ResultStyle parseResultStyle(const std::string &text)
{
    return lookupIndex(text, {"diff", "match"}, "result style") == 0 ? ResultStyle::Diff
                                                                     : ResultStyle::Match;
}

} // namespace

DiffOptions parseDiffOptions(const std::vector<std::string> &args)
{
    static const std::vector<std::string_view> table = {
        "-b",       "-w",      "-i",      "-nocase",      "-align",       "-encoding",
        "-range",   "-noempty", "-nodigit", "-pivot",     "-regsub",      "-regsubleft",
        "-regsubright", "-result", "-translation", "-gz"};
    // Must stay in the order of the table above, since the switch compares these values with the
    // index lookupIndex returns.
    enum { B, W, I, NOCASE, ALIGN, ENCODING, RANGE, NOEMPTY, NODIGIT, PIVOT, REGSUB,
           REGSUBLEFT, REGSUBRIGHT, RESULT, TRANSLATION, GZ };
    DiffOptions o;
    for (size_t t = 0; t < args.size(); ++t) {
        const int index = lookupIndex(args[t], table, "option");
        const bool hasValue = t + 1 < args.size();
        // Advances t past the value, so the loop never reads it as an option; call it once per
        // option. The flag selects the usage message or the plain "missing value".
        auto needValue = [&](bool wrongArgs) -> const std::string & {
            if (!hasValue) {
                if (wrongArgs)
                    throwWrongArgs("diffFiles", "?opts? file1 file2");
                throw Error("missing value");
            }
            return args[++t];
        };
        switch (index) {
        case B: o.ignore |= IgnoreSpaceChange; break;
        case W: o.ignore |= IgnoreAllSpace; break;
        case I:
        case NOCASE: o.ignore |= IgnoreCase; break;
        case NOEMPTY: o.noempty = true; break;
        case NODIGIT: o.ignore |= IgnoreDigits; break;
        case GZ: o.gz = true; break;
        case ALIGN: o.setAlign(parseIntList(needValue(false), false)); break;
        case RANGE: o.setRange(parseIntList(needValue(false), true)); break;
        case ENCODING: o.encoding = needValue(true); break;
        case TRANSLATION: o.translation = needValue(true); break;
        case PIVOT: {
            const int pivot = parseInt(needValue(true));
            if (pivot < 1)
                throw Error("Pivot must be at least 1");
            o.pivot = pivot;
            break;
        }
        case RESULT: o.resultStyle = parseResultStyle(needValue(true)); break;
        case REGSUB:
        case REGSUBLEFT:
        case REGSUBRIGHT: {
            // Rules accumulate over repeated options, whereas a later -range or -align replaces
            // the earlier one. Plain -regsub passes both tests below and so adds its rules to both
            // sides.
            const std::vector<std::string> list = parseList(needValue(false));
            if (index != REGSUBRIGHT)
                o.regsubLeft.insert(o.regsubLeft.end(), list.begin(), list.end());
            if (index != REGSUBLEFT)
                o.regsubRight.insert(o.regsubRight.end(), list.begin(), list.end());
            break;
        }
        }
    }
    return o;
}

DiffOptions parseListOptions(const std::vector<std::string> &args)
{
    // The case labels below are positions in this table, so an entry added in the middle shifts
    // them. Abbreviations depend on the table too: "-r" means -result here but is ambiguous in
    // parseDiffOptions.
    static const std::vector<std::string_view> table = {"-b",       "-w",       "-i",
                                                        "-nocase",  "-noempty", "-nodigit",
                                                        "-result"};
    DiffOptions o;
    o.base = 0;
    for (size_t t = 0; t < args.size(); ++t) {
        switch (lookupIndex(args[t], table, "option")) {
        case 0: o.ignore |= IgnoreSpaceChange; break;
        case 1: o.ignore |= IgnoreAllSpace; break;
        case 2:
        case 3: o.ignore |= IgnoreCase; break;
        case 4: o.noempty = true; break;
        case 5: o.ignore |= IgnoreDigits; break;
        case 6:
            if (t + 1 >= args.size())
                throwWrongArgs("diffLists", "?opts? list1 list2");
            o.resultStyle = parseResultStyle(args[++t]);
            break;
        }
    }
    return o;
}

} // namespace kelvo::engine
