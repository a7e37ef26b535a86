#pragma once

// The mark-up of the documentation files: plain text with tags in angle brackets and a few
// backslash escapes.
//
//   <b><ul>Commands</ul></b>   "Commands" with the tags b and ul
//   \t \n \\ \u2022           tab, line feed, backslash, a character by its hexadecimal code
//
// A tag is whatever stands between a "<" and the next ">"; it is never shown. "<name>" appends
// name to the current tags (also when it is there already), "</name>" removes its first
// occurrence (a close without an open is ignored). A "<" with no ">" anywhere after it is text,
// as is everything after it. Backslashes other than the four escapes stay as they are.

#include <QString>
#include <QStringList>

#include <vector>

namespace kelvo::auxiliary {

struct MarkupPiece
{
    QString text;
    QStringList tags; // the open tags, in the order they were opened
    friend bool operator==(const MarkupPiece &a, const MarkupPiece &b)
    {
        return a.text == b.text && a.tags == b.tags;
    }
};

struct ParsedMarkup
{
    std::vector<MarkupPiece> pieces; // empty pieces are left out
    QStringList opened;              // every tag name opened, in order of first appearance
};

ParsedMarkup parseMarkup(const QString &source);

// The escapes \t, \n, \\ and \uXXXX (one to four hexadecimal digits) replaced.
QString substituteBackslashes(const QString &text);

// The tags that have a look in a documentation window.
const QStringList &docTagNames();

} // namespace kelvo::auxiliary
