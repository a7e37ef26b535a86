#pragma once

// The global start-up state of the process.

#include <map>
#include <string>
#include <vector>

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
    std::vector<std::string> diffWindows;           // registered top-level windows
    std::string tmpdir;
    std::string printFont;
    int exitStatus = 0; // the status the process ends with (1 after a failed headless print)
};

StartupState &globals();

} // namespace kelvo::startup
