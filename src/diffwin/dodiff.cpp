/*
 * Runs one comparison in a window and writes the result into its panes. doDiff guards runDiff,
 * which resets the view, prepares the inputs, asks the engine for the change list and hands it to
 * fillTable or fillPanes. For the text view, Fill walks both inputs in step with that list: doText
 * writes the equal lines before a block and then the block, and tail writes what follows the last
 * one. Rows go out through PaneWriter, while change records and map rows are added to the session.
 * RunEnd undoes the preparations and the busy cursor on any exit.
 */
#include "diffwin/dodiff.h"

#include "diffwin/alignment.h"
#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "diffwin/navigation.h"
#include "diffwin/overviewmap.h"
#include "diffwin/panewriter.h"
#include "diffwin/patchview.h"
#include "diffwin/readahead.h"
#include "diffwin/rowkind.h"
#include "diffwin/sessionops.h"
#include "diffwin/tableview.h"
#include "engine/blocks.h"
#include "engine/diff.h"
#include "engine/textreader.h"
#include "plugins/preprocessrules.h"
#include "script/regexp.h"
#include "script/regexpmatches.h"
#include "script/tcllist.h"
#include "script/tclvalues.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/display.h"
#include "toolkit/filetext.h"
#include "toolkit/textpane.h"

#include <QRegularExpression>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

namespace kelvo::diffwin {

using startup::Pref;
using toolkit::TextPane;

namespace {

// Size in bytes from which fillPanes gives the panes the file itself as a source for equal lines;
// 8 << 20 is 8388608. Process-wide, changed by setReadBackMinimum.
std::uint64_t g_readBackMinimum = std::uint64_t(8) << 20;

int prefInt(const char *key, int fallback = 0) { return Pref().getInt(key, fallback); }

bool prefOn(const char *key) { return Pref().isOn(key); }

// The size counts UTF-16 units, so a character outside the basic plane takes two. The length is
// passed explicitly because a view need not end in a zero.
std::u16string toU16(QStringView s)
{
    return std::u16string(reinterpret_cast<const char16_t *>(s.utf16()), s.size());
}

// The working state of one fill: which rows to write (the parse, context and limit
// decisions); the PaneWriter writes them. Only one fill runs at a time in the process.
class Fill
{
public:
    // `block`: the number in the block tag of the rows written (by default the window's
    // count of closed blocks).
    Fill(DiffWindow &w, LineFeed *in1, LineFeed *in2, PaneWriter::BlockNumber block = {})
        : m_w(w), m_s(w.session()), m_in{in1, in2},
          m_out(w.widgets().wLine1, w.widgets().wDiff1, w.widgets().wLine2, w.widgets().wDiff2,
                block ? std::move(block) : [&w] { return HighLightCount(w); })
    {
        // The preferences are read once here, so one fill works under the same settings from its
        // first row to its last.
        m_parse = prefInt("parse", 2);
        m_context = prefInt("context", -1);
        m_limitlines = m_s.limitlines;
        m_marklast = prefOn("marklast");
        m_finegrain = prefOn("finegrainchunks");
        m_inline = inlineOptions();
        // A single space stands for no whitespace option and becomes the empty string before it
        // reaches compareBlocks.
        m_ignore = Pref().get("ignore");
        if (m_ignore == " ")
            m_ignore.clear();
        m_nocase = prefOn("nocase");
        // An empty filter leaves m_filter null, and insertMatchingLines then skips the test.
        const std::string &filter = lineFilter();
        if (!filter.empty())
            m_filter = script::RegExp::compile(toU16(QString::fromStdString(filter)), false);
        if (!m_s.separator.empty())
            m_separator = toU16(QString::fromStdString(m_s.separator));
    }

    // The 1-based file line that comes next on each side. Padding and elision rows do not advance
    // these, so they differ from the row number in the pane.
    int doingLine1 = 1, doingLine2 = 1;
    bool firstView = true;

    PaneWriter &writer() { return m_out; }

    // What the fill computes in-line, for a worker that computes it ahead.
    InlineSettings inlineSettings() const
    {
        // Both the look-ahead worker and the fallback in insertMatchingLines take their settings
        // from here, which keeps their results interchangeable.
        return {m_inline, m_separator, m_parse, m_ignore, m_nocase};
    }
    // The pointer is borrowed: the object must live until the last doText of the fill.
    void setInlineAhead(InlineAhead *ahead) { m_ahead = ahead; }

    int mapMax() const { return m_s.mapMax.value_or(0); }
    // The test is strict: with a limit of 100 the fill goes on at 100 rows and stops at 101. A
    // limit of zero or less turns it off.
    bool overLimit() const { return m_limitlines > 0 && mapMax() > m_limitlines; }

    // The next line of a side; the view stays valid until that side's next read.
    bool readLine(Side side, std::string_view &line)
    {
        // BlockFill passes null feeds, which read as inputs that are already at their end.
        LineFeed *in = m_in[sideIndex(side)];
        return in && in->nextLine(line);
    }
    // Where the line readLine gave last is in its file's bytes (LineFeed::offset).
    std::uint64_t lineOffset(Side side) const
    {
        const LineFeed *in = m_in[sideIndex(side)];
        return in ? in->offset() : LineFeed::kNoOffset;
    }
    bool readLine(Side side, QString &out)
    {
        std::string_view line;
        if (!readLine(side, line))
            return false;
        out = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
        return true;
    }

    // Writes one line of each side as a row pair and advances both counters. The line filter is
    // tried first, then parse level 0 marks the whole lines as changed, and otherwise the
    // differing parts within the lines are worked out. Recording the change is left to the caller.
    void insertMatchingLines(const QString &line1, const QString &line2)
    {
        // The filter looks at the left line alone. m_filterflag carries the outcome to doText,
        // which decides whether a change is recorded.
        if (m_filter) {
            if (m_filter->matches(toU16(line1))) {
                m_out.equalLine(Side::Left, doingLine1, line1);
                m_out.equalLine(Side::Right, doingLine2, line2);
                ++doingLine1;
                ++doingLine2;
                m_filterflag = true;
                return;
            }
            m_filterflag = false;
        }
        if (m_parse == 0) {
            m_out.blockLine(Side::Left, doingLine1, line1, Kind::Change);
            m_out.blockLine(Side::Right, doingLine2, line2, Kind::Change);
            ++doingLine1;
            ++doingLine2;
            return;
        }
        const std::u16string a = toU16(line1), b = toU16(line2);
        std::optional<std::vector<std::u16string>> pieces;
        // Ahead-of-time pieces are used just when no separator is set. An empty answer from the
        // worker is normal, and the pieces are then computed on the spot.
        if (m_ahead && m_separator.empty())
            pieces = m_ahead->pieces(doingLine1, doingLine2, a, b);
        if (!pieces)
            pieces = inlinePieces(inlineSettings(), a, b);
        m_out.changedPair(doingLine1, doingLine2, *pieces, m_marklast);
        ++doingLine1;
        ++doingLine2;
    }

    // Shows a block without matching its lines to each other by content. Blocks of equal length
    // are paired by position; otherwise each side is written as it stands and the shorter one is
    // padded. Three left lines against one right line give three rows, the last two empty on the
    // right.
    void insertMatchingBlocksNoParse(const QStringList &block1, const QStringList &block2,
                                     int line1, int line2)
    {
        const int n1 = static_cast<int>(block1.size()), n2 = static_cast<int>(block2.size());
        const Kind leftKind = n2 == 0 ? Kind::New1 : Kind::Change;
        const Kind rightKind = n1 == 0 ? Kind::New2 : Kind::Change;
        if (n1 == n2) {
            for (int i = 0; i < n1; ++i)
                insertMatchingLines(block1[i], block2[i]);
        } else {
            for (const QString &l : block1)
                m_out.blockLine(Side::Left, doingLine1++, l, leftKind);
            for (const QString &l : block2)
                m_out.blockLine(Side::Right, doingLine2++, l, rightKind);
        }
        for (int i = n1; i < n2; ++i)
            m_out.emptyLine(Side::Left);
        for (int i = n2; i < n1; ++i)
            m_out.emptyLine(Side::Right);
        // The record takes the kind of the longer side, because the empty side of a pure insertion
        // or deletion has the kind Change. With n1 = 2 and n2 = 0 the left kind New1 is used.
        const bool rightLonger = n1 <= n2;
        addChange(m_w, std::max(n1, n2), changeType(rightLonger ? rightKind : leftKind), line1, n1,
                  line2, n2);
        // This must follow the rows of the block: by default they take their block number from the
        // count of closed blocks at the time they are written.
        nextHighlight(m_w);
    }

    // A block that only re-wraps the same words across lines. Returns 0 when it is not one;
    // otherwise it has been shown and the result is its display-line count, negative when it
    // is not to be marked as a change.
    int ParseBlocksAcrossNewline(const QStringList &block1, const QStringList &block2)
    {
        // Drops whitespace, and after a line break also one leading star, so re-flowed comment
        // text compares equal. "foo bar" and the two lines "foo" and " * bar" both become
        // "foobar".
        static const QRegularExpression strip(QStringLiteral("\\n\\s*\\*?|\\s"));
        QString j1 = block1.join(u'\n'), j2 = block2.join(u'\n');
        j1.remove(strip);
        j2.remove(strip);
        if (j1 != j2)
            return 0;
        // The value 1 shows the re-wrapped block as a change; another nonzero value shows it
        // quietly, pads with empty rows and yields a negative count.
        const bool visible = startup::globals().ignorenewline == 1;
        for (const QString &l : block1)
            m_out.rewrappedLine(Side::Left, doingLine1++, l, visible);
        for (const QString &l : block2)
            m_out.rewrappedLine(Side::Right, doingLine2++, l, visible);
        const int n1 = static_cast<int>(block1.size()), n2 = static_cast<int>(block2.size());
        const int longer = std::max(n1, n2);
        auto pad = [&](Side side) {
            if (visible)
                m_out.changePadding(side);
            else
                m_out.emptyLine(side);
        };
        for (int i = n1; i < longer; ++i)
            pad(Side::Left);
        for (int i = n2; i < longer; ++i)
            pad(Side::Right);
        if (!visible)
            return -longer;
        // A visible block ends with one more padding row on both sides, hence longer + 1: one line
        // against two gives 3 rows.
        pad(Side::Left);
        pad(Side::Right);
        return longer + 1;
    }

    // Shows a block with its lines matched by content where the parse level and size allow it.
    // With `details` the block is recorded as a change after matching; without it, a matched block
    // just takes up rows in the map.
    void insertMatchingBlocks(const QStringList &block1, const QStringList &block2, int line1,
                              int line2, bool details)
    {
        const long long n1 = block1.size(), n2 = block2.size();
        // Matching grows with the product of the lengths, so level 2 gives up above 5000: 80 by 80
        // lines is 6400 and is shown unmatched, while level 3 still matches it. The product is
        // formed in long long so that large blocks do not overflow an int.
        if (n1 == 0 || n2 == 0 || m_parse < 2 || (n1 * n2 > 5000 && m_parse < 3)) {
            insertMatchingBlocksNoParse(block1, block2, line1, line2);
            return;
        }
        // Signals a slow block before the work starts. The flush is needed because the fill runs
        // synchronously and the label would otherwise not be repainted in time; runDiff replaces
        // the mark with a blank at the end.
        if (n1 * n2 > 2000) {
            m_w.setEqLabel(QStringLiteral("!"));
            toolkit::flushDisplay(&m_w);
        }
        if (startup::globals().ignorenewline != 0) {
            const int shown = ParseBlocksAcrossNewline(block1, block2);
            if (shown != 0) {
                if (shown > 0 && details) {
                    addChange(m_w, shown, changeType(Kind::Change), line1, static_cast<int>(n1),
                              line2, static_cast<int>(n2));
                    nextHighlight(m_w);
                } else {
                    addMapLines(m_w, std::abs(shown));
                }
                return;
            }
        }
        std::vector<std::string> b1, b2;
        b1.reserve(block1.size());
        b2.reserve(block2.size());
        for (const QString &l : block1)
            b1.push_back(l.toStdString());
        for (const QString &l : block2)
            b2.push_back(l.toStdString());
        std::optional<std::string> ahead;
        // The worker's answer is looked up by the block's first lines and its text. Without one,
        // the comparison is done here under the same ignore and case settings.
        if (m_ahead)
            ahead = m_ahead->codes(line1, line2, b1, b2);
        const std::string codes =
            ahead ? std::move(*ahead) : engine::compareBlocks(b1, b2, m_ignore, m_nocase);
        // Fine-grained recording makes every row a change of its own. It is left off when an
        // ancestor file is set, and the whole block is then one change.
        const bool fine = m_finegrain && details && m_s.ancestorFile.empty();
        int t1 = 0, t2 = 0;
        // One code is one display row, so codes.size() is the height of the block. The codes "cda"
        // stand for three rows that use up two left and two right lines: a pair, a left line
        // alone, a right line alone. The indexing relies on the codes using no more lines than the
        // blocks hold.
        for (const char code : codes) {
            switch (code) {
            case 'c':
                insertMatchingLines(block1[t1], block2[t2]);
                if (fine)
                    recordOne(Kind::Change, line1 + t1, 1, line2 + t2, 1);
                ++t1;
                ++t2;
                break;
            // A pair on the same row whose lines are too different to mark within: both are
            // written whole, as lines that stand alone.
            case 'C':
                m_out.aloneLine(Side::Left, doingLine1++, block1[t1]);
                m_out.aloneLine(Side::Right, doingLine2++, block2[t2]);
                if (fine)
                    recordOne(Kind::Change, line1 + t1, 1, line2 + t2, 1);
                ++t1;
                ++t2;
                break;
            case 'd':
                m_out.aloneLine(Side::Left, doingLine1++, block1[t1]);
                m_out.emptyLine(Side::Right);
                // The side without a line gets count 0, and its line number is that of the next
                // line there, which places the gap before it.
                if (fine)
                    recordOne(Kind::New1, line1 + t1, 1, line2 + t2, 0);
                ++t1;
                break;
            case 'a':
                m_out.aloneLine(Side::Right, doingLine2++, block2[t2]);
                m_out.emptyLine(Side::Left);
                if (fine)
                    recordOne(Kind::New2, line1 + t1, 0, line2 + t2, 1);
                ++t2;
                break;
            }
        }
        if (fine)
            return;
        if (details) {
            addChange(m_w, static_cast<int>(codes.size()), changeType(Kind::Change), line1,
                      static_cast<int>(n1), line2, static_cast<int>(n2));
            nextHighlight(m_w);
        } else {
            addMapLines(m_w, static_cast<int>(codes.size()));
        }
    }

    // Handles one change: the equal lines up to line1, then n1 left and n2 right lines of the
    // block. Calls must come in file order, since the feeds only move forward. Both counts zero
    // means that no change is left, and line1 and line2 are then the last lines to show.
    void doText(int n1, int n2, int line1, int line2)
    {
        if (n1 == 0 && n2 == 0) {
            tail(line1, line2);
            return;
        }
        // Here -1 shows every equal line and 0 shows none. With context 3, a gap is shortened only
        // if it is longer than 8 lines: a gap of 10 shows three lines, one elision row for the
        // next four, and the last three.
        int limit = -1;
        if (m_context == 0)
            limit = 0;
        else if (m_context > 0 && line1 - doingLine1 > 2 * m_context + 2)
            limit = m_context;
        // Taken before the loop moves the counter. At the start of the file no earlier change
        // needs trailing context, so just the lines before the first change are shown, without an
        // elision row.
        const bool leadingContext = doingLine1 != 1;
        for (int t = 0; doingLine1 < line1; ++t) {
            std::string_view e1, e2;
            const bool got1 = readLine(Side::Left, e1);
            const bool got2 = readLine(Side::Right, e2);
            if (!got1 && !got2)
                break;
            const int remaining = line1 - doingLine1;
            if (limit == -1 || (t < limit && leadingContext) || remaining <= limit) {
                m_out.queueEqual(Side::Left, doingLine1, e1, lineOffset(Side::Left));
                m_out.queueEqual(Side::Right, doingLine2, e2, lineOffset(Side::Right));
                addMapLines(m_w, 1);
            } else if (t == limit && leadingContext && limit > 0) {
                m_out.elisionLine(Side::Left);
                m_out.elisionLine(Side::Right);
                addMapLines(m_w, 1);
            }
            ++doingLine1;
            ++doingLine2;
            // Leaves before the block is read; fillPanes makes the same test and stops taking
            // changes.
            if (overLimit())
                return;
        }
        if (doingLine2 != line2) {
            disallowEdit();
            m_out.noticeLine(
                QStringLiteral("**Bad alignment here!! %1 %2**").arg(doingLine2).arg(line2));
        }
        QString l1, l2;
        if (n1 == n2 && (n1 == 1 || m_parse < 2)) {
            for (int i = 0; i < n1; ++i) {
                readLine(Side::Left, l1);
                readLine(Side::Right, l2);
                insertMatchingLines(l1, l2);
            }
            // A single pair that the filter matched was written as equal, so it takes up map rows
            // without becoming a change to step to.
            if (m_filter && m_filterflag) {
                addMapLines(m_w, n1);
            } else {
                addChange(m_w, n1, changeType(Kind::Change), line1, n1, line2, n2);
                nextHighlight(m_w);
            }
            return;
        }
        QStringList block1, block2;
        // The count is tested before the read, so the line after the block stays in the feed for
        // the next call.
        for (int i = 0; i < n1 && readLine(Side::Left, l1); ++i)
            block1 << l1;
        for (int i = 0; i < n2 && readLine(Side::Right, l2); ++i)
            block2 << l2;
        insertMatchingBlocks(block1, block2, line1, line2, true);
    }

    // The lines after the last block, up to line1/line2 when those are positive.
    void tail(int line1, int line2)
    {
        int limit = -1;
        if (m_context >= 0)
            limit = m_context;
        // A line limit overrides the context: with a limit of 500 and 480 rows already there, 20
        // more lines may follow.
        if (m_limitlines > 0)
            limit = std::max(0, m_limitlines - mapMax());
        // A view that may be cut short is not offered for editing.
        if (limit >= 0)
            disallowEdit();
        if (limit == 0)
            return;
        std::string_view l;
        for (int shown = 0; limit < 0 || shown < limit; ++shown) {
            if (line2 > 0 && doingLine2 > line2)
                break;
            if (!readLine(Side::Right, l))
                break;
            m_out.queueEqual(Side::Right, doingLine2++, l, lineOffset(Side::Right));
            // Map rows are counted on the right side alone: the left lines of the tail share those
            // rows and would be counted twice.
            addMapLines(m_w, 1);
        }
        if (m_w.isTableView())
            return;
        for (int shown = 0; limit < 0 || shown < limit; ++shown) {
            if (line1 > 0 && doingLine1 > line1)
                break;
            if (!readLine(Side::Left, l))
                break;
            m_out.queueEqual(Side::Left, doingLine1++, l, lineOffset(Side::Left));
        }
        m_out.flush();
    }

    // Reads and drops the lines before a range. The counters advance as well, so the rows shown
    // later carry their real line numbers. It stops early at the end of a file.
    void skipTo(int start1, int start2)
    {
        std::string_view l;
        while (doingLine1 < start1 && readLine(Side::Left, l))
            ++doingLine1;
        while (doingLine2 < start2 && readLine(Side::Right, l))
            ++doingLine2;
    }

    void disallowEdit()
    {
        // Without a provider the session is marked directly, with -1 for both sides.
        if (providers().editing.forbidEditing) {
            providers().editing.forbidEditing(m_w);
        } else {
            m_s.leftEdit = -1;
            m_s.rightEdit = -1;
        }
    }

private:
    void recordOne(Kind kind, int l1, int c1, int l2, int c2)
    {
        addChange(m_w, 1, changeType(kind), l1, c1, l2, c2);
        nextHighlight(m_w);
    }

    DiffWindow &m_w;
    DiffSession &m_s;
    // Borrowed feeds, indexed by sideIndex; either may be null.
    LineFeed *m_in[2];
    InlineAhead *m_ahead = nullptr;
    PaneWriter m_out;
    int m_parse = 2, m_context = -1, m_limitlines = 0;
    bool m_marklast = true, m_finegrain = false, m_nocase = false;
    // Outcome of the latest filter test, passed from insertMatchingLines to doText.
    bool m_filterflag = false;
    std::string m_ignore;
    engine::StringOptions m_inline;
    std::unique_ptr<script::RegExp> m_filter;
    std::u16string m_separator;
};

void setTitle(DiffWindow &w, const std::string &title)
{
    w.setWindowTitle(QString::fromStdString(title));
}

void showInLeftPane(DiffWindow &w, const std::string &message)
{
    // The table view has no text pane to take the message.
    if (w.isTableView() || !w.widgets().wDiff1)
        return;
    w.widgets().wDiff1->append(QString::fromStdString(message), {});
}

// After the run, on the next idle turn: the quiet print, then the end of the program.
void schedulePrintAndExit(DiffWindow &w)
{
    if (w.session().printFileCmd != 1 || w.session().printFile.empty())
        return;
    // The window is the timer's context object, so the call is dropped if the window is deleted
    // first.
    QTimer::singleShot(0, &w, [&w] {
        if (providers().comparison.printQuietly) {
            providers().comparison.printQuietly(w);
        } else {
            std::fprintf(stderr, "kelvo: cannot write %s: printing is not available\n",
                         w.session().printFile.c_str());
            // Set before the close request, which may end the program.
            startup::globals().exitStatus = 1;
        }
        if (providers().windows.closeWindow)
            providers().windows.closeWindow("all");
    });
}

} // namespace

// Keeps Fill out of the header; BlockFill holds it through a pointer.
struct BlockFill::Rows
{
    Fill fill;
};

// The fill gets no feeds, as showBlocks receives its lines from the caller. An empty `block`
// function falls back to the window's count of closed blocks.
BlockFill::BlockFill(DiffWindow &window, std::function<int()> block)
    : m_rows(std::make_unique<Rows>(Rows{Fill(window, nullptr, nullptr, std::move(block))}))
{
}

// Defined here because unique_ptr needs the complete type Rows to delete it.
BlockFill::~BlockFill() = default;

PaneWriter &BlockFill::writer()
{
    return m_rows->fill.writer();
}

void BlockFill::showBlocks(const QStringList &block1, const QStringList &block2, int line1,
                           int line2)
{
    Fill &fill = m_rows->fill;
    // The counters are set anew for each call, so one BlockFill can show blocks from any place and
    // in any order.
    fill.doingLine1 = line1;
    fill.doingLine2 = line2;
    fill.insertMatchingBlocks(block1, block2, line1, line2, false);
}

void setReadBackMinimum(std::uint64_t bytes)
{
    g_readBackMinimum = bytes;
}

engine::StringOptions inlineOptions()
{
    // The whitespace preference must be exactly "-b" or "-w" to count; any other value sets
    // neither flag.
    engine::StringOptions o;
    const std::string ignore = Pref().get("ignore");
    o.b = ignore == "-b";
    o.w = ignore == "-w";
    o.nocase = prefOn("nocase");
    o.words = prefOn("lineparsewords");
    return o;
}

std::string myFormL(int number)
{
    std::string s;
    appendLineNumber(s, number);
    return s;
}

// Text that is not an integer is kept unchanged, with a line break added.
std::string myFormL(const std::string &number)
{
    if (const auto n = script::parseInteger(number))
        return myFormL(static_cast<int>(*n));
    return number + "\n";
}

// Turns the preferences and the session into an option list for parseDiffOptions. An option with
// several values gets them as one list element.
std::vector<std::string> engineOptions(const DiffSession &s)
{
    std::vector<std::string> o;
    const std::string ignore = Pref().get("ignore");
    if (ignore == "-b" || ignore == "-w")
        o.push_back(ignore);
    if (prefOn("nocase"))
        o.push_back("-nocase");
    if (prefOn("noempty"))
        o.push_back("-noempty");
    const std::string pivot = Pref().get("pivot");
    // The preference is passed on as written, provided it is a number above zero; otherwise the
    // engine's own default applies.
    if (const auto p = script::parseDouble(pivot); p && *p > 0) {
        o.push_back("-pivot");
        o.push_back(pivot);
    }
    if (s.gz == 1)
        o.push_back("-gz");
    // The pairs are stored flat, left line then right line: {3, 5} becomes "-align" followed by
    // the single element "3 5".
    if (s.aligns && !s.aligns->empty()) {
        std::vector<std::string> pairs;
        for (int n : *s.aligns)
            pairs.push_back(std::to_string(n));
        o.push_back("-align");
        o.push_back(script::mergeList(pairs));
    }
    // The order is left first, left last, right first, right last, the same that fillPanes relies
    // on.
    if (s.range) {
        o.push_back("-range");
        o.push_back(script::mergeList({std::to_string((*s.range)[0]), std::to_string((*s.range)[1]),
                                       std::to_string((*s.range)[2]),
                                       std::to_string((*s.range)[3])}));
    }
    for (const plugins::PreprocessRule &r : plugins::getActivePreprocess(Pref().get("preprocessn"))) {
        o.push_back(r.side == "left"    ? "-regsubleft"
                    : r.side == "right" ? "-regsubright"
                                        : "-regsub");
        o.push_back(script::mergeList({r.regexp, r.substitution}));
    }
    if (prefOn("nodigit"))
        o.push_back("-nodigit");
    return o;
}

// Compares two lines column by column and returns pieces in left/right pairs. The last pair stays
// open, and equal columns that follow are appended to it. With "," as separator, "a,b" and "a,c"
// first give "a,","a,"; if the engine splits the second column into "","","b","c","","", the
// result is "a,","a,","b","c","","".
std::vector<std::u16string> diffWithSeparator(const std::u16string &separator,
                                              const std::u16string &line1,
                                              const std::u16string &line2,
                                              const engine::StringOptions &options)
{
    // If the expression does not compile there are no matches, and each whole line counts as one
    // column.
    const auto finder = script::MatchFinder::compile(separator);
    auto matches = [&](const std::u16string &line) {
        auto m = finder ? finder->allMatches(line) : std::vector<std::pair<int, int>>{};
        // An empty match at the end of the line closes the last column, so even an empty line has
        // one.
        m.emplace_back(static_cast<int>(line.size()), static_cast<int>(line.size()));
        return m;
    };
    const auto m1 = matches(line1), m2 = matches(line2);
    std::vector<std::u16string> result{u"", u""};
    size_t s1 = 0, s2 = 0;
    const size_t count = std::max(m1.size(), m2.size());
    for (size_t k = 0; k < count; ++k) {
        auto column = [](const std::u16string &line, const std::vector<std::pair<int, int>> &m,
                         size_t k, size_t &from, std::u16string &col, std::u16string &sep) {
            col.clear();
            sep.clear();
            // A line with fewer columns supplies empty text, so the surplus columns of the other
            // line show up as differences.
            if (k >= m.size())
                return;
            const size_t at = static_cast<size_t>(m[k].first), end = static_cast<size_t>(m[k].second);
            // Prevents at - from from wrapping around in unsigned arithmetic.
            if (at >= from)
                col = line.substr(from, at - from);
            sep = line.substr(at, end - at);
            from = end;
        };
        std::u16string c1, sep1, c2, sep2;
        column(line1, m1, k, s1, c1, sep1);
        column(line2, m2, k, s2, c2, sep2);
        // Just the columns are compared. Each side keeps its own separator text, so two different
        // matches of the separator expression are not marked.
        if (c1 == c2) {
            result[result.size() - 2] += c1 + sep1;
            result[result.size() - 1] += c2 + sep2;
            continue;
        }
        const std::vector<std::u16string> pieces = engine::diffStrings(options, c1, c2);
        if (pieces.size() < 4) { // equal under the options
            result[result.size() - 2] += pieces[0] + sep1;
            result[result.size() - 1] += pieces[1] + sep2;
            continue;
        }
        result[result.size() - 2] += pieces[0];
        result[result.size() - 1] += pieces[1];
        for (size_t p = 2; p + 2 < pieces.size(); ++p)
            result.push_back(pieces[p]);
        result.push_back(pieces[pieces.size() - 2] + sep1);
        result.push_back(pieces[pieces.size() - 1] + sep2);
    }
    return result;
}

namespace {

// Shown for a failure that is not a std::exception.
constexpr const char *kUnknownFailure = "The comparison failed with an unknown error.";

// Called in a handler: the message of the exception being handled, in the left pane. Nothing
// escapes from it.
// Shows the exception being handled in the left pane; returns its message.
std::string showFailure(DiffWindow &w) noexcept
{
    std::string message = kUnknownFailure;
    try {
        try {
            // Rethrows the current exception to learn its type. This works only inside a handler;
            // elsewhere it would end the program.
            throw;
        } catch (const std::exception &e) {
            message = e.what();
        } catch (...) {
        }
        showInLeftPane(w, message);
    } catch (...) {
    }
    return message;
}

// A run started with -print that cannot compare: nothing is printed, the reason goes to
// standard error and the program ends with status 1 once the event loop is idle.
void failQuietPrint(DiffWindow &w, const std::string &message) noexcept
{
    if (w.session().printFileCmd != 1)
        return;
    std::fprintf(stderr, "kelvo: %s\n", message.c_str());
    startup::globals().exitStatus = 1;
    QTimer::singleShot(0, &w, [] {
        if (providers().windows.closeWindow)
            providers().windows.closeWindow("all");
    });
}

// The end of a run, however it ends (a return or an exception): the preparations of the inputs
// undone once prepareFiles was called, then the normal cursor back once the busy cursor was
// set. A completed run does each step at its own place in its order; then nothing is left for
// the end.
class RunEnd
{
public:
    explicit RunEnd(DiffWindow &w) : m_w(w) {}
    RunEnd(const RunEnd &) = delete;
    RunEnd &operator=(const RunEnd &) = delete;
    ~RunEnd()
    {
        // Two separate try blocks, so that a failing clean-up still gives the cursor back. No
        // exception may leave a destructor.
        try {
            cleanupFiles();
        } catch (...) {
            showFailure(m_w);
        }
        try {
            normalCursor();
        } catch (...) {
            showFailure(m_w);
        }
    }

    void busyCursor()
    {
        // The flag is set before the call, so a step that throws halfway is still undone.
        // prepareFiles does the same.
        m_busy = true;
        diffwin::busyCursor(m_w);
    }
    void prepareFiles()
    {
        m_prepared = true;
        diffwin::prepareFiles(m_w);
    }
    void cleanupFiles()
    {
        // The flag is cleared before the work, so the clean-up is started at most once, even if it
        // throws and the destructor comes by again.
        if (!std::exchange(m_prepared, false))
            return;
        diffwin::cleanupFiles(m_w);
    }
    void normalCursor()
    {
        if (!std::exchange(m_busy, false))
            return;
        diffwin::normalCursor(m_w);
    }

private:
    DiffWindow &m_w;
    bool m_prepared = false, m_busy = false;
};

// The fill of the text view: the four panes from both inputs and the change records, closed
// to edits at its end, with the line numbers of alignment pairs underlined.
void fillPanes(DiffWindow &w, const std::vector<engine::Change> &changes, engine::TextReader &in1,
               engine::TextReader &in2, const engine::ChannelOptions &channel)
{
    DiffSession &s = w.session();
    // The bytes of a large input, for the equal lines the panes can read back from it.
    auto bytesOf = [&](const engine::TextReader &in) -> std::shared_ptr<toolkit::FileText> {
        // Offsets into the bytes on disk do not match the text of a compressed file, so such an
        // input has no read-back source.
        if (channel.gz || !in.threadSafe())
            return nullptr;
        std::shared_ptr<toolkit::FileText> bytes = toolkit::FileText::open(in.path());
        return bytes && bytes->size() >= g_readBackMinimum ? bytes : nullptr;
    };
    const std::shared_ptr<toolkit::FileText> bytes1 = bytesOf(in1), bytes2 = bytesOf(in2);
    LineFeed feed1(in1, bytes1), feed2(in2, bytes2);
    Fill fill(w, &feed1, &feed2);
    fill.writer().setSource(Side::Left, bytes1);
    fill.writer().setSource(Side::Right, bytes2);
    // Takes its settings from the fill, so results computed ahead agree with those computed
    // in-line.
    InlineAhead ahead(s.leftFile.value_or(""), s.rightFile.value_or(""), channel, changes,
                      fill.inlineSettings());
    fill.setInlineAhead(&ahead);
    PaneWriter &out = fill.writer();
    if (s.gz == 1)
        fill.disallowEdit();
    if (s.range) {
        fill.disallowEdit();
        fill.skipTo((*s.range)[0], (*s.range)[2]);
    }
    for (const engine::Change &c : changes) {
        fill.doText(c.n1, c.n2, c.line1, c.line2);
        if (fill.overLimit())
            break;
        // Shows the beginning as soon as more than 100 rows exist, while the rest is still being
        // filled. The queued equal lines must be written first, or they would be missing from that
        // view.
        if (fill.firstView && fill.mapMax() > 100) {
            out.flush();
            fill.firstView = false;
            showDiff(w, 0);
            toolkit::flushDisplay(&w);
        }
    }
    // With a range, the tail stops at its last lines; zeros mean up to the end of both files.
    if (s.range)
        fill.doText(0, 0, (*s.range)[1], (*s.range)[3]);
    else
        fill.doText(0, 0, 0, 0);
    // Needed even after the tail, which returns without writing the queue when its limit is zero.
    out.flush();

    out.padToSameLength();
    for (TextPane *p : w.fourPanes())
        p->setPolicy(TextPane::Policy::None);

    if (s.aligns) {
        const std::vector<int> &a = *s.aligns;
        if (!a.empty()) // pairs may come with a copied session
            enableAlign(w);
        for (size_t i = 0; i + 1 < a.size(); i += 2) {
            for (const Side side : kSides) {
                TextPane *numbers = out.linePane(side);
                // The number is searched for in the line pane because padding rows shift it away
                // from its row. The word boundaries keep 12 from matching 112 or 120.
                const QRegularExpression word(
                    QStringLiteral("\\b%1\\b").arg(a[i + sideIndex(side)]));
                for (int line = 1; line <= numbers->lineCount(); ++line) {
                    if (numbers->lineText(line).contains(word)) {
                        numbers->tagAdd(kindTag(Kind::Align), {line, 0},
                                        {line, numbers->lineLength(line)});
                        break;
                    }
                }
            }
        }
    }
}

// doDiff without its end: a failure is an exception.
void runDiff(DiffWindow &w, RunEnd &end)
{
    DiffSession &s = w.session();
    // Just the plain mode needs both files to be chosen beforehand; patch and conflict runs go on.
    if (s.mode.empty() && (s.leftOK == 0 || s.rightOK == 0)) {
        disableRedo(w);
        failQuietPrint(w, "cannot print: two files are needed for a comparison");
        return;
    }
    if (const auto &confirm = providers().editing.confirmRerun; confirm && !confirm(w))
        return; // the panes keep the edits that were not saved
    enableRedo(w);
    end.busyCursor();
    if (providers().editing.resetEditing)
        providers().editing.resetEditing(w);

    const bool table = w.isTableView();
    if (table) {
        clearTable(w);
    } else {
        for (TextPane *p : w.fourPanes()) {
            // The previous fill closed the panes to edits, so they are opened before they are
            // cleared.
            p->setPolicy(TextPane::Policy::All);
            p->clear();
        }
        if (w.widgets().wTb)
            w.widgets().wTb->clear();
    }
    clearMap(w);
    // Block numbers start again from zero, so this must happen before the first row is written.
    HighLightCount(w) = 0;
    highLightChange(w, -1);

    // Marks a run in progress. The flush makes it visible before the synchronous work begins.
    w.setEqLabel(QStringLiteral("*"));
    setTitle(w, "Kelvo:");
    toolkit::flushDisplay(&w);

    if (s.mode == "patch") {
        // The patch view fills the panes itself; a stream still being read runs it again.
        const bool shown = displayPatch(w);
        w.setEqLabel(QStringLiteral(" "));
        drawMap(w, -1);
        setTitle(w, "Kelvo: " + session::fileTail(s.patchFile.value_or("")));
        if (shown)
            schedulePrintAndExit(w);
        return;
    }

    end.prepareFiles();
    setTitle(w, "Kelvo: " + session::TitleTail(s));

    const std::vector<std::string> options = engineOptions(s);
    // The names are read after prepareFiles, which may fetch revisions into temporary files. The
    // comparison uses the preprocessed copy if there is one, while the text shown comes from
    // leftFile and rightFile, so both must agree in their line numbering.
    const std::string file1 = s.leftFileDiff.value_or(s.leftFile.value_or(""));
    const std::string file2 = s.rightFileDiff.value_or(s.rightFile.value_or(""));
    std::vector<engine::Change> changes =
        engine::diffFiles(engine::parseDiffOptions(options), file1, file2);
    // For this kind of conflict the changes recorded in the session replace those of the engine.
    if (s.mode == "conflict" && s.modetype.value_or("") == "Pure" && s.conflictDiff) {
        changes.clear();
        for (const ChangeRecord &c : *s.conflictDiff)
            changes.push_back({c.line1, c.n1, c.line2, c.n2});
    }

    if (changes.empty()) {
        w.setEqLabel(QStringLiteral("="));
        if (startup::globals().autoclose) {
            // The name is copied for the later call. The panes stay empty on this path, and RunEnd
            // does the remaining clean-up.
            const std::string name = w.nameString();
            QTimer::singleShot(0, &w, [name] {
                if (providers().windows.closeWindow)
                    providers().windows.closeWindow(name);
            });
            return;
        }
    } else {
        w.setEqLabel(QStringLiteral(" "));
    }
    toolkit::flushDisplay(&w);

    engine::ChannelOptions channel;
    channel.gz = s.gz == 1;
    auto in1 = std::make_unique<engine::TextReader>(s.leftFile.value_or(""), channel);
    auto in2 = std::make_unique<engine::TextReader>(s.rightFile.value_or(""), channel);
    if (table)
        fillTable(w, changes, *in1, *in2);
    else
        fillPanes(w, changes, *in1, *in2, channel);
    // The readers are closed before cleanupFiles undoes the preparations, which can include
    // temporary files they had open.
    in1.reset();
    in2.reset();

    drawMap(w, -1);
    if (!table && w.widgets().wLine2)
        w.widgets().wLine2->setTopLine(1);
    end.normalCursor();
    showDiff(w, 0);
    // Clears the mark left by a slow block; an "=" stays.
    if (w.eqLabel() == u"!")
        w.setEqLabel(QStringLiteral(" "));
    end.cleanupFiles();
    // The merge window opens after the clean-up, and not when the inputs turned out equal.
    if (w.eqLabel() != u"=" && (s.mode == "conflict" || !s.ancestorFile.empty()) &&
        providers().merge.openMergeWindow)
        providers().merge.openMergeWindow(w);
    schedulePrintAndExit(w);
}

} // namespace

void doDiff(DiffWindow &w)
{
    // Declared outside the try block, so its destructor runs after the handler: the reason for the
    // failure is shown first, then the preparations are undone.
    RunEnd end(w);
    try {
        runDiff(w, end);
    } catch (...) {
        failQuietPrint(w, showFailure(w));
    }
}

} // namespace kelvo::diffwin
