// The text model against a plain string: random edits, undo and redo must leave the same text
// and the same tag membership; heavy editing that compacts the storage keeps every line.

#include "toolkit/textmodel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kelvo::toolkit;

namespace {

// The reference: the text as one string and, per character, whether it has the tag.
struct Reference
{
    QString text;
    std::vector<bool> tagged;

    int offset(TextPos p) const
    {
        int o = 0;
        for (int line = 1; line < p.line; ++line)
            o = int(text.indexOf(QLatin1Char('\n'), o)) + 1;
        return o + p.col;
    }
    TextPos pos(int o) const
    {
        TextPos p{1, 0};
        for (int i = 0; i < o; ++i) {
            if (text[i] == QLatin1Char('\n'))
                p = {p.line + 1, 0};
            else
                ++p.col;
        }
        return p;
    }
    std::vector<TextRange> ranges() const
    {
        std::vector<TextRange> out;
        for (int i = 0; i < int(text.size()); ++i) {
            if (!tagged[size_t(i)])
                continue;
            int j = i;
            while (j < int(text.size()) && tagged[size_t(j)])
                ++j;
            out.push_back({pos(i), pos(j)});
            i = j;
        }
        return out;
    }
};

struct Op
{
    bool insert;
    int offset;
    QString text;
    std::vector<bool> flags;
};

void apply(Reference &r, const Op &op, bool forward)
{
    const bool ins = op.insert == forward;
    if (ins) {
        r.text.insert(op.offset, op.text);
        r.tagged.insert(r.tagged.begin() + op.offset, op.flags.begin(), op.flags.end());
    } else {
        r.text.remove(op.offset, op.text.size());
        r.tagged.erase(r.tagged.begin() + op.offset,
                       r.tagged.begin() + op.offset + op.text.size());
    }
}

// Random inserts, removals and tag changes, and either undo/redo (with the history on) or
// appends of pieces (with it off, the path a fill takes), checked after every step.
void randomEdits(bool withUndo, unsigned seed)
{
    std::mt19937 rng(seed);
    auto pick = [&rng](int n) { return int(rng() % unsigned(std::max(1, n))); };
    const QString alphabet = QStringLiteral("ab\n\tä€x\n");

    TextModel model;
    const int tag = 7;
    const SetId withTag = model.internSet({tag, 3});
    Reference ref;
    std::vector<Op> undo, redo;
    model.setUndoEnabled(withUndo);

    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        const int len = int(ref.text.size());
        const int kind = pick(10);
        if (kind < 4) {
            QString t;
            for (int i = pick(6) + 1; i > 0; --i)
                t += alphabet[pick(int(alphabet.size()))];
            const bool tagged = pick(2) == 0;
            const int at = pick(len + 1);
            model.insert(ref.pos(at), t, tagged ? withTag : 0);
            Op op{true, at, t, std::vector<bool>(size_t(t.size()), tagged)};
            apply(ref, op, true);
            if (withUndo)
                undo.push_back(op);
            redo.clear();
        } else if (kind < 6 && len > 0) {
            const int a = pick(len), b = a + 1 + pick(std::min(8, len - a));
            model.remove(ref.pos(a), ref.pos(b));
            Op op{false, a, ref.text.mid(a, b - a),
                  std::vector<bool>(ref.tagged.begin() + a, ref.tagged.begin() + b)};
            apply(ref, op, true);
            if (withUndo)
                undo.push_back(op);
            redo.clear();
        } else if (kind < 8 && len > 0) {
            const int a = pick(len), b = a + 1 + pick(std::min(12, len - a));
            const bool add = pick(2) == 0;
            if (add)
                model.addTag(tag, ref.pos(a), ref.pos(b));
            else
                model.removeTag(tag, ref.pos(a), ref.pos(b));
            for (int i = a; i < b; ++i)
                ref.tagged[size_t(i)] = add;
        } else if (kind >= 8 && !withUndo) {
            // Pieces appended at the end; reads in between must see them.
            QString t;
            for (int i = pick(4) + 1; i > 0; --i)
                t += alphabet[pick(int(alphabet.size()))];
            const bool tagged = pick(2) == 0;
            model.append(t, tagged ? withTag : 0);
            ref.text += t;
            ref.tagged.insert(ref.tagged.end(), size_t(t.size()), tagged);
        } else if (kind == 8 && !undo.empty()) {
            ASSERT_TRUE(model.undo().has_value());
            apply(ref, undo.back(), false);
            redo.push_back(undo.back());
            undo.pop_back();
        } else if (kind == 9 && !redo.empty()) {
            ASSERT_TRUE(model.redo().has_value());
            apply(ref, redo.back(), true);
            undo.push_back(redo.back());
            redo.pop_back();
        }
        ASSERT_EQ(model.text(), ref.text);
        ASSERT_EQ(model.lineCount(), int(ref.text.count(QLatin1Char('\n'))) + 1);
        const auto got = model.tagRanges(tag);
        const auto want = ref.ranges();
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].from, want[i].from);
            ASSERT_EQ(got[i].to, want[i].to);
        }
        ASSERT_EQ(model.isUndoAvailable(), !undo.empty());
        ASSERT_EQ(model.isRedoAvailable(), !redo.empty());
    }
}

TEST(TextModel, RandomEditsUndoAndRedoAgreeWithAString)
{
    randomEdits(true, 12345);
}

TEST(TextModel, RandomEditsAndAppendsAgreeWithAString)
{
    randomEdits(false, 777);
}

TEST(TextModel, StorageCompactionKeepsEveryLine)
{
    TextModel model;
    const QString line(100, QLatin1Char('x'));
    for (int i = 0; i < 100000; ++i)
        model.append(line + QLatin1Char('\n'), 0);
    // Rewriting every line leaves the old copies behind until the storage is compacted.
    for (int i = 1; i <= 100000; ++i)
        model.insert({i, 50}, QString::number(i % 10), 0);
    const size_t afterEdits = model.memoryUse();
    EXPECT_LT(afterEdits, size_t(100000) * (101 + 16) * 2);
    for (int i = 1; i <= 100000; i += 997) {
        QString expected = line;
        expected.insert(50, QString::number(i % 10));
        ASSERT_EQ(model.lineText(i), expected);
    }
}

TEST(TextModel, ReadsOutsideTheTextAreHarmless)
{
    TextModel model;
    model.append(u"abc\n", 0);
    EXPECT_EQ(model.lineText(0), QString());
    EXPECT_EQ(model.lineText(99), QString());
    EXPECT_EQ(model.lineLength(-1), 0);
    EXPECT_EQ(model.clamp({99, 99}), (TextPos{2, 0}));
    EXPECT_EQ(model.clamp({1, 99}), (TextPos{1, 3}));
    model.remove({5, 0}, {1, 0}); // reversed and out of range: nothing
    model.insert({-3, -3}, u"x", 0);
    EXPECT_EQ(model.text(), QStringLiteral("xabc\n"));
    EXPECT_FALSE(model.undo().has_value());
}

// Bytes in memory as a source, counting its reads.
class StringSource : public TextSource
{
public:
    explicit StringSource(std::string bytes) : m_bytes(std::move(bytes)) {}
    void read(std::uint64_t offset, std::size_t size, std::string &out) const override
    {
        ++reads;
        out = offset < m_bytes.size() ? m_bytes.substr(size_t(offset), size) : std::string();
    }
    std::string m_bytes;
    mutable int reads = 0;
};

} // namespace

// Appending UTF-8 leaves the model as appending the decoded text does: the lines, their
// tags (also on line ends), the widest line and the tag ranges; so does appending it with the
// bytes it was cut from as its source.
TEST(TextModel, Utf8AppendsAgreeWithDecodedAppends)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> pieces; // appended in turn, with the tag set of their index
        bool undo = false;
    };
    const std::vector<Case> cases = {
        {"ascii lines", {"a\nbb\n\n", "ccc\n"}},
        {"tabs widen the line", {"x\ty\n", "\t\t\n"}},
        {"multi-byte and invalid bytes", {"\xc3\xa4\xce\xbb\n\xff\n", "ok\xc3\n", "\xe2\x82\n"}},
        {"continuing an open line", {"start", " more\nnext\n"}},
        {"no line feed at the end", {"a\n", "b"}},
        {"with undo on", {"a\n", "b\xc3\xa4\n"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TextModel decoded, utf8, readBack;
        std::string all;
        for (const std::string &p : c.pieces)
            all += p;
        const auto source = std::make_shared<StringSource>("skipped" + all);
        std::vector<SetId> sets;
        for (TextModel *m : {&decoded, &utf8, &readBack}) {
            m->setUndoEnabled(c.undo);
            sets = {0, m->internSet({1}), m->internSet({1, 2})};
        }
        std::uint64_t at = 7;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const std::string &p = c.pieces[i];
            decoded.append(QString::fromUtf8(p.data(), qsizetype(p.size())), sets[i % 3]);
            utf8.appendUtf8(p, sets[i % 3]);
            readBack.appendUtf8(p, sets[i % 3], source, at);
            at += p.size();
        }
        for (const TextModel *m : {&utf8, &readBack}) {
            ASSERT_EQ(m->lineCount(), decoded.lineCount());
            for (int line = 1; line <= decoded.lineCount(); ++line) {
                const LineData a = decoded.lineData(line), b = m->lineData(line);
                EXPECT_EQ(b.text, a.text) << line;
                EXPECT_EQ(b.runs, a.runs) << line;
                EXPECT_EQ(b.newlineSet, a.newlineSet) << line;
                EXPECT_EQ(m->lineLength(line), decoded.lineLength(line)) << line;
            }
            EXPECT_EQ(m->maxColumns(), decoded.maxColumns());
            for (int tag : {1, 2})
                EXPECT_EQ(m->tagRanges(tag), decoded.tagRanges(tag));
        }
    }
}

// Lines read back from a source take part in edits, tag changes and compaction of the storage
// like copied ones, and the model lets go of the source when it is cleared.
TEST(TextModel, ReadBackLinesEditLikeCopiedOnes)
{
    std::string bytes;
    for (int i = 0; i < 30000; ++i)
        bytes += "line " + std::to_string(i) + (i % 3 ? "\t\xc3\xa4" : "") + "\n";
    auto source = std::make_shared<StringSource>(bytes);
    TextModel copied, readBack;
    copied.appendUtf8(bytes, 0);
    readBack.appendUtf8(bytes, 0, source, 0);
    const int tag = 1;
    for (TextModel *m : {&copied, &readBack}) {
        m->insert({2, 3}, u"inserted\ntwo lines ", 0);
        m->remove({100, 2}, {105, 1});
        m->addTag(tag, {50, 1}, {60, 0});
        // Enough rewritten lines for the storage to be compacted.
        for (int line = 1000; line <= 29000; ++line)
            m->insert({line, 1}, QString(400, QLatin1Char('z')), 0);
        for (int line = 1000; line <= 29000; ++line)
            m->remove({line, 1}, {line, 401});
    }
    EXPECT_EQ(readBack.text(), copied.text());
    EXPECT_EQ(readBack.tagRanges(tag), copied.tagRanges(tag));
    EXPECT_GT(source->reads, 0);
    readBack.clear();
    EXPECT_EQ(source.use_count(), 1);
}
