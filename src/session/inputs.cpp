/*
 * Turns the inputs named in a DiffSession into files and settings that a comparison can use. A
 * conflict run goes through startConflictDiff, which records the file and the mode, then
 * splitConflictFile, which cuts the recorded conflictFile into two temporary sides, and at the end
 * cleanupConflict. captureStreamInputs has to come before prepareInputsCommon, because the latter
 * opens the files by name, more than once in the table view, and would use up a stream. Results
 * travel in the session record; the preferences and argv belong to the whole process.
 */
#include "session/inputs.h"

#include "session/tempfiles.h"
#include "startup/globals.h"
#include "startup/preferences.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <zlib.h>

namespace kelvo::session {

std::string lineEndOf(const std::string &file, const std::string &fallback)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fallback;
    char buf[1000];
    // Reading a file shorter than the buffer sets the fail state, so gcount(), not the stream
    // state, tells how many bytes are valid.
    in.read(buf, sizeof buf);
    std::string_view head(buf, static_cast<size_t>(in.gcount()));
    // This test must come first, since a CRLF text also contains a line feed. One CRLF among plain
    // line feeds is enough to make the answer "crlf".
    if (head.find("\r\n") != std::string_view::npos)
        return "crlf";
    if (head.find('\n') != std::string_view::npos)
        return "lf";
    return fallback;
}

void detectLineEnd(DiffSession &session, const std::string &file,
                   std::optional<std::string> DiffSession::*field, const std::string &fallback)
{
    // With an empty fallback an undecided file leaves an empty string in the field, not nullopt.
    session.*field = lineEndOf(file, fallback);
}

namespace {

// Lines as Tcl reads them with automatic translation: "\n", "\r\n" and "\r" all end a line.
std::vector<std::string_view> splitLines(std::string_view text)
{
    // The views point into `text`, so its storage must outlive the result.
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            // Without this skip the line feed of a CRLF pair would count as a second line end:
            // "a\r\nb" must give "a" and "b", not an empty line between them.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    // Keeps a last line that has no line end. Text that ends in a line end adds no empty line
    // here.
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Looks at the first six characters and ignores the rest, so the usual markers of seven characters
// match as well.
bool startsWithRun(std::string_view line, char c)
{
    return line.size() >= 6 &&
           std::all_of(line.begin(), line.begin() + 6, [c](char x) { return x == c; });
}

// Skips the entire run, however long, and then the blanks: "<<<<<<< HEAD" gives "HEAD", and a bare
// marker gives an empty string.
std::string restAfterRun(std::string_view line, char c)
{
    size_t i = 0;
    while (i < line.size() && line[i] == c)
        ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return std::string(line.substr(i));
}

} // namespace

ConflictSplit splitConflict(std::string_view content)
{
    enum class State { Both, Left, Right };
    ConflictSplit out;
    State state = State::Both;
    // Each counter holds the one-based number that the next line appended to its side will get.
    // Marker lines are not appended and so do not advance them.
    int leftLine = 1, rightLine = 1;
    int leftStart = 0, rightStart = 0, rightEnd = 0;
    for (std::string_view line : splitLines(content)) {
        if (startsWithRun(line, '<')) {
            state = State::Right;
            // Each block overwrites the names, so with several blocks the last one supplies them.
            out.rightName = restAfterRun(line, '<');
            rightStart = rightLine;
        } else if (state == State::Right && startsWithRun(line, '=')) {
            state = State::Left;
            rightEnd = rightLine - 1;
            leftStart = leftLine;
        } else if (state == State::Left && startsWithRun(line, '>')) {
            state = State::Both;
            out.leftName = restAfterRun(line, '>');
            const int leftEnd = leftLine - 1;
            // An empty part gives an end one below its start and therefore a count of 0, while the
            // start still tells where the other side's lines belong.
            out.blocks.push_back(
                {leftStart, leftEnd - leftStart + 1, rightStart, rightEnd - rightStart + 1});
        } else {
            if (state != State::Right) {
                out.left.append(line).push_back('\n');
                ++leftLine;
            }
            if (state != State::Left) {
                out.right.append(line).push_back('\n');
                ++rightLine;
            }
        }
    }
    return out;
}

void startConflictDiff(DiffSession &session, const std::string &file)
{
    session.mode = "conflict";
    session.modetype = "";
    session.view.clear();
    session.conflictFile = file;
    // "/a/b.txt" gives "/a", "/b.txt" gives "/" and plain "b.txt" gives ".". The root needs its
    // own case because cutting at position 0 would leave an empty name.
    const size_t slash = file.find_last_of('/');
    session.rightDir = slash == std::string::npos ? std::string(".")
                       : slash == 0               ? std::string("/")
                                                  : file.substr(0, slash);
    session.rightOK = 1;
    session.rightLabel = file;
    session.leftLabel = file;
    session.leftOK = 0;
    startup::Preferences &prefs = startup::Pref();
    prefs.set("ignore", " ");
    prefs.set("nocase", "0");
    prefs.set("noempty", "0");
    // The "lf" fallback gives the merge a definite line end even when the file shows none in the
    // part examined.
    detectLineEnd(session, file, &DiffSession::mergetranslation, "lf");
}

static void writeFile(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    // Closing flushes the buffered data, so a full disk may show up only here. The stream is
    // therefore tested after the close, not before.
    out.close();
    if (!out)
        throw std::runtime_error("couldn't write \"" + path + "\"");
}

void splitConflictFile(DiffSession &session)
{
    // Read first, so that a conflict file that cannot be read leaves both sides as they were.
    std::ifstream in(session.conflictFile, std::ios::binary);
    if (!in)
        throw std::runtime_error("couldn't open \"" + session.conflictFile +
                                 "\": no such file or directory");
    std::ostringstream content;
    // For an empty file this insertion sets the fail state of `content`, but str() still returns
    // the empty text and both sides come out empty.
    content << in.rdbuf();
    ConflictSplit split = splitConflict(content.str());
    // Both names are stored before anything is written, so after a failed write cleanupConflict
    // still finds the files to remove.
    session.leftFile = tmpFile();
    session.rightFile = tmpFile();
    writeFile(*session.leftFile, split.left);
    writeFile(*session.rightFile, split.right);
    session.conflictDiff = std::move(split.blocks);
    // A file without markers leaves both names empty and produces two equal texts, which then
    // share one label.
    if (split.leftName.empty() && split.rightName.empty()) {
        split.leftName = "No Conflict: " + fileTail(session.conflictFile);
        split.rightName = split.leftName;
    }
    session.leftLabel = split.leftName;
    session.rightLabel = split.rightName;
}

// Call this only while the sides still name the files made by splitConflictFile. Whatever they
// name is handed to clearTmp, and after this call that is the conflict file itself.
void cleanupConflict(DiffSession &session)
{
    std::vector<std::string> made;
    for (const auto &f : {session.leftFile, session.rightFile})
        if (f)
            made.push_back(*f);
    clearTmp(made);
    session.leftFile = session.conflictFile;
    session.rightFile = session.conflictFile;
}

// Three bytes are enough because the callers pass at most four hexadecimal digits, that is 0xFFFF.
// For example 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC.
static void appendUtf8(std::string &out, unsigned cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Scans once from left to right; each case moves `i` to the last character it used, so replaced
// text is not examined again.
std::string substBackslashes(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and stays as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        const char c = s[++i];
        switch (c) {
        case 'a':
            out.push_back('\a');
            break;
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'v':
            out.push_back('\v');
            break;
        case 'x':
        case 'u': {
            const size_t maxDigits = c == 'x' ? 2 : 4;
            unsigned v = 0;
            size_t n = 0;
            while (n < maxDigits && i + 1 < s.size() && hexValue(s[i + 1]) >= 0) {
                v = v * 16 + unsigned(hexValue(s[++i]));
                ++n;
            }
            // Without a digit there is no number, so the backslash is dropped and the letter
            // remains.
            if (n == 0)
                out.push_back(c);
            else
                appendUtf8(out, v);
            break;
        }
        case '\n': {
            // Backslash, line feed and the blanks after it become one blank.
            while (i + 1 < s.size() && (s[i + 1] == ' ' || s[i + 1] == '\t'))
                ++i;
            out.push_back(' ');
            break;
        }
        default:
            // Takes up to three octal digits, the first being `c` itself: "\101" is 65, an "A".
            // The mask keeps the low eight bits, so "\777" (511) becomes 255.
            if (c >= '0' && c <= '7') {
                unsigned v = unsigned(c - '0');
                for (int n = 1; n < 3 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7';
                     ++n)
                    v = v * 8 + unsigned(s[++i] - '0');
                appendUtf8(out, v & 0xFF);
            } else {
                // Any other character stands for itself, which is how a doubled backslash yields
                // one.
                out.push_back(c);
            }
        }
    }
    return out;
}

std::optional<DetectedSeparator> detectSeparator(std::string_view firstLine)
{
    // The order of the tests is the priority. "a,b;c;d" has just one comma and so falls through to
    // ";", while two commas win over any number of semicolons.
    auto count = [&](char c) { return std::count(firstLine.begin(), firstLine.end(), c); };
    if (count('\t') >= 2)
        return DetectedSeparator{"\t", "\\t"};
    if (count(',') >= 2)
        return DetectedSeparator{",", ","};
    if (count(';') >= 2)
        return DetectedSeparator{";", ";"};
    return std::nullopt;
}

std::string firstLineOf(const std::string &file, bool gz)
{
    std::string line;
    if (gz) {
        gzFile f = gzopen(file.c_str(), "rb");
        if (!f)
            return line;
        char buf[4096];
        // gzgets returns at most 4095 characters per call, so a longer line arrives in pieces that
        // are joined until a line feed or the end of the file.
        while (gzgets(f, buf, sizeof buf)) {
            line += buf;
            if (!line.empty() && line.back() == '\n')
                break;
        }
        gzclose(f);
    } else {
        std::ifstream in(file, std::ios::binary);
        std::getline(in, line);
    }
    // getline removes the line feed but leaves the carriage return of a CRLF line, and gzgets
    // keeps both.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

void setSeparatorArgument(std::vector<std::string> &argv, const std::string &separatorview)
{
    // An existing value is replaced in place, so repeated runs do not pile up "-sep" pairs. A
    // "-sep" at the very end has no value yet and gets one appended.
    auto it = std::find(argv.begin(), argv.end(), "-sep");
    if (it != argv.end()) {
        if (it + 1 == argv.end())
            argv.push_back(separatorview);
        else
            *(it + 1) = separatorview;
        return;
    }
    argv.push_back("-sep");
    argv.push_back(separatorview);
}

namespace {

// stat follows symbolic links, so a link to a pipe counts as a stream. A name that cannot be
// examined does not, and is left for later steps to report.
bool isStream(const std::string &file)
{
    struct stat st;
    return !file.empty() && ::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
           !S_ISDIR(st.st_mode);
}

std::string captureStream(const std::string &file)
{
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw std::runtime_error("couldn't open \"" + file + "\": " + std::strerror(errno));
    const std::string copy = tmpFile(std::filesystem::path(file).filename().string());
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        // Saved at once, because the close below may change errno.
        const int err = errno;
        ::close(in);
        throw std::runtime_error("couldn't write \"" + copy + "\": " + std::strerror(err));
    }
    char buf[1 << 16];
    // Failures in the copy loop are noted here instead of thrown, so that both descriptors are
    // closed before the exception leaves.
    std::string failure;
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = "couldn't read \"" + file + "\": " + std::strerror(errno);
            break;
        }
        if (n == 0)
            break;
        // write may accept fewer bytes than offered, so the rest is offered again until the whole
        // chunk is out.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                failure = "couldn't write \"" + copy + "\": " + std::strerror(errno);
                break;
            }
            done += w;
        }
        if (!failure.empty())
            break;
    }
    ::close(in);
    // Some write errors are reported only on close. An earlier failure is kept, since it is closer
    // to the cause.
    if (::close(out) != 0 && failure.empty())
        failure = "couldn't write \"" + copy + "\": " + std::strerror(errno);
    if (!failure.empty())
        throw std::runtime_error(failure);
    return copy;
}

} // namespace

// Afterwards the side names a regular file, so calling this again on the same session copies
// nothing.
void captureStreamInputs(DiffSession &session)
{
    for (std::optional<std::string> *file : {&session.leftFile, &session.rightFile})
        if (*file && isStream(**file))
            **file = captureStream(**file);
}

void prepareInputsCommon(DiffSession &session)
{
    // A missing side becomes an empty name, which cannot be opened and so yields the empty
    // fallback.
    detectLineEnd(session, session.rightFile.value_or(""), &DiffSession::righttranslation);
    detectLineEnd(session, session.leftFile.value_or(""), &DiffSession::lefttranslation);
    // separatorview is the readable form and separator the real characters: backslash and t become
    // one tab. It has to be computed before the test below, which detects a separator only when
    // none was given.
    session.separator = substBackslashes(session.separatorview);
    if (session.view == "table" && session.separator.empty()) {
        // The left file tells, unless it has no first line to tell from.
        std::string first = firstLineOf(session.leftFile.value_or(""), session.gz);
        if (first.empty())
            first = firstLineOf(session.rightFile.value_or(""), session.gz);
        if (auto found = detectSeparator(first)) {
            session.separator = found->separator;
            session.separatorview = found->separatorview;
        }
    }
    startup::StartupState &g = startup::globals();
    // Runs after the detection so that plugins see the separator that was found. As up to two
    // elements may be added, argc is set again from the new size.
    setSeparatorArgument(g.argv, session.separatorview);
    g.argc = static_cast<int>(g.argv.size());
}

} // namespace kelvo::session
