/*
 * Builds and replaces the directory comparison window, mounts revisions for it when a directory is
 * to be compared with itself, and edits the comparison's preferences. Both paths live in the
 * shared dirdiffState(): the entry fields, the up and browse buttons and the tree's own moves
 * write to it, and doDirCompare hands it to the tree. makeDirDiffWin works in a fixed order:
 * mount, take over the old window's mounts and dispose of it, start the comparison, register the
 * new window. A window owns its mounts and unmounts them in dispose or, if that never ran, in its
 * destructor. Menus and dialog write to the shared preferences store.
 */
#include "dirdiff/window/dirdiffwindow.h"

#include "dirdiff/listing.h"
#include "dirdiff/window/compareview.h"

#include "diffwin/diffwindow.h"
#include "diffwin/plugindialogs.h"
#include "diffwin/providers.h"
#include "diffwin/saveoptions.h"
#include "rev/backend.h"
#include "rev/error.h"
#include "rev/revtree.h"
#include "script/tcllist.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/balloon.h"
#include "toolkit/dialogs.h"
#include "toolkit/display.h"
#include "toolkit/windowregistry.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <future>

namespace kelvo::dirdiff {

namespace {

// Serves as the window's object name and as its key in the window registry; dispose and the
// destructor remove the entry by objectName(), so the two must stay equal.
const QString kWindowName = QStringLiteral(".dirdiff");
const QString kPrefsName = QStringLiteral(".dirdiffprefs");

startup::Preferences &prefs() { return startup::Pref(); }
diffwin::Providers &providers() { return diffwin::providers(); }

std::function<FileCompareHook()> &fileCompareSource()
{
    // A static inside the function exists from the first call on, so a source can be set before
    // any window is made.
    static std::function<FileCompareHook()> source;
    return source;
}

// Paths are kept as file name bytes and shown as QString. Both directions go through QFile's file
// name encoding, so a path put into an entry field and read back names the same file.
QString decoded(const std::string &path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
std::string encoded(const QString &path) { return QFile::encodeName(path).toStdString(); }

QPointer<DirDiffWindow> &openWindow()
{
    // The QPointer turns null when the window is destroyed, so no code has to reset it after
    // deleteLater() has taken effect.
    static QPointer<DirDiffWindow> w;
    return w;
}

// An action that calls a provider's operation, disabled when the feature is absent.
QAction *providerAction(QMenu *menu, const QString &text, const std::function<void()> &op)
{
    QAction *a = menu->addAction(text);
    a->setEnabled(static_cast<bool>(op));
    // The lambda holds its own copy of the operation as it was when the menu was built. An
    // operation installed later shows up only in the menus of the next window.
    if (op)
        QObject::connect(a, &QAction::triggered, menu, [op] { op(); });
    return a;
}

std::string parentDirectory(const std::string &path)
{
    // An empty path counts as the current directory, so going up also works from an empty entry
    // field.
    return parentPath(path.empty() ? std::string(".") : path);
}

// The small window that says which revision is being listed.
class MountProgress : public QWidget
{
public:
    MountProgress()
    {
        setObjectName(QStringLiteral(".dirdiffX"));
        setWindowTitle(QStringLiteral("Kelvo Dir Diff"));
        // The object lives on the stack of mountRevisions, so closing it must not delete it.
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto *layout = new QVBoxLayout(this);
        // The loop variable is a reference to the pointer, so each new label lands in m_lines
        // itself.
        for (QLabel *&l : m_lines) {
            l = new QLabel(this);
            l->setTextFormat(Qt::PlainText);
            layout->addWidget(l);
        }
    }
    void showLine(int line, const std::string &text)
    {
        m_lines[line]->setText(QString::fromStdString(text));
        if (!isVisible())
            show();
        // The caller soon blocks in a future's get() without going back to the event loop, so the
        // text has to reach the screen here.
        toolkit::flushDisplay(this);
    }

private:
    QLabel *m_lines[2] = {};
};

// The revisions typed on the command line (-r), each only when not empty.
rev::Revisions typedRevisions()
{
    // The result is packed: with doptrev1 empty and doptrev2 "1.4" it is the single entry "1.4",
    // which then acts as the first revision.
    rev::Revisions typed;
    const auto &opts = startup::globals().defaultopts;
    for (const char *key : {"doptrev1", "doptrev2"})
        if (auto it = opts.find(key); it != opts.end() && !it->second.empty())
            typed.push_back(it->second);
    return typed;
}

// What a future brings, when it is there and did not fail; nothing otherwise.
template <typename T>
void collect(std::future<T> &f, std::vector<T> &into)
{
    // A future is invalid when it was never started or when get() has already taken its result.
    // Skipping those keeps a mount from being listed twice.
    if (!f.valid())
        return;
    try {
        // get() waits for a mount that is still running, so after collect nothing new can appear
        // behind the clean-up.
        into.push_back(f.get());
    } catch (...) {
    }
}

// A working directory compared with itself: when its system can mount revisions, the typed
// revisions (or the current one) are mounted and become the sides. The local change list
// comes first (a client may lock its working copy while it looks); then the revisions are
// mounted side by side, and `meanwhile` runs on this thread while they are, once the
// progress window shows. Returns false when a revision could not be mounted; the mounts made
// are then undone.
bool mountRevisions(DirDiffState &state, std::vector<std::string> &mounted,
                    const std::function<void()> &meanwhile)
{
    // Having no detector, no known system or no mount operation is not a failure: true is returned
    // with the state unchanged, and the directory is compared as it stands.
    const auto &detect = providers().revision.detectSystem;
    if (!detect)
        return true;
    std::error_code ec;
    // Absolute, so that the change list's paths and the tree's right-hand paths agree.
    std::string dir = std::filesystem::absolute(state.leftDir, ec).lexically_normal().string();
    // Normalising can leave a trailing slash: "/src/a/." becomes "/src/a/" and is cut to "/src/a"
    // here. The size test keeps the root "/" whole.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    const std::string key = detect(dir, "");
    const rev::Backend *backend = key.empty() ? nullptr : rev::findBackend(key);
    if (!backend || !backend->offers("mount"))
        return true;
    MountProgress progress;
    std::future<std::string> first, second;
    try {
        rev::Revisions typed = typedRevisions();
        // The change list is asked for only when no revision was typed, since it describes the
        // working copy against the current revision. "_" then goes through ParseRevs like a typed
        // revision.
        if (typed.empty()) {
            if (backend->offers("localChanges")) {
                const rev::Files changed = backend->localChanges(dir);
                state.localChanges = ChangeList{dir, {changed.begin(), changed.end()}};
            }
            typed = {"_"};
        }
        const rev::Revisions revs = backend->ParseRevs(dir, typed);
        const std::string rev1 = revs.empty() ? std::string() : revs[0];
        const std::string rev2 = revs.size() > 1 ? revs[1] : std::string();
        // launch::async starts a thread at once; a deferred task would not begin before get() and
        // the two mounts would run one after the other. The second future stays invalid when there
        // is no second revision.
        first = std::async(std::launch::async, backend->mount, dir, rev1);
        if (!rev2.empty())
            second = std::async(std::launch::async, backend->mount, dir, rev2);
        progress.showLine(0, "Collecting " + key + " info for rev " + rev1 + "...");
        // The callback builds widgets, so it has to run on this thread and not in one of the mount
        // tasks.
        if (meanwhile)
            meanwhile();
        const std::string left = first.get();
        // Listed before the second mount is waited for, so that the handler below also undoes this
        // one when the second fails.
        mounted.push_back(left);
        std::string right = dir;
        if (second.valid()) {
            progress.showLine(1, "and rev " + rev2 + "...");
            right = second.get();
            mounted.push_back(right);
        }
        // The directories change only after every mount has succeeded; after a failure the state
        // still names the directories the caller gave.
        state.leftDir = left;
        state.rightDir = right;
    } catch (const std::exception &e) {
        // What the other client mounts goes again.
        collect(first, mounted);
        collect(second, mounted);
        // Closed before the error box opens, so that no "Collecting" line stays on screen beside
        // the message.
        progress.close();
        for (const std::string &m : mounted)
            rev::unmountRevision(m);
        mounted.clear();
        // A rev::Error can carry a title of its own; other exceptions, and errors with an empty
        // title, get the general one.
        const auto *re = dynamic_cast<const rev::Error *>(&e);
        const std::string title = re && !re->title().empty() ? re->title() : "Kelvo Error";
        toolkit::Dialogs::instance().ask(nullptr, toolkit::Dialogs::Icon::Error,
                                         QString::fromStdString(title),
                                         QString::fromStdString(e.what()),
                                         toolkit::Dialogs::Buttons::Ok);
        return false;
    }
    return true;
}

} // namespace

DirDiffState &dirdiffState()
{
    static DirDiffState state;
    return state;
}

void setFileCompareSource(std::function<FileCompareHook()> source)
{
    fileCompareSource() = std::move(source);
}

// Only builds the widgets and connects them. It may run while revisions are still being mounted,
// when dirdiffState() does not yet hold the final directories, so reading them is left to
// startComparison.
DirDiffWindow::DirDiffWindow()
{
    setObjectName(kWindowName);
    setWindowTitle(QStringLiteral("Kelvo Dir"));
    // Closing does not delete the window: closeEvent ignores the event and dispose() does the
    // hiding and the later deletion.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buildDirectoryBar());
    m_tree = new CompareView(central);
    layout->addWidget(m_tree, 1);
    m_status = new QLabel(central);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(m_status);
    setCentralWidget(central);
    buildMenus();

    connect(m_tree, &CompareView::progressText, m_status, &QLabel::setText);
    // The tree has already moved to the new directories when it reports them, so the state and the
    // fields follow and no new comparison is asked for here.
    connect(m_tree, &CompareView::directoriesChanged, this,
            [this](const QString &l, const QString &r) {
                dirdiffState().leftDir = encoded(l);
                dirdiffState().rightDir = encoded(r);
                showDirectories();
            });

    auto *compare = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this);
    connect(compare, &QShortcut::activated, this, &DirDiffWindow::doDirCompare);
    auto *up = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_U), this);
    connect(up, &QShortcut::activated, this, [this] { upDir(0); });
}

void DirDiffWindow::startComparison()
{
    const DirDiffState &state = dirdiffState();
    // The change list and the plugin hook are handed over before setDirectories, because that call
    // is what requests the comparison that uses them.
    m_tree->tree().setChangeList(state.localChanges);
    m_tree->nice(1); // a new window starts at full pace, whatever dir,nice holds
    if (auto &source = fileCompareSource())
        m_tree->setFileCompareHook(source());
    showDirectories();
    m_tree->setDirectories(state.leftDir, state.rightDir);
}

// Also covers a window that never went through dispose, such as the one built during a failed
// mount. After dispose m_mounts is empty, so no revision is unmounted twice.
DirDiffWindow::~DirDiffWindow()
{
    for (const std::string &m : m_mounts)
        rev::unmountRevision(m);
    for (int id : m_watches)
        prefs().unwatch(id);
    toolkit::WindowRegistry &reg = toolkit::WindowRegistry::instance();
    // The name may belong to another window: one dropped after a failed mount was never
    // registered, and an older window can still hold the entry. Only an entry that points to this
    // object is removed.
    if (!m_disposed && reg.find(objectName()) == this)
        reg.remove(objectName());
}

void DirDiffWindow::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // The name is given up now, not on deletion, because makeDirDiffWin registers the successor
    // under the same name before the event loop deletes this window.
    toolkit::WindowRegistry::instance().remove(objectName());
    hide();
    // Nothing of the comparison runs on paths that are about to go.
    m_tree->tree().setPaused(true);
    for (const std::string &m : m_mounts)
        rev::unmountRevision(m);
    m_mounts.clear();
    deleteLater();
}

void DirDiffWindow::closeEvent(QCloseEvent *event)
{
    // The event is ignored because the provider's closeWindow may itself dispose of or delete this
    // window. The QPointer detects a deletion, and a second dispose() returns at once.
    event->ignore();
    QPointer<DirDiffWindow> self(this);
    if (providers().windows.closeWindow)
        providers().windows.closeWindow(objectName().toStdString());
    if (self)
        dispose();
}

void DirDiffWindow::showDirectories()
{
    // setText does not emit textEdited, so filling the fields does not write back into the state.
    m_leftEntry->setText(decoded(dirdiffState().leftDir));
    m_rightEntry->setText(decoded(dirdiffState().rightDir));
    // The end of a long path is what tells directories apart.
    QTimer::singleShot(50, this, [this] {
        m_leftEntry->end(false);
        m_rightEntry->end(false);
    });
}

QWidget *DirDiffWindow::buildDirectoryBar()
{
    auto *bar = new QWidget(this);
    auto *grid = new QGridLayout(bar);
    grid->setContentsMargins(2, 2, 2, 2);
    auto button = [bar](QStyle::StandardPixmap icon, const QString &name, const QString &tip) {
        auto *b = new QToolButton(bar);
        b->setObjectName(name);
        b->setIcon(bar->style()->standardIcon(icon));
        b->setAutoRaise(true);
        toolkit::Balloon::instance().addBalloon(b, tip);
        return b;
    };
    QToolButton *browseL = button(QStyle::SP_DirOpenIcon, "browseLeft", "Browse left.");
    QToolButton *upL = button(QStyle::SP_FileDialogToParent, "upLeft", "Up in left.");
    QToolButton *upBoth = button(QStyle::SP_ArrowUp, "upBoth", "Up in both.");
    QToolButton *upR = button(QStyle::SP_FileDialogToParent, "upRight", "Up in right.");
    QToolButton *browseR = button(QStyle::SP_DirOpenIcon, "browseRight", "Browse right.");
    const int entryWidth = 30 * fontMetrics().horizontalAdvance(QLatin1Char('0'));
    m_leftEntry = new QLineEdit(bar);
    m_leftEntry->setObjectName(QStringLiteral("leftDir"));
    m_rightEntry = new QLineEdit(bar);
    m_rightEntry->setObjectName(QStringLiteral("rightDir"));
    for (QLineEdit *e : {m_leftEntry, m_rightEntry}) {
        e->setMinimumWidth(entryWidth);
        connect(e, &QLineEdit::returnPressed, this, &DirDiffWindow::doDirCompare);
    }
    // Each keystroke goes straight into the shared state. Return therefore only has to call
    // doDirCompare, which reads the state and not the fields.
    connect(m_leftEntry, &QLineEdit::textEdited, this,
            [](const QString &t) { dirdiffState().leftDir = encoded(t); });
    connect(m_rightEntry, &QLineEdit::textEdited, this,
            [](const QString &t) { dirdiffState().rightDir = encoded(t); });
    connect(browseL, &QToolButton::clicked, this, [this] { browseDir(Side::Left); });
    connect(browseR, &QToolButton::clicked, this, [this] { browseDir(Side::Right); });
    connect(upL, &QToolButton::clicked, this, [this] { upDir(1); });
    connect(upR, &QToolButton::clicked, this, [this] { upDir(2); });
    connect(upBoth, &QToolButton::clicked, this, [this] { upDir(0); });

    grid->addWidget(browseL, 0, 0);
    grid->addWidget(upL, 0, 1);
    grid->addWidget(m_leftEntry, 0, 2);
    grid->addWidget(upBoth, 0, 3);
    grid->addWidget(m_rightEntry, 0, 4);
    grid->addWidget(upR, 0, 5);
    grid->addWidget(browseR, 0, 6);
    // Both entry columns have the same stretch, so they share the extra width equally and the
    // buttons keep their size.
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(4, 1);
    return bar;
}

void DirDiffWindow::buildMenus()
{
    using diffwin::mnemonicLabel;
    QMenuBar *bar = menuBar();
    const std::string self = objectName().toStdString();

    QMenu *file = bar->addMenu(mnemonicLabel("File", 0));
    // The part after the tab is only displayed; the key itself is handled by the QShortcut made in
    // the constructor.
    file->addAction(mnemonicLabel("Compare", 1) + "\tAlt-c", this, &DirDiffWindow::doDirCompare);
    file->addSeparator();
    file->addAction(mnemonicLabel("Close", 0), this, [this] { close(); });
    file->addSeparator();
    QAction *quit = file->addAction(mnemonicLabel("Quit", 0));
    quit->setEnabled(static_cast<bool>(providers().windows.closeWindow));
    connect(quit, &QAction::triggered, this, [] {
        if (providers().windows.closeWindow)
            providers().windows.closeWindow("all");
    });

    QMenu *pref = bar->addMenu(mnemonicLabel("Preferences", 0));
    pref->addAction("Prefs...", this, [this] { makeDirDiffPrefWin(this); });
    QMenu *check = pref->addMenu("Check");
    auto *levels = new QActionGroup(check);
    const std::pair<const char *, const char *> levelItems[] = {
        {"Do not check contents", "0"}, {"Normal compare", "1"}, {"Exact compare", "2"}};
    for (const auto &[label, value] : levelItems) {
        QAction *a = check->addAction(label);
        a->setCheckable(true);
        a->setData(QString::fromLatin1(value));
        levels->addAction(a);
        // triggered fires on a user's choice but not on setChecked, so updating the marks when the
        // menu opens does not write the preference.
        connect(a, &QAction::triggered, this,
                [v = std::string(value)] { prefs().set("dir,comparelevel", v); });
    }
    QAction *ignoreKey = check->addAction("Ignore $Keyword:$");
    ignoreKey->setCheckable(true);
    connect(ignoreKey, &QAction::toggled, this,
            [](bool on) { prefs().set("dir,ignorekey", on ? "1" : "0"); });
    // Entries bound to a preference show its value whenever the menu opens.
    connect(check, &QMenu::aboutToShow, this, [levels, ignoreKey] {
        const QString level = QString::fromStdString(prefs().get("dir,comparelevel"));
        for (QAction *a : levels->actions())
            a->setChecked(a->data().toString() == level);
        // This entry is connected to toggled, which setChecked does emit. Without the blocker,
        // opening the menu could write the preference it is only meant to show.
        const QSignalBlocker block(ignoreKey);
        ignoreKey->setChecked(prefs().isOn("dir,ignorekey"));
    });
    // Plugins join the directory comparison through setFileCompareSource; their dialog is
    // the plugin feature's. A plugin chosen there compares the trees again.
    QAction *plugins = pref->addAction(mnemonicLabel("Plugins...", 1));
    connect(plugins, &QAction::triggered, this, [this] {
        diffwin::DiffSession &session = diffwin::dirdiffPluginSession();
        QDialog *dialog = diffwin::EditPrefPlugins(this, kWindowName,
                                                   session, true);
        // A copy of the plugin in use before the dialog finishes. Closing with the same plugin
        // returns early and spares a full comparison.
        const auto before = session.plugin;
        connect(dialog, &QDialog::finished, this, [this, before] {
            if (diffwin::dirdiffPluginSession().plugin == before)
                return;
            // A hook counts from the next restart on, so it is set before doDirCompare asks for
            // one.
            if (auto &source = fileCompareSource())
                m_tree->setFileCompareHook(source());
            doDirCompare();
        });
    });
    QMenu *niceMenu = pref->addMenu("Nice");
    auto *nices = new QActionGroup(niceMenu);
    for (const char *value : {"1", "50", "100", "1000"}) {
        QAction *a = niceMenu->addAction(value);
        a->setCheckable(true);
        a->setData(QString::fromLatin1(value));
        nices->addAction(a);
        connect(a, &QAction::triggered, this, [this, v = std::string(value)] {
            // Stored first, because doNice reads the pace back from the preferences.
            prefs().set("dir,nice", v);
            doNice();
        });
    }
    connect(niceMenu, &QMenu::aboutToShow, this, [nices] {
        const QString v = QString::fromStdString(prefs().get("dir,nice"));
        for (QAction *a : nices->actions())
            a->setChecked(a->data().toString() == v);
    });
    pref->addSeparator();
    pref->addAction("Save default", this, [this] { diffwin::saveOptions(this); });

    QMenu *tools = bar->addMenu(mnemonicLabel("Tools", 0));
    tools->addAction(mnemonicLabel("New Diff Window", 0), this, [] {
        diffwin::DiffWindow *w = diffwin::makeDiffWin();
        w->show();
    });
    providerAction(tools, mnemonicLabel("Clip Diff", 0), providers().tools.openClipboardWindow);

    QMenu *help = bar->addMenu(mnemonicLabel("Help", 0));
    providerAction(help, mnemonicLabel("Tutorial", 0), providers().help.showTutorial);
    providerAction(help, mnemonicLabel("About", 0), providers().help.showAbout);

    if (startup::globals().debug) {
        QMenu *debug = bar->addMenu(mnemonicLabel("Debug", 0));
        QAction *reread = debug->addAction(mnemonicLabel("Reread Source", 0));
        reread->setEnabled(false); // a compiled program has no sources to read again
        debug->addSeparator();
        debug->addAction("Redraw Window", this, [] {
            // makeDirDiffWin disposes of the window whose menu is running this action, so the call
            // waits until the action has returned. The timer has no context object and so does not
            // depend on the old window.
            QTimer::singleShot(0, [] {
                if (DirDiffWindow *w = makeDirDiffWin())
                    w->show();
            });
        });
    }
    (void)self;
}

void DirDiffWindow::doDirCompare()
{
    m_tree->setDirectories(dirdiffState().leftDir, dirdiffState().rightDir);
}

void DirDiffWindow::doNice() { m_tree->nice(prefs().getInt("dir,nice", 1)); }

void DirDiffWindow::upDir(int side)
{
    DirDiffState &s = dirdiffState();
    if (side == 0 || side == 1)
        s.leftDir = parentDirectory(s.leftDir);
    if (side == 0 || side == 2)
        s.rightDir = parentDirectory(s.rightDir);
    // Neither the fields nor the tree watch the state, so both are told after it has changed.
    showDirectories();
    doDirCompare();
}

void DirDiffWindow::browseDir(Side side)
{
    // A reference into the static state, so the choice is written back to the same side it was
    // read from.
    std::string &value = side == Side::Left ? dirdiffState().leftDir : dirdiffState().rightDir;
    std::string start = value;
    // Climbs to the nearest existing directory: if only /src/a exists, "/src/a/gone/x" opens the
    // chooser in /src/a. The loop also ends at "." and where a path is its own parent, as it could
    // not get further there.
    while (start != "." && !isDirectoryLike(start)) {
        const std::string parent = parentPath(start);
        if (parent == start)
            break;
        start = parent;
    }
    const QString chosen = toolkit::Dialogs::instance().chooseDirectory(
        this, QStringLiteral("Select Directory"), decoded(start));
    // A cancelled chooser leaves the state and the comparison alone.
    if (chosen.isEmpty())
        return;
    value = encoded(chosen);
    showDirectories();
    doDirCompare();
}

DirDiffWindow *makeDirDiffWin()
{
    DirDiffState &state = dirdiffState();
    std::vector<std::string> mounts;
    // The window is built while revisions are mounted, and shows them once they are.
    std::unique_ptr<DirDiffWindow> made;
    const auto build = [&made] { made.reset(new DirDiffWindow()); };
    // Revisions are mounted only for two equal, non-empty paths. On failure the function returns
    // before the old window is touched, and the unique_ptr deletes the new one if it was already
    // built.
    if (!state.leftDir.empty() && state.leftDir == state.rightDir &&
        !mountRevisions(state, mounts, build))
        return nullptr;
    if (DirDiffWindow *old = openWindow()) {
        // The revisions the old window shows stay for the new one.
        mounts.insert(mounts.begin(), old->m_mounts.begin(), old->m_mounts.end());
        // Cleared before dispose(), which unmounts whatever is still listed. The state may still
        // point into these mounts when the window is only being redrawn.
        old->m_mounts.clear();
        old->dispose();
    }
    // The window already exists if the mounting ran the callback; it is built here when the paths
    // differ or nothing could be mounted.
    if (!made)
        build();
    // From here on the window is deleted by its own dispose(), so the unique_ptr has to let go of
    // it.
    DirDiffWindow *w = made.release();
    w->startComparison();
    w->m_mounts = std::move(mounts);
    openWindow() = w;
    toolkit::WindowRegistry::instance().add(kWindowName, w);
    if (providers().windows.registerWindow)
        providers().windows.registerWindow(kWindowName.toStdString());
    w->resize(w->sizeHint().expandedTo(QSize(900, 500)));
    return w;
}

DirDiffWindow *dirDiffWindow() { return openWindow(); }

void ApplyDirDiffPref(const std::map<std::string, std::string> &values)
{
    // A key missing from the map keeps its stored value, so callers may pass only some of the
    // settings.
    for (const char *key : {"dir,comparelevel", "dir,ignorekey", "dir,onlyrev"})
        if (auto it = values.find(key); it != values.end())
            prefs().set(key, it->second);
    for (const char *key : {"dir,incfiles", "dir,exfiles", "dir,incdirs", "dir,exdirs"}) {
        auto it = values.find(key);
        if (it == values.end())
            continue;
        std::string text = it->second;
        // Text that already parses as a list is stored exactly as typed. An unmatched brace, as in
        // "*.c {old", fails to parse and takes the path through patternWords.
        if (!script::splitList(text))
            text = script::mergeList(patternWords(text));
        prefs().set(key, text);
    }
}

namespace {

// The dialog edits a copy of the seven keys; Ok and Apply copy it into the preferences.
class DirDiffPrefs : public QDialog
{
public:
    explicit DirDiffPrefs(QWidget *parent) : QDialog(parent)
    {
        setObjectName(kPrefsName);
        setWindowTitle(QStringLiteral("Kelvo Directory Preferences"));
        setAttribute(Qt::WA_DeleteOnClose);
        auto *layout = new QVBoxLayout(this);

        auto *check = new QGroupBox("Check", this);
        auto *checkLayout = new QVBoxLayout(check);
        m_levels = new QButtonGroup(this);
        const char *labels[] = {"Do not check contents", "Normal compare", "Exact compare"};
        for (int i = 0; i < 3; ++i) {
            auto *r = new QRadioButton(labels[i], check);
            // The button ids 0, 1 and 2 are the stored compare levels themselves, so reading and
            // writing need no translation.
            m_levels->addButton(r, i);
            checkLayout->addWidget(r);
        }
        // button() returns null for a level outside 0 to 2, and then no radio button starts out
        // checked.
        if (QAbstractButton *b = m_levels->button(prefs().getInt("dir,comparelevel", 1)))
            b->setChecked(true);
        layout->addWidget(check);

        auto *options = new QGroupBox("Options", this);
        auto *optionsLayout = new QVBoxLayout(options);
        m_ignoreKey = new QCheckBox("Ignore $Keyword:$", options);
        m_ignoreKey->setChecked(prefs().isOn("dir,ignorekey"));
        optionsLayout->addWidget(m_ignoreKey);
        layout->addWidget(options);

        auto *filter = new QGroupBox("Filter", this);
        auto *form = new QFormLayout(filter);
        const std::pair<const char *, const char *> fields[] = {{"Include Files", "dir,incfiles"},
                                                                {"Exclude Files", "dir,exfiles"},
                                                                {"Include Dirs", "dir,incdirs"},
                                                                {"Exclude Dirs", "dir,exdirs"}};
        for (const auto &[label, key] : fields) {
            auto *e = new QLineEdit(QString::fromStdString(prefs().get(key)), filter);
            e->setObjectName(QString::fromLatin1(key));
            e->setMinimumWidth(20 * fontMetrics().horizontalAdvance(QLatin1Char('0')));
            form->addRow(label, e);
            // Keeps each field with its preference key, so that values() can read the four
            // patterns in one loop.
            m_patterns.emplace_back(key, e);
        }
        m_onlyRev = new QCheckBox("Only revision controlled", filter);
        m_onlyRev->setChecked(prefs().isOn("dir,onlyrev"));
        form->addRow(m_onlyRev);
        layout->addWidget(filter);

        auto *buttons = new QHBoxLayout;
        const int width = 10 * fontMetrics().horizontalAdvance(QLatin1Char('0'));
        for (const char *label : {"Ok", "Apply", "Cancel"}) {
            auto *b = new QPushButton(label, this);
            b->setObjectName(QString::fromLatin1(label));
            b->setMinimumWidth(width);
            // Push buttons in a QDialog are auto-default, so Return in a pattern field would
            // otherwise press one of them.
            b->setAutoDefault(false);
            buttons->addWidget(b);
            const std::string which = label;
            // Two tests cover three buttons: Ok applies and closes, Apply only applies, Cancel
            // only closes.
            connect(b, &QPushButton::clicked, this, [this, which] {
                if (which != "Cancel")
                    ApplyDirDiffPref(values());
                if (which != "Apply")
                    close();
            });
        }
        layout->addLayout(buttons);
    }

    std::map<std::string, std::string> values() const
    {
        std::map<std::string, std::string> v;
        // checkedId() is -1 when no button is checked; max turns that into level 0.
        v["dir,comparelevel"] = std::to_string(std::max(0, m_levels->checkedId()));
        v["dir,ignorekey"] = m_ignoreKey->isChecked() ? "1" : "0";
        v["dir,onlyrev"] = m_onlyRev->isChecked() ? "1" : "0";
        for (const auto &[key, edit] : m_patterns)
            v[key] = edit->text().toStdString();
        return v;
    }

private:
    QButtonGroup *m_levels;
    QCheckBox *m_ignoreKey, *m_onlyRev;
    std::vector<std::pair<std::string, QLineEdit *>> m_patterns;
};

QPointer<QDialog> &prefsWindow()
{
    // The dialog deletes itself on close, which sets this pointer to null, and the next call
    // builds a new one from the current preferences.
    static QPointer<QDialog> w;
    return w;
}

} // namespace

QWidget *makeDirDiffPrefWin(QWidget *parent)
{
    // An open dialog is reused with the edits in it and keeps its first parent; the parent passed
    // now is not used.
    if (QDialog *open = prefsWindow()) {
        open->raise();
        open->activateWindow();
        open->setFocus();
        return open;
    }
    auto *d = new DirDiffPrefs(parent);
    prefsWindow() = d;
    d->show();
    return d;
}

} // namespace kelvo::dirdiff
