// The documentation mark-up: tags, their nesting and the backslash escapes.

#include "auxiliary/markup.h"

#include <gtest/gtest.h>

using namespace kelvo::auxiliary;

namespace {

// "text{tag tag}|text{}|..." for a compact expectation.
std::string show(const ParsedMarkup &m)
{
    // The bar goes before every piece but the first, and a piece without tags still shows "{}", so
    // the borders between pieces are part of the expectation.
    std::string out;
    for (const MarkupPiece &p : m.pieces) {
        if (!out.empty())
            out += "|";
        out += p.text.toStdString() + "{" + p.tags.join(' ').toStdString() + "}";
    }
    return out;
}

TEST(Markup, PiecesAndTheirTags)
{
    struct Case
    {
        const char *name;
        const char *source;
        const char *expected;
    };
    // Every tag ends the current piece, even one that changes nothing: "a</b>b" gives two untagged
    // pieces. Tags form a list, not a set, so "<b><b>x</b>y" still has one b on y. Doubled
    // backslashes reach the parser as single ones.
    const Case cases[] = {
        {"nested tags show only the text", "<b><ul>Commands</ul></b>", "Commands{b ul}"},
        {"text around tags", "a <b>bold</b> c", "a {}|bold{b}| c{}"},
        {"a close that was never opened is ignored", "a</b>b", "a{}|b{}"},
        {"an open of a tag already open adds it again", "<b><b>x</b>y</b>z",
         "x{b b}|y{b}|z{}"},
        {"a close removes the first occurrence", "<b><ul><b>x</b>y", "x{b ul b}|y{ul b}"},
        {"a word in angle brackets disappears and opens a tag", "open <file> now",
         "open {}| now{file}"},
        {"a < without > after it stays as text", "a <b>x</b> c < d", "a {}|x{b}| c < d{}"},
        {"only a > after the < closes a tag", "x > y <b>z", "x > y {}|z{b}"},
        {"bullet and tab", "\\u2022\\tItem", "\xe2\x80\xa2\tItem{}"},
        {"line feed and backslash", "a\\\\b\\nc", "a\\b\nc{}"},
        {"other backslashes stay", "\\q\\x41\\", "\\q\\x41\\{}"},
        {"short code", "\\u41z", "Az{}"},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(show(parseMarkup(QString::fromUtf8(c.source))), c.expected);
    }
}

TEST(Markup, OpenedTagsInOrderOfFirstUse)
{
    // "ul" is opened twice but keeps its first place, and "example" is listed although no text
    // follows it, so unknown tags around nothing are noticed too.
    const ParsedMarkup m = parseMarkup("<ul>a</ul><b>b<ul>c</ul></b><example>");
    EXPECT_EQ(m.opened, (QStringList{"ul", "b", "example"}));
}

} // namespace
