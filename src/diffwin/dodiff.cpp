#include "diffwin/dodiff.h"

#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "diffwin/navigation.h"
#include "diffwin/overviewmap.h"
#include "diffwin/sessionops.h"
#include "engine/blocks.h"
#include "engine/diff.h"
#include "engine/error.h"
#include "engine/textreader.h"
#include "plugins/preprocessrules.h"
#include "script/regexp.h"
#include "script/regexpmatches.h"
#include "script/tcllist.h"
#include "script/tclvalues.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/display.h"
#include "toolkit/textpane.h"

#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace kelvo::diffwin {

using startup::Pref;
using toolkit::TextPane;

namespace {

int prefInt(const char *key, int fallback = 0) { return Pref().getInt(key, fallback); }

bool prefOn(const char *key) { return Pref().isOn(key); }

std::u16string toU16(QStringView s)
{
    return std::u16string(reinterpret_cast<const char16_t *>(s.utf16()), s.size());
}

QString toQ(const std::u16string &s)
{
    return QString(reinterpret_cast<const QChar *>(s.data()), static_cast<qsizetype>(s.size()));
}

// "%3d: \n" without the cost of a formatted print.
void appendNumber(std::string &out, int number)
{
    char digits[16];
    int n = 0;
    unsigned v = number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (number < 0)
        digits[n++] = '-';
    for (int pad = n; pad < 3; ++pad)
        out.push_back(' ');
    while (n)
        out.push_back(digits[--n]);
    out.append(": \n");
}

// Tag lists built once: a fill appends millions of lines with the same few lists.
struct Tags
{
    QStringList none;
    QStringList equal{QStringLiteral("equal")};
    QStringList change{QStringLiteral("change")};
    QStringList new1{QStringLiteral("new1")};
    QStringList new2{QStringLiteral("new2")};
    QStringList padding{QStringLiteral("padding")};
    QStringList paddingChange{QStringLiteral("padding"), QStringLiteral("change")};
    QStringList changeLast{QStringLiteral("change"), QStringLiteral("last")};
    QStringList new1Last{QStringLiteral("new1"), QStringLiteral("last")};
    QStringList new2Last{QStringLiteral("new2"), QStringLiteral("last")};
};
const Tags &tags()
{
    static const Tags t;
    return t;
}

// The working state of one fill. Only one fill runs at a time in the process.
class Fill
{
public:
    Fill(DiffWindow &w, engine::TextReader *in1, engine::TextReader *in2)
        : m_w(w), m_s(w.session()), m_in1(in1), m_in2(in2)
    {
        m_parse = prefInt("parse", 2);
        m_context = prefInt("context", -1);
        m_limitlines = m_s.limitlines;
        m_marklast = prefOn("marklast");
        m_finegrain = prefOn("finegrainchunks");
        m_inline = inlineOptions();
        m_ignore = Pref().get("ignore");
        if (m_ignore == " ")
            m_ignore.clear();
        m_nocase = prefOn("nocase");
        const std::string &filter = lineFilter();
        if (!filter.empty())
            m_filter = script::RegExp::compile(toU16(QString::fromStdString(filter)), false);
        if (!m_s.separator.empty())
            m_separator = toU16(QString::fromStdString(m_s.separator));
    }

    int doingLine1 = 1, doingLine2 = 1;
    bool firstView = true;

    // The panes, for appending anything but a queued equal line: what is queued goes first.
    TextPane *text(int side)
    {
        flushEqual();
        return textPane(side);
    }
    TextPane *lines(int side)
    {
        flushEqual();
        return linePane(side);
    }
    TextPane *textPane(int side) const
    {
        return side == 1 ? m_w.widgets().wDiff1 : m_w.widgets().wDiff2;
    }
    TextPane *linePane(int side) const
    {
        return side == 1 ? m_w.widgets().wLine1 : m_w.widgets().wLine2;
    }

    // Equal lines are the bulk of a comparison. They are queued as UTF-8 and appended to the
    // panes in large pieces, which carry the same tag throughout.
    void queueEqual(int side, int number, std::string_view line)
    {
        Batch &b = m_batch[side - 1];
        b.text.append(line);
        b.text.push_back('\n');
        appendNumber(b.numbers, number);
        if (b.text.size() > (1 << 20))
            flushEqual();
    }
    void flushEqual()
    {
        for (int side = 1; side <= 2; ++side) {
            Batch &b = m_batch[side - 1];
            if (b.numbers.empty())
                continue;
            textPane(side)->append(QString::fromUtf8(b.text.data(), qsizetype(b.text.size())),
                                   tags().equal);
            linePane(side)->append(QString::fromLatin1(b.numbers.data(), qsizetype(b.numbers.size())),
                                   tags().equal);
            b.text.clear();
            b.numbers.clear();
        }
    }
    int mapMax() const { return m_s.mapMax.value_or(0); }
    bool overLimit() const { return m_limitlines > 0 && mapMax() > m_limitlines; }

    // The next line of a side; the view stays valid until that side's next read.
    bool readLine(int side, std::string_view &line)
    {
        engine::TextReader *in = side == 1 ? m_in1 : m_in2;
        return in && in->nextLine(line);
    }
    bool readLine(int side, QString &out)
    {
        std::string_view line;
        if (!readLine(side, line))
            return false;
        out = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
        return true;
    }

    QString hlTag() const { return QStringLiteral("hl%1").arg(HighLightCount(m_w)); }

    void insertLine(int side, int number, const QString &line, const QString &tag,
                    const QString &lineTag = {})
    {
        const QStringList &textTags = tag.isEmpty()          ? tags().none
                                      : tag == u"equal"       ? tags().equal
                                      : tag == u"change"      ? tags().change
                                                              : tagList(tag);
        text(side)->append(line, textTags);
        text(side)->append(u"\n", textTags);
        QStringList numberTags;
        if (tag == u"equal" && lineTag.isEmpty()) {
            lines(side)->append(formL(number), tags().equal);
            return;
        }
        if (tag != u"equal")
            numberTags << hlTag();
        if (!tag.isEmpty())
            numberTags << tag;
        if (!lineTag.isEmpty())
            numberTags << lineTag;
        lines(side)->append(formL(number), numberTags);
    }

    void emptyLine(int side, bool highlight = true)
    {
        if (highlight)
            lines(side)->append(u"\n", QStringList{hlTag()});
        else
            lines(side)->append(u"*****\n", tags().none);
        text(side)->append(u"\n", tags().padding);
    }

    // Both line numbers of a changed pair, tagged with the block and "change".
    void changedNumbers()
    {
        const QStringList t{hlTag(), QStringLiteral("change")};
        lines(1)->append(formL(doingLine1), t);
        lines(2)->append(formL(doingLine2), t);
    }

    void insertMatchingLines(const QString &line1, const QString &line2)
    {
        if (m_filter) {
            if (m_filter->matches(toU16(line1))) {
                insertLine(1, doingLine1, line1, QStringLiteral("equal"));
                insertLine(2, doingLine2, line2, QStringLiteral("equal"));
                ++doingLine1;
                ++doingLine2;
                m_filterflag = true;
                return;
            }
            m_filterflag = false;
        }
        if (m_parse == 0) {
            insertLine(1, doingLine1, line1, QStringLiteral("change"));
            insertLine(2, doingLine2, line2, QStringLiteral("change"));
            ++doingLine1;
            ++doingLine2;
            return;
        }
        const std::u16string a = toU16(line1), b = toU16(line2);
        const std::vector<std::u16string> pieces =
            m_separator.empty() ? engine::diffStrings(m_inline, a, b)
                                : diffWithSeparator(m_separator, a, b, m_inline);
        changedNumbers();
        const size_t pairs = pieces.size() / 2;
        size_t lastDiff = pairs; // index of the last differing pair
        for (size_t k = 1; k < pairs; k += 2)
            lastDiff = k;
        for (size_t k = 0; k < pairs; ++k) {
            const QString left = toQ(pieces[2 * k]), right = toQ(pieces[2 * k + 1]);
            if (k % 2 == 0) {
                text(1)->append(left, tags().none);
                text(2)->append(right, tags().none);
                continue;
            }
            const bool last = m_marklast && k == lastDiff;
            if (left.isEmpty()) {
                text(2)->append(right, last ? tags().new2Last : tags().new2);
            } else if (right.isEmpty()) {
                text(1)->append(left, last ? tags().new1Last : tags().new1);
            } else {
                text(1)->append(left, last ? tags().changeLast : tags().change);
                text(2)->append(right, last ? tags().changeLast : tags().change);
            }
        }
        text(1)->append(u"\n", tags().none);
        text(2)->append(u"\n", tags().none);
        ++doingLine1;
        ++doingLine2;
    }

    void insertMatchingBlocksNoParse(const QStringList &block1, const QStringList &block2,
                                     int line1, int line2)
    {
        const int n1 = static_cast<int>(block1.size()), n2 = static_cast<int>(block2.size());
        const QString leftTag = n2 == 0 ? QStringLiteral("new1") : QStringLiteral("change");
        const QString rightTag = n1 == 0 ? QStringLiteral("new2") : QStringLiteral("change");
        if (n1 == n2) {
            for (int i = 0; i < n1; ++i)
                insertMatchingLines(block1[i], block2[i]);
        } else {
            for (const QString &l : block1)
                insertLine(1, doingLine1++, l, leftTag);
            for (const QString &l : block2)
                insertLine(2, doingLine2++, l, rightTag);
        }
        for (int i = n1; i < n2; ++i)
            emptyLine(1);
        for (int i = n2; i < n1; ++i)
            emptyLine(2);
        const bool rightLonger = n1 <= n2;
        addChange(m_w, std::max(n1, n2), (rightLonger ? rightTag : leftTag).toStdString(), line1,
                  n1, line2, n2);
        nextHighlight(m_w);
    }

    // A block that only re-wraps the same words across lines. Returns 0 when it is not one;
    // otherwise it has been shown and the result is its display-line count, negative when it
    // is not to be marked as a change.
    int ParseBlocksAcrossNewline(const QStringList &block1, const QStringList &block2)
    {
        static const QRegularExpression strip(QStringLiteral("\\n\\s*\\*?|\\s"));
        QString j1 = block1.join(u'\n'), j2 = block2.join(u'\n');
        j1.remove(strip);
        j2.remove(strip);
        if (j1 != j2)
            return 0;
        const bool visible = startup::globals().ignorenewline == 1;
        const QStringList numberTags =
            visible ? QStringList{hlTag(), QStringLiteral("change")} : QStringList{hlTag()};
        for (const QString &l : block1) {
            text(1)->append(l + u'\n', tags().none);
            lines(1)->append(formL(doingLine1++), numberTags);
        }
        for (const QString &l : block2) {
            text(2)->append(l + u'\n', tags().none);
            lines(2)->append(formL(doingLine2++), numberTags);
        }
        const int n1 = static_cast<int>(block1.size()), n2 = static_cast<int>(block2.size());
        const int longer = std::max(n1, n2);
        auto pad = [&](int side) {
            if (visible) {
                text(side)->append(u"\n", tags().paddingChange);
                lines(side)->append(u"\n", QStringList{hlTag()});
            } else {
                emptyLine(side);
            }
        };
        for (int i = n1; i < longer; ++i)
            pad(1);
        for (int i = n2; i < longer; ++i)
            pad(2);
        if (!visible)
            return -longer;
        pad(1);
        pad(2);
        return longer + 1;
    }

    void insertMatchingBlocks(const QStringList &block1, const QStringList &block2, int line1,
                              int line2, bool details)
    {
        const long long n1 = block1.size(), n2 = block2.size();
        if (n1 == 0 || n2 == 0 || m_parse < 2 || (n1 * n2 > 5000 && m_parse < 3)) {
            insertMatchingBlocksNoParse(block1, block2, line1, line2);
            return;
        }
        if (n1 * n2 > 2000) {
            m_w.setEqLabel(QStringLiteral("!"));
            toolkit::flushDisplay(&m_w);
        }
        if (startup::globals().ignorenewline != 0) {
            const int shown = ParseBlocksAcrossNewline(block1, block2);
            if (shown != 0) {
                if (shown > 0 && details) {
                    addChange(m_w, shown, "change", line1, static_cast<int>(n1), line2,
                              static_cast<int>(n2));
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
        const std::string codes = engine::compareBlocks(b1, b2, m_ignore, m_nocase);
        const bool fine = m_finegrain && details && m_s.ancestorFile.empty();
        int t1 = 0, t2 = 0;
        for (const char code : codes) {
            switch (code) {
            case 'c':
                insertMatchingLines(block1[t1], block2[t2]);
                if (fine)
                    recordOne("change", line1 + t1, 1, line2 + t2, 1);
                ++t1;
                ++t2;
                break;
            case 'C':
                changedNumbers();
                text(1)->append(block1[t1], tags().new1);
                text(1)->append(u"\n", tags().new1);
                text(2)->append(block2[t2], tags().new2);
                text(2)->append(u"\n", tags().new2);
                ++doingLine1;
                ++doingLine2;
                if (fine)
                    recordOne("change", line1 + t1, 1, line2 + t2, 1);
                ++t1;
                ++t2;
                break;
            case 'd':
                lines(1)->append(formL(doingLine1), QStringList{hlTag(), QStringLiteral("change")});
                text(1)->append(block1[t1], tags().new1);
                text(1)->append(u"\n", tags().new1);
                emptyLine(2);
                ++doingLine1;
                if (fine)
                    recordOne("new1", line1 + t1, 1, line2 + t2, 0);
                ++t1;
                break;
            case 'a':
                lines(2)->append(formL(doingLine2), QStringList{hlTag(), QStringLiteral("change")});
                text(2)->append(block2[t2], tags().new2);
                text(2)->append(u"\n", tags().new2);
                emptyLine(1);
                ++doingLine2;
                if (fine)
                    recordOne("new2", line1 + t1, 0, line2 + t2, 1);
                ++t2;
                break;
            }
        }
        if (fine)
            return;
        if (details) {
            addChange(m_w, static_cast<int>(codes.size()), "change", line1, static_cast<int>(n1),
                      line2, static_cast<int>(n2));
            nextHighlight(m_w);
        } else {
            addMapLines(m_w, static_cast<int>(codes.size()));
        }
    }

    void doText(int n1, int n2, int line1, int line2)
    {
        if (n1 == 0 && n2 == 0) {
            tail(line1, line2);
            return;
        }
        int limit = -1;
        if (m_context == 0)
            limit = 0;
        else if (m_context > 0 && line1 - doingLine1 > 2 * m_context + 2)
            limit = m_context;
        const bool leadingContext = doingLine1 != 1;
        for (int t = 0; doingLine1 < line1; ++t) {
            std::string_view e1, e2;
            const bool got1 = readLine(1, e1);
            const bool got2 = readLine(2, e2);
            if (!got1 && !got2)
                break;
            const int remaining = line1 - doingLine1;
            if (limit == -1 || (t < limit && leadingContext) || remaining <= limit) {
                queueEqual(1, doingLine1, e1);
                queueEqual(2, doingLine2, e2);
                addMapLines(m_w, 1);
            } else if (t == limit && leadingContext && limit > 0) {
                emptyLine(1, false);
                emptyLine(2, false);
                addMapLines(m_w, 1);
            }
            ++doingLine1;
            ++doingLine2;
            if (overLimit())
                return;
        }
        if (doingLine2 != line2) {
            disallowEdit();
            const QString bad = QStringLiteral("**Bad alignment here!! %1 %2**\n")
                                    .arg(doingLine2)
                                    .arg(line2);
            text(1)->append(bad, tags().none);
            text(2)->append(bad, tags().none);
            lines(1)->append(u"\n", tags().none);
            lines(2)->append(u"\n", tags().none);
        }
        QString l1, l2;
        if (n1 == n2 && (n1 == 1 || m_parse < 2)) {
            for (int i = 0; i < n1; ++i) {
                readLine(1, l1);
                readLine(2, l2);
                insertMatchingLines(l1, l2);
            }
            if (m_filter && m_filterflag) {
                addMapLines(m_w, n1);
            } else {
                addChange(m_w, n1, "change", line1, n1, line2, n2);
                nextHighlight(m_w);
            }
            return;
        }
        QStringList block1, block2;
        for (int i = 0; i < n1 && readLine(1, l1); ++i)
            block1 << l1;
        for (int i = 0; i < n2 && readLine(2, l2); ++i)
            block2 << l2;
        insertMatchingBlocks(block1, block2, line1, line2, true);
    }

    // The lines after the last block, up to line1/line2 when those are positive.
    void tail(int line1, int line2)
    {
        int limit = -1;
        if (m_context >= 0)
            limit = m_context;
        if (m_limitlines > 0)
            limit = std::max(0, m_limitlines - mapMax());
        if (limit >= 0)
            disallowEdit();
        if (limit == 0)
            return;
        std::string_view l;
        for (int shown = 0; limit < 0 || shown < limit; ++shown) {
            if (line2 > 0 && doingLine2 > line2)
                break;
            if (!readLine(2, l))
                break;
            queueEqual(2, doingLine2++, l);
            addMapLines(m_w, 1);
        }
        if (m_w.isTableView())
            return;
        for (int shown = 0; limit < 0 || shown < limit; ++shown) {
            if (line1 > 0 && doingLine1 > line1)
                break;
            if (!readLine(1, l))
                break;
            queueEqual(1, doingLine1++, l);
        }
        flushEqual();
    }

    void skipTo(int start1, int start2)
    {
        std::string_view l;
        while (doingLine1 < start1 && readLine(1, l))
            ++doingLine1;
        while (doingLine2 < start2 && readLine(2, l))
            ++doingLine2;
    }

    void disallowEdit()
    {
        if (providers().editing.forbidEditing) {
            providers().editing.forbidEditing(m_w);
        } else {
            m_s.leftEdit = -1;
            m_s.rightEdit = -1;
        }
    }

private:
    static QStringList tagList(const QString &tag) { return QStringList{tag}; }

    QString formL(int number)
    {
        std::string s;
        appendNumber(s, number);
        return QString::fromLatin1(s.data(), qsizetype(s.size()));
    }

    struct Batch
    {
        std::string text, numbers;
    };
    Batch m_batch[2];

    void recordOne(const char *type, int l1, int c1, int l2, int c2)
    {
        addChange(m_w, 1, type, l1, c1, l2, c2);
        nextHighlight(m_w);
    }

    DiffWindow &m_w;
    DiffSession &m_s;
    engine::TextReader *m_in1, *m_in2;
    int m_parse = 2, m_context = -1, m_limitlines = 0;
    bool m_marklast = true, m_finegrain = false, m_nocase = false;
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
    if (w.isTableView() || !w.widgets().wDiff1)
        return;
    w.widgets().wDiff1->append(QString::fromStdString(message), {});
}

// After the run, on the next idle turn: the quiet print, then the end of the program.
void schedulePrintAndExit(DiffWindow &w)
{
    if (w.session().printFileCmd != 1 || w.session().printFile.empty())
        return;
    QTimer::singleShot(0, &w, [&w] {
        if (providers().comparison.printQuietly) {
            providers().comparison.printQuietly(w);
        } else {
            std::fprintf(stderr, "kelvo: cannot write %s: printing is not available\n",
                         w.session().printFile.c_str());
            startup::globals().exitStatus = 1;
        }
        if (providers().windows.closeWindow)
            providers().windows.closeWindow("all");
    });
}

} // namespace

engine::StringOptions inlineOptions()
{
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
    appendNumber(s, number);
    return s;
}

std::string myFormL(const std::string &number)
{
    if (const auto n = script::parseInteger(number))
        return myFormL(static_cast<int>(*n));
    return number + "\n";
}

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
    if (const auto p = script::parseDouble(pivot); p && *p > 0) {
        o.push_back("-pivot");
        o.push_back(pivot);
    }
    if (s.gz == 1)
        o.push_back("-gz");
    if (s.aligns && !s.aligns->empty()) {
        std::vector<std::string> pairs;
        for (int n : *s.aligns)
            pairs.push_back(std::to_string(n));
        o.push_back("-align");
        o.push_back(script::mergeList(pairs));
    }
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

std::vector<std::u16string> diffWithSeparator(const std::u16string &separator,
                                              const std::u16string &line1,
                                              const std::u16string &line2,
                                              const engine::StringOptions &options)
{
    const auto finder = script::MatchFinder::compile(separator);
    auto matches = [&](const std::u16string &line) {
        auto m = finder ? finder->allMatches(line) : std::vector<std::pair<int, int>>{};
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
            if (k >= m.size())
                return;
            const size_t at = static_cast<size_t>(m[k].first), end = static_cast<size_t>(m[k].second);
            if (at >= from)
                col = line.substr(from, at - from);
            sep = line.substr(at, end - at);
            from = end;
        };
        std::u16string c1, sep1, c2, sep2;
        column(line1, m1, k, s1, c1, sep1);
        column(line2, m2, k, s2, c2, sep2);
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

void doDiff(DiffWindow &w)
{
    DiffSession &s = w.session();
    if (s.mode.empty() && (s.leftOK == 0 || s.rightOK == 0)) {
        disableRedo(w);
        return;
    }
    enableRedo(w);
    busyCursor(w);
    if (providers().editing.resetEditing)
        providers().editing.resetEditing(w);

    const bool table = w.isTableView();
    if (!table) {
        for (TextPane *p : w.fourPanes()) {
            p->setPolicy(TextPane::Policy::All);
            p->clear();
        }
        if (w.widgets().wTb)
            w.widgets().wTb->clear();
    }
    clearMap(w);
    HighLightCount(w) = 0;
    highLightChange(w, -1);

    w.setEqLabel(QStringLiteral("*"));
    setTitle(w, "Kelvo:");
    toolkit::flushDisplay(&w);

    if (s.mode == "patch") {
        // The patch view fills the panes itself; this version has none.
        showInLeftPane(w, "Viewing patches is not available in this version.");
        w.setEqLabel(QStringLiteral(" "));
        drawMap(w, -1);
        setTitle(w, "Kelvo: " + session::fileTail(s.patchFile.value_or("")));
        schedulePrintAndExit(w);
        normalCursor(w);
        return;
    }

    try {
        prepareFiles(w);
    } catch (const std::exception &e) {
        showInLeftPane(w, e.what());
        cleanupFiles(w);
        normalCursor(w);
        return;
    }
    setTitle(w, "Kelvo: " + session::TitleTail(s));

    const std::vector<std::string> options = engineOptions(s);
    const std::string file1 = s.leftFileDiff.value_or(s.leftFile.value_or(""));
    const std::string file2 = s.rightFileDiff.value_or(s.rightFile.value_or(""));
    std::vector<engine::Change> changes;
    try {
        changes = engine::diffFiles(engine::parseDiffOptions(options), file1, file2);
    } catch (const engine::Error &e) {
        showInLeftPane(w, e.what());
        cleanupFiles(w);
        normalCursor(w);
        return;
    }
    if (s.mode == "conflict" && s.modetype.value_or("") == "Pure" && s.conflictDiff) {
        changes.clear();
        for (const ChangeRecord &c : *s.conflictDiff)
            changes.push_back({c.line1, c.n1, c.line2, c.n2});
    }

    if (changes.empty()) {
        w.setEqLabel(QStringLiteral("="));
        if (startup::globals().autoclose) {
            const std::string name = w.nameString();
            QTimer::singleShot(0, &w, [name] {
                if (providers().windows.closeWindow)
                    providers().windows.closeWindow(name);
            });
            cleanupFiles(w);
            normalCursor(w);
            return;
        }
    } else {
        w.setEqLabel(QStringLiteral(" "));
    }
    toolkit::flushDisplay(&w);

    engine::ChannelOptions channel;
    channel.gz = s.gz == 1;
    std::unique_ptr<engine::TextReader> in1, in2;
    try {
        in1 = std::make_unique<engine::TextReader>(s.leftFile.value_or(""), channel);
        in2 = std::make_unique<engine::TextReader>(s.rightFile.value_or(""), channel);
    } catch (const engine::Error &e) {
        showInLeftPane(w, e.what());
        cleanupFiles(w);
        normalCursor(w);
        return;
    }
    Fill fill(w, in1.get(), in2.get());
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
        if (fill.firstView && fill.mapMax() > 100) {
            fill.flushEqual();
            fill.firstView = false;
            showDiff(w, 0);
            toolkit::flushDisplay(&w);
        }
    }
    if (s.range)
        fill.doText(0, 0, (*s.range)[1], (*s.range)[3]);
    else
        fill.doText(0, 0, 0, 0);
    fill.flushEqual();

    if (!table) {
        int longest = 0;
        for (TextPane *p : w.fourPanes())
            longest = std::max(longest, p->lineCount());
        for (TextPane *p : w.fourPanes()) {
            QString pad;
            for (int i = p->lineCount(); i < longest; ++i)
                pad += u'\n';
            if (!pad.isEmpty())
                p->append(pad, tags().padding);
        }
    }
    in1.reset();
    in2.reset();
    for (TextPane *p : w.fourPanes())
        p->setPolicy(TextPane::Policy::None);

    if (!table && s.aligns) {
        const std::vector<int> &a = *s.aligns;
        for (size_t i = 0; i + 1 < a.size(); i += 2) {
            for (int side = 1; side <= 2; ++side) {
                TextPane *numbers = side == 1 ? w.widgets().wLine1 : w.widgets().wLine2;
                const QRegularExpression word(QStringLiteral("\\b%1\\b").arg(a[i + side - 1]));
                for (int line = 1; line <= numbers->lineCount(); ++line) {
                    if (numbers->lineText(line).contains(word)) {
                        numbers->tagAdd(QStringLiteral("align"), {line, 0},
                                        {line, numbers->lineLength(line)});
                        break;
                    }
                }
            }
        }
    }

    drawMap(w, -1);
    if (!table && w.widgets().wLine2)
        w.widgets().wLine2->setTopLine(1);
    normalCursor(w);
    showDiff(w, 0);
    if (w.eqLabel() == u"!")
        w.setEqLabel(QStringLiteral(" "));
    cleanupFiles(w);
    if (w.eqLabel() != u"=" && (s.mode == "conflict" || !s.ancestorFile.empty()) &&
        providers().merge.openMergeWindow)
        providers().merge.openMergeWindow(w);
    schedulePrintAndExit(w);
}

} // namespace kelvo::diffwin
