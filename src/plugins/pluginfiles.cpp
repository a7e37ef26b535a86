/*
 * Finds plugin files and reads their headers as plain text, without running the plugin code.
 * LocatePlugin resolves one name to the first qualifying candidate and collects its declared
 * options, while listPlugins scans the search directories for files with the marker line.
 * Directories from PluginSearchPath pass through normalize before use, because some are relative
 * to the working directory. printPlugins formats the list, and printPlugin shows a single file or
 * falls back to that list.
 */
#include "plugins/pluginfiles.h"

#include "archive/appfiles.h"
#include "script/tcllist.h"

#include <algorithm>
#include <filesystem>
#include <fnmatch.h>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace kelvo::plugins {

// The order also decides identity: names of which neither sorts before the other share one entry
// in PluginList.
bool DictionaryLess::operator()(const std::string &a, const std::string &b) const
{
    return script::dictionaryLess(a, b);
}

// Works on the text of the path, so ".." is folded without resolving symbolic links. With /work as
// the working directory, "./plugins/" becomes "/work/plugins"; the size check keeps a lone "/"
// intact.
static std::string normalize(const std::string &path)
{
    std::error_code ec;
    fs::path p = fs::absolute(path, ec).lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// The order is the precedence LocatePlugin uses for relative names.
std::vector<std::string> PluginSearchPath()
{
    const std::string exe = archive::executablePath();
    const std::string exeDir = fs::path(exe).parent_path().string();
    return {".", "./plugins", exeDir, exeDir + "/plugins", archive::appRoot() + "/plugins"};
}

static bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

static std::string trim(std::string_view s, std::string_view chars = " \t\r\n\f\v")
{
    const size_t b = s.find_first_not_of(chars);
    if (b == std::string_view::npos)
        return {};
    const size_t e = s.find_last_not_of(chars);
    return std::string(s.substr(b, e - b + 1));
}

static bool qualifies(const std::string &path)
{
    if (!archive::isFile(path) || !archive::isReadable(path))
        return false;
    const auto head = archive::readHead(path, 20);
    // fnmatch returns 0 on a match. The pattern is in effect a prefix test, and its 14 fixed
    // characters fit in the 20 bytes read.
    return head && fnmatch("##Kelvo Plugin*", head->c_str(), 0) == 0;
}

// Reads "## Option <word> rest" or "## Flag <word> rest".
static bool parseDeclaration(const std::string &line, std::string_view keyword, PluginOption &opt)
{
    if (line.compare(0, keyword.size(), keyword) != 0)
        return false;
    size_t i = keyword.size();
    // Whitespace must follow the keyword, so "## Options" is not taken for "## Option".
    if (i >= line.size() || !isWhite(line[i]))
        return false;
    while (i < line.size() && isWhite(line[i]))
        ++i;
    const size_t start = i;
    while (i < line.size() && !isWhite(line[i]))
        ++i;
    if (i == start)
        return false;
    opt.name = line.substr(start, i - start);
    // Trimming colons as well drops the separator: "## Option -csvkey : key column" gives
    // "-csvkey" and "key column".
    opt.description = trim(std::string_view(line).substr(i), " \t\r\n\f\v:");
    return true;
}

PluginDescriptor LocatePlugin(const std::string &name)
{
    PluginDescriptor d;
    d.name = name;
    std::vector<std::string> candidates;
    if (fs::path(name).is_absolute()) {
        // An absolute name bypasses the search path; as with relative names, the exact spelling is
        // tried before the one with ".tcl" added.
        candidates = {name, name + ".tcl"};
    } else {
        for (const std::string &dir : PluginSearchPath()) {
            const std::string base = normalize(dir);
            candidates.push_back(base + "/" + name);
            candidates.push_back(base + "/" + name + ".tcl");
        }
    }
    // A candidate that fails the check does not end the search, so a directory or unmarked file of
    // the same name is passed over.
    for (const std::string &c : candidates) {
        if (qualifies(c)) {
            d.src = normalize(c);
            break;
        }
    }
    if (d.src.empty())
        return d;
    const auto text = archive::readFile(d.src);
    // If the read fails, the descriptor keeps its src and simply has no options.
    std::istringstream in(text.value_or(""));
    for (std::string line; std::getline(in, line);) {
        // trim also removes a carriage return, so a blank line in a CRLF file ends the header too.
        if (trim(line).empty())
            break;
        PluginOption opt;
        if (parseDeclaration(line, "## Option", opt)) {
            opt.flag = false;
            d.opts.push_back(opt);
        } else if (parseDeclaration(line, "## Flag", opt)) {
            opt.flag = true;
            d.opts.push_back(opt);
        }
    }
    return d;
}

PluginList listPlugins()
{
    PluginList list;
    std::set<std::string> seen;
    static const std::string marker = "##Kelvo Plugin :";
    for (const std::string &dir : PluginSearchPath()) {
        for (const std::string &file : archive::glob(normalize(dir), "*.tcl")) {
            const std::string path = normalize(file);
            // Search directories can coincide, for instance when the program is started from its
            // own directory; each path is handled once.
            if (!seen.insert(path).second)
                continue;
            if (!archive::isFile(path) || !archive::isReadable(path))
                continue;
            // The 200 bytes also cap the description, as it is cut from this head.
            const auto head = archive::readHead(path, 200);
            if (!head)
                continue;
            const std::string first = head->substr(0, head->find('\n'));
            if (first.compare(0, marker.size(), marker) != 0)
                continue;
            const auto text = archive::readFile(path);
            if (!text)
                continue;
            // The entry is created only after the checks above, so a rejected file adds no name to
            // the list.
            PluginListEntry &e = list[fs::path(path).stem().string()];
            std::string descr = first.substr(marker.size());
            if (!descr.empty() && descr.back() == '\r')
                descr.pop_back();
            e.descr = descr;
            // A text search, so the trailing blank matters: it keeps "proc PreProcessAll" from
            // counting as PreProcess.
            e.file = text->find("proc PreProcess ") != std::string::npos;
            e.dir = text->find("proc FileCompare ") != std::string::npos;
        }
    }
    return list;
}

void printPlugins(std::ostream &out)
{
    const PluginList list = listPlugins();
    if (list.empty()) {
        out << "No plugins found.\n";
        return;
    }
    size_t width = 0;
    for (const auto &[name, entry] : list)
        width = std::max(width, name.size());
    // Room for the two quotes: if the longest name is "sort", width is 6 and the quoted "csv" gets
    // one blank of padding.
    width += 2;
    out << "Available plugins:\n";
    for (const auto &[name, entry] : list) {
        std::string quoted = "\"" + name + "\"";
        quoted.resize(std::max(quoted.size(), width), ' ');
        out << "Plugin " << quoted << " : " << entry.descr << "\n";
    }
}

void printPlugin(std::ostream &out, const std::string &name, bool shortForm)
{
    const PluginDescriptor d = LocatePlugin(name);
    const auto text = d.src.empty() ? std::nullopt : archive::readFile(d.src);
    // Reached for an unknown name and also for a file that cannot be read.
    if (!text) {
        printPlugins(out);
        return;
    }
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        const std::string t = trim(line);
        // A blank line ends the short form just as code does.
        if (shortForm && (t.empty() || t[0] != '#'))
            break;
        out << t << "\n";
    }
}

} // namespace kelvo::plugins
