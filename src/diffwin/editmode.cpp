/*
 * Lets the text panes of a diff window be edited after a run and written back to their files.
 * resetEdit begins a run by stamping each side's file and opening the panes for filling; allowEdit
 * later turns editing on for the sides that show a plain user file. The copy and delete commands
 * then replace whole display rows, with filler where a side has no line, so both sides stay level.
 * Steps made in both panes are remembered by undo depth in an EditState owned by the window.
 * saveFile writes a side without its filler, and only while the file still matches its stamp.
 */
#include "diffwin/editmode.h"

#include "diffwin/diffwindow.h"
#include "session/diffsession.h"
#include "session/tempfiles.h"
#include "toolkit/dialogs.h"
#include "toolkit/textpane.h"

#include <QAction>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kelvo::diffwin {

using toolkit::Dialogs;
using toolkit::TextPane;
using toolkit::TextPos;
using toolkit::TextRange;

namespace {

// Makes filler rows visible while a pane is being edited; resetEditW takes the colour away again
// before the next run.
const QColor kFillerInEditMode{0xf0, 0xf0, 0xf0};

// What a run saw of a side's file when it started reading it, to tell at a save whether the
// file changed on disk since.
struct FileStamp
{
    // The path is part of the comparison, so a stamp taken for one name never equals that of
    // another, even for the same file.
    std::string path;
    bool regular = false;
    dev_t device = 0;
    // Device and inode tell a file that was replaced by another of the same name, size and time;
    // size and time tell one rewritten in place.
    ino_t inode = 0;
    off_t size = 0;
    // Seconds and nanoseconds in one number: 5 s and 20 ns give 5000000020. Two writes within the
    // same second can thus still differ.
    long long mtimeNs = 0;
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

// Gives nothing for an empty path or when stat fails. Callers treat that as a side that can be
// neither edited nor saved. stat follows symbolic links, so the stamp describes the target.
std::optional<FileStamp> stampOf(const std::string &path)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    FileStamp s;
    s.path = path;
    s.regular = S_ISREG(st.st_mode);
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}

// Two-pane commands, so that undoing one in either pane undoes it in both: the undo depths of
// the two text panes right after the step (left, right).
struct LinkedStep
{
    int depth[2];
};

// Lives as a child of its window, so it goes with it.
class EditState : public QObject
{
public:
    // The object name is the key by which editState and findEditState find the record among the
    // window's direct children, so it must stay equal to the string used there.
    explicit EditState(QObject *parent) : QObject(parent) { setObjectName("editState"); }
    std::optional<FileStamp> stamp[2];
    // Set by the textChanged handler of bindEditing while the side may be edited; cleared by a new
    // run and by a successful save.
    bool modified[2] = {false, false};
    std::vector<LinkedStep> undone, redone; // linked steps that undo resp. redo may take
    // Unlike the other members this outlives a run: resetEdit leaves it alone, because the filters
    // and connections of bindEditing stay for the life of the window.
    bool bound = false;
};

// Creates the record on first use. Read-only queries go through findEditState instead, which gives
// null when there is none yet.
EditState &editState(DiffWindow &window)
{
    auto *s = window.findChild<EditState *>("editState", Qt::FindDirectChildrenOnly);
    if (!s)
        s = new EditState(&window);
    return *s;
}

const EditState *findEditState(const DiffWindow &window)
{
    return window.findChild<EditState *>("editState", Qt::FindDirectChildrenOnly);
}

// The edit state of a side is 1 while it is being edited, -1 when editing is refused for this run,
// and 0 or unset when nothing has been decided. allowEdit moves only the undecided sides.
std::optional<int> &editField(DiffSession &s, Side side)
{
    return side == Side::Left ? s.leftEdit : s.rightEdit;
}

int editValue(const DiffSession &s, Side side)
{
    return (side == Side::Left ? s.leftEdit : s.rightEdit).value_or(0);
}

std::string sideFile(const DiffSession &s, Side side)
{
    return (side == Side::Left ? s.leftFile : s.rightFile).value_or("");
}

std::string sideTranslation(const DiffSession &s, Side side)
{
    return (side == Side::Left ? s.lefttranslation : s.righttranslation).value_or("");
}

// The cast is there because the panes are reached through a non-const window. The result may be
// null, so callers check it before use.
TextPane *textPane(const DiffWindow &window, Side side)
{
    DiffWidgets &w = const_cast<DiffWindow &>(window).widgets();
    return side == Side::Left ? w.wDiff1 : w.wDiff2;
}

TextPane *linePane(const DiffWindow &window, Side side)
{
    DiffWidgets &w = const_cast<DiffWindow &>(window).widgets();
    return side == Side::Left ? w.wLine1 : w.wLine2;
}

// The numbers written on one row of a line-number pane.
std::vector<int> numbersOnRow(const TextPane &pane, int row)
{
    static const QRegularExpression number(QStringLiteral("\\d+"));
    std::vector<int> out;
    if (row < 1 || row > pane.lineCount())
        return out;
    auto it = number.globalMatch(pane.lineText(row));
    while (it.hasNext()) {
        bool ok = false;
        const int v = it.next().captured().toInt(&ok);
        if (ok)
            out.push_back(v);
    }
    return out;
}

std::optional<int> firstNumberOnRow(const TextPane &pane, int row)
{
    const std::vector<int> n = numbersOnRow(pane, row);
    if (n.empty())
        return std::nullopt;
    return n.front();
}

// A file that the program made for itself (a captured stream, a fetched revision): a save
// there would go nowhere the user could find it.
bool isPrivateCopy(const std::string &path)
{
    const auto &files = session::processTempFiles().files();
    return std::find(files.begin(), files.end(), path) != files.end();
}

// Opens a pane for the program to fill: undo is off so that the fill leaves no steps behind, and
// no line is locked while filler is being written.
void resetEditW(TextPane &pane)
{
    pane.setTagBackground(kindTag(Kind::Padding), std::nullopt);
    pane.setUndoEnabled(false);
    pane.setPolicy(TextPane::Policy::All);
    pane.setLockedLineTag(QString());
}

void noEditW(TextPane &pane)
{
    pane.setPolicy(TextPane::Policy::None);
}

// The undo history is cleared after it is enabled, so the user's first undo cannot reach back into
// the filling of the pane. Filler lines become the locked ones, since they stand for no line of
// the file.
void turnOnEdit(TextPane &pane)
{
    pane.setTagBackground(kindTag(Kind::Padding), kFillerInEditMode);
    pane.setUndoEnabled(true);
    pane.clearUndo();
    pane.setPolicy(TextPane::Policy::Line);
    pane.setLockedLineTag(kindTag(Kind::Padding));
}

// startUndoBlock and endUndoBlock: a program-made change as one undo step in each pane. The
// panes get back the policy they had, so that a pane of a side that is not being edited stays
// closed after a command that only took text from it.
class UndoBlock
{
public:
    // Opens the policy to All because the commands replace whole rows, filler included. The
    // separators on either side keep the step from merging with typing before or after it.
    explicit UndoBlock(std::vector<TextPane *> panes) : m_panes(std::move(panes))
    {
        for (TextPane *p : m_panes) {
            m_policies.push_back(p->policy());
            p->undoSeparator();
            p->beginUndoBlock();
            p->setPolicy(TextPane::Policy::All);
        }
    }
    // Policies go back pane by pane, by the index at which the constructor stored them, so both
    // vectors must keep the same order.
    ~UndoBlock()
    {
        for (size_t i = 0; i < m_panes.size(); ++i) {
            m_panes[i]->endUndoBlock();
            m_panes[i]->undoSeparator();
            m_panes[i]->setPolicy(m_policies[i]);
        }
    }
    UndoBlock(const UndoBlock &) = delete;
    UndoBlock &operator=(const UndoBlock &) = delete;

private:
    std::vector<TextPane *> m_panes;
    std::vector<TextPane::Policy> m_policies;
};

// Must be called after the UndoBlock has been destroyed, since the depths recorded are those after
// the finished step. A pane without undo has nothing to link, and then the step is undone in the
// other pane alone. A new step makes the linked redo records void.
void noteLinkedStep(DiffWindow &window)
{
    TextPane *left = textPane(window, Side::Left), *right = textPane(window, Side::Right);
    if (!left->undoEnabled() || !right->undoEnabled())
        return;
    EditState &st = editState(window);
    st.undone.push_back({{left->undoDepth(), right->undoDepth()}});
    st.redone.clear();
}

// Tells whether the bytes survive a trip through the pane, since a save encodes the whole text
// again as UTF-8. Empty input and plain ASCII pass.
bool validUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n = 0;
        unsigned cp = 0;
        // The lead byte gives the number of following bytes and the top bits of the code point. C0
        // and C1 are left out because they could only start overlong forms, F5 and above because
        // they exceed U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and its n followers must all be there; a sequence cut off by the end of
        // the data is refused before p[i] is read.
        if (end - p <= n)
            return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82 and then
            // 0x20AC, the euro sign.
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Refuses what the lead byte alone cannot: overlong three- and four-byte forms, surrogates
        // (ED A0 80 would be U+D800) and values past U+10FFFF.
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += n + 1;
    }
    return true;
}

void fileError(DiffWindow &window, const QString &text)
{
    Dialogs::instance().ask(&window, Dialogs::Icon::Error, QStringLiteral("File error"), text,
                            Dialogs::Buttons::Ok);
}

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

} // namespace

// ---- the state of a run -----------------------------------------------------------------------

void resetEdit(DiffWindow &window)
{
    DiffSession &s = window.session();
    EditState &st = editState(window);
    for (const Side side : kSides) {
        editField(s, side) = window.isTableView() ? -1 : 0;
        st.stamp[sideIndex(side)] = stampOf(sideFile(s, side));
        st.modified[sideIndex(side)] = false;
    }
    st.undone.clear();
    st.redone.clear();
    if (QAction *a = window.actions().editMode)
        a->setEnabled(!window.isTableView());
    if (window.isTableView())
        return;
    for (TextPane *p : {window.widgets().wDiff1, window.widgets().wDiff2})
        if (p)
            resetEditW(*p);
    // The patch view shows no file as it is.
    if (s.mode == "patch")
        disallowEdit(window);
}

// Closes the panes without touching the edit state of the session, so allowEdit can still open
// them afterwards.
void noEdit(DiffWindow &window)
{
    for (TextPane *p : {window.widgets().wDiff1, window.widgets().wDiff2})
        if (p)
            noEditW(*p);
}

void allowEdit(DiffWindow &window)
{
    if (window.isTableView())
        return;
    DiffSession &s = window.session();
    EditState &st = editState(window);
    // Editing is turned on once per run; resetEdit enables the action again for the next one.
    if (QAction *a = window.actions().editMode)
        a->setEnabled(false);
    // Panes that show something else than the files themselves.
    if (s.mode == "patch" || s.mode == "conflict" || s.plugin || s.gz == 1 || s.range) {
        disallowEdit(window);
        return;
    }
    for (const Side side : kSides) {
        std::optional<int> &state = editField(s, side);
        // A refused side stays refused, and a side already being edited is skipped, since
        // turnOnEdit would throw away its undo history.
        if (state.value_or(0) != 0)
            continue;
        const std::optional<FileStamp> &stamp = st.stamp[sideIndex(side)];
        // Refuses a side whose file could not be examined, is not a regular file (a pipe or
        // directory), belongs to the program itself, or is no longer the one named in the session
        // since the stamp was taken.
        if (!stamp || !stamp->regular || isPrivateCopy(stamp->path) ||
            stamp->path != sideFile(s, side)) {
            state = -1;
            continue;
        }
        state = 1;
        if (TextPane *p = textPane(window, side))
            turnOnEdit(*p);
    }
}

// Without a side both are refused. The action is disabled only when neither side is left: with
// left at -1 and right at 0, the right one can still be turned on.
void disallowEdit(DiffWindow &window, std::optional<Side> side)
{
    DiffSession &s = window.session();
    for (const Side each : kSides)
        if (!side || *side == each)
            editField(s, each) = -1;
    if (editValue(s, Side::Left) == -1 && editValue(s, Side::Right) == -1)
        if (QAction *a = window.actions().editMode)
            a->setEnabled(false);
}

// True only for state 1, so undecided and refused sides alike take no edits, count no changes and
// cannot be saved.
bool mayEdit(const DiffWindow &window, Side side)
{
    return editValue(window.session(), side) == 1;
}

// ---- the commands ---------------------------------------------------------------------------

void copyRow(DiffWindow &window, Side from, int row)
{
    TextPane *src = textPane(window, from), *dst = textPane(window, other(from));
    if (!src || !dst || row < 1 || row >= src->lineCount() || row >= dst->lineCount())
        return;
    const QString text = src->lineText(row) + QLatin1Char('\n');
    {
        UndoBlock block({src, dst});
        for (TextPane *p : {dst, src}) {
            p->remove({row, 0}, {row + 1, 0});
            p->insert({row, 0}, text, {});
        }
    }
    // Outside the braces on purpose: the UndoBlock must have closed its steps before the depths
    // are read.
    noteLinkedStep(window);
}

// Does for rows first to last, both included, what copyRow does for one, but keeps filler. Where
// the source has fewer lines than the target, its filler comes along and the surplus lines drop
// out of the target at a save.
void copyBlock(DiffWindow &window, Side from, int first, int last)
{
    TextPane *src = textPane(window, from), *dst = textPane(window, other(from));
    if (!src || !dst || first < 1 || last < first || last >= src->lineCount() ||
        last >= dst->lineCount())
        return;
    // The source rows with their tag boundaries: filler pieces stay filler, everything else
    // comes over without colour.
    const QString padding = kindTag(Kind::Padding);
    // Taken before anything is removed, because the source pane is rewritten from these pieces
    // too.
    TextPane::TaggedText pieces = src->taggedText({first, 0}, {last + 1, 0});
    for (TextPane::TaggedPiece &piece : pieces)
        piece.tags = piece.tags.contains(padding) ? QStringList{padding} : QStringList{};
    {
        UndoBlock block({src, dst});
        for (TextPane *p : {src, dst}) {
            p->remove({first, 0}, {last + 1, 0});
            p->insertTagged({first, 0}, pieces);
        }
    }
    noteLinkedStep(window);
}

// Replaces the rows by as many empty filler rows, so the other side keeps its alignment: rows 4 to
// 6 become three line feeds tagged as filler, which paneFileBytes leaves out. Only one pane
// changes, so no linked step is noted.
void deleteBlock(DiffWindow &window, Side side, int first, int last)
{
    TextPane *pane = textPane(window, side);
    if (!pane || first < 1 || last < first || last >= pane->lineCount())
        return;
    UndoBlock block({pane});
    pane->remove({first, 0}, {last + 1, 0});
    pane->insert({first, 0}, QString(last - first + 1, QLatin1Char('\n')),
                 {kindTag(Kind::Padding)});
}

void deleteBlock(DiffWindow &window, Side side, int row)
{
    deleteBlock(window, side, row, row);
}

// Takes back a step in both panes if the latest linked one is on top in both, otherwise only the
// last step of this pane.
void undoEdit(DiffWindow &window, Side side)
{
    TextPane *pane = textPane(window, side), *otherPane = textPane(window, other(side));
    if (!pane)
        return;
    EditState &st = editState(window);
    if (otherPane && !st.undone.empty()) {
        // A record of 3 and 2 fits only while the panes stand at exactly these depths. If typing
        // has since brought the left pane to 4, undo works on one pane alone until the depths are
        // 3 and 2 again.
        const LinkedStep top = st.undone.back();
        if (top.depth[0] == textPane(window, Side::Left)->undoDepth() &&
            top.depth[1] == textPane(window, Side::Right)->undoDepth()) {
            st.undone.pop_back();
            pane->undo();
            otherPane->undo();
            // The depths after the undo are stored, because that is where the panes must stand for
            // redoEdit to take the step again in both.
            st.redone.push_back({{textPane(window, Side::Left)->undoDepth(),
                                  textPane(window, Side::Right)->undoDepth()}});
            return;
        }
    }
    pane->undo();
}

// The mirror of undoEdit. Typing does not clear the redone records, so one counts only while both
// panes can redo and stand at its depths.
void redoEdit(DiffWindow &window, Side side)
{
    TextPane *pane = textPane(window, side), *otherPane = textPane(window, other(side));
    if (!pane)
        return;
    EditState &st = editState(window);
    if (otherPane && !st.redone.empty() && pane->isRedoAvailable() &&
        otherPane->isRedoAvailable()) {
        const LinkedStep top = st.redone.back();
        if (top.depth[0] == textPane(window, Side::Left)->undoDepth() &&
            top.depth[1] == textPane(window, Side::Right)->undoDepth()) {
            st.redone.pop_back();
            pane->redo();
            otherPane->redo();
            st.undone.push_back({{textPane(window, Side::Left)->undoDepth(),
                                  textPane(window, Side::Right)->undoDepth()}});
            return;
        }
    }
    pane->redo();
}

// Gives the rows a range covers and the smallest and largest line number on them. The numbers stay
// unset when the rows hold filler only.
RangeLines getLinesFromRange(const TextPane &pane, TextRange range)
{
    RangeLines out;
    out.firstRow = range.from.line;
    out.lastRow = range.to.line;
    // A range ending at column 0 takes nothing from that row: from 4.0 to 7.0 covers rows 4 to 6.
    if (range.to.col == 0 && range.to.line > range.from.line)
        --out.lastRow;
    std::vector<int> numbers;
    for (int row = out.firstRow; row <= out.lastRow; ++row) {
        const std::vector<int> n = numbersOnRow(pane, row);
        numbers.insert(numbers.end(), n.begin(), n.end());
    }
    if (!numbers.empty()) {
        const auto [lo, hi] = std::minmax_element(numbers.begin(), numbers.end());
        out.firstLine = *lo;
        out.lastLine = *hi;
    }
    return out;
}

// ---- the pop-up entries ---------------------------------------------------------------------

namespace {

void addEntry(QMenu *menu, DiffWindow &window, const QString &label,
              std::function<void(DiffWindow &)> fn)
{
    // The menu is the context of the connection, so the entry dies with it; the guarded pointer
    // covers a window that is destroyed while the menu still exists.
    QPointer<DiffWindow> guard(&window);
    QObject::connect(menu->addAction(label), &QAction::triggered, menu, [guard, fn] {
        if (guard)
            fn(*guard);
    });
}

// The rows of block `block` and their line numbers on one side.
RangeLines blockLines(const DiffWindow &window, Side side, int block)
{
    const TextPane *pane = linePane(window, side);
    const std::vector<TextRange> ranges = pane->tagRanges(blockTag(block));
    if (ranges.empty())
        return {};
    return getLinesFromRange(*pane, {ranges.front().from, ranges.back().to});
}

// Counts file lines, not rows: numbers 12 to 15 make 4, a side with filler only makes 0.
int blockSize(const RangeLines &r)
{
    return r.firstLine && r.lastLine ? *r.lastLine - *r.firstLine + 1 : 0;
}

} // namespace

// Adds nothing and returns false unless this side is being edited. The position is in the
// coordinates of this side's line-number pane.
bool editMenu(QMenu *menu, DiffWindow &window, Side side, std::optional<int> block, QPoint pos)
{
    if (!mayEdit(window, side) || !linePane(window, side) || !linePane(window, other(side)))
        return false;
    const Side otherSide = other(side);
    if (block) {
        const bool otherEditable = mayEdit(window, otherSide);
        // Display rows are common to all panes, so the row found here also serves the other side
        // and the text panes.
        const int row = linePane(window, side)->indexAt(pos).line;
        const std::optional<int> thisNumber = firstNumberOnRow(*linePane(window, side), row);
        const std::optional<int> otherNumber = firstNumberOnRow(*linePane(window, otherSide), row);
        // No number on the other side means it has no line in this row, so matching it means
        // deleting the row here.
        if (otherNumber)
            addEntry(menu, window, "Copy Row from other side",
                     [otherSide, row](DiffWindow &w) { copyRow(w, otherSide, row); });
        else
            addEntry(menu, window, "Delete Row",
                     [side, row](DiffWindow &w) { deleteBlock(w, side, row); });
        if (thisNumber && otherEditable)
            addEntry(menu, window, "Copy Row to other side",
                     [side, row](DiffWindow &w) { copyRow(w, side, row); });

        const RangeLines mine = blockLines(window, side, *block);
        const RangeLines theirs = blockLines(window, otherSide, *block);
        const int mySize = blockSize(mine), theirSize = blockSize(theirs);
        // A block of one line at most on each side is already covered by the row entries. If the
        // other side has none, this side has at least two, so the rows for the deletion exist.
        if (mySize > 1 || theirSize > 1) {
            if (theirSize > 0)
                addEntry(menu, window, "Copy Block from other side",
                         [otherSide, theirs](DiffWindow &w) {
                             copyBlock(w, otherSide, theirs.firstRow, theirs.lastRow);
                         });
            else
                addEntry(menu, window, "Delete Block", [side, mine](DiffWindow &w) {
                    deleteBlock(w, side, mine.firstRow, mine.lastRow);
                });
            if (otherEditable && mySize > 0)
                addEntry(menu, window, "Copy Block to other side", [side, mine](DiffWindow &w) {
                    copyBlock(w, side, mine.firstRow, mine.lastRow);
                });
        }
    }
    addEntry(menu, window, "Save File", [side](DiffWindow &w) { saveFile(w, side); });
    return true;
}

// ---- saving -----------------------------------------------------------------------------------

QByteArray paneFileBytes(const TextPane &pane, const std::string &translation, bool finalLineEnd)
{
#ifdef _WIN32
    const QByteArray platformEnd("\r\n");
#else
    const QByteArray platformEnd("\n");
#endif
    const QByteArray lineEnd = translation == "crlf" ? QByteArray("\r\n")
                               : translation == "lf" ? QByteArray("\n")
                                                     : platformEnd;
    const toolkit::TextModel &model = pane.model();
    const std::optional<int> padding = pane.tags().find(kindTag(Kind::Padding));
    // If the pane has no filler tag at all, nothing counts as filler.
    auto isFiller = [&](toolkit::SetId set) { return padding && model.setHas(set, *padding); };
    QByteArray out;
    bool endsWithLineEnd = false;
    for (int line = 1; line <= model.lineCount(); ++line) {
        const toolkit::LineData d = model.lineData(line);
        bool wrote = false;
        if (!d.text.isEmpty()) {
            int pos = 0;
            auto put = [&](int from, int to) {
                if (to > from) {
                    out += QStringView(d.text).mid(from, to - from).toUtf8();
                    wrote = true;
                }
            };
            // Text between runs carries no tag and is written as well. With a filler run from 2 to
            // 4, "abcdef" gives "abef".
            for (const toolkit::TagRun &r : d.runs) {
                put(pos, r.start);
                if (!isFiller(r.set))
                    put(r.start, r.end);
                pos = r.end;
            }
            put(pos, int(d.text.size()));
        }
        // The line feed has its own tag set, so a line can keep its text and still lose its end.
        // Filler rows leave endsWithLineEnd as it was, so filler at the bottom does not hide the
        // end of the last real line.
        if (d.hasNewline && !isFiller(d.newlineSet)) {
            out += lineEnd;
            endsWithLineEnd = true;
        } else if (wrote) {
            endsWithLineEnd = false;
        }
    }
    // The pane may end its last line with a line feed the file never had; it is cut off again so
    // that the save does not add one.
    if (!finalLineEnd && endsWithLineEnd)
        out.chop(lineEnd.size());
    return out;
}

// Replaces the extension: "main.cpp" gives "main.bak". A file already ending in ".bak" gets a
// second one, since its backup would otherwise be the file itself.
std::string backupName(const std::string &file)
{
    std::filesystem::path p(file);
    if (p.extension() == ".bak")
        return file + ".bak";
    p.replace_extension(".bak");
    return p.string();
}

// Nothing on disk is touched until all checks have passed and the new content is completely
// written; the backup comes next and the target is replaced last. A failure before that leaves the
// target as it was.
SaveResult saveFile(DiffWindow &window, Side side)
{
    DiffSession &s = window.session();
    TextPane *pane = textPane(window, side);
    if (!mayEdit(window, side) || !pane)
        return SaveResult::NotEditing;
    const std::string file = sideFile(s, side);
    const QString tail = qs(session::fileTail(file));
    const QString answer = Dialogs::instance().ask(
        &window, Dialogs::Icon::Question, QStringLiteral("Overwrite file"),
        QStringLiteral("Overwriting file %1\nDo you want to create a backup copy ?").arg(tail),
        Dialogs::Buttons::YesNoCancel);
    if (answer != u"yes" && answer != u"no")
        return SaveResult::Cancelled;
    const bool backup = answer == u"yes";
    const QString path = qs(file);
    auto failed = [&](const QString &why) {
        // Both places are filled in one pass, so a "%2" inside the path stays plain text.
        fileError(window, QStringLiteral("Error writing file %1:\n%2").arg(path, why));
        return SaveResult::Failed;
    };

    // The file must be the one the run read: the pane holds its lines and nothing else.
    EditState &st = editState(window);
    // Compared only after the question is answered, so a change made while the dialog was open is
    // noticed too.
    const std::optional<FileStamp> now = stampOf(file);
    if (!now || !st.stamp[sideIndex(side)] || !(*now == *st.stamp[sideIndex(side)]))
        return failed(QStringLiteral("The file has changed on disk since it was read; it was "
                                     "not overwritten. Run the comparison again to see it."));
    QFile original(path);
    if (!original.open(QIODevice::ReadOnly))
        return failed(original.errorString());
    const QByteArray old = original.readAll();
    original.close();
    if (!validUtf8(old))
        return failed(QStringLiteral("The file is not UTF-8 text; saving it would change "
                                     "characters that were not edited."));
    // An empty file counts as ending its last line, so that lines typed into it keep their final
    // line end.
    const bool finalLineEnd = old.isEmpty() || old.endsWith('\n') || old.endsWith('\r');
    // A first line longer than the part the run looked at hides the line ends: the file itself
    // tells, so that a CR LF file stays one.
    std::string translation = sideTranslation(s, side);
    // Only the first line feed decides: "a\r\n" has it at 2 with a CR before it, giving "crlf".
    // The test for lf > 0 keeps old[lf - 1] inside the data when the file starts with a line feed.
    if (translation.empty())
        if (const qsizetype lf = old.indexOf('\n'); lf >= 0)
            translation = lf > 0 && old[lf - 1] == '\r' ? "crlf" : "lf";
    const QByteArray bytes = paneFileBytes(*pane, translation, finalLineEnd);

    // A temporary file beside the target, renamed over it once it is complete.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return failed(out.errorString());
    // Flushing now brings out a full disk before the backup is made.
    if (out.write(bytes) != bytes.size() || !out.flush()) {
        const QString why = out.errorString();
        out.cancelWriting();
        return failed(why);
    }
    if (backup) {
        const QString bak = qs(backupName(file));
        QSaveFile copy(bak);
        // The backup is written from the bytes read above, the same ones that were checked as
        // UTF-8, not from a second reading of the file.
        bool ok = copy.open(QIODevice::WriteOnly) && copy.write(old) == old.size();
        if (ok) {
            copy.setPermissions(QFileInfo(path).permissions());
            ok = copy.commit();
        }
        if (!ok) {
            fileError(window, QStringLiteral("Error creating backup file %1:\n%2")
                                  .arg(bak, copy.errorString()));
            out.cancelWriting();
            return SaveResult::Failed;
        }
    }
    if (!out.commit())
        return failed(out.errorString());
    // The save itself changes the file's inode and time, so without a new stamp the next save
    // would be refused as a change from outside.
    st.stamp[sideIndex(side)] = stampOf(file);
    st.modified[sideIndex(side)] = false;
    return SaveResult::Saved;
}

// ---- unsaved edits and the keys -------------------------------------------------------------

bool hasUnsavedEdits(const DiffWindow &window)
{
    const EditState *st = findEditState(window);
    if (!st)
        return false;
    for (const Side side : kSides)
        if (mayEdit(window, side) && st->modified[sideIndex(side)])
            return true;
    return false;
}

// True when the edits may be lost, either because there are none or because the user said yes; any
// other answer keeps them. The rerun flag only chooses the wording.
bool mayDiscardEdits(DiffWindow &window, bool rerun)
{
    if (!hasUnsavedEdits(window))
        return true;
    const EditState &st = editState(window);
    QStringList files;
    for (const Side side : kSides)
        if (mayEdit(window, side) && st.modified[sideIndex(side)])
            files << qs(session::fileTail(sideFile(window.session(), side)));
    const QString answer = Dialogs::instance().ask(
        &window, Dialogs::Icon::Warning, QStringLiteral("Unsaved edits"),
        QStringLiteral("The edits of %1 have not been saved.\n%2 and lose them?")
            .arg(files.join(QStringLiteral(" and ")),
                 rerun ? QStringLiteral("Compare again") : QStringLiteral("Close the window")),
        Dialogs::Buttons::YesNo, QStringLiteral("no"));
    return answer == u"yes";
}

namespace {

// Takes the undo and redo keys of a text pane in edit mode, so that a step made in both panes
// is undone in both.
class UndoKeys : public QObject
{
public:
    UndoKeys(DiffWindow *window, Side side) : QObject(window), m_window(window), m_side(side) {}

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() != QEvent::KeyPress || !m_window)
            return false;
        // A pane closed by noEdit is left to its own key handling.
        TextPane *pane = textPane(*m_window, m_side);
        if (!pane || pane->policy() == TextPane::Policy::None)
            return false;
        auto *k = static_cast<QKeyEvent *>(e);
        if (k->matches(QKeySequence::Undo)) {
            undoEdit(*m_window, m_side);
            // Returning true keeps the key from the pane, which would otherwise undo a second time
            // on its own.
            return true;
        }
        // Ctrl+Y is taken as well, as the platform's own redo key may be a different one.
        if (k->matches(QKeySequence::Redo) ||
            (k->key() == Qt::Key_Y && (k->modifiers() & Qt::ControlModifier))) {
            redoEdit(*m_window, m_side);
            return true;
        }
        return false;
    }

private:
    QPointer<DiffWindow> m_window;
    Side m_side;
};

} // namespace

// Safe to call for every run: the bound flag prevents a second filter, with which one key press
// could undo twice. Table views have no text panes to bind.
void bindEditing(DiffWindow &window)
{
    if (window.isTableView())
        return;
    EditState &st = editState(window);
    if (st.bound)
        return;
    st.bound = true;
    QPointer<DiffWindow> guard(&window);
    for (const Side side : kSides) {
        TextPane *pane = textPane(window, side);
        if (!pane)
            continue;
        pane->installEventFilter(new UndoKeys(&window, side));
        QObject::connect(pane, &TextPane::textChanged, &window, [guard, side] {
            // Filling a pane changes its text too; mayEdit is false until allowEdit has run, so
            // the fill does not count as an unsaved edit.
            if (guard && mayEdit(*guard, side))
                editState(*guard).modified[sideIndex(side)] = true;
        });
    }
}

} // namespace kelvo::diffwin
