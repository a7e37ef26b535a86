#pragma once

// Text search in text panes, two ways:
// - incremental: Control-s in a pane starts it; every typed character extends the string and
//   moves to its next match (from the current match on), Control-s again goes to the next one,
//   BackSpace steps back; a string in lower case matches any case, one with a capital letter
//   matches exactly. Escape, Control-g, leaving the pane or a key that types nothing (an arrow,
//   a function key) ends it; such a key then does what it does otherwise. A step that finds
//   nothing rings the bell and keeps the last match.
// - the "Find" dialog: Control-f (or "Find..." in a Search menu) anywhere in the window, F3 and
//   Shift-F3 repeat it forwards and backwards; optionally whole words and exact case.
// Searches go through the pane's own lines one at a time and wrap around the end; nothing copies
// the pane's text. Search knows nothing about diffs.

#include "toolkit/textmodel.h"
#include "toolkit/textpane.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QWidget;

namespace kelvo::auxiliary {

using toolkit::TextPane;
using toolkit::TextPos;
using toolkit::TextRange;

struct FindOptions
{
    bool nocase = false;
    bool wholeWords = false; // the string as a whole word (not a regular expression)
    bool backwards = false;
    bool wrap = true;

    static FindOptions ignoringCase(bool nocase)
    {
        FindOptions o;
        o.nocase = nocase;
        return o;
    }
};

// The first match starting at or after `from` (backwards: the last one starting at or before
// it), wrapping around the text unless told not to. Matches lie within one line.
std::optional<TextRange> findText(const TextPane &pane, const QString &pattern, TextPos from,
                                  const FindOptions &options = {});

// Incremental search's case rule: a string without capital letters ignores case.
bool incrementalIgnoresCase(const QString &s);

struct SearchFlags
{
    bool incremental = true; // Control-s in the pane
    bool dialog = true;      // Control-f, F3, Shift-F3 in the pane's window
    // Told "i" while an incremental search runs in the pane and "" when it ends.
    std::function<void(const QString &)> status;
};

class TextSearch : public QObject
{
    Q_OBJECT
public:
    static TextSearch &instance();

    // enableSearch: makes the pane searchable.
    void enableSearch(TextPane *pane, const SearchFlags &flags = {});
    // searchMenu: appends "Find...", "Find Next" and "Find Prev" to a menu of `window`.
    void searchMenu(QMenu *menu, QWidget *window);
    // The panes enabled for dialog search in a window, in enabling order.
    std::vector<TextPane *> searchablePanes(QWidget *window) const;

    // --- incremental search ---------------------------------------------------------------
    void startIncremental(TextPane *pane);
    void endIncremental();
    TextPane *incrementalPane() const { return m_iWidget; }
    QString incrementalString() const { return m_iString; }
    QString lastIncrementalString() const { return m_iLast; }

    // --- dialog search ------------------------------------------------------------------
    // Control-f: opens the dialog for the window that has the focus (or `window`).
    void startDialog(QWidget *window);
    // Find next / F3 (backward: Shift-F3).
    void findNext(QWidget *window, bool backward);
    void cancelDialog();
    QDialog *dialog() const { return m_dialog; }
    TextPane *searchPane() const { return m_sWidget; }
    TextPos searchIndex() const { return m_sIndex; }
    QString searchString() const { return m_sString; }
    void setSearchString(const QString &s) { m_sString = s; }
    void setMatchCase(bool on) { m_matchCase = on; }
    void setWholeWords(bool on) { m_wholeWords = on; }

    // The bell (QApplication::beep); tests count it.
    std::function<void()> bell;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    TextSearch();
    struct Enabled
    {
        QPointer<TextPane> pane;
        bool incremental = false, dialog = false;
        std::function<void(const QString &)> status;
    };
    Enabled *enabled(const QObject *pane);
    bool incrementalKey(TextPane *pane, QKeyEvent *k, bool overrideOnly);
    void incrementalStep(const QString &string, TextPos from);
    void showIncremental(TextPos index, const QString &string);
    void setStatus(TextPane *pane, const QString &text);
    void ring();
    void bindWindow(QWidget *window);
    TextPane *chooseDialogPane(QWidget *window) const;
    void buildDialog(QWidget *window);

    std::vector<Enabled> m_enabled;
    std::vector<QPointer<QWidget>> m_boundWindows;

    QPointer<TextPane> m_iWidget;
    QString m_iString, m_iLast;
    TextPos m_iIndex;
    std::vector<std::pair<TextPos, QString>> m_history;

    QString m_sString;
    bool m_matchCase = false, m_wholeWords = false;
    TextPos m_sIndex;
    bool m_sFresh = true; // m_sIndex is where a search starts, not a match found before
    QPointer<TextPane> m_sWidget;
    QPointer<QDialog> m_dialog;
    QPointer<QWidget> m_focusBefore;
    std::optional<QRect> m_dialogGeometry;
};

} // namespace kelvo::auxiliary
