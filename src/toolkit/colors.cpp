/*
 * Turns a colour string into a QColor along one of two paths. Text that starts with # after
 * trimming goes to parseHex(); other text is folded into a lower-case key without blanks and
 * looked up in kNamedColors by bisection. Both paths return an empty optional for input they can't
 * read, so callers must test the result.
 */
#include "toolkit/colors.h"

#include <algorithm>
#include <cstring>

namespace kelvo::toolkit {

namespace {

int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// "#" and 3, 6, 9 or 12 hexadecimal digits. One digit per component is repeated (#f00 is
// #ff0000); longer components keep their most significant 8 bits.
std::optional<QColor> parseHex(QStringView s)
{
    const qsizetype n = s.size();
    if (n == 0 || n % 3 != 0 || n > 12)
        return std::nullopt;
    const int width = int(n / 3);
    int comp[3];
    for (int i = 0; i < 3; ++i) {
        int v = 0;
        for (int j = 0; j < width; ++j) {
            const int d = hexDigit(s[i * width + j]);
            if (d < 0)
                return std::nullopt;
            v = v * 16 + d;
        }
        switch (width) {
        case 1:
            // Repeating a digit is multiplying by 0x11: 8 gives 0x88.
            v *= 0x11;
            break;
        case 2:
            break;
        case 3:
            v >>= 4;
            break;
        default:
            v >>= 8;
        }
        comp[i] = v;
    }
    return QColor(comp[0], comp[1], comp[2]);
}

} // namespace

std::optional<QColor> resolveColor(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (trimmed.startsWith(QLatin1Char('#')))
        return parseHex(QStringView(trimmed).mid(1));
    QByteArray key;
    key.reserve(trimmed.size());
    for (QChar c : trimmed) {
        if (c.isSpace())
            continue;
        // Tested before the narrowing to char, which would cut a wider character down to an
        // unrelated byte.
        if (c.unicode() >= 0x80)
            return std::nullopt;
        key += char(c.toLower().unicode());
    }
    const auto *begin = detail::kNamedColors;
    const auto *end = begin + detail::kNamedColorCount;
    // The bisection needs kNamedColors sorted in strcmp() order, with names in lower case and
    // without blanks, as the key is. An entry out of place may not be found.
    const auto *it = std::lower_bound(begin, end, key, [](const detail::NamedColor &c,
                                                          const QByteArray &k) {
        return std::strcmp(c.name, k.constData()) < 0;
    });
    if (it == end || key != it->name)
        return std::nullopt;
    return QColor(it->r, it->g, it->b);
}

} // namespace kelvo::toolkit
