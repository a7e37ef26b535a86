#pragma once

// The directory diff window (".dirdiff", at most one): two directory entry fields with browse
// and up buttons, the compare tree below them and a status line with the tree's progress
// text; menus for comparing again, the comparison's preferences and pace, other windows and
// help. Also the directory preferences dialog.

#include "dirdiff/comparetree.h"

#include <QMainWindow>

#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QToolButton;

namespace kelvo::dirdiff {

class CompareView;

// The program's directory state: the two directories the window's entry fields edit, and the
// local change list of a working copy when one was computed (kept for later windows).
struct DirDiffState
{
    std::string leftDir, rightDir;
    std::optional<ChangeList> localChanges;
};
DirDiffState &dirdiffState();

// Where a plugin's file comparison comes from once plugins take part: asked at each restart
// for the hook of the window's current plugin (an empty hook: no plugin).
void setFileCompareSource(std::function<FileCompareHook()> source);

class DirDiffWindow : public QMainWindow
{
    Q_OBJECT
public:
    ~DirDiffWindow() override;

    CompareView *tree() const { return m_tree; }
    QLineEdit *leftEntry() const { return m_leftEntry; }
    QLineEdit *rightEntry() const { return m_rightEntry; }
    QLabel *statusLine() const { return m_status; }

    // DoDirCompare: the comparison again with the directories of the entry fields (the tree
    // keeps its rows when one of them is no directory).
    void doDirCompare();
    // DoNice: the preference dir,nice as the tree's pause between slices.
    void doNice();
    // UpDir: the parent directory on the left (1), right (2) or both sides (0), then compare.
    void upDir(int side);
    // BrowseDir: a directory chooser for one side, then compare.
    void browseDir(Side side);
    // Unregisters the name at once, hides the window and deletes it later. The revisions it
    // mounted are unmounted.
    void dispose();
    // The mounted revisions (paths in them) the window owns until it goes.
    const std::vector<std::string> &mounts() const { return m_mounts; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend DirDiffWindow *makeDirDiffWin();
    DirDiffWindow();
    // Shows the directories of dirdiffState() and starts their comparison.
    void startComparison();
    void buildMenus();
    QWidget *buildDirectoryBar();
    void showDirectories();

    CompareView *m_tree = nullptr;
    QLineEdit *m_leftEntry = nullptr, *m_rightEntry = nullptr;
    QLabel *m_status = nullptr;
    bool m_disposed = false;
    std::vector<int> m_watches;
    std::vector<std::string> m_mounts;
};

// makeDirDiffWin: replaces any open directory diff window by a new one on the directories of
// dirdiffState(), registered, not yet shown; its first comparison starts at the next idle
// moment. When both directories are the same working directory of a revision system that can
// mount revisions, the revisions typed with -r (none: the current one, with the local change
// list where the system has one) are mounted first, under a small progress window: the first
// becomes the left directory, the second, when given, the right one. A revision that cannot
// be mounted is shown in an error box and no window is made (nullptr).
DirDiffWindow *makeDirDiffWin();
// The open directory diff window, or nullptr.
DirDiffWindow *dirDiffWindow();

// makeDirDiffPrefWin: the preferences dialog (raised when already open).
QWidget *makeDirDiffPrefWin(QWidget *parent = nullptr);
// ApplyDirDiffPref: the dialog's values into the preferences. Pattern texts that are no
// well-formed list are stored as the list of their words.
void ApplyDirDiffPref(const std::map<std::string, std::string> &values);

} // namespace kelvo::dirdiff
