#include "diffwin/navigation.h"
#include "diffwin/providers.h"

#include "diffwin/diffwindow.h"
#include "diffwin/sessionops.h"
#include "startup/preferences.h"
#include "toolkit/panefont.h"
#include "toolkit/colors.h"
#include "toolkit/dialogs.h"
#include "toolkit/textpane.h"

#include <QGuiApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace kelvo::diffwin {

using toolkit::TextPane;
using toolkit::TextPos;
using toolkit::TextRange;

// ---- per-window navigation state ------------------------------------------------------------

namespace {

// Lives as a child of its window, so it goes with it.
class NavState : public QObject
{
public:
    explicit NavState(QObject *parent) : QObject(parent) { setObjectName("navState"); }
    int highLightCount = 0;
    QPointer<QWidget> zoom;
};

NavState &navState(DiffWindow &window)
{
    // A fill asks once per display line, always of the same window: remember the last one.
    static QPointer<DiffWindow> lastWindow;
    static NavState *lastState = nullptr;
    if (lastWindow == &window)
        return *lastState;
    auto *s = window.findChild<NavState *>("navState", Qt::FindDirectChildrenOnly);
    if (!s)
        s = new NavState(&window);
    lastWindow = &window;
    lastState = s;
    return *s;
}

QPointer<QMenu> &popupMenu()
{
    static QPointer<QMenu> menu;
    return menu;
}

const QColor kHighlight{0xff, 0xff, 0x00}; // yellow

QString hlTag(int n)
{
    return QStringLiteral("hl%1").arg(n);
}

int changeCount(const DiffWindow &window)
{
    const auto &changes = window.session().changes;
    return changes ? int(changes->size()) : 0;
}

TextPane *linePane(DiffWindow &window, int side)
{
    return side == 1 ? window.widgets().wLine1 : window.widgets().wLine2;
}

TextPane *textPane(DiffWindow &window, int side)
{
    return side == 1 ? window.widgets().wDiff1 : window.widgets().wDiff2;
}

std::optional<std::string> &separateMark(DiffSession &s, int side)
{
    return side == 1 ? s.separate1 : s.separate2;
}

std::optional<std::array<int, 2>> &separateLines(DiffSession &s, int side)
{
    return side == 1 ? s.separatelines1 : s.separatelines2;
}

} // namespace

// ---- highlighting and showing
// ---------------------------------------------------------------------

void highLightChange(DiffWindow &window, int n)
{
    DiffSession &s = window.session();
    const int current = s.currHighLight.value_or(-1);
    TextPane *panes[] = {window.widgets().wLine1, window.widgets().wLine2};
    if (current >= 0)
        for (TextPane *p : panes)
            if (p)
                p->setTagBackground(hlTag(current), std::nullopt);
    const int count = changeCount(window);
    if (n < 0) {
        s.currHighLight = -1;
    } else if (n >= count) {
        s.currHighLight = count;
    } else {
        s.currHighLight = n;
        for (TextPane *p : panes)
            if (p)
                p->setTagBackground(hlTag(n), kHighlight);
    }
}

void showDiff(DiffWindow &window, int n)
{
    if (window.isTableView())
        return;
    highLightChange(window, n);
    const int current = window.session().currHighLight.value_or(-1);
    for (TextPane *p : window.fourPanes()) {
        int from = 1, to = 1;
        if (current >= changeCount(window)) {
            from = to = std::max(1, p->lineCount()); // the end of the panes
        } else if (current >= 0) {
            const ChangeEntry &c = (*window.session().changes)[size_t(current)];
            from = c.start + 1;
            to = std::max(from, c.start + c.length);
        }
        seeText(*p, from, to);
    }
}

void findDiff(DiffWindow &window, int delta)
{
    showDiff(window, window.session().currHighLight.value_or(-1) + delta);
}

int &HighLightCount(DiffWindow &window)
{
    return navState(window).highLightCount;
}

void nextHighlight(DiffWindow &window)
{
    if (window.isTableView())
        return;
    // The mouse reaches closed blocks through the panes' press handlers (bindNavigation),
    // which look up the "hl" tag under the pointer; closing a block makes it count.
    ++navState(window).highLightCount;
}

std::optional<int> blockAt(DiffWindow &window, const TextPane &pane, TextPos pos)
{
    if (pos.line < 1 || pos.line > pane.lineCount())
        return std::nullopt;
    const int closed = HighLightCount(window);
    for (const QString &tag : pane.tagsAt(pos)) {
        if (!tag.startsWith(QLatin1String("hl")))
            continue;
        bool ok = false;
        const int n = tag.mid(2).toInt(&ok);
        if (ok && n >= 0 && n < closed)
            return n;
    }
    return std::nullopt;
}

void hlSelect(DiffWindow &window, int n)
{
    highLightChange(window, n);
}

// ---- pop-up menus
// -----------------------------------------------------------------------------------

// The one pop-up menu of the process, made anew for each use.
static QMenu *freshPopup(DiffWindow &window)
{
    QPointer<QMenu> &menu = popupMenu();
    if (menu) {
        menu->hide();
        menu->deleteLater();
    }
    menu = new QMenu(&window);
    menu->setObjectName("popup");
    return menu;
}

static void addWindowEntry(QMenu *menu, DiffWindow &window, const QString &label,
                           std::function<void(DiffWindow &)> fn)
{
    QPointer<DiffWindow> guard(&window);
    QObject::connect(menu->addAction(label), &QAction::triggered, menu, [guard, fn] {
        if (guard)
            fn(*guard);
    });
}

QMenu *buildHlPopup(DiffWindow &window, int side, std::optional<int> n, QPoint pos)
{
    QMenu *menu = freshPopup(window);
    const Providers &h = providers();
    if (h.editing.addMenuEntries && h.editing.addMenuEntries(menu, window, side, n, pos))
        menu->addSeparator();
    if (n)
        addWindowEntry(menu, window, "Select", [n](DiffWindow &w) { hlSelect(w, *n); });
    const bool otherMarked = separateMark(window.session(), 3 - side).has_value();
    addWindowEntry(menu, window, otherMarked ? "Separate Diff" : "Mark for Separate Diff",
                   [side, n](DiffWindow &w) { hlSeparate(w, side, n); });
    if (h.alignment.addMenuEntries)
        h.alignment.addMenuEntries(menu, window, side, pos);
    return menu;
}

QMenu *buildRowPopup(DiffWindow &window, int side, QPoint pos)
{
    QMenu *menu = freshPopup(window);
    const Providers &h = providers();
    const bool edit = h.editing.addMenuEntries &&
                      h.editing.addMenuEntries(menu, window, side, std::nullopt, pos);
    QAction *separator = edit ? menu->addSeparator() : nullptr;
    const bool align =
        h.alignment.addMenuEntries && h.alignment.addMenuEntries(menu, window, side, pos);
    if (!edit && !align) {
        popupMenu() = nullptr;
        delete menu;
        return nullptr;
    }
    if (separator && !align)
        menu->removeAction(separator);
    return menu;
}

// Posts the menu and keeps a second handler of the same click from posting another.
static void postPopup(DiffWindow &window, QMenu *menu, QPoint globalPos)
{
    if (!menu)
        return;
    window.session().nopopup = 1;
    menu->popup(globalPos);
    QPointer<DiffWindow> guard(&window);
    QTimer::singleShot(1, &window, [guard] {
        if (guard)
            guard->session().nopopup = 0;
    });
}

void hlPopup(DiffWindow &window, int side, std::optional<int> n, QPoint globalPos, QPoint pos)
{
    if (window.session().nopopup.value_or(0) == 1)
        return;
    postPopup(window, buildHlPopup(window, side, n, pos), globalPos);
}

void rowPopup(DiffWindow &window, TextPane &pane, QPoint globalPos, QPoint pos)
{
    if (window.session().nopopup.value_or(0) == 1)
        return;
    const int side = &pane == window.widgets().wLine2 || &pane == window.widgets().wDiff2 ? 2 : 1;
    postPopup(window, buildRowPopup(window, side, pos), globalPos);
}

QMenu *currentPopup()
{
    return popupMenu();
}

// ---- separate diff
// ----------------------------------------------------------------------------------

// The smallest and largest line number written on display lines first..last of a line pane.
static std::optional<std::array<int, 2>> numbersOnLines(const TextPane &pane, int first, int last)
{
    static const QRegularExpression number(QStringLiteral("\\d+"));
    std::vector<int> numbers;
    for (int l = std::max(1, first); l <= std::min(last, pane.lineCount()); ++l) {
        auto it = number.globalMatch(pane.lineText(l));
        while (it.hasNext()) {
            bool ok = false;
            const int v = it.next().captured().toInt(&ok);
            if (ok)
                numbers.push_back(v);
        }
    }
    if (numbers.empty())
        return std::nullopt;
    std::sort(numbers.begin(), numbers.end());
    return std::array<int, 2>{numbers.front(), numbers.back()};
}

static void clearSeparateMarks(DiffSession &s)
{
    s.separate1.reset();
    s.separate2.reset();
    s.separatelines1.reset();
    s.separatelines2.reset();
    s.separatetext.clear();
}

void hlSeparate(DiffWindow &window, int side, std::optional<int> n)
{
    DiffSession &s = window.session();
    TextPane *lines = linePane(window, side);
    TextPane *text = textPane(window, side);
    if (!lines || !text)
        return;
    TextRange range;
    QString marked;
    if (!n) {
        if (!text->hasSelection())
            return;
        range = text->selection();
        marked = text->selectedText();
    } else {
        const std::vector<TextRange> ranges = lines->tagRanges(hlTag(*n));
        if (ranges.empty())
            return;
        range = TextRange{ranges.front().from, ranges.back().to};
    }
    // The display lines of the range; an end at the start of a line does not take that line.
    const int first = range.from.line;
    const int last = std::max(first, range.to.col == 0 && range.to.line > first ? range.to.line - 1
                                                                                : range.to.line);
    if (n)
        marked = text->text(TextPos{first, 0}, text->clamp(TextPos{last + 1, 0}));
    const std::optional<std::array<int, 2>> numbers = numbersOnLines(*lines, first, last);
    if (!numbers) {
        // A block that is empty on this side (lines only on the other side) has no line
        // range to compare.
        toolkit::Dialogs::instance().ask(&window, toolkit::Dialogs::Icon::Error, "Kelvo Error",
                                         "The marked part has no lines on this side.",
                                         toolkit::Dialogs::Buttons::Ok);
        return;
    }
    separateMark(s, side) = n ? std::to_string(*n) : std::string();
    separateLines(s, side) = numbers;
    s.separatetext[side] = marked.toStdString();
    if (!s.separate1 || !s.separate2)
        return;
    const std::array<int, 4> both{(*s.separatelines1)[0], (*s.separatelines1)[1],
                                  (*s.separatelines2)[0], (*s.separatelines2)[1]};
    // The marks go before the copy is made, so that the new window starts without them.
    clearSeparateMarks(s);
    cloneDiff(window, both);
}

// ---- zoom balloon
// -----------------------------------------------------------------------------------

// Display columns of a line, a tab counting as 8.
static int displayColumns(const QString &text)
{
    int columns = 0;
    for (QChar c : text)
        columns += c == QLatin1Char('\t') ? 8 : 1;
    return columns;
}

static TextPane *zoomField(QWidget *parent)
{
    auto *f = new TextPane(parent);
    f->setFont(toolkit::myfont());
    f->setFrameShape(QFrame::NoFrame);
    f->setPadX(2);
    f->setPolicy(TextPane::Policy::None);
    f->setFocusPolicy(Qt::NoFocus);
    f->setSelectable(false);
    f->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    f->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette pal = f->palette();
    pal.setColor(QPalette::Base, QColor(0xff, 0xff, 0xcc));
    pal.setColor(QPalette::Text, Qt::black);
    f->setPalette(pal);
    f->viewport()->setPalette(pal);
    applyColorTags(*f);
    return f;
}

void zoomRow(DiffWindow &window, TextPane &pane, QPoint globalPos, QPoint pos)
{
    const int side = &pane == window.widgets().wDiff2 ? 2 : 1;
    const TextPos at = pane.indexAt(pos);
    if (pane.isSelected(at)) {
        hlPopup(window, side, std::nullopt, globalPos, pos);
        return;
    }
    TextPane *left = window.widgets().wDiff1;
    TextPane *right = window.widgets().wDiff2;
    if (!left || !right)
        return;
    const QString leftText = left->lineText(at.line);
    const QString rightText = right->lineText(at.line);
    if (leftText.isEmpty() && rightText.isEmpty())
        return;
    unzoomRow(window);

    auto *balloon = new QWidget(&window, Qt::ToolTip | Qt::FramelessWindowHint);
    balloon->setObjectName("zoom");
    balloon->setAttribute(Qt::WA_ShowWithoutActivating);
    balloon->setAttribute(Qt::WA_DeleteOnClose);
    balloon->setAutoFillBackground(true);
    QPalette pal = balloon->palette();
    pal.setColor(QPalette::Window, Qt::black);
    balloon->setPalette(pal);
    auto *box = new QVBoxLayout(balloon);
    box->setContentsMargins(1, 1, 1, 1);
    box->setSpacing(2);
    box->setSizeConstraint(QLayout::SetFixedSize);
    TextPane *fields[2] = {zoomField(balloon), zoomField(balloon)};
    const QString texts[2] = {leftText, rightText};
    TextPane *sources[2] = {left, right};
    for (int i = 0; i < 2; ++i) {
        sources[i]->copyLineWithTags(at.line, *fields[i]);
        fields[i]->setWidthInChars(std::max(1, displayColumns(texts[i])));
        fields[i]->setHeightInLines(1);
        fields[i]->setFixedSize(fields[i]->sizeHint());
    }
    for (TextPane *f : fields)
        box->addWidget(f);
    balloon->adjustSize();

    const QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 800, 800);
    const QRect win = window.frameGeometry();
    int w = balloon->sizeHint().width();
    int x = globalPos.x();
    const int y = globalPos.y() + 4;
    if (x + w > win.x() + win.width()) {
        x = std::max(screenRect.x(), win.x() + (win.width() - w) / 2);
        if (x + w > screenRect.x() + screenRect.width())
            x = std::max(0, screenRect.x() + (screenRect.width() - w) / 2);
    }
    if (w > screenRect.width()) {
        // Wider than the screen: the lines wrap, the balloon spans the screen.
        const int rows = (w + screenRect.width() - 1) / screenRect.width();
        for (TextPane *f : fields) {
            f->setWrap(true);
            f->setHeightInLines(rows);
            f->setFixedSize(screenRect.width() - 2, f->sizeHint().height());
        }
        balloon->adjustSize();
        w = screenRect.width();
        x = screenRect.x();
    }
    balloon->move(x, y);
    balloon->show();
    navState(window).zoom = balloon;
}

void unzoomRow(DiffWindow &window)
{
    QPointer<QWidget> &zoom = navState(window).zoom;
    if (zoom) {
        zoom->hide();
        zoom->deleteLater();
    }
    zoom = nullptr;
}

QWidget *zoomBalloon(DiffWindow &window)
{
    return navState(window).zoom;
}

// ---- pane bindings
// ------------------------------------------------------------------------------------

void bindNavigation(DiffWindow &window)
{
    if (window.isTableView())
        return;
    QPointer<DiffWindow> guard(&window);
    for (int side : {1, 2}) {
        TextPane *lines = linePane(window, side);
        TextPane *text = textPane(window, side);
        if (lines) {
            QObject::connect(lines, &TextPane::mousePressed, &window,
                             [guard, lines, side](TextPos pos, Qt::MouseButton button,
                                                  Qt::KeyboardModifiers, QPoint global) {
                                 if (!guard)
                                     return;
                                 const QPoint local = lines->viewport()->mapFromGlobal(global);
                                 const std::optional<int> block = blockAt(*guard, *lines, pos);
                                 if (button == Qt::LeftButton && block) {
                                     hlSelect(*guard, *block);
                                 } else if (button == Qt::RightButton) {
                                     lines->consumeMouseEvent();
                                     if (block)
                                         hlPopup(*guard, side, block, global, local);
                                     else
                                         rowPopup(*guard, *lines, global, local);
                                 }
                             });
        }
        if (text) {
            QObject::connect(text, &TextPane::mousePressed, &window,
                             [guard, text](TextPos, Qt::MouseButton button, Qt::KeyboardModifiers,
                                           QPoint global) {
                                 if (!guard || button != Qt::RightButton)
                                     return;
                                 text->consumeMouseEvent();
                                 zoomRow(*guard, *text, global,
                                         text->viewport()->mapFromGlobal(global));
                             });
            QObject::connect(
                text, &TextPane::mouseReleased, &window,
                [guard](TextPos, Qt::MouseButton button, Qt::KeyboardModifiers, QPoint) {
                    if (guard && button == Qt::RightButton)
                        unzoomRow(*guard);
                });
        }
    }
}

} // namespace kelvo::diffwin
