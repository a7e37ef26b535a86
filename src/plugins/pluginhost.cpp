#include "plugins/pluginhost.h"

#include "archive/appfiles.h"
#include "plugins/pluginfiles.h"
#include "script/tclinterp.h"

#include <tcl.h>

#include <cerrno>
#include <exception>
#include <climits>
#include <filesystem>
#include <mutex>

namespace kelvo::plugins {

namespace {

std::mutex g_limitsMutex;
PluginLimits g_defaultLimits;

// A Tcl object held for the duration of a scope.
class Obj
{
public:
    explicit Obj(Tcl_Obj *o) : m_obj(o) { Tcl_IncrRefCount(m_obj); }
    explicit Obj(const std::string &s) : Obj(Tcl_NewStringObj(s.data(), static_cast<int>(s.size())))
    {
    }
    ~Obj() { Tcl_DecrRefCount(m_obj); }
    Obj(const Obj &other) : Obj(other.m_obj) {}
    Obj &operator=(const Obj &) = delete;
    Tcl_Obj *get() const { return m_obj; }

private:
    Tcl_Obj *m_obj;
};

Tcl_Obj *newString(const std::string &s)
{
    return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
}

Tcl_Obj *newList(const std::vector<std::string> &elements)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const std::string &e : elements)
        Tcl_ListObjAppendElement(nullptr, list, newString(e));
    return list;
}

bool commandExists(Tcl_Interp *interp, const std::string &name)
{
    Tcl_CmdInfo info;
    return Tcl_GetCommandInfo(interp, name.c_str(), &info) != 0;
}

// The text of the error the last evaluation left, with the stack the plugin's code was in.
std::string errorText(Tcl_Interp *interp, int code)
{
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, code);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorinfo", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *info = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &info);
    std::string text = info ? Tcl_GetString(info) : Tcl_GetStringResult(interp);
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    if (text.empty())
        text = Tcl_GetStringResult(interp);
    // The frames of the host's own call add nothing for the plugin's author.
    for (const char *hostFrame : {"\n    invoked from within\n\"::PreProcess ",
                                  "\n    invoked from within\n\"::FileCompare ",
                                  "\n    while executing\n\"::PreProcess ",
                                  "\n    while executing\n\"::FileCompare "}) {
        const size_t at = text.find(hostFrame);
        if (at != std::string::npos)
            text.erase(at);
    }
    return text;
}

int errorLine(Tcl_Interp *interp, int code)
{
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, code);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorline", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *line = nullptr;
    int n = 0;
    if (Tcl_DictObjGet(nullptr, options, key, &line) == TCL_OK && line)
        Tcl_GetIntFromObj(nullptr, line, &n);
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return n;
}

// A safe instance may configure the channels it is given but not close them: "close" is
// hidden (the host keeps it) and the "chan close" subcommand is removed. "fconfigure" (also
// behind "chan configure") is hidden in safe interpreters and is exposed again.
void restrictSafeInterp(Tcl_Interp *interp)
{
    Tcl_HideCommand(interp, "close", "close");
    Tcl_DeleteCommand(interp, "::tcl::chan::close");
    Tcl_ExposeCommand(interp, "fconfigure", "fconfigure");
    Tcl_ResetResult(interp);
}

// Output without a channel goes to the program's standard output.
void shareStdout(Tcl_Interp *interp)
{
    Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
    if (!out)
        return;
    if (Tcl_GetChannel(interp, "stdout", nullptr) != out)
        Tcl_RegisterChannel(interp, out);
    Tcl_ResetResult(interp);
}

} // namespace

std::map<std::string, std::string> capabilityRecord(const PluginCapabilities &caps)
{
    return {{"file", caps.file ? "1" : "0"},
            {"dir", caps.dir ? "1" : "0"},
            {"allow", caps.allow ? "1" : "0"}};
}

void setDefaultPluginLimits(const PluginLimits &limits)
{
    std::lock_guard lock(g_limitsMutex);
    g_defaultLimits = limits;
}

PluginLimits defaultPluginLimits()
{
    std::lock_guard lock(g_limitsMutex);
    return g_defaultLimits;
}

// One call of the host into the instance: under the limits when the instance is safe, and the
// evaluation of commands given as word lists (never as script text, so that no value is parsed
// as code).
class PluginInstance::Call
{
public:
    // `inputBytes`: the size of what the call reads, which earns it more time.
    explicit Call(PluginInstance &instance, long long inputBytes = 0)
        : m_interp(instance.m_interp->raw()), m_limited(!instance.m_caps.allow)
    {
        if (!m_limited)
            return;
        // The time limit first: reading the command count below runs a command that the
        // plugin may have redefined.
        const PluginLimits &limits = instance.m_limits;
        Tcl_Time now;
        Tcl_GetTime(&now);
        const long long ms =
            limits.time.count() + limits.timePerMegabyte.count() * (inputBytes >> 20);
        const long long usec = now.usec + ms * 1000LL;
        Tcl_Time deadline{now.sec + static_cast<long>(usec / 1000000),
                          static_cast<long>(usec % 1000000)};
        Tcl_LimitSetTime(m_interp, &deadline);
        Tcl_LimitSetGranularity(m_interp, TCL_LIMIT_TIME, 10);
        Tcl_LimitTypeSet(m_interp, TCL_LIMIT_TIME);
        // The command limit counts from the interpreter's total so far.
        int count = 0;
        {
            Obj cmd(newList({"::tcl::info::cmdcount"}));
            if (Tcl_EvalObjEx(m_interp, cmd.get(), TCL_EVAL_GLOBAL) == TCL_OK)
                Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(m_interp), &count);
            Tcl_ResetResult(m_interp);
        }
        const long long commandLimit = std::min<long long>(
            INT_MAX, static_cast<long long>(std::max(count, 0)) + limits.commands);
        Tcl_LimitSetCommands(m_interp, static_cast<int>(commandLimit));
        Tcl_LimitTypeSet(m_interp, TCL_LIMIT_COMMANDS);
    }
    ~Call()
    {
        if (m_limited) {
            Tcl_LimitTypeReset(m_interp, TCL_LIMIT_COMMANDS);
            Tcl_LimitTypeReset(m_interp, TCL_LIMIT_TIME);
        }
        Tcl_ResetResult(m_interp);
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    // Runs the command made of `words`; returns its result or throws PluginError.
    Obj run(const std::vector<Obj> &words)
    {
        std::vector<Tcl_Obj *> objv;
        for (const Obj &w : words)
            objv.push_back(w.get());
        const int code = Tcl_EvalObjv(m_interp, static_cast<int>(objv.size()), objv.data(),
                                      TCL_EVAL_GLOBAL);
        if (code != TCL_OK && code != TCL_RETURN) {
            // A limit hit before (while the host set a variable, say) leaves no message.
            if (Tcl_LimitExceeded(m_interp) && std::string(Tcl_GetStringResult(m_interp)).empty())
                throw PluginError(Tcl_LimitTypeExceeded(m_interp, TCL_LIMIT_TIME)
                                      ? "time limit exceeded"
                                      : "command count limit exceeded");
            throw PluginError(errorText(m_interp, code));
        }
        return Obj(Tcl_GetObjResult(m_interp));
    }

    Tcl_Interp *interp() const { return m_interp; }

private:
    Tcl_Interp *m_interp;
    bool m_limited;
};

// The channels a call shares with the instance. The host holds its own reference to each, so
// that nothing the plugin does to its end can close a channel under the host.
class PluginInstance::SharedChannels
{
public:
    explicit SharedChannels(Tcl_Interp *interp) : m_interp(interp) {}
    ~SharedChannels() { closeAll(); }
    SharedChannels(const SharedChannels &) = delete;
    SharedChannels &operator=(const SharedChannels &) = delete;

    // Opens a file and shares it; returns the channel's name in the instance.
    std::string open(const std::string &path, bool write, bool binary)
    {
        Tcl_Channel chan =
            Tcl_OpenFileChannel(nullptr, path.c_str(), write ? "w" : "r", write ? 0600 : 0);
        if (!chan)
            throw PluginError("couldn't open \"" + path + "\": " + Tcl_ErrnoMsg(Tcl_GetErrno()));
        Tcl_RegisterChannel(nullptr, chan);
        m_channels.push_back({chan, write, nullptr});
        if (binary)
            Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
        Tcl_RegisterChannel(m_interp, chan);
        return Tcl_GetChannelName(chan);
    }

    // Shares a channel over a reader of the caller. Its buffer holds one byte, so that the
    // channel takes from the reader no more than the plugin consumes.
    std::string openReader(const std::function<size_t(char *, size_t)> &read, bool binary)
    {
        auto source = std::make_unique<ReaderSource>();
        source->read = read;
        static int serial = 0;
        const std::string name = "reader" + std::to_string(serial++);
        Tcl_Channel chan = Tcl_CreateChannel(&kReaderChannelType, name.c_str(), source.get(),
                                             TCL_READABLE);
        Tcl_SetChannelBufferSize(chan, 1);
        Tcl_RegisterChannel(nullptr, chan);
        m_channels.push_back({chan, false, std::move(source)});
        Tcl_SetChannelOption(nullptr, chan, "-translation", binary ? "binary" : "auto");
        Tcl_RegisterChannel(m_interp, chan);
        return name;
    }

    // How far the plugin read: the channel's position, or what it took from the reader.
    long long position(size_t index) const
    {
        const Entry &e = m_channels.at(index);
        if (e.source)
            return e.source->delivered - Tcl_InputBuffered(e.chan);
        return static_cast<long long>(Tcl_Tell(e.chan));
    }

    // Rethrows what a reader threw.
    void rethrowReaderError() const
    {
        for (const Entry &e : m_channels)
            if (e.source && e.source->error)
                std::rethrow_exception(e.source->error);
    }

    // Takes the channels from the instance, then closes them. Returns the first error in
    // writing out what the plugin wrote, or an empty text.
    std::string closeAll()
    {
        std::string error;
        for (const Entry &e : m_channels) {
            const char *name = Tcl_GetChannelName(e.chan);
            if (Tcl_GetChannel(m_interp, name, nullptr) == e.chan)
                Tcl_UnregisterChannel(m_interp, e.chan);
            Tcl_ResetResult(m_interp);
            if (e.write && Tcl_Flush(e.chan) != TCL_OK && error.empty())
                error = std::string("error writing \"") + name +
                        "\": " + Tcl_ErrnoMsg(Tcl_GetErrno());
            Tcl_UnregisterChannel(nullptr, e.chan);
        }
        m_channels.clear();
        return error;
    }

private:
    struct ReaderSource
    {
        std::function<size_t(char *, size_t)> read;
        long long delivered = 0;
        std::exception_ptr error;
    };
    static int readerInput(ClientData data, char *buf, int toRead, int *errorCode)
    {
        auto *source = static_cast<ReaderSource *>(data);
        if (source->error) {
            *errorCode = EIO;
            return -1;
        }
        try {
            const size_t n = source->read(buf, static_cast<size_t>(toRead));
            source->delivered += static_cast<long long>(n);
            return static_cast<int>(n);
        } catch (...) {
            source->error = std::current_exception();
            *errorCode = EIO;
            return -1;
        }
    }
    static int readerClose(ClientData, Tcl_Interp *) { return 0; } // the source is the host's
    static void readerWatch(ClientData, int) {}
    static int readerHandle(ClientData, int, ClientData *) { return TCL_ERROR; }
    static inline const Tcl_ChannelType kReaderChannelType = {
        "kelvoreader", TCL_CHANNEL_VERSION_5, readerClose, readerInput, nullptr, nullptr,
        nullptr, nullptr, readerWatch, readerHandle, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr,
    };

    struct Entry
    {
        Tcl_Channel chan;
        bool write;
        std::unique_ptr<ReaderSource> source; // for a reader's channel
    };
    Tcl_Interp *m_interp;
    std::vector<Entry> m_channels;
};

PluginInstance::~PluginInstance() = default;

void PluginInstance::setArgvAndPrefs(const std::vector<std::string> &argv,
                                     const std::map<std::string, std::string> &prefs)
{
    Tcl_Interp *interp = m_interp->raw();
    Tcl_UnsetVar2(interp, "::argv", nullptr, TCL_GLOBAL_ONLY);
    if (!Tcl_SetVar2Ex(interp, "::argv", nullptr, newList(argv),
                       TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
        throw PluginError(Tcl_GetStringResult(interp));
    // Elements set earlier and not present now stay; a scalar in the way goes.
    if (Tcl_GetVar2Ex(interp, "::Pref", nullptr, TCL_GLOBAL_ONLY))
        Tcl_UnsetVar2(interp, "::Pref", nullptr, TCL_GLOBAL_ONLY);
    for (const auto &[key, value] : prefs)
        if (!Tcl_SetVar2Ex(interp, "::Pref", key.c_str(), newString(value),
                           TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
            throw PluginError(Tcl_GetStringResult(interp));
}

PreprocessResult PluginInstance::preprocess(const PreprocessRun &run)
{
    if (!m_caps.file)
        throw PluginError("Plugin " + m_name + " has no PreProcess procedure");
    Tcl_Interp *interp = m_interp->raw();
    auto sizeOf = [](const std::string &file) {
        std::error_code ec;
        const auto n = std::filesystem::file_size(file, ec);
        return ec ? 0LL : static_cast<long long>(n);
    };
    Call call(*this, sizeOf(run.leftFile) + sizeOf(run.rightFile));
    setArgvAndPrefs(run.argv, run.prefs);
    if (Tcl_GetVar2Ex(interp, "::File", nullptr, TCL_GLOBAL_ONLY))
        Tcl_UnsetVar2(interp, "::File", nullptr, TCL_GLOBAL_ONLY);
    for (const auto &[side, file] : {std::pair{"left", &run.leftFile}, {"right", &run.rightFile}})
        if (!Tcl_SetVar2Ex(interp, "::File", side, newString(*file),
                           TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
            throw PluginError(Tcl_GetStringResult(interp));

    SharedChannels channels(interp);
    const std::string in1 = channels.open(run.leftFile, false, false);
    const std::string out1 = channels.open(run.leftOutput, true, false);
    const std::string in2 = channels.open(run.rightFile, false, false);
    const std::string out2 = channels.open(run.rightOutput, true, false);

    const std::string cr1 = "::__plugin_cr1" + run.window;
    const std::string cr2 = "::__plugin_cr2" + run.window;
    auto dropCoroutines = [&] {
        for (const std::string *cr : {&cr1, &cr2})
            if (commandExists(interp, *cr))
                Tcl_DeleteCommand(interp, cr->c_str());
        Tcl_ResetResult(interp);
    };
    dropCoroutines(); // left over from a run that failed
    auto start = [&](const std::string &cr, const char *side, const std::string &in,
                     const std::string &out) {
        return call.run({Obj("coroutine"), Obj(cr), Obj("::PreProcess"), Obj(side), Obj(in),
                         Obj(out)});
    };
    std::optional<Obj> result1, result2;
    try {
        result1.emplace(start(cr1, "left", in1, out1));
        result2.emplace(start(cr2, "right", in2, out2));
        while (commandExists(interp, cr1) || commandExists(interp, cr2)) {
            if (commandExists(interp, cr1))
                result1.emplace(call.run({Obj(cr1)}));
            if (commandExists(interp, cr2))
                result2.emplace(call.run({Obj(cr2)}));
        }
    } catch (const PluginError &) {
        dropCoroutines();
        channels.closeAll();
        throw;
    }
    const std::string writeError = channels.closeAll();
    if (!writeError.empty())
        throw PluginError(writeError);

    auto truth = [&](const Obj &value, const char *side) {
        int b = 0;
        if (Tcl_GetBooleanFromObj(nullptr, value.get(), &b) != TCL_OK)
            throw PluginError("Plugin " + m_name + ": PreProcess returned \"" +
                              Tcl_GetString(value.get()) + "\" for the " + side +
                              " side, which is neither true nor false");
        return b != 0;
    };
    PreprocessResult r;
    r.leftReplaces = truth(*result1, "left");
    r.rightReplaces = truth(*result2, "right");
    return r;
}

FileCompareResult PluginInstance::fileCompare(const CompareFile &file1, const CompareFile &file2,
                                              bool binary, const std::vector<std::string> &argv,
                                              const std::map<std::string, std::string> &prefs)
{
    if (!m_caps.dir)
        throw PluginError("Plugin " + m_name + " has no FileCompare procedure");
    Tcl_Interp *interp = m_interp->raw();
    Call call(*this, std::max(0LL, file1.size) + std::max(0LL, file2.size));
    setArgvAndPrefs(argv, prefs);
    SharedChannels channels(interp);
    auto open = [&](const CompareFile &f) {
        return f.read ? channels.openReader(f.read, binary) : channels.open(f.name, false, binary);
    };
    const std::string ch1 = open(file1);
    const std::string ch2 = open(file2);
    auto infoRecord = [](const CompareFile &f) {
        return Obj(newList({"name", f.name, "size", std::to_string(f.size)}));
    };
    std::optional<Obj> result;
    try {
        result.emplace(call.run({Obj("::FileCompare"), Obj(ch1), Obj(ch2), infoRecord(file1),
                                 infoRecord(file2)}));
    } catch (const PluginError &) {
        channels.rethrowReaderError();
        throw;
    }
    channels.rethrowReaderError();
    const Obj &answer = *result;
    int state = -1;
    if (Tcl_GetIntFromObj(nullptr, answer.get(), &state) != TCL_OK || state < 0 || state > 2)
        throw PluginError("Plugin " + m_name + ": FileCompare returned \"" +
                          Tcl_GetString(answer.get()) + "\", expected 0, 1 or 2");
    FileCompareResult r;
    r.state = static_cast<FileCompareResult::State>(state);
    r.offset1 = std::max(0LL, channels.position(0));
    r.offset2 = std::max(0LL, channels.position(1));
    channels.closeAll();
    return r;
}

std::optional<std::string> PluginInstance::global(const std::string &name,
                                                  const std::string &element)
{
    Call call(*this); // a read trace is plugin code
    return element.empty() ? m_interp->getVar(name) : m_interp->getElement(name, element);
}

std::shared_ptr<PluginInstance> createPluginInterp(const std::string &name,
                                                   const std::string &info, bool allow)
{
    const PluginDescriptor d = LocatePlugin(name);
    if (d.src.empty())
        return nullptr;
    const std::optional<std::string> text = archive::readFile(d.src);
    if (!text)
        throw PluginError("couldn't read file \"" + d.src + "\"");

    std::shared_ptr<PluginInstance> p(new PluginInstance);
    p->m_name = name;
    p->m_file = d.src;
    p->m_info = info;
    p->m_caps.allow = allow;
    p->m_limits = defaultPluginLimits();
    p->m_interp = std::make_unique<script::Interp>(allow ? script::Interp::Kind::Full
                                                         : script::Interp::Kind::Safe);
    Tcl_Interp *interp = p->m_interp->raw();
    if (!allow)
        restrictSafeInterp(interp);
    shareStdout(interp);

    {
        // The file's text is evaluated at global level, as the interpreter's own "source"
        // would, so that the plugin may come from the application's archive as well.
        PluginInstance::Call call(*p);
        Obj script(*text);
        const int code = Tcl_EvalObjEx(interp, script.get(), TCL_EVAL_GLOBAL);
        if (code != TCL_OK && code != TCL_RETURN) {
            std::string message = errorText(interp, code);
            if (const int line = errorLine(interp, code); line > 0)
                message += "\n    (plugin file \"" + d.src + "\" line " + std::to_string(line) + ")";
            throw PluginError(message);
        }
        // Still under the limits: traces the script put on these run plugin code.
        const std::string stem = std::filesystem::path(d.src).stem().string();
        for (const auto &[name, value] :
             {std::pair{"::WhoAmI", &stem}, {"::WhoAmIFull", &d.src}, {"::Info", &info}}) {
            Tcl_UnsetVar2(interp, name, nullptr, TCL_GLOBAL_ONLY);
            if (!Tcl_SetVar2Ex(interp, name, nullptr, newString(*value),
                               TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
                throw PluginError(Tcl_GetStringResult(interp));
        }
    }
    p->m_caps.file = commandExists(interp, "::PreProcess");
    p->m_caps.dir = commandExists(interp, "::FileCompare");
    return p;
}

} // namespace kelvo::plugins
