/*
 * Exercises the diff window from its menus, keys and toolbar down to panes, cursors, drops and
 * session handling. A fixture resets the preferences, globals and providers; a test then plugs in
 * just the operations it is about, often as lambdas that record their calls. Tests of menu entries
 * plug these in before they build the window they look at. Windows that need real geometry or
 * focus are shown and waited for first. Two plain tests at the end cover the scroll frame and the
 * menu labels without the fixture.
 */
#include "common/guiapp.h"
#include "common/tempdir.h"
#include "diffwin/diffwindow.h"
#include "toolkit/panefont.h"
#include "diffwin/providers.h"
#include "diffwin/filelabel.h"
#include "toolkit/scrolled.h"
#include "diffwin/sessionops.h"
#include "session/tempfiles.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/panegroup.h"
#include "toolkit/textpane.h"
#include "toolkit/windowregistry.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace kelvo::diffwin;
using kelvo::toolkit::Scroll;
using kelvo::toolkit::Scrolled;
using kelvo::toolkit::TextPane;

namespace {

kelvo::startup::Preferences &prefs()
{
    return kelvo::startup::Pref();
}

QString plain(QString text)
{
    // Removes the mnemonic marks so that entries can be found by their visible words. A doubled
    // ampersand, which stands for a literal one, goes as well.
    return text.remove(QLatin1Char('&'));
}

// Null when the menu bar has no such title; the debug tests rely on this to show that a menu is
// absent.
QMenu *menu(DiffWindow *w, const QString &title)
{
    for (QAction *a : w->menuBar()->actions())
        if (plain(a->text()) == title)
            return a->menu();
    return nullptr;
}

// An entry found by its path of labels, e.g. {"Options", "Font", "10"}.
QAction *action(DiffWindow *w, const QStringList &path)
{
    // Each label is looked up in the current level, and a match with a submenu makes that submenu
    // the next level. For {"Options", "Font", "10"} the menu bar gives Options, its menu gives
    // Font, and that menu gives the entry 10. A label that is not found, or an empty path, gives
    // null, which callers that trigger the result at once do not check.
    QList<QAction *> level = w->menuBar()->actions();
    QAction *found = nullptr;
    for (const QString &label : path) {
        found = nullptr;
        for (QAction *a : level)
            if (!a->isSeparator() && plain(a->text()) == label)
                found = a;
        if (!found)
            return nullptr;
        if (found->menu())
            level = found->menu()->actions();
    }
    return found;
}

// "label" for an entry, "---" for a separator, ">label" for a cascade; disabled ones get a "-".
QStringList describe(QMenu *m)
{
    // The ampersands stay in, so a comparison also covers the underlined letter. An enabled
    // cascade reads ">&Font" and a disabled entry "&Merge -".
    QStringList out;
    for (QAction *a : m->actions()) {
        if (a->isSeparator())
            out << "---";
        else
            out << QString(a->menu() ? ">" : "") + a->text() + (a->isEnabled() ? "" : " -");
    }
    return out;
}

// Gives the four panes the same numbered lines, so that one top line is valid in all of them and
// the expected scroll positions can be worked out.
void fillPanes(DiffWindow &w, int lines)
{
    for (TextPane *p : w.fourPanes()) {
        p->clear();
        QString text;
        for (int i = 1; i <= lines; ++i)
            text += QString("line %1\n").arg(i);
        p->append(text);
    }
}

// Starts each test with default preferences and an empty provider table. Unlike a running program
// it installs nothing, so entries that need another layer are expected to be disabled until a test
// plugs that layer in.
class DiffWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kelvo::test::guiApplication();
        std::ostringstream errors;
        // The path does not exist, so no options file of the user takes part.
        prefs().getOptions("/nonexistent/kelvorc", errors);
        kelvo::startup::globals().debug = false;
        kelvo::startup::globals().defaultopts.clear();
        providers() = Providers{};
    }
    void TearDown() override
    {
        // Deletes the windows outright instead of closing them, because a close may be handed to a
        // test's closeWindow hook, which only records it.
        for (DiffWindow *w : diffWindows())
            delete w;
        QCoreApplication::processEvents();
        // The hooks may hold references to local variables of the test body, which has ended by
        // now, so they must not reach the next test.
        providers() = Providers{};
        kelvo::startup::globals().debug = false;
    }
    DiffWindow *shown(DiffWindow *w)
    {
        // The size is the same in each test that uses this, and waiting for exposure makes
        // positions, focus and key delivery meaningful. A window that fails to appear is reported
        // but still returned.
        w->resize(900, 500);
        w->show();
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w;
    }
};

} // namespace

// A new window takes the lowest free number. Disposing of .diff0 frees it although the object
// still exists, so c becomes .diff0, and the next window is .diff2 because b still holds .diff1.
TEST_F(DiffWindowTest, WindowNamesAreReusedAtOnce)
{
    DiffWindow *a = makeDiffWin();
    DiffWindow *b = makeDiffWin();
    EXPECT_EQ(a->name(), ".diff0");
    EXPECT_EQ(b->name(), ".diff1");
    a->dispose(); // deleted later; the name is free now
    DiffWindow *c = makeDiffWin();
    EXPECT_EQ(c->name(), ".diff0");
    EXPECT_EQ(makeDiffWin()->name(), ".diff2");

    // The window manager's close button takes the window away the same way.
    c->close();
    EXPECT_EQ(makeDiffWin()->name(), ".diff0");
}

// With the hook plugged in, closing only asks: Close and the window manager's button pass the
// window's name, Quit passes "all". The window stays registered, as the hook here does nothing but
// record, and so the three requests can come from one window.
TEST_F(DiffWindowTest, CloseGoesThroughTheProcessCleanUpWhenThereIsOne)
{
    std::vector<std::string> closed;
    providers().windows.closeWindow = [&](const std::string &name) { closed.push_back(name); };
    DiffWindow *w = makeDiffWin();
    action(w, {"File", "Close"})->trigger();
    action(w, {"File", "Quit"})->trigger();
    w->close();
    EXPECT_EQ(closed, (std::vector<std::string>{".diff0", "all", ".diff0"}));
    EXPECT_TRUE(kelvo::toolkit::WindowRegistry::instance().contains(".diff0"));
}

// Compares whole menus, so a new, moved or renamed entry has to be added to these lists too.
TEST_F(DiffWindowTest, MenuBarEntriesUnderlinesAndDisabledLaterFeatures)
{
    DiffWindow *w = makeDiffWin();
    QStringList titles;
    for (QAction *a : w->menuBar()->actions())
        titles << a->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Options", "&Search", "&Tools", "&Help"}));

    // No other layer is plugged in: everything that needs one is present and disabled.
    EXPECT_EQ(describe(menu(w, "File")),
              (QStringList{"Redo &Diff -", "---", "&Open Both... -", "Open Both (forget)... -",
                           "Open Left File... -", "Open Right File... -", "---",
                           "Open Ancestor File... -", "Open Conflict File... -",
                           "Open Patch File... -", "&Revision Diff... -", "---", "&Print Pdf... -",
                           "---", "&Close", "---", "&Quit -"}));
    EXPECT_EQ(describe(menu(w, "Options")),
              (QStringList{">&Font", ">&Ignore", "&Preprocess... -", "P&lugins... -", ">P&arse",
                           "&Colours... -", ">C&ontext", ">Pi&vot", "---", "Toolbar", "---",
                           "Save default -"}));
    EXPECT_EQ(describe(action(w, {"Options", "Font"})->menu()),
              (QStringList{"&Select... -", "6", "7", "8", "9", "10"}));
    EXPECT_EQ(describe(action(w, {"Options", "Ignore"})->menu()),
              (QStringList{"No spaces", "Space changes (-b)", "All spaces (-w)", "---", "Case (-i)",
                           "Empty", "Digits"}));
    EXPECT_EQ(describe(action(w, {"Options", "Parse"})->menu()),
              (QStringList{"Nothing", "Lines", "Blocks (small)", "Blocks", "---", "Characters",
                           "Words", "---", "Fine chunks", "---", "Mark last"}));
    EXPECT_EQ(describe(action(w, {"Options", "Context"})->menu()),
              (QStringList{"Show all lines", "Show only diffs", "---", "Context 2 lines",
                           "Context 5 lines", "Context 10 lines", "Context 20 lines"}));
    EXPECT_EQ(describe(action(w, {"Options", "Pivot"})->menu()),
              (QStringList{"10", "100", "1000", "Max"}));
    EXPECT_EQ(describe(menu(w, "Search")), (QStringList{"Text search not available -"}));
    EXPECT_EQ(describe(menu(w, "Tools")),
              (QStringList{"&New Diff Window", "&Directory Diff -", "&Clip Diff -", "&Table Diff -",
                           "&Merge -", "&Edit Mode -", "&Paste Patch -", "Clear Align -"}));
    EXPECT_EQ(describe(menu(w, "Help")),
              (QStringList{"&General -", "&Tutorial -", "&Revision Control -", "&Edit Mode -",
                           "&Plugins -", "---", "&About -"}));

    // Plugged-in operations make their entries live and are called with the window.
    std::vector<std::string> calls;
    providers().opening.choosePatch = [&](DiffWindow &win) { calls.push_back("patch " + win.nameString()); };
    providers().help.showDocument = [&](const std::string &f) { calls.push_back("doc " + f); };
    providers().opening.chooseBoth = [&](DiffWindow &, bool forget) {
        calls.push_back(forget ? "both forget" : "both");
    };
    // A second window is built after the hooks are set, and the first one is still open. That is
    // why the recorded patch call names .diff1.
    DiffWindow *v = makeDiffWin();
    for (const QStringList &path :
         {QStringList{"File", "Open Patch File..."}, QStringList{"Help", "Plugins"},
          QStringList{"File", "Open Both (forget)..."}}) {
        QAction *a = action(v, path);
        // Stops before the trigger when an entry is absent or disabled, so a null action is not
        // used.
        ASSERT_TRUE(a && a->isEnabled()) << path.join(">").toStdString();
        a->trigger();
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"patch .diff1", "doc plugins.txt", "both forget"}));
}

TEST_F(DiffWindowTest, RadioAndCheckEntriesFollowThePreferences)
{
    DiffWindow *a = makeDiffWin();
    DiffWindow *b = makeDiffWin();
    // Lists the ticked entries of one submenu in menu order. A submenu may mix radio groups and
    // independent checks, so more than one can be ticked: Parse starts with a block size, a
    // character mode and Mark last.
    auto checked = [](DiffWindow *w, const QString &sub) {
        QStringList out;
        for (QAction *x : action(w, {"Options", sub})->menu()->actions())
            if (x->isChecked())
                out << x->text();
        return out;
    };
    EXPECT_EQ(checked(a, "Ignore"), QStringList{"Space changes (-b)"});
    EXPECT_EQ(checked(a, "Context"), QStringList{"Show all lines"});
    EXPECT_EQ(checked(a, "Pivot"), QStringList{"100"});
    EXPECT_EQ(checked(a, "Parse"), (QStringList{"Blocks (small)", "Characters", "Mark last"}));

    // A mode switches preferences off behind the menus' back (conflict mode does this).
    prefs().set("ignore", " ");
    prefs().set("nocase", "1");
    prefs().set("context", "5");
    // The values were set directly and not through an entry, and are read back in window b. A
    // blank `ignore` ticks No spaces, while Case follows its own preference beside it.
    EXPECT_EQ(checked(b, "Ignore"), (QStringList{"No spaces", "Case (-i)"}));
    EXPECT_EQ(checked(b, "Context"), QStringList{"Context 5 lines"});

    // A value no entry has leaves none checked.
    prefs().set("pivot", "55");
    EXPECT_TRUE(checked(a, "Pivot").isEmpty());

    // Choosing an entry writes the preference; the other window follows.
    action(a, {"Options", "Ignore", "All spaces (-w)"})->trigger();
    // nocase was set to 1 above, so this trigger turns it off.
    action(a, {"Options", "Ignore", "Case (-i)"})->trigger();
    action(a, {"Options", "Pivot", "Max"})->trigger();
    EXPECT_EQ(prefs().get("ignore"), "-w");
    EXPECT_EQ(prefs().get("nocase"), "0");
    // Max is stored as a large number and not as a word, so the preference stays numeric.
    EXPECT_EQ(prefs().get("pivot"), "2000000000");
    EXPECT_EQ(checked(b, "Ignore"), QStringList{"All spaces (-w)"});
    EXPECT_EQ(checked(b, "Pivot"), QStringList{"Max"});

    // Choosing the entry that is already on keeps it on.
    action(a, {"Options", "Pivot", "Max"})->trigger();
    // Triggering a checkable entry could also untick it, so both the tick and the stored value are
    // checked again.
    EXPECT_EQ(checked(a, "Pivot"), QStringList{"Max"});
    EXPECT_EQ(prefs().get("pivot"), "2000000000");
}

TEST_F(DiffWindowTest, ToolbarShownAndHiddenInAllWindowsKeepingItsPlace)
{
    DiffWindow *a = shown(makeDiffWin());
    DiffWindow *b = shown(makeDiffWin());
    EXPECT_TRUE(a->widgets().toolbar->isHidden());
    EXPECT_TRUE(b->widgets().toolbar->isHidden());
    // The label's height without a toolbar is the reference for the rest: it must be greater while
    // the toolbar shows and return to exactly this value when it is hidden again.
    const int labelYHidden = a->widgets().leftLabel->y();

    // Triggered in b but checked in both windows, since the preference drives the toolbar of each.
    action(b, {"Options", "Toolbar"})->trigger();
    EXPECT_EQ(prefs().get("toolbar"), "1");
    // The layout is only recalculated when events are processed, so positions are read after that.
    QCoreApplication::processEvents();
    for (DiffWindow *w : {a, b}) {
        EXPECT_FALSE(w->widgets().toolbar->isHidden());
        EXPECT_EQ(w->widgets().toolbar->y(), 0) << "the toolbar is the top row";
        EXPECT_GT(w->widgets().leftLabel->y(), labelYHidden);
        EXPECT_TRUE(action(w, {"Options", "Toolbar"})->isChecked());
    }
    const int labelYShown = a->widgets().leftLabel->y();

    // Revision mode sets the preference directly.
    prefs().set("toolbar", "0");
    QCoreApplication::processEvents();
    EXPECT_TRUE(a->widgets().toolbar->isHidden());
    EXPECT_EQ(a->widgets().leftLabel->y(), labelYHidden);
    EXPECT_FALSE(action(a, {"Options", "Toolbar"})->isChecked());
    prefs().set("toolbar", "1");
    QCoreApplication::processEvents();
    EXPECT_EQ(a->widgets().leftLabel->y(), labelYShown);

    // A window opened while it is on has it too.
    DiffWindow *c = shown(makeDiffWin());
    EXPECT_FALSE(c->widgets().toolbar->isHidden());
}

TEST_F(DiffWindowTest, WindowKeysFireOnceWithTheToolbarShownOrHidden)
{
    std::vector<int> found;
    int commits = 0, logs = 0;
    providers().navigation.stepToChange = [&](DiffWindow &, int d) { found.push_back(d); };
    providers().revision.commitFile = [&](DiffWindow &) { ++commits; };
    providers().revision.showLog = [&](DiffWindow &) { ++logs; };
    DiffWindow *w = shown(makeDiffWin());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QWidget *target = w->centralWidget();
    target->setFocus();
    // Alt+N could reach the operation through the window's key and through a mnemonic of the
    // button. Qt treats two active shortcuts on one key as ambiguous and does not activate them
    // normally, and a hidden button's shortcut is not active, so a clash would only show with the
    // toolbar on. Both states must give exactly one call per key.
    for (const char *toolbar : {"0", "1"}) {
        SCOPED_TRACE(toolbar);
        prefs().set("toolbar", toolbar);
        found.clear();
        QTest::keyClick(target, Qt::Key_N, Qt::AltModifier);
        QTest::keyClick(target, Qt::Key_P, Qt::AltModifier);
        EXPECT_EQ(found, (std::vector<int>{1, -1}));
    }
    // These keys work although the Commit and Log buttons are disabled, as checked below: they
    // call the operations directly and not by way of the buttons.
    QTest::keyClick(target, Qt::Key_C, Qt::AltModifier);
    QTest::keyClick(target, Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(logs, 1);

    // The buttons: Prev/Next call the same operation, the revision buttons start disabled.
    found.clear();
    w->widgets().nextDiff->click();
    EXPECT_EQ(found, std::vector<int>{1});
    EXPECT_EQ(w->widgets().nextDiff->text(), "&Next Diff");
    // The text has an ampersand, from which Qt would derive Alt+N. The button's shortcut must be
    // empty to leave that key to the window.
    EXPECT_TRUE(w->widgets().nextDiff->shortcut().isEmpty());
    EXPECT_FALSE(w->widgets().commit->isEnabled());
    EXPECT_FALSE(w->widgets().log->isEnabled());
    EXPECT_FALSE(w->widgets().revert->isEnabled());
}

TEST_F(DiffWindowTest, FontSizeChosenInOneWindowChangesAllWindows)
{
    DiffWindow *a = makeDiffWin();
    DiffWindow *b = makeDiffWin();
    for (TextPane *p : b->fourPanes())
        EXPECT_EQ(p->font().pointSize(), 8);
    TextPane mergeText; // another window's pane that follows the diff windows' font
    // The pane serves as the connection's context object, so the connection ends when the pane
    // goes out of scope with the test.
    QObject::connect(&kelvo::toolkit::FontNotifier::instance(), &kelvo::toolkit::FontNotifier::changed, &mergeText,
                     [&mergeText](const QFont &f) { mergeText.setFont(f); });
    action(a, {"Options", "Font", "10"})->trigger();
    EXPECT_EQ(mergeText.font().pointSize(), 10);
    EXPECT_EQ(prefs().get("fontsize"), "10");
    for (DiffWindow *w : {a, b}) {
        for (TextPane *p : w->fourPanes())
            EXPECT_EQ(p->font().pointSize(), 10) << p->objectName().toStdString();
        EXPECT_TRUE(action(w, {"Options", "Font", "10"})->isChecked());
        EXPECT_FALSE(action(w, {"Options", "Font", "8"})->isChecked());
    }
    EXPECT_EQ(kelvo::toolkit::myfont().pointSize(), 10);
    // A window built later uses it too.
    EXPECT_EQ(makeDiffWin()->widgets().wDiff2->font().pointSize(), 10);
}

// The sequence counts only while the central widget itself has the focus. The test types it in a
// pane, then in a field, then with other characters in between, and expects no menu each time,
// before the complete sequence works.
TEST_F(DiffWindowTest, DebugKeySequenceOnlyWithTheFocusOnTheWindow)
{
    DiffWindow *w = shown(makeDiffWin());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QWidget *central = w->centralWidget();

    // Typed into a text pane (the keys reach the window, but not with its focus).
    w->widgets().wDiff1->setFocus();
    QTest::keyClicks(w->widgets().wDiff1, kDebugKeySequence);
    EXPECT_EQ(menu(w, "Debug"), nullptr);
    // Typed into an entry field.
    w->widgets().rev1->setFocus();
    QTest::keyClicks(w->widgets().rev1, kDebugKeySequence);
    EXPECT_EQ(menu(w, "Debug"), nullptr);

    // Escape gives the focus to the window; other characters in between spoil the sequence.
    QTest::keyClick(w->widgets().rev1, Qt::Key_Escape);
    ASSERT_TRUE(central->hasFocus());
    QTest::keyClicks(central, "QuorbXTrace");
    EXPECT_EQ(menu(w, "Debug"), nullptr);
    EXPECT_FALSE(kelvo::startup::globals().debug);

    // The spoilt attempt above must leave nothing behind that keeps a fresh, complete sequence
    // from matching.
    QTest::keyClicks(central, kDebugKeySequence);
    ASSERT_NE(menu(w, "Debug"), nullptr);
    EXPECT_TRUE(kelvo::startup::globals().debug);
    EXPECT_EQ(describe(menu(w, "Debug")),
              (QStringList{"&Edit -", "Wrap -", "Date Filter", "---", "Normal Cursor", "---",
                           "Alternative Diff Engine -"}));
    action(w, {"Debug", "Date Filter"})->trigger();
    EXPECT_EQ(lineFilter(), "^Date");
    // The filter belongs to the process and not to the window, and TearDown does not reset it, so
    // it is cleared here.
    lineFilter().clear();

    // Windows built in debug mode get the menu at once, and Redo Diff is live from the start.
    providers().comparison.runComparison = [](DiffWindow &) {};
    providers().comparison.rerunComparison = [](DiffWindow &) {};
    DiffWindow *later = makeDiffWin();
    EXPECT_NE(menu(later, "Debug"), nullptr);
    EXPECT_TRUE(action(later, {"File", "Redo Diff"})->isEnabled());
}

TEST_F(DiffWindowTest, ScrollingKeysOutsideTextPanesAndEntries)
{
    DiffWindow *w = shown(makeDiffWin());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // 400 lines are more than the window can show, so each key below has room to scroll.
    fillPanes(*w, 400);
    QWidget *central = w->centralWidget();
    central->setFocus();
    TextPane *left = w->widgets().wDiff1;
    EXPECT_EQ(left->topLine(), 1);
    QTest::keyClick(central, Qt::Key_J);
    QTest::keyClick(central, Qt::Key_Down);
    // J and Down move by one line each, so the top goes from 1 to 3. The other panes must follow,
    // though only the central widget got the keys.
    EXPECT_EQ(left->topLine(), 3);
    for (TextPane *p : w->fourPanes())
        EXPECT_EQ(p->topLine(), 3) << p->objectName().toStdString();
    QTest::keyClick(central, Qt::Key_Space);
    // Space moves by a full page: the new top is the old one plus the number of visible lines.
    EXPECT_EQ(left->topLine(), 3 + left->visibleLineCount());
    QTest::keyClick(central, Qt::Key_End);
    EXPECT_EQ(w->widgets().wLine2->topLine(), left->maxTopLine());
    QTest::keyClick(central, Qt::Key_G);
    EXPECT_EQ(w->widgets().wLine2->topLine(), 1);

    // In an entry field the key is the field's.
    w->widgets().rev2->setFocus();
    QTest::keyClick(w->widgets().rev2, Qt::Key_J);
    // The panes stay where G left them, and the letter goes into the field and from there into the
    // session at once.
    EXPECT_EQ(left->topLine(), 1);
    EXPECT_EQ(w->widgets().rev2->text(), "j");
    EXPECT_EQ(w->session().doptrev2, "j");
}

TEST_F(DiffWindowTest, LongPathLabelShowsItsEnd)
{
    DiffWindow *w = makeDiffWin();
    w->resize(500, 400);
    const std::string path = "/a/very/long/directory/name/that/does/not/fit/into/the/label/of/"
                             "this/window/at/all/and/goes/on/and/on/file_at_the_end.c";
    w->session().leftLabel = path;
    // The session was written directly, so the window has to be told before the label shows the
    // path.
    w->sessionChanged();
    shown(w);
    QCoreApplication::processEvents();
    FileLabel *label = w->widgets().leftLabel;
    EXPECT_EQ(label->text().toStdString(), path);
    // Makes sure the path really is too wide for the label; otherwise its visible part would say
    // nothing.
    EXPECT_LT(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    // The field scrolls to keep its cursor in view, so a cursor behind the last character is what
    // shows the end of the path.
    EXPECT_EQ(label->cursorPosition(), label->text().size());
    EXPECT_FALSE(label->hasFocus());
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    // The end stays in view through a resize.
    label->setCursorPosition(0);
    w->resize(450, 400);
    QCoreApplication::processEvents();
    EXPECT_EQ(label->cursorPosition(), label->text().size());
}

TEST_F(DiffWindowTest, PaneLayoutAndColours)
{
    prefs().set("colorchange", "gray94");
    prefs().set("bgnew1", "#a0ffa0");
    DiffWindow *w = shown(makeDiffWin());
    DiffWidgets &wd = w->widgets();
    // Five columns: left frame, hidden wTb, map, shared bar, right frame.
    EXPECT_TRUE(wd.wTb->isHidden());
    // The widgets have different parents, so their positions are mapped to the window before they
    // are compared. For the left pane it is the right edge that counts, hence the width in the
    // point.
    const int leftEdge = wd.wDiff1->mapTo(w, QPoint(wd.wDiff1->width(), 0)).x();
    const int mapX = wd.map->mapTo(w, QPoint(0, 0)).x();
    const int barX = wd.yscroll->mapTo(w, QPoint(0, 0)).x();
    const int rightX = wd.wLine2->mapTo(w, QPoint(0, 0)).x();
    EXPECT_LT(leftEdge, mapX);
    EXPECT_LT(mapX, barX);
    EXPECT_LT(barX, rightX);
    EXPECT_EQ(wd.map->width(), 6);
    EXPECT_EQ(wd.wDiff1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(wd.wLine1->focusPolicy(), Qt::NoFocus);
    for (TextPane *p : w->fourPanes()) {
        // gray94 rounds to 240, which is 0xf0 in each channel.
        EXPECT_EQ(p->tagStyle("change").foreground, QColor(0xf0, 0xf0, 0xf0));
        EXPECT_EQ(p->tagStyle("new1").background, QColor("#a0ffa0"));
        EXPECT_FALSE(p->tagStyle("equal").foreground) << "an empty colour sets none";
    }
    // The four panes share one top line.
    fillPanes(*w, 500);
    // Moving the shared bar must scroll all panes together, here to the very end.
    wd.yscroll->setValue(wd.yscroll->maximum());
    for (TextPane *p : w->fourPanes())
        EXPECT_EQ(p->topLine(), wd.wDiff1->topLine());

    // Tags rank by creation: the colour tags first, then the looks of the text panes.
    EXPECT_EQ(wd.wDiff1->tagNames(),
              (QStringList{"equal", "new1", "change", "new2", "last", "patch"}));
    EXPECT_EQ(wd.wLine1->tagNames(), (QStringList{"equal", "new1", "change", "new2", "align"}));

    // applyColor follows a change of the preferences.
    prefs().set("colorchange", "blue");
    // Called by hand after the preference is set, and checked on a window that is already open.
    applyColor();
    EXPECT_EQ(wd.wLine2->tagStyle("change").foreground, QColor(Qt::blue));
    EXPECT_EQ(w->windowTitle(), "Kelvo:");
}

TEST_F(DiffWindowTest, RedoDiffKeepsTheView)
{
    int runs = 0;
    providers().comparison.runComparison = [&](DiffWindow &w) {
        ++runs;
        fillPanes(w, 1000);
        // Stands in for a real run, which moves the view. The top line of 300 expected below can
        // therefore only come from redoDiff putting it back.
        w.widgets().panes->setTopLine(1); // a run ends showing the first change
    };
    DiffWindow *w = shown(makeDiffWin());
    providers().comparison.runComparison(*w);
    w->widgets().panes->setTopLine(300);
    redoDiff(*w);
    // One run was started directly and one by redoDiff, which uses runComparison here as no re-run
    // hook is plugged in.
    EXPECT_EQ(runs, 2);
    for (TextPane *p : w->fourPanes()) {
        EXPECT_TRUE(p->isVisible(kelvo::toolkit::TextPos{300, 0}));
        EXPECT_EQ(p->topLine(), 300) << p->objectName().toStdString();
    }
}

// Redo Diff and Merge are switched by the same two calls, but Merge comes on only where a merge
// window is plugged in. The first window shows the case without it, the second the case with it.
TEST_F(DiffWindowTest, RedoAndMergeEntriesTogether)
{
    providers().comparison.runComparison = [](DiffWindow &) {};
    providers().comparison.rerunComparison = [](DiffWindow &) {};
    DiffWindow *w = makeDiffWin();
    QAction *redo = action(w, {"File", "Redo Diff"});
    QAction *merge = action(w, {"Tools", "Merge"});
    EXPECT_FALSE(redo->isEnabled());
    enableRedo(*w);
    EXPECT_TRUE(redo->isEnabled());
    EXPECT_FALSE(merge->isEnabled()) << "no merge window in this build";
    disableRedo(*w);
    providers().merge.openMergeWindow = [](DiffWindow &) {};
    DiffWindow *v = makeDiffWin();
    enableRedo(*v);
    EXPECT_TRUE(action(v, {"Tools", "Merge"})->isEnabled());
    disableRedo(*v);
    EXPECT_FALSE(action(v, {"File", "Redo Diff"})->isEnabled());
    EXPECT_FALSE(action(v, {"Tools", "Merge"})->isEnabled());

    // "Clear Align" follows the alignment pairs through the window's two commands.
    providers().alignment.clearAlignment = [](DiffWindow &) {};
    DiffWindow *a = makeDiffWin();
    QAction *clear = action(a, {"Tools", "Clear Align"});
    EXPECT_FALSE(clear->isEnabled());
    // The window keeps these commands as callables among its widgets, so the alignment code can
    // switch the entry without knowing the menu.
    a->widgets().enableAlignCmd();
    EXPECT_TRUE(clear->isEnabled());
    a->widgets().disableAlignCmd();
    EXPECT_FALSE(clear->isEnabled());
}

// A request for a table view is honoured only if something can lay one out. Without the hook the
// session's view falls back to empty and the text panes are built; with it the panes are null, so
// code that handles any window must check before it uses them.
TEST_F(DiffWindowTest, TableViewOnlyWhereTheTableLayerIsPluggedIn)
{
    kelvo::startup::globals().defaultopts = {{"view", "table"}};
    DiffWindow *w = makeDiffWin();
    EXPECT_EQ(w->session().view, "") << "no table view in this build: text panes";
    EXPECT_FALSE(w->isTableView());
    EXPECT_NE(w->widgets().wDiff1, nullptr);

    int built = 0;
    providers().table.layOutTable = [&](DiffWindow &) { ++built; };
    DiffWindow *t = makeDiffWin(nullptr, {"-table"});
    EXPECT_TRUE(t->isTableView());
    EXPECT_EQ(t->session().view, "table");
    // The hook must run exactly once for each table window built.
    EXPECT_EQ(built, 1);
    EXPECT_EQ(t->widgets().wDiff1, nullptr);
    ASSERT_NE(t->widgets().sep, nullptr) << "the separator field is in the table view's toolbar";
    EXPECT_TRUE(action(t, {"Tools", "Table Diff"})->isEnabled());
    kelvo::startup::globals().defaultopts.clear();
}

TEST_F(DiffWindowTest, BusyCursorAndBack)
{
    DiffWindow *w = makeDiffWin();
    busyCursor(*w);
    EXPECT_EQ(w->cursor().shape(), Qt::WaitCursor);
    // A viewport has its own cursor, which takes precedence over the window's, so the busy cursor
    // must be set on each pane as well.
    for (TextPane *p : w->fourPanes())
        EXPECT_EQ(p->viewport()->cursor().shape(), Qt::WaitCursor);
    normalCursor(*w);
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
    // Only the wait cursor is ruled out here, because a text pane may go back to a different shape
    // from the window's arrow.
    for (TextPane *p : w->fourPanes())
        EXPECT_NE(p->viewport()->cursor().shape(), Qt::WaitCursor);
}

// Follows the session values into new windows: newDiff derives directory and label from the paths,
// cloneDiff copies the session and adds a range, and the menu entry starts without files. The
// string option gz = "1" must arrive as the number 1 in the first and the last of them.
TEST_F(DiffWindowTest, NewDiffAndCloneDiff)
{
    std::vector<std::string> runs;
    providers().comparison.runComparison = [&](DiffWindow &w) {
        runs.push_back(w.nameString() + " " + w.session().leftFile.value_or("?") + " " +
                       w.session().rightFile.value_or("?"));
    };
    kelvo::startup::globals().defaultopts = {{"gz", "1"}};
    DiffWindow *w = newDiff("/x/a.c", "/y/b.c");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->session().leftDir, "/x");
    EXPECT_EQ(w->session().rightLabel, "/y/b.c");
    EXPECT_EQ(w->session().leftOK, 1);
    EXPECT_EQ(w->session().gz, 1) << "command-line window options reach windows opened later";
    EXPECT_EQ(w->widgets().rightLabel->text(), "/y/b.c");
    EXPECT_FALSE(w->session().range);

    w->session().doptrev1 = "1.4";
    DiffWindow *c = cloneDiff(*w, std::array<int, 4>{3, 7, 4, 9});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->session().range, (std::array<int, 4>{3, 7, 4, 9}));
    EXPECT_EQ(c->session().doptrev1, "1.4");
    EXPECT_EQ(c->widgets().rev1->text(), "1.4");
    EXPECT_FALSE(c->session().doptrev2) << "an unset field stays unset in the copy";
    // One run for each of the two windows, with the copy comparing the same files under its own
    // name.
    EXPECT_EQ(runs, (std::vector<std::string>{".diff0 /x/a.c /y/b.c", ".diff1 /x/a.c /y/b.c"}));

    // A window opened from the menus after starting with -gz decompresses its inputs too.
    action(w, {"Tools", "New Diff Window"})->trigger();
    // The newest window is last in the list. It has no files yet, so leftOK is 0 while the window
    // option is already set.
    DiffWindow *fromMenu = diffWindows().back();
    EXPECT_EQ(fromMenu->name(), ".diff2");
    EXPECT_TRUE(fromMenu->isVisible());
    EXPECT_EQ(fromMenu->session().gz, 1);
    EXPECT_EQ(fromMenu->session().leftOK, 0);
    kelvo::startup::globals().defaultopts.clear();
}

// Takes a file with conflict markers through the whole cycle. Preparation writes a side to a
// temporary file, labels both sides with the words after the markers and notes "conflict" in the
// clean-up list; the clean-up follows that list, deletes the temporary file, restores the left
// file's name and empties the list.
TEST_F(DiffWindowTest, ConflictPreparationAndCleanUp)
{
    const kelvo::test::TempDir dir("kelvo-dw");
    const std::string file =
        dir.write("merge.txt", "a\n<<<<<<< mine\nb\n=======\nc\n>>>>>>> theirs\n");

    DiffWindow *w = makeDiffWin();
    startConflictDiff(*w, file);
    EXPECT_EQ(w->widgets().rightLabel->text().toStdString(), file);
    prepareFiles(*w);
    DiffSession &s = w->session();
    EXPECT_EQ(s.cleanup, std::vector<std::string>{"conflict"});
    EXPECT_EQ(s.leftEdit, -1);
    EXPECT_EQ(w->widgets().leftLabel->text(), "theirs");
    EXPECT_EQ(w->widgets().rightLabel->text(), "mine");
    EXPECT_EQ(s.lefttranslation, "lf");
    ASSERT_TRUE(s.leftFile);
    // The name is copied because cleanupFiles puts the original file back into leftFile, and the
    // temporary one could not be looked for afterwards.
    const std::string tmp = *s.leftFile;
    EXPECT_TRUE(fs::exists(tmp));
    cleanupFiles(*w);
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(s.leftFile, file);
    EXPECT_EQ(s.cleanup, std::vector<std::string>{});

    // Revision mode without the revision layer fails with a message instead of pretending.
    s.mode = "rev";
    // The provider table is empty, so preparing a revision comparison must throw and not carry on
    // with files it does not have.
    EXPECT_THROW(prepareFiles(*w), std::runtime_error);
    kelvo::session::clearTmp();
}

// Uses no fixture, so it starts the GUI application itself before it makes a widget. A text pane
// can scroll and is placed in the frame as it is, while a label cannot and gets a scroll area
// around it.
TEST(Scroll, DirectionsAndTheBadOne)
{
    kelvo::test::guiApplication();
    auto *pane = new TextPane;
    const Scrolled both = Scroll("both", pane);
    EXPECT_EQ(both.widget, pane);
    EXPECT_EQ(pane->parentWidget(), both.frame);
    EXPECT_EQ(pane->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(pane->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    auto *other = new TextPane;
    Scroll("x", other);
    // Only the named direction is allowed, so "x" turns the vertical bar off and leaves the
    // horizontal one to appear when needed.
    EXPECT_EQ(other->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(other->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    auto *label = new QLabel("text");
    const Scrolled wrapped = Scroll("y", label);
    ASSERT_NE(wrapped.area, nullptr);
    EXPECT_EQ(wrapped.widget, label);
    EXPECT_TRUE(wrapped.frame->isAncestorOf(label));
    EXPECT_EQ(wrapped.area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    delete wrapped.frame;
    auto *bad = new TextPane;
    try {
        Scroll("z", bad);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Bad scrolldirection \"z\"");
    }
    // A frame owns the widget inside it, so deleting the frame, or the pane's parent, deletes
    // both. The pane of the failed call is deleted by itself.
    delete both.frame;
    delete other->parentWidget();
    delete bad;
}

TEST(MnemonicLabel, UnderlinePositionsAndLiteralAmpersands)
{
    EXPECT_EQ(mnemonicLabel("Redo Diff", 5), "Redo &Diff");
    EXPECT_EQ(mnemonicLabel("Plugins...", 1), "P&lugins...");
    EXPECT_EQ(mnemonicLabel("Left Clear&Paste", -1), "Left Clear&&Paste");
    // The position counts characters of the plain label, before any doubling. In "A&B" position 2
    // is the B: the literal ampersand becomes two and the mark adds a third. A position of -1
    // underlines nothing.
    EXPECT_EQ(mnemonicLabel("A&B", 2), "A&&&B");
}

// The side comes from the widget under the drop: panes give "left" or "right", the window itself
// "any". Several files dropped together arrive as one call with their order kept.
TEST_F(DiffWindowTest, DroppedFileListsGoToTheSideTheyFallOn)
{
    std::vector<std::string> drops;
    providers().opening.dropFiles = [&](DiffWindow &, const std::string &side,
                           const std::vector<std::string> &files) {
        std::string entry = side;
        for (const std::string &f : files)
            entry += " " + f;
        drops.push_back(entry);
    };
    DiffWindow *w = shown(makeDiffWin());
    auto drop = [](QWidget *target, const QStringList &paths) {
        // The events only point to this object, so it has to live until both have been delivered.
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        // A drop is preceded by an enter event, as in a real drag, which gives the target the
        // chance to accept.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent e(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &e);
    };
    drop(w->widgets().wLine1->viewport(), {"/a/one"});
    drop(w->widgets().wDiff2->viewport(), {"/b/two", "/b/three"});
    drop(w, {"/c/four"});
    EXPECT_EQ(drops,
              (std::vector<std::string>{"left /a/one", "right /b/two /b/three", "any /c/four"}));
    EXPECT_EQ(diffWindows().size(), 1u) << "a drop makes no window of its own";
    EXPECT_TRUE(w->acceptDrops());
}

TEST_F(DiffWindowTest, WindowTakesThePanesNaturalSizeUpToTheScreen)
{
    prefs().set("lines", "10");
    prefs().set("linewidth", "20");
    DiffWindow *small = makeDiffWin();
    // Ten lines of twenty characters are expected to fit the screen, so the window takes exactly
    // the size its contents ask for.
    EXPECT_EQ(small->size(), small->sizeHint());
    const int rowHeight = small->widgets().wDiff1->lineHeight();
    EXPECT_GE(small->widgets().wDiff1->sizeHint().height(), 10 * rowHeight);

    prefs().set("lines", "500");
    prefs().set("linewidth", "400");
    DiffWindow *big = makeDiffWin();
    const QSize screen = big->screen()->availableGeometry().size();
    // boundedTo limits width and height separately. The check of the height then shows that 500
    // lines really went past the screen and were cut to it.
    EXPECT_EQ(big->size(), big->sizeHint().boundedTo(screen));
    EXPECT_EQ(big->height(), screen.height());
}
