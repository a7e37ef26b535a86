// Navigation and the separate diff over a real comparison run.

#include "common/tempdir.h"
#include "diffwin/dodiff.h"
#include "diffwin/sessionops.h"
#include "navfixture.h"

#include <QMenu>

using namespace kelvo::diffwin;
using kelvo::toolkit::TextPane;
using kelvo::toolkit::TextPos;

namespace {

class NavRun : public navtest::NavTest
{
protected:
    void SetUp() override
    {
        NavTest::SetUp();
        // Assigned after NavTest::SetUp(), so this is the function that stays in force. Both
        // newDiff() and the separate diff then compare real text.
        providers().comparison.runComparison = [](DiffWindow &w) { doDiff(w); };
    }
    std::string write(const std::string &name, const std::string &text)
    {
        return m_dir.write(name, text);
    }
    kelvo::test::TempDir m_dir;
};

// Lines from..to as "line N\n", with `moved` put in front of line `at` when at is in range.
std::string lines(int from, int to, int at = 0, const std::string &moved = {})
{
    std::string out;
    for (int i = from; i <= to; ++i) {
        if (i == at)
            out += moved;
        out += "line " + std::to_string(i) + "\n";
    }
    return out;
}

const std::string kMoved = "moved A\nmoved B\nmoved C\n";

} // namespace

TEST_F(NavRun, MovedTextComparedOnItsOwn)
{
    const std::string left = write("left.txt", lines(1, 40, 5, kMoved));
    const std::string right = write("right.txt", lines(1, 40, 30, kMoved));
    DiffWindow *w = newDiff(left, right);
    ASSERT_NE(w, nullptr);
    // A reference, so the later checks see what findDiff() changes in the session.
    const DiffSession &s = w->session();
    ASSERT_TRUE(s.changes);
    // The same text at two places makes two one-sided changes, the first with lines on the left
    // only, the second with lines on the right only.
    ASSERT_EQ(s.changes->size(), 2u);
    EXPECT_EQ((*s.changes)[0].type, "new1");
    EXPECT_EQ((*s.changes)[1].type, "new2");
    EXPECT_EQ(s.currHighLight, 0) << "a run ends on the first change";
    EXPECT_EQ(overviewMap(*w)->image().isNull(), false);

    findDiff(*w, +1);
    EXPECT_EQ(s.currHighLight, 1);
    const ChangeEntry &second = (*s.changes)[1];
    // `start` counts the rows before the change, so its first row is start + 1.
    EXPECT_TRUE(w->widgets().wDiff2->isVisible(TextPos{second.start + 1, 0}));

    // Mark the left block, then the right one: a new window on just those lines.
    const size_t before = diffWindows().size();
    auto entry = [](QMenu *menu, const QString &label) -> QAction * {
        for (QAction *a : menu->actions())
            if (a->text() == label)
                return a;
        return nullptr;
    };
    entry(buildHlPopup(*w, 1, 0, QPoint(2, 2)), "Mark for Separate Diff")->trigger();
    QAction *separate = entry(buildHlPopup(*w, 2, 1, QPoint(2, 2)), "Separate Diff");
    ASSERT_NE(separate, nullptr);
    separate->trigger();
    ASSERT_EQ(diffWindows().size(), before + 1);
    DiffWindow *clone = diffWindows().back();
    ASSERT_TRUE(clone->session().range);
    EXPECT_EQ(*clone->session().range, (std::array<int, 4>{5, 7, 30, 32}));
    EXPECT_EQ(clone->widgets().wDiff1->text(), QString::fromStdString(kMoved));
    EXPECT_EQ(clone->widgets().wDiff2->text(), QString::fromStdString(kMoved));
    EXPECT_TRUE(clone->session().changes->empty()) << "the moved text is equal to itself";
}
