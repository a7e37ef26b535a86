#pragma once

// The two sides of a comparison and the kinds of rows and pieces a fill writes, with the tag
// names the panes carry for them. The names are given here and nowhere else: the colours are
// set on these tags (diffwindow), the change list stores the type of a block as the name of
// its kind, and the tests read them in the panes' dumps.

#include "session/diffsession.h"

#include <QString>

#include <string>
#include <string_view>

namespace kelvo::diffwin {

using session::kSides;
using session::other;
using session::Side;
using session::sideIndex;

// The tags of a fill. Change, New1 and New2 are also the types of change-list entries:
//   Equal    lines that are the same on both sides (text and numbers)
//   Change   a changed line or changed characters; a block that changes both sides
//   New1     a line or characters only on the left; a block that only has left lines
//   New2     the same on the right
//   Padding  an empty row that keeps the sides aligned
//   Last     the last changed piece of a pair (preference marklast)
//   Align    the line number of an alignment pair
//   Patch    a gray row of the patch view: a file header, a remark
enum class Kind { Equal, Change, New1, New2, Padding, Last, Align, Patch };

namespace detail {
inline constexpr std::string_view kKindNames[] = {"equal", "change", "new1",  "new2",
                                                  "padding", "last", "align", "patch"};
}

constexpr std::string_view kindName(Kind kind)
{
    return detail::kKindNames[static_cast<int>(kind)];
}

// The tag of a kind, as the panes use it.
inline QString kindTag(Kind kind)
{
    const std::string_view n = kindName(kind);
    return QString::fromLatin1(n.data(), static_cast<qsizetype>(n.size()));
}

// The type of a change-list entry of this kind ("change", "new1", "new2").
inline std::string changeType(Kind kind) { return std::string(kindName(kind)); }

// New1 on the left, New2 on the right: what is only on that side.
constexpr Kind newKind(Side side) { return side == Side::Left ? Kind::New1 : Kind::New2; }

// The tag on the line numbers of change block `block` ("hl0", "hl1", ...).
inline QString blockTag(int block) { return QStringLiteral("hl%1").arg(block); }

} // namespace kelvo::diffwin
