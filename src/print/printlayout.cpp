/*
 * Lays out a two-pane comparison as printable rows and drives the page writer over them. Each pair
 * of lines is wrapped into rows, and the shorter side is filled with empty rows, so that equal
 * indexes on both sides stay opposite each other through page breaks and drawing. The writer has
 * to exist before patch sections are moved to new pages, because it determines the rows per page,
 * and the page total is counted only after that. Further helpers read the print settings, shorten
 * header labels, and suggest line lengths from the lengths found in the content.
 */
#include "print/printlayout.h"

#include "pdf/encoding.h"

#include <pwd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <set>

namespace kelvo::print {

namespace {

// Compared with the start of a row's first segment, so a divider is recognised only on a row that
// has no line number before it.
const std::string kDivider = "-+-+-+-+-+-+-+-+-";

// Other tags are dropped during layout and their text prints plain.
bool isChangeTag(std::string_view tag)
{
    return tag == "change" || tag.substr(0, 3) == "new";
}

// Counts the bytes that do not continue a UTF-8 character: é is two bytes, of which only the first
// counts.
size_t charCount(std::string_view utf8)
{
    size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

bool isInteger(std::string_view s)
{
    if (!s.empty() && (s[0] == '-' || s[0] == '+'))
        s.remove_prefix(1);
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Blanks go first and colons second, so " 12: " becomes "12".
std::string trimLineno(std::string_view s)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    while (!s.empty() && s.front() == ':')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ':')
        s.remove_suffix(1);
    return std::string(s);
}

// The rows of one line: a first row with the number, continuation rows after blank padding.
std::vector<Row> lineRows(const PaneLine &line, int width, int cpl)
{
    std::vector<Row> rows(1);
    Segment number = processLineno(line, width);
    // A line without a number gets no padding in its place; its text starts at the left edge of
    // the first row.
    if (!number.text.empty())
        rows[0].push_back(std::move(number));
    const std::string padding(static_cast<size_t>(width), ' ');
    int count = 0;
    int column = 0;
    for (const Segment &seg : line.text) {
        // Decoded to whole characters so that a row break cannot split a UTF-8 sequence.
        std::u32string text = pdf::decodeUtf8(fixTextBlock(seg.text, column));
        column += static_cast<int>(charCount(seg.text));
        const std::string tag = isChangeTag(seg.tag) ? seg.tag : std::string();
        size_t at = 0;
        auto append = [&](size_t n) {
            if (n > 0)
                rows.back().push_back({pdf::encodeUtf8(text.substr(at, n)), tag});
            at += n;
        };
        // The number does not count against cpl on the first row, while the padding does on the
        // rows after it. With width 5 and cpl 80, a line of 200 characters is split into 80, 75
        // and 45. This ends only if cpl is greater than width, which buildRows checks beforehand.
        while (count + static_cast<long long>(text.size() - at) > cpl) {
            append(static_cast<size_t>(cpl - count));
            rows.push_back({{padding, ""}});
            count = width;
        }
        count += static_cast<int>(text.size() - at);
        append(text.size() - at);
    }
    return rows;
}

} // namespace

// Searches from the bottom and takes the first entry with a digit, which need not be the largest
// number. Yields 0 when no entry has one.
long long findLastNumber(const std::vector<PaneLine> &pane)
{
    for (auto it = pane.rbegin(); it != pane.rend(); ++it) {
        const std::string &s = it->lineno;
        auto digit = std::find_if(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
        if (digit == s.end())
            continue;
        long long n = 0;
        // The cap keeps a long run of digits from overflowing and limits the number to 12 digits.
        for (; digit != s.end() && std::isdigit(static_cast<unsigned char>(*digit)); ++digit)
            n = std::min<long long>(n * 10 + (*digit - '0'), 999999999999LL);
        return n;
    }
    return 0;
}

int linenoWidth(const PrintContent &content)
{
    int digits = 3;
    for (const auto *pane : {&content.left, &content.right})
        digits = std::max(digits, static_cast<int>(std::to_string(findLastNumber(*pane)).size()));
    // Two more for the colon and blank that formatLineno adds: 42 gives the minimum of 3 + 2 = 5,
    // and 1234 gives 6.
    return digits + 2;
}

// Right-aligns the number: 42 at width 5 becomes " 42: ". Text that is no integer is cut to the
// width and gets no colon, whereas an integer is never cut and can come out wider.
std::string formatLineno(std::string_view number, int width)
{
    std::string text;
    if (isInteger(number)) {
        text = std::string(number) + ": ";
    } else {
        std::u32string chars = pdf::decodeUtf8(number);
        text = pdf::encodeUtf8(chars.substr(0, static_cast<size_t>(std::max(width, 0))));
    }
    size_t n = charCount(text);
    if (n < static_cast<size_t>(width))
        text.insert(0, static_cast<size_t>(width) - n, ' ');
    return text;
}

Segment processLineno(const PaneLine &line, int width)
{
    std::string number = trimLineno(line.lineno);
    if (number.empty())
        return {};
    return {formatLineno(number, width), isChangeTag(line.linenoTag) ? line.linenoTag : std::string()};
}

std::string fixTextBlock(std::string_view text, int startColumn)
{
    std::string out;
    out.reserve(text.size());
    int column = startColumn;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\f')
            continue;
        if (c == '\t') {
            // Blanks up to the next multiple of 8: 3 from column 5, but 8 from column 8. The
            // double remainder keeps the result between 1 and 8 even for a negative column.
            int n = 8 - ((column % 8) + 8) % 8;
            out.append(static_cast<size_t>(n), ' ');
            column += n;
            continue;
        }
        out += c;
        // Only the first byte of a character advances the column, so tabs after multi-byte text
        // still line up.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++column;
    }
    return out;
}

PrintRows buildRows(const PrintContent &content, int charsPerLine)
{
    PrintRows rows;
    rows.linenoWidth = linenoWidth(content);
    // Continuation rows have charsPerLine minus the number width left for text. With nothing left,
    // the loop in lineRows would keep adding rows without using up any text.
    if (charsPerLine <= rows.linenoWidth)
        throw Error("characters per line (" + std::to_string(charsPerLine) +
                    ") must be more than the line-number width (" + std::to_string(rows.linenoWidth) + ")");
    const size_t lines = std::max(content.left.size(), content.right.size());
    const PaneLine empty;
    for (size_t i = 0; i < lines; ++i) {
        std::vector<Row> left = lineRows(i < content.left.size() ? content.left[i] : empty, rows.linenoWidth,
                                         charsPerLine);
        std::vector<Row> right = lineRows(i < content.right.size() ? content.right[i] : empty, rows.linenoWidth,
                                          charsPerLine);
        // lineRows returns at least one row, so blank lines keep their place; the side that
        // wrapped less is filled with empty rows.
        const size_t n = std::max(left.size(), right.size());
        left.resize(n);
        right.resize(n);
        std::move(left.begin(), left.end(), std::back_inserter(rows.left));
        std::move(right.begin(), right.end(), std::back_inserter(rows.right));
    }
    return rows;
}

// Moves a patch section to a new page by filling the current one with empty rows on both sides.
// With 50 rows per page and 20 already used, a divider is preceded by 30 empty rows; with 3 or
// fewer used, it stays where it is. Both sides must have the same number of rows, as buildRows
// leaves them.
void applyPatchBreaks(PrintRows &rows, int rowsPerPage)
{
    auto isSection = [](const Row &row) {
        return !row.empty() && row.front().text.compare(0, kDivider.size(), kDivider) == 0;
    };
    std::vector<Row> left, right;
    left.reserve(rows.left.size());
    right.reserve(rows.right.size());
    int onPage = 0;
    for (size_t i = 0; i < rows.left.size(); ++i) {
        if ((isSection(rows.left[i]) || isSection(rows.right[i])) && onPage > 3) {
            for (; onPage < rowsPerPage; ++onPage) {
                left.emplace_back();
                right.emplace_back();
            }
            onPage = 0;
        }
        left.push_back(std::move(rows.left[i]));
        right.push_back(std::move(rows.right[i]));
        // A full page starts the count again, so a divider that falls on the top of a page adds no
        // blank page.
        if (++onPage >= rowsPerPage)
            onPage = 0;
    }
    rows.left = std::move(left);
    rows.right = std::move(right);
}

std::string headerText(const std::string &label)
{
    auto tail = [](const std::string &path) {
        size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    };
    // The parenthesis is split off before the path is shortened, since it may contain slashes
    // itself: "/src/a.c (x/y)" becomes "a.c (x/y)".
    if (!label.empty() && label.back() == ')') {
        size_t open = label.rfind(" (");
        if (open != std::string::npos)
            return tail(label.substr(0, open)) + label.substr(open);
    }
    return tail(label);
}

// Expands a leading ~ or ~user only. HOME takes precedence over the password database, and a name
// with an unknown user is returned unchanged.
std::string expandHome(const std::string &file)
{
    if (file.empty() || file[0] != '~')
        return file;
    size_t slash = file.find('/');
    std::string user = file.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? std::string() : file.substr(slash);
    std::string home;
    if (user.empty()) {
        const char *h = std::getenv("HOME");
        if (h)
            home = h;
        else if (const passwd *pw = getpwuid(getuid()))
            home = pw->pw_dir;
    } else if (const passwd *pw = getpwnam(user.c_str())) {
        home = pw->pw_dir;
    } else {
        return file;
    }
    return home + rest;
}

PrintResult printComparison(const PrintContent &content, const PrintSettings &settings, pdf::FontRegistry &fonts)
{
    // Comes before the writer is created, so that a line length too small for the numbers fails
    // before any document exists.
    PrintRows rows = buildRows(content, settings.charsPerLine);

    PrintResult result;
    result.file = expandHome(settings.file.empty() ? "~/kelvo.pdf" : settings.file);

    KelvoPrintOptions options;
    options.file = result.file;
    options.cpl = settings.charsPerLine;
    // The writer must reserve the same width the rows were padded with, or its font size would not
    // fit them.
    options.cpln = rows.linenoWidth;
    options.headleft = headerText(content.leftLabel);
    options.headright = headerText(content.rightLabel);
    options.headsize = settings.headerSize;
    options.paper = settings.paper;
    options.font = settings.fontName;
    KelvoPrint writer(options, fonts);
    const int perPage = writer.getNLines();
    writer.setTag("change", settings.colorChange);
    writer.setTag("new1", settings.colorNew1);
    writer.setTag("new2", settings.colorNew2);

    // Needs the writer's row count, and adds rows that the page total below must include.
    if (content.patchMode)
        applyPatchBreaks(rows, perPage);

    const size_t total = std::max(rows.left.size(), rows.right.size());
    // An empty comparison still gets a page with its frame and headers: a document without
    // pages is refused by most readers.
    result.pages = std::max<int>(1, static_cast<int>((total + perPage - 1) / perPage));
    // Must precede the first newPage, which prints the total in its header.
    writer.setHeadNPages(result.pages);

    size_t next = 0;
    // The body runs at least once, which gives an empty comparison its page. Both halves draw the
    // same range of rows, from next up to end.
    do {
        writer.newPage();
        const size_t end = std::min(total, next + static_cast<size_t>(perPage));
        for (bool left : {true, false}) {
            const std::vector<Row> &side = left ? rows.left : rows.right;
            writer.setHalf(left);
            for (size_t i = next; i < end; ++i) {
                if (i < side.size())
                    writer.drawTextLine(side[i]);
                // Called for empty rows too, since drawing a row does not move down by itself.
                writer.newLine();
            }
        }
        next = end;
    } while (next < total);
    writer.endPrint();
    return result;
}

PrintSettings printSettingsFromPrefs(const std::function<std::string(const std::string &)> &pref,
                                     const std::string &printFile, const std::string &fontName)
{
    PrintSettings s;
    const std::string cpl = pref("printCharsPerLine");
    int value = 0;
    auto [ptr, ec] = std::from_chars(cpl.data(), cpl.data() + cpl.size(), value);
    // The whole text must be a number: "80x" and " 80" are refused, and so is a value too large
    // for int.
    if (ec != std::errc() || ptr != cpl.data() + cpl.size() || value <= 0)
        throw Error("characters per line must be a positive whole number: " + cpl);
    s.charsPerLine = value;
    const std::string head = pref("printHeaderSize");
    double size = 0;
    auto [hptr, hec] = std::from_chars(head.data(), head.data() + head.size(), size);
    if (hec != std::errc() || hptr != head.data() + head.size() || !(size > 0))
        throw Error("header size must be a positive number: " + head);
    s.headerSize = size;
    s.paper = pref("printPaper");
    s.colorChange = pdf::parseColor(pref("printColorChange"));
    s.colorNew1 = pdf::parseColor(pref("printColorNew1"));
    s.colorNew2 = pdf::parseColor(pref("printColorNew2"));
    s.file = printFile;
    s.fontName = fontName;
    return s;
}

std::string printedMessage(const PrintResult &result)
{
    return "Printed " + std::to_string(result.pages) + " pages to " + result.file;
}

// Measures the text alone, without line numbers and with a tab as one character. Lines without
// text are left out, so they do not weigh on the percentages.
int countCharsPerLine(const PrintContent &content, std::vector<int> *sortedLengths)
{
    std::vector<int> lengths;
    for (const auto *pane : {&content.left, &content.right}) {
        for (const PaneLine &line : *pane) {
            size_t n = 0;
            for (const Segment &seg : line.text)
                n += charCount(seg.text);
            if (n > 0)
                lengths.push_back(static_cast<int>(n));
        }
    }
    std::sort(lengths.begin(), lengths.end());
    // Read before the vector is moved out below.
    int longest = lengths.empty() ? 0 : lengths.back();
    if (sortedLengths)
        *sortedLengths = std::move(lengths);
    return longest;
}

// Expects the lengths in ascending order. For 10, 20, 30, 40, 50 a value of 5 gives 0 and one of
// 50 or more gives 100.
int findPercentile(const std::vector<int> &l, int v)
{
    const long long n = static_cast<long long>(l.size());
    if (n == 0 || l.back() <= v)
        return 100;
    if (l.front() > v)
        return 0;
    auto last = std::upper_bound(l.begin(), l.end(), v);
    if (last != l.begin() && *(last - 1) == v) {
        long long i = (last - l.begin()) - 1;
        // Position of the last equal length: 30 in that list has index 2, so 100 * 2 / 4 = 50. At
        // least two different lengths exist here, so the divisor is not 0.
        return static_cast<int>(100 * i / (n - 1));
    }
    int previous = 0;
    // For a value between two lengths, finds the last percentage whose element does not exceed it:
    // 35 gives 74, because 75 * 4 / 100 = 3 already reaches 40.
    for (int t = 0; t <= 100; ++t) {
        long long i = static_cast<long long>(t) * (n - 1) / 100;
        if (v < l[static_cast<size_t>(i)])
            return previous;
        previous = t;
    }
    return 99;
}

std::vector<CharsPerLineChoice> charsPerLineOptions(const PrintContent &content, const std::string &currentPref)
{
    std::vector<int> lengths;
    int longest = countCharsPerLine(content, &lengths);
    // The set removes duplicates and puts the choices in ascending order.
    std::set<int> values{80};
    if (longest != 0)
        values.insert(longest);
    // At most eight digits, which keeps std::stoi within the range of int.
    if (!currentPref.empty() && currentPref.size() < 9 &&
        std::all_of(currentPref.begin(), currentPref.end(), [](unsigned char c) { return std::isdigit(c); }))
        values.insert(std::stoi(currentPref));
    if (!lengths.empty()) {
        // The length nine tenths of the way up the sorted list: index 18 of 20 lengths. The index
        // stays below the size.
        int p90 = lengths[9 * lengths.size() / 10];
        if (p90 != 0)
            values.insert(p90);
    }
    std::vector<CharsPerLineChoice> choices;
    for (int v : values) {
        int p = findPercentile(lengths, v);
        choices.push_back({v, std::to_string(v) + " (" + std::to_string(p) + " %)",
                           std::to_string(p) + " % of the lines are within this line length"});
    }
    return choices;
}

} // namespace kelvo::print
