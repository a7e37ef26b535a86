/*
 * Drives the directory comparison window through its model, view, menus and dialogs, on two small
 * trees in a temporary directory, and checks both what is shown and what happens to the files. The
 * fixture writes the trees and puts a recorder in place of the real file comparison. openWindow()
 * then stores both paths in the shared state, makes the window and waits until the background
 * comparison has finished; tests look rows up by path with row() and status(). Preferences,
 * providers, state and the window registry outlive a single test, so set-up resets the first two
 * and tear-down disposes of the windows.
 */
#include "dirfixture.h"

#include "common/guiapp.h"
#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "script/tcllist.h"
#include "dirdiff/window/comparemodel.h"
#include "dirdiff/window/compareview.h"
#include "dirdiff/window/dirdiffwindow.h"
#include "toolkit/fakedialogs.h"
#include "toolkit/windowregistry.h"

#include <QAction>
#include <QDialog>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvo::dirdiff;
using namespace kelvo::dirdiff::test;
using kelvo::test::TempDir;
using kelvo::toolkit::FakeDialogs;

namespace {

// Modification time of the older copies, in seconds; kT + 1 dates the newer ones.
constexpr int64_t kT = 1'600'000'000;

class DirDiffWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kelvo::test::guiApplication();
        resetPreferences();
        kelvo::diffwin::Providers &p = kelvo::diffwin::providers();
        p = {};
        kelvo::diffwin::install(p);
        // Set after install(), which could otherwise overwrite it. Each opened pair is recorded as
        // "left | right", and a side without a file leaves its part empty.
        p.comparison.runComparison = [this](kelvo::diffwin::DiffWindow &w) {
            compared.push_back(w.session().leftFile.value_or("") + " | " +
                               w.session().rightFile.value_or(""));
        };
        writeFile(left, "same.txt", "same", kT);
        writeFile(right, "same.txt", "same", kT);
        // Both texts are three bytes long, so their sizes cannot tell them apart. The dates differ
        // by a second because a pair with equal size and equal date counts as equal without a look
        // at the content.
        writeFile(left, "changed.txt", "one", kT);
        writeFile(right, "changed.txt", "two", kT + 1);
        writeFile(left, "only-left.txt", "left");
        writeFile(right, "only-right.txt", "right");
        writeFile(left, "sub/deep.txt", "a", kT);
        writeFile(right, "sub/deep.txt", "b", kT + 1);
    }
    // The order matters: windows are disposed of first, then the posted deferred deletions are run
    // by hand because no event loop is running here. The providers are cleared last, as the
    // recorder among them holds a pointer to this fixture and must not outlive it.
    void TearDown() override
    {
        if (DirDiffWindow *w = dirDiffWindow())
            w->dispose();
        for (kelvo::diffwin::DiffWindow *w : kelvo::diffwin::diffWindows())
            w->dispose();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        kelvo::diffwin::providers() = {};
    }

    // A window on the two trees, shown, with its comparison complete.
    DirDiffWindow *openWindow()
    {
        // The window takes its two directories from this shared state, so it is filled before
        // makeDirDiffWin().
        dirdiffState() = {left, right, std::nullopt};
        DirDiffWindow *w = makeDirDiffWin();
        w->show();
        // The spy is attached after show() and so relies on the signal coming from the event loop;
        // one emitted inside show() would be missed and the wait would time out after five
        // seconds.
        QSignalSpy done(w->tree(), &CompareView::comparisonFinished);
        EXPECT_TRUE(done.wait(5000));
        return w;
    }
    // Finds a row by its path below the top row, one component per round. For "sub/deep.txt" the
    // first round looks for "sub" among the children of the top row, the second for "deep.txt"
    // below the row just found. A last component that is not there gives an invalid index, which
    // tests use to show that a row is missing.
    QModelIndex row(DirDiffWindow *w, const std::string &name, int column = 0)
    {
        CompareModel &m = w->tree()->compareModel();
        QModelIndex parent = m.index(0, 0);
        size_t start = 0;
        QModelIndex found;
        while (start <= name.size()) {
            const size_t slash = name.find('/', start);
            const QString part = QString::fromStdString(
                name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            found = {};
            for (int r = 0; r < m.rowCount(parent); ++r) {
                const QModelIndex i = m.index(r, 0, parent);
                // Directory rows carry a trailing slash in their text, so "sub" has to match
                // "sub/" as well.
                if (i.data().toString() == part || i.data().toString() == part + "/")
                    found = i;
            }
            if (slash == std::string::npos)
                break;
            parent = found;
            start = slash + 1;
        }
        return found.sibling(found.row(), column);
    }
    // A missing row gives an empty string, since an invalid index has no data.
    QString status(DirDiffWindow *w, const std::string &name)
    {
        return row(w, name).data(CompareModel::StatusRole).toString();
    }

    // Declared before the paths because members are initialised in this order and both paths are
    // made inside this directory.
    TempDir dir;
    std::string left = makeDir(dir.path(), "left");
    std::string right = makeDir(dir.path(), "right");
    std::vector<std::string> compared;
};

} // namespace

TEST_F(DirDiffWindowTest, RowsStatusesAndColours)
{
    DirDiffWindow *w = openWindow();
    EXPECT_EQ(w->windowTitle(), "Kelvo Dir");
    EXPECT_EQ(kelvo::toolkit::WindowRegistry::instance().find(".dirdiff"), w);
    CompareModel &m = w->tree()->compareModel();
    const QModelIndex top = m.index(0, 0);
    EXPECT_EQ(top.data().toString(), "left vs right/");
    EXPECT_TRUE(w->tree()->isExpanded(top));
    struct Case
    {
        const char *name, *status;
        QColor colour; // invalid: the tree's default
    };
    // "sub" holds no difference of its own; it is "change" because deep.txt below it differs.
    const Case kCases[] = {
        {"same.txt", "equal", {}},
        {"changed.txt", "change", Qt::red},
        {"only-left.txt", "old", Qt::blue},
        {"only-right.txt", "new", QColor(0, 0x80, 0)},
        {"sub", "change", Qt::red},
        {"sub/deep.txt", "change", Qt::red},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status(w, c.name), c.status);
        // A row without a colour returns an empty variant, which converts to an invalid QColor and
        // so equals the {} of the "equal" case.
        EXPECT_EQ(row(w, c.name).data(Qt::ForegroundRole).value<QColor>(), c.colour);
    }
    EXPECT_EQ(row(w, "changed.txt", CompareModel::LeftSize).data().toString(), "3");
    EXPECT_EQ(row(w, "only-left.txt", CompareModel::RightSize).data().toString(), "");
    EXPECT_EQ(row(w, "same.txt", CompareModel::LeftDate).data().toString().toStdString(),
              formatDate(kT));
    EXPECT_EQ(w->statusLine()->text(), "");
}

// Watches the two stages of filling the tree: the first level is listed with provisional statuses,
// then the background settles them. It makes the window itself, because openWindow() returns only
// after the second stage.
TEST_F(DirDiffWindowTest, FirstRowsBeforeTheBackgroundAndProgressOnTheWay)
{
    for (int i = 0; i < 40; ++i)
        writeFile(left, "many/f" + std::to_string(i), "x");
    dirdiffState() = {left, right, std::nullopt};
    DirDiffWindow *w = makeDirDiffWin();
    w->show();
    QSignalSpy listed(&w->tree()->compareModel(), &CompareModel::rowsListed);
    ASSERT_TRUE(listed.wait(2000));
    // The first level is there at once; the directories below wait for the background.
    EXPECT_EQ(status(w, "many"), "empty");
    EXPECT_EQ(status(w, "changed.txt"), "unknown");
    EXPECT_FALSE(row(w, "changed.txt").data(Qt::ForegroundRole).isValid());
    // The checks above run no event loop, so a finish reported through it cannot slip by before
    // this spy is attached.
    QSignalSpy done(w->tree(), &CompareView::comparisonFinished);
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(status(w, "many"), "old");
    EXPECT_EQ(status(w, "many/f39"), "old");
}

TEST_F(DirDiffWindowTest, OpeningAPairPausesTheBackground)
{
    DirDiffWindow *w = openWindow();
    EXPECT_TRUE(w->tree()->openPair(row(w, "changed.txt")));
    EXPECT_EQ(compared, (std::vector<std::string>{left + "/changed.txt | " + right +
                                                  "/changed.txt"}));
    // Whatever pause opening the pair caused must have ended by the time openPair() returns.
    EXPECT_FALSE(w->tree()->tree().paused());
    // A file with no partner and a directory are both refused.
    EXPECT_FALSE(w->tree()->openPair(row(w, "only-left.txt")));
    EXPECT_FALSE(w->tree()->openPair(row(w, "sub")));
    // Return on the current row opens it too.
    w->tree()->setCurrentIndex(row(w, "sub/deep.txt"));
    QTest::keyClick(w->tree(), Qt::Key_Return);
    // One entry from openPair() and one from the Return key. A third would mean that a refused
    // call had run a comparison after all.
    EXPECT_EQ(compared.size(), 2u);
}

// Clicks the right arrow in the command cell twice, answering no and then yes, to show that the
// file is written only after consent.
TEST_F(DirDiffWindowTest, CopyButtonsAskAndCopy)
{
    DirDiffWindow *w = openWindow();
    CompareView *view = w->tree();
    const QModelIndex cell = row(w, "changed.txt", CompareModel::Command);
    // The click needs viewport coordinates of a visible cell, so the row is scrolled into view
    // before its rectangle is taken.
    view->scrollTo(cell);
    const QRect r = view->visualRect(cell);
    ASSERT_TRUE(r.isValid());
    // Works out the button's place from the cell: a square limited by the height and by half the
    // width, just right of the centre. A cell 60 wide and 20 high gives min(18, 28) = 18, so the
    // click lands 10 pixels right of the centre. This has to agree with the layout the view uses.
    const int side = std::min(r.height() - 2, r.width() / 2 - 2);
    const QPoint rightArrow(r.center().x() + 1 + side / 2, r.center().y());

    FakeDialogs fake;
    fake.answers << "no";
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rightArrow);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title, "Overwrite file?");
    EXPECT_EQ(fake.calls[0].text.toStdString(), "Copy\n" + left + "/changed.txt\noverwriting\n" +
                                                    right + "/changed.txt ?");
    EXPECT_EQ(readText(right + "/changed.txt"), "two");

    fake.answers << "yes";
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rightArrow);
    EXPECT_EQ(readText(right + "/changed.txt"), "one");
    // The row is updated by the copy itself; the test does not wait for another comparison.
    EXPECT_EQ(status(w, "changed.txt"), "equal");
}

TEST_F(DirDiffWindowTest, AFailedCopyIsShownAndTheTargetStays)
{
    DirDiffWindow *w = openWindow();
    // The node is fetched while the file exists. Removing the source behind the model's back then
    // makes the copy fail only after the user has agreed to it.
    Node *n = w->tree()->compareModel().node(row(w, "changed.txt"));
    std::filesystem::remove(left + "/changed.txt");
    FakeDialogs fake;
    fake.answers << "yes";
    // The side names the source, so this copies left to right. The first dialog is the overwrite
    // question, the second the error.
    w->tree()->copyFile(n, Side::Left);
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[1].title, "File error");
    EXPECT_TRUE(fake.calls[1].text.contains("changed.txt")) << fake.calls[1].text.toStdString();
    EXPECT_EQ(readText(right + "/changed.txt"), "two");
    EXPECT_EQ(status(w, "changed.txt"), "change");
}

TEST_F(DirDiffWindowTest, ContextMenuFollowsRowColumnAndProtection)
{
    DirDiffWindow *w = openWindow();
    CompareView *view = w->tree();
    // Returns the entries of a cell's menu as one string, so that a single comparison covers their
    // wording, number and order. The menu has no parent and is owned here.
    auto entries = [&](const std::string &name, int column) {
        std::unique_ptr<QMenu> menu(view->buildContextMenu(row(w, name, column), nullptr));
        QStringList texts;
        for (QAction *a : menu->actions())
            texts << a->text();
        return texts.join(", ").toStdString();
    };
    // The column decides the entries: Structure adds those for the whole tree, while a size or
    // date column offers the protection of its own side.
    EXPECT_EQ(entries("only-left.txt", CompareModel::Structure),
              "Prune equal, Expand all, Collapse all, Copy File to Right, Edit Left File, "
              "Mark Left File");
    EXPECT_EQ(entries("changed.txt", CompareModel::RightDate),
              "Compare Files, Copy File to Left, Edit Right File, Mark Right File, "
              "Protect Right Side");
    EXPECT_EQ(entries("sub", CompareModel::LeftSize),
              "Go down, Go down left, Go down right, Protect Left Side");

    // Protecting the left side must take away whatever would write there: the right-only file
    // loses its copy entry, and canCopy() refuses Side::Right, the source of a copy to the left.
    std::unique_ptr<QMenu> menu(view->buildContextMenu(row(w, "changed.txt", CompareModel::LeftSize), nullptr));
    for (QAction *a : menu->actions())
        if (a->text() == "Protect Left Side")
            a->trigger();
    EXPECT_EQ(entries("only-right.txt", CompareModel::Structure),
              "Prune equal, Expand all, Collapse all, Edit Right File, Mark Right File");
    EXPECT_FALSE(view->canCopy(view->compareModel().node(row(w, "changed.txt")), Side::Right));

    // Marks: a file of each side compared across rows.
    std::unique_ptr<QMenu> mark(view->buildContextMenu(row(w, "only-left.txt"), nullptr));
    for (QAction *a : mark->actions())
        if (a->text() == "Mark Left File")
            a->trigger();
    // The mark outlives the menu that set it and is offered on another row, for a file of the
    // other side.
    EXPECT_NE(entries("only-right.txt", CompareModel::Structure)
                  .find("Compare Right with " + left + "/only-left.txt"),
              std::string::npos);
}

TEST_F(DirDiffWindowTest, GoDownUpAndCompareAgain)
{
    DirDiffWindow *w = openWindow();
    std::unique_ptr<QMenu> menu(w->tree()->buildContextMenu(row(w, "sub"), nullptr));
    for (QAction *a : menu->actions())
        if (a->text() == "Go down")
            a->trigger();
    EXPECT_EQ(w->leftEntry()->text().toStdString(), left + "/sub");
    EXPECT_EQ(w->rightEntry()->text().toStdString(), right + "/sub");
    // The entries change as soon as the action runs, but the new comparison ends later, so a spy
    // attached here is still in time.
    QSignalSpy done(w->tree(), &CompareView::comparisonFinished);
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(w->tree()->compareModel().index(0, 0).data().toString(), "sub/");
    EXPECT_EQ(status(w, "deep.txt"), "change");

    w->upDir(0);
    EXPECT_EQ(w->leftEntry()->text().toStdString(), left);
    // wait() needs a new signal; the one received for "sub" does not satisfy it.
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(status(w, "only-left.txt"), "old");

    // An entry that is no directory leaves the tree as it was.
    w->leftEntry()->setText("/no/such/dir");
    // setText() does not emit textEdited, so the signal is sent by hand to imitate typing.
    emit w->leftEntry()->textEdited(w->leftEntry()->text());
    w->doDirCompare();
    // Gives a comparison started by mistake time to disturb the rows before they are checked.
    QTest::qWait(50);
    EXPECT_EQ(status(w, "only-left.txt"), "old");
}

TEST_F(DirDiffWindowTest, OneWindowAtATime)
{
    DirDiffWindow *first = openWindow();
    // Becomes null when the first window is destroyed, which tells real deletion apart from mere
    // hiding.
    QPointer<DirDiffWindow> old(first);
    DirDiffWindow *second = openWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(dirDiffWindow(), second);
    EXPECT_EQ(kelvo::toolkit::WindowRegistry::instance().find(".dirdiff"), second);
}

TEST_F(DirDiffWindowTest, PreferencesDialogAppliesFilters)
{
    QWidget *d = makeDirDiffPrefWin();
    EXPECT_EQ(d->windowTitle(), "Kelvo Directory Preferences");
    EXPECT_EQ(makeDirDiffPrefWin(), d); // raised, not made twice
    auto *exclude = d->findChild<QLineEdit *>("dir,exfiles");
    ASSERT_TRUE(exclude);
    exclude->setText("*.o *.txt");
    d->findChild<QPushButton *>("Apply")->click();
    EXPECT_EQ(kelvo::startup::Pref().get("dir,exfiles"), "*.o *.txt");
    // The dialog is still usable after Apply. The open brace makes this text an invalid list,
    // which must not be stored as it stands.
    exclude->setText("{*.o *.tmp");
    d->findChild<QPushButton *>("Ok")->click();
    // No well-formed list: stored as the list of its words.
    EXPECT_EQ(kelvo::script::splitList(kelvo::startup::Pref().get("dir,exfiles")),
              (std::vector<std::string>{"{*.o", "*.tmp"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The pattern hides deep.txt, the only file in "sub", so both sides of that directory list as
    // empty and compare equal.
    resetPreferences({{"dir,exfiles", "*.o *.txt"}});
    DirDiffWindow *w = openWindow();
    EXPECT_FALSE(row(w, "changed.txt").isValid());
    EXPECT_EQ(status(w, "sub"), "equal"); // nothing listed below it on either side
}

TEST_F(DirDiffWindowTest, PluginsEntryOpensThePluginDialogForFileComparisons)
{
    DirDiffWindow *w = openWindow();
    QAction *plugins = nullptr;
    for (QAction *a : w->findChildren<QAction *>())
        if (a->text().remove('&') == "Plugins...")
            plugins = a;
    ASSERT_NE(plugins, nullptr);
    ASSERT_TRUE(plugins->isEnabled());
    plugins->trigger();
    auto *dialog = w->findChild<QDialog *>(".dirdiff.prefplugin");
    ASSERT_NE(dialog, nullptr);
    // Reaching this line with the dialog visible shows that the action opens it without blocking.
    EXPECT_TRUE(dialog->isVisible());
    dialog->close();
}
