#pragma once

// Reading a patch: the output of a line-difference tool in unified or context format, for one
// file or many, as the patch view shows it. The reader takes the patch one line at a time
// (without its line end) and tells a sink, in patch order, what it found: the names of each
// file, the hunks as two lists of numbered lines, remarks (a hunk's function name, a tool's
// notice about a binary file) and what it could not read. Memory holds one hunk (of a long
// unified hunk, one piece). No GUI.
//
//   struct Shown : PatchSink { ... };
//   Shown sink;
//   PatchReader reader(sink);
//   for (std::string_view line : lines)
//       reader.addLine(line);
//   reader.finish();
//
// The rules, in the order they are tried on a line:
// - A line starting with "diff " or "===" ends a file section (git, hg and cvs start files
//   with "diff ", svn, cvs and fossil put a row of "=" under "Index:", bzr writes
//   "=== modified file 'x'", Perforce "==== //depot/x#3 ... ===="). "diff --git a/X b/Y" also
//   names the next file.
// - "Index: NAME" names the next file. A name that is followed by no file headers of its own
//   (a binary file, an empty new file) is reported as a file by itself.
// - File headers: "--- OLD" and "+++ NEW" (unified), "*** OLD" and "--- NEW" (context).
// - "@@ -L,N +L,M @@ TEXT" (some tools write "##") starts a unified hunk whose lines start with
//   a blank (both sides), "-" (old only) or "+" (new only); TEXT, the function name, becomes a
//   remark. Other lines inside the hunk (such as "\ No newline at end of file") are skipped.
// - "***************" TEXT starts a context hunk: "*** L,E ****" with the old lines, then
//   "--- L,E ----" with the new lines, each after a two-character mark ("  ", "- ", "+ ", "! ").
// - "Binary files A and B differ", "Binary file X has changed", "GIT binary patch" and svn's
//   "Cannot display: ..." are shown as a file with that notice.
//
// The counts of a hunk header are checked: a hunk cut short or longer than its header says is
// shown as far as it goes and reported. They also end a hunk: once a unified hunk has all its
// lines, a "--- " line starts the next file (two patches run together without a "diff " line
// between them) and the mail signature line "-- " ends the hunk; an empty line inside a hunk
// that still expects lines is an empty context line whose blank was lost (mail, editors).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::session {

// One line of a hunk on one side.
struct PatchLine
{
    int number = 0;   // 1-based, on its side
    char mark = ' ';  // ' ' on both sides, '-' old side only, '+' new side only, '!' changed
    std::string text; // without the mark
    friend bool operator==(const PatchLine &, const PatchLine &) = default;
};

// One hunk: the old side's lines and the new side's, as the patch lists them. A context hunk
// may leave out a side whose lines are all unchanged; leftLine and rightLine are then where
// that side starts.
//
// A long unified hunk comes in pieces, each ending with a line on both sides, so that memory
// holds only a piece: `continued` marks the pieces after the first.
struct PatchHunk
{
    std::vector<PatchLine> left, right;
    int leftLine = 1, rightLine = 1; // the next line number of each side after the listed lines
    bool continued = false;          // the rest of the hunk reported before
};

// The lines of a unified hunk after which a piece of it is reported.
inline constexpr size_t kPatchPieceLines = 4096;

class PatchSink
{
public:
    virtual ~PatchSink() = default;
    // A file's names on the old and the new side (either may be empty).
    virtual void fileHeader(std::string_view left, std::string_view right) = 0;
    // A line that belongs to no side (a hunk's function name, a notice of the tool).
    virtual void remark(std::string_view text) = 0;
    virtual void hunk(const PatchHunk &hunk) = 0;
    // What could not be read, as a sentence for the user.
    virtual void problem(std::string_view message) = 0;
};

class PatchReader
{
public:
    explicit PatchReader(PatchSink &sink) : m_sink(sink) {}

    void addLine(std::string_view line);
    // The end of the patch: what is pending is reported, and an empty patch or a text in which
    // nothing was found says so.
    void finish();

    long long linesRead() const { return m_lineNo; }
    int filesFound() const { return m_files; }
    int hunksFound() const { return m_hunks; }

private:
    enum class State { None, NewFile, Both, Left, Right };

    bool inHunk() const
    {
        return m_state == State::Both || m_state == State::Left || m_state == State::Right;
    }
    bool unifiedComplete() const
    {
        return m_state == State::Both && m_gotOld >= m_wantOld && m_gotNew >= m_wantNew;
    }
    bool endsContextHunk() const;
    void endHunk();
    void endFile();
    void flushHeaders();
    void reportHeader(std::string_view left, std::string_view right);
    bool binaryNotice(std::string_view line);
    void startUnified(std::string_view line, int left, int right, long long oldCount,
                      long long newCount);
    void startContext(std::string_view line);
    void contextRange(std::string_view line, bool old);
    void appendContext(std::string_view line, bool old);
    void appendUnified(char mark, std::string_view text);

    PatchSink &m_sink;
    State m_state = State::None;
    bool m_context = false; // the style of the current file's headers: context, else unified
    PatchHunk m_hunk;
    // A name from "Index:" or "diff --git" for the next file, and a file's old-side header
    // that waits for its new-side one.
    std::optional<std::pair<std::string, std::string>> m_pendingName;
    std::optional<std::string> m_pendingLeft;
    bool m_pendingFromGit = false; // the pending name comes from "diff --git"
    bool m_fileShown = false;      // the current file section has reported its names

    long long m_lineNo = 0;                 // lines read so far
    long long m_hunkStart = 0;              // patch line of the current hunk's header
    long long m_wantOld = 0, m_wantNew = 0; // the counts its header announces
    long long m_gotOld = 0, m_gotNew = 0;   // and the lines read
    // Context hunks: whether each part's range line was read, and the counts it allows (a
    // part may also list no lines at all).
    bool m_oldRange = false, m_newRange = false;
    long long m_oldWant = 0, m_newWant = 0;

    int m_files = 0, m_hunks = 0, m_remarks = 0;
};

} // namespace kelvo::session
