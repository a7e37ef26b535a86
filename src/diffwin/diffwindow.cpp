/*
 * Builds and runs the main diff window: menu bar, toolbar, file labels and either four text panes
 * or a table. makeDiffWin names and registers a window, fills its session, calls build(), then
 * sizes it and lets the feature hooks set it up. Features arrive through providers(), and an entry
 * whose operation is unset is shown disabled. Preferences tie the windows together: a menu choice
 * writes a preference, and watches on that key bring the check marks or toolbars of the open
 * windows into line. The toolbar list, line filter, debug key buffer and remembered cursors are
 * shared by the whole process.
 */
#include "diffwin/diffwindow.h"

#include "diffwin/providers.h"
#include "diffwin/filelabel.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/balloon.h"
#include "toolkit/colors.h"
#include "toolkit/panefont.h"
#include "toolkit/panegroup.h"
#include "toolkit/textpane.h"
#include "toolkit/windowregistry.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

namespace kelvo::diffwin {

using toolkit::TextPane;

// Returned by reference so that callers can assign to it; the "Date Filter" entry of the Debug
// menu does so. There is one filter for all windows, and it starts out empty.
std::string &lineFilter()
{
    static std::string filter;
    return filter;
}

static startup::Preferences &prefs()
{
    return startup::Pref();
}

static QString prefQ(const std::string &key)
{
    return QString::fromStdString(prefs().get(key));
}

// Marks the character at index underline with the ampersand Qt uses for mnemonics, and doubles any
// literal ampersand so that it shows as one. For example ("Redo Diff", 5) gives "Redo &Diff". An
// index of -1 matches no character, so the label gets no mnemonic.
QString mnemonicLabel(const QString &text, int underline)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (i == underline)
            out += QLatin1Char('&');
        if (text[i] == QLatin1Char('&'))
            out += QLatin1Char('&');
        out += text[i];
    }
    return out;
}

// ---- process-wide: toolbars, fonts, the debug key buffer -------------------------------------

static std::vector<QPointer<QWidget>> &toolbarList()
{
    // QPointer entries turn null when a toolbar is destroyed without dispose() having taken it
    // out, so readers must skip or drop null entries.
    static std::vector<QPointer<QWidget>> list;
    return list;
}

// Hands out only the toolbars that still exist; the null entries stay in the list until the next
// write of the preference clears them away.
std::vector<QWidget *> toolbars()
{
    std::vector<QWidget *> out;
    for (const auto &t : toolbarList())
        if (t)
            out.push_back(t);
    return out;
}

// TraceToolbar: every write of "toolbar" shows or hides all toolbars together.
static void installToolbarTrace()
{
    // The watch is installed once for the process and its id is not kept, so it outlives every
    // window. That is why the callback captures no window and works from toolbarList() alone.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    prefs().watch("toolbar", [](const std::string &value) {
        auto &list = toolbarList();
        // Dead entries have to go first, because the loop below dereferences each pointer without
        // a check.
        list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
        for (const auto &t : list)
            t->setVisible(value == "1");
    });
}

// Sets the pane font for the whole program from the two font preferences. Windows pick up the
// change through followPaneFont in build(), so nothing here loops over them.
void chFont() { toolkit::setPaneFont(prefQ("fontfamily"), prefs().getInt("fontsize", 8)); }

// Walks the registry in the order of its names. The cast drops registered widgets that are not
// diff windows, and a disposed window is no longer found because dispose() takes its name out at
// once.
std::vector<DiffWindow *> diffWindows()
{
    std::vector<DiffWindow *> out;
    const toolkit::WindowRegistry &reg = toolkit::WindowRegistry::instance();
    for (const QString &name : reg.names())
        if (auto *w = qobject_cast<DiffWindow *>(reg.find(name)))
            out.push_back(w);
    return out;
}

// Tags rank by creation, so a new pane gets these before its other tags, as they are made in
// this order.
void applyColorTags(TextPane &pane)
{
    struct TagColors
    {
        const char *tag, *fg, *bg;
    };
    // Each row pairs a tag with its foreground and background preference keys. Reordering the rows
    // changes which tag wins where two overlap in a newly made pane.
    static constexpr TagColors kTags[] = {{"equal", "colorequal", "bgequal"},
                                          {"new1", "colornew1", "bgnew1"},
                                          {"change", "colorchange", "bgchange"},
                                          {"new2", "colornew2", "bgnew2"}};
    for (const TagColors &t : kTags) {
        pane.setTagForeground(t.tag, toolkit::resolveColor(prefQ(t.fg)));
        pane.setTagBackground(t.tag, toolkit::resolveColor(prefQ(t.bg)));
    }
}

static void applyColorTo(DiffWindow &w)
{
    for (TextPane *p : w.fourPanes())
        applyColorTags(*p);
}

// Reads the preferences afresh and recolours every open window, not just one, so it can be called
// after any change of a colour key. makeDiffWin also calls it once the new window is built.
void applyColor()
{
    for (DiffWindow *w : diffWindows())
        applyColorTo(*w);
}

// One buffer serves all windows, so characters typed into different windows add up to a single
// sequence.
static std::string &backdoorBuffer()
{
    static std::string buffer;
    return buffer;
}

// ---- the central widget: focus target of Escape, keys for scrolling and the debug switch ------

namespace {

// Central widget that can hold the keyboard focus itself, so that keys reach the window when no
// pane or entry field wants them. Keys go to scrollText first and then, while debug mode is off,
// to backDoor.
class DiffCentral : public QWidget
{
public:
    explicit DiffCentral(DiffWindow *window) : QWidget(window), m_window(window)
    {
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        // A key that scrolls is still passed on to the debug switch below; otherwise a sequence
        // containing letters such as j or k could never be completed.
        bool used = m_window->scrollText(e->key(), e->text());
        // The debug switch hears only what is typed to the window itself.
        if (hasFocus() && !startup::globals().debug && !e->text().isEmpty()) {
            m_window->backDoor(e->text());
            used = true;
        }
        // The base class ignores the event, which lets it travel on to the parent widget.
        if (!used)
            QWidget::keyPressEvent(e);
    }

private:
    DiffWindow *m_window;
};

// In a scroll area the viewport covers the contents and can have a cursor of its own, as text
// views do. A cursor set on the outer widget would then not show over the text, so it is set on
// the viewport.
void setCursorOn(QWidget *w, const QCursor &c)
{
    if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
        area->viewport()->setCursor(c);
    else
        w->setCursor(c);
}

// Reads from the same widget that setCursorOn writes to, so that a saved cursor can be put back
// where it came from.
QCursor cursorOf(QWidget *w)
{
    if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
        return area->viewport()->cursor();
    return w->cursor();
}

} // namespace

// ---- the window ---------------------------------------------------------------------------------

DiffWindow::DiffWindow(const QString &name, bool table) : m_tableView(table)
{
    setObjectName(name);
    // Closing must not delete the window by itself; deletion goes through dispose(), which first
    // cleans up the registry and the toolbar list.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

// The preference watches belong to the process-wide preferences and would otherwise outlive the
// window, so each id collected by bindCheck and bindRadio is given back here.
DiffWindow::~DiffWindow()
{
    for (int id : m_watches)
        prefs().unwatch(id);
    // Only this window's own entry: its name may already serve a newer window.
    toolkit::WindowRegistry &reg = toolkit::WindowRegistry::instance();
    if (!m_disposed && reg.find(name()) == this)
        reg.remove(name());
}

// Takes the window out of use at once but deletes it later. A second call does nothing. The name
// is released immediately, so the registry no longer lists the window while it waits for deletion.
// deleteLater is needed because the call can come from the window's own close event or from its
// Close menu entry, whose code is still running.
void DiffWindow::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    toolkit::WindowRegistry::instance().remove(name());
    auto &list = toolbarList();
    list.erase(std::remove(list.begin(), list.end(), m_w.toolbar), list.end());
    hide();
    deleteLater();
}

void DiffWindow::closeEvent(QCloseEvent *e)
{
    // Ignoring the event stops Qt from hiding the window on its own. The closeWindow provider then
    // decides what happens, and without one dispose() hides and deletes the window.
    e->ignore();
    if (providers().windows.closeWindow)
        providers().windows.closeWindow(nameString());
    else
        dispose();
}

// Gives the panes in the order left line numbers, left text, right line numbers, right text. Panes
// that have not been created are left out, so the result can be empty and callers may loop over it
// at any stage of building.
std::vector<TextPane *> DiffWindow::fourPanes() const
{
    std::vector<TextPane *> out;
    for (TextPane *p : {m_w.wLine1, m_w.wDiff1, m_w.wLine2, m_w.wDiff2})
        if (p)
            out.push_back(p);
    return out;
}

// Copies the session's labels, revisions and separator into the widgets that exist; unset optional
// values show as empty text. Call it after changing those session fields from code.
void DiffWindow::sessionChanged()
{
    if (m_w.leftLabel)
        m_w.leftLabel->setLabelText(QString::fromStdString(m_session.leftLabel.value_or("")));
    if (m_w.rightLabel)
        m_w.rightLabel->setLabelText(QString::fromStdString(m_session.rightLabel.value_or("")));
    // Setting equal text would still move the user's cursor to the end of the field, hence the
    // comparison. setText does not emit textEdited, so the handlers that write typed text into the
    // session are not triggered from here.
    auto showIn = [](QLineEdit *edit, const std::string &value) {
        if (edit && edit->text() != QString::fromStdString(value))
            edit->setText(QString::fromStdString(value));
    };
    showIn(m_w.rev1, m_session.doptrev1.value_or(""));
    showIn(m_w.rev2, m_session.doptrev2.value_or(""));
    showIn(m_w.sep, m_session.separatorview);
}

void DiffWindow::setEqLabel(const QString &text)
{
    if (m_w.eqLabel)
        m_w.eqLabel->setText(text);
}

QString DiffWindow::eqLabel() const
{
    return m_w.eqLabel ? m_w.eqLabel->text() : QString();
}

// Keeps the last 10 bytes typed and compares the whole buffer with the key sequence. With 9 bytes
// stored and 3 more arriving, the size is 12 and the first 2 are dropped. On a match debug mode
// goes on for the process and this window gets its Debug menu; windows made later get theirs in
// build().
void DiffWindow::backDoor(const QString &characters)
{
    std::string &buffer = backdoorBuffer();
    buffer += characters.toStdString();
    if (buffer.size() > 10)
        buffer.erase(0, buffer.size() - 10);
    if (buffer != kDebugKeySequence)
        return;
    startup::globals().debug = true;
    if (providers().debug.showConsole)
        providers().debug.showConsole();
    buffer.clear();
    AddDebugMenu(*this);
}

// Turns a key into a scroll command and carries it out, returning true only when the key was used.
// Special keys are matched by code and letters by their text, so an upper-case K does not scroll
// while k does.
bool DiffWindow::scrollText(int key, const QString &text)
{
    // Text that is not exactly one character becomes the null character, which matches none of the
    // letters below.
    const QChar c = text.size() == 1 ? text[0] : QChar();
    enum class Cmd { None, LineUp, LineDown, PageUp, PageDown, Left, Right, Top, Bottom };
    Cmd cmd = Cmd::None;
    switch (key) {
    case Qt::Key_Up:
        cmd = Cmd::LineUp;
        break;
    case Qt::Key_Down:
        cmd = Cmd::LineDown;
        break;
    case Qt::Key_PageUp:
        cmd = Cmd::PageUp;
        break;
    case Qt::Key_PageDown:
        cmd = Cmd::PageDown;
        break;
    case Qt::Key_Left:
        cmd = Cmd::Left;
        break;
    case Qt::Key_Right:
        cmd = Cmd::Right;
        break;
    case Qt::Key_Home:
        cmd = Cmd::Top;
        break;
    case Qt::Key_End:
        cmd = Cmd::Bottom;
        break;
    default:
        if (c == QLatin1Char('k'))
            cmd = Cmd::LineUp;
        else if (c == QLatin1Char('j'))
            cmd = Cmd::LineDown;
        else if (c == QLatin1Char('b'))
            cmd = Cmd::PageUp;
        else if (c == QLatin1Char(' '))
            cmd = Cmd::PageDown;
        else if (c == QLatin1Char('h'))
            cmd = Cmd::Left;
        else if (c == QLatin1Char('l'))
            cmd = Cmd::Right;
        else if (c == QLatin1Char('g'))
            cmd = Cmd::Top;
    }
    if (cmd == Cmd::None)
        return false;
    // The key belongs to a text widget or an entry field that has the focus.
    QWidget *focus = QApplication::focusWidget();
    // Returning false leaves the key to the focused widget, so typing "j" in a revision field
    // enters a letter instead of scrolling the panes.
    if (qobject_cast<TextPane *>(focus) || qobject_cast<QLineEdit *>(focus))
        return false;
    // Vertical commands address the left text pane only; it shares one PaneGroup with the other
    // panes. Without that pane, as when no text panes were built, the key counts as unused.
    TextPane *left = m_w.wDiff1;
    if (!left)
        return false;
    switch (cmd) {
    case Cmd::LineUp:
        left->scrollLines(-1);
        break;
    case Cmd::LineDown:
        left->scrollLines(1);
        break;
    case Cmd::PageUp:
        left->scrollPages(-1);
        break;
    case Cmd::PageDown:
        left->scrollPages(1);
        break;
    case Cmd::Top:
        left->setTopLine(1);
        break;
    case Cmd::Bottom:
        // Line numbers start at 1, as the Top command shows, so the line count is the number of
        // the last line.
        left->setTopLine(left->lineCount());
        break;
    case Cmd::Left:
    case Cmd::Right:
        // Sideways scrolling is applied to both text panes one by one, five columns per key press;
        // the line number panes stay where they are.
        for (TextPane *p : {m_w.wDiff1, m_w.wDiff2})
            if (p)
                p->scrollColumns(cmd == Cmd::Left ? -5 : 5);
        break;
    case Cmd::None:
        break;
    }
    return true;
}

void DiffWindow::dragEnterEvent(QDragEnterEvent *e)
{
    // Not accepting the drag here means that Qt sends no drop for it, so the cursor shows a
    // refusal while no dropFiles provider is set.
    if (providers().opening.dropFiles && e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

// URLs that do not name a local file are skipped, so the list can be shorter than what was
// dropped, or even empty.
static std::vector<std::string> localFiles(const QMimeData *data)
{
    std::vector<std::string> out;
    for (const QUrl &u : data->urls())
        if (u.isLocalFile())
            out.push_back(u.toLocalFile().toStdString());
    return out;
}

void DiffWindow::dropEvent(QDropEvent *e)
{
    if (!providers().opening.dropFiles || !e->mimeData()->hasUrls())
        return;
    e->acceptProposedAction();
    // A drop that reaches the window itself names no side and is passed on as "any"; drops on a
    // pane are reported as "left" or "right" by the handlers in buildTextPanes.
    providers().opening.dropFiles(*this, "any", localFiles(e->mimeData()));
}

// ---- menus ----------------------------------------------------------------------------------

// A command entry; without an action it is present and disabled.
static QAction *addCommand(QMenu *menu, const QString &label, int underline,
                           std::function<void()> fn)
{
    QAction *a = menu->addAction(mnemonicLabel(label, underline));
    // The action is also the context object of the connection, so the stored function is released
    // together with the menu entry.
    if (fn)
        QObject::connect(a, &QAction::triggered, a, [fn = std::move(fn)] { fn(); });
    else
        a->setEnabled(false);
    return a;
}

// Wraps a provider's operation as a command of this window; empty when the operation is unset.
static std::function<void()> windowCommand(DiffWindow *w, const WindowOp &op)
{
    // An empty result is the signal that makes addCommand, the toolbar buttons and the shortcuts
    // disable themselves. The operation is copied here, so a provider set after the window was
    // built does not reach its existing entries.
    if (!op)
        return {};
    QPointer<DiffWindow> guard(w);
    return [guard, op] {
        if (guard)
            op(*guard);
    };
}

// Ties a check mark to a preference in both directions. A click writes "1" or "0", and the watch
// sets the mark in each window bound to the same key. setChecked does not emit triggered, so the
// update from the watch cannot cause another write. Any value other than "1" counts as off.
void DiffWindow::bindCheck(QAction *action, const std::string &key)
{
    action->setCheckable(true);
    action->setChecked(prefs().get(key) == "1");
    connect(action, &QAction::triggered, this,
            [key](bool on) { prefs().set(key, on ? "1" : "0"); });
    QPointer<QAction> guard(action);
    m_watches.push_back(prefs().watch(key, [guard](const std::string &value) {
        if (guard)
            guard->setChecked(value == "1");
    }));
}

// The radio counterpart of bindCheck: each pair is a label and the preference value it stands for.
// The function in after runs once the preference has been written, so it can read the new value,
// as chFont does for the font size.
void DiffWindow::bindRadio(QMenu *menu, const std::string &key,
                           const std::vector<std::pair<QString, QString>> &labelsAndValues,
                           std::function<void()> after)
{
    // ExclusiveOptional draws radio marks and lets a value that no entry has uncheck all.
    auto *group = new QActionGroup(menu);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    std::vector<std::pair<QPointer<QAction>, std::string>> entries;
    const std::string current = prefs().get(key);
    for (const auto &[label, value] : labelsAndValues) {
        QAction *a = menu->addAction(label);
        a->setCheckable(true);
        a->setActionGroup(group);
        const std::string v = value.toStdString();
        a->setChecked(current == v);
        connect(a, &QAction::triggered, this, [key, v, after] {
            prefs().set(key, v);
            if (after)
                after();
        });
        entries.emplace_back(a, v);
    }
    // The callback keeps its own copy of the entries and updates all of them, not just the chosen
    // one, which is how a choice made in one window moves the mark in the others.
    m_watches.push_back(prefs().watch(key, [entries](const std::string &value) {
        for (const auto &[a, v] : entries)
            if (a)
                a->setChecked(v == value);
    }));
}

// Creates the menus in bar order and records in m_a the actions that other code enables or
// disables later. Whether an entry is enabled depends on which providers are set at this moment,
// so providers must be filled in before the first window is made.
void DiffWindow::buildMenus()
{
    Providers &h = providers();
    QMenuBar *bar = menuBar();
    QPointer<DiffWindow> self(this);

    // File
    QMenu *file = m_a.file = bar->addMenu(mnemonicLabel("File", 0));
    using WindowOp = WindowOp;
    m_a.redoDiff = addCommand(file, "Redo Diff", 5,
                              windowCommand(this, h.comparison.rerunComparison));
    // Overrides the state addCommand chose: with a provider the entry still starts disabled unless
    // debug mode is on, and enableRedo switches it on later.
    m_a.redoDiff->setEnabled(h.comparison.rerunComparison && startup::globals().debug);
    file->addSeparator();
    // Binds the forget flag to chooseBoth so that it fits the one-argument form windowCommand
    // expects. The check for the provider comes first because a lambda is never empty and would
    // leave the entry enabled.
    auto openBoth = [&h](bool forget) -> WindowOp {
        if (!h.opening.chooseBoth)
            return {};
        return [forget](DiffWindow &w) { providers().opening.chooseBoth(w, forget); };
    };
    addCommand(file, "Open Both...", 0, windowCommand(this, openBoth(false)));
    addCommand(file, "Open Both (forget)...", -1, windowCommand(this, openBoth(true)));
    addCommand(file, "Open Left File...", -1, windowCommand(this, h.opening.chooseLeft));
    addCommand(file, "Open Right File...", -1, windowCommand(this, h.opening.chooseRight));
    file->addSeparator();
    addCommand(file, "Open Ancestor File...", -1, windowCommand(this, h.opening.chooseAncestor));
    addCommand(file, "Open Conflict File...", -1, windowCommand(this, h.opening.chooseConflict));
    addCommand(file, "Open Patch File...", -1, windowCommand(this, h.opening.choosePatch));
    addCommand(file, "Revision Diff...", 0, windowCommand(this, h.opening.chooseRevision));
    file->addSeparator();
    addCommand(file, "Print Pdf...", 0, windowCommand(this, h.comparison.openPrintDialog));
    file->addSeparator();
    // Does not use windowCommand, since Close must work without a provider too; it then falls back
    // to dispose(), just as closeEvent does.
    addCommand(file, "Close", 0, [self] {
        if (!self)
            return;
        if (providers().windows.closeWindow)
            providers().windows.closeWindow(self->nameString());
        else
            self->dispose();
    });
    file->addSeparator();
    addCommand(file, "Quit", 0,
               h.windows.closeWindow ? std::function<void()>([] { providers().windows.closeWindow("all"); })
                                : std::function<void()>());

    // Options
    QMenu *options = m_a.options = bar->addMenu(mnemonicLabel("Options", 0));
    QMenu *font = options->addMenu(mnemonicLabel("Font", 0));
    addCommand(font, "Select...", 0, windowCommand(this, h.settings.chooseFont));
    bindRadio(font, "fontsize", {{"6", "6"}, {"7", "7"}, {"8", "8"}, {"9", "9"}, {"10", "10"}},
              [] { chFont(); });
    QMenu *ignore = options->addMenu(mnemonicLabel("Ignore", 0));
    bindRadio(ignore, "ignore",
              {{"No spaces", " "}, {"Space changes (-b)", "-b"}, {"All spaces (-w)", "-w"}});
    ignore->addSeparator();
    bindCheck(ignore->addAction("Case (-i)"), "nocase");
    bindCheck(ignore->addAction("Empty"), "noempty");
    bindCheck(ignore->addAction("Digits"), "nodigit");
    addCommand(options, "Preprocess...", 0, windowCommand(this, h.plugins.editPreprocessing));
    addCommand(options, "Plugins...", 1, windowCommand(this, h.plugins.editPlugins));
    QMenu *parse = options->addMenu(mnemonicLabel("Parse", 1));
    bindRadio(parse, "parse",
              {{"Nothing", "0"}, {"Lines", "1"}, {"Blocks (small)", "2"}, {"Blocks", "3"}});
    parse->addSeparator();
    bindRadio(parse, "lineparsewords", {{"Characters", "0"}, {"Words", "1"}});
    parse->addSeparator();
    bindCheck(parse->addAction("Fine chunks"), "finegrainchunks");
    parse->addSeparator();
    bindCheck(parse->addAction("Mark last"), "marklast");
    addCommand(options, "Colours...", 0, windowCommand(this, h.settings.chooseColours));
    QMenu *context = options->addMenu(mnemonicLabel("Context", 1));
    // The key "context" is bound in two separate groups, one on each side of the separator. With
    // the value "5" nothing in this group matches and its marks are cleared, while "Context 5
    // lines" is marked in the second.
    bindRadio(context, "context", {{"Show all lines", "-1"}, {"Show only diffs", "0"}});
    context->addSeparator();
    bindRadio(context, "context",
              {{"Context 2 lines", "2"},
               {"Context 5 lines", "5"},
               {"Context 10 lines", "10"},
               {"Context 20 lines", "20"}});
    QMenu *pivot = options->addMenu(mnemonicLabel("Pivot", 2));
    bindRadio(pivot, "pivot",
              {{"10", "10"}, {"100", "100"}, {"1000", "1000"}, {"Max", "2000000000"}});
    options->addSeparator();
    m_a.toolbar = options->addAction("Toolbar");
    bindCheck(m_a.toolbar, "toolbar");
    options->addSeparator();
    addCommand(options, "Save default", -1, windowCommand(this, h.settings.saveDefaults));

    // Search
    m_a.search = bar->addMenu(mnemonicLabel("Search", 0));
    if (h.search.fillMenu)
        h.search.fillMenu(*this, m_a.search);
    else
        addCommand(m_a.search, "Text search not available", -1, {});

    // Tools
    QMenu *tools = m_a.tools = bar->addMenu(mnemonicLabel("Tools", 0));
    addCommand(tools, "New Diff Window", 0, [] { makeDiffWin()->show(); });
    addCommand(tools, "Directory Diff", 0, h.tools.openDirectoryWindow);
    addCommand(tools, "Clip Diff", 0, h.tools.openClipboardWindow);
    std::function<void()> tableDiff;
    // Set only when a table layout exists, which leaves the entry disabled otherwise.
    if (h.table.layOutTable)
        tableDiff = [] { makeDiffWin(nullptr, {"-table"})->show(); };
    addCommand(tools, "Table Diff", 0, tableDiff);
    m_a.merge = addCommand(tools, "Merge", 0, windowCommand(this, h.merge.openMergeWindow));
    // Merge waits for enableRedo, even when its provider is set.
    m_a.merge->setEnabled(false);
    m_a.editMode = addCommand(tools, "Edit Mode", 0, windowCommand(this, h.editing.allowEditing));
    addCommand(tools, "Paste Patch", 0, windowCommand(this, h.opening.pastePatch));
    m_a.clearAlign = addCommand(tools, "Clear Align", -1, windowCommand(this, h.alignment.clearAlignment));
    m_a.clearAlign->setEnabled(false);
    const QPointer<QAction> clearEntry = m_a.clearAlign;
    // These two callbacks let alignment code switch the entry without knowing the menu. The
    // guarded pointer makes a late call harmless once the menu is gone, and enabling also needs a
    // provider, so an entry that can do nothing stays grey.
    m_w.enableAlignCmd = [clearEntry] {
        if (clearEntry && providers().alignment.clearAlignment)
            clearEntry->setEnabled(true);
    };
    m_w.disableAlignCmd = [clearEntry] {
        if (clearEntry)
            clearEntry->setEnabled(false);
    };
#ifdef _WIN32
    if (h.tools.openRegistryWindow) {
        tools->addSeparator();
        addCommand(tools, "Setup Registry", 6, h.tools.openRegistryWindow);
    }
#endif

    // Help
    QMenu *help = m_a.help = bar->addMenu(mnemonicLabel("Help", 0));
    addCommand(help, "General", 0, h.help.showGeneral);
    addCommand(help, "Tutorial", 0, h.help.showTutorial);
    // The lambda stores only the pointer to the file name, so pass string literals or other text
    // that lives as long as the menu.
    auto doc = [&h](const char *file) -> std::function<void()> {
        if (!h.help.showDocument)
            return {};
        return [file] { providers().help.showDocument(file); };
    };
    addCommand(help, "Revision Control", 0, doc("revision.txt"));
    addCommand(help, "Edit Mode", 0, doc("editmode.txt"));
    addCommand(help, "Plugins", 0, doc("plugins.txt"));
    help->addSeparator();
    addCommand(help, "About", 0, h.help.showAbout);
}

// ---- toolbar --------------------------------------------------------------------------------

static int charsWidth(const QWidget *w, int chars)
{
    // Width in pixels for a number of digits plus 8 for the frame. If a zero is 7 pixels wide, 12
    // characters give 7 * 12 + 8 = 92.
    return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 8;
}

static void balloon(QWidget *w, const QString &text)
{
    toolkit::Balloon::instance().addBalloon(w, text);
}

// Creates the optional separator field, the two revision fields, the buttons and the window-wide
// keys. Typed text goes straight into the session, and Return in a field starts the comparison
// again if a provider for it is set.
void DiffWindow::buildToolbar()
{
    Providers &h = providers();
    auto *bar = new QWidget(m_central);
    bar->setObjectName("toolbar");
    m_w.toolbar = bar;
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(3, 0, 0, 0);
    row->setSpacing(3);
    QPointer<DiffWindow> self(this);
    auto redoOnReturn = [self] {
        if (self && providers().comparison.rerunComparison)
            providers().comparison.rerunComparison(*self);
    };

    if (m_tableView) {
        auto *label = new QLabel("Sep", bar);
        m_w.sep = new QLineEdit(bar);
        m_w.sep->setFixedWidth(charsWidth(m_w.sep, 2));
        const QString tip = "Separator for interpreting file as table";
        balloon(label, tip);
        balloon(m_w.sep, tip);
        connect(m_w.sep, &QLineEdit::textEdited, this,
                [this](const QString &t) { m_session.separatorview = t.toStdString(); });
        connect(m_w.sep, &QLineEdit::returnPressed, this, redoOnReturn);
        row->addWidget(label);
        row->addWidget(m_w.sep);
    }
    for (int side : {1, 2}) {
        auto *label = new QLabel(QString("Rev %1").arg(side), bar);
        auto *edit = new QLineEdit(bar);
        edit->setFixedWidth(charsWidth(edit, 12));
        balloon(label, "Revision number for version diff.");
        balloon(edit, "Revision number for version diff.");
        // A member pointer selects the session field, so one handler serves both sides. Once the
        // user has typed, the optional holds a value, and clearing the field leaves an empty
        // string rather than an unset one.
        std::optional<std::string> DiffSession::*field =
            side == 1 ? &DiffSession::doptrev1 : &DiffSession::doptrev2;
        connect(edit, &QLineEdit::textEdited, this,
                [this, field](const QString &t) { m_session.*field = t.toStdString(); });
        connect(edit, &QLineEdit::returnPressed, this, redoOnReturn);
        (side == 1 ? m_w.rev1 : m_w.rev2) = edit;
        row->addWidget(label);
        row->addWidget(edit);
    }

    // A button label keeps its underline, but the key is bound once on the window: a button
    // mnemonic would clash with the window key and would not work with the toolbar hidden.
    auto button = [&](const QString &text, int underline, const WindowOp &op,
                      bool extraWidth) {
        auto *b = new QPushButton(mnemonicLabel(text, underline), bar);
        // Must come after the text is set, because QPushButton derives its shortcut from the
        // ampersand in the label.
        b->setShortcut(QKeySequence());
        // The buttons can be reached with Tab but do not take the focus when clicked, so scrolling
        // keys keep working after a click.
        b->setFocusPolicy(Qt::TabFocus);
        if (extraWidth)
            b->setMinimumWidth(b->sizeHint().width() + 15);
        if (auto fn = windowCommand(this, op))
            connect(b, &QPushButton::clicked, this, fn);
        else
            b->setEnabled(false);
        row->addWidget(b);
        return b;
    };
    m_w.log = button("Log", 0, h.revision.showLog, false);
    m_w.revert = button("Revert", -1, h.revision.revertFile, false);
    m_w.commit = button("Commit", 0, h.revision.commitFile, true);
    // Revision mode enables these.
    m_w.log->setEnabled(false);
    m_w.revert->setEnabled(false);
    m_w.commit->setEnabled(false);
    // Binds the direction, -1 for the previous change and +1 for the next, and is used by both the
    // buttons and the Alt keys. Without a provider it gives an empty operation, which disables
    // them.
    auto find = [this](int direction) -> WindowOp {
        if (!providers().navigation.stepToChange)
            return {};
        return [direction](DiffWindow &w) { providers().navigation.stepToChange(w, direction); };
    };
    m_w.prevDiff = button("Prev Diff", 0, find(-1), true);
    m_w.nextDiff = button("Next Diff", 0, find(+1), true);
    row->addSpacing(6);
    row->addStretch(1);

    // Window-wide keys, with or without the toolbar.
    auto key = [this](QKeyCombination combo, WindowOp op) {
        auto *s = new QShortcut(QKeySequence(combo), this);
        s->setContext(Qt::WindowShortcut);
        if (auto fn = windowCommand(this, op))
            connect(s, &QShortcut::activated, this, fn);
        else
            s->setEnabled(false);
    };
    key(Qt::ALT | Qt::Key_N, find(+1));
    key(Qt::ALT | Qt::Key_P, find(-1));
    key(Qt::ALT | Qt::Key_C, h.revision.commitFile);
    key(Qt::ALT | Qt::Key_L, h.revision.showLog);

    // From here on the toolbar trace reaches this bar. The trace runs only on writes, so the
    // current preference has to be applied once by hand.
    toolbarList().push_back(bar);
    bar->setVisible(prefs().get("toolbar") == "1");
}

// ---- panes ----------------------------------------------------------------------------------

void DiffWindow::buildTextPanes()
{
    // The cast relies on build() having given the central widget a QGridLayout before this call.
    auto *grid = static_cast<QGridLayout *>(m_central->layout());
    // Values below 1 in the preferences are raised to 1, so a pane always asks for at least one
    // line and one character.
    const int lines = std::max(1, prefs().getInt("lines", 60));
    const int linewidth = std::max(1, prefs().getInt("linewidth", 80));
    Providers &h = providers();

    // Line number panes are narrow and passive: they take no focus and have no scroll bar of their
    // own.
    auto makeLinePane = [&](QWidget *parent) {
        auto *p = new TextPane(parent);
        p->setFont(toolkit::myfont());
        p->setWidthInChars(5);
        p->setHeightInLines(lines);
        p->setFrameShape(QFrame::NoFrame);
        p->setPadX(0);
        p->setFocusPolicy(Qt::NoFocus);
        p->setContextMenuPolicy(Qt::PreventContextMenu);
        p->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        p->setPolicy(TextPane::Policy::None);
        return p;
    };
    auto makeTextPane = [&](QWidget *parent) {
        auto *p = new TextPane(parent);
        p->setFont(toolkit::myfont());
        p->setWidthInChars(linewidth);
        p->setHeightInLines(lines);
        p->setFrameShape(QFrame::NoFrame);
        p->setPadX(1);
        p->setContextMenuPolicy(Qt::PreventContextMenu);
        p->setPolicy(TextPane::Policy::None);
        return p;
    };
    // Makes one side and hands its two panes back through the reference parameters. Line numbers,
    // a 2 pixel gap and the text share a sunken frame, and only the text has a stretch factor, so
    // it takes all extra width.
    auto sideFrame = [&](TextPane *&line, TextPane *&text, const char *name) {
        auto *frame = new QFrame(m_central);
        frame->setObjectName(name);
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        frame->setLineWidth(2);
        auto *row = new QHBoxLayout(frame);
        row->setContentsMargins(2, 2, 2, 2);
        row->setSpacing(0);
        line = makeLinePane(frame);
        auto *gap = new QWidget(frame);
        gap->setFixedWidth(2);
        gap->setAutoFillBackground(true);
        QPalette pal = gap->palette();
        pal.setColor(QPalette::Window, QColor("#d3d3d3")); // lightgray
        gap->setPalette(pal);
        text = makeTextPane(frame);
        row->addWidget(line);
        row->addWidget(gap);
        row->addWidget(text, 1);
        return frame;
    };
    QFrame *left = sideFrame(m_w.wLine1, m_w.wDiff1, "left");
    QFrame *right = sideFrame(m_w.wLine2, m_w.wDiff2, "right");
    m_w.wLine1->setObjectName("wLine1");
    m_w.wDiff1->setObjectName("wDiff1");
    m_w.wLine2->setObjectName("wLine2");
    m_w.wDiff2->setObjectName("wDiff2");
    // Has to run before the "last", "patch" and "align" tags are made below, so that the colour
    // tags are created first and rank accordingly.
    applyColorTo(*this);
    for (TextPane *p : {m_w.wDiff1, m_w.wDiff2}) {
        p->setTagUnderline("last", true);
        p->setTagBackground("patch", QColor("#bebebe")); // Tk's gray
    }
    for (TextPane *p : {m_w.wLine1, m_w.wLine2})
        p->setTagUnderline("align", true);

    m_w.wTb = new TextPane(m_central);
    m_w.wTb->setObjectName("wTb");
    m_w.wTb->setWidthInChars(4);
    m_w.wTb->setPolicy(TextPane::Policy::None);
    m_w.wTb->setFocusPolicy(Qt::NoFocus);
    m_w.wTb->hide();

    // The map's column, padded so that the map lines up with the scroll bar's trough.
    auto *mapPlace = new QWidget(m_central);
    mapPlace->setObjectName("mapPlace");
    auto *mapBox = new QVBoxLayout(mapPlace);
    // With a scroll bar extent of 16 the padding is 14 pixels above and below; a style with a tiny
    // extent gives 0 instead of a negative margin.
    const int pad = std::max(0, style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 2);
    mapBox->setContentsMargins(0, pad, 0, pad);
    m_w.map = h.navigation.createMap ? h.navigation.createMap(*this) : nullptr;
    // A plain widget takes the map's place when no provider makes one or it returns null, so the
    // column keeps its width and later code has a valid pointer.
    if (!m_w.map) {
        m_w.map = new QWidget(mapPlace);
        m_w.map->setFixedWidth(prefQ("wideMap") == "1" ? 20 : 6);
    }
    m_w.map->setObjectName("map");
    mapBox->addWidget(m_w.map);

    m_w.yscroll = new QScrollBar(Qt::Vertical, m_central);
    m_w.yscroll->setObjectName("yscroll");
    m_w.panes = new toolkit::PaneGroup(m_w.yscroll, this);
    // Needs both the scroll bar and all four panes to exist, hence its place after the two sides
    // are built.
    for (TextPane *p : fourPanes())
        m_w.panes->addPane(p);

    m_w.xscroll1 = new QScrollBar(Qt::Horizontal, m_central);
    m_w.xscroll2 = new QScrollBar(Qt::Horizontal, m_central);
    m_w.wDiff1->setExternalHorizontalScrollBar(m_w.xscroll1);
    m_w.wDiff2->setExternalHorizontalScrollBar(m_w.xscroll2);

    m_w.isearchLabel = new QLabel(m_central);
    m_w.isearchLabel->setObjectName("isearchLabel");
    m_w.isearchLabel->setAlignment(Qt::AlignCenter);
    m_w.isearchLabel->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')));
    balloon(m_w.isearchLabel, "Incremental search indicator");

    // Row 2 holds five columns: left side, wTb, map, vertical scroll bar and right side. Only
    // columns 0 and 4 stretch, so the two sides share the extra width equally and the middle stays
    // fixed.
    grid->addWidget(left, 2, 0);
    grid->addWidget(m_w.wTb, 2, 1);
    grid->addWidget(mapPlace, 2, 2);
    grid->addWidget(m_w.yscroll, 2, 3);
    grid->addWidget(right, 2, 4);
    grid->addWidget(m_w.xscroll1, 3, 0);
    grid->addWidget(m_w.isearchLabel, 3, 1, 1, 3);
    grid->addWidget(m_w.xscroll2, 3, 4);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(4, 1);

    if (h.opening.dropFiles) {
        setAcceptDrops(true);
        QPointer<DiffWindow> self(this);
        for (TextPane *p : fourPanes()) {
            // A drop on a line number pane counts for the text pane beside it. The side is worked
            // out once here and copied into the handler.
            const std::string side = (p == m_w.wLine1 || p == m_w.wDiff1) ? "left" : "right";
            p->setAcceptDrops(true);
            connect(p, &TextPane::filesDropped, this, [self, side](const QStringList &paths) {
                if (!self)
                    return;
                std::vector<std::string> files;
                for (const QString &f : paths)
                    files.push_back(f.toStdString());
                providers().opening.dropFiles(*self, side, files);
            });
        }
    }
}

// Puts the window together, and the order matters. The central widget and its grid come first
// because the later steps use them as parent and layout, and the toolbar must exist before it is
// placed. makeDiffWin calls this once, after the session and m_tableView are settled.
void DiffWindow::build()
{
    m_central = new DiffCentral(this);
    m_central->setObjectName("central");
    setCentralWidget(m_central);
    auto *grid = new QGridLayout(m_central);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);

    installToolbarTrace();
    buildMenus();
    buildToolbar();
    grid->addWidget(m_w.toolbar, 0, 0, 1, 5, Qt::AlignLeft);

    // Sets the font before any pane exists, so that the panes made below start with the current
    // preference through myfont().
    chFont();
    // The panes are looked up on each font change, not captured, because they do not exist yet at
    // this point.
    toolkit::followPaneFont(this, [this](const QFont &f) {
        for (TextPane *p : fourPanes())
            p->setFont(f);
    });
    m_w.leftLabel = fileLabel(m_central);
    m_w.leftLabel->setObjectName("leftLabel");
    m_w.rightLabel = fileLabel(m_central);
    m_w.rightLabel->setObjectName("rightLabel");
    m_w.eqLabel = new QLabel(m_central);
    m_w.eqLabel->setObjectName("eqLabel");
    m_w.eqLabel->setTextFormat(Qt::PlainText);
    m_w.eqLabel->setAlignment(Qt::AlignCenter);
    m_w.eqLabel->setFixedWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) + 4);
    balloon(m_w.eqLabel, "* means external diff is running.\n"
                         "= means files do not differ.\n"
                         "! means a large block is being processed.\n"
                         "Blank means files differ.");
    if (m_tableView) {
        // Three columns: the table view puts its frame in row 2 across all of them.
        grid->addWidget(m_w.leftLabel, 1, 0);
        grid->addWidget(m_w.eqLabel, 1, 1, Qt::AlignHCenter);
        grid->addWidget(m_w.rightLabel, 1, 2);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(2, 1);
        grid->setRowStretch(2, 1);
        // Called without a check: makeDiffWin leaves m_tableView true only when this provider is
        // set.
        providers().table.layOutTable(*this);
    } else {
        grid->addWidget(m_w.leftLabel, 1, 0);
        grid->addWidget(m_w.eqLabel, 1, 1, 1, 3, Qt::AlignHCenter);
        grid->addWidget(m_w.rightLabel, 1, 4);
        buildTextPanes();
    }

    // Escape anywhere in the window gives the focus to the window itself.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    // With the focus on the central widget, scrollText no longer finds a pane or entry field in
    // the way, so Escape also gives the scrolling keys back to the window.
    connect(escape, &QShortcut::activated, this, [this] { m_central->setFocus(); });

    if (startup::globals().debug)
        AddDebugMenu(*this);
}

// Creates, registers and fills a window but leaves it hidden; the callers here show it themselves.
// The window is registered before it is built, so applyColor below finds it through the registry.
// Of the options only "-table" is looked at, and it counts only when a table layout is available.
DiffWindow *makeDiffWin(DiffWindow *other, const std::vector<std::string> &options)
{
    (void)other;
    toolkit::WindowRegistry &reg = toolkit::WindowRegistry::instance();
    const QString name = reg.nextDiffName();
    const bool table = std::find(options.begin(), options.end(), "-table") != options.end() &&
                       providers().table.layOutTable;
    auto *w = new DiffWindow(name, table);
    reg.add(name, w);
    if (providers().windows.registerWindow)
        providers().windows.registerWindow(name.toStdString());
    initDiffData(w->session());
    if (table)
        w->session().view = "table";
    if (w->session().view == "table" && !providers().table.layOutTable)
        w->session().view.clear(); // no table view in this build
    // Replaces the flag given to the constructor, since the session may ask for the table view
    // without the option. This must happen before build(), which chooses its layout by it.
    w->m_tableView = w->session().view == "table";
    w->setWindowTitle("Kelvo:");
    w->build();
    // The window's natural size (panes of `linewidth` x `lines` characters), not Qt's default
    // of at most two thirds of the screen; only the screen itself limits it.
    QSize size = w->sizeHint();
    if (const QScreen *screen = w->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    w->resize(size);
    applyColor();
    w->sessionChanged();
    if (providers().editing.resetEditing)
        providers().editing.resetEditing(*w);
    // Feature hooks run last, when the widgets, actions and session values they may want to bind
    // to are all in place.
    for (const auto &setup : providers().bindWindow)
        setup(*w);
    return w;
}

// ---- state of entries, cursors, debug menu ----------------------------------------------------

void enableRedo(DiffWindow &window)
{
    DiffActions &a = window.actions();
    // The entry is enabled only if there is an operation behind it, so this call cannot wake an
    // entry that was created without one. The same holds for Merge below.
    if (a.redoDiff)
        a.redoDiff->setEnabled(bool(providers().comparison.rerunComparison));
    if (a.merge)
        a.merge->setEnabled(bool(providers().merge.openMergeWindow));
}

// Greys out Redo Diff and Merge whatever the providers are; enableRedo is its counterpart.
void disableRedo(DiffWindow &window)
{
    DiffActions &a = window.actions();
    if (a.redoDiff)
        a.redoDiff->setEnabled(false);
    if (a.merge)
        a.merge->setEnabled(false);
}

namespace {
struct RememberedCursors
{
    QCursor window, pane;
};
// Empty until the first busyCursor call, then kept for the rest of the process and shared by all
// windows.
std::optional<RememberedCursors> &rememberedCursors()
{
    static std::optional<RememberedCursors> cursors;
    return cursors;
}

// The widgets whose cursor changes with the window's: the table, if there is one, in table view,
// and otherwise the existing text panes.
std::vector<QWidget *> cursorPanes(DiffWindow &window)
{
    std::vector<QWidget *> out;
    if (window.isTableView()) {
        if (window.widgets().wTable)
            out.push_back(window.widgets().wTable);
    } else {
        for (TextPane *p : window.fourPanes())
            out.push_back(p);
    }
    return out;
}
} // namespace

void busyCursor(DiffWindow &window)
{
    auto &remembered = rememberedCursors();
    const std::vector<QWidget *> panes = cursorPanes(window);
    // Saved only the first time. A second busyCursor before normalCursor would otherwise record
    // the wait cursor as the normal one. The first pane's cursor stands for all of them, and the
    // default cursor is used if there are no panes.
    if (!remembered)
        remembered =
            RememberedCursors{window.cursor(), panes.empty() ? QCursor() : cursorOf(panes.front())};
    window.setCursor(Qt::WaitCursor);
    for (QWidget *p : panes)
        setCursorOn(p, Qt::WaitCursor);
}

// Puts back the remembered cursors, which may have been taken from another window. Before any
// busyCursor call there is nothing to restore and the window is left alone.
void normalCursor(DiffWindow &window)
{
    const auto &remembered = rememberedCursors();
    if (!remembered)
        return;
    window.setCursor(remembered->window);
    for (QWidget *p : cursorPanes(window))
        setCursorOn(p, remembered->pane);
}

void AddDebugMenu(DiffWindow &window)
{
    DiffActions &a = window.actions();
    // Makes repeated calls harmless: both backDoor and build() may ask for the menu, and a window
    // gets it once.
    if (a.debug)
        return;
    Providers &h = providers();
    QMenu *debug = a.debug = window.menuBar()->addMenu(mnemonicLabel("Debug", 0));
    debug->setObjectName("debugMenu");
    addCommand(debug, "Edit", 0, h.debug.editProcedures);
    // The panes draw one line per row; there is no wrapping to switch on.
    a.wrap = debug->addAction("Wrap");
    a.wrap->setCheckable(true);
    a.wrap->setEnabled(false);
    // Changes the process-wide filter, so the choice is not limited to this window.
    addCommand(debug, "Date Filter", -1, [] { lineFilter() = "^Date"; });
    debug->addSeparator();
    QPointer<DiffWindow> self(&window);
    addCommand(debug, "Normal Cursor", -1, [self] {
        if (self)
            normalCursor(*self);
    });
    debug->addSeparator();
    addCommand(debug, "Alternative Diff Engine", -1, h.debug.switchEngine);
}

} // namespace kelvo::diffwin
