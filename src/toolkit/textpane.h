#pragma once

// TextPane: the text widget of every pane of the program (diff panes, line-number panes, merge
// text, clipboard areas, help texts). A custom-painted scroll area over a TextModel that paints
// only the visible lines, so that a million-line pane loads fast and stays near the size of its
// text. It gives the program a Tk-like text:
//
// - append/insert/remove with tags; tags with looks and priorities (TagTable); tags on a line's
//   line feed paint its row from the end of the text to the right edge. A tag is created on
//   first use and ranks above all earlier ones, so give the fixed tags ("equal", "change", ...)
//   their looks before a fill: the numbered tags made during it ("hl0", "hl1", ...) then win;
// - `hl`+number tags are ordinary tags; there may be many thousands, and tagRanges of one of
//   them costs only the lines between its first and last use while the pane has only grown;
// - marks with gravity; positions are TextPos {line from 1, column from 0};
// - `see` with the Tk rule: a visible target does not scroll; a target less than a third of the
//   pane height (at least 3 rows) plus half a row beyond an edge is brought just inside that
//   edge (in a 20-row pane: up to 7 rows); a target further away is centred (the 11th of 20);
// - one line per row unless wrapping is on, one row height for the whole pane;
// - the selection is painted above all tags; copy puts it on the clipboard;
// - an undo history (off by default) and an editing policy for what the user may change:
//   None (nothing), Line (changes inside lines only: no line feed may be typed, pasted or
//   deleted), All (anything). Program calls (insert, remove, ...) never check the policy.
//   Refusals are silent.
// - drops: only file lists are accepted, reported by filesDropped; text is never dropped in.
//
// Several panes scroll together through a PaneGroup (panegroup.h).

#include "toolkit/tagtable.h"
#include "toolkit/textmodel.h"

#include <QAbstractScrollArea>
#include <QPointer>

class QScrollBar;
class QTextLayout;

namespace kelvo::toolkit {

class PaneGroup;

class TextPane : public QAbstractScrollArea
{
    Q_OBJECT
public:
    enum class Policy { None, Line, All };

    explicit TextPane(QWidget *parent = nullptr);
    ~TextPane() override;

    // --- content (program edits: never checked against the policy) --------------------------
    void clear(); // text, marks, selection and undo history; tags and their looks stay
    // Tk "insert end text tags": the characters and line feeds of `text` get exactly `tags`.
    void append(QStringView text, const QStringList &tags = {});
    // The same for UTF-8 text (invalid sequences shown as QString::fromUtf8 shows them).
    void appendUtf8(std::string_view text, const QStringList &tags = {});
    // The same for text that is also the bytes of `source` from `offset` on: the pane reads the
    // lines back from there instead of keeping a copy (TextModel::appendUtf8).
    void appendUtf8(std::string_view text, const QStringList &tags,
                    std::shared_ptr<const TextSource> source, std::uint64_t offset);
    TextPos insert(TextPos at, QStringView text, const QStringList &tags = {});
    void remove(TextPos from, TextPos to);

    // Text with its tags by name, to move between panes: pieces in order, each with the tags
    // of all its characters; a line feed is a piece "\n" of its own (with its line-end tags).
    struct TaggedPiece
    {
        QString text;
        QStringList tags; // sorted
        friend bool operator==(const TaggedPiece &a, const TaggedPiece &b)
        {
            return a.text == b.text && a.tags == b.tags;
        }
    };
    using TaggedText = std::vector<TaggedPiece>;
    TaggedText taggedText(TextPos from, TextPos to) const;
    TextPos insertTagged(TextPos at, const TaggedText &pieces); // returns the end
    void appendTagged(const TaggedText &pieces);
    // Appends line `line` of this pane, with its tags and without its line feed, to `into`
    // (the zoom balloon's one-line panes).
    void copyLineWithTags(int line, TextPane &into) const;

    QString text() const { return m_model.text(); } // the last line has no line feed
    QString text(TextPos from, TextPos to) const { return m_model.text(from, to); }
    QString lineText(int line) const;
    int lineCount() const { return m_model.lineCount(); }
    int lineLength(int line) const;
    TextPos endPos() const { return m_model.endPos(); }
    TextPos clamp(TextPos p) const { return m_model.clamp(p); }

    // --- tags ---------------------------------------------------------------------------
    void tagAdd(const QString &tag, TextPos from, TextPos to);
    void tagRemove(const QString &tag, TextPos from, TextPos to);
    void tagRemoveAll(const QString &tag);
    std::vector<TextRange> tagRanges(const QString &tag) const;
    QStringList tagsAt(TextPos pos) const; // of the character at pos (the line feed at a line end)
    QStringList newlineTags(int line) const;
    bool lineHasTag(int line, const QString &tag) const;

    TagStyle tagStyle(const QString &tag) const;
    void setTagStyle(const QString &tag, const TagStyle &style);
    void setTagForeground(const QString &tag, std::optional<QColor> c);
    void setTagBackground(const QString &tag, std::optional<QColor> c);
    void setTagUnderline(const QString &tag, std::optional<bool> on);
    void setTagFont(const QString &tag, std::optional<QFont> font);
    void raiseTag(const QString &tag, const QString &above = {});
    void lowerTag(const QString &tag, const QString &below = {});
    QStringList tagNames() const { return m_tags.namesByPriority(); } // lowest priority first

    // --- search -------------------------------------------------------------------------
    // Tk "search": the first match starting at or after `from` (backwards: the last one
    // starting before it), wrapping around the text unless told not to. Matches lie within one
    // line. A regular expression uses QRegularExpression syntax (\b for word boundaries).
    struct SearchOptions
    {
        bool backwards = false;
        bool regexp = false;
        bool nocase = false;
        bool wrap = true;
    };
    std::optional<TextRange> search(const QString &pattern, TextPos from,
                                    SearchOptions options) const;
    std::optional<TextRange> search(const QString &pattern, TextPos from) const
    {
        return search(pattern, from, SearchOptions{});
    }

    // --- marks --------------------------------------------------------------------------
    void setMark(const QString &name, TextPos pos, Gravity g = Gravity::Right);
    void setMarkGravity(const QString &name, Gravity g);
    std::optional<TextPos> mark(const QString &name) const { return m_model.mark(name); }
    void unsetMark(const QString &name);

    // --- view ---------------------------------------------------------------------------
    int topLine() const;          // the first visible line, from 1
    void setTopLine(int line);    // clamped to the scroll range
    int visibleLineCount() const; // whole rows that fit in the viewport (at least 1)
    int maxTopLine() const;       // the largest top line of this pane's own range
    bool isVisible(TextPos pos) const; // on a whole visible row (horizontal position ignored)
    void see(TextPos pos);
    void scrollLines(int n);
    void scrollPages(int n);
    void scrollColumns(int n); // horizontally by n average characters
    int xOffset() const;
    void setXOffset(int px); // clamped to [0, maxXOffset()]
    int maxXOffset() const;
    int lineHeight() const { return m_lineHeight; }
    TextPos indexAt(QPoint viewportPos) const; // Tk "@x,y"
    QRect lineRect(int line) const;            // viewport coordinates of a line's row
    // Moves the horizontal scrolling to an outside bar (e.g. below the pane in a grid), so that
    // the viewport height does not depend on whether a horizontal bar is needed.
    void setExternalHorizontalScrollBar(QScrollBar *bar);

    // --- selection and cursor -------------------------------------------------------------
    void setSelection(TextPos anchor, TextPos cursor);
    void clearSelection();
    bool hasSelection() const;
    TextRange selection() const; // ordered; empty when there is none
    QString selectedText() const;
    bool isSelected(TextPos pos) const;
    void selectAll();
    void copy() const; // the selection to the clipboard (nothing without a selection)
    TextPos cursorPos() const;
    void setCursorPos(TextPos pos);
    void setSelectable(bool on) { m_selectable = on; }

    // --- editing ------------------------------------------------------------------------
    // A new pane has the policy All and no undo history (undo off).
    void setPolicy(Policy p) { m_policy = p; }
    Policy policy() const { return m_policy; }
    // The interception of user edits: what the policy lets through.
    bool mayInsert(QStringView text) const;
    bool mayDelete(TextPos from, TextPos to) const;
    // Under the policy Line, a line whose line end carries this tag takes no user edit at all
    // (e.g. the filler lines of a diff pane, which are not part of any file). Empty: none.
    void setLockedLineTag(const QString &tag) { m_lockedTag = tag; }
    // User edits: checked against the policy, refused silently. Typed text takes the tags common
    // to the characters on both sides of the cursor.
    bool userInsert(QStringView text);
    bool userDelete(TextPos from, TextPos to);
    void paste(); // clipboard text as typed text, over the selection

    void setUndoEnabled(bool on) { m_model.setUndoEnabled(on); }
    bool undoEnabled() const { return m_model.undoEnabled(); }
    void clearUndo() { m_model.clearUndo(); }
    void beginUndoBlock() { m_model.beginUndoBlock(); }
    void endUndoBlock() { m_model.endUndoBlock(); }
    void undoSeparator() { m_model.undoSeparator(); }
    bool isUndoAvailable() const { return m_model.isUndoAvailable(); }
    bool isRedoAvailable() const { return m_model.isRedoAvailable(); }
    // Steps in the undo and redo histories, so that a caller can tell whether a step it made
    // is still the latest one.
    int undoDepth() const { return m_model.undoDepth(); }
    int redoDepth() const { return m_model.redoDepth(); }
    void undo();
    void redo();

    // --- looks --------------------------------------------------------------------------
    void setWidthInChars(int n);  // size hint
    void setHeightInLines(int n); // size hint
    void setPadX(int px);         // blank pixels left and right of the text
    int padX() const { return m_padX; }
    // Wrapping at characters (Tk "-wrap char"): a line longer than the viewport continues on
    // the next rows. Scrolling still goes by lines; panes of a group that wrap differently no
    // longer show the same rows side by side. Off by default.
    void setWrap(bool on);
    bool wrap() const { return m_wrap; }
    int rowsOfLine(int line) const; // 1 unless wrapping
    // Tab stops every n average characters (default 8).
    void setTabWidth(int chars);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // --- tests --------------------------------------------------------------------------
    // One line per pane line, "N: " and the content. A change of the tag set in the text
    // is written as "{tag tag}" (names sorted; "{}" when the following text has none); the line
    // feed is "⏎", followed by "{tags}" when it has tags. '\', '{', '}', tab and CR are escaped
    // as "\\", "\{", "\}", "\t", "\r". The last line is left out when it is empty.
    // Example: "3: ab{change}c{}d⏎{change}".
    QString dump() const;
    QString dump(int fromLine, int toLine) const;

    const TextModel &model() const { return m_model; }
    TagTable &tags() { return m_tags; }
    const TagTable &tags() const { return m_tags; }

    // A handler of mousePressed may call this to stop the pane's own handling of that press
    // (selection, cursor), like a Tk binding that ends with "break".
    void consumeMouseEvent() { m_mouseConsumed = true; }

signals:
    void filesDropped(const QStringList &paths);
    void mousePressed(kelvo::toolkit::TextPos pos, Qt::MouseButton button,
                      Qt::KeyboardModifiers mods, QPoint globalPos);
    void mouseMoved(kelvo::toolkit::TextPos pos, Qt::MouseButtons buttons,
                    Qt::KeyboardModifiers mods, QPoint globalPos);
    void mouseReleased(kelvo::toolkit::TextPos pos, Qt::MouseButton button,
                       Qt::KeyboardModifiers mods, QPoint globalPos);
    void topLineChanged(int line);
    void textChanged();
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *) override;
    void inputMethodEvent(QInputMethodEvent *) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery) const override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;
    void wheelEvent(QWheelEvent *) override;
    void dragEnterEvent(QDragEnterEvent *) override;
    void dragMoveEvent(QDragMoveEvent *) override;
    void dropEvent(QDropEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;
    bool viewportEvent(QEvent *) override;
    // Tab types a tab in a pane that takes edits instead of moving the focus on.
    bool focusNextPrevChild(bool next) override;

private:
    friend class PaneGroup;

    struct Resolved
    {
        quint64 generation = 0;
        TagStyle style;
    };
    SetId setOf(const QStringList &tags);
    const TagStyle &resolved(SetId set) const;
    // Lays out the line (or, for a very long one, the piece that can be seen) and returns the
    // column where the laid-out piece starts.
    int layoutLine(QTextLayout &layout, const LineData &d) const;
    void ensureCursorVisible();
    void contentChanged();
    void ensureScroll() const;
    void applyScrollRange(int maxTop);
    void updateMetrics();
    int naturalMaxTop() const;
    void moveCursor(TextPos to, bool extend);
    void typed(const QString &text);
    TextPos wordStart(TextPos p) const;
    TextPos wordEnd(TextPos p) const;
    TextPos prevChar(TextPos p) const;
    TextPos nextChar(TextPos p) const;
    void deleteRange(TextPos a, TextPos b);
    bool lockedLine(int line) const;

    TextModel m_model;
    TagTable m_tags;
    mutable std::vector<Resolved> m_resolved;
    Policy m_policy = Policy::All;
    QString m_lockedTag;
    PaneGroup *m_group = nullptr;
    QPointer<QScrollBar> m_externalH;

    int m_lineHeight = 1;
    int m_ascent = 0;
    int m_charWidth = 1;
    int m_tabChars = 8;
    int m_padX = 1;
    int m_widthChars = 80;
    int m_heightLines = 24;
    mutable bool m_scrollDirty = true;
    bool m_updatePending = false;
    QStringList m_lastTags;
    SetId m_lastSet = 0;
    mutable int m_measuredWidth = 0;
    bool m_selectable = true;
    bool m_wrap = false;
    bool m_mouseConsumed = false;
    bool m_dragging = false;
    bool m_selActive = false; // anchor and cursor marks differ meaningfully
};

} // namespace kelvo::toolkit

Q_DECLARE_METATYPE(kelvo::toolkit::TextPos)
