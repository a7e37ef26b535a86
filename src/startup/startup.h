#pragma once

#include "startup/commandline.h"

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

// The program's entry: preferences, command line, then the first window.
int run(int argc, char **argv);

} // namespace kelvo::startup
