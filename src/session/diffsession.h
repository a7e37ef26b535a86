#pragma once

// The session record of one diff window: which inputs it compares, in which mode, with which
// per-window options, and the state that display, navigation, editing, alignment and merging
// build up. One record per window, owned by the window, copied whole by cloneDiff and dropped
// with the window. No GUI.
//
// Fields that initDiffData sets are plain members holding their defaults. Fields that do not
// exist until first set are std::optional: has_value() is "the field exists". Each group names
// the part of the program that owns it; owners may give their fields a richer shape.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::plugins {
class PluginInstance; // an interpreter running one plugin script, made by the plugin host
}

namespace kelvo::session {

// One block of a diff result: first line and line count on each side, lines 1-based. A count
// of 0 means the block is absent on that side and its line is the one it would stand before.
struct ChangeRecord
{
    int line1 = 0;
    int n1 = 0;
    int line2 = 0;
    int n2 = 0;
    friend bool operator==(const ChangeRecord &, const ChangeRecord &) = default;
};

// One entry of the change list, in display order: one highlighted change block.
struct ChangeEntry
{
    int start = 0;                            // 0-based display line of the block's first line
    int length = 0;                           // display lines the block occupies
    std::string type;                         // "change", "new1" (left only) or "new2" (right only)
    int line1 = 0, n1 = 0, line2 = 0, n2 = 0; // as in ChangeRecord; all 0 for patch headers
    friend bool operator==(const ChangeEntry &, const ChangeEntry &) = default;
};

// The state of a manual-alignment drag.
struct AlignDrag
{
    std::string state;
    int X = 0, Y = 0;
    std::string from;
    int line1 = 0, line2 = 0;
    std::string text1, text2;
    bool shift = false;
    std::string W;
};

struct DiffSession
{
    // ---- inputs and sides --------------------------------------------------------------
    // The files shown. During a run they may point at temporary files (revision, conflict,
    // plugin preparation); cleanupFiles restores them.
    std::optional<std::string> leftFile, rightFile;
    std::optional<std::string> leftDir, rightDir;     // start directories of the file dialogs
    std::optional<std::string> leftLabel, rightLabel; // text above each pane
    int leftOK = 0, rightOK = 0;                      // 1: the side has a file to compare
    // Line end found in each input: "crlf", "lf" or empty; used when saving an edited side.
    std::optional<std::string> lefttranslation, righttranslation;
    // Plugin preparation: a file to compare instead of the shown one.
    std::optional<std::string> leftFileDiff, rightFileDiff;
    // Plugin preparation: the user's file while leftFile/rightFile name the plugin's output.
    std::optional<std::string> leftFileBak, rightFileBak;

    // ---- mode and per-window options ---------------------------------------------------
    std::string mode; // "", "rev", "conflict" or "patch"
    // "rev" and review mode: the revision system's name; "conflict": "" or "Pure".
    std::optional<std::string> modetype;
    std::string view;          // "" (text panes) or "table"
    int gz = 0;                // 1: both inputs are gzip-compressed
    int limitlines = 0;        // positive: stop filling after about that many display lines
    int maxwidth = 0;          // positive: maximum column width in the table view
    std::string separatorview; // table column separator as typed (may hold backslash escapes)
    std::string separator;     // separatorview with its escapes replaced (prepareFiles)
    std::string mergeFile;     // merge output file
    std::optional<std::string> mergetranslation;           // "lf" or "crlf"
    std::string ancestorFile;                              // common ancestor of a three-way merge
    std::string conflictFile;                              // the conflict file in "conflict" mode
    std::optional<std::vector<ChangeRecord>> conflictDiff; // read from the conflict markers
    std::string printFile;                                 // PDF output file
    int printFileCmd = 0; // 1: print after the comparison and end the program
    // Plugin host: the instance (shared, so that a cloned window uses the same interpreter).
    std::shared_ptr<plugins::PluginInstance> plugin;
    std::optional<std::string> pluginname, pluginallow, plugininfo;
    std::optional<std::map<std::string, std::string>> pluginpinfo; // keys file, dir, allow
    std::optional<std::vector<std::string>> pluginargv;
    // Revision mode: the toolbar's "Rev 1" and "Rev 2" texts, the file under revision control
    // and its parsed revisions.
    std::optional<std::string> doptrev1, doptrev2;
    std::optional<std::string> RevFile;
    std::optional<std::vector<std::string>> RevRevs;
    // Patch view: the patch file ("-" for standard input; empty when the text is in patchData
    // or comes from the revision system) and pasted patch text.
    std::optional<std::string> patchFile, patchData;
    std::optional<std::vector<std::string>> reviewFiles;
    // Left start, left end, right start, right end: only that range is compared and shown.
    std::optional<std::array<int, 4>> range;
    // Preparations to undo after the run, in order: "plugin", "rev", "conflict".
    std::optional<std::vector<std::string>> cleanup;

    // ---- state built up by display and interaction -------------------------------------
    // Map and fill.
    std::optional<std::vector<ChangeEntry>> changes;
    std::optional<int> mapMax;      // display lines counted so far
    std::optional<int> mapNoChange; // 1 while changes are not recorded
    // Navigation: index of the highlighted change; -1 before the first, size after the last.
    std::optional<int> currHighLight;
    // Table view: per changed cell, the two cell texts and their inline differences.
    std::optional<std::map<std::pair<int, int>, std::vector<std::string>>> tablechanges;
    // Edit mode: -1 not allowed, 0 off, 1 on.
    std::optional<int> leftEdit, rightEdit;
    // Manual alignment: flat list of (left line, right line) pairs, a marked line per side.
    std::optional<std::vector<int>> aligns;
    std::optional<int> align1, align2;
    std::optional<std::string> aligntext1, aligntext2;
    std::optional<AlignDrag> alignDrag;
    // Separate diff: marked blocks per side ("separatetext" + side number).
    std::optional<std::string> separate1, separate2;
    std::optional<std::array<int, 2>> separatelines1, separatelines2;
    std::map<int, std::string> separatetext;
    std::optional<int> nopopup;
    // Opening files: side that received the last single dropped file.
    std::optional<std::string> lastDrop;
    // Three-way analysis: per-line relation of each side to the ancestor ("a", "c").
    std::map<int, std::string> ancestorLeft, ancestorRight;
    // Merge window.
    std::optional<int> curMerge;
    std::optional<std::string> curMergeSel;
    std::map<int, std::string> mergeSelection;
    std::optional<std::vector<std::string>> leftMergeData, rightMergeData;
    std::optional<std::string> mergeStatus;
    std::optional<std::vector<std::string>> mergeAncLines;
    // Revision mode: the log dialog's result.
    std::optional<std::string> logdialogok;
    // Plugin and preprocessing dialogs opened from this window ("edit,..." and "prefreg...").
    std::map<std::string, std::string> dialogState;

    // Per-window defaults from the command line that name no field above (for example options
    // declared by a plugin); kept so that nothing given on the command line is lost.
    std::map<std::string, std::string> extra;
};

// initDiffData: the defaults of a new window's record, then every per-window default of the
// command line (`defaultopts`, by field name) over them.
// The two sides of a comparison.
enum class Side { Left, Right };

inline constexpr Side kSides[] = {Side::Left, Side::Right};

// 0 for the left side, 1 for the right: an index into per-side arrays.
constexpr int sideIndex(Side side) { return side == Side::Left ? 0 : 1; }
constexpr Side other(Side side) { return side == Side::Left ? Side::Right : Side::Left; }

// Makes `file` a side's input: the start directory of its file dialog, the file, the label
// above its pane and its OK flag.
void setSideFile(DiffSession &session, Side side, const std::string &file);

void initDiffData(DiffSession &session, const std::map<std::string, std::string> &defaultopts);
// The same with the process's defaultopts.
void initDiffData(DiffSession &session);

// The name -> field table for fields with a plain text form (strings, numbers, the flags).
// setSessionField parses the text into the field (unknown names go to `extra`); it returns
// false, leaving the field as it was, when a number field gets text that is not an integer.
bool setSessionField(DiffSession &session, const std::string &name, const std::string &value);
// The field's text, or nullopt when it is unset or has no plain text form.
std::optional<std::string> sessionField(const DiffSession &session, const std::string &name);
// The names in the table.
std::vector<std::string> sessionFieldNames();

// The last path component, as a file-name tail ("/x/y/" -> "y").
std::string fileTail(const std::string &path);

// TitleTail: the file part of the window title.
std::string TitleTail(const DiffSession &session);

} // namespace kelvo::session
