// The parts of the three-way analysis that the corpus does not show: the options of the
// ancestor comparisons, a failing ancestor comparison, the session's line end and marks, the
// order of the ancestor lines, and conflict files that are text rather than broken markers.

#include "common/runprogram.h"
#include "common/tempdir.h"
#include "merge/core/ancestor.h"
#include "merge/core/conflictcheck.h"
#include "merge/core/mergedata.h"

#include <gtest/gtest.h>

using namespace kelvo::merge;
using kelvo::session::DiffSession;
using kelvo::session::Side;
using kelvo::test::TempDir;

// The -align and -range values name lines of the left and right files, so they are dropped for a
// comparison with the ancestor. Of the two side rules, that of the asked side stays, and it comes
// out as -regsubright either way: Left turns -regsubleft {l L} into -regsubright {l L} and loses
// {r R}.
TEST(AncestorOptions, LinesOfTheTwoFilesAndTheOtherSidesRulesAreDropped)
{
    const std::vector<std::string> main = {"-b",          "-pivot", "10",     "-align",
                                           "{1 2}",       "-range", "{1 5 1 5}", "-regsub",
                                           "{a b}",       "-regsubleft", "{l L}", "-regsubright",
                                           "{r R}",       "-nodigit"};
    EXPECT_EQ(ancestorOptions(main, Side::Left),
              (std::vector<std::string>{"-b", "-pivot", "10", "-regsub", "{a b}", "-regsubright",
                                        "{l L}", "-nodigit"}));
    EXPECT_EQ(ancestorOptions(main, Side::Right),
              (std::vector<std::string>{"-b", "-pivot", "10", "-regsub", "{a b}", "-regsubright",
                                        "{r R}", "-nodigit"}));
}

// With no marks to go by, WhichSide must still answer from the line counts: {2 1 2 1} has a line
// on both sides and counts as a right change, {2 0 2 1} has none on the left and counts as a left
// deletion.
TEST(CollectAncestorInfo, AFailedComparisonLeavesNoMarksAndNoConflicts)
{
    TempDir dir;
    const std::string left = dir.write("left", "a\nL\n"), right = dir.write("right", "a\nR\n");
    const AncestorInfo info =
        collectAncestorInfo(dir.path() + "/missing", left, right, std::vector<std::string>{});
    ASSERT_TRUE(info.error.has_value());
    EXPECT_EQ(*info.error, "bad file\nbad file");
    EXPECT_TRUE(info.left.empty());
    const BlockDecision changed = WhichSide(&info, {2, 1, 2, 1});
    EXPECT_EQ(changed.comment, "Right: Change");
    EXPECT_FALSE(changed.conflict);
    EXPECT_EQ(WhichSide(&info, {2, 0, 2, 1}).comment, "Left: Delete");
    EXPECT_EQ(WhichSide(&info, {2, 1, 2, 0}).comment, "Right: Delete");
}

TEST(CollectAncestorInfo, TheSessionGetsTheAncestorsLineEndUnlessOneWasChosen)
{
    TempDir dir;
    const std::string anc = dir.write("anc", "a\r\nb\r\n");
    const std::string left = dir.write("left", "a\r\nb\r\nx\r\n");
    const std::string right = dir.write("right", "a\r\nB\r\n");
    DiffSession s;
    s.ancestorFile = anc;
    // Left adds a third line and right rewrites its second, hence the marks 3:a and 2:c, keyed by
    // line number in the side's own file.
    collectAncestorInfo(s, left, right, {});
    EXPECT_EQ(s.mergetranslation.value_or(""), "crlf");
    EXPECT_EQ(s.ancestorLeft, (std::map<int, std::string>{{3, "a"}}));
    EXPECT_EQ(s.ancestorRight, (std::map<int, std::string>{{2, "c"}}));

    // A line end set before the call must survive it, although the ancestor has CR LF.
    s.mergetranslation = "lf";
    collectAncestorInfo(s, left, right, {});
    EXPECT_EQ(*s.mergetranslation, "lf");
}

TEST(AncestorLinesText, ByLineNumberWithoutDuplicates)
{
    // Sorted as strings, "10: j" and "100: x" would come before "9: i", so the order must go by
    // the number. An empty list gives no heading either.
    EXPECT_EQ(ancestorLinesText({"10: j", "9: i", "10: j", "100: x"}),
              "Lines from ancestor file:\n9: i\n10: j\n100: x");
    EXPECT_EQ(ancestorLinesText({}), "");
}

TEST(MergedText, ABlockBetweenEmptyStretchesKeepsItsNeighbours)
{
    // Three blocks with no equal line between them; the middle one is empty on the left.
    FileLines left = splitText("L0\nL2\n"), right = splitText("R0\nR1\nR2\n");
    const MergeData data = collectMergeData(left, right, {{1, 1, 1, 1}, {2, 0, 2, 1}, {2, 1, 3, 1}},
                                            nullptr);
    using S = Selection;
    struct Case { std::vector<S> codes; const char *text; };
    // The third row, traced: Left gives L0, LeftRight finds nothing on the left and gives R1,
    // RightLeft gives R2 and then L2.
    const Case cases[] = {
        {{S::Right, S::Right, S::Right}, "R0\nR1\nR2\n"},
        {{S::Right, S::Left, S::Right}, "R0\nR2\n"},
        {{S::Left, S::LeftRight, S::RightLeft}, "L0\nR1\nR2\nL2\n"},
        {{S::RightLeft, S::Left, S::Left}, "R0\nL0\nL2\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mergedText(data, c.codes), c.text);
}

TEST(ConflictCheck, TextThatOnlyLooksLikeMarkersIsAccepted)
{
    EXPECT_FALSE(checkConflictText("Title\n=======\ntext\n"));
    EXPECT_FALSE(checkConflictText("no markers at all"));
    EXPECT_FALSE(checkConflictText("<<<<<<< a\r\nx\r\n=======\r\ny\r\n>>>>>>> b\r\n"));
    // Here the unterminated line is text after the last block. In the next check it is the closing
    // marker itself, which does not count.
    EXPECT_TRUE(conflictEndsUnterminated("<<<<<<< a\nx\n=======\ny\n>>>>>>> b\ntail"));
    EXPECT_FALSE(conflictEndsUnterminated("<<<<<<< a\nx\n=======\ny\n>>>>>>> b"));
}
