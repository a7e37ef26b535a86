/*
 * Shows the merged text of a comparison in an editable window and saves it. makeMergeWin checks
 * the inputs, collects the blocks and lets fillMergeWindow lay out the text, with two marks and a
 * tag for each block. Choosing a side replaces the text between a block's marks, and moving
 * changes the current block; both end in currentChanged, which updates the controls, status line,
 * diff window and session. m_codes holds the selection of each block and m_current the block
 * shown, or -1 without blocks. Saving encodes the text, sets its line ends and replaces the chosen
 * file.
 */
#include "merge/mergewindow.h"

#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/navigation.h"
#include "diffwin/providers.h"
#include "diffwin/sessionops.h"
#include "engine/diff.h"
#include "merge/core/conflictcheck.h"
#include "merge/core/savefile.h"
#include "script/encoding.h"
#include "script/paths.h"
#include "toolkit/balloon.h"
#include "toolkit/colors.h"
#include "toolkit/dialogs.h"
#include "toolkit/panefont.h"
#include "toolkit/textpane.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace kelvo::merge {

using diffwin::DiffWindow;
using diffwin::providers;
using toolkit::Dialogs;
using toolkit::Gravity;
using toolkit::TextPane;
using toolkit::TextPos;

// ---- the text ------------------------------------------------------------------------------

// The merge text: every key keeps its editing meaning here; none of the window's keys fire
// from inside it. Escape hands the focus to the window.
class MergeText : public TextPane
{
public:
    MergeText(QWidget *parent, QWidget *window) : TextPane(parent), m_window(window) {}

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Escape) {
            // The constructor is given the central widget as m_window. With the focus there, arrow
            // keys reach MergeWindow::keyPressEvent and act on blocks instead of the cursor.
            m_window->setFocus();
            return;
        }
        TextPane::keyPressEvent(e);
        switch (e->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
            // Qt passes an ignored key on to the parent widgets, where MergeWindow::keyPressEvent
            // would change a selection or move to another block. Accepting the arrows here stops
            // that, whatever TextPane did with them.
            e->accept();
            break;
        default:
            break;
        }
    }

private:
    QWidget *m_window;
};

namespace {

QString q(const std::string &s) { return QString::fromStdString(s); }

// The names of a block's start mark, end mark and tag. For marks, n also takes the values -2, -1,
// count and count + 1, which stand for places outside the blocks; see the end of fillMergeWindow.
QString startMark(int n) { return QStringLiteral("merges%1").arg(n); }
QString endMark(int n) { return QStringLiteral("mergee%1").arg(n); }
QString blockTag(int n) { return QStringLiteral("merge%1").arg(n); }

// The order is that of the Select menu. Entries are matched by their selection code and not by
// position.
const std::vector<std::pair<const char *, Selection>> &selectionLabels()
{
    static const std::vector<std::pair<const char *, Selection>> labels = {
        {"Left+Right", Selection::LeftRight},
        {"Left", Selection::Left},
        {"Right", Selection::Right},
        {"Right+Left", Selection::RightLeft},
    };
    return labels;
}

void errorBox(QWidget *parent, const QString &title, const QString &text)
{
    Dialogs::instance().ask(parent, Dialogs::Icon::Error, title, text, Dialogs::Buttons::Ok);
}

// A file that cannot be opened gives nothing, while an empty one gives an empty string;
// makeMergeWin relies on the difference to name the problem.
std::optional<std::string> readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The change blocks of the run, found again rather than read from the change list: the
// display may have stopped early (a line limit), and a merge must see every block.
std::vector<session::ChangeRecord> changeBlocks(const diffwin::DiffSession &s,
                                                const std::string &left, const std::string &right)
{
    // In this mode the session already holds the blocks, and they are used as they are. Without
    // them the comparison below runs, even in conflict mode.
    if (s.mode == "conflict" && s.modetype.value_or("") == "Pure" && s.conflictDiff)
        return *s.conflictDiff;
    std::vector<session::ChangeRecord> out;
    for (const engine::Change &c : engine::diffFiles(
             engine::parseDiffOptions(diffwin::engineOptions(s)), left, right))
        out.push_back({c.line1, c.n1, c.line2, c.n2});
    return out;
}

// A Git working tree holds the path when a folder on the way up has ".git".
std::string searchGit(const std::string &file)
{
    std::error_code ec;
    // The path is made absolute first: a bare name such as "a.txt" has an empty parent path, and
    // the walk would end before it began.
    fs::path dir = fs::absolute(fs::path(file), ec).parent_path();
    for (; !dir.empty(); dir = dir.parent_path()) {
        // Existence is enough, since .git is a plain file in a linked working tree or a submodule.
        if (fs::exists(dir / ".git", ec))
            return "GIT";
        // The parent of the root folder is the root itself, so the loop would not end without this
        // stop.
        if (dir == dir.root_path())
            break;
    }
    return {};
}

std::string defaultDetect(const std::string &file)
{
    // A detection function set by the providers takes precedence; the search for .git stands in
    // when there is none.
    if (const auto &detect = providers().revision.detectSystem)
        return detect(file, "GIT");
    return searchGit(file);
}

// git add, run in the file's folder with an argument list. A run fails when git cannot be
// started, exits with an error or writes to standard error.
std::string defaultAddToIndex(const std::string &file)
{
    const fs::path path(file);
    QProcess git;
    git.setWorkingDirectory(q(path.parent_path().string()));
    // The bare file name is enough because git runs in the file's folder. The "--" keeps a name
    // that starts with a dash from being read as an option.
    git.start(QStringLiteral("git"), {QStringLiteral("add"), QStringLiteral("--"),
                                      q(path.filename().string())});
    if (!git.waitForStarted())
        return "couldn't execute \"git\": " + git.errorString().toStdString();
    git.closeWriteChannel();
    // -1 means no time limit, so this call blocks until git has ended. Its input was closed
    // before, so git finds an end of file there instead of waiting for data.
    git.waitForFinished(-1);
    const QString err = QString::fromLocal8Bit(git.readAllStandardError()).trimmed();
    if (!err.isEmpty())
        return err.toStdString();
    // A crash or a non-zero exit counts as a failure even when git printed nothing. The empty
    // string below is the sign of success that offerToStage checks for.
    if (git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0)
        return "git add exited with status " + std::to_string(git.exitCode());
    return {};
}

} // namespace

StagingServices &stagingServices()
{
    // One shared set, made on first use and handed out by reference, so a function replaced in it
    // takes effect at the next save.
    static StagingServices services{defaultDetect, defaultAddToIndex};
    return services;
}

// ---- the window ----------------------------------------------------------------------------

MergeWindow::MergeWindow(DiffWindow &diff) : QMainWindow(&diff, Qt::Window), m_diff(&diff)
{
    setObjectName(QStringLiteral("merge"));
    m_central = new QWidget(this);
    // The central widget must be able to take the focus: Escape in the text and the window's own
    // keys both move it here.
    m_central->setFocusPolicy(Qt::StrongFocus);
    setCentralWidget(m_central);
    auto *layout = new QVBoxLayout(m_central);
    layout->setContentsMargins(2, 2, 2, 2);
    auto *row = new QWidget(m_central);
    buildButtons(row);
    layout->addWidget(row);

    m_text = new MergeText(m_central, m_central);
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setWidthInChars(80);
    m_text->setHeightInLines(20);
    m_text->setFont(toolkit::myfont());
    m_text->setPolicy(TextPane::Policy::All);
    toolkit::followPaneFont(m_text, [text = m_text](const QFont &f) { text->setFont(f); });
    // fillMergeWindow sets m_filling around its own edits, so laying out a new merge does not
    // count as unsaved work.
    connect(m_text, &TextPane::textChanged, this, [this] {
        if (!m_filling)
            m_unsaved = true;
    });
    layout->addWidget(m_text, 1);

    m_status = new QLabel(m_central);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(m_status);
    // The callback uses this window, so closeMerge has to remove it before the window goes away.
    toolkit::Balloon::instance().addBalloon(m_status, [this] { return statusHelp(); });
}

MergeWindow::~MergeWindow() = default;

TextPane *MergeWindow::text() const { return m_text; }

DiffWindow *MergeWindow::diffWindow() const { return m_diff; }

void MergeWindow::buildButtons(QWidget *row)
{
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    m_selButtons = new QButtonGroup(row);
    const std::pair<const char *, Selection> radios[] = {{"LR", Selection::LeftRight},
                                                          {"L", Selection::Left},
                                                          {"R", Selection::Right},
                                                          {"RL", Selection::RightLeft}};
    int radioWidth = 0;
    std::vector<QRadioButton *> radioButtons;
    for (const auto &[label, code] : radios) {
        auto *b = new QRadioButton(QString::fromLatin1(label), row);
        // A click on a button leaves the keyboard focus where it was, in the text or on the
        // central widget.
        b->setFocusPolicy(Qt::NoFocus);
        // The button's id is its selection code. syncControls finds the button by it, and the
        // click handler turns it back into a Selection.
        m_selButtons->addButton(b, selectionCode(code));
        radioWidth = std::max(radioWidth, b->sizeHint().width());
        radioButtons.push_back(b);
        h->addWidget(b);
    }
    for (QRadioButton *b : radioButtons)
        b->setFixedWidth(radioWidth);
    // idClicked is sent for a user's click and not for setChecked, so syncControls can check a
    // button without starting another selection.
    connect(m_selButtons, &QButtonGroup::idClicked, this, [this](int id) {
        if (auto code = selectionFromCode(id))
            setCurrentSelection(*code);
    });

    auto button = [&](const char *label, std::function<void()> action) {
        auto *b = new QPushButton(QString::fromLatin1(label), row);
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, [action] { action(); });
        return b;
    };
    QPushButton *prev = button("Prev", [this] { nextMerge(-1); });
    QPushButton *next = button("Next", [this] { nextMerge(1); });
    // 1000 and -1000 are signals rather than plain distances: nextMerge looks for the next or
    // previous conflict when it gets them.
    m_prevConflict = button("Prev C", [this] { nextMerge(-1000); });
    m_nextConflict = button("Next C", [this] { nextMerge(1000); });
    QPushButton *save = button("Save", [this] { saveMerge(); });
    QPushButton *close = button("Close", [this] { closeMerge(); });
    prev->setObjectName(QStringLiteral("prev"));
    next->setObjectName(QStringLiteral("next"));
    m_prevConflict->setObjectName(QStringLiteral("prevConflict"));
    m_nextConflict->setObjectName(QStringLiteral("nextConflict"));
    save->setObjectName(QStringLiteral("save"));
    close->setObjectName(QStringLiteral("close"));
    int width = 0;
    for (QPushButton *b : {prev, next, m_prevConflict, m_nextConflict, save, close})
        width = std::max(width, b->sizeHint().width());
    for (QPushButton *b : {prev, next, m_prevConflict, m_nextConflict, save, close})
        b->setFixedWidth(width);
    h->addSpacing(10);
    h->addWidget(prev);
    h->addWidget(next);
    h->addSpacing(10);
    h->addWidget(m_prevConflict);
    h->addWidget(m_nextConflict);
    h->addStretch(1);
    h->addWidget(save);
    h->addWidget(close);
}

// Runs at each fill, not once in the constructor, because the conflict entries depend on the new
// data and the line end and Pure entries on the session.
void MergeWindow::buildMenus()
{
    QMenuBar *bar = menuBar();
    bar->clear();
    auto add = [this](QMenu *menu, const QString &label, std::function<void()> action) {
        QAction *a = menu->addAction(label);
        connect(a, &QAction::triggered, this, [action] { action(); });
        return a;
    };

    QMenu *file = bar->addMenu(QStringLiteral("&File"));
    add(file, QStringLiteral("&Save"), [this] { saveMerge(); });
    file->addSeparator();
    add(file, QStringLiteral("&Close"), [this] { closeMerge(); });

    QMenu *select = bar->addMenu(QStringLiteral("&Select"));
    m_selActions = new QActionGroup(select);
    for (const auto &[label, code] : selectionLabels()) {
        // The init capture makes a copy of `code`: a structured binding cannot be captured by name
        // before C++20.
        QAction *a = add(select, QString::fromLatin1(label), [this, code = code] {
            setCurrentSelection(code);
        });
        a->setCheckable(true);
        a->setData(selectionCode(code));
        m_selActions->addAction(a);
    }
    select->addSeparator();
    add(select, QStringLiteral("All Left"), [this] { selectMergeAll(Selection::Left); });
    add(select, QStringLiteral("All Right"), [this] { selectMergeAll(Selection::Right); });

    QMenu *go = bar->addMenu(QStringLiteral("&Goto"));
    // Text after the tab is merely displayed in the shortcut column and creates no shortcut. The
    // keys themselves work through keyPressEvent, so a change of keys must be made in both places.
    add(go, QStringLiteral("Previous\tUp"), [this] { nextMerge(-1); });
    add(go, QStringLiteral("Next\tDown"), [this] { nextMerge(1); });
    if (m_data.anyConflict) {
        add(go, QStringLiteral("Previous Conflict\tCtrl+Up"), [this] { nextMerge(-1000); });
        add(go, QStringLiteral("Next Conflict\tCtrl+Down"), [this] { nextMerge(1000); });
    }
    add(go, QStringLiteral("Previous 10\tShift+Up"), [this] { nextMerge(-10); });
    add(go, QStringLiteral("Next 10\tShift+Down"), [this] { nextMerge(10); });

    QMenu *config = bar->addMenu(QStringLiteral("&Config"));
    m_lineEndActions = new QActionGroup(config);
    const std::string lineEnd = m_diff ? m_diff->session().mergetranslation.value_or("lf") : "lf";
    for (const auto &[label, value] : {std::pair{"Line end LF", "lf"}, {"Line end CRLF", "crlf"}}) {
        QAction *a = add(config, QString::fromLatin1(label),
                         [this, value = std::string(value)] { setLineEnd(value); });
        a->setCheckable(true);
        a->setChecked(lineEnd == value);
        m_lineEndActions->addAction(a);
    }
    if (m_diff && m_diff->session().mode == "conflict") {
        config->addSeparator();
        QAction *pure = config->addAction(QStringLiteral("Pure"));
        pure->setCheckable(true);
        pure->setChecked(m_diff->session().modetype.value_or("") == "Pure");
        // Connected after setChecked, so that showing the present mode does not itself start a new
        // comparison.
        connect(pure, &QAction::toggled, this, [this](bool on) { setPure(on); });
    }
}

// Latin-1 gives each byte the character of the same number, so bytes that are not valid UTF-8
// still survive the way through the text and back: byte 0xE9 becomes U+00E9, and encode makes it
// 0xE9 again.
QString MergeWindow::decode(const std::string &bytes) const
{
    return m_latin1 ? QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()))
                    : QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The reverse of decode, with the same m_latin1. UTF-8 can hold what the user types; in Latin-1 a
// character above 0xFF has no byte, so a typed U+20AC makes the whole result nothing instead of a
// text with a replaced character.
std::optional<std::string> MergeWindow::encode(const QString &text) const
{
    if (!m_latin1) {
        const QByteArray b = text.toUtf8();
        return std::string(b.constData(), static_cast<size_t>(b.size()));
    }
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (QChar c : text) {
        if (c.unicode() > 0xFF)
            return std::nullopt;
        out.push_back(static_cast<char>(c.unicode()));
    }
    return out;
}

// Starts the window over with new data, on first opening and on a rebuild alike. The data,
// selections and encoding must be set first, because the menus, decode and the layout below read
// them.
void MergeWindow::fillMergeWindow(MergeData data)
{
    m_data = std::move(data);
    m_codes = initialSelections(m_data);
    // A single chunk that is not valid UTF-8, on either side, switches the whole window to
    // Latin-1: both sides end up in one text, which is encoded in one way when saved.
    m_latin1 = false;
    for (const auto *side : {&m_data.left, &m_data.right})
        for (const std::string &chunk : *side)
            if (!script::isValidUtf8(chunk))
                m_latin1 = true;
    if (m_diff)
        setWindowTitle(q("Merge result: " + session::TitleTail(m_diff->session())));
    buildMenus();
    m_prevConflict->setVisible(m_data.anyConflict);
    m_nextConflict->setVisible(m_data.anyConflict);

    m_filling = true;
    m_text->clear();
    const int count = m_data.blockCount();
    std::vector<std::pair<TextPos, TextPos>> spans;
    for (int n = 0; n < count; ++n) {
        m_text->append(decode(m_data.equalBefore(n)));
        // Taken between the two appends, so the tag and the span cover the block and not the equal
        // stretch before it. A block whose selected text is empty has equal start and end
        // positions.
        const TextPos start = m_text->endPos();
        const QString tag = blockTag(n);
        // Tags are named by block number and so are used again on a rebuild; this takes away the
        // red of a block that was current before.
        m_text->setTagForeground(tag, std::nullopt);
        m_text->setTagBackground(tag, m_data.blocks[static_cast<size_t>(n)].decision.conflict
                                          ? toolkit::resolveColor(QStringLiteral("grey"))
                                          : std::nullopt);
        m_text->append(decode(blockText(m_data, n, m_codes[static_cast<size_t>(n)])), {tag});
        spans.emplace_back(start, m_text->endPos());
    }
    m_text->append(decode(m_data.equalBefore(count)));
    // Marks after the whole text, so that no later append moves them.
    for (int n = 0; n < count; ++n) {
        m_text->setMark(startMark(n), spans[static_cast<size_t>(n)].first, Gravity::Left);
        m_text->setMark(endMark(n), spans[static_cast<size_t>(n)].second, Gravity::Right);
    }
    // Outer marks, so that selectMerge2 can change the marks of two neighbours on both sides
    // without testing for the ends. With 3 blocks, block 0 reaches for end marks -2 and -1, and
    // block 2 for start marks 3 and 4.
    m_text->setMark(endMark(-2), TextPos{1, 0}, Gravity::Right);
    m_text->setMark(endMark(-1), TextPos{1, 0}, Gravity::Right);
    m_text->setMark(startMark(count), m_text->endPos(), Gravity::Left);
    m_text->setMark(startMark(count + 1), m_text->endPos(), Gravity::Left);
    m_filling = false;
    // A freshly laid out merge can be made again from the comparison, so there is nothing to lose
    // yet.
    m_unsaved = false;
    if (m_diff) {
        m_diff->session().leftMergeData = m_data.left;
        m_diff->session().rightMergeData = m_data.right;
    }

    // The first conflict becomes current, or block 0 when there is none. With conflicts in blocks
    // 2 and 5 the window opens on block 2; without any blocks m_current stays -1.
    m_current = -1;
    if (count > 0) {
        m_current = 0;
        for (int n = 0; n < count; ++n)
            if (m_data.blocks[static_cast<size_t>(n)].decision.conflict) {
                m_current = n;
                break;
            }
    }
    currentChanged();
}

// Colours the block m_current names at the time of the call. To take the red off, call it with
// false before m_current changes, as nextMerge does.
void MergeWindow::showCurrent(bool on)
{
    if (m_current < 0)
        return;
    m_text->setTagForeground(blockTag(m_current),
                             on ? std::optional<QColor>(QColor(Qt::red)) : std::nullopt);
}

// The current block shown: red, its selection in the controls, the same change in the diff
// window, the text scrolled to it, its comment in the status line.
void MergeWindow::currentChanged()
{
    if (m_current >= 0) {
        // m_codes is the record and m_shownSel its copy for the controls, so moving to another
        // block shows that block's own selection.
        m_shownSel = m_codes[static_cast<size_t>(m_current)];
        showCurrent(true);
        if (m_diff)
            diffwin::showDiff(*m_diff, m_current);
        // The marks are asked for anew at each call, since edits and selections of other lengths
        // shift the blocks after them.
        const auto from = m_text->mark(startMark(m_current));
        const auto to = m_text->mark(endMark(m_current));
        if (from && to)
            diffwin::seeText(*m_text, from->line, std::max(from->line, to->line));
    }
    // These steps run without a current block too: the status becomes empty, and the session
    // learns that there are no blocks.
    m_status->setText(status());
    syncControls();
    syncSession();
}

// Brings the radio buttons and the Select menu to m_shownSel. Both are needed because a choice can
// come from either of them or from a key.
void MergeWindow::syncControls()
{
    const int code = selectionCode(m_shownSel);
    if (QAbstractButton *b = m_selButtons->button(code))
        b->setChecked(true);
    // The menu group is made by buildMenus, later than the radio buttons, hence the test.
    if (m_selActions)
        for (QAction *a : m_selActions->actions())
            a->setChecked(a->data().toInt() == code);
}

// Copies the merge's state into the session of the diff window. It goes one way: nothing is read
// back from there, so changes to m_codes, m_current or m_shownSel need a new call to show up.
void MergeWindow::syncSession()
{
    if (!m_diff)
        return;
    diffwin::DiffSession &s = m_diff->session();
    // Emptied first, so that a rebuild with fewer blocks leaves no entries of the former ones.
    s.mergeSelection.clear();
    for (size_t n = 0; n < m_codes.size(); ++n)
        s.mergeSelection[static_cast<int>(n)] = std::to_string(selectionCode(m_codes[n]));
    s.curMerge = m_current;
    s.curMergeSel = std::to_string(selectionCode(m_shownSel));
    s.mergeStatus = status().toStdString();
    std::vector<std::string> help;
    std::istringstream in(statusHelp().toStdString());
    // getline drops the line feeds and adds no empty entry after a final one: "a\nb\n" gives two
    // lines, and an empty help text gives none.
    for (std::string line; std::getline(in, line);)
        help.push_back(line);
    s.mergeAncLines = help;
}

QString MergeWindow::status() const
{
    if (m_current < 0)
        return {};
    return q(m_data.blocks[static_cast<size_t>(m_current)].decision.comment);
}

QString MergeWindow::statusHelp() const
{
    if (m_current < 0)
        return {};
    return q(m_data.blocks[static_cast<size_t>(m_current)].ancestorHelp);
}

// Puts another selection's text in place of block n. What stands between the block's marks is
// replaced, edits made by hand included, while text outside them stays. A number out of range or a
// missing mark changes nothing, neither the text nor m_codes.
void MergeWindow::selectMerge2(int n, Selection code)
{
    if (n < 0 || n >= m_data.blockCount())
        return;
    const auto from = m_text->mark(startMark(n));
    const auto to = m_text->mark(endMark(n));
    if (!from || !to)
        return;
    // From here until the insert the block is empty, so its two marks share one position.
    m_text->remove(*from, *to);
    m_codes[static_cast<size_t>(n)] = code;
    m_text->setMarkGravity(endMark(n - 2), Gravity::Left);
    m_text->setMarkGravity(endMark(n - 1), Gravity::Left);
    m_text->setMarkGravity(startMark(n + 1), Gravity::Right);
    m_text->setMarkGravity(startMark(n + 2), Gravity::Right);
    // Block n's own marks need no change: its start has left gravity and stays, its end has right
    // gravity and moves behind the new text. The tag is given again because the old tagged text
    // was removed.
    m_text->insert(*m_text->mark(startMark(n)), decode(blockText(m_data, n, code)), {blockTag(n)});
    // Back to the usual gravities, starts left and ends right, so that text typed at the edge of a
    // block falls inside its marks.
    m_text->setMarkGravity(endMark(n - 2), Gravity::Right);
    m_text->setMarkGravity(endMark(n - 1), Gravity::Right);
    m_text->setMarkGravity(startMark(n + 1), Gravity::Left);
    m_text->setMarkGravity(startMark(n + 2), Gravity::Left);
    syncSession();
}

// Applies m_shownSel to the current block. currentChanged then reads the code back from m_codes,
// so m_shownSel must be set before this call.
void MergeWindow::selectMerge()
{
    if (m_current < 0)
        return;
    selectMerge2(m_current, m_shownSel);
    currentChanged();
}

// The common way in for radio buttons, menu and arrow keys. Choosing the selection a block already
// has puts its text in again, which brings back the block's text from the files after edits by
// hand.
void MergeWindow::setCurrentSelection(Selection code)
{
    m_shownSel = code;
    selectMerge();
    // selectMerge returns early without a current block; this call still makes the buttons and the
    // menu agree.
    syncControls();
}

void MergeWindow::selectMergeAll(Selection code)
{
    // Any order works, since each block is found by its marks and not by a position that earlier
    // replacements could have moved.
    for (int n = 0; n < m_data.blockCount(); ++n)
        selectMerge2(n, code);
    m_shownSel = code;
    if (m_current >= 0)
        currentChanged();
    syncControls();
}

// Moves by `delta` blocks, kept within the first and the last one. The callers pass 1, 10 or 1000
// with either sign.
void MergeWindow::nextMerge(int delta)
{
    const int count = m_data.blockCount();
    if (m_current < 0 || count == 0)
        return;
    // Must come before m_current changes, or the old block would stay red.
    showCurrent(false);
    auto isConflict = [this](int n) {
        return m_data.blocks[static_cast<size_t>(n)].decision.conflict;
    };
    // The search turns the signal into a real distance: from block 2 with the next conflict at
    // block 7, delta becomes 5.
    if (delta == 1000) {
        for (int n = m_current + 1; n < count; ++n)
            if (isConflict(n)) {
                delta = n - m_current;
                break;
            }
    } else if (delta == -1000) {
        for (int n = m_current - 1; n >= 0; --n)
            if (isConflict(n)) {
                delta = n - m_current;
                break;
            }
    }
    // Clamping makes a long step stop at the end: with 12 blocks, 10 steps on from block 8 lead to
    // block 11, and 10 back to block 0.
    m_current = std::clamp(m_current + delta, 0, count - 1);
    currentChanged();
}

void MergeWindow::setLineEnd(const std::string &lineEnd)
{
    if (m_diff)
        m_diff->session().mergetranslation = lineEnd;
    // The space in " LF" matters: "Line end CRLF" ends with "LF" as well, and both entries would
    // match without it.
    if (m_lineEndActions)
        for (QAction *a : m_lineEndActions->actions())
            a->setChecked(a->text().endsWith(lineEnd == "crlf" ? QStringLiteral("CRLF")
                                                                : QStringLiteral(" LF")));
}

void MergeWindow::setPure(bool on)
{
    if (!m_diff)
        return;
    // changeBlocks and buildMenus compare this with "Pure", so the empty text means the mode is
    // off.
    m_diff->session().modetype = on ? "Pure" : "";
    // After the menu's own handling: the run rebuilds this window, its menus included.
    QPointer<DiffWindow> diff = m_diff;
    // With the diff window as context object the call is dropped if that window is destroyed
    // first. The comparison function is optional and tested for.
    QTimer::singleShot(0, diff, [diff] {
        if (diff && providers().comparison.runComparison)
            providers().comparison.runComparison(*diff);
    });
}

// The file to save to: the chosen one, the conflict file, an original side, or one from the
// file dialog. Empty when the user cancelled.
std::string MergeWindow::chooseFile()
{
    if (!m_diff)
        return {};
    diffwin::DiffSession &s = m_diff->session();
    Dialogs &dialogs = Dialogs::instance();
    const QString title = QStringLiteral("Save merge file");
    // A file saved to earlier is used again without a question, so the dialogs below come up until
    // one save has succeeded.
    if (!s.mergeFile.empty())
        return s.mergeFile;
    // Any answer but yes does not cancel the save; it goes on to the other choices below.
    if (s.mode == "conflict" &&
        dialogs.ask(this, Dialogs::Icon::Question, title,
                    QStringLiteral("Do you want to overwrite the original conflict file?"),
                    Dialogs::Buttons::YesNo) == u"yes")
        return s.conflictFile;

    std::error_code ec;
    auto original = [&](const std::optional<std::string> &file,
                        const std::optional<std::string> &label) -> std::string {
        // A side is offered for overwriting only if its label is its own path and that path is a
        // regular file. A side shown under another name is left out.
        if (file && label && *file == *label && fs::is_regular_file(*file, ec))
            return *file;
        return {};
    };
    const std::string left = original(s.leftFile, s.leftLabel);
    const std::string right = original(s.rightFile, s.rightLabel);
    if (!left.empty() || !right.empty()) {
        QString text = QStringLiteral("Overwrite file or Browse?");
        QStringList buttons;
        std::vector<std::string> files;
        if (!left.empty()) {
            text += QStringLiteral("\nLeft: ") + q(left);
            buttons << QStringLiteral("Left");
            files.push_back(left);
        }
        if (!right.empty()) {
            text += QStringLiteral("\nRight: ") + q(right);
            buttons << QStringLiteral("Right");
            files.push_back(right);
        }
        buttons << QStringLiteral("Browse") << QStringLiteral("Cancel");
        // Browse and Cancel are the last two buttons, after one button for each entry of `files`.
        // With both sides offered, 0 and 1 pick a file, 2 is Browse and 3 Cancel; with one side, 0
        // picks it, 1 is Browse and 2 Cancel.
        const int cancel = static_cast<int>(buttons.size()) - 1;
        const int answer =
            dialogs.choose(this, Dialogs::Icon::Question, title, text, buttons, 0, cancel);
        if (answer >= 0 && answer < static_cast<int>(files.size()))
            return files[static_cast<size_t>(answer)];
        if (answer != cancel - 1) // anything but Browse
            return {};
    }
    // The file dialog starts in the right file's folder, else the left one's, else the current
    // folder.
    std::string dir = ".";
    if (s.rightFile && !s.rightFile->empty())
        dir = script::fileDirname(*s.rightFile);
    else if (s.leftFile && !s.leftFile->empty())
        dir = script::fileDirname(*s.leftFile);
    return dialogs.saveFile(this, title, q(dir)).toStdString();
}

// True means that the file was written, whatever happens with staging afterwards. A cancelled
// choice, a text that cannot be encoded or a failed write gives false and leaves m_unsaved as it
// was.
bool MergeWindow::saveMerge()
{
    if (!m_diff)
        return false;
    diffwin::DiffSession &s = m_diff->session();
    const std::string before = s.mergeFile;
    const std::string file = chooseFile();
    if (file.empty())
        return false;
    QString text = m_text->text();
    // Encoding comes before any writing, so a character that does not fit leaves the chosen file
    // untouched.
    const std::optional<std::string> encoded = encode(text);
    if (!encoded) {
        errorBox(this, QStringLiteral("File error"),
                 QStringLiteral("Nothing was saved: the merge holds characters that the files' "
                                "encoding (ISO 8859-1) cannot hold."));
        return false;
    }
    // The text pane works with plain line feeds; the chosen line end comes in here, on the encoded
    // bytes. For "crlf", "a\nb\n" is written as "a\r\nb\r\n", without the last pair when the final
    // line end is to be dropped.
    const std::string bytes = outputBytes(*encoded, s.mergetranslation.value_or("lf"),
                                          endsWithoutLineEnd(m_data, m_codes));
    if (const auto error = replaceFileContents(file, bytes)) {
        s.mergeFile = before; // a file that could not be written is not kept for the next save
        errorBox(this, QStringLiteral("File error"), q(*error));
        return false;
    }
    // Remembered only after the write has succeeded; from then on chooseFile returns this file at
    // once.
    s.mergeFile = file;
    m_unsaved = false;
    offerToStage(file);
    return true;
}

void MergeWindow::offerToStage(const std::string &file)
{
    Dialogs &dialogs = Dialogs::instance();
    const QString saved = QStringLiteral("Saved merge to file ") + q(file) + QStringLiteral(".");
    const StagingServices &staging = stagingServices();
    // Both functions may be unset. Without detection, or outside Git, the user gets just the
    // message that the file was saved.
    if (staging.detectSystem && staging.detectSystem(file) == "GIT") {
        const QString answer =
            dialogs.ask(this, Dialogs::Icon::Info, QStringLiteral("Diff"),
                        saved + QStringLiteral("\nAdd it to GIT index?"), Dialogs::Buttons::YesNo);
        if (answer == u"yes" && staging.addToIndex) {
            // An empty string means success. An error is shown but takes nothing back: the merge
            // is already saved.
            const std::string error = staging.addToIndex(file);
            if (!error.empty())
                errorBox(this, QStringLiteral("GIT error"), q(error));
        }
        return;
    }
    dialogs.ask(this, Dialogs::Icon::Info, QStringLiteral("Diff"), saved, Dialogs::Buttons::Ok);
}

// Asks only when there is unsaved work, and anything but yes keeps the window. The diff window
// uses it too, through the callback set in install, before it closes itself.
bool MergeWindow::mayDiscard()
{
    return !m_unsaved ||
           Dialogs::instance().ask(this, Dialogs::Icon::Question, QStringLiteral("Close merge"),
                                   QStringLiteral("The merge result has changes that are not "
                                                  "saved. Close it and lose them?"),
                                   Dialogs::Buttons::YesNo) == u"yes";
}

bool MergeWindow::closeMerge()
{
    // A second call while the window waits for its deletion must neither ask nor reset anything
    // again.
    if (m_closing)
        return true;
    if (!mayDiscard())
        return false;
    m_closing = true;
    toolkit::Balloon::instance().removeBalloon(m_status);
    if (m_diff) {
        diffwin::DiffSession &s = m_diff->session();
        // The session must not go on describing a merge that is gone, so what syncSession and
        // fillMergeWindow put there is taken out. The chosen file and line end stay for the next
        // merge.
        s.leftMergeData.reset();
        s.rightMergeData.reset();
        s.mergeSelection.clear();
        s.curMerge.reset();
        s.curMergeSel.reset();
        s.mergeStatus.reset();
        s.mergeAncLines.reset();
    }
    hide();
    // Deletion is delayed, so the window is taken from its parent now: mergeWindowOf searches the
    // diff window's children and would otherwise still find this one.
    setParent(nullptr);
    // Not deleted directly, because this can run inside a click on the window's own Close button
    // or inside its closeEvent.
    deleteLater();
    return true;
}

void MergeWindow::keyPressEvent(QKeyEvent *e)
{
    // Only these four modifiers count. Qt can also set a keypad modifier for arrow keys, which
    // would otherwise keep them from being plain.
    const auto mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier |
                                        Qt::AltModifier | Qt::MetaModifier);
    const bool plain = mods == Qt::NoModifier;
    // The direction as a number, 0 for other keys, lets one factor make all steps: Shift+Up gives
    // -10, and Ctrl+Down gives 1000, the search for the next conflict.
    const int step = e->key() == Qt::Key_Up ? -1 : e->key() == Qt::Key_Down ? 1 : 0;
    std::function<void()> action;
    if (plain && e->key() == Qt::Key_Left)
        action = [this] { setCurrentSelection(Selection::Left); };
    else if (plain && e->key() == Qt::Key_Right)
        action = [this] { setCurrentSelection(Selection::Right); };
    else if (step && plain)
        action = [this, step] { nextMerge(step); };
    else if (step && mods == Qt::ShiftModifier)
        action = [this, step] { nextMerge(10 * step); };
    else if (step && mods == Qt::ControlModifier)
        action = [this, step] { nextMerge(1000 * step); };
    if (!action) {
        QMainWindow::keyPressEvent(e);
        return;
    }
    // Later arrow keys then come here as well, and do not go to the text.
    m_central->setFocus();
    action();
    e->accept();
}

void MergeWindow::closeEvent(QCloseEvent *e)
{
    // Qt must not close the window by itself: closeMerge may be refused by the user, and otherwise
    // hides and deletes the window on its own.
    e->ignore();
    closeMerge();
}

// ---- making the window ---------------------------------------------------------------------

MergeWindow *mergeWindowOf(DiffWindow &diff)
{
    // The constructor makes the diff window the parent, so a merge window is one of its direct
    // children. makeMergeWin fills an existing one again instead of adding another, so the first
    // found will do.
    for (MergeWindow *m : diff.findChildren<MergeWindow *>(QString(), Qt::FindDirectChildrenOnly))
        return m;
    return nullptr;
}

// collectMergeData: the inputs prepared again, the ancestor analysis, both files cut at the
// comparison's change blocks.
static std::optional<MergeData> collectMergeData(DiffWindow &w,
                                                 const std::optional<std::string> &conflictText)
{
    diffwin::DiffSession &s = w.session();
    try {
        diffwin::prepareFiles(w);
        // Blocks are found in the files prepared for the comparison where there are any, else in
        // the files themselves. The merged text is read further down from leftFile and rightFile.
        const std::string left = s.leftFileDiff.value_or(s.leftFile.value_or(""));
        const std::string right = s.rightFileDiff.value_or(s.rightFile.value_or(""));
        const std::vector<session::ChangeRecord> blocks = changeBlocks(s, left, right);
        std::optional<AncestorInfo> info;
        if (!s.ancestorFile.empty()) {
            info = collectAncestorInfo(s, left, right, diffwin::engineOptions(s));
            // An error of the ancestor analysis is printed and does not stop the merge;
            // loadMergeData gets the information as it is.
            if (info->error)
                std::cout << *info->error << std::endl;
        }
        // Must run before cleanupFiles, while the files set up by prepareFiles are still there.
        // The error path below does its own cleanup, so both ways out leave the session the same.
        MergeData data = loadMergeData(s.leftFile.value_or(""), s.rightFile.value_or(""),
                                       s.gz == 1, blocks, info ? &*info : nullptr,
                                       s.ancestorFile, conflictText);
        diffwin::cleanupFiles(w);
        return data;
    } catch (const std::exception &e) {
        diffwin::cleanupFiles(w);
        errorBox(&w, QStringLiteral("Kelvo Error"),
                 QStringLiteral("The merge cannot be made: ") + q(e.what()));
        return std::nullopt;
    }
}

// Opens the merge window, or fills the existing one again. Returns nullptr when the conflict file
// or the inputs cannot be used, and the old window, untouched, when the user keeps its unsaved
// work.
MergeWindow *makeMergeWin(DiffWindow &diff)
{
    diffwin::DiffSession &s = diff.session();
    std::optional<std::string> conflictText;
    if (s.mode == "conflict") {
        // The text is read once, and the same bytes are checked here and passed on for the merge.
        conflictText = readBytes(s.conflictFile);
        std::string problem;
        if (!conflictText)
            problem = "it cannot be read";
        else if (const auto p = checkConflictText(*conflictText))
            problem = "line " + std::to_string(p->line) + ": " + p->message;
        if (!problem.empty()) {
            // A merge window from before stays as it is.
            errorBox(&diff, QStringLiteral("Kelvo Error"),
                     q("The conflict file " + s.conflictFile + " cannot be merged, " + problem +
                       "."));
            return nullptr;
        }
    }
    // A rebuild starts from the comparison again: work in the merge is not dropped unasked.
    if (MergeWindow *old = mergeWindowOf(diff); old && old->hasUnsavedChanges()) {
        const QString answer = Dialogs::instance().ask(
            old, Dialogs::Icon::Question, QStringLiteral("Merge"),
            QStringLiteral("The merge result has changes that are not saved. Build it again "
                           "from the new comparison and lose them?"),
            Dialogs::Buttons::YesNo);
        if (answer != u"yes")
            return old;
    }
    // An existing window has not been touched up to this point, so a failure here leaves its text
    // as it was.
    std::optional<MergeData> data = collectMergeData(diff, conflictText);
    if (!data)
        return nullptr;
    // The platform's line end is filled in only where none was chosen, and before fillMergeWindow,
    // whose menu checks the entry that matches.
    if (!s.mergetranslation) {
#ifdef _WIN32
        s.mergetranslation = "crlf";
#else
        s.mergetranslation = "lf";
#endif
    }
    // Using the window again keeps its place on the screen and leaves the diff window with a
    // single merge window.
    MergeWindow *m = mergeWindowOf(diff);
    if (!m)
        m = new MergeWindow(diff);
    m->fillMergeWindow(std::move(*data));
    m->show();
    m->raise();
    return m;
}

} // namespace kelvo::merge
