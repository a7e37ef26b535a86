#include "auxiliary/markup.h"

namespace kelvo::auxiliary {

static int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

QString substituteBackslashes(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A backslash at the very end has nothing to escape and is copied like ordinary text.
        if (c != QLatin1Char('\\') || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const QChar next = text[i + 1];
        if (next == QLatin1Char('t')) {
            out += QLatin1Char('\t');
            ++i;
        } else if (next == QLatin1Char('n')) {
            out += QLatin1Char('\n');
            ++i;
        } else if (next == QLatin1Char('\\')) {
            // Both characters are consumed, so two backslashes followed by "t" give a backslash
            // and a "t", not a tab.
            out += QLatin1Char('\\');
            ++i;
        } else if (next == QLatin1Char('u') && i + 2 < text.size() && hexValue(text[i + 2]) >= 0) {
            char16_t code = 0;
            qsizetype j = i + 2;
            for (int digits = 0; digits < 4 && j < text.size() && hexValue(text[j]) >= 0;
                 ++digits, ++j)
                code = char16_t(code * 16 + hexValue(text[j]));
            out += QChar(code);
            // Left on the last digit, because the loop's own increment moves past it.
            i = j - 1;
        } else {
            out += c; // not an escape: the backslash stays
        }
    }
    return out;
}

ParsedMarkup parseMarkup(const QString &source)
{
    ParsedMarkup result;
    QStringList current;
    auto add = [&](const QString &raw) {
        if (raw.isEmpty())
            return;
        result.pieces.push_back({substituteBackslashes(raw), current});
    };
    qsizetype at = 0;
    while (at < source.size()) {
        const qsizetype open = source.indexOf(QLatin1Char('<'), at);
        const qsizetype close = open < 0 ? -1 : source.indexOf(QLatin1Char('>'), open + 1);
        if (close < 0) {
            add(source.mid(at));
            break;
        }
        add(source.mid(at, open - at));
        const QString name = source.mid(open + 1, close - open - 1);
        if (name.startsWith(QLatin1Char('/'))) {
            // Only one occurrence goes, so a name opened twice must be closed twice: in
            // <b><b>x</b>y the "y" still has b.
            current.removeOne(name.mid(1));
        } else {
            current.append(name);
            if (!result.opened.contains(name))
                result.opened.append(name);
        }
        at = close + 1;
    }
    return result;
}

// configureDocWin() gives looks to the first four; the other four get theirs in makeHelpWin()
// alone.
const QStringList &docTagNames()
{
    static const QStringList names{"b",      "ul",   "bullet", "pre",
                                   "change", "new1", "new2",   "example"};
    return names;
}

} // namespace kelvo::auxiliary
