#pragma once

// The merge data: both compared texts cut into chunks at the change blocks, each block with its
// selection, and the merged text as a pure function of the chunks and the selections.
//
//   left  "a\nb\nc\n", right "a\nB\nc\n", one block {2 1 2 1}
//   chunks left  {"a\n", "b\n", "c\n"}, right {"a\n", "B\n", "c\n"}   (equal, block, equal)
//   mergedText(data, {Selection::Right}) == "a\nB\nc\n"
//
// Every line of a chunk ends with a line feed, also a last line that had none in its file;
// whether the result ends without one is decided separately (endsWithoutLineEnd). Chunks hold
// the files' bytes as they are, with line ends made line feeds; no GUI.

#include "merge/core/ancestor.h"

#include <optional>
#include <string>
#include <vector>

namespace kelvo::merge {

struct MergeBlock
{
    session::ChangeRecord change;
    BlockDecision decision; // the initial selection, conflict flag, comment, ancestor lines
    std::string ancestorHelp; // ancestorLinesText of the decision's lines
};

struct MergeData
{
    // 2 * blocks + 1 chunks per side: equal stretch, block, equal stretch, ..., equal stretch.
    std::vector<std::string> left, right;
    std::vector<MergeBlock> blocks;
    bool anyConflict = false;
    // The file's last line had no line end (the ancestor's: unknown without one).
    bool leftUnterminated = false, rightUnterminated = false;
    std::optional<bool> ancestorUnterminated;

    int blockCount() const { return static_cast<int>(blocks.size()); }
    const std::string &leftBlock(int n) const { return left[static_cast<size_t>(2 * n + 1)]; }
    const std::string &rightBlock(int n) const { return right[static_cast<size_t>(2 * n + 1)]; }
    // The equal stretch before block n (n = blockCount(): the last one). The merged text uses
    // the right side's: under whitespace or case options the left one may differ.
    const std::string &equalBefore(int n) const { return right[static_cast<size_t>(2 * n)]; }
};

// The texts of two files by lines: the bytes of each line (its line end not included; "\n",
// "\r\n" and a lone "\r" end a line), and whether the last line had a line end.
struct FileLines
{
    std::vector<std::string> lines;
    bool unterminated = false;
};
// Reads a file as the comparison reads it; gzip-compressed when `gz`. Throws engine::Error.
FileLines readFileLines(const std::string &path, bool gz = false);
FileLines splitText(const std::string &text);

// collectMergeData: the chunks of both sides cut at the change records (ordered, disjoint,
// within the texts), each block decided by WhichSide with `info` (nullptr: no ancestor).
MergeData collectMergeData(const FileLines &left, const FileLines &right,
                           const std::vector<session::ChangeRecord> &changes,
                           const AncestorInfo *info);

// collectMergeData over the files of a run: `leftFile` and `rightFile` as they were compared
// (gzip-compressed when `gz`), `ancestorFile` empty for a two-way merge, and in conflict mode
// the conflict file's content (its halves end unterminated when it does). Throws engine::Error
// when a file cannot be read.
MergeData loadMergeData(const std::string &leftFile, const std::string &rightFile, bool gz,
                        const std::vector<session::ChangeRecord> &changes,
                        const AncestorInfo *info, const std::string &ancestorFile,
                        const std::optional<std::string> &conflictText);

// The initial selections of the data's blocks.
std::vector<Selection> initialSelections(const MergeData &data);

// A block's text for a selection.
std::string blockText(const MergeData &data, int n, Selection code);

// The merged text: the equal stretches and each block's selected text, a line feed after
// every line. `codes` has one selection per block.
std::string mergedText(const MergeData &data, const std::vector<Selection> &codes);

// Whether the merged result ends with a line that had no line end in its file: the last line
// of the merged text comes from the end of a side whose last line was unterminated. When it
// comes from the last equal stretch, both sides have that line: they agree, or the side that
// changed the ending against the ancestor wins (without an ancestor, the right side).
bool endsWithoutLineEnd(const MergeData &data, const std::vector<Selection> &codes);

// The bytes to write for a merged text: every line feed becomes `lineEnd` ("lf" or "crlf"),
// and with `dropLastLineEnd` a final line feed is left out.
std::string outputBytes(std::string text, const std::string &lineEnd, bool dropLastLineEnd);

} // namespace kelvo::merge
