// Line pairing inside change blocks.

#include "enginetest.h"

#include "engine/blocks.h"

#include <algorithm>

using namespace kelvo::engine;

namespace {

// Counts the codes that belong to the set in which, so one call adds up several kinds:
// count("aca", "cCa") is 3.
int count(const std::string &codes, const std::string &which)
{
    return static_cast<int>(std::count_if(codes.begin(), codes.end(), [&](char c) {
        return which.find(c) != std::string::npos;
    }));
}

} // namespace

TEST(CompareLines, Scores)
{
    // Identical lines: one equal piece, its trimmed length squared.
    EXPECT_EQ(compareLines("abcd", "abcd", "", false), 16);
    // Only the trimmed text "ab" counts, so the score is 2 * 2 = 4 and not 6 * 6 = 36.
    EXPECT_EQ(compareLines("  ab  ", "  ab  ", "", false), 4);
    // Equal head and tail minus the larger difference.
    EXPECT_EQ(compareLines("abcdef", "abXYdef", "", false), 4 + 9 - 2);
    // Nothing in common.
    EXPECT_EQ(compareLines("abc", "xyz", "", false), -3);
    EXPECT_EQ(compareLines("ABC", "abc", "", true), 9);
    // The argument of larger magnitude comes back with its sign kept.
    EXPECT_EQ(maxAbs(-5, 3), -5);
    EXPECT_EQ(maxAbs(3, -3), -3);
}

TEST(CompareBlocks, Codes)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> a, b;
        const char *expected;
    };
    // In the expected string c is a similar pair, C a dissimilar one, a is a line found only in
    // the second block and d one found only in the first. For "aca" the single line passes over
    // the first candidate, pairs with "int value = 2;" and leaves the third as an addition.
    const Case cases[] = {
        {"1x1 similar", {"int value = 1;"}, {"int value = 2;"}, "c"},
        {"1x1 different", {"abc"}, {"xyz"}, "C"},
        {"1x3 pairs with the best match", {"int value = 1;"},
         {"something else", "int value = 2;", "more text"}, "aca"},
        {"3x1 reports deletions", {"something else", "int value = 2;", "more text"},
         {"int value = 1;"}, "dcd"},
        {"pairwise similar in order", {"alpha one", "beta two", "gamma three"},
         {"alpha 1", "beta 2", "gamma 3"}, "ccc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compareBlocks(c.a, c.b, "", false), c.expected);
    }
}

TEST(CompareBlocks, CodeCountsMatchTheBlocks)
{
    const std::vector<std::vector<std::string>> a = {
        {"first line here", "second line here"},
        {"one", "two", "three"},
        {"static int x = 0;", "return x;", "}"},
    };
    const std::vector<std::vector<std::string>> b = {
        {"second line here!", "first line here!"},
        {"zero", "one!", "xyz", "three!", "four"},
        {"}", "return y;", "static int y = 0;", "// done"},
    };
    for (size_t k = 0; k < a.size(); ++k) {
        SCOPED_TRACE(k);
        for (bool swap : {false, true}) {
            const auto &b1 = swap ? b[k] : a[k];
            const auto &b2 = swap ? a[k] : b[k];
            const std::string codes = compareBlocks(b1, b2, "-b", false);
            // A pair uses up one line of each block, d one of the first and a one of the second,
            // so these sums must equal the block sizes.
            EXPECT_EQ(count(codes, "cCd"), static_cast<int>(b1.size())) << codes;
            EXPECT_EQ(count(codes, "cCa"), static_cast<int>(b2.size())) << codes;
            EXPECT_GE(count(codes, "cC"), 1) << codes;
        }
    }
    // Swapped lines: the pairing stays ordered.
    std::vector<std::vector<int>> scores;
    const std::vector<int> pairing = compareBlocks2(a[0], b[0], "", false, scores);
    // Starting below index 0 lets the first pair pass the strict comparison; negative entries are
    // unpaired lines.
    int last = -1;
    for (int p : pairing)
        if (p >= 0) {
            EXPECT_GT(p, last);
            last = p;
        }
    EXPECT_EQ(scores.size(), 2u);
}
