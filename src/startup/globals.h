#pragma once

// The global start-up state of the process.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::plugins {
class PluginInstance;
}

namespace kelvo::startup {

struct StartupState
{
    std::vector<std::string> argv; // the process arguments, without the program name
    int argc = 0;
    bool debug = false;
    std::string diffver = "Version Unknown";
    bool autoclose = false;
    int ignorenewline = 0;                          // 0, 1 (-nonewline) or 2 (-nonewline+)
    std::map<std::string, std::string> defaultopts; // per-window defaults from the command line
    // The plugin instance of -plugin, shared by every window opened from the command line
    // (its name, info and privilege are in defaultopts).
    std::shared_ptr<plugins::PluginInstance> defaultPlugin;
    std::vector<std::string> diffWindows;           // registered top-level windows
    std::string tmpdir;
    std::string printFont;
    int exitStatus = 0; // the status the process ends with (1 after a failed headless print)
};

StartupState &globals();

} // namespace kelvo::startup
