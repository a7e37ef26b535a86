#pragma once

// The diff window: one comparison on screen. It owns its session record and its widgets:
// the menu bar, the toolbar, the file labels with the equal label, and the text view's four
// panes (line numbers and text for each side) with the overview map's column, one shared
// vertical scroll bar and a horizontal bar under each text pane.
//
//   row 0  toolbar (all five columns; hidden with the preference "toolbar" 0)
//   row 1  left label | equal label (columns 1-3)              | right label
//   row 2  left frame | wTb (hidden) | map | vertical bar      | right frame
//   row 3  left bar   | incremental-search indicator (1-3)     | right bar
//
// Operations that features provide (running a comparison, opening files, merge, help...) come in
// through the providers (providers.h).
//
// Typical use by start-up:
//   DiffWindow *w = makeDiffWin();
//   w->session().leftFile = ...;  ... w->sessionChanged();
//   w->show(); toolkit::flushDisplay(w);
//   QTimer::singleShot(0, w, [w] { providers().comparison.runComparison(*w); });

#include "diffwin/sessiontypes.h"

#include <QFont>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollBar;

namespace kelvo::toolkit {
class PaneGroup;
class TextPane;
} // namespace kelvo::toolkit

namespace kelvo::diffwin {

class FileLabel;

// The window's widgets by role.
struct DiffWidgets
{
    toolkit::TextPane *wLine1 = nullptr, *wDiff1 = nullptr; // left: line numbers, text
    toolkit::TextPane *wLine2 = nullptr, *wDiff2 = nullptr; // right
    toolkit::TextPane *wTb = nullptr;                       // between the sides, hidden, empty
    QWidget *wTable = nullptr;                              // table view only
    toolkit::PaneGroup *panes = nullptr; // the four panes on one top line and one bar
    QScrollBar *yscroll = nullptr;       // the shared vertical bar
    QScrollBar *xscroll1 = nullptr, *xscroll2 = nullptr; // below each text pane
    QWidget *map = nullptr;                              // the overview map (or its empty place)
    FileLabel *leftLabel = nullptr, *rightLabel = nullptr;
    QLabel *eqLabel = nullptr;
    QLabel *isearchLabel = nullptr;
    QWidget *toolbar = nullptr;
    QLineEdit *rev1 = nullptr, *rev2 = nullptr, *sep = nullptr;
    QPushButton *log = nullptr, *revert = nullptr, *commit = nullptr;
    QPushButton *prevDiff = nullptr, *nextDiff = nullptr;
    std::function<void()> enableAlignCmd, disableAlignCmd; // "Clear Align" on / off
};

// Menu entries whose state other operations change.
struct DiffActions
{
    QMenu *file = nullptr, *options = nullptr, *search = nullptr, *tools = nullptr, *help = nullptr,
          *debug = nullptr;
    QAction *redoDiff = nullptr;
    QAction *merge = nullptr;
    QAction *editMode = nullptr;
    QAction *clearAlign = nullptr;
    QAction *toolbar = nullptr;
    QAction *wrap = nullptr;
};

class DiffWindow : public QMainWindow
{
    Q_OBJECT
public:
    ~DiffWindow() override;

    // The window name (".diff0", ...), also its objectName.
    QString name() const { return objectName(); }
    std::string nameString() const { return objectName().toStdString(); }

    DiffSession &session() { return m_session; }
    const DiffSession &session() const { return m_session; }
    DiffWidgets &widgets() { return m_w; }
    DiffActions &actions() { return m_a; }
    bool isTableView() const { return m_tableView; }

    // Shows the session's bound fields (file labels, "Rev 1"/"Rev 2", separator) after they
    // were changed behind the widgets' back.
    void sessionChanged();
    void setEqLabel(const QString &text);
    QString eqLabel() const;

    // The four panes that exist (text view: line and text panes of both sides).
    std::vector<toolkit::TextPane *> fourPanes() const;

    // Takes the window down without the process-level clean-up: unregisters its name at once
    // (so the name is free for the next window), hides it and deletes it later.
    void dispose();

    // backDoor: the debug switch, fed with every character typed while the focus is on the
    // window itself.
    void backDoor(const QString &characters);
    // scrollText: a scrolling key typed outside text panes and entry fields; returns whether
    // the key is one.
    bool scrollText(int key, const QString &text);

protected:
    void closeEvent(QCloseEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dropEvent(QDropEvent *e) override;

private:
    friend DiffWindow *makeDiffWin(DiffWindow *, const std::vector<std::string> &);
    friend void AddDebugMenu(DiffWindow &);
    explicit DiffWindow(const QString &name, bool table);
    void build();
    void buildMenus();
    void buildToolbar();
    void buildTextPanes();
    void bindCheck(QAction *action, const std::string &key);
    void bindRadio(QMenu *menu, const std::string &key,
                   const std::vector<std::pair<QString, QString>> &labelsAndValues,
                   std::function<void()> after = {});
    void applyFont();

    DiffSession m_session;
    DiffWidgets m_w;
    DiffActions m_a;
    QWidget *m_central = nullptr;
    bool m_tableView = false;
    bool m_disposed = false;
    std::vector<int> m_watches; // preference watches, dropped with the window
};

// makeDiffWin: builds, registers and returns a new diff window (not yet shown). `other` (the
// window it was opened from) has no effect; the option "-table" builds the table view.
DiffWindow *makeDiffWin(DiffWindow *other = nullptr, const std::vector<std::string> &options = {});

// The diff windows that are open, in registration order.
std::vector<DiffWindow *> diffWindows();

// applyColor: the colour preferences onto the tags equal, new1, change and new2 of the four
// panes of every open diff window.
void applyColor();
// The colour preferences onto the tags equal, new1, change and new2 of one pane.
void applyColorTags(toolkit::TextPane &pane);

// chFont: the pane font (toolkit/panefont.h) from the preferences fontfamily and fontsize; every
// open window follows at once.
void chFont();

// The toolbar frames of all open diff windows; shown or hidden together whenever the
// preference "toolbar" is written.
std::vector<QWidget *> toolbars();

// The process-wide line filter (a regular expression, empty normally): a changed pair whose
// left line matches it is shown as equal. The debug menu's "Date Filter" sets it to "^Date".
std::string &lineFilter();

void enableRedo(DiffWindow &window);
void disableRedo(DiffWindow &window);

// The busy cursor on the window and its panes; normalCursor puts back the cursors that were
// there the first time busyCursor was called in the process.
void busyCursor(DiffWindow &window);
void normalCursor(DiffWindow &window);

// AddDebugMenu: appends the "Debug" menu (once).
void AddDebugMenu(DiffWindow &window);

// The debug key sequence typed into a diff window.
inline constexpr const char *kDebugKeySequence = "QuorbTrace";

// "&" inserted before position `underline` (counted in `text`); literal "&" doubled.
QString mnemonicLabel(const QString &text, int underline = -1);

} // namespace kelvo::diffwin
