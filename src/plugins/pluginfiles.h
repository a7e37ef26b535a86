#pragma once

// Finding, listing and printing plugin files. A plugin file starts with the marker
// "##Kelvo Plugin"; its header (up to the first blank line) may declare command-line options
// with "## Option -name : text" and "## Flag -name : text" lines.

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace kelvo::plugins {

struct PluginOption
{
    std::string name; // with its leading dash, e.g. "-csvkey"
    bool flag = false; // true: takes no value
    std::string description;
};

struct PluginDescriptor
{
    std::string name; // as asked for
    std::string src;  // full path of the plugin file; empty when none was found
    std::vector<PluginOption> opts;
};

struct PluginListEntry
{
    std::string descr; // from the marker line, leading blank included
    bool file = false; // defines PreProcess
    bool dir = false;  // defines FileCompare
};

// Ordered by name in dictionary order.
struct DictionaryLess
{
    bool operator()(const std::string &a, const std::string &b) const;
};
using PluginList = std::map<std::string, PluginListEntry, DictionaryLess>;

// ".", "./plugins", the executable's directory, "plugins" beside it, and the application's
// own "plugins" directory.
std::vector<std::string> PluginSearchPath();

PluginDescriptor LocatePlugin(const std::string &name);
PluginList listPlugins();
void printPlugins(std::ostream &out);
// Prints the plugin file with each line trimmed; with shortForm only the leading comment.
// An unknown name prints the plugin list instead.
void printPlugin(std::ostream &out, const std::string &name, bool shortForm = false);

} // namespace kelvo::plugins
