/*
 * Checks when CompareFiles() takes two paths as equal, over comparison levels, kinds of file,
 * links and a plugin that may answer first. The tests are mostly tables: each case writes or names
 * two files, and the first two tables run each pair in both orders because the result must not
 * depend on the side. Dates matter throughout, since equal size and date settle a pair without
 * reading it; files whose content is to be compared therefore get different dates.
 */
#include "dirfixture.h"

#include "dirdiff/filecompare.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kelvo::dirdiff;
using namespace kelvo::dirdiff::test;
using kelvo::test::TempDir;

namespace {

constexpr int64_t kT = 1'600'000'000;

// Settings with only the level and the keyword option changed; the rest keep their defaults.
CompareSettings level(int l, bool ignoreKey = false)
{
    CompareSettings s;
    s.level = l;
    s.ignoreKey = ignoreKey;
    return s;
}

} // namespace

TEST(FileCompare, LevelsOnContentSizeAndDate)
{
    const std::string big(300000, 'x'); // past one read chunk
    // Puts 262143 letters before the CR, making it byte 262144, the last of a 256 KiB chunk, with
    // its LF first in the next. The reader has to remember the CR over that border or it would
    // count two line ends.
    std::string crAtChunkEnd = std::string(256 * 1024 - 1, 'y') + "\r\nz";
    std::string lfAtChunkEnd = std::string(256 * 1024 - 1, 'y') + "\nz";
    struct Case
    {
        const char *name;
        std::string a, b;
        int64_t mtimeB; // a is at kT
        int level;
        bool ignoreKey;
        bool equal;
    };
    // Level 0 looks at sizes only. Level 1 reads the content but treats CR LF, CR and LF as the
    // same line end, so files of 6 and 4 bytes can be equal. Level 2 also tells line ends apart,
    // and with ignoreKey it skips the text of expanded keywords.
    const Case kCases[] = {
        {"same size and date, other content: level 1", "abc", "xyz", kT, 1, false, true},
        {"same size and date, other content: level 2", "abc", "xyz", kT, 2, false, true},
        {"level 0: equal sizes whatever the content", "abc", "xyz", kT + 5, 0, false, true},
        {"level 0: other sizes", "abc", "abcd", kT, 0, false, false},
        {"level 1: other content", "abc", "abd", kT + 5, 1, false, false},
        {"level 1: same content, newer date", big, big, kT + 5, 1, false, true},
        {"level 1: CR LF against LF", "a\r\nb\r\n", "a\nb\n", kT + 5, 1, false, true},
        {"level 1: lone CR against LF", "a\rb\r", "a\nb\n", kT + 5, 1, false, true},
        {"level 1: CR LF across a chunk end", crAtChunkEnd, lfAtChunkEnd, kT + 5, 1, false, true},
        {"level 1: CR CR is two line ends", "a\r\rb", "a\nb", kT + 5, 1, false, false},
        {"level 2: CR LF against LF", "a\r\nb\r\n", "a\nb\n", kT + 5, 2, false, false},
        {"level 1: a prefix of the other", big, big + "x", kT + 5, 1, false, false},
        {"level 1: both empty", "", "", kT + 5, 1, false, true},
        {"level 2: expanded keywords ignored", "$Id: a.c 1.1 $\nbody\n",
         "$Id: a.c 1.22 joe $\nbody\n", kT + 5, 2, true, true},
        {"level 2: keywords ignored only as keywords", "$Id$\nbody\n", "$Id: x $\nbody\n",
         kT + 5, 2, true, false},
        {"level 2: keywords on, bodies differ", "$Rev: 1 $\nbody\n", "$Rev: 2 $\nbodY\n",
         kT + 5, 2, true, false},
        {"level 1: keywords kept without the option", "$Id: 1 $\n", "$Id: 2 $\n", kT + 5, 1,
         false, false},
    };
    TempDir dir;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew for each case under the same names, with their dates set
        // explicitly.
        const std::string a = writeFile(dir.path(), "a", c.a, kT);
        const std::string b = writeFile(dir.path(), "b", c.b, c.mtimeB);
        EXPECT_EQ(CompareFiles(a, b, level(c.level, c.ignoreKey)), c.equal);
        EXPECT_EQ(CompareFiles(b, a, level(c.level, c.ignoreKey)), c.equal);
    }
}

TEST(FileCompare, KindsLinksAndMissingFiles)
{
    TempDir dir;
    const std::string p = dir.path() + "/";
    // "one" and "two" have equal content but dates nine seconds apart, so finding them equal takes
    // a real read.
    writeFile(dir.path(), "one", "same text\n", kT);
    writeFile(dir.path(), "two", "same text\n", kT + 9);
    writeFile(dir.path(), "other", "other text\n", kT + 9);
    makeDir(dir.path(), "d1");
    makeDir(dir.path(), "d2");
    ::symlink("nowhere", (p + "dangling1").c_str());
    ::symlink("nowhere", (p + "dangling2").c_str());
    ::symlink("elsewhere", (p + "dangling3").c_str());
    ::symlink("one", (p + "toOne").c_str());
    ::symlink("two", (p + "toTwo").c_str());
    ::symlink("other", (p + "toOther").c_str());
    ::mkfifo((p + "fifo1").c_str(), 0600);
    ::mkfifo((p + "fifo2").c_str(), 0600);
    struct Case
    {
        const char *name, *a, *b;
        bool equal;
    };
    // Two links with the same text are equal even when they lead nowhere. Links with different
    // texts are judged by what they lead to, and a link facing a file is judged by its target. A
    // missing file makes the pair unequal rather than raising an error.
    static constexpr Case kCases[] = {
        {"a file and a directory", "one", "d1", false},
        {"two directories", "d1", "d2", true},
        {"links with one text, never read", "dangling1", "dangling2", true},
        {"links with other texts to equal content", "toOne", "toTwo", true},
        {"links with other texts to other content", "toOne", "toOther", false},
        {"a link and the file it does not lead to", "toOther", "two", false},
        {"a link on one side, measured by its target", "toOne", "two", true},
        {"dangling links with other texts", "dangling1", "dangling3", false},
        {"a file that is not there", "one", "vanished", false},
        {"two FIFOs, never opened", "fifo1", "fifo2", true},
        {"a FIFO and a file", "fifo1", "one", false},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompareFiles(p + c.a, p + c.b, level(1)), c.equal);
        EXPECT_EQ(CompareFiles(p + c.b, p + c.a, level(1)), c.equal);
    }
}

TEST(FileCompare, PluginAnswerAndWhatItReadComeFirst)
{
    TempDir dir;
    const std::string a = writeFile(dir.path(), "a", "HEADER 1\nbody\n", kT);
    const std::string b = writeFile(dir.path(), "b", "HEADER 2\nbody\n", kT + 1);
    const std::string c = writeFile(dir.path(), "c", "HEADER 3\nBODY\n", kT + 1);
    struct Case
    {
        const char *name;
        int answer;
        const char *other;
        bool equal;
    };
    // The plugin's answer 0 means different and 1 equal, both final. With 2 the normal comparison
    // goes on from where the plugin stopped reading: the headers differ in each pair, yet a and b
    // are equal because only "body" is left to compare.
    static constexpr Case kCases[] = {
        {"equal so far: the rest decides", 2, "b", true},
        {"equal so far: the rest differs", 2, "c", false},
        {"equal: nothing more is read", 1, "c", true},
        {"not equal", 0, "b", false},
    };
    for (const Case &k : kCases) {
        SCOPED_TRACE(k.name);
        CompareSettings s = level(2);
        std::vector<std::string> seen;
        // Reads the nine bytes of "HEADER 1\n" from each side, leaving five for the comparison. It
        // also notes what it was told about the files.
        s.plugin = [&](ContentReader &r1, ContentReader &r2, const FileInfo &i1,
                       const FileInfo &i2) {
            std::string h1, h2;
            r1.read(9, h1); // the header lines are the plugin's
            r2.read(9, h2);
            seen = {i1.name, std::to_string(i1.size), i2.name};
            return k.answer;
        };
        EXPECT_EQ(CompareFiles(a, dir.path() + "/" + k.other, s), k.equal);
        // Shows that the plugin was called, with the files in the caller's order. The size is 9 +
        // 5 = 14 bytes.
        EXPECT_EQ(seen, (std::vector<std::string>{a, "14", dir.path() + "/" + k.other}));
    }
}

TEST(FileCompare, ReadErrorsReachTheCaller)
{
    TempDir dir;
    const std::string a = writeFile(dir.path(), "a", "one", kT);
    const std::string b = writeFile(dir.path(), "b", "two", kT + 1);
    CompareSettings s = level(1);
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit a callback that answers with an int.
    s.plugin = [](ContentReader &, ContentReader &, const FileInfo &, const FileInfo &) -> int {
        throw FileError("plugin failed");
    };
    // The error has to pass through CompareFiles() and not be turned into "not equal", as happens
    // for a file that is missing.
    EXPECT_THROW(CompareFiles(a, b, s), FileError);
}
