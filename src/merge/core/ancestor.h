#pragma once

// The three-way analysis: each side is compared with the common ancestor, and every change
// block between left and right then gets an initial selection, a conflict flag, a comment for
// the status line and the ancestor lines it replaced.
//
//   AncestorInfo info = collectAncestorInfo("base.c", "left.c", "right.c", {"-b"});
//   BlockDecision d = WhichSide(&info, {3, 1, 3, 1});
//   // a line both sides changed: d.code == Selection::Right, d.conflict,
//   // d.comment == "*** Left: Change, Right: Change", d.ancestorLines == {"3: old"}
//
// A side's relation to the ancestor ("marks") is kept as the change records of that side's
// comparison with the ancestor, so that a block of n replaced lines costs one record rather
// than n copies of its ancestor lines:
// - a side line inside a record with ancestor lines is "c" (it replaced them);
// - a side line inside a record without ancestor lines is "a" (added);
// - a record without side lines is a deletion just before its side line ("d").
// No GUI.

#include "engine/diff.h"
#include "session/diffsession.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::merge {

// What a change block keeps in the merged text. The values are the codes users and the
// session record know: 1, 2, 12, 21.
enum class Selection { Left = 1, Right = 2, LeftRight = 12, RightLeft = 21 };

// The code's number; a code from its number (nullopt for any other number).
int selectionCode(Selection s);
std::optional<Selection> selectionFromCode(int code);
std::ostream &operator<<(std::ostream &out, Selection s); // the code's number

// One side's relation to the ancestor.
class SideMarks
{
public:
    SideMarks() = default;
    explicit SideMarks(std::vector<engine::Change> changes); // ancestor first, side second

    // 'a', 'c', or 0 for a line that is unchanged from the ancestor.
    char markOf(int line) const;
    // Whether ancestor lines were deleted on this side just before `line`.
    bool deletedBefore(int line) const;
    // The ancestor line numbers (first, count) that the "c" line `line` replaced; count 0 when
    // the line is not a "c" line.
    std::pair<int, int> replacedRange(int line) const;
    bool empty() const { return m_changes.empty(); }
    const std::vector<engine::Change> &changes() const { return m_changes; }

private:
    const engine::Change *recordOf(int line) const;
    std::vector<engine::Change> m_changes; // sorted by side line (line2)
};

struct AncestorInfo
{
    SideMarks left, right;
    std::vector<std::string> ancestorLines; // the ancestor's text, line by line (UTF-8)
    // Set when a comparison with the ancestor failed: both messages, and no marks.
    std::optional<std::string> error;
};

// The option list of the main comparison made fit for comparing the ancestor with one side:
// line pairs and line ranges name lines of the two compared files, not of the ancestor, so they
// are dropped; a rewriting rule of that side applies to the side (the second file), a rule of
// the other side to nothing.
std::vector<std::string> ancestorOptions(const std::vector<std::string> &options,
                                         session::Side side);

// collectAncestorInfo: compares the ancestor with each side. When either comparison fails,
// the result holds no marks and `error` says why.
AncestorInfo collectAncestorInfo(const std::string &ancestorFile, const std::string &leftFile,
                                 const std::string &rightFile,
                                 const std::vector<std::string> &options);

// The same into the session record: the ancestor's line end becomes the merge output's line end
// unless one was chosen already, and the per-line marks "a" and "c" go into ancestorLeft and
// ancestorRight (cleared first).
AncestorInfo collectAncestorInfo(session::DiffSession &session, const std::string &leftFile,
                                 const std::string &rightFile,
                                 const std::vector<std::string> &options);

struct BlockDecision
{
    Selection code = Selection::Right;
    bool conflict = false;
    std::string comment;                    // a conflict's comment starts with "*** "
    std::vector<std::string> ancestorLines; // "N: text", the left side's first
};

// WhichSide: the decision for one change block between left and right (line1, n1 on the left,
// line2, n2 on the right). Without an ancestor (nullptr) every block keeps the right side,
// with no comment.
BlockDecision WhichSide(const AncestorInfo *info, const session::ChangeRecord &block);

// "Lines from ancestor file:", a line feed, and the lines sorted in dictionary order without
// duplicates, one per line; empty when there are none.
std::string ancestorLinesText(std::vector<std::string> lines);

} // namespace kelvo::merge
