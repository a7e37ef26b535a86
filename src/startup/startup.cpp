/*
 * Takes the process from main's arguments to the event loop. run() prepares the application files,
 * Tcl and the preferences, then has readCommandLine() turn the arguments into a request, which is
 * dispatched to the window host. Preferences must be loaded before the command line is read,
 * because its preprocessing rules are added to the sets found there. An option that ends the
 * process throws CommandLineExit, which run() turns into output and an exit status. Settings meant
 * for the whole process go into the single state behind globals().
 */
#include "startup/startup.h"

#include "archive/appfiles.h"
#include "plugins/pluginfiles.h"
#include "plugins/pluginhost.h"
#include "plugins/preprocessrules.h"
#include "script/tclinterp.h"
#include "script/tcllist.h"
#include "startup/dispatch.h"
#include "startup/globals.h"
#include "startup/preferences.h"

#include <filesystem>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace kelvo::startup {

StartupState &globals()
{
    static StartupState state;
    return state;
}

static void addCommandLineRules(const CommandLine &cl, Preferences &prefs)
{
    const OptionTable &t = cl.table;
    std::string sets = prefs.get("preprocessn");
    // A line is reduced to its first word that starts with the prefix.
    for (const std::string &word : t.optValues("-prefix")) {
        // With the prefix "ab" the line "x = abc + 1" becomes "abc". The \w+ wants at least one
        // more character, so a word that is just "ab" does not match.
        std::string re = "^.*?\\m(" + word + "\\w+).*$";
        if (prefs.get("nocase") == "1")
            re = "(?i)" + re;
        sets = plugins::addPreprocess(sets, "prefix", re, "\\1", "");
    }
    const std::pair<const char *, const char *> sides[] = {
        {"-preprocess", ""}, {"-preprocessleft", "left"}, {"-preprocessright", "right"}};
    for (const auto &[option, side] : sides) {
        for (const std::string &value : t.optValues(option)) {
            const auto pairs = script::splitList(value);
            if (!pairs)
                continue;
            // Items are taken two at a time as expression and substitution; an odd last one is
            // ignored, and a value that is not a valid list was skipped above.
            for (size_t i = 0; i + 1 < pairs->size(); i += 2)
                sets = plugins::addPreprocess(sets, "cmdline", (*pairs)[i], (*pairs)[i + 1],
                                              side);
        }
    }
    // Written once after all rules are collected, so watchers of the key run a single time and see
    // the complete sets.
    prefs.set("preprocessn", sets);
}

void readCommandLine(StartupRequest &request, const std::vector<std::string> &args,
                     const std::string &cwd)
{
    StartupState &g = globals();
    // Results of an earlier call are cleared first. The debug switch is not among them: once on,
    // it stays on.
    g.autoclose = false;
    g.ignorenewline = 0;
    g.defaultopts.clear();
    g.defaultPlugin.reset();

    CommandLine &cl = request.commandLine;
    cl.cwd = cwd;
    cl.prefs = &Pref();
    parseOptions(cl, args);
    const OptionTable &t = cl.table;

    if (t.optIsGiven("-svn"))
        request.preferredRevSystem = "SVN";
    else if (t.optIsGiven("-cvs"))
        request.preferredRevSystem = "CVS";

    if (t.optIsGiven("-nonewline"))
        g.ignorenewline = 1;
    // Tested after -nonewline, so 2 wins when both are given.
    if (t.optIsGiven("-nonewline+"))
        g.ignorenewline = 2;
    if (t.optIsGiven("-close"))
        g.autoclose = true;
    if (t.optIsGiven("-debug"))
        g.debug = true;

    // Has to follow parseOptions(), which fills the table these rules are read from.
    addCommandLineRules(cl, Pref());

    const std::vector<std::string> &revs = t.optValues("-r");
    // Numbered from 1 in the order given: "-r a -r b" stores doptrev1 = a and doptrev2 = b.
    for (size_t i = 0; i < revs.size(); ++i)
        cl.opts["doptrev" + std::to_string(i + 1)] = revs[i];

    if (t.optIsGiven("-pluginlist")) {
        std::ostringstream out;
        plugins::printPlugins(out);
        throw CommandLineExit{0, out.str()};
    }
    if (!t.optGet("-plugindump").empty()) {
        std::ostringstream out;
        plugins::printPlugin(out, t.optGet("-plugindump"));
        throw CommandLineExit{0, out.str()};
    }
    const std::string plugin = t.optGet("-plugin");
    if (!plugin.empty()) {
        const std::string info = t.optGet("-plugininfo");
        const bool allow = t.optIsGiven("-pluginallow");
        try {
            g.defaultPlugin = plugins::createPluginInterp(plugin, info, allow);
        } catch (const plugins::PluginError &e) {
            throw CommandLineExit{kBadCommandLine,
                                  "Error in plugin " + plugin + ": " + e.what() + "\n"};
        }
        // An empty result is a separate failure from the exception above, and here the plugin
        // listing is added to the message.
        if (!g.defaultPlugin) {
            std::ostringstream out;
            out << "Bad plugin: " << plugin << "\n";
            plugins::printPlugins(out);
            throw CommandLineExit{kBadCommandLine, out.str()};
        }
        cl.opts["pluginname"] = plugin;
        cl.opts["plugininfo"] = info;
        cl.opts["pluginallow"] = allow ? "1" : "0";
    }
    // Copied last so that the revision and plugin entries added above are included. When an exit
    // is thrown earlier, the defaults stay empty.
    g.defaultopts = cl.opts;
}

static std::string ownExecutable(const char *argv0)
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Where the /proc link cannot be read, argv[0] is used as given, which may be a relative path
    // or a bare name.
    return ec ? std::string(argv0) : self.string();
}

int run(int argc, char **argv, const HostFactory &makeHost)
{
    archive::initAppFiles(ownExecutable(argv[0]));
    if (const auto problem = archive::appFilesProblem()) {
        std::cerr << "kelvo:" << *problem << "\n";
        return 1;
    }
    script::initializeTcl(argv[0]);

    StartupState &g = globals();
    // Skips the program name, so argc in the state counts arguments only and 0 means none were
    // given.
    g.argv.assign(argv + 1, argv + argc);
    g.argc = static_cast<int>(g.argv.size());

    Pref().getOptions(preferencesFilePath(), std::cerr);

    if (g.argc == 0) {
        if (!makeHost)
            return 0;
        auto host = makeHost();
        dispatchEmpty(*host);
        return host->exec();
    }

    StartupRequest request;
    std::error_code ec;
    // If the current directory cannot be determined, cwd is an empty string and nothing is thrown.
    const std::string cwd = std::filesystem::current_path(ec).string();
    std::unique_ptr<WindowHost> host;
    try {
        if (makeHost) {
            // Validating a plugin needs the system started.
            host = makeHost();
            // The hook holds a reference to the local host pointer, so it may only be called while
            // run() is active.
            request.commandLine.init = [&host] { host->init(); };
        }
        readCommandLine(request, g.argv, cwd);
    } catch (const CommandLineExit &exit) {
        // The text goes to standard output for errors too; only the status tells them apart.
        // Returning from here also destroys the host.
        std::cout << exit.output << std::flush;
        return exit.status;
    }
    if (!host)
        return 0;
    dispatch(request, *host);
    return host->exec();
}

} // namespace kelvo::startup
