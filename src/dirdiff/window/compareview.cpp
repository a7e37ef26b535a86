/*
 * Shows a CompareTree in a Qt tree view and carries out what the user asks of its rows: copying,
 * creating directories, editing, pruning and opening diff windows. The view is also the tree's
 * scheduler: the tree asks for slices and restarts, and two single-shot timers run them from the
 * event loop, between user events. What the tree finds reaches the screen through the CompareModel
 * that observes it. Dialogs and new windows can let other events run, so the code copies paths out
 * of rows and checks that the view still exists where that matters.
 */
#include "dirdiff/window/compareview.h"

#include "dirdiff/window/comparemodel.h"

#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "diffwin/sessionops.h"
#include "rev/revtree.h"
#include "session/diffsession.h"
#include "session/locate.h"
#include "session/tempfiles.h"
#include "toolkit/dialogs.h"
#include "toolkit/display.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QStyledItemDelegate>

namespace kelvo::dirdiff {

namespace {

QString decoded(const std::string &path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// Column separators over the full height, except after each side's size, so that size and
// date read as one group.
class SeparatorDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        if (index.column() == CompareModel::LeftSize || index.column() == CompareModel::RightSize)
            return;
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        // The right edge of a QRect is the last pixel inside it, so the line stays within its own
        // cell.
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->restore();
    }
};

// The Copy column: two small arrow buttons drawn in the cell, no widget per row. The left
// arrow copies the right file to the left side, the right arrow the left file to the right.
class CopyDelegate : public SeparatorDelegate
{
public:
    explicit CopyDelegate(CompareView *view) : SeparatorDelegate(view), m_view(view) {}

    static QRect buttonRect(const QRect &cell, int which) // 0 left arrow, 1 right arrow
    {
        // The smaller limit wins, so that both squares fit. A cell 48 wide and 20 high gives
        // min(18, 22) = 18; with its left edge at 0 the centre is 23, the left button covers 4 to
        // 21 and the right one 24 to 41.
        const int side = std::min(cell.height() - 2, cell.width() / 2 - 2);
        const int x = cell.center().x() + (which == 0 ? -side - 1 : 1);
        return QRect(x, cell.top() + (cell.height() - side) / 2, side, side);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        SeparatorDelegate::paint(painter, option, index);
        const Node *n = m_view->compareModel().node(index);
        if (!n || n->isDirectory)
            return;
        for (int which = 0; which < 2; ++which) {
            // The left arrow points at the side that is written, so its source is the right file.
            const bool enabled = m_view->canCopy(n, which == 0 ? Side::Right : Side::Left);
            // A button that cannot copy looks disabled: styles take the arrow's colour from
            // the palette's current group, not from the state.
            QPalette palette = option.palette;
            palette.setCurrentColorGroup(enabled ? QPalette::Active : QPalette::Disabled);
            QStyleOption arrow;
            arrow.rect = buttonRect(option.rect, which);
            arrow.palette = palette;
            arrow.state = enabled ? QStyle::State_Enabled : QStyle::State_None;
            QStyleOptionButton frame;
            frame.rect = arrow.rect;
            frame.state = arrow.state | QStyle::State_Raised;
            frame.palette = palette;
            // The frame is drawn first because the arrow goes on top of it.
            m_view->style()->drawPrimitive(QStyle::PE_PanelButtonTool, &frame, painter, m_view);
            m_view->style()->drawPrimitive(which == 0 ? QStyle::PE_IndicatorArrowLeft
                                                      : QStyle::PE_IndicatorArrowRight,
                                           &arrow, painter, m_view);
        }
    }

    // The buttons are only painted, so clicks are matched here against the same rectangles that
    // paint() uses. Returning true tells the view that the click has been dealt with; false leaves
    // it to the usual handling.
    bool editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        Node *n = m_view->compareModel().node(index);
        if (!n || n->isDirectory)
            return false;
        for (int which = 0; which < 2; ++which) {
            const Side from = which == 0 ? Side::Right : Side::Left;
            // Asking canCopy() again keeps a button that is drawn disabled from doing anything.
            if (buttonRect(option.rect, which).contains(mouse->position().toPoint()) &&
                m_view->canCopy(n, from)) {
                m_view->copyFile(n, from);
                // Leaves at once, so the node is not touched after the copy.
                return true;
            }
        }
        return false;
    }

private:
    CompareView *m_view;
};

// A file of a mounted revision as a real file of its own, for a window or program that may
// outlive the mount; other paths as they are. `copies` collects what was made.
std::string readableCopy(const std::string &path, std::vector<std::string> &copies)
{
    const std::optional<std::string> copy = rev::detachedCopy(path);
    if (!copy)
        return path;
    // Noted as soon as it exists, so that openDiff() can still delete this copy if making the
    // other side's throws.
    copies.push_back(*copy);
    return *copy;
}

} // namespace

// Opens a diff window on two paths. Ordinary files go straight to newDiff(); once either side
// needed a copy, the window is set up by hand so that it can show the original names and own the
// copies.
void CompareView::openDiff(const std::string &left, const std::string &right)
{
    std::vector<std::string> copies;
    std::string l, r;
    try {
        l = readableCopy(left, copies);
        r = readableCopy(right, copies);
    } catch (const std::exception &e) {
        // The left copy may already exist when the right one fails, so whatever was made is
        // removed before the error is shown.
        session::clearTmp(copies);
        showError(QStringLiteral("File error"), decoded(e.what()));
        return;
    }
    if (copies.empty()) {
        diffwin::newDiff(left, right);
        return;
    }
    // The window compares the copies under the names of the revision's files; the copies
    // go with the window.
    diffwin::DiffWindow *w = diffwin::makeDiffWin();
    // The list is captured by value because it has to last until the window is destroyed, long
    // after this function returns.
    QObject::connect(w, &QObject::destroyed, [copies] { session::clearTmp(copies); });
    toolkit::flushDisplay(w);
    session::DiffSession &s = w->session();
    session::setSideFile(s, session::Side::Left, l);
    session::setSideFile(s, session::Side::Right, r);
    // The labels keep the revision's paths, while the session reads the copies.
    s.leftLabel = left;
    s.rightLabel = right;
    s.mode.clear();
    s.view.clear();
    s.range.reset();
    // Called after the files, labels and cleared fields are in place, so that the window takes
    // them up together.
    w->sessionChanged();
    w->show();
    w->raise();
    toolkit::flushDisplay(w);
    // The runner is a hook that may be unset; the window then stays open without a comparison
    // being started here.
    if (const auto &run = diffwin::providers().comparison.runComparison)
        run(*w);
}

CompareView::CompareView(QWidget *parent) : QTreeView(parent)
{
    // The tree comes before the model, whose constructor registers itself as the tree's observer.
    // The view is handed over as the scheduler that the tree calls for slices and restarts.
    m_tree = std::make_unique<CompareTree>(static_cast<SliceScheduler &>(*this));
    m_model = new CompareModel(*m_tree, this);
    setModel(m_model);
    setObjectName(QStringLiteral("tree"));
    setSelectionMode(QAbstractItemView::NoSelection);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    // A double click opens the file pair instead, through openPair().
    setExpandsOnDoubleClick(false);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(CompareModel::Structure, QHeaderView::Stretch);
    setItemDelegate(new SeparatorDelegate(this));
    setItemDelegateForColumn(CompareModel::Command, new CopyDelegate(this));
    // Sizes follow the font. With a font height of 16 a row counts as 20, so the view is at least
    // 400 high plus its header, and the Copy column is 48 wide, enough for two buttons side by
    // side.
    const int rowHeight = fontMetrics().height() + 4;
    setMinimumHeight(20 * rowHeight + header()->sizeHint().height());
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    for (int c : {int(CompareModel::LeftSize), int(CompareModel::RightSize)})
        setColumnWidth(c, 10 * digit);
    for (int c : {int(CompareModel::LeftDate), int(CompareModel::RightDate)})
        setColumnWidth(c, 20 * digit);
    setColumnWidth(CompareModel::Command, 2 * rowHeight + 8);

    // Each slice has to be asked for: the timer fires once, and nothing more runs until
    // scheduleSlice() is called again.
    m_sliceTimer.setSingleShot(true);
    connect(&m_sliceTimer, &QTimer::timeout, this, [this] { m_tree->updateIdle(); });
    m_restartTimer.setSingleShot(true);
    // A zero interval puts the restart off until control is back in the event loop, so several
    // requests made before then end in one restart.
    m_restartTimer.setInterval(0);
    connect(&m_restartTimer, &QTimer::timeout, this, &CompareView::runRestart);

    // The slice that met the error waits here for the answer. Whatever is neither "abort" nor
    // "retry" counts as Ignore.
    m_tree->setErrorHandler([this](Node &, const std::string &message) {
        const QString answer = toolkit::Dialogs::instance().ask(
            this, toolkit::Dialogs::Icon::Error, QStringLiteral("Kelvo Error"),
            QString::fromStdString(message), toolkit::Dialogs::Buttons::AbortRetryIgnore);
        if (answer == u"abort")
            return ErrorAnswer::Abort;
        if (answer == u"retry")
            return ErrorAnswer::Retry;
        return ErrorAnswer::Ignore;
    });

    connect(m_model, &CompareModel::progressText, this, &CompareView::progressText);
    connect(m_model, &CompareModel::comparisonFinished, this, &CompareView::comparisonFinished);
    connect(this, &QTreeView::expanded, m_model,
            [this](const QModelIndex &i) { m_model->setExpanded(i, true); });
    connect(this, &QTreeView::collapsed, m_model,
            [this](const QModelIndex &i) { m_model->setExpanded(i, false); });
    connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex &i) { openPair(i); });
    // The top row shows its first level as soon as it is listed.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        // A reset leaves the view with its rows collapsed, so the top row has to be expanded anew.
        // An empty tree has no top row and gives an invalid index.
        const QModelIndex top = m_model->index(0, 0);
        if (top.isValid())
            expand(top);
    });
}

// The order matters. With the timers stopped no slice can start; the model then goes while the
// tree it refers to still exists; the tree goes last, while the view can still serve as its
// scheduler. Left to Qt, the model would be deleted as a child object in the base class
// destructor, after the tree was gone.
CompareView::~CompareView()
{
    m_sliceTimer.stop();
    m_restartTimer.stop();
    setModel(nullptr);
    delete m_model;
    m_model = nullptr;
    m_tree.reset();
}

// Starting a running timer starts it over, so at most one slice is pending and the latest delay
// counts.
void CompareView::scheduleSlice(int ms) { m_sliceTimer.start(ms); }
void CompareView::cancelSlice() { m_sliceTimer.stop(); }
void CompareView::scheduleRestart() { m_restartTimer.start(); }

void CompareView::runRestart()
{
    // The hook is set just before the restart, so the comparison uses the plugin chosen at that
    // moment, even if it changed after the restart was requested.
    m_tree->setFileCompareHook(m_plugin);
    if (auto error = m_tree->restart())
        showError(QStringLiteral("Kelvo Error"), QString::fromStdString(*error));
}

void CompareView::setDirectories(const std::string &left, const std::string &right)
{
    m_tree->setDirectories(left, right);
}

void CompareView::newTopDir(const std::string &left, const std::string &right)
{
    m_tree->newTopDir(left, right);
    // Reports the directories the tree holds after the change, not the arguments. Either argument
    // may be empty: the "Go down left" and "Go down right" entries pass one side only.
    emit directoriesChanged(decoded(m_tree->leftDir()), decoded(m_tree->rightDir()));
}

// The one rule for whether a file can be copied, shared by the drawn buttons, their clicks and the
// context menu. The source must exist and the target side must be neither protected nor read-only.
// A file found only on the left can thus go right, but never the other way. A null node gives
// false.
bool CompareView::canCopy(const Node *node, Side from) const
{
    const Side to = from == Side::Left ? Side::Right : Side::Left;
    return node && !node->isDirectory && !node->path(from).empty() && !m_tree->isProtected(to) &&
           !CompareTree::isReadOnly(node, to);
}

bool CompareView::confirm(const std::string &title, const std::string &text)
{
    // Only an explicit "yes" confirms; every other answer counts as a refusal.
    return toolkit::Dialogs::instance().ask(this, toolkit::Dialogs::Icon::Question,
                                            QString::fromStdString(title), decoded(text),
                                            toolkit::Dialogs::Buttons::YesNo) == u"yes";
}

void CompareView::showError(const QString &title, const QString &text)
{
    toolkit::Dialogs::instance().ask(this, toolkit::Dialogs::Icon::Error, title, text,
                                     toolkit::Dialogs::Buttons::Ok);
}

// The tree does the copying and calls back to confirm() when it has a question. Exceptions end
// here in a dialog, since they must not pass through Qt's event handling, from which this is
// called.
void CompareView::copyFile(Node *node, Side from)
{
    try {
        m_tree->copyFile(node, from, [this](const std::string &t, const std::string &m) {
            return confirm(t, m);
        });
    } catch (const std::exception &e) {
        showError(QStringLiteral("File error"), decoded(e.what()));
    }
}

void CompareView::createDir(Node *node, Side to)
{
    try {
        m_tree->createDir(node, to, [this](const std::string &t, const std::string &m) {
            return confirm(t, m);
        });
    } catch (const std::exception &e) {
        showError(QStringLiteral("File error"), decoded(e.what()));
    }
}

void CompareView::editFile(const std::string &file)
{
    const session::EditorCommand &cmd = session::editorCommand();
    // Without a configured editor the request is dropped silently.
    if (cmd.empty())
        return;
    QStringList args;
    // The first word is the program and the rest are its arguments, with the file added last: the
    // words "xterm", "-e", "vi" start xterm with -e, vi and the file.
    for (size_t i = 1; i < cmd.size(); ++i)
        args << QString::fromStdString(cmd[i]);
    // A revision's file is edited as a read-only copy of its own.
    std::vector<std::string> copies;
    try {
        args << decoded(readableCopy(file, copies));
    } catch (const std::exception &e) {
        showError(QStringLiteral("File error"), decoded(e.what()));
        return;
    }
    // The editor runs on its own and may outlive this program, so only a failure to start it is
    // reported.
    if (!QProcess::startDetached(QString::fromStdString(cmd[0]), args))
        showError(QStringLiteral("Kelvo Error"),
                  QStringLiteral("Could not start the editor %1").arg(QString::fromStdString(cmd[0])));
}

// Returns true only when the row was a file present on both sides and was passed to openDiff().
// keyPressEvent() relies on this to leave other rows to the tree view.
bool CompareView::openPair(const QModelIndex &index)
{
    const Node *n = m_model->node(index);
    if (!n || n->isDirectory || !n->onBothSides())
        return false;
    // Copied because the row may be gone once events run while the window opens.
    const std::string left = n->leftFull, right = n->rightFull;
    // Opening a window lets pending events run; no slice may run inside it.
    QPointer<CompareView> self(this);
    m_tree->setPaused(true);
    openDiff(left, right);
    // The view itself may have been closed meanwhile, and its tree with it; only a view that still
    // exists is resumed.
    if (self)
        m_tree->setPaused(false);
    return true;
}

void CompareView::openAll(bool expandRows)
{
    if (expandRows)
        expandAll();
    else
        collapseAll();
}

void CompareView::pruneEqual()
{
    const QCursor previous = cursor();
    setCursor(Qt::WaitCursor);
    m_tree->pruneEqual();
    setCursor(previous);
}

void CompareView::keyPressEvent(QKeyEvent *event)
{
    // After openPair() only the event is touched, as the view may no longer exist.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        openPair(currentIndex())) {
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void CompareView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    setCurrentIndex(index);
    QMenu *menu = buildContextMenu(index, this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// Builds the menu without showing it. The entries depend on the column as well as the row:
// whole-tree actions under Structure, and one side's actions under that side's size and date. An
// invalid index gives an empty menu.
QMenu *CompareView::buildContextMenu(const QModelIndex &index, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    Node *n = m_model->node(index);
    if (!n)
        return menu;
    const int col = index.column();
    const bool hasLeft = !n->leftFull.empty(), hasRight = !n->rightFull.empty();
    // A file on one side only gets that side's entries in every column, since there is no doubt
    // which file is meant.
    const bool oneSided = hasLeft != hasRight;
    const std::string left = n->leftFull, right = n->rightFull;
    QPointer<CompareView> self(this);
    // Rows may be gone when an entry is chosen (a restart in between): act on paths, or on
    // the row only while the same tree is shown.
    auto onRow = [self, n, top = m_tree->top()](auto action) {
        return [self, n, top, action] {
            if (self && self->m_tree->top() == top)
                action(self.data(), n);
        };
    };

    if (col == CompareModel::Structure) {
        menu->addAction("Prune equal", this, [this] { pruneEqual(); });
        menu->addAction("Expand all", this, [this] { openAll(true); });
        menu->addAction("Collapse all", this, [this] { openAll(false); });
    }
    if (!n->isDirectory && hasLeft && hasRight)
        menu->addAction("Compare Files", this, [this, left, right] { openDiff(left, right); });
    if (n->isDirectory) {
        if (hasLeft && hasRight)
            menu->addAction("Go down", this, [this, left, right] { newTopDir(left, right); });
        if (hasLeft)
            menu->addAction("Go down left", this, [this, left] { newTopDir(left, ""); });
        // Offered only where the directory is missing on the right and could be created there.
        if (hasLeft && !hasRight && !CompareTree::isReadOnly(n, Side::Right))
            menu->addAction("Create Dir right", this,
                            onRow([](CompareView *v, Node *r) { v->createDir(r, Side::Right); }));
        if (hasRight)
            menu->addAction("Go down right", this, [this, right] { newTopDir("", right); });
        if (hasRight && !hasLeft && !CompareTree::isReadOnly(n, Side::Left))
            menu->addAction("Create Dir left", this,
                            onRow([](CompareView *v, Node *r) { v->createDir(r, Side::Left); }));
    }
    const bool leftCols = col == CompareModel::LeftSize || col == CompareModel::LeftDate;
    const bool rightCols = col == CompareModel::RightSize || col == CompareModel::RightDate;
    // A file on both sides needs a click on a size or date to pick its side: on the left date it
    // gets the left entries, on the name neither set. A file found only on the right fails this
    // test even in a left column and gets the right entries below.
    if (!n->isDirectory && hasLeft && (leftCols || oneSided)) {
        if (canCopy(n, Side::Left))
            menu->addAction("Copy File to Right", this,
                            onRow([](CompareView *v, Node *r) { v->copyFile(r, Side::Left); }));
        menu->addAction("Edit Left File", this, [this, left] { editFile(left); });
        menu->addAction("Mark Left File", this, [this, left] { m_tree->leftMark = left; });
        if (!m_tree->rightMark.empty()) {
            // Copied into the entry, so that it opens the file named in its label even if the mark
            // changes later.
            const std::string mark = m_tree->rightMark;
            menu->addAction("Compare Left with " + decoded(mark), this,
                            [this, left, mark] { openDiff(left, mark); });
        }
    } else if (!n->isDirectory && hasRight && (rightCols || oneSided)) {
        if (canCopy(n, Side::Right))
            menu->addAction("Copy File to Left", this,
                            onRow([](CompareView *v, Node *r) { v->copyFile(r, Side::Right); }));
        menu->addAction("Edit Right File", this, [this, right] { editFile(right); });
        menu->addAction("Mark Right File", this, [this, right] { m_tree->rightMark = right; });
        if (!m_tree->leftMark.empty()) {
            const std::string mark = m_tree->leftMark;
            // The marked file goes first, so a file marked on the left stays on the left of the
            // diff window.
            menu->addAction("Compare Right with " + decoded(mark), this,
                            [this, right, mark] { openDiff(mark, right); });
        }
    }
    // Depends only on the column, so directories offer it too. The entry disappears once the side
    // is protected.
    if (leftCols && !m_tree->isProtected(Side::Left))
        menu->addAction("Protect Left Side", this, [this] {
            m_tree->protectSide(Side::Left);
            // Protection changes what canCopy() answers for other rows as well, and the arrows
            // show that only after a repaint.
            viewport()->update();
        });
    else if (rightCols && !m_tree->isProtected(Side::Right))
        menu->addAction("Protect Right Side", this, [this] {
            m_tree->protectSide(Side::Right);
            viewport()->update();
        });
    return menu;
}

} // namespace kelvo::dirdiff
