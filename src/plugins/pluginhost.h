#pragma once

// Plugin instances: one embedded interpreter running one plugin script, created once and then
// used for every comparison of the windows that hold it, so that the plugin's global variables
// survive from one run to the next.
//
// A plugin runs in a safe interpreter unless it is created privileged: no files, no processes,
// no network, no loading of libraries, and each call of the host runs under a command and a
// time limit, so that an endless loop ends with an error. It cannot close the channels it is
// given. A privileged plugin gets a full interpreter without limits.
//
// What a plugin sees:
//   ::WhoAmI, ::WhoAmIFull, ::Info   its name, its file, the info string (set after its script
//                                    has run, so read them inside procedures)
//   ::argv                           the argument list the host passes, before every call
//   ::Pref(key)                      the preferences, copied element by element before every call
//   ::File(left), ::File(right)      the compared files, before every preprocessing run
//   PreProcess side in out           its procedure for file comparison (side "left"/"right")
//   FileCompare ch1 ch2 info1 info2  its procedure for directory comparison
//
// GUI-free: the caller supplies the argument list, the preferences and the output file names.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvo::script {
class Interp;
}

namespace kelvo::plugins {

// An error raised by plugin code (its script, PreProcess or FileCompare) or a run the host
// could not carry out; the message is for the user.
class PluginError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What an instance can do, judged from the procedures that exist once its script has run.
struct PluginCapabilities
{
    bool file = false;  // defines PreProcess: preprocesses the inputs of a file comparison
    bool dir = false;   // defines FileCompare: decides file equality in directory comparison
    bool allow = false; // privileged
};
// The record form kept in a window's session: keys "file", "dir", "allow" with "0" or "1".
std::map<std::string, std::string> capabilityRecord(const PluginCapabilities &caps);

// The limits of one call into a safe instance. The time grows with the size of the files the
// call reads, so that a plugin that sorts a large file is not cut off while an endless loop
// on small files ends soon.
struct PluginLimits
{
    long long commands = 1'000'000'000;
    std::chrono::milliseconds time{30'000};            // for any call
    std::chrono::milliseconds timePerMegabyte{2'000}; // and for each MiB of input it reads
};

// One preprocessing run of both sides of a comparison.
struct PreprocessRun
{
    std::string window;                      // the window's name; names the two coroutines
    std::string leftFile, rightFile;         // read by the plugin; also ::File(left/right)
    std::string leftOutput, rightOutput;     // written by the plugin (made or truncated)
    std::vector<std::string> argv;           // becomes ::argv
    std::map<std::string, std::string> prefs; // copied into ::Pref
};

struct PreprocessResult
{
    // true: the output replaces the side's file for comparing and for display; false: the
    // output is compared while the original is shown (it corresponds to it line by line).
    bool leftReplaces = false;
    bool rightReplaces = false;
};

// A file handed to FileCompare.
struct CompareFile
{
    CompareFile(std::string path, long long bytes,
                std::function<size_t(char *buf, size_t n)> reader = {})
        : name(std::move(path)), size(bytes), read(std::move(reader))
    {
    }
    std::string name;   // its path, as the plugin's info record gives it
    long long size = 0; // in bytes
    // Where the content comes from. Unset: the file `name` is opened. Set: the caller's own
    // reader, which puts up to n bytes into buf and returns how many (0 at the end); the
    // plugin's channel then takes from it exactly what the plugin consumes, so that the
    // caller's reader stands right after it when FileCompare returns. Exceptions it throws
    // end the call and reach the caller unchanged.
    std::function<size_t(char *buf, size_t n)> read;
};

// FileCompare's answer, and how far the plugin read each file, in bytes of the file (or of
// the reader): a caller that goes on comparing by itself (state EqualSoFar) continues there.
struct FileCompareResult
{
    enum State { NotEqual = 0, Equal = 1, EqualSoFar = 2 };
    State state = NotEqual;
    long long offset1 = 0;
    long long offset2 = 0;
};

class PluginInstance
{
public:
    ~PluginInstance();
    PluginInstance(const PluginInstance &) = delete;
    PluginInstance &operator=(const PluginInstance &) = delete;

    const std::string &name() const { return m_name; } // as asked for
    const std::string &file() const { return m_file; } // the plugin file's normalised path
    const std::string &info() const { return m_info; }
    const PluginCapabilities &capabilities() const { return m_caps; }

    // The preprocessing protocol: PreProcess runs for both sides as two coroutines of the
    // instance, "__plugin_cr1<window>" for the left and "__plugin_cr2<window>" for the right.
    // The left one starts, then the right one; each runs until it returns or yields. While
    // either still exists, the left one is resumed (if it exists), then the right one. A
    // side's result is the value of its last start or resumption. So a plugin may read both
    // sides before it writes either. Throws PluginError with the plugin's message when its
    // code fails, when a result is not a truth value, or when a file cannot be opened; the
    // outputs are then incomplete.
    PreprocessResult preprocess(const PreprocessRun &run);

    // FileCompare on two files open for reading (untranslated when `binary`, else with line
    // ends read as line feeds), with the info records {name <path> size <bytes>}; ::argv and
    // ::Pref are set first. Throws PluginError as preprocess does, also when the answer is not
    // 0, 1 or 2.
    //
    // Use, in a directory comparison on the files' paths:
    //   auto r = plugin.fileCompare({a, sizeA}, {b, sizeB}, exact, globals().argv, Pref().values());
    //   if (r.state == FileCompareResult::EqualSoFar) compare the rest from r.offset1/r.offset2
    // or on the comparison's own readers, which then stand where the plugin stopped:
    //   plugin.fileCompare({a, sizeA, readA}, {b, sizeB, readB}, ...)
    FileCompareResult fileCompare(const CompareFile &file1, const CompareFile &file2, bool binary,
                                  const std::vector<std::string> &argv,
                                  const std::map<std::string, std::string> &prefs);

    // Limits of later calls into a safe instance (a privileged one has none).
    void setLimits(const PluginLimits &limits) { m_limits = limits; }

    // A global variable or array element of the plugin, for tests and diagnostics.
    std::optional<std::string> global(const std::string &name, const std::string &element = {});

private:
    friend std::shared_ptr<PluginInstance> createPluginInterp(const std::string &,
                                                              const std::string &, bool);
    PluginInstance() = default;
    class Call;
    class SharedChannels;
    void setArgvAndPrefs(const std::vector<std::string> &argv,
                         const std::map<std::string, std::string> &prefs);

    std::unique_ptr<script::Interp> m_interp;
    std::string m_name, m_file, m_info;
    PluginCapabilities m_caps;
    PluginLimits m_limits;
};

// createPluginInterp: locates the plugin (LocatePlugin), makes its interpreter (full when
// `allow`, else safe), runs its script at global level and sets ::WhoAmI, ::WhoAmIFull and
// ::Info. Returns nullptr when no plugin file is found; throws PluginError when the script
// fails (the message names the file and line).
std::shared_ptr<PluginInstance> createPluginInterp(const std::string &name,
                                                   const std::string &info, bool allow);

// The limits of a new safe instance's calls (tests lower them).
void setDefaultPluginLimits(const PluginLimits &limits);
PluginLimits defaultPluginLimits();

} // namespace kelvo::plugins
