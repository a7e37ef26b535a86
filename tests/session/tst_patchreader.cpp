// Reading patches: what the reader reports for each patch, as one line per event, and reading
// the text from files, memory and streams.

#include "common/tempdir.h"
#include "session/patchinput.h"
#include "session/patchreader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

using namespace kelvo::session;
using kelvo::test::TempDir;

namespace {

// Every event as a line:
//   H <old name>|<new name>
//   R <remark>
//   K <old lines> | <new lines> @<next old line>,<next new line>   (K+ for a further piece)
//     each line "<number><mark><text>", the mark ' ' for both sides, separated by ","
//   P <problem>
class Log final : public PatchSink
{
public:
    // Events are appended as they arrive, so comparing the whole text checks their order as well
    // as their content.
    std::string text;

    void fileHeader(std::string_view left, std::string_view right) override
    {
        text += "H " + std::string(left) + "|" + std::string(right) + "\n";
    }
    void remark(std::string_view r) override { text += "R " + std::string(r) + "\n"; }
    void problem(std::string_view m) override { text += "P " + std::string(m) + "\n"; }
    void hunk(const PatchHunk &h) override
    {
        auto side = [](const std::vector<PatchLine> &lines) {
            std::string s;
            for (const PatchLine &l : lines)
                s += (s.empty() ? "" : ",") + std::to_string(l.number) + l.mark + l.text;
            return s;
        };
        text += std::string(h.continued ? "K+ " : "K ") + side(h.left) + " | " + side(h.right) + " @" +
                std::to_string(h.leftLine) + "," + std::to_string(h.rightLine) + "\n";
    }
};

std::string readAll(const std::string &patch)
{
    Log log;
    PatchReader reader(log);
    // The input side splits the text into lines and hands them on one at a time, so the reader
    // never sees line ends and works the same for files and streams.
    readPatchText(patch, [&](std::string_view line) { reader.addLine(line); });
    // Some events depend on knowing that no more lines follow, such as an Index name that no other
    // header replaces, a hunk that is too short, or a text in which no patch was found. Without
    // this call they would be missing.
    reader.finish();
    return log.text;
}

struct Case
{
    const char *name;
    // Written with the line ends and marks a real tool would produce, since the reader has to tell
    // the formats apart by these lines alone.
    std::string patch;
    // The full log for the patch; an event too many fails the case just as a missing one does.
    std::string events;
};

// Also put after another patch in the table and used for the counts further down: it has 15 lines,
// two files and two hunks, so a change here has to be followed there.
const std::string kGitTwoFiles = "diff --git a/a.txt b/a.txt\n"
                                 "index b2f931a..9642008 100644\n"
                                 "--- a/a.txt\n"
                                 "+++ b/a.txt\n"
                                 "@@ -1,3 +1,3 @@\n"
                                 " one\n"
                                 "-two\n"
                                 "+TWO\n"
                                 " three\n"
                                 "diff --git a/b.txt b/b.txt\n"
                                 "--- a/b.txt\n"
                                 "+++ b/b.txt\n"
                                 "@@ -1 +1,2 @@\n"
                                 " b1\n"
                                 "+b2\n";

// Names from --- and +++ lines are reported as written, with a/ and b/ and any date after a tab.
// When the name comes only from a diff --git line, as for a binary or an empty file, the prefixes
// are dropped. An Index name is held back until it is clear whether a more exact header for the
// same file follows, which is why img.png gets a header of its own but a.txt does not get two.
const Case kCases[] = {
    {"unified, two files",
     kGitTwoFiles,
     "H a/a.txt|b/a.txt\n"
     "K 1 one,2-two,3 three | 1 one,2+TWO,3 three @4,4\n"
     "H a/b.txt|b/b.txt\n"
     "K 1 b1 | 1 b1,2+b2 @2,3\n"},
    {"a function name after the hunk header, numbers from 10",
     "--- a.c\n+++ b.c\n@@ -10,4 +10,5 @@ int main(void)\n a\n b\n+c\n d\n e\n",
     "H a.c|b.c\nR int main(void)\nK 10 a,11 b,12 d,13 e | 10 a,11 b,12+c,13 d,14 e @14,15\n"},
    {"svn property hunk with ##",
     "Index: x\n====\n--- x\n+++ x\n## -0,0 +1 ##\n+application/octet-stream\n",
     "H x|x\nK  | 1+application/octet-stream @0,2\n"},
    {"the remark about a missing line feed is skipped",
     "--- a\n+++ b\n@@ -1 +1 @@\n-x\n\\ No newline at end of file\n+y\n"
     "\\ No newline at end of file\n",
     "H a|b\nK 1-x | 1+y @2,2\n"},
    {"context hunk with both parts",
     "*** a.c\tdate\n--- b.c\tdate\n***************\n*** 1,3 ****\n  one\n! two\n  three\n"
     "--- 1,3 ----\n  one\n! TWO\n  three\n",
     "H a.c\tdate|b.c\tdate\n"
     "K 1 one,2!two,3 three | 1 one,2!TWO,3 three @4,4\n"},
    {"context hunk with a function name and only additions",
     "*** a\n--- b\n*************** int f()\n*** 1,2 ****\n--- 1,3 ----\n  a\n+ X\n  b\n",
     "H a|b\nR int f()\nK  | 1 a,2+X,3 b @1,4\n"},
    {"context hunk with only deletions",
     "*** a\n--- b\n***************\n*** 2 ****\n- X\n--- 1 ----\n",
     "H a|b\nK 2-X |  @3,1\n"},
    {"context patches of two files, run together",
     "*** a\n--- b\n***************\n*** 1 ****\n! x\n--- 1 ----\n! y\n"
     "*** c\n--- d\n***************\n*** 1 ****\n! p\n--- 1 ----\n! q\n",
     "H a|b\nK 1!x | 1!y @2,2\nH c|d\nK 1!p | 1!q @2,2\n"},
    {"Index followed by Index: a file without content",
     "Index: img.png\n======\nIndex: a.txt\n======\n--- a.txt\n+++ a.txt\n@@ -1 +1 @@\n-a\n+b\n",
     "H img.png|img.png\nH a.txt|a.txt\nK 1-a | 1+b @2,2\n"},
    {"an Index name at the end of the patch",
     "Index: last.bin\n", "H last.bin|last.bin\n"},
    {"the same Index twice is one file",
     "Index: a.txt\n=====\nIndex: a.txt\n=====\n--- a.txt\n+++ a.txt\n@@ -1 +1 @@\n-a\n+b\n",
     "H a.txt|a.txt\nK 1-a | 1+b @2,2\n"},
    {"svn diff --git names its file twice",
     "Index: a.txt\n=====\ndiff --git a/a.txt b/a.txt\n--- a.txt\t(revision 1)\n"
     "+++ a.txt\t(working copy)\n@@ -1 +1 @@\n-a\n+b\n",
     "H a.txt\t(revision 1)|a.txt\t(working copy)\nK 1-a | 1+b @2,2\n"},
    {"bzr's === lines end a file",
     "=== modified file 'a'\n--- old/a\n+++ new/a\n@@ -1 +1 @@\n-a\n+b\n\n"
     "=== modified file 'c'\n--- old/c\n+++ new/c\n@@ -1 +1 @@\n-c\n+d\n\n",
     "H old/a|new/a\nK 1-a | 1+b @2,2\nH old/c|new/c\nK 1-c | 1+d @2,2\n"},
    {"two unified patches run together without a diff line",
     "--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n--- c\n+++ d\n@@ -1 +1 @@\n-p\n+q\n",
     "H a|b\nK 1-x | 1+y @2,2\nH c|d\nK 1-p | 1+q @2,2\n"},
    {"a removed line that starts with two minus signs stays in its hunk",
     "--- a.sql\n+++ b.sql\n@@ -1,2 +1 @@\n--- comment\n select\n",
     "H a.sql|b.sql\nK 1--- comment,2 select | 1 select @3,2\n"},
    {"an empty line inside a hunk is an empty context line",
     "--- a\n+++ b\n@@ -1,3 +1,3 @@\n a\n\n-b\n+c\n",
     "H a|b\nK 1 a,2 ,3-b | 1 a,2 ,3+c @4,4\n"},
    {"the mail signature after the last hunk",
     "--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n-- \n2.39.5\n\n", "H a|b\nK 1-x | 1+y @2,2\n"},
    {"a hunk cut short by the end of the patch",
     "--- a\n+++ b\n@@ -1,5 +1,5 @@\n one\n-two\n+TWO\n",
     "H a|b\nK 1 one,2-two | 1 one,2+TWO @3,3\n"
     "P The hunk at line 3 of the patch should have 5 old and 5 new lines but has 2 and 2.\n"},
    {"a hunk with more lines than its header says",
     "--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n+z\n",
     "H a|b\nK 1-x | 1+y,2+z @2,3\n"
     "P The hunk at line 3 of the patch should have 1 old and 1 new lines but has 1 and 2.\n"},
    {"a context hunk without its new part",
     "*** a\n--- b\n***************\n*** 1,2 ****\n- x\n  y\n",
     "H a|b\nK 1-x,2 y |  @3,1\n"
     "P The hunk at line 3 of the patch is cut short: its new lines are missing.\n"},
    {"a left header alone", "--- a\n@@ -1 +1 @@\n-x\n+y\n", "H a|\nK 1-x | 1+y @2,2\n"},
    {"misplaced marks in a context hunk are kept",
     "*** a\n--- b\n***************\n*** 1,2 ****\n+ p\n  q\n--- 1,2 ----\n- r\n  q\n",
     "H a|b\nK 1+p,2 q | 1-r,2 q @3,3\n"},
    {"git: a binary file",
     "diff --git a/b.bin b/b.bin\nindex 2f22..c711 100644\nBinary files a/b.bin and b/b.bin "
     "differ\n",
     "H b.bin|b.bin\nR Binary files a/b.bin and b/b.bin differ\n"},
    {"git: a binary patch",
     "diff --git a/b.bin b/b.bin\nindex 2f22..c711\nGIT binary patch\nliteral 3\nKc${OX\n\n"
     "literal 3\nKc${OX\n\n",
     "H b.bin|b.bin\nR GIT binary patch (the binary data is not shown)\n"},
    {"git: a new empty file, then a text file",
     "diff --git a/e b/e\nnew file mode 100644\nindex 0000000..e69de29\n" + kGitTwoFiles,
     "H e|e\nH a/a.txt|b/a.txt\nK 1 one,2-two,3 three | 1 one,2+TWO,3 three @4,4\n"
     "H a/b.txt|b/b.txt\nK 1 b1 | 1 b1,2+b2 @2,3\n"},
    {"hg: a binary file", "diff -r 821c11f98eb0 b.bin\nBinary file b.bin has changed\n",
     "H b.bin|b.bin\nR Binary file b.bin has changed\n"},
    {"GNU diff: binary files", "Binary files x.bin and y.bin differ\n",
     "H x.bin|y.bin\nR Binary files x.bin and y.bin differ\n"},
    {"svn: a binary file",
     "Index: x.bin\n=====\nCannot display: file marked as a binary type.\n"
     "svn:mime-type = application/octet-stream\n",
     "H x.bin|x.bin\nR Cannot display: file marked as a binary type.\n"},
    {"an empty patch", "", "P The patch is empty.\n"},
    {"a text that is no patch", "Dear all,\nplease find the fix below.\n",
     "P No file header and no hunk were found: this does not look like a patch.\n"},
    {"a hunk header with absurd numbers",
     "--- a\n+++ b\n@@ -99999999999999999 +1,99999999999 @@\n-x\n",
     "H a|b\nK 1000000000-x |  @1000000001,1\n"
     "P The hunk at line 3 of the patch should have 1 old and 1000000000 new lines but has 1 "
     "and 0.\n"},
};

} // namespace

TEST(PatchReader, Patches)
{
    // The counts in a hunk header decide what a line means. In the SQL case two old lines are
    // announced, so "--- comment" is a removed line; after a complete hunk "--- c" starts a new
    // file and "-- " a mail signature. Where the counts do not fit, the lines are still reported
    // and the problem follows the hunk, naming the line of its header in the patch.
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // Absurd numbers are limited to 1000000000 instead of overflowing, so the last case
        // expects that as the old line, 1000000001 as the next one, and the same limit as the
        // announced count of new lines. A context hunk may leave out a part without changes; that
        // side is then empty and its next line is the start line given in the header.
        EXPECT_EQ(readAll(c.patch), c.events);
    }
}

// A long hunk comes in pieces that each end with a line of both sides; together they are the
// hunk.
TEST(PatchReader, ALongHunkComesInPieces)
{
    std::string patch = "--- a\n+++ b\n@@ -1,12000 +1,12000 @@\n";
    for (int i = 1; i <= 12000; ++i)
        patch += i % 1000 == 0 ? "-old " + std::to_string(i) + "\n+new " + std::to_string(i) + "\n"
                               : " same " + std::to_string(i) + "\n";
    struct Pieces final : PatchSink
    {
        // The pieces are stored as copies, so they can be examined together after the reader has
        // finished.
        std::vector<PatchHunk> hunks;
        // Collects remarks and problems in one text. It has to stay empty, since a cut into pieces
        // must not look like a hunk with wrong counts.
        std::string other;
        void fileHeader(std::string_view, std::string_view) override {}
        void remark(std::string_view r) override { other += std::string(r); }
        void problem(std::string_view m) override { other += std::string(m); }
        void hunk(const PatchHunk &h) override { hunks.push_back(h); }
    } sink;
    PatchReader reader(sink);
    readPatchText(patch, [&](std::string_view line) { reader.addLine(line); });
    reader.finish();
    EXPECT_EQ(sink.other, "");
    // Only the fact that the hunk is divided is checked, not the size of a piece, so that size can
    // change without touching the test.
    ASSERT_GE(sink.hunks.size(), 2u);
    std::vector<PatchLine> left, right;
    for (size_t k = 0; k < sink.hunks.size(); ++k) {
        const PatchHunk &h = sink.hunks[k];
        // The first piece opens the hunk, and each later one is marked as its continuation.
        EXPECT_EQ(h.continued, k > 0);
        // The last piece is left out because the hunk ends with a change. The others have to end
        // with a common line, so that a removed line and the added one that replaces it are not
        // torn apart.
        if (k + 1 < sink.hunks.size()) {
            EXPECT_EQ(h.left.back().mark, ' ');
            EXPECT_EQ(h.right.back().mark, ' ');
        }
        left.insert(left.end(), h.left.begin(), h.left.end());
        right.insert(right.end(), h.right.begin(), h.right.end());
    }
    // Both sizes are asserted before the loop below, which would otherwise read past the end of a
    // list that is too short.
    ASSERT_EQ(left.size(), 12000u);
    ASSERT_EQ(right.size(), 12000u);
    for (int i = 1; i <= 12000; ++i) {
        const PatchLine &l = left[size_t(i - 1)];
        // Numbers run on over the borders of the pieces. A piece that started counting again would
        // show here at its first line.
        EXPECT_EQ(l.number, i);
        EXPECT_EQ(l.text, (i % 1000 == 0 ? "old " : "same ") + std::to_string(i));
    }
    // The last old line is 12000, so the next one after the final piece is 12001, the same as for
    // an undivided hunk.
    EXPECT_EQ(sink.hunks.back().leftLine, 12001);
}

TEST(PatchReader, CountsWhatItFound)
{
    Log log;
    PatchReader reader(log);
    readPatchText(kGitTwoFiles, [&](std::string_view line) { reader.addLine(line); });
    reader.finish();
    // Headers count as lines too: nine lines belong to the first file and six to the second.
    EXPECT_EQ(reader.linesRead(), 15);
    EXPECT_EQ(reader.filesFound(), 2);
    EXPECT_EQ(reader.hunksFound(), 2);
}

TEST(PatchInput, LineEndsAndBytesOfTextInMemory)
{
    struct TextCase
    {
        const char *name;
        std::string text;
        // The mark after each line makes empty lines and a missing last line visible in the
        // comparison.
        std::string lines; // each followed by "|"
    };
    // A line may end with a line feed, a carriage return or both, even mixed in one text.
    // "\n\r\n\r" holds three ends, so three empty lines are expected; counting the pair twice
    // would give four. A byte E9 that is not valid UTF-8 is read as the character with that number
    // and comes out as C3 A9.
    const TextCase cases[] = {
        {"line feeds", "a\nb\n", "a|b|"},
        {"carriage return and line feed", "a\r\nb\r\n", "a|b|"},
        {"lone carriage returns", "a\rb\r", "a|b|"},
        {"no final line end", "a\nb", "a|b|"},
        {"empty lines kept", "\n\r\n\r", "|||"},
        {"bytes that are not UTF-8 read as their characters", "\xe9t\xe9\n", "\xc3\xa9t\xc3\xa9|"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        readPatchText(c.text, [&](std::string_view l) { got += std::string(l) + "|"; });
        EXPECT_EQ(got, c.lines);
    }
}

TEST(PatchInput, FilesReadLikeTheOtherInputs)
{
    TempDir dir;
    // Line ends have to be removed completely: a carriage return left behind would show before
    // each mark.
    const std::string crlf = dir.write("crlf.patch", "--- a\r\n+++ b\r\n@@ -1 +1 @@\r\n-x\r\n+y\r\n");
    std::string got;
    readPatchFile(crlf, false, [&](std::string_view l) { got += std::string(l) + "|"; });
    EXPECT_EQ(got, "--- a|+++ b|@@ -1 +1 @@|-x|+y|");

    const std::string gz = dir.file("p.patch.gz");
    gzFile out = gzopen(gz.c_str(), "wb");
    // Asserted because the calls that follow need an open file.
    ASSERT_NE(out, nullptr);
    gzputs(out, "-x\n+y\n");
    gzclose(out);
    // The text is reused, and lines left over from the first file would spoil the comparison.
    got.clear();
    readPatchFile(gz, true, [&](std::string_view l) { got += std::string(l) + "|"; });
    EXPECT_EQ(got, "-x|+y|");

    // A file that cannot be opened is reported by an exception, so a caller can tell it from an
    // empty patch, which gives no lines.
    EXPECT_THROW(readPatchFile(dir.file("missing.patch"), false, [](std::string_view) {}),
                 std::runtime_error);
}

TEST(PatchInput, AStreamIsReadOnceInTheBackground)
{
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    // A FIFO stands in for the streams whose content can be read only once, which is why the
    // reader has to work on a copy.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(isStreamName(fifo));
    EXPECT_TRUE(isStreamName("-"));
    // A regular file and a directory are no streams; a file can be opened again and needs no copy.
    EXPECT_FALSE(isStreamName(dir.write("plain.patch", "")));
    EXPECT_FALSE(isStreamName(dir.path()));

    // Nobody writes yet: opening the FIFO waits, on the reading thread, not here.
    std::atomic<int> calls{0};
    // The call returns at once with a copy that is not done yet and starts the reading. The
    // callback comes from another thread, hence the atomic counter.
    const StreamCopy first = streamCopy(fifo, [&] { ++calls; });
    EXPECT_FALSE(first.done);

    // Opening a FIFO for writing waits until it is open for reading, so getting past this line
    // shows that the reading thread has opened it.
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // Six bytes fit into the pipe in one go. The reader learns that the stream is over only when
    // the writing end is closed after this.
    ASSERT_EQ(::write(writer, "-x\n+y\n", 6), 6);
    ::close(writer);
    // Waits at most 500 times 10 milliseconds, about five seconds, so a callback that does not
    // come fails the next check instead of hanging the test.
    for (int i = 0; i < 500 && calls == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One finished stream gives exactly one call, however the data arrived.
    EXPECT_EQ(calls, 1);

    // The same name now gives the finished copy, without a callback and without waiting.
    const StreamCopy copy = streamCopy(fifo);
    ASSERT_TRUE(copy.done);
    EXPECT_TRUE(copy.error.empty()) << copy.error;
    // The flag tells a complete copy from a shortened one; these few bytes have to be kept whole.
    EXPECT_FALSE(copy.cut);
    std::string got;
    // The copy is an ordinary uncompressed file, so it goes through the same reading function as
    // other patches.
    readPatchFile(copy.file, false, [&](std::string_view l) { got += std::string(l) + "|"; });
    EXPECT_EQ(got, "-x|+y|");
    // Asking again reads nothing more: the stream is at its end, the copy stays.
    EXPECT_EQ(streamCopy(fifo).file, copy.file);
}
