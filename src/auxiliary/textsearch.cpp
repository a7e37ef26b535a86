/*
 * Searches text panes for a string, either as the user types it in the pane or from a
 * modeless-in-effect set of commands: a dialog, shortcuts and menu entries. Both ways end in
 * findText, which clamps the start, builds a Matcher and walks the pane's lines, giving back a
 * range or nothing. One TextSearch object serves the whole program, so there is a single
 * incremental search and a single dialog search, each with its own pane, string and position. A
 * pane must go through enableSearch first: that installs the event filter feeding incrementalKey
 * and binds the window's shortcuts to startDialog and findNext.
 */
#include "auxiliary/textsearch.h"

#include "auxiliary/toplevels.h"
#include "toolkit/dialogs.h"
#include "toolkit/textpane.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QStringMatcher>

#include <algorithm>
#include <climits>

namespace kelvo::auxiliary {

// ---- matching -------------------------------------------------------------------------------

namespace {

// Simple case folding, one code unit to one, with a fast path for ASCII.
inline char16_t fold(char16_t c)
{
    if (c < 128)
        return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    // Folding one unit to one keeps offsets in folded text equal to offsets in the line, so a hit
    // always has the pattern's length. Surrogate halves stay as they are, so letters stored as
    // pairs compare exactly.
    return char16_t(QChar::toCaseFolded(char32_t(c)));
}

struct Hit
{
    // A negative start means no match; callers test start >= 0 before they use the length.
    int start = -1;
    int length = 0;
};

// Finds one pattern in single lines: literally (exact or ignoring case) or as a whole word.
class Matcher
{
public:
    // Prepares just the one mode that first() will use. Whole words take precedence, and ignoring
    // case is then an option of the expression rather than the folded comparison.
    Matcher(const QString &pattern, const FindOptions &o)
        : m_nocase(o.nocase), m_regexp(o.wholeWords), m_length(int(pattern.size()))
    {
        if (m_regexp) {
            // With Unicode properties \w also covers accented and non-Latin letters, so such a
            // letter next to the string prevents a whole-word match just as an ASCII one does.
            QRegularExpression::PatternOptions opts = QRegularExpression::UseUnicodePropertiesOption;
            if (o.nocase)
                opts |= QRegularExpression::CaseInsensitiveOption;
            // A whole word: no word character just before or just after the string.
            m_re = QRegularExpression(QStringLiteral("(?<!\\w)") +
                                          QRegularExpression::escape(pattern) +
                                          QStringLiteral("(?!\\w)"),
                                      opts);
            m_re.optimize();
        } else if (m_nocase) {
            m_folded.resize(pattern.size());
            // The pattern is folded once here; lines are folded unit by unit while they are
            // compared.
            for (qsizetype i = 0; i < pattern.size(); ++i)
                m_folded[i] = QChar(fold(pattern[i].unicode()));
            // The first unit is kept in both cases for a quick rejection test: "Foo" is folded to
            // "foo", giving m_first 'f' and m_firstUpper 'F'.
            const char16_t c0 = m_folded.isEmpty() ? 0 : m_folded[0].unicode();
            m_first = c0;
            m_firstUpper = (c0 >= u'a' && c0 <= u'z') ? char16_t(c0 - 32) : c0;
            m_firstAscii = c0 < 128;
        } else {
            m_exact.setPattern(pattern);
            m_exact.setCaseSensitivity(Qt::CaseSensitive);
        }
    }

    // Callers must check this before searching: the loop in first() takes a first unit for
    // granted, and an empty pattern has none.
    bool usable() const { return m_length > 0 && (!m_regexp || m_re.isValid()); }

    // The first match starting at or after `from`.
    Hit first(QStringView line, int from) const
    {
        // A start equal to the line's length is allowed and finds nothing. last() relies on that
        // when its previous hit was the line's final character.
        if (from > line.size())
            return {};
        if (m_regexp) {
            // The whole line is passed with an offset, not cut at it, so the look-behind still
            // sees the character before the start. In "foobar bar", searching "bar" from 3 skips
            // the tail of "foobar" and hits at 7.
            const QRegularExpressionMatch m = m_re.match(line, from);
            if (!m.hasMatch())
                return {};
            return {int(m.capturedStart()), int(m.capturedLength())};
        }
        if (!m_nocase) {
            const qsizetype at = m_exact.indexIn(line, from);
            return at < 0 ? Hit{} : Hit{int(at), m_length};
        }
        const char16_t *h = reinterpret_cast<const char16_t *>(line.data());
        const char16_t *p = reinterpret_cast<const char16_t *>(m_folded.constData());
        // Negative when the pattern is longer than the line (2 units against 3 gives -1); the loop
        // then never runs and h is not read.
        const int last = int(line.size()) - m_length;
        for (int i = from; i <= last; ++i) {
            const char16_t c = h[i];
            // With an ASCII first unit, two plain comparisons reject a position without folding
            // it.
            if (m_firstAscii ? (c != m_first && c != m_firstUpper) : fold(c) != m_first)
                continue;
            // Unit 0 was matched just above, so the comparison goes on from 1.
            int k = 1;
            while (k < m_length && fold(h[i + k]) == p[k])
                ++k;
            if (k == m_length)
                return {i, m_length};
        }
        return {};
    }

    // The last match starting at or before `upTo`.
    Hit last(QStringView line, int upTo) const
    {
        Hit found;
        // Goes forward through the hits and keeps the latest one not past the limit. Stepping one
        // unit, not one match length, also finds overlapping hits: "aa" in "aaa" with upTo 1 gives
        // 0, then 1, and returns 1.
        for (Hit h = first(line, 0); h.start >= 0 && h.start <= upTo; h = first(line, h.start + 1))
            found = h;
        return found;
    }

private:
    bool m_nocase, m_regexp;
    int m_length;
    QRegularExpression m_re;
    QStringMatcher m_exact;
    QString m_folded;
    char16_t m_first = 0, m_firstUpper = 0;
    bool m_firstAscii = true;
};

// Lines count from 1 and columns from 0, and the end of a line is a position of its own: in a line
// of length 3, column 2 leads to column 3 and then to column 0 of the next line. At the end of the
// text the position stays put.
TextPos nextChar(const TextPane &pane, TextPos p)
{
    p = pane.clamp(p);
    if (p.col < pane.lineLength(p.line))
        return {p.line, p.col + 1};
    if (p.line < pane.lineCount())
        return {p.line + 1, 0};
    return p;
}

// The mirror of nextChar: from column 0 it goes to the end of the line above, and at the start of
// the text it stays put.
TextPos prevChar(const TextPane &pane, TextPos p)
{
    p = pane.clamp(p);
    if (p.col > 0)
        return {p.line, p.col - 1};
    if (p.line > 1)
        return {p.line - 1, pane.lineLength(p.line - 1)};
    return p;
}

} // namespace

// An unusable pattern, such as an empty one, gives nothing. The starting line is searched from the
// given column first, the other lines whole, and the starting line once more at the end for the
// part left out.
std::optional<TextRange> findText(const TextPane &pane, const QString &pattern, TextPos from,
                                  const FindOptions &o)
{
    const Matcher m(pattern, o);
    if (!m.usable())
        return std::nullopt;
    const toolkit::TextModel &model = pane.model();
    from = pane.clamp(from);
    const int n = model.lineCount();
    auto range = [](int line, Hit h) {
        return TextRange{{line, h.start}, {line, h.start + h.length}};
    };
    if (!o.backwards) {
        if (Hit h = m.first(model.lineText(from.line), from.col); h.start >= 0)
            return range(from.line, h);
        for (int step = 1; step <= n; ++step) {
            int line = from.line + step;
            if (line > n) {
                if (!o.wrap)
                    return std::nullopt;
                line -= n;
            }
            const Hit h = m.first(model.lineText(line), 0);
            // Back on the starting line, only a hit before the starting column is new; those from
            // it onwards were covered by the first look.
            if (h.start >= 0 && (line != from.line || h.start < from.col))
                return range(line, h);
        }
    } else {
        if (Hit h = m.last(model.lineText(from.line), from.col); h.start >= 0)
            return range(from.line, h);
        for (int step = 1; step <= n; ++step) {
            int line = from.line - step;
            if (line < 1) {
                if (!o.wrap)
                    return std::nullopt;
                line += n;
            }
            // INT_MAX sets no limit, so the last hit of the whole line is taken.
            const Hit h = m.last(model.lineText(line), INT_MAX);
            if (h.start >= 0 && (line != from.line || h.start > from.col))
                return range(line, h);
        }
    }
    return std::nullopt;
}

bool incrementalIgnoresCase(const QString &s)
{
    // Digits, punctuation and an empty string contain no capital, so they count as ignoring case.
    return std::none_of(s.begin(), s.end(), [](QChar c) { return c.isUpper(); });
}

// ---- enabling -------------------------------------------------------------------------------

TextSearch &TextSearch::instance()
{
    // Created on first use and never deleted, so no destructor runs at exit after the Qt objects
    // it refers to are gone.
    static TextSearch *search = new TextSearch;
    return *search;
}

TextSearch::TextSearch()
{
    bell = [] { QApplication::beep(); };
}

void TextSearch::ring()
{
    // An empty function is allowed and makes the bell silent.
    if (bell)
        bell();
}

// The result points into m_enabled and is valid only until an entry is added or removed. Entries
// whose pane was destroyed hold a null pointer and never match.
TextSearch::Enabled *TextSearch::enabled(const QObject *pane)
{
    for (Enabled &e : m_enabled)
        if (e.pane && e.pane == pane)
            return &e;
    return nullptr;
}

// May be called again for the same pane. Later calls only add abilities: a flag that is false
// leaves an ability granted earlier in place, and the event filter is installed just once, so a
// key is not handled twice.
void TextSearch::enableSearch(TextPane *pane, const SearchFlags &flags)
{
    if (!pane)
        return;
    // Drops entries of destroyed panes. This has to come before the lookup below, since erasing
    // would invalidate the pointer it returns.
    m_enabled.erase(std::remove_if(m_enabled.begin(), m_enabled.end(),
                                   [](const Enabled &e) { return !e.pane; }),
                    m_enabled.end());
    // A match shown while the pane has no focus looks like the selection.
    const QPalette pal = pane->palette();
    pane->setTagBackground("_searchSel", pal.color(QPalette::Highlight));
    pane->setTagForeground("_searchSel", pal.color(QPalette::HighlightedText));
    Enabled *e = enabled(pane);
    if (!e) {
        m_enabled.push_back({pane, false, false, {}});
        e = &m_enabled.back();
        pane->installEventFilter(this);
    }
    if (flags.incremental) {
        e->incremental = true;
        e->status = flags.status;
    }
    if (flags.dialog) {
        e->dialog = true;
        // Binds the window the pane is in at this moment, so the pane should already be placed in
        // its final window.
        bindWindow(pane->window());
    }
}

std::vector<TextPane *> TextSearch::searchablePanes(QWidget *window) const
{
    std::vector<TextPane *> out;
    for (const Enabled &e : m_enabled)
        if (e.pane && e.dialog && e.pane->window() == window)
            out.push_back(e.pane);
    return out;
}

// Each window gets its shortcuts once, however many panes it has. A second set with the same keys
// would be ambiguous to Qt, and activated would then not fire for either.
void TextSearch::bindWindow(QWidget *window)
{
    m_boundWindows.erase(std::remove(m_boundWindows.begin(), m_boundWindows.end(), nullptr),
                         m_boundWindows.end());
    if (std::find(m_boundWindows.begin(), m_boundWindows.end(), window) != m_boundWindows.end())
        return;
    m_boundWindows.push_back(window);
    QPointer<QWidget> w(window);
    auto key = [&](QKeySequence seq, std::function<void()> fn) {
        auto *s = new QShortcut(seq, window);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, window, std::move(fn));
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_F), [this, w] { startDialog(w); });
    key(QKeySequence(Qt::Key_F3), [this, w] { findNext(w, false); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this, w] { findNext(w, true); });
}

void TextSearch::searchMenu(QMenu *menu, QWidget *window)
{
    QPointer<QWidget> w(window);
    // The text after the tab is only displayed. The key itself is handled by the shortcut from
    // bindWindow; setting it on the action too would make it ambiguous.
    connect(menu->addAction(QStringLiteral("&Find...\tCtrl+F")), &QAction::triggered, menu,
            [this, w] { startDialog(w); });
    connect(menu->addAction(QStringLiteral("Find &Next\tF3")), &QAction::triggered, menu,
            [this, w] { findNext(w, false); });
    connect(menu->addAction(QStringLiteral("Find &Prev\tShift+F3")), &QAction::triggered, menu,
            [this, w] { findNext(w, true); });
}

// ---- incremental search ---------------------------------------------------------------------

void TextSearch::setStatus(TextPane *pane, const QString &text)
{
    if (Enabled *e = enabled(pane); e && e->status)
        e->status(text);
}

void TextSearch::startIncremental(TextPane *pane)
{
    // Ends a search still running, perhaps in another pane, so that its status is cleared before
    // m_iWidget changes. m_iLast is kept, which lets a second Control-s repeat the previous
    // string.
    endIncremental();
    m_iWidget = pane;
    m_iString.clear();
    m_history.clear();
    m_iIndex = pane->cursorPos();
    setStatus(pane, QStringLiteral("i"));
}

void TextSearch::endIncremental()
{
    if (m_iWidget)
        setStatus(m_iWidget, QString());
    m_iWidget = nullptr;
    m_history.clear();
}

void TextSearch::showIncremental(TextPos index, const QString &string)
{
    TextPane *pane = m_iWidget;
    pane->clearSelection();
    // Incremental hits are always as long as the string, so its size gives the end of the match.
    // The string is empty when BackSpace returns to where the search began.
    if (!string.isEmpty())
        pane->setSelection({index.line, index.col + int(string.size())}, index);
    pane->setCursorPos(index);
    // Scrolling first to a line further down brings some following text into view; the second call
    // comes last so that the match itself has the final say.
    pane->see({index.line + 5, index.col});
    pane->see(index);
    m_iIndex = index;
    m_iString = string;
    if (!string.isEmpty())
        m_iLast = string;
}

void TextSearch::incrementalStep(const QString &string, TextPos from)
{
    const auto r = findText(*m_iWidget, string, from,
                            FindOptions::ignoringCase(incrementalIgnoresCase(string)));
    if (!r) {
        ring();
        return;
    }
    // Saves the state being left, before showIncremental overwrites it. A failed step returns
    // earlier, so the untyped character neither joins the string nor needs a BackSpace.
    m_history.emplace_back(m_iIndex, m_iString);
    showIncremental(r->from, string);
}

// Called twice for a key: first for ShortcutOverride, where accepting the event makes Qt deliver
// the key as a KeyPress instead of triggering a shortcut, then for the KeyPress that does the
// work. The first call must not advance the search, or a character would count twice. True means
// the event is consumed.
bool TextSearch::incrementalKey(TextPane *pane, QKeyEvent *k, bool overrideOnly)
{
    // The keypad flag is dropped so that Control with a keypad key still counts as Control alone.
    const Qt::KeyboardModifiers mods = k->modifiers() & ~Qt::KeypadModifier;
    const int key = k->key();
    const bool ctrlAlone = mods == Qt::ControlModifier;
    Enabled *en = enabled(pane);

    if (!m_iWidget) {
        if (en && en->incremental && key == Qt::Key_S && ctrlAlone) {
            if (overrideOnly)
                k->accept();
            else
                startIncremental(pane);
            return true;
        }
        return false;
    }
    // A key press in another pane ends the search and is then handled there as usual.
    if (pane != m_iWidget) {
        if (!overrideOnly) {
            ring();
            endIncremental();
        }
        return false;
    }

    enum class Kind { Again, Char, Back, End, Ignore, Other };
    Kind kind = Kind::Other;
    const QString text = k->text();
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        kind = Kind::Ignore; // a modifier on its own types nothing yet
        break;
    case Qt::Key_Escape:
        kind = Kind::End;
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        kind = Kind::Back;
        break;
    default:
        // The two Control keys with a meaning come before the general Control case, which swallows
        // the rest; Control-f therefore does not open the dialog during a search. Return has text
        // too, but it is not printable, so it falls to Other.
        if (key == Qt::Key_S && ctrlAlone)
            kind = Kind::Again;
        else if (key == Qt::Key_G && ctrlAlone)
            kind = Kind::End;
        else if (ctrlAlone)
            kind = Kind::Ignore;
        else if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
                 text.size() >= 1 && text[0].isPrint())
            kind = Kind::Char;
    }

    if (overrideOnly) {
        // Ended already at this stage because a shortcut such as F3 may take the key, and no
        // KeyPress would follow. If one does, m_iWidget is null by then and the bell does not ring
        // again.
        if (kind == Kind::Other) {
            // The key ends the search and then does what it does otherwise.
            ring();
            endIncremental();
            return false;
        }
        k->accept();
        return true;
    }
    switch (kind) {
    case Kind::Char:
        // Searches from the start of the current match, not after it, so a match can grow in
        // place. In "cat car", "ca" is at 0, and adding "r" moves to 4.
        incrementalStep(m_iString + text, m_iIndex);
        return true;
    case Kind::Again: {
        const QString s = m_iString.isEmpty() ? m_iLast : m_iString;
        if (s.isEmpty())
            ring();
        else
            incrementalStep(s, nextChar(*pane, m_iIndex));
        return true;
    }
    case Kind::Back:
        if (m_history.empty()) {
            ring();
        } else {
            // Copied, not referenced, because pop_back destroys the entry. Repeats with Control-s
            // have entries as well, so BackSpace undoes them one by one like typed characters.
            const auto [index, string] = m_history.back();
            m_history.pop_back();
            showIncremental(index, string);
        }
        return true;
    case Kind::End:
        endIncremental();
        return true;
    case Kind::Ignore:
        return true;
    case Kind::Other:
        ring();
        endIncremental();
        return false;
    }
    return false;
}

bool TextSearch::eventFilter(QObject *watched, QEvent *e)
{
    switch (e->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
        if (auto *pane = qobject_cast<TextPane *>(watched); pane && enabled(pane))
            return incrementalKey(pane, static_cast<QKeyEvent *>(e),
                                  e->type() == QEvent::ShortcutOverride);
        break;
    case QEvent::FocusOut:
        // Only ends the search; the event still goes on to the pane.
        if (watched == m_iWidget)
            endIncremental();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, e);
}

// ---- dialog search ---------------------------------------------------------------------------

TextPane *TextSearch::chooseDialogPane(QWidget *window) const
{
    // Takes the focused pane if it is searchable in this window, otherwise the one enabled first.
    // The window must be a top-level one, as it is compared with each pane's window().
    const std::vector<TextPane *> panes = searchablePanes(window);
    if (panes.empty())
        return nullptr;
    auto *focus = qobject_cast<TextPane *>(QApplication::focusWidget());
    if (focus && std::find(panes.begin(), panes.end(), focus) != panes.end())
        return focus;
    return panes.front();
}

// Where a search starts in a pane nobody searched yet: the first character visible at its top
// left. (That character itself is searched; it is not a match found before.)
static TextPos topLeft(const TextPane &pane)
{
    return pane.indexAt(QPoint(0, 0));
}

void TextSearch::startDialog(QWidget *window)
{
    QWidget *top = window ? window->window() : nullptr;
    if (!top && QApplication::focusWidget())
        top = QApplication::focusWidget()->window();
    if (!top)
        return;
    TextPane *pane = chooseDialogPane(top);
    if (!pane)
        return;
    m_sWidget = pane;
    m_sIndex = topLeft(*pane);
    m_sFresh = true;
    // An open dialog is reused with the new pane and start. Returning here also keeps
    // m_focusBefore from being replaced by a widget of the dialog.
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    m_focusBefore = QApplication::focusWidget();
    buildDialog(top);
}

void TextSearch::buildDialog(QWidget *window)
{
    int number = 0;
    // Takes the lowest free number: with ".dialog_0" in use the name becomes ".dialog_1".
    while (findTopLevel(QStringLiteral(".dialog_%1").arg(number)))
        ++number;
    auto *d = new QDialog(window);
    d->setObjectName(QStringLiteral(".dialog_%1").arg(number));
    d->setWindowTitle(QStringLiteral("Find"));
    d->setWindowModality(Qt::ApplicationModal);
    auto *grid = new QGridLayout(d);
    auto *label = new QLabel(QStringLiteral("Find &text:"), d);
    auto *entry = new QLineEdit(m_sString, d);
    entry->setObjectName("entry");
    entry->setMinimumWidth(entry->fontMetrics().horizontalAdvance(QString(30, QLatin1Char('0'))));
    label->setBuddy(entry);
    auto *words = new QCheckBox(QStringLiteral("Match &whole words"), d);
    words->setObjectName("wholeWords");
    words->setChecked(m_wholeWords);
    auto *exact = new QCheckBox(QStringLiteral("&Match upper/lower case"), d);
    exact->setObjectName("matchCase");
    exact->setChecked(m_matchCase);
    auto *next = new QPushButton(QStringLiteral("Find next"), d);
    next->setObjectName("findNext");
    next->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), d);
    cancel->setObjectName("cancel");
    // Otherwise Cancel would become the button for Return whenever it has the focus.
    cancel->setAutoDefault(false);
    const int tenChars = next->fontMetrics().horizontalAdvance(QString(10, QLatin1Char('0'))) + 12;
    next->setMinimumWidth(tenChars);
    cancel->setMinimumWidth(tenChars);
    grid->addWidget(label, 0, 0);
    grid->addWidget(entry, 0, 1);
    grid->addWidget(words, 1, 0, 1, 2);
    grid->addWidget(exact, 2, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(next);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 3, 0, 1, 2);

    // Changes are stored at once, so F3 uses them after the dialog has closed, and the next dialog
    // starts with them.
    connect(entry, &QLineEdit::textChanged, this, [this](const QString &t) { m_sString = t; });
    connect(words, &QCheckBox::toggled, this, [this](bool on) { m_wholeWords = on; });
    connect(exact, &QCheckBox::toggled, this, [this](bool on) { m_matchCase = on; });
    QPointer<QWidget> w(window);
    connect(next, &QPushButton::clicked, this, [this, w] { findNext(w, false); });
    connect(cancel, &QPushButton::clicked, this, &TextSearch::cancelDialog);
    connect(d, &QDialog::rejected, this, &TextSearch::cancelDialog); // Escape, the close button

    m_dialog = d;
    if (m_dialogGeometry)
        d->setGeometry(*m_dialogGeometry);
    d->show();
    entry->selectAll();
    entry->setFocus(Qt::ActiveWindowFocusReason);
}

void TextSearch::cancelDialog()
{
    QDialog *d = m_dialog;
    if (!d)
        return;
    // Cleared before anything else, so a further call, for instance through rejected, returns at
    // the check above.
    m_dialog = nullptr;
    // Read before the dialog is retired, for buildDialog to restore next time.
    m_dialogGeometry = d->geometry();
    retireTopLevel(d);
    if (m_sWidget)
        m_sWidget->tagRemoveAll("_searchSel");
    if (m_focusBefore)
        m_focusBefore->setFocus(Qt::OtherFocusReason);
}

// Continues from m_sIndex, the start of the last match, or from the top left of the view if the
// search is fresh. Without a window it stays with the pane searched last.
void TextSearch::findNext(QWidget *window, bool backward)
{
    if (m_sString.isEmpty())
        return;
    QWidget *top = window ? window->window() : nullptr;
    // A repeat in another window than the last search searches that window's text.
    if (top && (!m_sWidget || m_sWidget->window() != top)) {
        TextPane *pane = chooseDialogPane(top);
        if (!pane)
            return;
        m_sWidget = pane;
        m_sIndex = topLeft(*pane);
        m_sFresh = true;
    }
    TextPane *pane = m_sWidget;
    if (!pane)
        return;
    FindOptions o = FindOptions::ignoringCase(!m_matchCase);
    o.wholeWords = m_wholeWords;
    o.backwards = backward;
    // A fresh forward search includes the starting position itself; a repeated one starts one
    // position later, which still finds overlapping matches. Backwards starts one position earlier
    // in either case.
    TextPos from = m_sIndex;
    if (backward)
        from = prevChar(*pane, m_sIndex);
    else if (!m_sFresh)
        from = nextChar(*pane, m_sIndex);
    const auto r = findText(*pane, m_sString, from, o);
    if (!r || (!m_sFresh && r->from == m_sIndex)) {
        // The dialog is application modal, so while it is open the message has to belong to it.
        QWidget *parent = m_dialog ? static_cast<QWidget *>(m_dialog) : pane->window();
        toolkit::Dialogs::instance().ask(parent, toolkit::Dialogs::Icon::Info,
                                         QStringLiteral("Find"), QStringLiteral("String not found!"),
                                         toolkit::Dialogs::Buttons::Ok);
        return;
    }
    // Shows some text beyond the match in the direction of the search before scrolling to the
    // match itself.
    pane->see({r->from.line + (backward ? -5 : 5), r->from.col});
    pane->see(r->from);
    pane->clearSelection();
    pane->setSelection(r->from, r->to);
    pane->tagRemoveAll("_searchSel");
    if (!pane->hasFocus()) {
        pane->tagAdd("_searchSel", r->from, r->to);
        pane->raiseTag("_searchSel");
    }
    m_sIndex = r->from;
    m_sFresh = false;
}

} // namespace kelvo::auxiliary
