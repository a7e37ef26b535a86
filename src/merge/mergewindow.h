#pragma once

// The merge window of a diff window: the merged result of the two compared files as editable
// text, the equal stretches once and for each change block the side or sides selected. The user
// steps through the blocks, switches a block's selection (or all of them), edits freely and
// saves the result with the chosen line end.
//
// Text layout: block n lies between the mark "merges<n>" (left gravity) and the mark
// "mergee<n>" (right gravity), tagged "merge<n>". Fence marks "mergee-2", "mergee-1" at the
// start and "merges<count>", "merges<count+1>" at the end let selectMerge2 treat every block
// alike: while a block's text is replaced, the two end marks before it and the two start marks
// after it are turned so that the new text lands between its neighbours, even when a
// neighbouring block or equal stretch is empty (two consecutive stretches never both are).
//
// Keys on the window (not inside the text, where they edit): Left and Right select that side
// for the current block, Up/Down step one block, Shift-Up/Down ten, Control-Up/Down to the
// previous/next conflict; Escape in the text gives the focus to the window.

#include "merge/core/mergedata.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>

class QActionGroup;
class QButtonGroup;
class QLabel;
class QPushButton;

namespace kelvo::diffwin {
class DiffWindow;
}
namespace kelvo::toolkit {
class TextPane;
}

namespace kelvo::merge {

class MergeText;

class MergeWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MergeWindow(diffwin::DiffWindow &diff);
    ~MergeWindow() override;

    // fillMergeWindow: the text from the data with their initial selections; the current block
    // is the first conflict (else block 0). Rebuilds the menus and buttons.
    void fillMergeWindow(MergeData data);

    // nextMerge: delta -1, 1, -10, 10, or -1000 / 1000 for the previous / next conflict.
    void nextMerge(int delta);
    // selectMerge: the selection of the controls (curMergeSel) onto the current block.
    void selectMerge();
    void selectMerge2(int n, Selection code);
    void selectMergeAll(Selection code);
    // The controls' selection, applied to the current block (the Left and Right keys).
    void setCurrentSelection(Selection code);
    // saveMerge: true when the result was written.
    bool saveMerge();
    // closeMerge: when the merge has changes that were not saved, asks first; false when the
    // user kept the window.
    bool closeMerge();
    // Whether the text changed (by edits or selections) since it was filled or saved.
    bool hasUnsavedChanges() const { return m_unsaved; }
    // Whether the merge result may be lost: true when it is saved or the user agrees.
    bool mayDiscard();

    // The Config menu's line end and, in conflict mode, Pure.
    void setLineEnd(const std::string &lineEnd);
    void setPure(bool on);

    diffwin::DiffWindow *diffWindow() const;
    toolkit::TextPane *text() const;
    const MergeData &data() const { return m_data; }
    const std::vector<Selection> &selections() const { return m_codes; }
    int currentBlock() const { return m_current; } // -1 without blocks
    Selection currentSelection() const { return m_shownSel; }
    QString status() const;
    QString statusHelp() const;
    QWidget *focusTarget() const { return m_central; } // the window itself, for the keys

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void buildMenus();
    void buildButtons(QWidget *row);
    void showCurrent(bool on);
    void currentChanged();
    void syncControls();
    void syncSession();
    QString decode(const std::string &bytes) const;
    std::optional<std::string> encode(const QString &text) const;
    std::string chooseFile();
    void offerToStage(const std::string &file);

    QPointer<diffwin::DiffWindow> m_diff;
    MergeData m_data;
    std::vector<Selection> m_codes;
    int m_current = -1;
    Selection m_shownSel = Selection::Right;
    bool m_latin1 = false; // some input is not UTF-8: bytes are shown and saved one to one

    QWidget *m_central = nullptr;
    MergeText *m_text = nullptr;
    QLabel *m_status = nullptr;
    QButtonGroup *m_selButtons = nullptr;
    QActionGroup *m_selActions = nullptr;
    QActionGroup *m_lineEndActions = nullptr;
    QPushButton *m_prevConflict = nullptr, *m_nextConflict = nullptr;
    bool m_closing = false;
    bool m_filling = false;
    bool m_unsaved = false;
};

// makeMergeWin: collects the merge data of the diff window's comparison and builds (or
// rebuilds) its merge window. Returns nullptr when no merge can be made; the user has then
// been told why (for example a conflict file whose markers are broken).
MergeWindow *makeMergeWin(diffwin::DiffWindow &diff);
// The merge window of a diff window, if it has one.
MergeWindow *mergeWindowOf(diffwin::DiffWindow &diff);

// How a saved result joins a revision system: which system holds a file ("GIT", ... or
// empty) and staging it in Git's index (returns an error text, empty on success). Both have
// working defaults; tests may replace them.
struct StagingServices
{
    std::function<std::string(const std::string &file)> detectSystem;
    std::function<std::string(const std::string &file)> addToIndex;
};
StagingServices &stagingServices();

} // namespace kelvo::merge
