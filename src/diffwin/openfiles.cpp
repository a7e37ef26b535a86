/*
 * Lets the user choose what to compare, through file dialogs, the clipboard or dropped files,
 * writes the choice into the window's session and starts the comparison through the provider
 * table. The doOpen functions only ask and store; the open functions call them, then set the mode
 * and run. mayReplaceFiles is asked before the session's files are overwritten, and a refusal ends
 * the command. FileIsDirectory stands apart: it tests a path and may mount it as an archive.
 */
#include "diffwin/openfiles.h"

#include "archive/appfiles.h"
#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "diffwin/sessionops.h"
#include "script/paths.h"
#include "startup/preferences.h"
#include "toolkit/dialogs.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <filesystem>

namespace kelvo::diffwin {

using toolkit::Dialogs;

// With no comparison callback installed this does nothing, and the session keeps the files and
// mode already set.
static void runDiff(DiffWindow &window)
{
    if (providers().comparison.runComparison)
        providers().comparison.runComparison(window);
}

// Plain mode: no revision, conflict or patch mode, no merge output.
static void plainMode(DiffSession &s)
{
    s.mode.clear();
    s.mergeFile.clear();
}

static void errorBox(DiffWindow &window, const QString &text)
{
    Dialogs::instance().ask(&window, Dialogs::Icon::Error, "Kelvo Error", text,
                            Dialogs::Buttons::Ok);
}

std::string myOpenFile(QWidget *parent, const QString &title, const std::string &startDir)
{
    // The file dialogs list only the real file system; a start directory inside a mounted
    // archive is replaced by the current directory.
    std::string dir = startDir;
    // The error-code overload makes a missing or unreadable path count as no directory instead of
    // throwing. An empty start directory skips the test and is passed on as it is.
    std::error_code ec;
    if (!dir.empty() && !std::filesystem::is_directory(dir, ec))
        dir = QDir::currentPath().toStdString();
    return Dialogs::instance().openFile(parent, title, QString::fromStdString(dir)).toStdString();
}

static void setSide(DiffSession &s, int side, const std::string &file)
{
    session::setSideFile(s, side == 1 ? session::Side::Left : session::Side::Right, file);
}

static bool doOpenSide(DiffWindow &window, int side, bool forget)
{
    DiffSession &s = window.session();
    const std::optional<std::string> &own = side == 1 ? s.leftDir : s.rightDir;
    const std::optional<std::string> &other = side == 1 ? s.rightDir : s.leftDir;
    std::string dir;
    // With forget set, the side's own directory is passed over in favour of the other side's. With
    // left in /a and right in /b, the right dialog then starts in /a.
    if (!forget && own)
        dir = *own;
    else if (other)
        dir = *other;
    else
        dir = QDir::currentPath().toStdString();
    const std::string file =
        myOpenFile(&window, side == 1 ? "Select left file" : "Select right file", dir);
    // The replace question comes only after a file was chosen, so a cancelled dialog asks nothing
    // more. Both tests precede setSide, which leaves the session untouched on false.
    if (file.empty() || !mayReplaceFiles(window))
        return false;
    setSide(s, side, file);
    window.sessionChanged();
    return true;
}

bool doOpenLeft(DiffWindow &window, bool forget)
{
    return doOpenSide(window, 1, forget);
}

bool doOpenRight(DiffWindow &window, bool forget)
{
    return doOpenSide(window, 2, forget);
}

bool doOpenAncestor(DiffWindow &window)
{
    DiffSession &s = window.session();
    std::string dir;
    if (!s.ancestorFile.empty())
        dir = script::fileDirname(s.ancestorFile);
    else if (s.leftDir)
        dir = *s.leftDir;
    else if (s.rightDir)
        dir = *s.rightDir;
    else
        dir = QDir::currentPath().toStdString();
    const std::string file = myOpenFile(&window, "Select ancestor file", dir);
    if (file.empty() || !mayReplaceFiles(window))
        return false;
    s.ancestorFile = file;
    return true;
}

// The forget flag reaches only the right dialog, which then starts in the directory of the left
// file just chosen. Cancelling the right dialog keeps the new left file in the session but runs no
// comparison.
void openBoth(DiffWindow &window, bool forget)
{
    if (!doOpenLeft(window, false))
        return;
    if (!doOpenRight(window, forget))
        return;
    plainMode(window.session());
    runDiff(window);
}

void openLeft(DiffWindow &window)
{
    if (!doOpenLeft(window))
        return;
    plainMode(window.session());
    runDiff(window);
}

void openRight(DiffWindow &window)
{
    if (!doOpenRight(window))
        return;
    plainMode(window.session());
    runDiff(window);
}

void openAncestor(DiffWindow &window)
{
    if (doOpenAncestor(window))
        runDiff(window);
}

void openConflict(DiffWindow &window)
{
    if (!doOpenRight(window))
        return;
    startConflictDiff(window, window.session().rightFile.value_or(""));
    // Cleared after startConflictDiff, so that no merge output name is set when the comparison
    // starts, whatever that call left there.
    window.session().mergeFile.clear();
    runDiff(window);
}

// A patch is shown as it is: whitespace, case and empty lines all count.
static void patchPreferences()
{
    // These go into the shared preferences, not the session, so they stay in force after the patch
    // has been shown.
    startup::Preferences &prefs = startup::Pref();
    prefs.set("ignore", " ");
    prefs.set("nocase", "0");
    prefs.set("noempty", "0");
}

void openPatch(DiffWindow &window)
{
    if (!doOpenLeft(window))
        return;
    DiffSession &s = window.session();
    s.mode = "patch";
    patchPreferences();
    s.patchFile = s.leftFile.value_or("");
    // patchFile and patchData are set as a pair, one filled and the other emptied; doPastePatch
    // does the reverse. Otherwise a patch pasted earlier would remain beside the file chosen now.
    s.patchData = std::string();
    runDiff(window);
}

void doPastePatch(DiffWindow &window)
{
    // An empty text is no patch either: with no text the window would show the revision
    // system's pending changes instead.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText() || data->text().isEmpty()) {
        errorBox(window, "Could not retreive clipboard");
        return;
    }
    if (!mayReplaceFiles(window))
        return;
    const std::string text = data->text().toStdString();
    DiffSession &s = window.session();
    s.mode = "patch";
    patchPreferences();
    s.patchFile = std::string();
    s.patchData = text;
    runDiff(window);
}

void openRev(DiffWindow &window)
{
    DiffSession &s = window.session();
    // A file that turns out not to be under revision control leaves the window as it was.
    const auto dir = s.rightDir;
    const auto file = s.rightFile;
    const auto label = s.rightLabel;
    const int ok = s.rightOK;
    // The copies above must be taken before doOpenRight overwrites the right side. That call has
    // also announced the new file through sessionChanged, so undoing it needs a second
    // announcement.
    auto restore = [&] {
        s.rightDir = dir;
        s.rightFile = file;
        s.rightLabel = label;
        s.rightOK = ok;
        window.sessionChanged();
    };
    if (!doOpenRight(window))
        return;
    const std::string chosen = s.rightFile.value_or("");
    const RevisionProvider &h = providers().revision;
    if (!h.detectSystem || !h.enterRevisionMode) {
        restore();
        errorBox(window, "Revision control is not available in this build.");
        return;
    }
    const std::string system = h.detectSystem(chosen, {});
    if (system.empty()) {
        restore();
        errorBox(window, "Could not figure out which revison control system \"" +
                             QString::fromStdString(chosen) + "\" is under.");
        return;
    }
    // From here on nothing is restored: both callbacks exist and a system was found, so the chosen
    // file stays.
    h.enterRevisionMode(window, system, chosen);
    s.mergeFile.clear();
    runDiff(window);
}

void fileDrop(DiffWindow &window, const std::string &side, const std::vector<std::string> &files)
{
    if (files.empty() || !mayReplaceFiles(window))
        return;
    DiffSession &s = window.session();
    // With two or more files the drop position does not matter: the first goes left, the second
    // right, and further ones are ignored. lastDrop keeps its value.
    if (files.size() >= 2) {
        setSide(s, 1, files[0]);
        setSide(s, 2, files[1]);
    } else {
        std::string target = side;
        // A drop outside the panes takes the side opposite the last single drop, or left if there
        // was none. Three such drops in a new window go left, right, left.
        if (target != "left" && target != "right")
            target = s.lastDrop && *s.lastDrop == "left" ? "right" : "left";
        // Drops on a named side are remembered too, so a drop on the left pane sends the next
        // unplaced one to the right.
        s.lastDrop = target;
        setSide(s, target == "left" ? 1 : 2, files[0]);
    }
    plainMode(s);
    window.sessionChanged();
    // The first file dropped into an empty window only fills its side; the comparison waits until
    // both sides are marked OK.
    if (s.leftOK == 1 && s.rightOK == 1)
        runDiff(window);
}

static bool hasExtension(const std::string &path, const char *ext)
{
    return std::filesystem::path(path).extension() == ext;
}

bool FileIsDirectory(const std::string &path, bool archiveCheck)
{
    // Tested first because it also answers for an archive that is already mounted, which is then
    // not mounted a second time.
    if (archive::isDirectory(path))
        return true;
    if (!hasExtension(path, ".kit") && !archiveCheck)
        return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    try {
        archive::mountArchive(path);
    } catch (const std::exception &) {
        return false; // not an archive
    }
    // An archive without entries is unmounted again, so the final test sees a plain file and the
    // result is false.
    if (archive::glob(path, "*").empty())
        archive::unmountArchive(path);
    return archive::isDirectory(path);
}

} // namespace kelvo::diffwin
