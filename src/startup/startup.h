#pragma once

#include "startup/commandline.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kelvo::startup {

// What the command line asks the first window to be, read by the dispatcher.
struct StartupRequest
{
    CommandLine commandLine;
    std::string preferredRevSystem = "GIT"; // "SVN" with -svn, else "CVS" with -cvs
};

// Steps of parseCommandLine up to the choice of the first window: options, global switches,
// preprocessing rules from the command line, revision values, plugin listings. Ends the process
// (by throwing CommandLineExit) where the command line says so.
void readCommandLine(StartupRequest &request, const std::vector<std::string> &args,
                     const std::string &cwd);

class WindowHost;
using HostFactory = std::function<std::unique_ptr<WindowHost>()>;

// The program's entry: preferences, command line, then the first window made by the host, and
// the event loop. Without a host factory it ends after reading the command line.
int run(int argc, char **argv, const HostFactory &makeHost = {});

} // namespace kelvo::startup
