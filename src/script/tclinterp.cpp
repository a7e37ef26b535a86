#include "script/tclinterp.h"

#include <tcl.h>

#include <atomic>
#include <string>
#include <mutex>

namespace kelvo::script {

namespace {
std::atomic<bool> g_tclReady{false};
}

void finalizeTclAtThreadExit()
{
    // Thread-local objects end in the reverse order of their making: this one, made first,
    // ends after the thread's interpreters.
    thread_local struct Finalizer {
        ~Finalizer()
        {
            // Without the library prepared there is nothing of the thread's to free (and
            // the call would crash).
            if (g_tclReady.load())
                Tcl_FinalizeThread();
        }
    } finalizer;
    (void)finalizer;
}

void initializeTcl(const char *argv0)
{
    static std::once_flag once;
    std::call_once(once, [argv0] {
        Tcl_FindExecutable(argv0);
        g_tclReady.store(true);
    });
}

// Safe interpreters need a parent; this one is never used for anything else.
static Tcl_Interp *hostInterp()
{
    static Tcl_Interp *host = [] {
        initializeTcl();
        return Tcl_CreateInterp();
    }();
    return host;
}

namespace {

// The library's scripts run on a first need: the hooks below stand in for what they define.
constexpr const char *kLibraryVariables[] = {"auto_path", "tcl_library", "tcl_pkgPath"};
int libraryThenUnknown(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int libraryThenPackage(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
char *libraryOnRead(ClientData, Tcl_Interp *interp, const char *, const char *, int);

int libraryThenCommand(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

constexpr const char *kPackageHook = "::tcl::KelvoLibraryThenPackage";
// The clock subcommands that the library's scripts implement.
constexpr const char *kLibraryCommands[] = {"::tcl::clock::add", "::tcl::clock::format",
                                            "::tcl::clock::scan"};

void loadLibrary(Tcl_Interp *interp)
{
    // Only hooks still in place are removed: a script may have defined its own unknown.
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, "::unknown", &info) && info.objProc == libraryThenUnknown)
        Tcl_DeleteCommand(interp, "::unknown");
    Tcl_DeleteCommand(interp, kPackageHook);
    for (const char *name : kLibraryCommands)
        if (Tcl_GetCommandInfo(interp, name, &info) && info.objProc == libraryThenCommand)
            Tcl_DeleteCommand(interp, name);
    for (const char *name : kLibraryVariables)
        Tcl_UntraceVar2(interp, name, nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_READS, libraryOnRead,
                        nullptr);
    // Without the library scripts the built-in commands still work.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_Init(interp);
    Tcl_RestoreInterpState(interp, state);
}

int libraryThenUnknown(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    loadLibrary(interp);
    // The library may have defined the command itself (auto_execok, ...).
    if (objc > 1 && Tcl_FindCommand(interp, Tcl_GetString(objv[1]), nullptr, 0))
        return Tcl_EvalObjv(interp, objc - 1, objv + 1, TCL_EVAL_NOERR);
    if (!Tcl_FindCommand(interp, "::unknown", nullptr, TCL_GLOBAL_ONLY)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid command name \"%s\"",
                                               objc > 1 ? Tcl_GetString(objv[1]) : ""));
        return TCL_ERROR;
    }
    return Tcl_EvalObjv(interp, objc, objv, TCL_EVAL_NOERR);
}

int libraryThenCommand(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    loadLibrary(interp);
    return Tcl_EvalObjv(interp, objc, objv, TCL_EVAL_NOERR);
}

int libraryThenPackage(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    loadLibrary(interp);
    if (Tcl_Eval(interp, "package unknown") != TCL_OK)
        return TCL_ERROR;
    Tcl_Obj *command = Tcl_DuplicateObj(Tcl_GetObjResult(interp));
    Tcl_IncrRefCount(command);
    Tcl_ResetResult(interp);
    int code = TCL_OK;
    int length = 0;
    if (Tcl_ListObjLength(interp, command, &length) == TCL_OK && length > 0) {
        for (int k = 1; k < objc && code == TCL_OK; ++k)
            code = Tcl_ListObjAppendElement(interp, command, objv[k]);
        if (code == TCL_OK)
            code = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
    }
    Tcl_DecrRefCount(command);
    return code;
}

char *libraryOnRead(ClientData, Tcl_Interp *interp, const char *, const char *, int)
{
    loadLibrary(interp);
    return nullptr;
}

void putOffLibrary(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::unknown", libraryThenUnknown, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, kPackageHook, libraryThenPackage, nullptr, nullptr);
    for (const char *name : kLibraryCommands)
        Tcl_CreateObjCommand(interp, name, libraryThenCommand, nullptr, nullptr);
    Tcl_Eval(interp, (std::string("package unknown ") + kPackageHook).c_str());
    for (const char *name : kLibraryVariables)
        Tcl_TraceVar2(interp, name, nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_READS, libraryOnRead,
                      nullptr);
    Tcl_ResetResult(interp);
}

} // namespace

Interp::Interp(Kind kind, Library library) : m_kind(kind)
{
    initializeTcl();
    if (kind == Kind::Full) {
        m_interp = Tcl_CreateInterp();
        if (library == Library::OnFirstUse)
            putOffLibrary(m_interp);
        else
            Tcl_Init(m_interp); // without the library scripts the built-in commands still work
    } else {
        static std::atomic<int> counter{0};
        const std::string name = "kelvoSafe" + std::to_string(counter++);
        m_interp = Tcl_CreateChild(hostInterp(), name.c_str(), 1);
    }
    Tcl_Preserve(m_interp);
}

Interp::~Interp()
{
    Tcl_DeleteInterp(m_interp);
    Tcl_Release(m_interp);
}

static EvalResult resultOf(Tcl_Interp *interp, int code)
{
    EvalResult r;
    r.ok = code == TCL_OK || code == TCL_RETURN;
    r.value = Tcl_GetStringResult(interp);
    return r;
}

EvalResult Interp::eval(std::string_view script)
{
    Tcl_Obj *obj = Tcl_NewStringObj(script.data(), static_cast<int>(script.size()));
    Tcl_IncrRefCount(obj);
    const int code = Tcl_EvalObjEx(m_interp, obj, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(obj);
    return resultOf(m_interp, code);
}

EvalResult Interp::evalLimited(std::string_view script, int maxCommands,
                               std::chrono::milliseconds maxTime)
{
    // Tcl_EvalEx ignores the command limit for tight loops; Tcl_EvalObjEx honours both.
    Tcl_Time now;
    Tcl_GetTime(&now);
    const long long usec = now.usec + maxTime.count() * 1000LL;
    Tcl_Time deadline{now.sec + static_cast<long>(usec / 1000000),
                      static_cast<long>(usec % 1000000)};
    Tcl_LimitSetCommands(m_interp, maxCommands);
    Tcl_LimitSetTime(m_interp, &deadline);
    Tcl_LimitSetGranularity(m_interp, TCL_LIMIT_TIME, 1);
    Tcl_LimitTypeSet(m_interp, TCL_LIMIT_COMMANDS);
    Tcl_LimitTypeSet(m_interp, TCL_LIMIT_TIME);
    EvalResult r = eval(script);
    Tcl_LimitTypeReset(m_interp, TCL_LIMIT_COMMANDS);
    Tcl_LimitTypeReset(m_interp, TCL_LIMIT_TIME);
    return r;
}

std::optional<std::string> Interp::getVar(const std::string &name) const
{
    const char *v = Tcl_GetVar2(m_interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
    if (!v)
        return std::nullopt;
    return std::string(v);
}

std::optional<std::string> Interp::getElement(const std::string &array,
                                              const std::string &key) const
{
    const char *v = Tcl_GetVar2(m_interp, array.c_str(), key.c_str(), TCL_GLOBAL_ONLY);
    if (!v)
        return std::nullopt;
    return std::string(v);
}

// Reads an array's names through the variable API rather than by evaluating "array names",
// which may be unavailable after a resource limit was hit.
bool Interp::isArray(const std::string &name) const
{
    Tcl_Obj *part1 = Tcl_NewStringObj(name.c_str(), -1);
    Tcl_IncrRefCount(part1);
    Tcl_Obj *value = Tcl_ObjGetVar2(m_interp, part1, nullptr, TCL_GLOBAL_ONLY);
    Tcl_DecrRefCount(part1);
    // Tcl_ObjGetVar2 of an array without an index fails; an existing element list proves it.
    if (value)
        return false;
    Tcl_ResetResult(m_interp);
    return !arrayNames(name).empty();
}

std::vector<std::string> Interp::arrayNames(const std::string &array) const
{
    std::vector<std::string> names;
    // "array names" is a core command present in safe interpreters too; run it without
    // limits on a fresh command object so that a previous limit does not block it.
    Tcl_Obj *cmd[3] = {Tcl_NewStringObj("::array", -1), Tcl_NewStringObj("names", -1),
                       Tcl_NewStringObj(("::" + array).c_str(), -1)};
    for (Tcl_Obj *o : cmd)
        Tcl_IncrRefCount(o);
    Tcl_LimitTypeReset(m_interp, TCL_LIMIT_COMMANDS);
    Tcl_LimitTypeReset(m_interp, TCL_LIMIT_TIME);
    if (Tcl_EvalObjv(m_interp, 3, cmd, TCL_EVAL_GLOBAL) == TCL_OK) {
        Tcl_Obj *list = Tcl_GetObjResult(m_interp);
        int n = 0;
        Tcl_Obj **elems = nullptr;
        if (Tcl_ListObjGetElements(nullptr, list, &n, &elems) == TCL_OK)
            for (int i = 0; i < n; ++i)
                names.emplace_back(Tcl_GetString(elems[i]));
    }
    for (Tcl_Obj *o : cmd)
        Tcl_DecrRefCount(o);
    Tcl_ResetResult(m_interp);
    return names;
}

void Interp::setVar(const std::string &name, const std::string &value)
{
    Tcl_SetVar2(m_interp, name.c_str(), nullptr, value.c_str(), TCL_GLOBAL_ONLY);
}

void Interp::setElement(const std::string &array, const std::string &key,
                        const std::string &value)
{
    Tcl_SetVar2(m_interp, array.c_str(), key.c_str(), value.c_str(), TCL_GLOBAL_ONLY);
}

} // namespace kelvo::script
