#pragma once

// Where the rest of the program plugs into the diff window. Each hook is an operation that
// another layer provides (running a comparison, opening files, the merge window, help...).
// They are set once at start-up, before the first window is built. A menu entry, button or
// key whose hook is unset when the window is built is present but disabled: the window
// never offers an action it cannot carry out.

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QWidget;

namespace kelvo::diffwin {

class DiffWindow;

struct DiffWinHooks
{
    using WindowOp = std::function<void(DiffWindow &)>;

    // ---- running a comparison ----------------------------------------------------------
    WindowOp doDiff; // one comparison run in the window (synchronous)

    // ---- input preparation (called by prepareFiles / cleanupFiles) ---------------------
    WindowOp prepareRev, cleanupRev;       // revision files fetched into temporary files
    WindowOp preparePlugin, cleanupPlugin; // plugin preprocessing of both inputs

    // ---- window lifetime ---------------------------------------------------------------
    // Called with the window name after the window is registered (e.g. the diffWindows list).
    std::function<void(const std::string &name)> registerToplevel;
    // Closing: the window name, or "all" (Quit). Unset: Close and the window manager's
    // close button dispose of the window alone, and Quit is disabled.
    std::function<void(const std::string &name)> cleanupAndExit;

    // ---- File menu ---------------------------------------------------------------------
    std::function<void(DiffWindow &, bool forget)> openBoth;
    WindowOp openLeft, openRight, openAncestor, openConflict, openPatch, openRev;
    WindowOp doPrint;

    // ---- Options menu ------------------------------------------------------------------
    WindowOp makeFontWin, EditPrefPreprocess, EditPrefPlugins, makePrefWin, saveOptions;

    // ---- Search menu: fills the menu with the text-search entries ----------------------
    std::function<void(DiffWindow &, QMenu *)> searchMenu;

    // ---- Tools menu --------------------------------------------------------------------
    std::function<void()> makeDirDiffWin, makeClipDiffWin, makeRegistryWin;
    WindowOp makeMergeWin, allowEdit, doPastePatch, clearAlign;

    // ---- Help menu ---------------------------------------------------------------------
    std::function<void()> makeHelpWin, makeTutorialWin, makeAboutWin;
    std::function<void(const std::string &file)> makeDocWin;

    // ---- toolbar and window keys -------------------------------------------------------
    WindowOp revLog, revRevert, revCommit;
    std::function<void(DiffWindow &, int direction)> findDiff; // +1 next, -1 previous

    // ---- layout parts made by other layers ---------------------------------------------
    // The overview map: a widget for the map's column (the window pads it vertically).
    std::function<QWidget *(DiffWindow &)> createMap;
    // The table view: builds the table into the window (view "table"). Unset: "Table Diff"
    // is disabled and windows are built with text panes.
    WindowOp buildTableView;
    // Drops of file lists on a side ("left", "right") or elsewhere ("any"). Unset: the window
    // accepts no drops.
    std::function<void(DiffWindow &, const std::string &side, const std::vector<std::string> &)>
        fileDrop;
    // Editing state of a new window (editing off on both sides).
    WindowOp resetEdit;
    // Editing not allowed on either side (conflict preparation). Unset: prepareConflict sets
    // leftEdit and rightEdit to -1 itself.
    WindowOp disallowEdit;
    // Run at the end of makeDiffWin, in order: where other layers add their pane bindings
    // (zoom balloon, pop-up menus, alignment drag, text search).
    std::vector<WindowOp> windowBuilt;

    // ---- Debug menu --------------------------------------------------------------------
    std::function<void()> procEditor;   // "Edit": the procedure editor
    std::function<void()> switchEngine; // the engine's alternative implementation
    std::function<void()> showConsole;  // shown when the debug key sequence is typed
};

DiffWinHooks &hooks();

} // namespace kelvo::diffwin
