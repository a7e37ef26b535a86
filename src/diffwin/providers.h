#pragma once

// Where features plug into the diff window. Each feature offers its operations as one provider,
// a struct of operations named by what they do. The composition root (app/) fills them once at
// start-up, before the first window is built, by calling each feature folder's install(); tests
// set their own. Start-up dispatch, the open commands and the window all ask the same provider.
//
// An unset operation means the feature is absent: a menu entry, button or key that would call
// it is present but disabled, so the window never offers an action it cannot carry out.

#include <QPoint>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QWidget;

namespace kelvo::diffwin {

class DiffWindow;

using WindowOp = std::function<void(DiffWindow &)>;

// Running, printing and re-running a comparison (this folder).
struct ComparisonProvider
{
    WindowOp runComparison;   // one run in the window, synchronous
    WindowOp rerunComparison; // "Redo Diff": the run again, keeping the lines in view
    WindowOp openPrintDialog; // "Print Pdf..."
    // The print that follows a run started with -print; true when the file was written.
    std::function<bool(DiffWindow &)> printQuietly;
};

// Stepping through changes and the overview map (this folder).
struct NavigationProvider
{
    std::function<void(DiffWindow &, int direction)> stepToChange; // +1 next, -1 previous
    // A widget for the map's column (the window pads it vertically).
    std::function<QWidget *(DiffWindow &)> createMap;
};

// Choosing what the window compares: File menu, "Paste Patch" and drops (this folder).
struct OpeningProvider
{
    std::function<void(DiffWindow &, bool forget)> chooseBoth;
    WindowOp chooseLeft, chooseRight, chooseAncestor, chooseConflict, choosePatch, chooseRevision;
    WindowOp pastePatch;
    // Drops of file lists on a side ("left", "right") or elsewhere ("any"). Unset: the window
    // accepts no drops.
    std::function<void(DiffWindow &, const std::string &side, const std::vector<std::string> &)>
        dropFiles;
};

// Revision control: detection, revision mode, and the toolbar's revision commands.
struct RevisionProvider
{
    // The system's key ("GIT", "SVN", ...) of a file or directory, or empty for none; a
    // non-empty `preferred` system is tried first.
    std::function<std::string(const std::string &path, const std::string &preferred)>
        detectSystem;
    // The window compares `file` with its revisions in `system`.
    std::function<void(DiffWindow &, const std::string &system, const std::string &file)>
        enterRevisionMode;
    // Input preparation of a run: revisions fetched into temporary files, and their removal.
    // A failure throws std::runtime_error with the message for the user.
    WindowOp fetchRevisions, removeRevisions;
    // Review mode: the working tree's pending changes as patch text (throws like above).
    std::function<std::string(DiffWindow &)> fetchPatch;
    WindowOp showLog, revertFile, commitFile;
};

// Plugins and preprocessing rules.
struct PluginProvider
{
    WindowOp preprocessInputs, removePreprocessed; // plugin preparation of both inputs
    WindowOp editPlugins, editPreprocessing;       // their dialogs
};

struct MergeProvider
{
    WindowOp openMergeWindow;
    // Whether the window may go although its merge result is not saved: asks the user then.
    // Unset: nothing to lose.
    std::function<bool(DiffWindow &)> confirmClose;
};

// Edit mode.
struct EditingProvider
{
    WindowOp allowEditing;
    WindowOp resetEditing;  // the editing state of a new run (off on both sides)
    WindowOp forbidEditing; // no side may be edited. Unset: the session's flags are set to -1
    // The editing entries of a line-number pop-up menu (copy and delete rows and blocks,
    // save); returns whether it added any. `block` is empty for a click outside a block or on
    // selected text; `pos` is the click in the clicked pane's viewport.
    std::function<bool(QMenu *, DiffWindow &, int side, std::optional<int> block, QPoint pos)>
        addMenuEntries;
    // Before a window goes (Close, Quit, the window manager): whether edits that were not saved
    // may be lost, asking the user when there are any. Unset: windows go without asking.
    std::function<bool(DiffWindow &)> confirmClose;
    // The same before the panes are filled anew (Redo Diff, other files, a drop).
    std::function<bool(DiffWindow &)> confirmRerun;
};

// Manual alignment.
struct AlignmentProvider
{
    WindowOp clearAlignment;
    // The alignment entry of a line-number pop-up menu; returns whether it added one.
    std::function<bool(QMenu *, DiffWindow &, int side, QPoint pos)> addMenuEntries;
};

// The table view: builds the table into the window. Unset: "Table Diff" is disabled and
// windows are built with text panes.
struct TableProvider
{
    WindowOp layOutTable; // the table view's widgets in the window being built
};

// The process's windows, kept by the composition root.
struct WindowsProvider
{
    // A window that keeps the process alive, by name.
    std::function<void(const std::string &name)> registerWindow;
    // Closing a window by name, or every window with "all" (Quit). Unset: Close and the window
    // manager's close button dispose of the window alone, and Quit is disabled.
    std::function<void(const std::string &name)> closeWindow;
};

// The Options menu's dialogs and saving the preferences.
struct SettingsProvider
{
    WindowOp chooseFont, chooseColours, saveDefaults;
};

// Text search: fills the Search menu.
struct SearchProvider
{
    std::function<void(DiffWindow &, QMenu *)> fillMenu;
};

// Windows of other features opened from the Tools menu.
struct ToolWindowsProvider
{
    std::function<void()> openDirectoryWindow, openClipboardWindow, openRegistryWindow;
};

struct HelpProvider
{
    std::function<void()> showGeneral, showTutorial, showAbout;
    std::function<void(const std::string &file)> showDocument;
};

struct DebugProvider
{
    std::function<void()> editProcedures; // "Edit": the procedure editor
    std::function<void()> switchEngine;   // the engine's alternative implementation
    std::function<void()> showConsole;    // shown when the debug key sequence is typed
};

struct Providers
{
    ComparisonProvider comparison;
    NavigationProvider navigation;
    OpeningProvider opening;
    RevisionProvider revision;
    PluginProvider plugins;
    MergeProvider merge;
    EditingProvider editing;
    AlignmentProvider alignment;
    TableProvider table;
    WindowsProvider windows;
    SettingsProvider settings;
    SearchProvider search;
    ToolWindowsProvider tools;
    HelpProvider help;
    DebugProvider debug;
    // Run in order at the end of makeDiffWin: where features add their pane bindings (zoom
    // balloon, pop-up menus, alignment drag, text search).
    std::vector<WindowOp> bindWindow;
};

Providers &providers();

// What this folder provides: comparison, navigation, opening and the settings it saves.
void install(Providers &providers);

} // namespace kelvo::diffwin
