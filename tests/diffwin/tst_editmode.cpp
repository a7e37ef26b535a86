// Edit mode over real comparison runs: what keys, pastes and the pop-up commands do to the
// text panes, and the bytes a save then writes.

#include "common/guiapp.h"
#include "common/tempdir.h"
#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/editmode.h"
#include "diffwin/navigation.h"
#include "diffwin/openfiles.h"
#include "diffwin/sessionops.h"
#include "diffwin/providers.h"
#include "session/tempfiles.h"
#include "startup/preferences.h"
#include "toolkit/fakedialogs.h"
#include "toolkit/textpane.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>

using namespace kelvo::diffwin;
using kelvo::startup::Pref;
using kelvo::test::TempDir;
using kelvo::toolkit::FakeDialogs;
using kelvo::toolkit::TextPane;
using kelvo::toolkit::TextPos;

// GoogleTest finds PrintTo by argument-dependent lookup, so the overload must sit in the namespace
// of QStringList, which these macros open when Qt is built inside one. A failed comparison of menu
// entries then prints as {Delete Row|Save File}.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << "{" << l.join("|").toStdString() << "}";
}
QT_END_NAMESPACE

namespace {

// Binary mode hands back CR and LF exactly as stored, which the line-end cases rely on. A file
// that cannot be opened gives an empty string, so the caller's comparison fails instead of the
// read.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The rows of a text pane, one per line: the text, and "~" in front of a filler row.
std::string rows(const TextPane &pane)
{
    std::string out;
    // Lines count from 1 and the loop stops one short of lineCount(), leaving out the pane's last
    // line. A pane holding the rows a, b and c therefore has a lineCount() of 4 and yields
    // "a|b|c".
    for (int line = 1; line < pane.lineCount(); ++line) {
        if (line > 1)
            out += "|";
        // The mark is read from the tags of the row's newline, so a filler row shows as "~" while
        // a real empty line of the file shows as nothing between the bars.
        if (pane.newlineTags(line).contains("padding"))
            out += "~";
        out += pane.lineText(line).toStdString();
    }
    return out;
}

// Sends the key press straight to the pane and returns once it is handled, so neither focus nor a
// running event loop is needed. The text is separate from the key code: a caller testing Return or
// Tab must pass "\r" or "\t" itself, as a keyboard would.
void key(TextPane &pane, int k, Qt::KeyboardModifiers mods = Qt::NoModifier,
         const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, k, mods, text);
    QCoreApplication::sendEvent(&pane, &press);
}

// Each test gets its own folders and window. The usual path is run() to compare two texts and
// switch edit mode on, then a key, paste or pop-up command, then rows() for the pane and save()
// with readFile() for the disk.
class EditMode : public ::testing::Test
{
public:
    void SetUp() override
    {
        kelvo::test::guiApplication();
        std::ostringstream err;
        // Preferences are read from a fresh temporary folder, so the settings of whoever runs the
        // tests have no influence on the results.
        Pref().getOptions(m_home.path() + "/.kelvorc", err);
        Providers &p = providers();
        // The providers are shared by the whole process. They are emptied before install() fills
        // them, so nothing a former test set there carries over.
        p = {};
        install(p);
    }
    void TearDown() override
    {
        if (m_w)
            m_w->dispose();
        // No event loop runs between tests, so deletions put off with deleteLater() have to be
        // delivered by hand, or those objects would live on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A window comparing the two texts (written byte for byte), with edit mode on.
    DiffWindow &run(const std::string &left, const std::string &right, bool edit = true)
    {
        // run() may be called repeatedly in one test, as the table of edits does, and each call
        // replaces the window. References to panes of the former window must not be kept across
        // it.
        if (m_w)
            m_w->dispose();
        m_w = makeDiffWin();
        auto &s = m_w->session();
        // The names are the same in each run, so the files are simply overwritten. Tests rely on
        // them: the close question quotes right.txt, and the backup of the left side is left.bak.
        m_left = m_dir.write("left.txt", left);
        m_right = m_dir.write("right.txt", right);
        setSideFile(s, Side::Left, m_left);
        setSideFile(s, Side::Right, m_right);
        // The comparison comes before allowEdit() because doDiff() ends edit mode; in the other
        // order the panes would be left closed.
        doDiff(*m_w);
        if (edit)
            allowEdit(*m_w);
        return *m_w;
    }
    TextPane &text(Side side)
    {
        return *(side == Side::Left ? m_w->widgets().wDiff1 : m_w->widgets().wDiff2);
    }
    TextPane &numbers(Side side)
    {
        return *(side == Side::Left ? m_w->widgets().wLine1 : m_w->widgets().wLine2);
    }
    const std::string &file(Side side) const { return side == Side::Left ? m_left : m_right; }

    // The entries the pop-up of a click on `row` of a side's line numbers offers.
    QStringList entries(Side side, int row, std::optional<int> block)
    {
        QMenu menu;
        // The menu is filled but not shown. The click position is the middle of the row in the
        // line-number pane, and the block is the index of a difference, or nullopt for a row
        // outside of them.
        editMenu(&menu, *m_w, side, block, numbers(side).lineRect(row).center());
        QStringList out;
        for (QAction *a : menu.actions())
            out << a->text();
        return out;
    }
    // Chooses an entry of that pop-up.
    void choose(Side side, int row, std::optional<int> block, const QString &entry)
    {
        QMenu menu;
        editMenu(&menu, *m_w, side, block, numbers(side).lineRect(row).center());
        for (QAction *a : menu.actions())
            if (a->text() == entry) {
                // The command runs within trigger(), while the menu still exists, so the panes are
                // already changed when choose() returns. A missing entry is reported as a failure
                // below, but the test goes on.
                a->trigger();
                return;
            }
        ADD_FAILURE() << "no entry " << entry.toStdString();
    }
    // Saves a side without a backup.
    SaveResult save(Side side)
    {
        // The fake dialogs live only for this save. The single "no" answers the backup question;
        // error boxes that follow need no answer of their own here.
        FakeDialogs fake;
        fake.answers << "no";
        const SaveResult r = saveFile(*m_w, side);
        // Kept because the fake goes out of scope on return. After a failed save the tests find
        // the backup question at index 0 and the error box at index 1; a side that is not being
        // edited leaves the list empty.
        m_lastCalls = fake.calls;
        return r;
    }

    TempDir m_home, m_dir;
    std::string m_left, m_right;
    // Null until the first run(); from then on the fixture must dispose of it, which run() and
    // TearDown() do.
    DiffWindow *m_w = nullptr;
    std::vector<FakeDialogs::Call> m_lastCalls;
};

// One row of the table test: compare left and right, perform the action, check the pane, save the
// side, then check its bytes. The pane text carries "~" for filler rows, while the saved text must
// not contain them.
struct EditCase
{
    const char *name;
    std::string left, right;
    Side side;
    std::function<void(EditMode &)> action;
    std::string rows;  // of the side's text pane afterwards
    std::string saved; // the side's file after saving it
};

// The user edits, typed or pasted at a position of the side's text pane.
std::function<void(EditMode &)> typeAt(Side side, TextPos at, QString keys)
{
    // Everything is captured by value because the action runs long after typeAt() has returned.
    // The pane is looked up only when it runs, since each run() makes a new window. Positions are
    // line from 1 and column from 0, so {2, 0} is the start of the second row.
    return [=](EditMode &t) {
        TextPane &p = t.text(side);
        p.setCursorPos(at);
        QTest::keyClicks(&p, keys);
    };
}
std::function<void(EditMode &)> keyAt(Side side, TextPos at, int k,
                                      Qt::KeyboardModifiers mods = Qt::NoModifier,
                                      QString keyText = {})
{
    // For keys that keyClicks() cannot express as plain characters. The cursor stands between
    // characters: Backspace at {2, 4} in "b new" removes the "e" and leaves "b nw".
    return [=](EditMode &t) {
        TextPane &p = t.text(side);
        p.setCursorPos(at);
        key(p, k, mods, keyText);
    };
}
std::function<void(EditMode &)> pasteAt(Side side, TextPos at, QString clip)
{
    return [=](EditMode &t) {
        // The clipboard is filled when the action runs, not when the table is built; otherwise the
        // last paste case would decide the text for all of them.
        QGuiApplication::clipboard()->setText(clip);
        TextPane &p = t.text(side);
        p.setCursorPos(at);
        key(p, Qt::Key_V, Qt::ControlModifier);
    };
}
std::function<void(EditMode &)> popup(Side side, int row, std::optional<int> block, QString entry)
{
    return [=](EditMode &t) { t.choose(side, row, block, entry); };
}

} // namespace

// Edits must keep the rows of both panes aligned, so a key or paste that would split or join lines
// has no effect, and a removed line leaves a filler row behind. Fillers exist only in the pane:
// deleting x2 shows "top|x1|~|x3|end" but saves "top\nx1\nx3\nend\n".
TEST_F(EditMode, EditsAndWhatASaveWrites)
{
    const Side L = Side::Left, R = Side::Right;
    const std::string abc = "a\nb old\nc\n", abcNew = "a\nb new\nc\n";
    // Three lines stand against one, so rows 2 to 4 form block 0. The right pane shows "y" in row
    // 2 and fillers in rows 3 and 4, giving both panes five rows.
    const std::string three = "top\nx1\nx2\nx3\nend\n", one = "top\ny\nend\n";
    const EditCase cases[] = {
        {"typing inside a line", abc, abcNew, L, typeAt(L, {2, 0}, "XY"), "a|XYb old|c",
         "a\nXYb old\nc\n"},
        {"Return inserts nothing", abc, abcNew, L, keyAt(L, {2, 1}, Qt::Key_Return, {}, "\r"),
         "a|b old|c", abc},
        {"Shift+Return inserts nothing", abc, abcNew, L,
         keyAt(L, {2, 1}, Qt::Key_Return, Qt::ShiftModifier, "\r"), "a|b old|c", abc},
        {"Backspace at a line start does nothing", abc, abcNew, L,
         keyAt(L, {2, 0}, Qt::Key_Backspace), "a|b old|c", abc},
        {"Delete at a line end does nothing", abc, abcNew, R, keyAt(R, {1, 1}, Qt::Key_Delete),
         "a|b new|c", abcNew},
        {"Backspace inside a line", abc, abcNew, R, keyAt(R, {2, 4}, Qt::Key_Backspace),
         "a|b nw|c", "a\nb nw\nc\n"},
        {"a tab is typed, not a move to the next widget", abc, abcNew, L,
         keyAt(L, {3, 0}, Qt::Key_Tab, {}, "\t"), "a|b old|\tc", "a\nb old\n\tc\n"},
        {"typing over a selection across lines only inserts",
         abc, abcNew, L,
         [](EditMode &t) {
             // The selection runs from the end of "a" to just before "old". Replacing it would
             // join two rows, so the text goes in at its end, {2, 2}, and nothing is removed.
             t.text(Side::Left).setSelection({1, 1}, {2, 2});
             QTest::keyClicks(&t.text(Side::Left), "Z");
         },
         "a|b Zold|c", "a\nb Zold\nc\n"},
        {"a pasted text with a line feed is refused", abc, abcNew, L,
         pasteAt(L, {2, 0}, "p\nq"), "a|b old|c", abc},
        {"a pasted text within a line", abc, abcNew, L, pasteAt(L, {2, 2}, "pq "),
         "a|b pq old|c", "a\nb pq old\nc\n"},
        {"typing on a filler row is refused", three, one, R, typeAt(R, {3, 0}, "zz"),
         "top|y|~|~|end", one},
        {"Copy Block from other side: three lines against one", three, one, L,
         popup(L, 2, 0, "Copy Block from other side"), "top|y|~|~|end", "top\ny\nend\n"},
        {"Copy Block to other side", three, one, L, popup(L, 3, 0, "Copy Block to other side"),
         "top|x1|x2|x3|end", three},
        {"Delete Row of a line without counterpart", three, one, L,
         popup(L, 3, 0, "Delete Row"), "top|x1|~|x3|end", "top\nx1\nx3\nend\n"},
        {"Copy Row from other side", abc, abcNew, L, popup(L, 2, 0, "Copy Row from other side"),
         "a|b new|c", abcNew},
        {"CR LF line ends stay CR LF", "a\r\nb old\r\nc\r\n", "a\r\nb new\r\nc\r\n", L,
         typeAt(L, {3, 1}, "!"), "a|b old|c!", "a\r\nb old\r\nc!\r\n"},
        {"CR LF after a first line of 2000 characters", std::string(2000, 'x') + "\r\nb old\r\n",
         std::string(2000, 'x') + "\r\nb new\r\n", L, typeAt(L, {2, 0}, "!"),
         std::string(2000, 'x') + "|!b old", std::string(2000, 'x') + "\r\n!b old\r\n"},
        {"no final line feed stays so", "a\nb old\nc", "a\nb new\nc", R, typeAt(R, {3, 0}, ">"),
         "a|b new|>c", "a\nb new\n>c"},
        {"no final line feed, CR LF", "a\r\nb old", "a\r\nb new", L, typeAt(L, {2, 5}, "er"),
         "a|b older", "a\r\nb older"},
    };
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.name);
        FakeDialogs quiet; // a missing pop-up entry must not open a real box
        run(c.left, c.right);
        // Taken after the comparison, which may add filler rows, and before the action, so it
        // counts the aligned rows and not the lines of the file.
        const int before = text(c.side).lineCount();
        c.action(*this);
        EXPECT_EQ(rows(text(c.side)), c.rows);
        EXPECT_EQ(text(c.side).lineCount(), before) << "the rows stay aligned";
        // The opposite pane is checked as well, since an edit that added or dropped a row on one
        // side only would shift every later pair.
        EXPECT_EQ(text(other(c.side)).lineCount(), before);
        EXPECT_EQ(save(c.side), SaveResult::Saved);
        EXPECT_EQ(readFile(file(c.side)), c.saved);
        EXPECT_EQ(rows(text(c.side)), c.rows) << "a save leaves the pane as it was";
    }
}

TEST_F(EditMode, PopupEntriesFollowTheRowAndTheBlock)
{
    run("top\nx1\nx2\nx3\nend\n", "top\ny\nend\n");
    // Row 2 holds x1 against y, a line on both sides, so the row can be copied either way.
    EXPECT_EQ(entries(Side::Left, 2, 0),
              (QStringList{"Copy Row from other side", "Copy Row to other side",
                           "Copy Block from other side", "Copy Block to other side",
                           "Save File"}));
    // Row 3 holds x2 against a filler. There is no line to fetch from the other side, so Delete
    // Row takes the place of copying from it.
    EXPECT_EQ(entries(Side::Left, 3, 0),
              (QStringList{"Delete Row", "Copy Row to other side", "Copy Block from other side",
                           "Copy Block to other side", "Save File"}));
    // A block of three lines against one: both ways.
    EXPECT_EQ(entries(Side::Right, 3, 0),
              (QStringList{"Copy Row from other side", "Copy Block from other side",
                           "Copy Block to other side", "Save File"}));
    // A row outside any block has nothing to copy or delete, which leaves only the save.
    EXPECT_EQ(entries(Side::Right, 1, std::nullopt), QStringList{"Save File"});
    // With the right side closed, entries that would write to it disappear, from the left side's
    // menu too. Copying from it stays, as that only reads it.
    disallowEdit(*m_w, Side::Right);
    EXPECT_EQ(entries(Side::Right, 1, std::nullopt), QStringList{});
    EXPECT_EQ(entries(Side::Left, 2, 0),
              (QStringList{"Copy Row from other side", "Copy Block from other side", "Save File"}));
}

TEST_F(EditMode, OneUndoRestoresBothPanesAfterACopy)
{
    run("top\nx1\nx2\nx3\nend\n", "top\ny\nend\n");
    const std::string left = rows(text(Side::Left)), right = rows(text(Side::Right));
    choose(Side::Left, 2, 0, "Copy Block to other side");
    ASSERT_EQ(rows(text(Side::Right)), "top|x1|x2|x3|end");
    // The undo key goes to the right pane although the command was chosen on the left. A copy may
    // change both panes, so it has to count as one step for the pair, whichever pane gets the key.
    key(text(Side::Right), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(rows(text(Side::Left)), left);
    EXPECT_EQ(rows(text(Side::Right)), right);
    key(text(Side::Left), Qt::Key_Z, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(rows(text(Side::Right)), "top|x1|x2|x3|end") << "redo, in both";
    // Typing after the copy is undone on its own first.
    text(Side::Left).setCursorPos({1, 0});
    QTest::keyClicks(&text(Side::Left), "T");
    // The first undo takes back only the "T" and leaves the copy in place; the second one reaches
    // the copy.
    key(text(Side::Left), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(rows(text(Side::Left)), "top|x1|x2|x3|end");
    EXPECT_EQ(rows(text(Side::Right)), "top|x1|x2|x3|end");
    key(text(Side::Left), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(rows(text(Side::Right)), right);
}

TEST_F(EditMode, FillerRowsAreGrayOnlyInEditMode)
{
    // Compared without edit mode first, to see the fillers uncoloured and the pane closed before
    // allowEdit() changes both.
    run("top\nx1\nx2\nend\n", "top\nend\n", false);
    EXPECT_FALSE(text(Side::Right).tagStyle("padding").background);
    EXPECT_EQ(text(Side::Right).policy(), TextPane::Policy::None);
    ASSERT_TRUE(m_w->actions().editMode->isEnabled());
    allowEdit(*m_w);
    EXPECT_EQ(text(Side::Right).tagStyle("padding").background, QColor("#f0f0f0"));
    EXPECT_EQ(text(Side::Right).policy(), TextPane::Policy::Line);
    EXPECT_TRUE(m_w->session().leftEdit == 1 && m_w->session().rightEdit == 1);
    EXPECT_FALSE(m_w->actions().editMode->isEnabled());
    doDiff(*m_w); // Redo Diff ends edit mode
    EXPECT_TRUE(m_w->session().leftEdit == 0 && m_w->session().rightEdit == 0);
    EXPECT_TRUE(m_w->actions().editMode->isEnabled());
    EXPECT_FALSE(text(Side::Right).tagStyle("padding").background);
    EXPECT_EQ(text(Side::Right).policy(), TextPane::Policy::None);
}

TEST_F(EditMode, HighlightingAndRecolouringAreNoUndoSteps)
{
    run("a\nb old\nc\nd old\n", "a\nb new\nc\nd new\n");
    const QString before = text(Side::Left).text();
    // Moving to the next difference and applying the colours both change tags in the panes. If
    // those changes entered the undo history, Ctrl+Z would use up a step with no visible effect
    // and the window would count as edited.
    findDiff(*m_w, +1);
    applyColor();
    key(text(Side::Left), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(Side::Left).text(), before);
    EXPECT_FALSE(text(Side::Left).isUndoAvailable());
    EXPECT_FALSE(hasUnsavedEdits(*m_w));
}

TEST_F(EditMode, ACopyFromASideThatIsNotEditedLeavesItClosed)
{
    run("a\nb old\nc\n", "a\nb new\nc\n", false);
    // The right side is closed before allowEdit(), which must leave it that way and open only the
    // left one.
    disallowEdit(*m_w, Side::Right);
    allowEdit(*m_w);
    choose(Side::Left, 2, 0, "Copy Row from other side");
    EXPECT_EQ(rows(text(Side::Left)), "a|b new|c");
    // The copy needs the right pane only for reading, so the command must not open it for typing
    // as a side effect.
    EXPECT_EQ(text(Side::Right).policy(), TextPane::Policy::None);
    EXPECT_EQ(text(Side::Left).policy(), TextPane::Policy::Line);
}

TEST_F(EditMode, SavingWithABackup)
{
    run("int a;\n", "int b;\n");
    const std::string mainC = m_dir.write("main.c", "int a;\n");
    // run() is needed first because it makes the window. The left side is then pointed at a file
    // with an extension, and doDiff() fills the pane from it, which also ends edit mode, hence the
    // second allowEdit().
    m_w->session().leftFile = mainC;
    doDiff(*m_w);
    allowEdit(*m_w);
    typeAt(Side::Left, {1, 0}, "static ")(*this);
    // The execute bits make the check meaningful: a file newly created in the ordinary way would
    // not have them, so they must have been carried over from the old one.
    ASSERT_EQ(::chmod(mainC.c_str(), 0750), 0);
    FakeDialogs fake;
    fake.answers << "yes";
    EXPECT_EQ(saveFile(*m_w, Side::Left), SaveResult::Saved);
    struct stat st;
    ASSERT_EQ(::stat(mainC.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "the file keeps its permissions";
    ASSERT_EQ(::stat(m_dir.file("main.bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "and so does its backup";
    // A successful save asks just the one question and shows no further box.
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title, "Overwrite file");
    EXPECT_EQ(fake.calls[0].text, "Overwriting file main.c\nDo you want to create a backup copy ?");
    EXPECT_EQ(fake.calls[0].buttons, (QStringList{"yes", "no", "cancel"}));
    EXPECT_EQ(readFile(mainC), "static int a;\n");
    EXPECT_EQ(readFile(m_dir.file("main.bak")), "int a;\n");
    EXPECT_TRUE(m_w->session().leftEdit == 1) << "saving does not end edit mode";

    // Saved again: the backup is replaced by the file as it was before this save.
    typeAt(Side::Left, {1, 0}, "/**/")(*this);
    fake.answers << "yes";
    EXPECT_EQ(saveFile(*m_w, Side::Left), SaveResult::Saved);
    // The backup holds the result of the first save, not the original "int a;", so there is only
    // one generation of it.
    EXPECT_EQ(readFile(m_dir.file("main.bak")), "static int a;\n");

    // A cancelled question saves nothing.
    typeAt(Side::Left, {1, 0}, "x")(*this);
    fake.answers << "cancel";
    EXPECT_EQ(saveFile(*m_w, Side::Left), SaveResult::Cancelled);
    EXPECT_EQ(readFile(mainC), "/**/static int a;\n");
}

TEST_F(EditMode, BackupNames)
{
    // The last extension of the file name gives way to .bak. A name without a dot, or with only a
    // leading one as in .profile, has no extension and gets .bak appended.
    EXPECT_EQ(backupName("/src/main.c"), "/src/main.bak");
    EXPECT_EQ(backupName("/src/Makefile"), "/src/Makefile.bak");
    EXPECT_EQ(backupName("/src/a.tar.gz"), "/src/a.tar.bak");
    EXPECT_EQ(backupName("/home/u/.profile"), "/home/u/.profile.bak");
    EXPECT_EQ(backupName("/src/notes.bak"), "/src/notes.bak.bak") << "never the file itself";
}

TEST_F(EditMode, AFileChangedOnDiskIsNotOverwritten)
{
    run("a\nb old\nc\n", "a\nb new\nc\n");
    typeAt(Side::Left, {1, 0}, "edited ")(*this);
    {
        // The inner scope closes the stream, so the added line is on disk before the save looks at
        // the file.
        std::ofstream f(m_left, std::ios::binary | std::ios::app);
        f << "appended elsewhere\n";
    }
    EXPECT_EQ(save(Side::Left), SaveResult::Failed);
    // The backup question comes first, then the error box.
    ASSERT_EQ(m_lastCalls.size(), 2u);
    EXPECT_EQ(m_lastCalls[1].title, "File error");
    EXPECT_TRUE(m_lastCalls[1].text.contains("changed on disk")) << m_lastCalls[1].text.toStdString();
    EXPECT_EQ(readFile(m_left), "a\nb old\nc\nappended elsewhere\n");
    // The refused save must not cost the user the edits: they stay in the pane and still count as
    // unsaved.
    EXPECT_EQ(rows(text(Side::Left)), "edited a|b old|c");
    EXPECT_TRUE(hasUnsavedEdits(*m_w));
}

TEST_F(EditMode, AFailedWriteLeavesTheOldFile)
{
    // Writes beyond a small file-size limit fail as on a full disk.
    std::string big(64 * 1024, 'x');
    big += "\n";
    run(big + "old\n", big + "new\n");
    typeAt(Side::Left, {1, 0}, "more ")(*this);
    // By default, writing beyond the size limit raises SIGXFSZ, which ends the process. With the
    // signal ignored, the write returns an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered, to 16 KiB against a text of more than 64 KiB. The hard limit
    // stays, so the old value can be set again without privileges.
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const SaveResult r = save(Side::Left);
    // Put back before any check, because the limit holds for the whole process, including a report
    // the test run may write to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(r, SaveResult::Failed);
    ASSERT_EQ(m_lastCalls.size(), 2u);
    EXPECT_EQ(m_lastCalls[1].title, "File error");
    // The old content must be complete, without the typed "more " and not cut off at the limit.
    EXPECT_EQ(readFile(m_left), big + "old\n");
    EXPECT_TRUE(text(Side::Left).lineText(1).startsWith("more "));
    // With room again the same save goes through.
    EXPECT_EQ(save(Side::Left), SaveResult::Saved);
    EXPECT_EQ(readFile(m_left), "more " + big + "old\n");
}

TEST_F(EditMode, AnUnwritableFolderLeavesTheOldFile)
{
    run("a\nb old\n", "a\nb new\n");
    typeAt(Side::Left, {1, 0}, "z")(*this);
    ASSERT_EQ(::chmod(m_left.c_str(), 0666), 0); // the file itself may be written
    // Nothing can be created or renamed in the folder now, though the file itself accepts writes.
    // The failure expected below is therefore due to the folder and not to the file.
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0555), 0);
    SaveResult r = SaveResult::Saved;
    // Permission bits do not hold back the super-user, for whom the save would succeed and the
    // test would prove nothing.
    if (::geteuid() != 0) {
        r = save(Side::Left);
    } else {
        // The super-user may write anywhere: the save runs in a child process as nobody.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child has a copy of the window with its edits, so it can save them as they are. It
        // leaves through _exit(), which skips the parent's exit handlers and buffered output. Code
        // 100 means the change of user failed, 101 a failure for another reason, and anything else
        // is the save's result.
        if (child == 0) {
            // The group has to be changed first: once the user is no longer root, setgid() would
            // be refused.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(100);
            const SaveResult saved = save(Side::Left);
            // Failing for any other reason than the folder does not count.
            const bool why = m_lastCalls.size() == 2 && !m_lastCalls[1].text.contains("changed");
            ::_exit(why ? static_cast<int>(saved) : 101);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 100) << "could not become nobody";
        // The exit code turns back into the result. A 101 from the child does not match Failed and
        // so fails the check below.
        r = static_cast<SaveResult>(WEXITSTATUS(status));
    }
    ::chmod(m_dir.path().c_str(), 0755);
    EXPECT_EQ(r, SaveResult::Failed);
    EXPECT_EQ(readFile(m_left), "a\nb old\n");
}

TEST_F(EditMode, ABackupThatCannotBeMadeStopsTheSave)
{
    run("a\nb old\n", "a\nb new\n");
    typeAt(Side::Left, {1, 0}, "z")(*this);
    // left.bak is the backup name of left.txt, and a folder of that name cannot be replaced by a
    // file.
    m_dir.mkdir("left.bak"); // a folder where the backup would go
    FakeDialogs fake;
    fake.answers << "yes";
    EXPECT_EQ(saveFile(*m_w, Side::Left), SaveResult::Failed);
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[1].title, "File error");
    EXPECT_TRUE(fake.calls[1].text.startsWith(
        QString::fromStdString("Error creating backup file " + m_dir.file("left.bak") + ":\n")));
    // The user asked for a backup, so without one the old file must stay untouched.
    EXPECT_EQ(readFile(m_left), "a\nb old\n");
}

TEST_F(EditMode, TextThatIsNotUtf8IsNotSaved)
{
    run("caf\xe9\nb old\n", "caf\xe9\nb new\n");
    typeAt(Side::Left, {2, 0}, "z")(*this);
    EXPECT_EQ(save(Side::Left), SaveResult::Failed);
    EXPECT_EQ(readFile(m_left), "caf\xe9\nb old\n");
}

TEST_F(EditMode, SidesThatAreNotAFileOfTheUsersAreNotEdited)
{
    run("a\n", "b\n", false);
    m_w->session().rightEdit = -1; // as a fetched revision would be
    allowEdit(*m_w);
    EXPECT_TRUE(mayEdit(*m_w, Side::Left));
    EXPECT_FALSE(mayEdit(*m_w, Side::Right));
    EXPECT_EQ(text(Side::Right).policy(), TextPane::Policy::None);
    // The answer comes before any question is asked, as the empty list of calls confirms.
    EXPECT_EQ(save(Side::Right), SaveResult::NotEditing);
    EXPECT_TRUE(m_lastCalls.empty());

    // Closing both sides by hand also disables the edit mode action.
    disallowEdit(*m_w);
    EXPECT_FALSE(m_w->actions().editMode->isEnabled());

    // A copy the program made for itself (a stream read into a temporary file).
    const std::string copy = kelvo::session::tmpFile("stream");
    std::ofstream(copy) << "a\n";
    m_w->session().leftFile = copy;
    // A new comparison works out afresh which sides may be edited. The right side, barred above
    // with -1, is a user's file and opens again, while the temporary copy on the left does not.
    doDiff(*m_w);
    allowEdit(*m_w);
    EXPECT_FALSE(mayEdit(*m_w, Side::Left));
    EXPECT_TRUE(mayEdit(*m_w, Side::Right));
    kelvo::session::clearTmp({copy});

    // The patch view.
    m_w->session().mode = "patch";
    m_w->session().patchData = "--- a\n+++ b\n@@ -1 +1 @@\n-a\n+b\n";
    doDiff(*m_w);
    EXPECT_FALSE(m_w->actions().editMode->isEnabled());
    allowEdit(*m_w);
    EXPECT_FALSE(mayEdit(*m_w, Side::Left) || mayEdit(*m_w, Side::Right));
    // Mode and patch text are both cleared, or the next doDiff() would show the patch again and
    // the range would go untested.
    m_w->session().mode.clear();
    m_w->session().patchData.reset();

    // Panes that do not hold whole files.
    m_w->session().leftFile = m_left;
    // With a range set, a pane holds only part of its file, and saving it would replace the whole
    // file with that part.
    m_w->session().range = std::array<int, 4>{1, 1, 1, 1};
    doDiff(*m_w);
    allowEdit(*m_w);
    EXPECT_FALSE(mayEdit(*m_w, Side::Left) || mayEdit(*m_w, Side::Right));
    EXPECT_FALSE(m_w->actions().editMode->isEnabled());
}

TEST_F(EditMode, UnsavedEditsAreAskedAboutBeforeAWindowGoes)
{
    run("a\nb old\n", "a\nb new\n");
    EXPECT_FALSE(hasUnsavedEdits(*m_w)) << "turning edit mode on changes nothing";
    // The hook that decides whether a window may go: true lets it close, false keeps it. It is
    // called directly, so the window survives a "yes" and the test can go on.
    const auto &confirm = providers().editing.confirmClose;
    ASSERT_TRUE(confirm);
    {
        FakeDialogs fake;
        EXPECT_TRUE(confirm(*m_w));
        EXPECT_TRUE(fake.calls.empty());
    }
    typeAt(Side::Right, {1, 1}, "!")(*this);
    EXPECT_TRUE(hasUnsavedEdits(*m_w));
    {
        FakeDialogs fake;
        fake.answers << "no";
        EXPECT_FALSE(confirm(*m_w));
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_EQ(fake.calls[0].text,
                  "The edits of right.txt have not been saved.\nClose the window and lose them?");
        fake.answers << "yes";
        EXPECT_TRUE(confirm(*m_w));
    }
    // Agreeing to lose the edits did not discard them, so they can still be saved, after which
    // nothing is left to ask about.
    EXPECT_EQ(save(Side::Right), SaveResult::Saved);
    EXPECT_FALSE(hasUnsavedEdits(*m_w));
}

TEST_F(EditMode, UnsavedEditsAreAskedAboutBeforeThePanesAreFilledAnew)
{
    run("a\nb old\n", "a\nb new\n");
    typeAt(Side::Right, {1, 1}, "!")(*this);
    const QString edited = text(Side::Right).text();
    const std::string other = m_dir.write("other.txt", "x\n");
    const QString asked =
        "The edits of right.txt have not been saved.\nCompare again and lose them?";
    {
        FakeDialogs fake;
        // One refusal for redoDiff() and one for fileDrop(), as both would fill the panes anew.
        fake.answers << "no" << "no";
        redoDiff(*m_w);
        fileDrop(*m_w, "right", {other});
        ASSERT_EQ(fake.calls.size(), 2u);
        EXPECT_EQ(fake.calls[0].text, asked);
        EXPECT_EQ(fake.calls[1].text, asked);
        // The panes and the file they will be saved to are as they were.
        EXPECT_EQ(text(Side::Right).text(), edited);
        // The refusal has to come before the session takes the dropped file. Otherwise the kept
        // edits of right.txt would later be saved into other.txt.
        EXPECT_EQ(m_w->session().rightFile.value_or(""), m_right);
        EXPECT_TRUE(hasUnsavedEdits(*m_w));
    }
    {
        FakeDialogs fake;
        fake.answers << "yes";
        fileDrop(*m_w, "right", {other});
        EXPECT_EQ(fake.calls.size(), 1u) << "asked once, not again by the comparison";
        EXPECT_EQ(m_w->session().rightFile.value_or(""), other);
        EXPECT_TRUE(text(Side::Right).text().startsWith("x\n")) << text(Side::Right).text().toStdString();
        EXPECT_FALSE(hasUnsavedEdits(*m_w));
    }
}

TEST_F(EditMode, LinesFromARange)
{
    run("top\nx1\nx2\nx3\nend\n", "top\ny\nend\n", false);
    // The tag hl0 marks the first block in the line-number pane, fillers included, so its range
    // covers rows 2 to 4.
    const auto block = numbers(Side::Right).tagRanges("hl0");
    ASSERT_FALSE(block.empty());
    const RangeLines r = getLinesFromRange(numbers(Side::Right), {block.front().from, block.back().to});
    EXPECT_EQ(r.firstRow, 2);
    EXPECT_EQ(r.lastRow, 4);
    EXPECT_EQ(r.firstLine, 2);
    EXPECT_EQ(r.lastLine, 2);
    // The range ends at column 0 of row 5, which takes in nothing of that row, so the last row is
    // 4. Rows 3 and 4 are fillers without a number, so there is no first line.
    const RangeLines filler = getLinesFromRange(numbers(Side::Right), {{3, 0}, {5, 0}});
    EXPECT_EQ(filler.lastRow, 4);
    EXPECT_FALSE(filler.firstLine);
}
