#pragma once

// Pairing the lines of a change block: how alike two lines are (compareLines), which line
// of the larger side each line of the smaller side faces (compareBlocks2), and the display
// codes of the block (compareBlocks).
//
//   compareBlocks({"int a;", "x"}, {"int b;"}, "-b", false) -> "cd"
//
// Codes, one per display row: 'c' a pair similar enough for piecewise highlighting, 'C' a
// pair too different (score < 0), 'd' a row of block1 alone, 'a' a row of block2 alone.
// `ignore` is the whitespace preference ("", "-b" or "-w"), `nocase` the case preference.

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::engine {

// Score of two lines; higher is more alike, may be negative.
int compareLines(std::string_view line1, std::string_view line2, std::string_view ignore,
                 bool nocase);

// Whichever of a and b has the larger absolute value (b on a tie).
int maxAbs(int a, int b);

// For each row of block1 (size1 <= size2) its partner row in block2 or -1, the partners
// strictly increasing. Fills scores[r][c] = compareLines(block1[r], block2[c]).
std::vector<int> compareBlocks2(const std::vector<std::string> &block1,
                                const std::vector<std::string> &block2, std::string_view ignore,
                                bool nocase, std::vector<std::vector<int>> &scores);

// Display codes for two non-empty blocks of any sizes, as a string of code letters.
std::string compareBlocks(const std::vector<std::string> &block1,
                          const std::vector<std::string> &block2, std::string_view ignore,
                          bool nocase);

} // namespace kelvo::engine
