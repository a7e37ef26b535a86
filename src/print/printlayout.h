#pragma once

// The print layout: a comparison's two panes turned into rows of segments, wrapped at the
// characters per line, balanced between the sides, and written to PDF pages through the page
// writer. Everything here is a function of the description below; no window is involved.
//
// The caller (the diff window, or the quiet print of the command line) describes each pane
// display line by line, as the panes show them:
//
//   PrintContent content;
//   content.left = {{"1", "", {{"int a;", ""}}},                       // equal line
//                   {"2", "change", {{"int ", ""}, {"b", "change"}, {";", ""}}},
//                   {"", "", {}}};                                     // filler line
//   content.right = ...;                                               // as many lines
//   content.leftLabel = "src/a.c"; content.rightLabel = "src/a.c (1.4)";
//   PrintResult r = printComparison(content, settings);   // throws Error
//   message = printedMessage(r);                          // "Printed 1 pages to /home/u/kelvo.pdf"

#include "print/kelvoprint.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::print {

// One display line of a pane.
struct PaneLine
{
    // The line-number pane's text on this line: a number, empty for a filler line, or other
    // text such as "*****".
    std::string lineno;
    // The change tag on the line number: "", "change" or a tag beginning with "new".
    std::string linenoTag;
    // The text pane's line without its line break, in runs of text. Each run carries the
    // change tag active on it ("", "change", "new1", "new2"); other tags are left out by the
    // caller (or are ignored here). Tabs and form feeds are raw, as in the pane.
    std::vector<Segment> text;
};

struct PrintContent
{
    std::vector<PaneLine> left, right; // equal counts (the shorter is padded with empty lines)
    std::string leftLabel, rightLabel; // the window's labels of the two sides
    bool patchMode = false;            // the window's mode is "patch"
};

struct PrintSettings
{
    int charsPerLine = 80;   // printCharsPerLine
    double headerSize = 10;  // printHeaderSize
    std::string paper = "a4"; // printPaper
    pdf::Color colorChange{1.0, 0.7, 0.7}; // printColorChange
    pdf::Color colorNew1{0.7, 1.0, 0.7};   // printColorNew1
    pdf::Color colorNew2{0.8, 0.8, 1.0};   // printColorNew2
    std::string file;        // the window's printFile; empty for "~/kelvo.pdf"
    std::string fontName = "KelvoFont"; // the print font set up at start (setupPrintFont)
};

// Settings from the preferences table (printCharsPerLine, printHeaderSize, printPaper,
// printColorChange, printColorNew1, printColorNew2), read through pref(key). Throws Error for
// a value that cannot be used (characters per line that are not a whole number, a colour
// that is not one).
PrintSettings printSettingsFromPrefs(const std::function<std::string(const std::string &)> &pref,
                                     const std::string &printFile, const std::string &fontName);

struct PrintResult
{
    int pages = 0;
    std::string file; // with "~" expanded
};

// The rows of both sides after wrapping and balancing (equal lengths).
struct PrintRows
{
    std::vector<Row> left, right;
    int linenoWidth = 0;
};

// Lays out and writes the PDF. Throws Error for an unusable setting (characters per line at
// or below the line-number width, a header that leaves no row), a file that cannot be
// written, or a font or paper error. An empty comparison prints one page.
PrintResult printComparison(const PrintContent &content, const PrintSettings &settings,
                            pdf::FontRegistry &fonts = pdf::FontRegistry::global());
// "Printed <n> pages to <file>"
std::string printedMessage(const PrintResult &result);

// The steps, for the dialog and for tests.

// The last number in a line-number pane (its last line holding a digit, first run of digits
// there), 0 when none.
long long findLastNumber(const std::vector<PaneLine> &pane);
// max(3, digits of both sides' last numbers) + 2.
int linenoWidth(const PrintContent &content);
// An integer becomes "n: ", other text is cut to the width; right-aligned in the width.
std::string formatLineno(std::string_view number, int width);
// The printed number segment of a line, with no text when the line has no number.
Segment processLineno(const PaneLine &line, int width);
// Removes form feeds and expands tabs to the next multiple of 8, the columns counted from
// startColumn.
std::string fixTextBlock(std::string_view text, int startColumn);
// Rows of both sides, wrapped at charsPerLine and balanced. Throws Error when charsPerLine is
// not above the line-number width.
PrintRows buildRows(const PrintContent &content, int charsPerLine);
// Patch mode: a file section (a row starting with the divider) starts a new page unless at
// most 3 rows stand on the page.
void applyPatchBreaks(PrintRows &rows, int rowsPerPage);
// The header text of a side's label.
std::string headerText(const std::string &label);
// "~" and "~user" at the start of a file name stand for home directories.
std::string expandHome(const std::string &file);

// Characters-per-line choices of the print dialog.
struct CharsPerLineChoice
{
    int value;
    std::string label;   // "80 (93 %)"
    std::string balloon; // "93 % of the lines are within this line length"
};
// The longest display line of both panes (tabs count as one, line breaks not at all), and the
// sorted lengths of all non-empty lines.
int countCharsPerLine(const PrintContent &content, std::vector<int> *sortedLengths);
// Whole percent of the sorted lengths within a value.
int findPercentile(const std::vector<int> &sorted, int value);
std::vector<CharsPerLineChoice> charsPerLineOptions(const PrintContent &content, const std::string &currentPref);

} // namespace kelvo::print
