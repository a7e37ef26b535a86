/*
 * Stores text as an array of small line records, each pointing to its bytes in a chunk or an
 * outside source and to a shared format that lists its tag sets. Tag sets and formats are
 * interned, so equal ones share an id and tagging a line changes only its format number. Edits go
 * through rawInsert and rawRemove, which rewrite the touched lines, shift the marks and may
 * compact the chunks; insertFragment and remove also record them for undo. append builds an
 * unfinished last line in m_open, and reading a line calls flush to store it first.
 */
#include "toolkit/textmodel.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace kelvo::toolkit {

namespace {

constexpr quint32 kChunkSize = 4u << 20;

// Branch-free, so that the compiler vectorises it.
bool isAscii(const char *p, size_t n)
{
    unsigned char high = 0;
    for (size_t i = 0; i < n; ++i)
        high |= static_cast<unsigned char>(p[i]);
    return high < 0x80;
}

// Merges adjacent runs of one set and drops empty ones.
void normalizeRuns(std::vector<TagRun> &runs)
{
    // The runs must come in order of start, since each is compared only with the last one kept:
    // [0, 3) and [3, 6) of one set become [0, 6). Set 0 means no tags and is left as a gap.
    std::vector<TagRun> out;
    out.reserve(runs.size());
    for (const TagRun &r : runs) {
        if (r.set == 0 || r.end <= r.start)
            continue;
        if (!out.empty() && out.back().set == r.set && out.back().end == r.start)
            out.back().end = r.end;
        else
            out.push_back(r);
    }
    runs.swap(out);
}

// Columns c1 up to c2 of d, with the runs clipped and moved to the new start: a run [2, 8) cut to
// columns 4 to 6 becomes [0, 2). The line end is left for the caller to set.
LineData sliceLine(const LineData &d, int c1, int c2)
{
    LineData out;
    out.text = d.text.mid(c1, c2 - c1);
    for (const TagRun &r : d.runs) {
        int s = std::max(r.start, c1), e = std::min(r.end, c2);
        if (s < e)
            out.runs.push_back({s - c1, e - c1, r.set});
    }
    return out;
}

// a := a followed by b; the line end is b's.
void concatLine(LineData &a, const LineData &b)
{
    // Taken before the text grows, as b's columns move by a's old length. normalizeRuns then joins
    // runs that meet at the seam, such as [0, 3) and a shifted [3, 5) of one set.
    int shift = int(a.text.size());
    a.text += b.text;
    for (const TagRun &r : b.runs)
        a.runs.push_back({r.start + shift, r.end + shift, r.set});
    normalizeRuns(a.runs);
    a.hasNewline = b.hasNewline;
    a.newlineSet = b.newlineSet;
}

// a followed by b: a's last line continues with b's first line.
Fragment joinFragments(const Fragment &a, const Fragment &b)
{
    // Fragments of n and m lines give n + m - 1 lines. Both need at least one line for back() and
    // front().
    Fragment out = a;
    concatLine(out.lines.back(), b.lines.front());
    out.lines.insert(out.lines.end(), b.lines.begin() + 1, b.lines.end());
    return out;
}

// Where f ends when placed at `at`: the single line "ab" at {3, 4} ends at {3, 6}, while "ab" and
// "xyz" on two lines end at {4, 3}, since the last line starts at column 0.
TextPos fragmentEnd(TextPos at, const Fragment &f)
{
    if (f.lines.size() == 1)
        return {at.line, at.col + int(f.lines[0].text.size())};
    return {at.line + int(f.lines.size()) - 1, int(f.lines.back().text.size())};
}

} // namespace

SetId LineData::setAt(int col) const
{
    if (col >= text.size())
        return hasNewline ? newlineSet : 0;
    for (const TagRun &r : runs)
        if (col >= r.start && col < r.end)
            return r.set;
    return 0;
}

QString Fragment::plainText() const
{
    QString s;
    for (const LineData &l : lines) {
        s += l.text;
        if (l.hasNewline)
            s += QLatin1Char('\n');
    }
    return s;
}

TextModel::TextModel()
{
    // Id 0 is the empty set, format 0 has no tags, and the text starts with one empty line. The
    // key given to format 0 is the one internFormat builds for it: a newline set of four zero
    // bytes and no spans.
    m_sets.push_back({});
    m_setIndex[{}] = 0;
    m_formats.push_back(Format{});
    m_formatIndex[std::string(4, '\0')] = 0;
    m_lines.push_back(Line{});
}

TextModel::~TextModel() = default;

// --- tag sets -------------------------------------------------------------------------------

SetId TextModel::internSet(std::vector<int> tagIds)
{
    // Sorting and dropping duplicates gives each set one form: {3, 1, 3} and {1, 3} get the same
    // id. setHas and setIntersection also depend on the sorted order.
    std::sort(tagIds.begin(), tagIds.end());
    tagIds.erase(std::unique(tagIds.begin(), tagIds.end()), tagIds.end());
    auto it = m_setIndex.find(tagIds);
    if (it != m_setIndex.end())
        return it->second;
    SetId id = SetId(m_sets.size());
    m_sets.push_back(tagIds);
    m_setIndex.emplace(std::move(tagIds), id);
    return id;
}

SetId TextModel::setWith(SetId set, int tag)
{
    if (setHas(set, tag))
        return set;
    std::vector<int> v = m_sets[set];
    v.push_back(tag);
    return internSet(std::move(v));
}

SetId TextModel::setWithout(SetId set, int tag)
{
    if (!setHas(set, tag))
        return set;
    std::vector<int> v = m_sets[set];
    v.erase(std::remove(v.begin(), v.end(), tag), v.end());
    return internSet(std::move(v));
}

SetId TextModel::setIntersection(SetId a, SetId b)
{
    if (a == b)
        return a;
    std::vector<int> v;
    std::set_intersection(m_sets[a].begin(), m_sets[a].end(), m_sets[b].begin(), m_sets[b].end(),
                          std::back_inserter(v));
    return internSet(std::move(v));
}

bool TextModel::setHas(SetId set, int tag) const
{
    const auto &v = m_sets[set];
    return std::binary_search(v.begin(), v.end(), tag);
}

// --- storage --------------------------------------------------------------------------------

char *TextModel::reserve(quint32 bytes, quint32 &chunk, quint32 &off)
{
    // Starts a new chunk when the bytes do not fit into the one being filled, whose rest then
    // stays unused. A request above 4 MiB gets a chunk of its own size. m_fillChunk is kept as an
    // index because windows of sources may be added to m_chunks behind it.
    if (m_fillChunk == kNoChunk || m_chunks[m_fillChunk].cap - m_chunks[m_fillChunk].used < bytes) {
        Chunk c;
        c.cap = std::max(kChunkSize, bytes);
        c.data.reset(new char[c.cap]);
        m_chunks.push_back(std::move(c));
        m_fillChunk = quint32(m_chunks.size() - 1);
    }
    Chunk &c = m_chunks[m_fillChunk];
    chunk = m_fillChunk;
    off = c.used;
    c.used += bytes;
    return c.data.get() + off;
}

TextModel::Line TextModel::storeText(QStringView text, quint32 fmt)
{
    Line l;
    l.fmt = fmt;
    const qsizetype n = text.size();
    // An empty line takes no storage. Its chunk number means nothing, so the length must be
    // checked before the chunk is used, as decodeText and maybeCompact do.
    if (n == 0)
        return l;
    // Branch-free loops, so that the compiler vectorises the common ASCII case.
    const char16_t *src = reinterpret_cast<const char16_t *>(text.data());
    char16_t all = 0;
    for (qsizetype i = 0; i < n; ++i)
        all |= src[i];
    if (all < 0x80) {
        char *p = reserve(quint32(n), l.chunk, l.off);
        int tabs = 0;
        for (qsizetype i = 0; i < n; ++i) {
            p[i] = char(src[i]);
            tabs += src[i] == u'\t';
        }
        l.bytes = quint32(n) | kAscii;
        // A tab counts as 8 columns, one in n and 7 more: "a", a tab and "b" give 3 + 7 = 10.
        // Removing text does not lower the maximum; clear resets it.
        m_maxCols = std::max(m_maxCols, int(n) + 7 * tabs);
    } else {
        QByteArray u = text.toUtf8();
        char *p = reserve(quint32(u.size()), l.chunk, l.off);
        std::memcpy(p, u.constData(), size_t(u.size()));
        l.bytes = quint32(u.size());
        m_maxCols = std::max(m_maxCols, int(n) + 7 * int(text.count(QLatin1Char('\t'))));
    }
    return l;
}

TextModel::Line TextModel::storeAscii(const char *text, quint32 bytes, bool tabs, quint32 fmt)
{
    Line l;
    l.fmt = fmt;
    std::memcpy(reserve(bytes, l.chunk, l.off), text, bytes);
    l.bytes = bytes | kAscii;
    int width = int(bytes);
    if (tabs)
        width += 7 * int(std::count(text, text + bytes, '\t'));
    m_maxCols = std::max(m_maxCols, width);
    return l;
}

quint32 TextModel::sourceChunk(const std::shared_ptr<const TextSource> &source,
                               std::uint64_t base)
{
    for (size_t i = m_chunks.size(); i-- > 0;)
        if (m_chunks[i].source == source && m_chunks[i].base == base)
            return quint32(i);
    Chunk c;
    c.source = source;
    c.base = base;
    m_chunks.push_back(std::move(c));
    return quint32(m_chunks.size() - 1);
}

// Only counts the bytes as garbage; they stay in the chunk until maybeCompact copies the lines in
// use out of it. Callers then replace or erase the record, or its bytes would be counted twice.
void TextModel::release(const Line &l)
{
    if (isOwned(l))
        m_garbage += l.bytes & ~kAscii;
}

QString TextModel::decodeText(const Line &l) const
{
    quint32 n = l.bytes & ~kAscii;
    if (n == 0)
        return {};
    const Chunk &c = m_chunks[l.chunk];
    const char *p = c.data.get() + l.off;
    if (c.source) {
        c.source->read(c.base + l.off, n, m_readBuffer);
        p = m_readBuffer.data();
        n = quint32(m_readBuffer.size()); // shorter when the source lost its end
    }
    if (l.bytes & kAscii)
        return QString::fromLatin1(p, qsizetype(n));
    return QString::fromUtf8(p, qsizetype(n));
}

quint32 TextModel::internFormat(Format &&f)
{
    std::string &key = m_keyBuffer; // reused: no allocation per stored line
    // The key is the newline set followed by the spans as raw bytes, 12 for each, so two spans
    // make 28 bytes. Span must therefore stay 12 bytes without padding.
    key.resize(4 + 12 * f.spans.size());
    std::memcpy(key.data(), &f.nl, 4);
    if (!f.spans.empty())
        std::memcpy(key.data() + 4, f.spans.data(), 12 * f.spans.size());
    auto it = m_formatIndex.find(key);
    if (it != m_formatIndex.end())
        return it->second;
    quint32 id = quint32(m_formats.size());
    m_formats.push_back(std::move(f));
    m_formatIndex.emplace(key, id);
    return id;
}

// Turns a line's runs into a format. A run that reaches the text end is written with kToEnd, so
// that lines of different length share one format: [0, 5) on 5 characters and [0, 9) on 9 both
// become 0 to kToEnd.
quint32 TextModel::internFormat(const LineData &d)
{
    const SetId nl = d.hasNewline ? d.newlineSet : 0;
    if (d.runs.empty())
        return fullFormat(0, nl);
    const int len = int(d.text.size());
    if (d.runs.size() == 1 && d.runs[0].start == 0 && d.runs[0].end >= len)
        return fullFormat(d.runs[0].set, nl);
    Format f;
    f.nl = nl;
    f.spans.reserve(d.runs.size());
    for (const TagRun &r : d.runs) {
        if (r.set == 0 || r.end <= r.start)
            continue;
        f.spans.push_back({quint32(r.start), r.end >= len ? kToEnd : quint32(r.end), r.set});
    }
    return internFormat(std::move(f));
}

quint32 TextModel::fullFormat(SetId runSet, SetId nl)
{
    quint64 key = (quint64(runSet) << 32) | nl;
    // A fill asks for the same pair again and again, so the last answer is tried before the map.
    // Format 0 marks this answer as empty, which the key cannot do, since 0 is also the key of an
    // untagged line.
    if (key == m_lastFullKey && m_lastFullFormat != 0)
        return m_lastFullFormat;
    auto it = m_fullFormats.find(key);
    quint32 id;
    if (it != m_fullFormats.end()) {
        id = it->second;
    } else {
        Format f;
        f.nl = nl;
        if (runSet)
            f.spans.push_back({0, kToEnd, runSet});
        id = internFormat(std::move(f));
        m_fullFormats.emplace(key, id);
    }
    m_lastFullKey = key;
    m_lastFullFormat = id;
    return id;
}

TextModel::Line TextModel::store(const LineData &d)
{
    return storeText(d.text, internFormat(d));
}

void TextModel::maybeCompact()
{
    // The sum includes the garbage still in the chunks. Compaction waits for at least 8 MiB of
    // garbage that is also at least half of the sum: 9 MiB of 20 is left alone, 10 of 20 is
    // compacted.
    size_t live = 0;
    for (const Chunk &c : m_chunks)
        live += c.used;
    if (m_garbage < (8u << 20) || m_garbage * 2 < live)
        return;
    std::vector<Chunk> old;
    old.swap(m_chunks);
    m_fillChunk = kNoChunk;
    m_garbage = 0;
    // Windows of sources hold no garbage: they move over as they are.
    std::vector<quint32> moved(old.size(), kNoChunk);
    for (size_t i = 0; i < old.size(); ++i) {
        if (old[i].source) {
            moved[i] = quint32(m_chunks.size());
            m_chunks.push_back(std::move(old[i]));
        }
    }
    for (Line &l : m_lines) {
        quint32 n = l.bytes & ~kAscii;
        if (n == 0)
            continue;
        if (moved[l.chunk] != kNoChunk) {
            l.chunk = moved[l.chunk];
            continue;
        }
        // Taken before reserve, which overwrites l.chunk and l.off with the new place. The old
        // bytes live in `old` until the method ends.
        const char *src = old[l.chunk].data.get() + l.off;
        char *dst = reserve(n, l.chunk, l.off);
        std::memcpy(dst, src, n);
    }
}

void TextModel::flush() const
{
    if (!m_hasOpen)
        return;
    // Changes the storage in a const method, though the text that callers see stays the same. The
    // open line is the last one, so it is stored without a line end. A later append must read it
    // back and release this copy, so reading between small appends costs a copy each time.
    auto *self = const_cast<TextModel *>(this);
    LineData d = std::move(self->m_open);
    self->m_open = LineData{};
    self->m_hasOpen = false;
    d.hasNewline = false;
    d.newlineSet = 0;
    self->m_lines.back() = self->store(d);
}

int TextModel::maxColumns() const
{
    flush();
    return m_maxCols;
}

size_t TextModel::memoryUse() const
{
    flush();
    size_t n = m_lines.size() * sizeof(Line);
    for (const Chunk &c : m_chunks)
        n += c.cap;
    for (const Format &f : m_formats)
        n += sizeof(Format) + f.spans.capacity() * sizeof(Span);
    return n;
}

// --- reading --------------------------------------------------------------------------------

int TextModel::lineLength(int line) const
{
    flush();
    if (line < 1 || line > lineCount())
        return 0;
    const Line &l = m_lines[size_t(line - 1)];
    // An ASCII line has as many characters as bytes, so its length needs no read; another line is
    // decoded to count its UTF-16 units.
    if (l.bytes & kAscii)
        return int(l.bytes & ~kAscii);
    return int(decodeText(l).size());
}

QString TextModel::lineText(int line) const
{
    flush();
    if (line < 1 || line > lineCount())
        return {};
    return decodeText(m_lines[size_t(line - 1)]);
}

LineData TextModel::lineData(int line) const
{
    flush();
    return rawLineData(line);
}

LineData TextModel::rawLineData(int line) const
{
    if (line < 1 || line > lineCount())
        return {};
    const Line &l = m_lines[size_t(line - 1)];
    LineData d;
    d.text = decodeText(l);
    // Whether a line has an end follows from its place alone: the last line has none, whatever its
    // format holds.
    d.hasNewline = line < lineCount();
    const Format &f = m_formats[l.fmt];
    d.newlineSet = d.hasNewline ? f.nl : 0;
    const int len = int(d.text.size());
    for (const Span &s : f.spans) {
        // Cut to the present length, since a source may return less text than when the line was
        // stored.
        int end = s.end == kToEnd ? len : std::min(int(s.end), len);
        if (int(s.start) < end)
            d.runs.push_back({int(s.start), end, s.set});
    }
    return d;
}

SetId TextModel::newlineSet(int line) const
{
    flush();
    if (line < 1 || line >= lineCount())
        return 0;
    return m_formats[m_lines[size_t(line - 1)].fmt].nl;
}

SetId TextModel::setAt(TextPos pos) const
{
    pos = clamp(pos);
    return lineData(pos.line).setAt(pos.col);
}

TextPos TextModel::endPos() const
{
    return {lineCount(), lineLength(lineCount())};
}

// Turns a position into a valid one: a line below 1 gives the start of the text, a line past the
// last gives its end, and the column is limited to the line. A range up to the line after the
// last, column 0, thus reaches the end of the text.
TextPos TextModel::clamp(TextPos pos) const
{
    if (pos.line < 1)
        return {1, 0};
    if (pos.line > lineCount())
        return endPos();
    pos.col = std::clamp(pos.col, 0, lineLength(pos.line));
    return pos;
}

QString TextModel::text(TextPos from, TextPos to) const
{
    from = clamp(from);
    to = clamp(to);
    if (!(from < to))
        return {};
    QString out;
    for (int line = from.line; line <= to.line; ++line) {
        QString t = lineText(line);
        int c1 = line == from.line ? from.col : 0;
        // A range that ends at column 0 takes in the line end before it: {1, 2} to {2, 0} in
        // "abcd" gives "cd" and a newline.
        int c2 = line == to.line ? to.col : int(t.size());
        out += QStringView(t).mid(c1, c2 - c1);
        if (line < to.line)
            out += QLatin1Char('\n');
    }
    return out;
}

Fragment TextModel::fragment(TextPos from, TextPos to) const
{
    from = clamp(from);
    to = clamp(to);
    Fragment f;
    if (!(from < to))
        return f;
    f.lines.clear();
    for (int line = from.line; line <= to.line; ++line) {
        LineData d = lineData(line);
        int c1 = line == from.line ? from.col : 0;
        int c2 = line == to.line ? to.col : int(d.text.size());
        LineData piece = sliceLine(d, c1, c2);
        if (line < to.line) {
            piece.hasNewline = true;
            piece.newlineSet = d.newlineSet;
        }
        f.lines.push_back(std::move(piece));
    }
    return f;
}

bool TextModel::formatHasTag(quint32 fmt, int tag) const
{
    // A stored format does not change, so an answer holds until clear drops the formats and this
    // memo together.
    quint64 key = (quint64(fmt) << 32) | quint32(tag);
    auto it = m_formatTagMemo.find(key);
    if (it != m_formatTagMemo.end())
        return it->second;
    const Format &f = m_formats[fmt];
    bool has = setHas(f.nl, tag);
    for (const Span &s : f.spans)
        has = has || setHas(s.set, tag);
    m_formatTagMemo.emplace(key, has);
    return has;
}

bool TextModel::lineHasTag(int line, int tag) const
{
    flush();
    if (line < 1 || line > lineCount())
        return false;
    return formatHasTag(m_lines[size_t(line - 1)].fmt, tag);
}

void TextModel::noteTags(SetId set, int firstLine, int lastLine)
{
    // m_tagLines holds the first and last line a tag may be on; first is 0 for no line, as lines
    // count from 1. The spans only widen, and removing a tag leaves them, so for tagRanges they
    // are a bound and not an exact answer. rawInsert and rawRemove move lines and make them
    // invalid until clear.
    if (!m_tagLinesValid || set == 0)
        return;
    for (int tag : m_sets[set]) {
        if (size_t(tag) >= m_tagLines.size())
            m_tagLines.resize(size_t(tag) + 1, {0, 0});
        auto &span = m_tagLines[size_t(tag)];
        if (span.first == 0 || firstLine < span.first)
            span.first = firstLine;
        span.second = std::max(span.second, lastLine);
    }
}

std::vector<TextRange> TextModel::tagRanges(int tag) const
{
    flush();
    std::vector<TextRange> out;
    int first = 1, last = lineCount();
    if (m_tagLinesValid) {
        if (size_t(tag) >= m_tagLines.size() || m_tagLines[size_t(tag)].first == 0)
            return out;
        first = m_tagLines[size_t(tag)].first;
        last = std::min(last, m_tagLines[size_t(tag)].second);
    }
    // Joins a piece that starts where the last one ended, so a tag that runs through a line end
    // gives one range: {1, 0} to {2, 0} and {2, 0} to {2, 3} become {1, 0} to {2, 3}.
    auto addPiece = [&out](TextPos a, TextPos b) {
        if (!out.empty() && out.back().to == a)
            out.back().to = b;
        else
            out.push_back({a, b});
    };
    for (int line = first; line <= last; ++line) {
        if (!formatHasTag(m_lines[size_t(line - 1)].fmt, tag))
            continue;
        LineData d = lineData(line);
        for (const TagRun &r : d.runs)
            if (setHas(r.set, tag))
                addPiece({line, r.start}, {line, r.end});
        if (d.hasNewline && setHas(d.newlineSet, tag))
            addPiece({line, int(d.text.size())}, {line + 1, 0});
    }
    return out;
}

// --- editing --------------------------------------------------------------------------------

void TextModel::clear()
{
    // Formats and tag sets of the old text go too, so that a pane refilled again and again
    // does not grow.
    m_sets.resize(1);
    // New set and format ids start again from 1, so each table that holds such numbers must be
    // emptied with them; a memo entry left behind would give new lines the tags of the old text.
    m_setIndex.clear();
    m_setIndex[{}] = 0;
    m_formats.resize(1);
    m_formatIndex.clear();
    m_formatIndex[std::string(4, '\0')] = 0;
    m_fullFormats.clear();
    m_lastFullKey = 0;
    m_lastFullFormat = 0;
    m_formatTagMemo.clear();
    m_tagOpMemo.clear();
    m_tagLines.clear();
    m_tagLinesValid = true;
    m_lines.assign(1, Line{});
    m_open = LineData{};
    m_hasOpen = false;
    m_chunks.clear();
    m_fillChunk = kNoChunk;
    m_readBuffer = std::string();
    m_garbage = 0;
    m_maxCols = 0;
    for (auto &m : m_marks)
        m.second.pos = {1, 0};
    clearUndo();
}

void TextModel::append(QStringView text, SetId set)
{
    if (text.isEmpty())
        return;
    // With undo on, the text must pass through insert to be recorded; the direct path below
    // records nothing.
    if (m_undoOn) {
        insert(endPos(), text, set);
        return;
    }
    // No reader is called here, so that a line built from several pieces stays open.
    const Line &lastLine = m_lines.back();
    // The end before the append, from which shiftMarksInsert moves the marks below. An open line's
    // length comes from m_open, as its record in m_lines is empty meanwhile.
    const TextPos oldEnd{lineCount(), m_hasOpen ? int(m_open.text.size())
                                                : ((lastLine.bytes & kAscii)
                                                       ? int(lastLine.bytes & ~kAscii)
                                                       : int(decodeText(lastLine).size()))};
    qsizetype start = 0;
    for (;;) {
        const qsizetype nl = text.indexOf(QLatin1Char('\n'), start);
        const QStringView piece = nl < 0 ? text.mid(start) : text.mid(start, nl - start);
        const bool hasNl = nl >= 0;
        noteTags(set, lineCount(), lineCount());
        Line &cur = m_lines.back();
        if (hasNl && !m_hasOpen && (cur.bytes & ~kAscii) == 0 && cur.fmt == 0) {
            // A whole line at once: the fast path of a fill.
            cur = storeText(piece, fullFormat(piece.isEmpty() ? 0 : set, set));
        } else {
            if (!m_hasOpen) {
                // A last line stored earlier, for instance by flush, is read back so that the new
                // piece continues it. Its stored bytes become garbage, and the record stays empty
                // until the line is stored again.
                if ((cur.bytes & ~kAscii) != 0 || cur.fmt != 0)
                    m_open = rawLineData(lineCount()); // else m_open is empty already
                release(cur);
                cur = Line{};
                m_hasOpen = true;
            }
            if (!piece.isEmpty()) {
                const int c = int(m_open.text.size());
                m_open.text += piece;
                const int e = int(m_open.text.size());
                if (set) {
                    if (!m_open.runs.empty() && m_open.runs.back().set == set &&
                        m_open.runs.back().end == c)
                        m_open.runs.back().end = e;
                    else
                        m_open.runs.push_back({c, e, set});
                }
            }
            if (hasNl) {
                m_open.hasNewline = true;
                m_open.newlineSet = set;
                cur = store(m_open);
                m_open.text.resize(0); // keeps the buffer for the next line
                m_open.runs.clear();
                m_open.hasNewline = false;
                m_open.newlineSet = 0;
                m_hasOpen = false;
            }
        }
        if (!hasNl)
            break;
        m_lines.push_back(Line{});
        start = nl + 1;
        if (start >= text.size())
            break;
    }
    if (!m_marks.empty()) {
        const int endCol = m_hasOpen ? int(m_open.text.size()) : 0;
        shiftMarksInsert(oldEnd, {lineCount(), endCol});
    }
}

void TextModel::appendUtf8(std::string_view text, SetId set)
{
    if (text.empty())
        return;
    const Line &last = m_lines.back();
    // These cases need the general path: edits to be recorded, a last line that already holds
    // something, or text whose last piece has no newline. The last test also ensures that memchr
    // below finds a newline for each line.
    if (m_undoOn || m_hasOpen || (last.bytes & ~kAscii) != 0 || last.fmt != 0 ||
        text.back() != '\n') {
        append(QString::fromUtf8(text.data(), qsizetype(text.size())), set);
        return;
    }
    // Every line is whole and the last line is empty and untagged: each line is stored as
    // append's fast path stores it.
    const int firstLine = lineCount();
    const quint32 emptyFmt = fullFormat(0, set);
    const quint32 fullFmt = fullFormat(set, set);
    const char *p = text.data();
    const char *const end = p + text.size();
    const bool ascii = isAscii(p, text.size());
    const bool tabs = std::memchr(p, '\t', text.size()) != nullptr;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const quint32 n = quint32(nl - p);
        if (n == 0)
            m_lines.back() = Line{0, 0, 0, emptyFmt};
        else if (ascii || isAscii(p, n))
            m_lines.back() = storeAscii(p, n, tabs, fullFmt);
        else
            m_lines.back() = storeText(QString::fromUtf8(p, qsizetype(n)), fullFmt);
        m_lines.push_back(Line{});
        p = nl + 1;
    }
    noteTags(set, firstLine, lineCount() - 1);
    if (!m_marks.empty())
        shiftMarksInsert({firstLine, 0}, {lineCount(), 0});
}

void TextModel::appendUtf8(std::string_view text, SetId set,
                           std::shared_ptr<const TextSource> source, std::uint64_t offset)
{
    if (text.empty())
        return;
    const Line &last = m_lines.back();
    // Without a source the text is copied by the other appendUtf8. With one, `text` must be the
    // source's bytes from `offset` on: the length and the ASCII flag are taken from it here, but
    // the line is later read from the source.
    if (!source || m_undoOn || m_hasOpen || (last.bytes & ~kAscii) != 0 || last.fmt != 0 ||
        text.back() != '\n') {
        appendUtf8(text, set);
        return;
    }
    // As the fast path of appendUtf8, with the text left in the source. A line's place in the
    // source is split into a window (a chunk) and an offset in it.
    constexpr int kWindowBits = 31;
    const int firstLine = lineCount();
    const quint32 emptyFmt = fullFormat(0, set);
    const quint32 fullFmt = fullFormat(set, set);
    const char *const begin = text.data();
    const char *p = begin;
    const char *const end = p + text.size();
    std::uint64_t windowBase = UINT64_MAX;
    quint32 window = 0;
    const bool allAscii = isAscii(p, text.size());
    const bool tabs = std::memchr(p, '\t', text.size()) != nullptr;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const quint32 n = quint32(nl - p);
        if (n == 0) {
            m_lines.back() = Line{0, 0, 0, emptyFmt};
        } else {
            const std::uint64_t at = offset + std::uint64_t(p - begin);
            // A window spans 2^31 bytes, so that the offset in it fits 32 bits: byte 5000000000
            // lies in the window at 4294967296, at offset 705032704. Only a line's start picks its
            // window; the line may run past the window's end.
            const std::uint64_t base = at >> kWindowBits << kWindowBits;
            if (base != windowBase) {
                window = sourceChunk(source, base);
                windowBase = base;
            }
            const bool ascii = allAscii || isAscii(p, n);
            int width = ascii ? int(n) : int(QString::fromUtf8(p, qsizetype(n)).size());
            if (tabs)
                width += 7 * int(std::count(p, p + n, '\t'));
            m_maxCols = std::max(m_maxCols, width);
            m_lines.back() = Line{window, quint32(at - base), n | (ascii ? kAscii : 0), fullFmt};
        }
        m_lines.push_back(Line{});
        p = nl + 1;
    }
    noteTags(set, firstLine, lineCount() - 1);
    if (!m_marks.empty())
        shiftMarksInsert({firstLine, 0}, {lineCount(), 0});
}

TextPos TextModel::insert(TextPos at, QStringView text, SetId set)
{
    // Splits the text at its newlines into lines of one set. The last piece has no line end, so
    // "a" with a newline gives two lines, the second one empty.
    Fragment f;
    f.lines.clear();
    qsizetype start = 0;
    for (;;) {
        qsizetype nl = text.indexOf(QLatin1Char('\n'), start);
        LineData d;
        d.text = (nl < 0 ? text.mid(start) : text.mid(start, nl - start)).toString();
        if (set && !d.text.isEmpty())
            d.runs.push_back({0, int(d.text.size()), set});
        d.hasNewline = nl >= 0;
        d.newlineSet = d.hasNewline ? set : 0;
        f.lines.push_back(std::move(d));
        if (nl < 0)
            break;
        start = nl + 1;
    }
    return insertFragment(at, f);
}

TextPos TextModel::insertFragment(TextPos at, const Fragment &frag)
{
    at = clamp(at);
    if (frag.isEmpty())
        return at;
    TextPos end = rawInsert(at, frag);
    record(Edit{true, at, end, frag}, m_mergeTyping);
    return end;
}

void TextModel::remove(TextPos from, TextPos to)
{
    from = clamp(from);
    to = clamp(to);
    if (!(from < to))
        return;
    // Copied before rawRemove drops it, and only when undo will need it. The recorded end equals
    // the start, as the removed text takes no room afterwards.
    Fragment f;
    if (m_undoOn)
        f = fragment(from, to);
    rawRemove(from, to);
    record(Edit{false, from, from, std::move(f)}, m_mergeTyping);
}

TextPos TextModel::rawInsert(TextPos at, const Fragment &frag)
{
    // Neither this nor rawRemove records the edit, so undo and redo can call them without adding
    // steps. The noted tag lines become invalid because the lines below may move.
    m_tagLinesValid = false;
    LineData cur = lineData(at.line);
    const int len = int(cur.text.size());
    LineData right = sliceLine(cur, at.col, len);
    right.hasNewline = cur.hasNewline;
    right.newlineSet = cur.newlineSet;
    LineData first = sliceLine(cur, 0, at.col);
    const size_t k = frag.lines.size();

    std::vector<Line> fresh;
    fresh.reserve(k);
    if (k == 1) {
        LineData mid = frag.lines[0];
        concatLine(first, mid);
        concatLine(first, right);
        fresh.push_back(store(first));
    } else {
        // The text before `at` continues with the first new line, and the rest follows the last
        // one and keeps the old line end. A newline inserted in the middle of "abcd" gives "ab"
        // and "cd".
        concatLine(first, frag.lines[0]);
        first.hasNewline = true;
        fresh.push_back(store(first));
        for (size_t i = 1; i + 1 < k; ++i) {
            LineData mid = frag.lines[i];
            mid.hasNewline = true;
            fresh.push_back(store(mid));
        }
        LineData last = frag.lines[k - 1];
        concatLine(last, right);
        fresh.push_back(store(last));
    }
    release(m_lines[size_t(at.line - 1)]);
    m_lines[size_t(at.line - 1)] = fresh[0];
    m_lines.insert(m_lines.begin() + at.line, fresh.begin() + 1, fresh.end());
    TextPos end = fragmentEnd(at, frag);
    shiftMarksInsert(at, end);
    maybeCompact();
    return end;
}

void TextModel::rawRemove(TextPos from, TextPos to)
{
    m_tagLinesValid = false;
    LineData a = lineData(from.line);
    LineData b = from.line == to.line ? a : lineData(to.line);
    // The start of the first line and the rest of the last become one line, with the last one's
    // line end.
    LineData joined = sliceLine(a, 0, from.col);
    LineData tail = sliceLine(b, to.col, int(b.text.size()));
    tail.hasNewline = b.hasNewline;
    tail.newlineSet = b.newlineSet;
    concatLine(joined, tail);
    for (int line = from.line; line <= to.line; ++line)
        release(m_lines[size_t(line - 1)]);
    m_lines[size_t(from.line - 1)] = store(joined);
    m_lines.erase(m_lines.begin() + from.line, m_lines.begin() + to.line);
    shiftMarksRemove(from, to);
    maybeCompact();
}

void TextModel::changeTag(int tag, TextPos from, TextPos to, bool add)
{
    from = clamp(from);
    to = clamp(to);
    if (!(from < to))
        return;
    if (add && m_tagLinesValid)
        noteTags(setWith(0, tag), from.line, to.line);
    const int n = lineCount();
    for (int line = from.line; line <= to.line; ++line) {
        Line &l = m_lines[size_t(line - 1)];
        // The line end is covered only if the range goes on to the next line. A range that stops
        // at the end of the text of an earlier line is not whole, so its result is not memoised.
        const bool coversNl = line < to.line && line < n;
        const bool fromStart = line > from.line || from.col == 0;
        const bool whole = fromStart && (coversNl || (line == n && to.col >= lineLength(line)));
        // A change over a whole line depends only on its format: memoise it.
        // A format's span ends are either "to the line end" or inside the line, so the result
        // is the same for every non-empty line of that format. The key also holds whether the
        // line is empty and whether its line end is covered (the last line has none, yet shares
        // formats with lines whose untagged line end is covered).
        const bool empty = (l.bytes & ~kAscii) == 0;
        // The flags take the low 3 bits and the tag sits above them: adding tag 5 to a non-empty
        // line with its line end gives 5 * 8 + 2 + 1 = 43 in the low half.
        const quint64 key = (quint64(l.fmt) << 32) | (quint64(quint32(tag)) << 3) |
                            (empty ? 4 : 0) | (coversNl ? 2 : 0) | (add ? 1 : 0);
        if (whole) {
            auto it = m_tagOpMemo.find(key);
            if (it != m_tagOpMemo.end()) {
                l.fmt = it->second;
                continue;
            }
        }
        LineData d = lineData(line);
        const int len = int(d.text.size());
        int c1 = line == from.line ? from.col : 0;
        int c2 = line == to.line ? to.col : len;
        // Cover [0, len) with runs, gaps as the empty set, then split at c1 and c2.
        std::vector<TagRun> full;
        // Without the gaps a tag could be added only where another one already was.
        int pos = 0;
        for (const TagRun &r : d.runs) {
            if (r.start > pos)
                full.push_back({pos, r.start, 0});
            full.push_back(r);
            pos = r.end;
        }
        if (pos < len)
            full.push_back({pos, len, 0});
        std::vector<TagRun> out;
        for (const TagRun &r : full) {
            // A run is cut into at most three pieces, and clamping leaves the unused ones empty: a
            // run [0, 10) with c1 = 3 and c2 = 7 gives the cuts 0, 3, 7, 10, and only [3, 7)
            // changes.
            int cuts[4] = {r.start, std::clamp(c1, r.start, r.end), std::clamp(c2, r.start, r.end),
                           r.end};
            for (int i = 0; i < 3; ++i) {
                if (cuts[i] >= cuts[i + 1])
                    continue;
                SetId s = r.set;
                if (cuts[i] >= c1 && cuts[i + 1] <= c2)
                    s = add ? setWith(s, tag) : setWithout(s, tag);
                out.push_back({cuts[i], cuts[i + 1], s});
            }
        }
        normalizeRuns(out);
        d.runs = std::move(out);
        if (coversNl)
            d.newlineSet = add ? setWith(d.newlineSet, tag) : setWithout(d.newlineSet, tag);
        // The text is unchanged and stays where it is; only the format changes.
        const quint32 fmt = internFormat(d);
        if (whole)
            m_tagOpMemo.emplace(key, fmt);
        m_lines[size_t(line - 1)].fmt = fmt;
    }
}

void TextModel::addTag(int tag, TextPos from, TextPos to)
{
    changeTag(tag, from, to, true);
}

void TextModel::removeTag(int tag, TextPos from, TextPos to)
{
    changeTag(tag, from, to, false);
}

void TextModel::removeTagEverywhere(int tag)
{
    const int n = lineCount();
    for (int line = 1; line <= n; ++line)
        if (lineHasTag(line, tag))
            changeTag(tag, {line, 0}, {line + 1, 0}, false);
}

// --- marks ----------------------------------------------------------------------------------

void TextModel::setMark(const QString &name, TextPos pos, Gravity g)
{
    // Clamped, so that the mark starts at a valid place; the two shift methods then move it with
    // each edit. Setting an existing mark also replaces its gravity.
    m_marks[name] = {clamp(pos), g};
}

void TextModel::setMarkGravity(const QString &name, Gravity g)
{
    auto it = m_marks.find(name);
    if (it != m_marks.end())
        it->second.gravity = g;
}

std::optional<TextPos> TextModel::mark(const QString &name) const
{
    auto it = m_marks.find(name);
    if (it == m_marks.end())
        return std::nullopt;
    return it->second.pos;
}

std::optional<Gravity> TextModel::markGravity(const QString &name) const
{
    auto it = m_marks.find(name);
    if (it == m_marks.end())
        return std::nullopt;
    return it->second.gravity;
}

void TextModel::unsetMark(const QString &name)
{
    m_marks.erase(name);
}

QStringList TextModel::markNames() const
{
    QStringList names;
    for (const auto &m : m_marks)
        names << m.first;
    return names;
}

void TextModel::shiftMarksInsert(TextPos at, TextPos end)
{
    for (auto &m : m_marks) {
        TextPos &p = m.second.pos;
        // A mark exactly at the insertion stays when its gravity is Left, and otherwise moves
        // behind the new text.
        if (p < at || (p == at && m.second.gravity == Gravity::Left))
            continue;
        // On the same line the mark keeps its distance to the insertion: with an insert at {2, 3}
        // that ends at {3, 1}, a mark at {2, 5} moves to {3, 3}. Marks on later lines change only
        // their line.
        if (p.line == at.line)
            p = {end.line, end.col + (p.col - at.col)};
        else
            p.line += end.line - at.line;
    }
}

void TextModel::shiftMarksRemove(TextPos from, TextPos to)
{
    for (auto &m : m_marks) {
        TextPos &p = m.second.pos;
        if (p <= from)
            continue;
        // Marks inside the removed part fall to its start. After a removal from {2, 3} to {4, 1},
        // a mark at {4, 6} goes to {2, 8} and one at {5, 0} to {3, 0}.
        if (p <= to)
            p = from;
        else if (p.line == to.line)
            p = {from.line, from.col + (p.col - to.col)};
        else
            p.line -= to.line - from.line;
    }
}

// --- undo -----------------------------------------------------------------------------------

void TextModel::setUndoEnabled(bool on)
{
    m_undoOn = on;
    if (!on)
        clearUndo();
}

void TextModel::clearUndo()
{
    // m_blockDepth is left alone, so that a block open at this moment still matches its end.
    m_undo.clear();
    m_redo.clear();
    m_openStep = false;
    m_lastWasTyping = false;
}

void TextModel::beginUndoBlock()
{
    // Only the outermost block starts a new step. The step itself is made by the first edit in
    // record, so a block without edits leaves none.
    if (m_blockDepth++ == 0)
        m_openStep = false;
}

void TextModel::endUndoBlock()
{
    // An end without a begin is ignored. Clearing both flags keeps later typing from joining the
    // block's step.
    if (m_blockDepth > 0 && --m_blockDepth == 0) {
        m_openStep = false;
        m_lastWasTyping = false;
    }
}

void TextModel::undoSeparator()
{
    // Inside a block the step stays open, so the block is still undone as one.
    if (m_blockDepth == 0)
        m_openStep = false;
    m_lastWasTyping = false;
}

void TextModel::record(Edit &&e, bool typing)
{
    if (!m_undoOn)
        return;
    // The undone steps hold positions in a text that this edit changes, so they can no longer be
    // redone.
    m_redo.clear();
    if (m_blockDepth > 0) {
        if (!m_openStep || m_undo.empty()) {
            m_undo.push_back({});
            m_openStep = true;
        }
        m_undo.back().push_back(std::move(e));
        return;
    }
    // Consecutive typed characters form one step, and so do consecutive deletions by keys
    // (Backspace: each one ends where the previous began; Delete: each at the same place).
    // Switching between typing and deleting starts a new step, as in Tk.
    if (typing && m_lastWasTyping && m_openStep && !m_undo.empty() && m_undo.back().size() == 1) {
        Edit &prev = m_undo.back().back();
        // Typing "a" at {1, 0} ends at {1, 1}; a "b" inserted there extends the same edit to {1,
        // 2}.
        if (prev.insert && e.insert && prev.end == e.pos) {
            prev.frag = joinFragments(prev.frag, e.frag);
            prev.end = e.end;
            return;
        }
        if (!prev.insert && !e.insert) {
            // For example, after the character at {1, 4} is removed, removing the one at {1, 3}
            // gives an edit that ends at {1, 4}, so its text goes in front of the earlier text.
            if (fragmentEnd(e.pos, e.frag) == prev.pos) {
                prev.frag = joinFragments(e.frag, prev.frag);
                prev.pos = prev.end = e.pos;
                return;
            }
            if (e.pos == prev.pos) {
                prev.frag = joinFragments(prev.frag, e.frag);
                return;
            }
        }
    }
    m_undo.push_back({std::move(e)});
    m_openStep = typing;
    m_lastWasTyping = typing;
}

std::optional<TextPos> TextModel::undo()
{
    if (m_undo.empty())
        return std::nullopt;
    Step step = std::move(m_undo.back());
    m_undo.pop_back();
    m_openStep = false;
    m_lastWasTyping = false;
    TextPos where{1, 0};
    // Backwards, because each edit's positions hold for the text left by the edits before it.
    // Removed text returns with its tags from the fragment, but tag changes made by addTag or
    // removeTag are not recorded and so are not undone.
    for (auto it = step.rbegin(); it != step.rend(); ++it) {
        if (it->insert)
            rawRemove(it->pos, it->end);
        else
            rawInsert(it->pos, it->frag);
        where = it->pos;
    }
    m_redo.push_back(std::move(step));
    return where;
}

std::optional<TextPos> TextModel::redo()
{
    if (m_redo.empty())
        return std::nullopt;
    Step step = std::move(m_redo.back());
    m_redo.pop_back();
    TextPos where{1, 0};
    // Forwards, in the order the edits were made. A removal is recorded with its end equal to its
    // start, so the real end is computed from the removed text.
    for (const Edit &e : step) {
        if (e.insert)
            rawInsert(e.pos, e.frag);
        else
            rawRemove(e.pos, fragmentEnd(e.pos, e.frag));
        where = e.pos;
    }
    // Put back directly, since record would clear the steps still waiting in m_redo.
    m_undo.push_back(std::move(step));
    m_openStep = false;
    m_lastWasTyping = false;
    return where;
}

} // namespace kelvo::toolkit
