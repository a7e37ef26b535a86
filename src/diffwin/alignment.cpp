/*
 * Turns clicks and drags on line numbers into pairs in the session's flat `aligns` list. Both
 * routes end in markAlign, which keeps one waiting mark per side and appends a pair once both are
 * set. A drag passes through the states "none", "press" and "drag" in the session's `alignDrag`;
 * only the little label that follows the pointer is kept outside the session, in a child object of
 * the window. Rows on screen and file line numbers differ, so a position is first turned into a
 * row and then into the number printed there.
 */
#include "diffwin/alignment.h"

#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "toolkit/dialogs.h"
#include "toolkit/textpane.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>

#include <cstdlib>

namespace kelvo::diffwin {

using toolkit::TextPane;
using toolkit::TextPos;

namespace {

// A drag's line that is not known yet ("?").
constexpr int kUnknown = 0;

// Holds the drag label per window. The QPointer turns null by itself if the label is destroyed
// elsewhere.
class AlignState : public QObject
{
public:
    explicit AlignState(QObject *parent) : QObject(parent) { setObjectName("alignState"); }
    QPointer<QLabel> dragWindow;
};

// Creates the state on first use and parents it to the window, which then owns it. The class has
// no Q_OBJECT, so the object name is what tells this child apart in findChild.
AlignState &alignState(DiffWindow &window)
{
    auto *s = window.findChild<AlignState *>("alignState", Qt::FindDirectChildrenOnly);
    if (!s)
        s = new AlignState(&window);
    return *s;
}

TextPane *linePane(DiffWindow &window, Side side)
{
    return side == Side::Left ? window.widgets().wLine1 : window.widgets().wLine2;
}

TextPane *textPane(DiffWindow &window, Side side)
{
    return side == Side::Left ? window.widgets().wDiff1 : window.widgets().wDiff2;
}

std::optional<int> &mark(DiffSession &s, Side side)
{
    return side == Side::Left ? s.align1 : s.align2;
}

std::optional<std::string> &markText(DiffSession &s, Side side)
{
    return side == Side::Left ? s.aligntext1 : s.aligntext2;
}

// The line a row of a side shows: the first number in its line-number pane, and the row of its
// text pane.
struct RowLine
{
    int line;
    QString text;
};

// Rows count from 1. A row without digits in its number pane has no file line and yields nothing;
// if the text pane has fewer rows than the number pane, the line is returned with empty text.
std::optional<RowLine> lineOnRow(DiffWindow &window, Side side, int row)
{
    static const QRegularExpression number(QStringLiteral("\\d+"));
    TextPane *numbers = linePane(window, side);
    TextPane *text = textPane(window, side);
    if (!numbers || !text || row < 1 || row > numbers->lineCount())
        return std::nullopt;
    const QRegularExpressionMatch m = number.match(numbers->lineText(row));
    if (!m.hasMatch())
        return std::nullopt;
    return RowLine{m.captured().toInt(), row <= text->lineCount() ? text->lineText(row) : QString()};
}

// Turns a viewport point into a file line. QRect::bottom() is the last pixel inside, so for a row
// from y 40 that is 16 high, 55 is still on the row and 56 is not.
std::optional<RowLine> lineAt(DiffWindow &window, Side side, QPoint pos)
{
    TextPane *numbers = linePane(window, side);
    if (!numbers)
        return std::nullopt;
    const int row = numbers->indexAt(pos).line;
    // A point below the last line is on no row.
    if (pos.y() >= numbers->lineRect(row).bottom() + 1)
        return std::nullopt;
    return lineOnRow(window, side, row);
}

// The pair a line belongs to on a side: the index of its left element in `aligns`.
std::optional<size_t> pairOf(const DiffSession &s, Side side, int line)
{
    if (!s.aligns)
        return std::nullopt;
    const std::vector<int> &a = *s.aligns;
    for (size_t i = 0; i + 1 < a.size(); i += 2)
        if (a[i + sideIndex(side)] == line)
            return i;
    return std::nullopt;
}

QString lineLabel(int line)
{
    return line == kUnknown ? QStringLiteral("?") : QString::number(line);
}

} // namespace

// A second mark on the same side simply replaces the first. The two sides can be marked in either
// order, but the pair is stored left first.
bool markAlign(DiffWindow &window, Side side, int line, const QString &text)
{
    DiffSession &s = window.session();
    mark(s, side) = line;
    markText(s, side) = text.toStdString();
    if (!s.align1 || !s.align2)
        return false;
    // Equal texts are paired without asking; a missing text counts as empty.
    if (s.aligntext1.value_or("") != s.aligntext2.value_or("")) {
        const QString answer = toolkit::Dialogs::instance().ask(
            &window, toolkit::Dialogs::Icon::Question, QStringLiteral("Align"),
            QStringLiteral("Those lines are not equal.\nReally align them?"),
            toolkit::Dialogs::Buttons::YesNo);
        if (answer != u"yes")
            return false;
    }
    if (!s.aligns)
        s.aligns.emplace();
    s.aligns->push_back(*s.align1);
    s.aligns->push_back(*s.align2);
    enableAlign(window);
    // The marks are used up here; left in place, the next single mark would at once form a pair
    // with the old one.
    NoMarkAlign(window);
    return true;
}

// Without a line the whole list is emptied. With one, the first pair having that left line goes; a
// line that is in no pair changes nothing.
void clearAlign(DiffWindow &window, std::optional<int> leftLine)
{
    DiffSession &s = window.session();
    if (!s.aligns)
        s.aligns.emplace();
    std::vector<int> &a = *s.aligns;
    if (!leftLine) {
        a.clear();
    } else {
        for (size_t i = 0; i + 1 < a.size(); i += 2) {
            if (a[i] == *leftLine) {
                // Both elements go together, since the left, right order of the list depends on an
                // even count. Erasing shifts the rest, so the loop stops here.
                a.erase(a.begin() + static_cast<std::ptrdiff_t>(i),
                        a.begin() + static_cast<std::ptrdiff_t>(i + 2));
                break;
            }
        }
    }
    if (a.empty())
        disableAlign(window);
}

void NoMarkAlign(DiffWindow &window)
{
    DiffSession &s = window.session();
    s.align1.reset();
    s.align2.reset();
    s.aligntext1.reset();
    s.aligntext2.reset();
}

// Offers exactly one entry: remove the pair if the clicked line is already in one, else align with
// the mark waiting on the other side, else set a first mark. Nothing is added where the click hits
// no numbered line.
bool alignMenu(QMenu *menu, DiffWindow &window, Side side, QPoint pos)
{
    const std::optional<RowLine> here = lineAt(window, side, pos);
    if (!here)
        return false;
    DiffSession &s = window.session();
    const std::optional<int> otherMark = mark(s, other(side));
    QString label = otherMark ? QStringLiteral("Align with line %1 on other side").arg(*otherMark)
                              : QStringLiteral("Mark line for alignment");
    // The action runs later than this function, so it captures values and a guarded pointer, not
    // references to the session or to `here`.
    QPointer<DiffWindow> guard(&window);
    std::function<void()> act = [guard, side, line = here->line, text = here->text] {
        if (guard)
            markAlign(*guard, side, line, text);
    };
    if (const std::optional<size_t> pair = pairOf(s, side, here->line)) {
        const std::vector<int> &a = *s.aligns;
        const int partner = a[*pair + sideIndex(other(side))];
        // clearAlign looks pairs up by left line, while the label names the partner. With the pair
        // 40, 38, a click on the right side's 38 shows 40 and removes by 40; a click on the left
        // side's 40 shows 38 and also removes by 40.
        const int left = a[*pair];
        label = QStringLiteral("Remove alignment with line %1").arg(partner);
        act = [guard, left] {
            if (guard)
                clearAlign(*guard, left);
        };
    }
    QObject::connect(menu->addAction(label), &QAction::triggered, menu, act);
    return true;
}

// The command is an optional callback; a window that has not set it is left as it is.
void enableAlign(DiffWindow &window)
{
    if (window.widgets().enableAlignCmd)
        window.widgets().enableAlignCmd();
}

void disableAlign(DiffWindow &window)
{
    if (window.widgets().disableAlignCmd)
        window.widgets().disableAlignCmd();
}

// ---- dragging ---------------------------------------------------------------------------------

void startAlignDrag(DiffWindow &window, Side side, QPoint pos, QPoint globalPos)
{
    DiffSession &s = window.session();
    // Each press starts from a fresh record in state "none", so a press off any numbered line
    // leaves a drag that motionAlignDrag and endAlignDrag do nothing with.
    s.alignDrag = AlignDrag{};
    AlignDrag &d = *s.alignDrag;
    d.state = "none";
    const std::optional<RowLine> here = lineAt(window, side, pos);
    if (!here)
        return;
    d.X = globalPos.x();
    d.Y = globalPos.y();
    d.from = side == Side::Left ? "1" : "2";
    d.line1 = d.line2 = kUnknown;
    (side == Side::Left ? d.line1 : d.line2) = here->line;
    (side == Side::Left ? d.text1 : d.text2) = here->text.toStdString();
    d.state = "press";
}

// `side` is where the drag began, so only the other side's line is looked up again on each move.
void motionAlignDrag(DiffWindow &window, Side side, bool shift, QPoint globalPos)
{
    DiffSession &s = window.session();
    if (!s.alignDrag)
        return;
    AlignDrag &d = *s.alignDrag;
    AlignState &st = alignState(window);
    // The distance is the sum of both axes: 2 across and 1 down is still a click, 2 and 2 starts
    // the drag. This keeps a slightly shaky click from making a label.
    if (d.state == "press" &&
        std::abs(globalPos.x() - d.X) + std::abs(globalPos.y() - d.Y) > 3) {
        // The ToolTip flag makes the label a window of its own that can leave the parent's area,
        // while the parent still owns it.
        auto *label = new QLabel(&window, Qt::ToolTip | Qt::FramelessWindowHint);
        label->setObjectName("alignDrag");
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setAttribute(Qt::WA_ShowWithoutActivating);
        label->setStyleSheet(QStringLiteral("QLabel { border: 1px solid black; }"));
        st.dragWindow = label;
        d.W = label->objectName().toStdString();
        d.state = "drag";
    }
    if (d.state != "drag")
        return;
    QLabel *label = st.dragWindow;
    // The other side's line under the pointer, if the pointer is over its line numbers.
    const Side otherSide = other(side);
    int &otherLine = otherSide == Side::Left ? d.line1 : d.line2;
    std::string &otherText = otherSide == Side::Left ? d.text1 : d.text2;
    // Forgotten on each move, so leaving the other pane's numbers shows "?" again and a release
    // there makes no pair.
    otherLine = kUnknown;
    if (TextPane *numbers = linePane(window, otherSide)) {
        // The pane where the button went down keeps receiving the mouse events, so the other pane
        // has to be found from the screen position.
        const QPoint local = numbers->viewport()->mapFromGlobal(globalPos);
        if (numbers->QWidget::isVisible() && numbers->viewport()->rect().contains(local))
            if (const std::optional<RowLine> there = lineAt(window, otherSide, local)) {
                otherLine = there->line;
                otherText = there->text.toStdString();
            }
    }
    QString text = QStringLiteral("Align Left %1\nwith Right %2")
                       .arg(lineLabel(d.line1), lineLabel(d.line2));
    if (shift)
        text += QStringLiteral("\nAnd Redo Diff");
    // endAlignDrag gets no modifiers and reads this, so the state of Shift at the last move
    // counts.
    d.shift = shift;
    if (label) {
        label->setText(text);
        label->adjustSize();
        label->move(globalPos + QPoint(1, 1));
        label->show();
    }
}

void endAlignDrag(DiffWindow &window, QPoint)
{
    DiffSession &s = window.session();
    if (!s.alignDrag)
        return;
    AlignDrag &d = *s.alignDrag;
    if (d.state == "drag") {
        AlignState &st = alignState(window);
        if (st.dragWindow) {
            st.dragWindow->hide();
            st.dragWindow->deleteLater();
        }
        st.dragWindow = nullptr;
        if (d.line1 != kUnknown && d.line2 != kUnknown) {
            // A copy, so the second mark and the rerun test keep their values even if the drag
            // record changes while markAlign waits for an answer.
            const AlignDrag pair = d;
            NoMarkAlign(window);
            markAlign(window, Side::Left, pair.line1, QString::fromStdString(pair.text1));
            const bool made =
                markAlign(window, Side::Right, pair.line2, QString::fromStdString(pair.text2));
            // A rerun needs Shift, a pair that was really made, and a comparison provider that is
            // set. The state is reset before the call, and the session is not touched after it.
            if (pair.shift && made && providers().comparison.rerunComparison) {
                s.alignDrag->state = "none";
                providers().comparison.rerunComparison(window);
                return;
            }
        }
    }
    if (s.alignDrag)
        s.alignDrag->state = "none";
}

QWidget *alignDragWindow(DiffWindow &window)
{
    return alignState(window).dragWindow;
}

// Connects both panes' mouse signals to the three drag steps; a table view gets no connections.
// The window is the context object, so the connections end with it.
void SetupAlignDrag(DiffWindow &window)
{
    if (window.isTableView())
        return;
    QPointer<DiffWindow> guard(&window);
    for (const Side side : kSides) {
        TextPane *numbers = linePane(window, side);
        if (!numbers)
            continue;
        QObject::connect(numbers, &TextPane::mousePressed, &window,
                         [guard, numbers, side](TextPos, Qt::MouseButton button,
                                                Qt::KeyboardModifiers, QPoint global) {
                             if (!guard || button != Qt::LeftButton)
                                 return;
                             numbers->consumeMouseEvent();
                             startAlignDrag(*guard, side,
                                            numbers->viewport()->mapFromGlobal(global), global);
                         });
        QObject::connect(numbers, &TextPane::mouseMoved, &window,
                         [guard, side](TextPos, Qt::MouseButtons buttons,
                                       Qt::KeyboardModifiers mods, QPoint global) {
                             if (guard && (buttons & Qt::LeftButton))
                                 motionAlignDrag(*guard, side, mods & Qt::ShiftModifier, global);
                         });
        QObject::connect(numbers, &TextPane::mouseReleased, &window,
                         [guard](TextPos, Qt::MouseButton button, Qt::KeyboardModifiers,
                                 QPoint global) {
                             if (guard && button == Qt::LeftButton)
                                 endAlignDrag(*guard, global);
                         });
    }
}

} // namespace kelvo::diffwin
