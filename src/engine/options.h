#pragma once

// Options of the line diff (diffFiles, diffLists) and their parsing from Tcl-style argument
// lists, with the messages of the engine's commands.
//
//   DiffOptions o = parseDiffOptions({"-b", "-pivot", "50", "-range", "{1 10 1 12}"});
//
// Option names may be abbreviated to any unique prefix; parse errors throw engine::Error
// with the message the Tcl command gives ("bad range", "Pivot must be at least 1",
// "bad option \"-q\": must be -b, -w, ...", "wrong # args: should be ...").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::engine {

// Bits of DiffOptions::ignore.
enum IgnoreBits : unsigned {
    IgnoreAllSpace = 1,    // -w
    IgnoreSpaceChange = 2, // -b
    IgnoreCase = 4,        // -i, -nocase
    IgnoreDigits = 8,      // -nodigit
};

enum class ResultStyle { Diff, Match };

struct AlignPair
{
    int line1 = 0; // 1-based line of the first file
    int line2 = 0; // 1-based line of the second file it must face
};

struct DiffOptions
{
    unsigned ignore = 0; // IgnoreBits
    bool noempty = false;
    int pivot = 100;     // classes larger than this are left out of the first pass
    bool words = false;  // word mode of diffStrings2
    int rFrom1 = 1, rTo1 = 0; // line range of the first file; rTo1 = 0: to the end
    int rFrom2 = 1, rTo2 = 0;
    std::vector<std::string> regsubLeft;  // pattern, replacement, pattern, replacement, ...
    std::vector<std::string> regsubRight; // rewrites of second-file lines
    ResultStyle resultStyle = ResultStyle::Diff;
    int base = 1; // 1 for diffFiles, 0 for diffLists
    std::vector<AlignPair> align; // sorted and normalised (see setAlign)
    std::optional<std::string> encoding;    // default: UTF-8
    std::optional<std::string> translation; // default: auto (LF, CR LF, CR)
    bool gz = false;

    // Sets -range from four numbers (first1 last1 first2 last2) or none (whole files).
    void setRange(const std::vector<int> &range);
    // Stores alignment pairs, sorts them and drops pairs that do not increase on both sides.
    void setAlign(const std::vector<int> &lines);
};

// Parses the options of diffFiles (every argument is an option or an option's value).
// The usage in wrong-number-of-arguments messages is the one of "diffFiles".
DiffOptions parseDiffOptions(const std::vector<std::string> &args);

// Parses the options of diffLists: -b -w -i -nocase -noempty -nodigit -result.
DiffOptions parseListOptions(const std::vector<std::string> &args);

// Tcl_GetIndexFromObj: the index of name in table (exact name or unique prefix), or throws
// Error("bad <what> \"name\": must be a, b, or c") / "ambiguous <what> ...".
int lookupIndex(std::string_view name, const std::vector<std::string_view> &table,
                std::string_view what);

// "wrong # args: should be \"command usage\""
[[noreturn]] void throwWrongArgs(std::string_view command, std::string_view usage);

// Tcl_GetIntFromObj: the integer, or throws Tcl's message.
int parseInt(const std::string &text);

// Tcl list splitting, throwing Tcl's message on a malformed list.
std::vector<std::string> parseList(std::string_view text);

} // namespace kelvo::engine
