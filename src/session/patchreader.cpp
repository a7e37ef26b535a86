#include "session/patchreader.h"

#include <algorithm>
#include <cstdio>

namespace kelvo::session {

namespace {

// Line numbers and counts above this are taken as this: no patch has a billion lines, and
// the running numbers must not overflow.
constexpr long long kMaxNumber = 1'000'000'000;

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

size_t skipSpaces(std::string_view s, size_t at)
{
    while (at < s.size() && isSpace(s[at]))
        ++at;
    return at;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The digits at `at` as a number (saturated), advancing past them; nothing when there are none.
std::optional<long long> digits(std::string_view s, size_t &at)
{
    if (at >= s.size() || !isDigit(s[at]))
        return std::nullopt;
    long long n = 0;
    for (; at < s.size() && isDigit(s[at]); ++at)
        n = std::min(kMaxNumber, n * 10 + (s[at] - '0'));
    return n;
}

struct UnifiedHeader
{
    long long left = 0, oldCount = 1, right = 0, newCount = 1;
};

// "@@ -L[,N] +L[,M]..." or "##" instead of "@@": the line numbers and counts (a count left out
// is 1).
std::optional<UnifiedHeader> unifiedHeader(std::string_view line)
{
    if (!startsWith(line, "@@") && !startsWith(line, "##"))
        return std::nullopt;
    UnifiedHeader h;
    size_t at = 2;
    if (at >= line.size() || !isSpace(line[at]))
        return std::nullopt;
    at = skipSpaces(line, at);
    if (at >= line.size() || line[at] != '-')
        return std::nullopt;
    ++at;
    const auto left = digits(line, at);
    if (!left)
        return std::nullopt;
    h.left = *left;
    if (at < line.size() && line[at] == ',') {
        ++at;
        const auto count = digits(line, at);
        if (!count)
            return std::nullopt;
        h.oldCount = *count;
    }
    if (at >= line.size() || !isSpace(line[at]))
        return std::nullopt;
    at = skipSpaces(line, at);
    if (at >= line.size() || line[at] != '+')
        return std::nullopt;
    ++at;
    const auto right = digits(line, at);
    if (!right)
        return std::nullopt;
    h.right = *right;
    if (at < line.size() && line[at] == ',') {
        ++at;
        if (const auto count = digits(line, at))
            h.newCount = *count;
    }
    return h;
}

// The function name after a unified hunk header's closing "@@" (the last one in the line).
std::string_view unifiedFunction(std::string_view line)
{
    if (!startsWith(line, "@@"))
        return {};
    const size_t last = line.rfind("@@");
    if (last == std::string_view::npos || last < 2)
        return {};
    return trim(line.substr(last + 2));
}

// The text after a context hunk's row of asterisks and the blanks after it.
std::string_view contextFunction(std::string_view line)
{
    size_t at = 5;
    while (at < line.size() && !isSpace(line[at]))
        ++at;
    if (at >= line.size())
        return {};
    return trim(line.substr(at));
}

// A file header "PREFIX NAME" (the prefix followed by white space): the name.
std::optional<std::string_view> headerName(std::string_view line, std::string_view prefix)
{
    if (!startsWith(line, prefix) || line.size() <= prefix.size() || !isSpace(line[prefix.size()]))
        return std::nullopt;
    return line.substr(skipSpaces(line, prefix.size()));
}

// The names in "diff --git a/X b/Y" (after "diff --git "): X and Y. Names with blanks are
// ambiguous there; equal names are recognised whole, and otherwise the first " b/" divides.
std::pair<std::string, std::string> gitNames(std::string_view rest)
{
    const size_t n = rest.size();
    if (startsWith(rest, "a/") && n >= 5 && (n - 5) % 2 == 0) {
        const size_t k = (n - 5) / 2;
        if (rest.substr(2 + k, 3) == " b/" && rest.substr(2, k) == rest.substr(5 + k))
            return {std::string(rest.substr(2, k)), std::string(rest.substr(2, k))};
    }
    if (startsWith(rest, "a/")) {
        const size_t split = rest.find(" b/");
        if (split != std::string_view::npos)
            return {std::string(rest.substr(2, split - 2)), std::string(rest.substr(split + 3))};
    }
    if (n % 2 == 1 && rest[n / 2] == ' ' && rest.substr(0, n / 2) == rest.substr(n / 2 + 1))
        return {std::string(rest.substr(0, n / 2)), std::string(rest.substr(0, n / 2))};
    return {std::string(rest), std::string(rest)};
}

// The file names that a binary notice carries, when it carries any.
std::optional<std::pair<std::string, std::string>> binaryNames(std::string_view line)
{
    constexpr std::string_view files = "Binary files ", differ = " differ";
    if (startsWith(line, files) && line.size() > files.size() + differ.size() &&
        line.substr(line.size() - differ.size()) == differ) {
        const std::string_view both =
            line.substr(files.size(), line.size() - files.size() - differ.size());
        const size_t split = both.find(" and ");
        if (split != std::string_view::npos)
            return std::make_pair(std::string(both.substr(0, split)),
                                  std::string(both.substr(split + 5)));
    }
    constexpr std::string_view file = "Binary file ", changed = " has changed";
    if (startsWith(line, file) && line.size() > file.size() + changed.size() &&
        line.substr(line.size() - changed.size()) == changed) {
        const std::string name(
            line.substr(file.size(), line.size() - file.size() - changed.size()));
        return std::make_pair(name, name);
    }
    return std::nullopt;
}

// What can start a line of a hunk: white space or a mark.
bool startsHunkLine(std::string_view line, bool changeMark)
{
    if (line.empty())
        return false;
    const char c = line.front();
    return isSpace(c) || c == '+' || c == '-' || (changeMark && c == '!');
}

std::string countsMessage(long long patchLine, long long wantOld, long long wantNew,
                          long long gotOld, long long gotNew)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "The hunk at line %lld of the patch should have %lld old and %lld new lines "
                  "but has %lld and %lld.",
                  patchLine, wantOld, wantNew, gotOld, gotNew);
    return text;
}

} // namespace

void PatchReader::addLine(std::string_view line)
{
    ++m_lineNo;

    // The end of a file section.
    if (startsWith(line, "diff ") || startsWith(line, "===")) {
        endFile();
        if (startsWith(line, "diff --git ")) {
            // A name from "Index:" just before names this same file (svn diff --git).
            if (m_pendingFromGit)
                flushHeaders();
            m_pendingName = gitNames(line.substr(11));
            m_pendingFromGit = true;
        }
        return;
    }
    if (startsWith(line, "Index: ")) {
        endFile();
        const std::string name(line.substr(7));
        // The same name twice in a row is one file (some tools repeat the header).
        if (m_pendingName && m_pendingName->first == name && m_pendingName->second == name)
            return;
        flushHeaders();
        m_pendingName = std::make_pair(name, name);
        m_pendingFromGit = false;
        return;
    }

    // The start of a file's headers.
    if (startsWith(line, "*** ")) {
        if (m_state == State::Right || endsContextHunk() || unifiedComplete())
            endHunk();
        if (m_state == State::None) {
            m_state = State::NewFile;
            m_context = true;
            m_fileShown = false;
        }
    }
    if (startsWith(line, "--- ") && (m_state == State::None || unifiedComplete())) {
        endHunk();
        m_state = State::NewFile;
        m_context = false;
        m_fileShown = false;
    }
    if (m_state == State::NewFile) {
        if (const auto name = headerName(line, m_context ? "***" : "---")) {
            m_pendingName.reset();
            if (m_pendingLeft)
                reportHeader(*m_pendingLeft, {});
            m_pendingLeft = std::string(*name);
            return;
        }
        if (const auto name = headerName(line, m_context ? "---" : "+++")) {
            m_pendingName.reset();
            reportHeader(m_pendingLeft.value_or(std::string()), *name);
            m_pendingLeft.reset();
            return;
        }
    }

    // The start of a hunk.
    if (const auto h = unifiedHeader(line)) {
        endHunk();
        flushHeaders();
        startUnified(line, static_cast<int>(h->left), static_cast<int>(h->right), h->oldCount,
                     h->newCount);
        return;
    }
    if (startsWith(line, "*****")) {
        endHunk();
        flushHeaders();
        startContext(line);
        return;
    }

    // The lines of a hunk.
    switch (m_state) {
    case State::Left:
        if (startsWith(line, "***")) {
            contextRange(line, true);
        } else if (startsWith(line, "---")) {
            contextRange(line, false);
            m_state = State::Right;
        } else if (startsHunkLine(line, true)) {
            appendContext(line, true);
        }
        return;
    case State::Right:
        if (startsHunkLine(line, true))
            appendContext(line, false);
        return;
    case State::Both:
        if (line.empty() && m_gotOld < m_wantOld && m_gotNew < m_wantNew) {
            appendUnified(' ', {});
        } else if (line == "-- " && unifiedComplete()) {
            endHunk();
        } else if (startsHunkLine(line, false)) {
            const char c = line.front();
            appendUnified(isSpace(c) ? ' ' : c, line.substr(1));
        }
        return;
    case State::None:
    case State::NewFile:
        binaryNotice(line);
        return;
    }
}

void PatchReader::finish()
{
    endHunk();
    flushHeaders();
    if (m_lineNo == 0)
        m_sink.problem("The patch is empty.");
    else if (m_files == 0 && m_hunks == 0 && m_remarks == 0)
        m_sink.problem("No file header and no hunk were found: this does not look like a patch.");
}

bool PatchReader::endsContextHunk() const
{
    // A context hunk's old part has one range line; a second "*** " line is the next file.
    return m_state == State::Left && m_oldRange;
}

void PatchReader::endHunk()
{
    if (!inHunk())
        return;
    if (!m_hunk.left.empty() || !m_hunk.right.empty())
        m_sink.hunk(m_hunk);
    if (m_state == State::Both) {
        if (m_gotOld != m_wantOld || m_gotNew != m_wantNew)
            m_sink.problem(countsMessage(m_hunkStart, m_wantOld, m_wantNew, m_gotOld, m_gotNew));
    } else {
        const bool oldFits = m_gotOld == 0 || m_gotOld == m_oldWant;
        const bool newFits = m_gotNew == 0 || m_gotNew == m_newWant;
        if (!m_newRange)
            m_sink.problem("The hunk at line " + std::to_string(m_hunkStart) +
                           " of the patch is cut short: its new lines are missing.");
        else if (!oldFits || !newFits)
            m_sink.problem(countsMessage(m_hunkStart, m_oldWant, m_newWant, m_gotOld, m_gotNew));
    }
    m_hunk.left.clear();
    m_hunk.right.clear();
    m_state = State::None;
}

void PatchReader::endFile()
{
    endHunk();
    if (m_pendingLeft) {
        reportHeader(*m_pendingLeft, {});
        m_pendingLeft.reset();
    }
    m_state = State::None;
    m_fileShown = false;
}

void PatchReader::flushHeaders()
{
    if (m_pendingLeft) {
        reportHeader(*m_pendingLeft, {});
        m_pendingLeft.reset();
    } else if (m_pendingName && !m_fileShown) {
        reportHeader(m_pendingName->first, m_pendingName->second);
    }
    m_pendingName.reset();
}

void PatchReader::reportHeader(std::string_view left, std::string_view right)
{
    m_sink.fileHeader(left, right);
    ++m_files;
    m_fileShown = true;
}

bool PatchReader::binaryNotice(std::string_view line)
{
    constexpr std::string_view kGitBinary = "GIT binary patch";
    constexpr std::string_view kNotices[] = {"Binary files ", "Binary file ", kGitBinary,
                                             "Cannot display: file marked as a binary type."};
    if (std::none_of(std::begin(kNotices), std::end(kNotices),
                     [&](std::string_view n) { return startsWith(line, n); }))
        return false;
    if (!m_fileShown && !m_pendingLeft && !m_pendingName)
        if (auto names = binaryNames(line))
            m_pendingName = std::move(names);
    flushHeaders();
    if (startsWith(line, kGitBinary)) {
        m_sink.remark("GIT binary patch (the binary data is not shown)");
    } else {
        m_sink.remark(line);
    }
    ++m_remarks;
    m_state = State::None;
    return true;
}

void PatchReader::startUnified(std::string_view line, int left, int right, long long oldCount,
                               long long newCount)
{
    const std::string_view function = unifiedFunction(line);
    if (!function.empty()) {
        m_sink.remark(function);
        ++m_remarks;
    }
    m_state = State::Both;
    m_hunk.left.clear();
    m_hunk.right.clear();
    m_hunk.continued = false;
    m_hunk.leftLine = left;
    m_hunk.rightLine = right;
    m_wantOld = oldCount;
    m_wantNew = newCount;
    m_gotOld = m_gotNew = 0;
    m_hunkStart = m_lineNo;
    ++m_hunks;
}

void PatchReader::startContext(std::string_view line)
{
    const std::string_view function = contextFunction(line);
    if (!function.empty()) {
        m_sink.remark(function);
        ++m_remarks;
    }
    m_state = State::Left;
    m_hunk.left.clear();
    m_hunk.right.clear();
    m_hunk.continued = false;
    m_oldRange = m_newRange = false;
    m_oldWant = m_newWant = 0;
    m_gotOld = m_gotNew = 0;
    m_hunkStart = m_lineNo;
    ++m_hunks;
}

// "*** L,E ****" or "--- L,E ----": where the part starts and how many lines it may list
// (E - L + 1, or one for a single number; a part may also list none).
void PatchReader::contextRange(std::string_view line, bool old)
{
    size_t at = skipSpaces(line, 3);
    const auto first = digits(line, at);
    long long want = first ? 1 : 0;
    if (first && at < line.size() && line[at] == ',') {
        ++at;
        if (const auto last = digits(line, at))
            want = std::max(0LL, *last - *first + 1);
    }
    if (old) {
        if (first)
            m_hunk.leftLine = static_cast<int>(*first);
        m_oldRange = true;
        m_oldWant = want;
    } else {
        if (first)
            m_hunk.rightLine = static_cast<int>(*first);
        m_newRange = true;
        m_newWant = want;
    }
}

void PatchReader::appendContext(std::string_view line, bool old)
{
    const std::string_view head = trim(line.substr(0, 2));
    char mark = head.empty() ? ' ' : head.front();
    if (mark != '-' && mark != '+' && mark != '!')
        mark = ' ';
    std::string text(line.size() > 2 ? line.substr(2) : std::string_view());
    if (old) {
        m_hunk.left.push_back({m_hunk.leftLine++, mark, std::move(text)});
        ++m_gotOld;
    } else {
        m_hunk.right.push_back({m_hunk.rightLine++, mark, std::move(text)});
        ++m_gotNew;
    }
}

void PatchReader::appendUnified(char mark, std::string_view text)
{
    if (mark != '+') {
        m_hunk.left.push_back({m_hunk.leftLine++, mark, std::string(text)});
        ++m_gotOld;
    }
    if (mark != '-') {
        m_hunk.right.push_back({m_hunk.rightLine++, mark, std::string(text)});
        ++m_gotNew;
    }
    // Both sides hold the same unchanged lines in the same order, so after one of them the
    // two lists are in step: what follows is shown the same whether it comes with them or
    // after them.
    if (mark == ' ' && m_hunk.left.size() + m_hunk.right.size() >= 2 * kPatchPieceLines) {
        m_sink.hunk(m_hunk);
        m_hunk.left.clear();
        m_hunk.right.clear();
        m_hunk.continued = true;
    }
}

} // namespace kelvo::session
