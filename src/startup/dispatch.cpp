/*
 * Chooses the first window or windows for a parsed command line and starts their comparisons
 * through WindowHost. dispatch() tests the modes in order of precedence: clip, directories,
 * review, files taken one at a time, then a pair; the first three return at once. Windows are
 * known here only by the name the host returned, and their state is read and written through
 * session fields. The host must be initialised before the first window is made.
 */
#include "startup/dispatch.h"

#include "startup/globals.h"
#include "startup/preferences.h"
#include "script/paths.h"
#include "script/tcllist.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace kelvo::startup {

namespace {

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void setSide(WindowHost &host, const std::string &w, const std::string &side,
             const std::string &file)
{
    host.setSideFile(w, side == "left", file);
}

// With -nodiff the window is left ready for the user to start the comparison; otherwise it is
// queued, not run within this call.
void runOrEnable(WindowHost &host, const std::string &w, bool nodiff)
{
    if (nodiff)
        host.enableRedo(w);
    else
        host.scheduleDoDiff(w);
}

} // namespace

std::string dispatchEmpty(WindowHost &host)
{
    host.init();
    const std::string w = host.makeDiffWin();
    host.showNewWindow(w);
    return w;
}

std::string dispatch(const StartupRequest &request, WindowHost &host)
{
    const CommandLine &cl = request.commandLine;
    const OptionTable &t = cl.table;
    // A copy, because a directory entry may be replaced below by a file inside it while the
    // request stays unchanged.
    std::vector<std::string> files = cl.files;

    if (t.optIsGiven("-server"))
        host.registerRemoteControl();
    host.init();
    if (t.optIsGiven("-nocdiff"))
        host.useReferenceEngine();

    // Wins over any files and over -dir, so nothing after this point is looked at.
    if (t.optIsGiven("-clip"))
        return host.makeClipDiffWin();

    const size_t n = files.size();
    if (n == 0 && t.optIsGiven("-dir"))
        return host.makeDirDiffWin("", "");
    // One directory fills both sides. Standard input is excluded first, as "-" is no path to test.
    if (n == 1 && files[0] != "-" && host.fileIsDirectory(files[0]))
        return host.makeDirDiffWin(files[0], files[0]);
    if (n >= 2) {
        const bool dir0 = host.fileIsDirectory(files[0]), dir1 = host.fileIsDirectory(files[1]);
        if (dir0 && dir1)
            return host.makeDirDiffWin(files[0], files[1]);
        // A directory and a file: the file is compared with its namesake in the directory
        // when there is one (without, the comparison says that a side is a directory).
        if (dir0 != dir1 && !t.optIsGiven("-foreach")) {
            // A reference into files, so assigning to it changes what the left or right side
            // receives later. "/a/dir" with "/b/x.c" becomes "/a/dir/x.c" if that is a regular
            // file, and the order of the sides is kept.
            std::string &directory = dir0 ? files[0] : files[1];
            const std::string &file = dir0 ? files[1] : files[0];
            const std::string namesake =
                (fs::path(directory) / fs::path(file).filename()).string();
            std::error_code ec;
            if (fs::is_regular_file(namesake, ec))
                directory = namesake;
        }
    }

    std::string w = host.makeDiffWin();
    host.showNewWindow(w);

    const bool nodiff = t.optIsGiven("-nodiff");
    bool browse = t.optIsGiven("-browse");
    const bool patch = t.optIsGiven("-patch");

    // The files only narrow the review here and are passed on as one Tcl list; with no files the
    // list is empty. An empty patchFile and patchData clear whatever the window held.
    if (t.optIsGiven("-review")) {
        const std::string system = host.detectRevSystem("", request.preferredRevSystem);
        host.setSessionField(w, "modetype", system);
        host.setSessionField(w, "mode", "patch");
        host.setSessionField(w, "patchFile", "");
        host.setSessionField(w, "patchData", "");
        std::vector<std::string> review(files.begin(), files.end());
        host.setSessionField(w, "reviewFiles", script::mergeList(review));
        Pref().set("toolbar", "1");
        host.scheduleDoDiff(w);
        return w;
    }

    // The first file uses the window already made above, later ones make their own. w follows
    // along, so the last window is the one returned.
    if (n == 1 || t.optIsGiven("-foreach")) {
        bool handled = false;
        for (size_t i = 0; i < n; ++i) {
            const std::string &file = files[i];
            if (i > 0) {
                w = host.makeDiffWin();
                host.showNewWindow(w);
            }
            // Conflict mode is tested first, so a conflict file is taken neither for a patch nor
            // for a file under revision control.
            if (host.sessionField(w, "mode") == "conflict") {
                host.startConflictDiff(w, file);
                host.scheduleDoDiff(w);
                handled = true;
                continue;
            }
            // A patch is viewed as one even inside a work tree, where it is most often made
            // (and is seldom under revision control itself).
            const bool patchFile =
                patch || endsWith(file, ".diff") || endsWith(file, ".patch") || file == "-";
            // Asking to browse means the user wants to choose the other file, so no revision
            // system is looked for.
            if (!browse && !patchFile) {
                const std::string system =
                    host.detectRevSystem(file, request.preferredRevSystem);
                if (!system.empty()) {
                    host.startRevMode(w, system, file);
                    runOrEnable(host, w, nodiff);
                    handled = true;
                    continue;
                }
            }
            setSide(host, w, "left", file);
            if (patchFile) {
                host.setSessionField(w, "mode", "patch");
                host.setSessionField(w, "patchFile", file);
                host.setSessionField(w, "patchData", "");
                // A patch needs no second file, so the file dialog is dropped.
                browse = false;
                runOrEnable(host, w, nodiff);
                handled = true;
            }
        }
        // Not handled means that only the left side was filled, or that there were no files;
        // -browse can then ask for what is missing.
        if (handled)
            return w;
    } else if (n >= 2) {
        setSide(host, w, "left", files[0]);
        setSide(host, w, "right", files[1]);
        runOrEnable(host, w, nodiff);
    }

    if (browse) {
        const bool leftSet = host.sessionField(w, "leftOK") == "1";
        const bool rightSet = host.sessionField(w, "rightOK") == "1";
        if (!leftSet && !rightSet)
            host.openBoth(w);
        else if (!leftSet)
            host.openLeft(w);
        else if (!rightSet)
            host.openRight(w);
        // The fields are read again because the dialogs above may have filled a side. A left file
        // alone in a directory with a CVS folder can still be compared with its repository
        // version.
        if (host.sessionField(w, "leftOK") == "1" && host.sessionField(w, "rightOK") != "1") {
            const std::string left = host.sessionField(w, "leftFile");
            std::error_code ec;
            if (fs::exists(fs::path(script::fileDirname(left)) / "CVS", ec) &&
                host.askYesNo("Diff", "Do CVS diff?")) {
                host.setSessionField(w, "leftOK", "0");
                host.startRevMode(w, "CVS", left);
                host.scheduleDoDiff(w);
            }
        }
    }
    return w;
}

} // namespace kelvo::startup
