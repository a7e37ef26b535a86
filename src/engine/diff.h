#pragma once

// The line diff of two files or two lists, and the whole-file comparison.
//
//   DiffOptions o = parseDiffOptions({"-b", "-pivot", "100"});
//   std::vector<Change> changes = diffFiles(o, "a.c", "b.c"); // {6 1 6 1}: line 6 changed
//
// Change records are ordered, disjoint, 1-based for files (0-based for lists); an empty
// result means the inputs are equal under the options. Every function throws engine::Error
// with the message of the corresponding Tcl command ("bad file", the channel layer's
// "couldn't open ..." / "unknown encoding ..." and the option errors of options.h).
// Nothing is kept between calls; the files are opened, read twice (hashing, then
// confirming matched pairs) and closed within the call. An input that is not a regular
// file (a pipe, a FIFO, /dev/fd/N) is read once, into memory or a private temporary file,
// and both passes read that copy: the results are those of the same bytes in a file.

#include "engine/options.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace kelvo::engine {

struct Change
{
    int line1 = 0; // first line of the block in the first input (base 1 for files)
    int n1 = 0;    // its number of lines; 0 for a pure insertion (line1 = line after it)
    int line2 = 0; // likewise in the second input
    int n2 = 0;
    bool operator==(const Change &) const = default;
};

// The -result match form: matched line numbers of the first input and, position by
// position, the lines of the second input they are matched with.
struct MatchList
{
    std::vector<int> lines1;
    std::vector<int> lines2;
    bool operator==(const MatchList &) const = default;
};

std::vector<Change> diffFiles(const DiffOptions &options, const std::string &file1,
                              const std::string &file2);
MatchList matchFiles(const DiffOptions &options, const std::string &file1,
                     const std::string &file2);

// Elements are compared like lines (options.base is taken as 0: indices are 0-based).
std::vector<Change> diffLists(const DiffOptions &options, const std::vector<std::string> &list1,
                              const std::vector<std::string> &list2);
MatchList matchLists(const DiffOptions &options, const std::vector<std::string> &list1,
                     const std::vector<std::string> &list2);

struct CompareFilesOptions
{
    bool nocase = false;    // accepted, no effect
    bool ignoreKey = false; // only the number of 64 Ki-character blocks decides
    std::optional<std::string> encoding;
    std::optional<std::string> translation;
};
CompareFilesOptions parseCompareFilesOptions(const std::vector<std::string> &args);

// True when the two files have equal contents (as text under the encoding and
// translation); false also when either is a directory.
bool compareFiles(const CompareFilesOptions &options, const std::string &file1,
                  const std::string &file2);

// Switches every later diffFiles/diffLists of the process to the reference implementation:
// a plain dynamic-programming LCS of the lines under the same options (no forbidden lines,
// no costing). Slow and memory-hungry on large inputs; meant for debugging and as an oracle.
void useReferenceImplementation(bool on);
bool usingReferenceImplementation();

const char *version();        // "0.3.10"
const char *implementation(); // "c", or "reference" after useReferenceImplementation(true)

// Tcl list forms: "{6 1 6 1} {9 0 9 2}" and "{1 2 3} {1 2 4}".
std::string toTclList(const std::vector<Change> &changes);
std::string toTclList(const MatchList &match);

std::ostream &operator<<(std::ostream &out, const Change &change);

} // namespace kelvo::engine
