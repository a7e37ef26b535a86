#pragma once

// PaneWriter: appends the rows of a side-by-side comparison to four panes (line numbers and
// text of the left side, the same of the right), the way the diff window shows them. It knows
// how a row looks (tags, line-number format, padding), not which rows to write: a fill, the
// patch view, the table view or the merge window decides that and calls it.
//
// - Equal lines are the bulk of a comparison: queueEqual keeps them as UTF-8 and appends them
//   in pieces of about kBatchBytes, tagged "equal" throughout. Anything else written first
//   appends what is queued (both sides), so the panes always get the rows in call order;
//   flush() does it on its own (before the window shows the first screen, at the end).
//   Where a side has a source (setSource) and an equal line comes with its offset in it (the
//   line is exactly those bytes, followed by a line feed), the text pane keeps where the line
//   is rather than a copy of it: equal lines are most of the text of a large pair. Their
//   line numbers are never copied: the line-number panes read them from lineNumberText().
// - The line numbers of a change block get the block tag "hl<k>" (rowkind.h); k is asked of
//   the block-number function at each write, so the caller closes a block by counting on.
// - A missing pane (nullptr) gets nothing; the other panes are written as usual.
//
// Usage:
//   PaneWriter out(line1, text1, line2, text2, [&] { return block; });
//   out.queueEqual(Side::Left, 1, "a"); out.queueEqual(Side::Right, 1, "a");
//   out.changedPair(2, 2, engine::diffStrings(options, u"old", u"new"), true);
//   ++block;
//   out.padToSameLength();

#include "diffwin/rowkind.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::toolkit {
class TextPane;
class TextSource;
}

namespace kelvo::diffwin {

// A line number as the line-number panes show it: "%3d: " and a line feed, appended to `out`.
void appendLineNumber(std::string &out, int number);

// The line numbers 1, 2, 3, ... as appendLineNumber writes them, one after the other, as the
// bytes of a source that is made when they are read; numberOffset(n) is where n starts.
const std::shared_ptr<const toolkit::TextSource> &lineNumberText();
std::uint64_t numberOffset(int number);

class PaneWriter
{
public:
    using TextPane = toolkit::TextPane;
    using BlockNumber = std::function<int()>;

    // The size of the queued text of one side at which the queued equal lines are appended.
    static constexpr std::size_t kBatchBytes = std::size_t(1) << 20;

    PaneWriter(TextPane *lines1, TextPane *text1, TextPane *lines2, TextPane *text2,
               BlockNumber block);

    TextPane *linePane(Side side) const { return m_lines[sideIndex(side)]; }
    TextPane *textPane(Side side) const { return m_text[sideIndex(side)]; }

    // The bytes the equal lines of a side may be read back from (nullptr: none).
    void setSource(Side side, std::shared_ptr<const toolkit::TextSource> source);

    // --- equal rows ------------------------------------------------------------------------
    static constexpr std::uint64_t kNoOffset = UINT64_MAX;
    // An equal line, queued; `line` is UTF-8 without its line feed and need not outlive the call.
    // `offset`: where the line is in the side's source, when it is those very bytes.
    // Inline: a fill calls it for almost every line.
    void queueEqual(Side side, int number, std::string_view line, std::uint64_t offset = kNoOffset)
    {
        Batch &b = m_batch[sideIndex(side)];
        // A batch is read back only as one piece of the source, with numbers one after another.
        if (b.text.empty()) {
            b.from = offset;
            b.firstNumber = number;
        } else {
            if (offset != b.next)
                b.from = kNoOffset;
            if (number != b.nextNumber)
                b.firstNumber = 0;
        }
        b.next = offset == kNoOffset ? kNoOffset : offset + line.size() + 1;
        b.nextNumber = number + 1;
        b.text.append(line);
        b.text.push_back('\n');
        appendLineNumber(b.numbers, number);
        if (b.text.size() > kBatchBytes)
            flush();
    }
    // Appends the queued equal lines of both sides.
    void flush();
    // An equal line appended at once (a line the line filter lets pass as equal).
    void equalLine(Side side, int number, QStringView line);

    // --- rows of a change block: their line numbers carry the block tag -----------------------
    // A whole line of the given kind: text and line feed tagged kind, number {hl<k>, kind}.
    void blockLine(Side side, int number, QStringView line, Kind kind);
    // A changed pair shown piece by piece: `pieces` as engine::diffStrings gives them (left and
    // right of equal piece 0, changed piece 1, equal piece 2, ...). Changed pieces are tagged
    // change, or new1/new2 where the other side's piece is empty; with markLast the last
    // changed pair also gets "last". Both numbers get {hl<k>, change}.
    void changedPair(int number1, int number2, const std::vector<std::u16string> &pieces,
                     bool markLast);
    // A line without a similar partner on the other side: number {hl<k>, change}, text and
    // line feed new1 (left) or new2 (right).
    void aloneLine(Side side, int number, QStringView line);
    // A line of a block that only re-wraps the same words: untagged text, number {hl<k>} and
    // "change" when marked.
    void rewrappedLine(Side side, int number, QStringView line, bool marked);

    // --- rows without a line ---------------------------------------------------------------
    // Padding in a change block: number {hl<k>}, line feed "padding".
    void emptyLine(Side side);
    // Padding of a visible re-wrapped block: line feed {padding, change}, number {hl<k>}.
    void changePadding(Side side);
    // The row that stands for equal lines left out of the context: number "*****", line feed
    // "padding".
    void elisionLine(Side side);
    // A message row on both sides (text untagged, empty numbers).
    void noticeLine(QStringView message);
    // A gray row without a line number (a file header or a remark of the patch view): text
    // and line feed tagged patch, the empty number {hl<k>, patch}.
    void patchLine(Side side, QStringView text);

    // Appends line feeds tagged "padding" to the shorter panes, so that all have as many lines
    // as the longest one. Flushes first.
    void padToSameLength();

private:
    void put(TextPane *pane, QStringView text, const QStringList &tags);
    void putLines(Side side, QStringView text, const QStringList &tags)
    {
        put(linePane(side), text, tags);
    }
    void putText(Side side, QStringView text, const QStringList &tags)
    {
        put(textPane(side), text, tags);
    }
    const QString &blockTag();
    QStringList blockTags(Kind kind);

    struct Batch
    {
        std::string text, numbers;
        // Where text is in the source (kNoOffset: not a piece of it), and the next byte there.
        std::uint64_t from = kNoOffset, next = kNoOffset;
        // The number of the first line when the numbers follow one another (else 0), and the
        // number after the last.
        int firstNumber = 0, nextNumber = 0;
    };

    TextPane *m_lines[2];
    TextPane *m_text[2];
    BlockNumber m_block;
    Batch m_batch[2];
    std::shared_ptr<const toolkit::TextSource> m_source[2];
    bool m_hasBlockTag = false;
    int m_blockTagNumber = 0;
    QString m_blockTag;
};

} // namespace kelvo::diffwin
