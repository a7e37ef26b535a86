/*
 * Finds the revision system responsible for a name by trying one rule per system until one
 * matches. Most rules look for a marker the system leaves in the tree and then for its client on
 * the search path; ClearCase and Perforce are recognised by running their clients and judging the
 * answer. Successful answers for non-empty names go into a process-wide cache that is consulted
 * before the rules are tried again.
 */
#include "rev/detect.h"

#include "rev/p4.h"
#include "rev/runner.h"
#include "script/paths.h"

#include <filesystem>
#include <map>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kelvo::rev {

namespace {

std::map<std::string, std::string> &detectionCache()
{
    static std::map<std::string, std::string> cache;
    return cache;
}

bool exists(const std::string &path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as existing. The
    // error_code overloads report failure as false instead of throwing.
    return fs::exists(fs::symlink_status(path, ec)) || fs::exists(path, ec);
}

bool isDirectory(const std::string &path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The current directory by its absolute name, so that a search from it climbs to the top of
// a working tree also when the program was started in a subdirectory.
std::string currentDirectory()
{
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return ec ? std::string(".") : cwd.string();
}

// The directory a rule looks at: the current directory for an empty name, the name itself
// when it is a directory, else the directory that holds it.
std::string startDirectory(const std::string &name)
{
    if (name.empty())
        return currentDirectory();
    if (isDirectory(name))
        return name;
    return script::fileDirname(name);
}

// Unlike startDirectory, this treats a directory like a file: "src/lib" gives "src" even when
// "lib" is a directory.
std::string containingDirectory(const std::string &name)
{
    return name.empty() ? currentDirectory() : script::fileDirname(name);
}

bool onPath(const char *program)
{
    return findProgram(program).has_value();
}

bool clearcaseDetect(const std::string &name)
{
    if (!onPath("cleartool"))
        return false;
    Command c{"cleartool", {"pwv", "-s"}};
    c.directory = containingDirectory(name);
    // Detection waits for this answer, so the limit keeps a hanging client from blocking it
    // indefinitely.
    c.timeout = std::chrono::seconds(30);
    const RunResult r = runCommand(c);
    // Outside a view the command can succeed and print "** NONE **", so the exit status alone does
    // not decide.
    return !r.failed() && r.resultText() != "** NONE **";
}

bool perforceDetect(const std::string &name)
{
    if (!onPath("icmp4") || !onPath("csh"))
        return false;
    Command c = P4::icmp4({"have"}, {name});
    c.timeout = std::chrono::seconds(30);
    const RunResult r = runCommand(c);
    // A successful run is not enough; the output must also list the file.
    return !r.failed() && P4::haveListsFile(r.out);
}

bool rcsDetect(const std::string &name)
{
    if (!onPath("rcs"))
        return false;
    const std::string dir = containingDirectory(name);
    // An RCS directory beside the file suffices, without checking that it holds this file's
    // history. The ",v" test needs a name, since an empty one would look for a file called ",v".
    return isDirectory(dir + "/RCS") || (!name.empty() && exists(name + ",v"));
}

} // namespace

const std::vector<std::string> &systemKeys()
{
    // The order decides when several systems recognise the same name, because the first match
    // wins.
    static const std::vector<std::string> keys = {"GIT", "FOSSIL", "HG", "BZR", "P4",
                                                  "RCS", "CVS",    "SVN", "CT"};
    return keys;
}

bool SearchUpwardsFromFile(const std::string &name, const std::vector<std::string> &candidates)
{
    std::string dir = startDirectory(name);
    // The climb ends at a directory that is missing or may not be searched, even if a marker lies
    // further up.
    while (isDirectory(dir) && ::access(dir.c_str(), X_OK) == 0) {
        for (const std::string &c : candidates)
            if (exists(dir + "/" + c))
                return true;
        const std::string parent = script::fileDirname(dir);
        // The top is its own parent ("/", or "." for a relative name); without this test the loop
        // would never end there.
        if (parent == dir)
            break;
        dir = parent;
    }
    return false;
}

bool detectSystem(const std::string &key, const std::string &name)
{
    if (key == "GIT")
        return SearchUpwardsFromFile(name, {".git"}) && onPath("git");
    if (key == "FOSSIL")
        return SearchUpwardsFromFile(name, {"_FOSSIL_", ".fslckout", ".fos"}) && onPath("fossil");
    if (key == "HG")
        return SearchUpwardsFromFile(name, {".hg"}) && onPath("hg");
    if (key == "BZR")
        return SearchUpwardsFromFile(name, {".bzr"}) && onPath("bzr");
    if (key == "SVN")
        return SearchUpwardsFromFile(name, {".svn"}) && onPath("svn");
    // Only the starting directory is checked, with no climb, because CVS keeps its own directory
    // in each directory of a working tree.
    if (key == "CVS")
        return isDirectory(startDirectory(name) + "/CVS") && onPath("cvs");
    if (key == "RCS")
        return rcsDetect(name);
    if (key == "CT")
        return clearcaseDetect(name);
    if (key == "P4")
        return perforceDetect(name);
    // An unknown key matches nothing, so an unknown preference just falls through to the default
    // order.
    return false;
}

std::string detectRevSystem(const std::string &name, const std::string &preference)
{
    if (!name.empty()) {
        // Checked before the cache, so a name deleted since it was remembered gives an empty
        // answer.
        if (!exists(name))
            return std::string();
        const auto it = detectionCache().find(name);
        // A remembered answer is returned whatever the preference is now.
        if (it != detectionCache().end())
            return it->second;
    }
    std::vector<std::string> order;
    if (!preference.empty())
        order.push_back(preference);
    std::set<std::string> probed;
    order.insert(order.end(), systemKeys().begin(), systemKeys().end());
    for (const std::string &key : order) {
        // The preferred key occurs again in the default list and is skipped there: "HG" gives HG,
        // GIT, FOSSIL, BZR and so on.
        if (!probed.insert(key).second)
            continue;
        if (detectSystem(key, name)) {
            // An empty name stands for the current directory, which can change, so its answer is
            // not stored.
            if (!name.empty())
                detectionCache()[name] = key;
            return key;
        }
    }
    return std::string();
}

void forgetDetections()
{
    detectionCache().clear();
}

} // namespace kelvo::rev
