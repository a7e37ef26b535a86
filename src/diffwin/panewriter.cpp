/*
 * Turns rows of a comparison into appended, tagged text in up to four panes. Equal lines gather
 * per side in a batch that flush() hands over in one append; the functions that write any other
 * row call flush() first, then put() their text straight into the panes, so queued lines can't end
 * up below later rows. Tag lists come from one shared table. The number column is pure arithmetic:
 * appendLineNumber() fixes the width of each number, and both LineNumberText and numberOffset()
 * rely on that width to convert between byte offsets and numbers.
 */
#include "diffwin/panewriter.h"

#include "toolkit/textpane.h"

#include <algorithm>
#include <array>
#include <climits>
#include <iterator>

namespace kelvo::diffwin {

namespace {

constexpr int kKinds = static_cast<int>(std::size(detail::kKindNames));

// Tag lists built once: a fill appends millions of lines with the same few lists.
struct Tags
{
    // The lists are handed out by reference, and a Kind's integer value is the index into both
    // arrays, so it has to stay below kKinds.
    QStringList none;
    std::array<QString, kKinds> name;
    std::array<QStringList, kKinds> only; // {name}
    QStringList paddingChange, changeLast, new1Last, new2Last;

    Tags()
    {
        // The names have to be filled first: the combined lists below read them through tag().
        for (int k = 0; k < kKinds; ++k) {
            name[k] = kindTag(static_cast<Kind>(k));
            only[k] = QStringList{name[k]};
        }
        paddingChange = {tag(Kind::Padding), tag(Kind::Change)};
        changeLast = {tag(Kind::Change), tag(Kind::Last)};
        new1Last = {tag(Kind::New1), tag(Kind::Last)};
        new2Last = {tag(Kind::New2), tag(Kind::Last)};
    }
    const QString &tag(Kind k) const { return name[static_cast<int>(k)]; }
    const QStringList &of(Kind k) const { return only[static_cast<int>(k)]; }
};

const Tags &tags()
{
    static const Tags t;
    return t;
}

// Latin-1 is enough here, as the text holds only digits, spaces, a minus sign, a colon and a line
// feed.
QString numberText(int number)
{
    std::string s;
    appendLineNumber(s, number);
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

// Borrows the characters without copying, so the string must outlive the view.
QStringView view(const std::u16string &s)
{
    return QStringView(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

// "%3d: \n" without the cost of a formatted print: one append of a line built backwards.
void appendLineNumber(std::string &out, int number)
{
    char buf[24];
    char *const end = buf + sizeof buf;
    char *p = end;
    *--p = '\n';
    *--p = ' ';
    *--p = ':';
    char *const digitsEnd = p;
    // Negating in unsigned arithmetic keeps the smallest int defined, where -number would
    // overflow.
    unsigned v = number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
    // Runs at least once, so that 0 still gets a digit.
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (number < 0)
        *--p = '-';
    // The sign counts towards the three columns: 7 gives two spaces and "7", -5 gives one space
    // and "-5".
    while (digitsEnd - p < 3)
        *--p = ' ';
    out.append(p, size_t(end - p));
}

namespace {

// The numbers of d digits (d >= 3; 1 to 999 are padded to three) take d + 3 bytes each.
struct Decade
{
    std::uint64_t first;  // the first number
    std::uint64_t offset; // where it starts
    std::uint64_t width;  // bytes per number
};

// Decade of the numbers from 1 (d = 3), 1000 (d = 4), ... up to beyond any int.
const std::vector<Decade> &decades()
{
    static const std::vector<Decade> d = [] {
        std::vector<Decade> out{{1, 0, 6}};
        // The 999 numbers before 1000 take 6 bytes each, so 1000 starts at byte 5994 and takes 7.
        // These widths must match what appendLineNumber() writes, or every later offset is wrong.
        std::uint64_t first = 1000, offset = 999 * 6, width = 7;
        // The last entry starts at 10 to the power of 10, above the largest int, so each int from
        // 1 up lies in an entry with its own width.
        for (int digits = 4; digits <= 11; ++digits) {
            out.push_back({first, offset, width});
            offset += (first * 10 - first) * width;
            first *= 10;
            ++width;
        }
        return out;
    }();
    return d;
}

// Keeps no text and no state: each read works out the number at the offset and formats from there
// on.
class LineNumberText : public toolkit::TextSource
{
public:
    void read(std::uint64_t offset, std::size_t size, std::string &out) const override
    {
        out.clear();
        const std::vector<Decade> &d = decades();
        size_t k = 0;
        while (k + 1 < d.size() && d[k + 1].offset <= offset)
            ++k;
        // Offset 6000 falls in the second entry: 6 bytes past 5994 is still number 1000, with 6 of
        // its 7 bytes to skip.
        std::uint64_t number = d[k].first + (offset - d[k].offset) / d[k].width;
        size_t skip = size_t((offset - d[k].offset) % d[k].width);
        std::string line;
        // Stops at the largest int, so a read near or past that end gives fewer bytes than asked
        // for, or none.
        while (out.size() < size && number <= std::uint64_t(INT_MAX)) {
            line.clear();
            appendLineNumber(line, int(number));
            // Cuts the last line to the bytes still wanted; only the first line can start in its
            // middle.
            out.append(line, skip, size - out.size());
            skip = 0;
            ++number;
        }
    }
};

} // namespace

const std::shared_ptr<const toolkit::TextSource> &lineNumberText()
{
    static const std::shared_ptr<const toolkit::TextSource> text =
        std::make_shared<LineNumberText>();
    return text;
}

// The inverse of the lookup in read(), for numbers from 1 up; 0 or less would wrap around in the
// unsigned subtraction. 1002 gives 5994 + 2 * 7 = 6008.
std::uint64_t numberOffset(int number)
{
    const std::vector<Decade> &d = decades();
    size_t k = 0;
    while (k + 1 < d.size() && d[k + 1].first <= std::uint64_t(number))
        ++k;
    return d[k].offset + (std::uint64_t(number) - d[k].first) * d[k].width;
}

PaneWriter::PaneWriter(TextPane *lines1, TextPane *text1, TextPane *lines2, TextPane *text2,
                       BlockNumber block)
    : m_lines{lines1, lines2}, m_text{text1, text2}, m_block(std::move(block))
{
}

// The source is looked up when a batch is appended, not when a line is queued, so set it before
// queueing lines with offsets into it and keep it while they wait.
void PaneWriter::setSource(Side side, std::shared_ptr<const toolkit::TextSource> source)
{
    m_source[sideIndex(side)] = std::move(source);
}

void PaneWriter::put(TextPane *pane, QStringView text, const QStringList &tagList)
{
    if (pane)
        pane->append(text, tagList);
}

// Asks for the block number at each call but rebuilds the tag only when it has changed. The flag
// is needed because the first block may be 0, which equals the initial m_blockTagNumber while the
// tag is still empty.
const QString &PaneWriter::blockTag()
{
    const int block = m_block ? m_block() : 0;
    if (!m_hasBlockTag || block != m_blockTagNumber) {
        m_blockTag = diffwin::blockTag(block);
        m_blockTagNumber = block;
        m_hasBlockTag = true;
    }
    return m_blockTag;
}

QStringList PaneWriter::blockTags(Kind kind)
{
    return QStringList{blockTag(), tags().tag(kind)};
}

void PaneWriter::flush()
{
    for (const Side side : kSides) {
        Batch &b = m_batch[sideIndex(side)];
        if (b.numbers.empty())
            continue;
        if (TextPane *text = textPane(side)) {
            const std::shared_ptr<const toolkit::TextSource> &source = m_source[sideIndex(side)];
            // One line without an offset, or out of sequence, sets from to kNoOffset, and the
            // whole batch is then appended without a source.
            if (source && b.from != kNoOffset)
                text->appendUtf8(b.text, tags().of(Kind::Equal), source, b.from);
            else
                text->appendUtf8(b.text, tags().of(Kind::Equal));
        }
        if (TextPane *numbers = linePane(side)) {
            // Numbers 5, 6, 9 in one batch leave firstNumber at 0, since lineNumberText() has 7
            // after 6; the collected bytes are then used on their own.
            if (b.firstNumber > 0)
                numbers->appendUtf8(b.numbers, tags().of(Kind::Equal), lineNumberText(),
                                    numberOffset(b.firstNumber));
            else
                numbers->appendUtf8(b.numbers, tags().of(Kind::Equal));
        }
        // Emptying the text also makes queueEqual() start a new run of offsets and numbers. It
        // happens even where a pane is missing, so the batch can't grow without end.
        b.text.clear();
        b.numbers.clear();
    }
}

void PaneWriter::equalLine(Side side, int number, QStringView line)
{
    flush();
    const QStringList &t = tags().of(Kind::Equal);
    putText(side, line, t);
    putText(side, u"\n", t);
    putLines(side, numberText(number), t);
}

void PaneWriter::blockLine(Side side, int number, QStringView line, Kind kind)
{
    flush();
    const QStringList &t = tags().of(kind);
    putText(side, line, t);
    putText(side, u"\n", t);
    putLines(side, numberText(number), blockTags(kind));
}

void PaneWriter::changedPair(int number1, int number2, const std::vector<std::u16string> &pieces,
                             bool markLast)
{
    flush();
    const QStringList numberTags = blockTags(Kind::Change);
    putLines(Side::Left, numberText(number1), numberTags);
    putLines(Side::Right, numberText(number2), numberTags);
    const Tags &t = tags();
    const size_t pairs = pieces.size() / 2;
    // With five pairs the odd ones are 1 and 3, so this ends at 3. Without an odd pair it stays at
    // pairs, an index the loop below never reaches, and nothing is tagged last.
    size_t lastDiff = pairs; // index of the last differing pair
    for (size_t k = 1; k < pairs; k += 2)
        lastDiff = k;
    for (size_t k = 0; k < pairs; ++k) {
        const std::u16string &left = pieces[2 * k], &right = pieces[2 * k + 1];
        if (k % 2 == 0) {
            putText(Side::Left, view(left), t.none);
            putText(Side::Right, view(right), t.none);
            continue;
        }
        const bool last = markLast && k == lastDiff;
        // A piece only one side has is written to that side alone; the other pane gets nothing for
        // it.
        if (left.empty()) {
            putText(Side::Right, view(right), last ? t.new2Last : t.of(Kind::New2));
        } else if (right.empty()) {
            putText(Side::Left, view(left), last ? t.new1Last : t.of(Kind::New1));
        } else {
            const QStringList &c = last ? t.changeLast : t.of(Kind::Change);
            putText(Side::Left, view(left), c);
            putText(Side::Right, view(right), c);
        }
    }
    putText(Side::Left, u"\n", t.none);
    putText(Side::Right, u"\n", t.none);
}

void PaneWriter::aloneLine(Side side, int number, QStringView line)
{
    flush();
    putLines(side, numberText(number), blockTags(Kind::Change));
    const QStringList &t = tags().of(newKind(side));
    putText(side, line, t);
    putText(side, u"\n", t);
}

void PaneWriter::rewrappedLine(Side side, int number, QStringView line, bool marked)
{
    flush();
    // Text and line feed share the same empty tag list, so one append does for both.
    putText(side, line.toString() + u'\n', tags().none);
    putLines(side, numberText(number), marked ? blockTags(Kind::Change) : QStringList{blockTag()});
}

void PaneWriter::emptyLine(Side side)
{
    flush();
    putLines(side, u"\n", QStringList{blockTag()});
    putText(side, u"\n", tags().of(Kind::Padding));
}

void PaneWriter::changePadding(Side side)
{
    flush();
    putText(side, u"\n", tags().paddingChange);
    putLines(side, u"\n", QStringList{blockTag()});
}

void PaneWriter::elisionLine(Side side)
{
    flush();
    putLines(side, u"*****\n", tags().none);
    putText(side, u"\n", tags().of(Kind::Padding));
}

void PaneWriter::noticeLine(QStringView message)
{
    flush();
    const QString row = message.toString() + u'\n';
    putText(Side::Left, row, tags().none);
    putText(Side::Right, row, tags().none);
    putLines(Side::Left, u"\n", tags().none);
    putLines(Side::Right, u"\n", tags().none);
}

void PaneWriter::patchLine(Side side, QStringView text)
{
    flush();
    const QStringList &t = tags().of(Kind::Patch);
    putText(side, text, t);
    putText(side, u"\n", t);
    putLines(side, u"\n", blockTags(Kind::Patch));
}

void PaneWriter::padToSameLength()
{
    // Queued lines are not yet in the panes, so lineCount() would miss them without this.
    flush();
    TextPane *const panes[] = {m_lines[0], m_text[0], m_lines[1], m_text[1]};
    int longest = 0;
    for (TextPane *p : panes)
        if (p)
            longest = std::max(longest, p->lineCount());
    for (TextPane *p : panes) {
        if (!p || p->lineCount() >= longest)
            continue;
        // One append of as many line feeds as are missing: a pane of 10 lines beside one of 12
        // gets two.
        p->append(QString(longest - p->lineCount(), u'\n'), tags().of(Kind::Padding));
    }
}

} // namespace kelvo::diffwin
