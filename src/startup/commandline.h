#pragma once

// Reading the command line: the full option list, the query, the scan of the arguments into
// options and files, and the usage listing.

#include "startup/options.h"
#include "startup/preferences.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kelvo::startup {

struct CommandLine
{
    OptionTable table;
    std::vector<std::string> files;         // absolute, normalised; "-" for standard input
    std::map<std::string, std::string> opts; // per-window defaults
    std::string optsSrc;                     // the last plugin that declared options
    std::string cwd;                         // relative names are taken against this
    Preferences *prefs = nullptr;
    // Runs the program's full initialisation; a plugin can only be validated after it.
    std::function<void()> init;
};

// Builds the option table, answers "--query", scans the arguments and prints the usage when
// asked. Every way the command line ends the process throws CommandLineExit.
void parseOptions(CommandLine &cl, const std::vector<std::string> &args);

// Registers every option of the program.
void buildOptionTable(CommandLine &cl);

// One occurrence of an option.
void optSet(CommandLine &cl, const std::string &name, const std::string &value);

// Appends the absolute path of `arg`; a name that exists nowhere ends the process.
void cmdLineAddFile(CommandLine &cl, const std::string &arg);

std::string usageText(const CommandLine &cl);
std::string queryAnswer(const OptionTable &table, const std::string &prefix);

// The validators; each throws CommandLineExit with its message.
void optValidatePositive(const std::string &name, const std::string &value);
// An integer the engine takes as its pivot: 1 to the largest int.
void optValidatePivot(const std::string &name, const std::string &value);
void optValidateNatural(const std::string &name, const std::string &value);
void optValidatePdfColor(const std::string &name, const std::string &value);
void optValidatePaper(const std::string &name, const std::string &value);

} // namespace kelvo::startup
