/*
 * Exposes the engine's diff and compare functions as Tcl commands, plus two read-only variables. A
 * command checks its argument count, takes the last two arguments as operands and the ones before
 * them as options, and converts both to C++ values. The engine call then runs inside guarded,
 * which stores the returned object as the interpreter's result or turns an exception into a Tcl
 * error. registerTclCommands binds everything to a namespace. The handlers keep no changing state
 * between calls.
 */
#include "engine/tclcommands.h"

#include "engine/blocks.h"
#include "engine/diff.h"
#include "engine/error.h"
#include "engine/options.h"
#include "engine/strings.h"
#include "script/encoding.h"

#include <tcl.h>

#include <functional>

namespace kelvo::engine {

namespace {

// Tcl holds strings in its own UTF-8 variant, so the bytes pass through fromTclUtf8 first. The
// pointer belongs to the object; the returned string is independent of it.
std::string text(Tcl_Obj *obj)
{
    int len = 0;
    const char *s = Tcl_GetStringFromObj(obj, &len);
    return script::fromTclUtf8(std::string_view(s, len));
}

Tcl_Obj *newText(const std::string &s)
{
    return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
}

// The cast relies on Tcl_UniChar being 16 bits wide, the same as char16_t.
std::u16string unicode(Tcl_Obj *obj)
{
    int len = 0;
    const Tcl_UniChar *u = Tcl_GetUnicodeFromObj(obj, &len);
    return std::u16string(reinterpret_cast<const char16_t *>(u), len);
}

// Collects the arguments between the command name, objv[0], and the last trailing operands. For
// "diffFiles -b f1 f2" objc is 4 and trailing 2, so only k = 1 is taken, giving {"-b"}.
std::vector<std::string> optionArgs(int objc, Tcl_Obj *const objv[], int trailing)
{
    std::vector<std::string> args;
    for (int k = 1; k < objc - trailing; ++k)
        args.push_back(text(objv[k]));
    return args;
}

// Runs body, turning engine errors into Tcl errors.
int guarded(Tcl_Interp *interp, const std::function<Tcl_Obj *()> &body)
{
    // Tcl calls the commands from C code, through which no exception may pass, so they end here.
    // The result is set only once body has returned; bad_alloc is caught ahead of std::exception,
    // its base, to get a fixed message.
    try {
        Tcl_SetObjResult(interp, body());
        return TCL_OK;
    } catch (const Error &e) {
        Tcl_SetObjResult(interp, newText(e.what()));
    } catch (const std::bad_alloc &) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("not enough memory", -1));
    } catch (const std::exception &e) {
        Tcl_SetObjResult(interp, newText(e.what()));
    }
    return TCL_ERROR;
}

// Results of many thousand records are mostly printed or compared as text: they are made
// as their canonical text at once, which Tcl turns into a list only if a script asks for
// one. Building the list first and its text from it takes several times as long.
Tcl_Obj *listText(const std::string &text)
{
    return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
}

Tcl_Obj *changesObj(const std::vector<Change> &changes) { return listText(toTclList(changes)); }

Tcl_Obj *matchObj(const MatchList &m) { return listText(toTclList(m)); }

// Works on UTF-16 pieces directly, with no trip through UTF-8. The list takes over each new
// element, so nothing has to be released here.
Tcl_Obj *piecesObj(const std::vector<std::u16string> &pieces)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const auto &p : pieces)
        Tcl_ListObjAppendElement(
            nullptr, list,
            Tcl_NewUnicodeObj(reinterpret_cast<const Tcl_UniChar *>(p.data()),
                              static_cast<int>(p.size())));
    return list;
}

// On a malformed list Tcl itself leaves the message in interp and out stays untouched, so callers
// just return TCL_ERROR.
int listArg(Tcl_Interp *interp, Tcl_Obj *obj, std::vector<std::string> &out)
{
    int n = 0;
    Tcl_Obj **elems = nullptr;
    if (Tcl_ListObjGetElements(interp, obj, &n, &elems) != TCL_OK)
        return TCL_ERROR;
    out.reserve(n);
    for (int k = 0; k < n; ++k)
        out.push_back(text(elems[k]));
    return TCL_OK;
}

int diffFilesCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "?opts? file1 file2");
        return TCL_ERROR;
    }
    return guarded(interp, [&] {
        const DiffOptions o = parseDiffOptions(optionArgs(objc, objv, 2));
        const std::string f1 = text(objv[objc - 2]), f2 = text(objv[objc - 1]);
        return o.resultStyle == ResultStyle::Match ? matchObj(matchFiles(o, f1, f2))
                                                   : changesObj(diffFiles(o, f1, f2));
    });
}

int diffListsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "?opts? list1 list2");
        return TCL_ERROR;
    }
    // Options are parsed before the lists, so a bad option is reported ahead of a malformed list.
    // This needs its own catch, because o is used both here and in the guarded call below.
    DiffOptions o;
    try {
        o = parseListOptions(optionArgs(objc, objv, 2));
    } catch (const Error &e) {
        Tcl_SetObjResult(interp, newText(e.what()));
        return TCL_ERROR;
    }
    std::vector<std::string> l1, l2;
    if (listArg(interp, objv[objc - 2], l1) != TCL_OK
        || listArg(interp, objv[objc - 1], l2) != TCL_OK)
        return TCL_ERROR;
    return guarded(interp, [&] {
        return o.resultStyle == ResultStyle::Match ? matchObj(matchLists(o, l1, l2))
                                                   : changesObj(diffLists(o, l1, l2));
    });
}

// Second selects diffStrings2 at compile time. Each instantiation is a plain function with the
// signature Tcl expects, so the two commands need no client data to tell them apart.
template <bool Second>
int diffStringsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "?opts? line1 line2");
        return TCL_ERROR;
    }
    return guarded(interp, [&] {
        const StringOptions o = parseStringOptions(optionArgs(objc, objv, 2));
        const std::u16string s1 = unicode(objv[objc - 2]), s2 = unicode(objv[objc - 1]);
        return piecesObj(Second ? diffStrings2(o, s1, s2) : diffStrings(o, s1, s2));
    });
}

int compareFilesCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "?opts? file1 file2");
        return TCL_ERROR;
    }
    return guarded(interp, [&] {
        const CompareFilesOptions o = parseCompareFilesOptions(optionArgs(objc, objv, 2));
        return Tcl_NewBooleanObj(compareFiles(o, text(objv[objc - 2]), text(objv[objc - 1])));
    });
}

// -b, -w and -nocase as the preferences ignore and nocase.
void blockOptions(const std::vector<std::string> &args, std::string &ignore, bool &nocase)
{
    // The position in this table is what the switch tests: 2 and 3 both reach default and mean
    // nocase. When -b and -w are both given the later one wins, so "-b -w" leaves ignore as "-w".
    static const std::vector<std::string_view> table = {"-b", "-w", "-nocase", "-i"};
    for (const std::string &arg : args) {
        switch (lookupIndex(arg, table, "option")) {
        case 0: ignore = "-b"; break;
        case 1: ignore = "-w"; break;
        default: nocase = true; break;
        }
    }
}

int compareBlocksCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "?opts? block1 block2");
        return TCL_ERROR;
    }
    std::vector<std::string> b1, b2;
    if (listArg(interp, objv[objc - 2], b1) != TCL_OK
        || listArg(interp, objv[objc - 1], b2) != TCL_OK)
        return TCL_ERROR;
    return guarded(interp, [&] {
        std::string ignore;
        bool nocase = false;
        blockOptions(optionArgs(objc, objv, 2), ignore, nocase);
        // Thrown inside guarded, so the script sees it as an ordinary Tcl error.
        if (b1.empty() || b2.empty())
            throw Error("blocks must not be empty");
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        // The length 1 is required: code is a single char with no terminating NUL after it.
        for (char code : compareBlocks(b1, b2, ignore, nocase))
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(&code, 1));
        return list;
    });
}

int compareLinesCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "?opts? line1 line2");
        return TCL_ERROR;
    }
    return guarded(interp, [&] {
        std::string ignore;
        bool nocase = false;
        blockOptions(optionArgs(objc, objv, 2), ignore, nocase);
        return Tcl_NewIntObj(
            compareLines(text(objv[objc - 2]), text(objv[objc - 1]), ignore, nocase));
    });
}

// Keeps version and implementation read-only and current.
char *readOnlyTrace(ClientData data, Tcl_Interp *interp, const char *name1, const char *name2,
                    int flags)
{
    // The client data is only a marker: registerTclCommands passes 1 for version and null for
    // implementation.
    const bool isVersion = data != nullptr;
    const char *value = isVersion ? version() : implementation();
    // Tcl drops a variable's traces when it is unset, so the variable is set again and the trace
    // put back with the same data. In an interpreter that is being destroyed there is nothing to
    // restore.
    if (flags & TCL_TRACE_UNSETS) {
        if (!(flags & TCL_INTERP_DESTROYED)) {
            Tcl_SetVar2(interp, name1, name2, value, TCL_GLOBAL_ONLY);
            Tcl_TraceVar2(interp, name1, name2,
                          TCL_TRACE_READS | TCL_TRACE_WRITES | TCL_TRACE_UNSETS | TCL_GLOBAL_ONLY,
                          readOnlyTrace, data);
        }
        return nullptr;
    }
    // A write trace runs after the new value is stored, so setting the value here undoes the
    // script's write. Tcl disables the trace while it runs, so this does not call it again.
    Tcl_SetVar2(interp, name1, name2, value, TCL_GLOBAL_ONLY);
    // A non-null return makes the script's set command fail with this text. Tcl does not free it,
    // so it has to be static.
    if (flags & TCL_TRACE_WRITES)
        return const_cast<char *>("variable is read-only");
    return nullptr;
}

} // namespace

void registerTclCommands(Tcl_Interp *interp, const std::string &ns)
{
    std::string prefix = ns;
    // Makes the name absolute and ends it with a separator: "kelvo" and "::kelvo" both become
    // "::kelvo::". The namespace is created first because a qualified variable cannot be set in
    // one that does not exist.
    if (!prefix.empty()) {
        if (prefix.rfind("::", 0) != 0)
            prefix = "::" + prefix;
        Tcl_Eval(interp, ("namespace eval " + prefix + " {}").c_str());
        prefix += "::";
    }
    auto cmd = [&](const char *name, Tcl_ObjCmdProc *proc) {
        Tcl_CreateObjCommand(interp, (prefix + name).c_str(), proc, nullptr, nullptr);
    };
    cmd("diffFiles", diffFilesCmd);
    cmd("diffLists", diffListsCmd);
    cmd("diffStrings", diffStringsCmd<false>);
    cmd("diffStrings2", diffStringsCmd<true>);
    cmd("compareFiles", compareFilesCmd);
    cmd("compareBlocks", compareBlocksCmd);
    cmd("CompareLines", compareLinesCmd);
    const std::string versionVar = (prefix.empty() ? "::" : prefix) + "version";
    const std::string implVar = (prefix.empty() ? "::" : prefix) + "implementation";
    const int flags = TCL_TRACE_READS | TCL_TRACE_WRITES | TCL_TRACE_UNSETS | TCL_GLOBAL_ONLY;
    // The values are set before the traces are added; the other way round, these writes would
    // themselves fire the write trace.
    Tcl_SetVar2(interp, versionVar.c_str(), nullptr, version(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2(interp, implVar.c_str(), nullptr, implementation(), TCL_GLOBAL_ONLY);
    Tcl_TraceVar2(interp, versionVar.c_str(), nullptr, flags, readOnlyTrace,
                  reinterpret_cast<ClientData>(1));
    Tcl_TraceVar2(interp, implVar.c_str(), nullptr, flags, readOnlyTrace, nullptr);
}

} // namespace kelvo::engine
