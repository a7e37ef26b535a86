#pragma once

// The line model behind TextPane: text, tag membership, marks and the undo history of one
// pane, with no widget code. QtCore only.
//
// Storage is compact because a pane may hold ten million lines: the text of every line is UTF-8
// in large shared chunks, or left where it came from (a TextSource, such as a file, read back
// when the line is asked for), and each line is 16 bytes of bookkeeping (chunk, offset, byte
// length, format id) in a table that grows block by block, never by copying itself. Tag membership is interned: a "tag set" is a sorted list of tag ids with a number,
// and a line's "format" (the tag-set runs over its characters plus the set on its line end) is
// interned too, so the many lines that carry one tag from start to end share one format.
//
// Conventions (those of a Tk text):
// - Lines count from 1, columns from 0 in UTF-16 code units. The model always holds at least
//   one line; every line but the last ends with a line feed, and the last line has none (after
//   appending "a\n" and "b\n" there are three lines: "a", "b" and an empty one).
// - The line feed at the end of a line is a character of its own and can carry tags ("tags on
//   the line end"); the last line has no line feed and nothing to tag there.
// - Inserted text gets exactly the tags it is inserted with.
// - Marks have a gravity: at an insertion exactly at a mark, a Left mark stays before the new
//   text and a Right mark moves after it. A deletion across marks collapses them to its start.
// - Tag changes are not part of the undo history; text changes are, while undo is enabled.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvo::toolkit {

struct TextPos
{
    int line = 1; // 1-based
    int col = 0;  // 0-based, UTF-16 code units
    friend bool operator==(const TextPos &a, const TextPos &b)
    {
        return a.line == b.line && a.col == b.col;
    }
    friend bool operator!=(const TextPos &a, const TextPos &b) { return !(a == b); }
    friend bool operator<(const TextPos &a, const TextPos &b)
    {
        return a.line < b.line || (a.line == b.line && a.col < b.col);
    }
    friend bool operator<=(const TextPos &a, const TextPos &b) { return !(b < a); }
    friend bool operator>(const TextPos &a, const TextPos &b) { return b < a; }
    friend bool operator>=(const TextPos &a, const TextPos &b) { return !(a < b); }
};

struct TextRange
{
    TextPos from, to; // [from, to)
    friend bool operator==(const TextRange &a, const TextRange &b)
    {
        return a.from == b.from && a.to == b.to;
    }
};

enum class Gravity { Left, Right };

using SetId = quint32; // an interned tag set; 0 is the empty set

// A run of characters [start, end) of one line that carries a non-empty tag set.
struct TagRun
{
    int start = 0;
    int end = 0;
    SetId set = 0;
    friend bool operator==(const TagRun &a, const TagRun &b)
    {
        return a.start == b.start && a.end == b.end && a.set == b.set;
    }
};

// One line taken out of the model: its text, the runs (sorted, disjoint, never of the empty
// set, adjacent runs of one set merged) and its line end.
struct LineData
{
    QString text;
    std::vector<TagRun> runs;
    bool hasNewline = false;
    SetId newlineSet = 0; // tags on the line feed (0 when there is none)

    SetId setAt(int col) const;
};

// A piece of text with its tags, as cut out of a model: every line but the last has a line
// feed. Used by the undo history and to copy text with tags between panes.
struct Fragment
{
    std::vector<LineData> lines{LineData{}};
    QString plainText() const;
    bool isEmpty() const { return lines.size() == 1 && lines[0].text.isEmpty(); }
};

// Bytes a model may read its text back from rather than keep a copy of (see appendUtf8).
class TextSource
{
public:
    virtual ~TextSource() = default;
    // The bytes [offset, offset + size); fewer where the source ends before.
    virtual void read(std::uint64_t offset, std::size_t size, std::string &out) const = 0;
};

class TextModel
{
public:
    TextModel();
    ~TextModel();
    TextModel(const TextModel &) = delete;
    TextModel &operator=(const TextModel &) = delete;

    // --- tag sets -------------------------------------------------------------------------
    SetId internSet(std::vector<int> tagIds); // sorts and removes duplicates
    const std::vector<int> &setTags(SetId set) const { return m_sets[set]; }
    SetId setWith(SetId set, int tag);
    SetId setWithout(SetId set, int tag);
    SetId setIntersection(SetId a, SetId b);
    bool setHas(SetId set, int tag) const;
    int setCount() const { return int(m_sets.size()); }

    // --- reading --------------------------------------------------------------------------
    int lineCount() const { return int(m_lines.size()); }
    int lineLength(int line) const; // UTF-16 units, line feed excluded
    QString lineText(int line) const;
    LineData lineData(int line) const;
    SetId newlineSet(int line) const;
    SetId setAt(TextPos pos) const; // the character at pos (the line feed at the line's end)
    TextPos endPos() const;         // after the last character
    TextPos clamp(TextPos pos) const;
    QString text(TextPos from, TextPos to) const; // line feeds as '\n'
    QString text() const { return text({1, 0}, endPos()); }
    Fragment fragment(TextPos from, TextPos to) const;
    // Widest line so far in columns, tabs counted as 8; an upper bound after deletions.
    int maxColumns() const;
    size_t memoryUse() const; // bytes held by text, line records and formats

    // Ranges of a tag in document order; a range continues over a tagged line feed.
    std::vector<TextRange> tagRanges(int tag) const;
    bool lineHasTag(int line, int tag) const; // anywhere on the line or its line end

    // --- editing --------------------------------------------------------------------------
    // Empties the text (marks go to the start) and forgets the undo history and every interned
    // tag set and format: SetIds taken before are invalid afterwards.
    void clear();
    // Appends at the end; the fast path of a fill.
    void append(QStringView text, SetId set);
    // The same for UTF-8 text: as append(QString::fromUtf8(text), set). Whole lines of ASCII
    // go to the store as they are, without a detour through UTF-16.
    void appendUtf8(std::string_view text, SetId set);
    // The same for text that is also the bytes of `source` from `offset` on: the lines are
    // read back from there when asked for instead of being copied (where append's fast path
    // applies; otherwise they are copied as above). The source must keep those bytes.
    void appendUtf8(std::string_view text, SetId set, std::shared_ptr<const TextSource> source,
                    std::uint64_t offset);
    TextPos insert(TextPos at, QStringView text, SetId set); // returns the end of the new text
    TextPos insertFragment(TextPos at, const Fragment &frag);
    void remove(TextPos from, TextPos to);
    void addTag(int tag, TextPos from, TextPos to);
    void removeTag(int tag, TextPos from, TextPos to);
    void removeTagEverywhere(int tag);

    // --- marks ----------------------------------------------------------------------------
    void setMark(const QString &name, TextPos pos, Gravity g);
    void setMarkGravity(const QString &name, Gravity g);
    std::optional<TextPos> mark(const QString &name) const;
    std::optional<Gravity> markGravity(const QString &name) const;
    void unsetMark(const QString &name);
    QStringList markNames() const;

    // --- undo -----------------------------------------------------------------------------
    // Turning undo off also forgets the history.
    void setUndoEnabled(bool on);
    bool undoEnabled() const { return m_undoOn; }
    void clearUndo();
    // Everything between begin and end is one step (blocks nest).
    void beginUndoBlock();
    void endUndoBlock();
    // Ends the current step, so that the next change starts a new one.
    void undoSeparator();
    // Typing: consecutive small insertions at the point where the previous one ended merge into
    // one step until a separator or another kind of change.
    void setMergeTyping(bool on) { m_mergeTyping = on; }
    bool isUndoAvailable() const { return !m_undo.empty(); }
    bool isRedoAvailable() const { return !m_redo.empty(); }
    int undoDepth() const { return int(m_undo.size()); }
    int redoDepth() const { return int(m_redo.size()); }
    // Returns the position where the undone change happened, if any.
    std::optional<TextPos> undo();
    std::optional<TextPos> redo();

private:
    struct Span
    {
        quint32 start, end, set; // end == kToEnd: up to the line's end
    };
    struct Format
    {
        std::vector<Span> spans;
        SetId nl = 0;
    };
    struct Line
    {
        quint32 chunk = 0;
        quint32 off = 0;
        quint32 bytes = 0; // top bit: the text is ASCII (one byte per column)
        quint32 fmt = 0;
    };
    // Text of the model's own (data), or a window of a source: its bytes from base on.
    struct Chunk
    {
        std::unique_ptr<char[]> data;
        quint32 used = 0, cap = 0;
        std::shared_ptr<const TextSource> source;
        std::uint64_t base = 0;
    };
    struct Edit
    {
        bool insert; // true: frag was inserted at pos; false: frag was removed from pos
        TextPos pos;
        TextPos end; // end of the inserted text (insert only)
        Fragment frag;
    };
    using Step = std::vector<Edit>;

    static constexpr quint32 kToEnd = 0xffffffffu;
    static constexpr quint32 kAscii = 0x80000000u;

    Line store(const LineData &d);
    Line storeText(QStringView text, quint32 fmt);
    Line storeAscii(const char *text, quint32 bytes, bool tabs, quint32 fmt);
    quint32 sourceChunk(const std::shared_ptr<const TextSource> &source, std::uint64_t base);
    bool isOwned(const Line &l) const { return !m_chunks.empty() && !m_chunks[l.chunk].source; }
    void release(const Line &l);
    char *reserve(quint32 bytes, quint32 &chunk, quint32 &off);
    QString decodeText(const Line &l) const;
    quint32 internFormat(const LineData &d);
    quint32 internFormat(Format &&f);
    quint32 fullFormat(SetId runSet, SetId nl);
    const Format &format(quint32 id) const { return m_formats[id]; }
    bool formatHasTag(quint32 fmt, int tag) const;
    void changeTag(int tag, TextPos from, TextPos to, bool add);
    void maybeCompact();
    // The last line while appends build it piece by piece lives in m_open, unstored; every
    // reader stores it first.
    void flush() const;
    LineData rawLineData(int line) const;
    void noteTags(SetId set, int firstLine, int lastLine);

    void shiftMarksInsert(TextPos at, TextPos end);
    void shiftMarksRemove(TextPos from, TextPos to);
    void record(Edit &&e, bool typing);
    TextPos rawInsert(TextPos at, const Fragment &frag);
    void rawRemove(TextPos from, TextPos to);

    std::deque<Line> m_lines;
    std::vector<Chunk> m_chunks;
    static constexpr quint32 kNoChunk = 0xffffffffu;
    quint32 m_fillChunk = kNoChunk; // the chunk of our own that takes new text
    mutable std::string m_readBuffer;
    size_t m_garbage = 0;
    int m_maxCols = 0;
    LineData m_open;
    bool m_hasOpen = false;

    std::vector<std::vector<int>> m_sets;
    std::map<std::vector<int>, SetId> m_setIndex;
    std::vector<Format> m_formats;
    std::unordered_map<std::string, quint32> m_formatIndex;
    std::string m_keyBuffer;
    std::unordered_map<quint64, quint32> m_fullFormats;
    quint64 m_lastFullKey = 0;
    quint32 m_lastFullFormat = 0;
    mutable std::unordered_map<quint64, bool> m_formatTagMemo;
    std::unordered_map<quint64, quint32> m_tagOpMemo; // (format, tag, add) -> format
    // Per tag id, the first and last line that may hold it (0 = none), so that the ranges of
    // one of thousands of tags are found without reading every line. Kept while the text only
    // grows at its end; other edits switch it off until the next clear().
    std::vector<std::pair<int, int>> m_tagLines;
    bool m_tagLinesValid = true;

    struct MarkRec
    {
        TextPos pos;
        Gravity gravity;
    };
    std::map<QString, MarkRec> m_marks;

    bool m_undoOn = false;
    bool m_mergeTyping = false;
    int m_blockDepth = 0;
    bool m_openStep = false; // the last step of m_undo still takes edits
    bool m_lastWasTyping = false;
    std::vector<Step> m_undo, m_redo;
};

} // namespace kelvo::toolkit
