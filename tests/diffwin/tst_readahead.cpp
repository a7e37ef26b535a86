// Reading ahead on worker threads: the lines come as the reader gives them, in order, over
// many blocks; the in-line results ahead are given only for the inputs they were computed for.

#include "common/tempdir.h"
#include "diffwin/readahead.h"
#include "engine/blocks.h"
#include "engine/strings.h"
#include "toolkit/filetext.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace kelvo;
using namespace kelvo::diffwin;

namespace {

std::vector<std::string> readAll(const std::string &path, bool feed)
{
    engine::TextReader in(path, {});
    std::vector<std::string> out;
    std::string_view l;
    if (feed) {
        LineFeed lines(in);
        while (lines.nextLine(l))
            out.emplace_back(l);
    } else {
        while (in.nextLine(l))
            out.emplace_back(l);
    }
    return out;
}

} // namespace

TEST(LineFeed, GivesTheReadersLines)
{
    test::TempDir dir;
    std::string many;
    for (int i = 0; i < 60000; ++i)
        many += std::to_string(i) + std::string(size_t(i % 37), 'x') + (i % 5 ? "\n" : "\r\n");
    const struct
    {
        const char *name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"no line feed at the end", "a\nb"},
        {"empty lines", "\n\n\n"},
        {"many blocks", many},
        {"one long line", std::string(3 << 20, 'y') + "\nz\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(std::string(c.name) + ".txt", c.content);
        EXPECT_EQ(readAll(path, true), readAll(path, false));
    }
}

TEST(LineFeed, StoppedEarlyEndsItsWorker)
{
    test::TempDir dir;
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += "line " + std::to_string(i) + "\n";
    const std::string path = dir.write("big.txt", text);
    engine::TextReader in(path, {});
    {
        LineFeed lines(in);
        std::string_view l;
        ASSERT_TRUE(lines.nextLine(l));
        EXPECT_EQ(l, "line 0");
    } // destroyed while the worker waits to hand on more blocks
}

TEST(InlineAhead, AnswersOnlyForTheInputsItCompared)
{
    test::TempDir dir;
    const std::string a = dir.write("a.txt", "same\nold line\nx\n1\n2\n3\n");
    const std::string b = dir.write("b.txt", "same\nnew line\nx\n1\nb\n");
    // A pair at line 2 and a block of three lines against two from line 4.
    const std::vector<engine::Change> changes = {{2, 1, 2, 1}, {4, 3, 4, 2}};
    InlineSettings settings;
    InlineAhead ahead(a, b, {}, changes, settings);
    const std::vector<std::string> b1 = {"1", "2", "3"}, b2 = {"1", "b"};
    // Asked in the fill's order; the worker may not be there yet, so only a given answer is
    // checked. Wrong inputs never get one.
    EXPECT_FALSE(ahead.pieces(2, 2, u"old line", u"other").has_value());
    if (auto codes = ahead.codes(4, 4, b1, b2)) {
        EXPECT_EQ(*codes, engine::compareBlocks(b1, b2, "", false));
    }
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0 || CPU_COUNT(&cores) < 2)
        GTEST_SKIP() << "no spare core: the fill computes everything itself";
    InlineAhead again(a, b, {}, changes, settings);
    std::optional<std::vector<std::u16string>> pieces;
    for (int tries = 0; tries < 500 && !pieces; ++tries) {
        pieces = again.pieces(2, 2, u"old line", u"new line");
        if (!pieces)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(pieces.has_value());
    EXPECT_EQ(*pieces, engine::diffStrings(settings.options, u"old line", u"new line"));
    std::optional<std::string> codes;
    for (int tries = 0; tries < 500 && !codes; ++tries) {
        codes = again.codes(4, 4, b1, b2);
        if (!codes)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(codes.has_value());
    EXPECT_EQ(*codes, engine::compareBlocks(b1, b2, "", false));
}

// Given the file's bytes, the feed tells where each line is in them for as long as the lines
// are exactly those bytes; from a line end it translates (CR LF) on, it tells nothing.
TEST(LineFeed, FindsTheLinesInTheFilesBytes)
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0 || CPU_COUNT(&cores) < 2)
        GTEST_SKIP() << "no spare core: the lines are read on the caller's thread";
    test::TempDir dir;
    std::string many, crlfLater;
    for (int i = 0; i < 60000; ++i)
        many += std::to_string(i) + std::string(size_t(i % 37), 'x') + "\n";
    crlfLater = many + "then\r\nwindows\r\n";
    const struct
    {
        const char *name;
        std::string content;
        int located; // the lines whose places are given, from the first on (-1: all)
    } cases[] = {
        {"many blocks", many, -1},
        {"no line feed at the end", "a\n\nb", -1},
        {"multi-byte text", "\xc3\xa4\xc3\xb6\n\xce\xbb\n", -1},
        {"one long line", std::string(3 << 20, 'y') + "\nz\n", -1},
        {"line ends translated from the start", "a\r\nb\n", 0},
        {"line ends translated late", crlfLater, 57344},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(std::string(c.name) + ".txt", c.content);
        engine::TextReader in(path, {});
        LineFeed lines(in, toolkit::FileText::open(path));
        std::string_view l;
        std::vector<std::string> got;
        int located = 0;
        bool gap = false;
        while (lines.nextLine(l)) {
            got.emplace_back(l);
            if (lines.offset() == LineFeed::kNoOffset) {
                gap = true;
                continue;
            }
            EXPECT_FALSE(gap) << "a place after a line without one";
            ASSERT_LE(lines.offset() + l.size(), c.content.size());
            EXPECT_EQ(c.content.substr(lines.offset(), l.size()), l);
            ++located;
        }
        EXPECT_EQ(got, readAll(path, false));
        EXPECT_EQ(located, c.located < 0 ? int(got.size()) : c.located);
    }
}
