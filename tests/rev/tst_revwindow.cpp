// Revision mode in a diff window with the real Git client: what a comparison shows and
// enables, the Commit, Revert and Log buttons with their dialogs, the remembered log message,
// and review mode's commands.

#include "diffwin/revcommands.h"

#include "common/guiapp.h"
#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/filelabel.h"
#include "diffwin/openfiles.h"
#include "diffwin/providers.h"
#include "rev/backend.h"
#include "rev/detect.h"
#include "repotest.h"
#include "session/tempfiles.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/fakedialogs.h"
#include "toolkit/textpane.h"

#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using namespace kelvo::diffwin;
using kelvo::revtest::kA1;
using kelvo::revtest::kA2;
using kelvo::revtest::kA4;
using kelvo::revtest::kAWork;
using kelvo::toolkit::FakeDialogs;

namespace {

// The revision operations as the program installs them.
void installRevisionProvider()
{
    RevisionProvider &r = providers().revision;
    // An empty preference counts as GIT, so a directory that several systems could claim is still
    // asked about with a definite first choice.
    r.detectSystem = [](const std::string &p, const std::string &pref) {
        return kelvo::rev::detectRevSystem(p, pref.empty() ? "GIT" : pref);
    };
    r.enterRevisionMode = [](DiffWindow &w, const std::string &sys, const std::string &f) {
        enterRevisionMode(w, sys, f);
    };
    r.fetchRevisions = [](DiffWindow &w) { fetchRevisions(w); };
    r.removeRevisions = [](DiffWindow &w) { removeRevisions(w); };
    r.fetchPatch = [](DiffWindow &w) { return fetchPatch(w); };
    r.showLog = [](DiffWindow &w) { revLog(w); };
    r.revertFile = [](DiffWindow &w) { revRevert(w); };
    r.commitFile = [](DiffWindow &w) { revCommit(w); };
}

// The lines a pane shows, without the empty rows that stand opposite the other side's added
// lines (the fixture's files have no empty lines).
std::string paneText(kelvo::toolkit::TextPane *pane)
{
    std::string text;
    // Pane lines are numbered from 1, so the last line is part of the range.
    for (int line = 1; line <= pane->lineCount(); ++line) {
        const std::string t = pane->lineText(line).toStdString();
        if (!t.empty())
            text += t + "\n";
    }
    return text;
}

// Answers the next log message dialog of the window once it is shown: the text typed into
// it (nullopt: Cancel), and what it offered.
struct LogAnswer
{
    explicit LogAnswer(std::optional<std::string> typed) : type(std::move(typed)) {}
    std::optional<std::string> type;
    std::string offered;
    std::string title;
    std::string selected;
    bool escape = false; // cancel with the Escape key instead of the button
};

// Call this before revCommit, which does not return until its dialog is closed: the zero timer
// fires inside the dialog's event loop. The answer is held by reference and filled in there, so it
// must outlive that call and can be checked after it. With the window as context, the timer is
// dropped if the window is destroyed first.
void answerLogDialog(DiffWindow &w, LogAnswer &answer, std::function<void()> inside = {})
{
    QTimer::singleShot(0, &w, [&w, &answer, inside] {
        auto *dialog = w.findChild<QDialog *>("logmsg");
        // A fatal assertion returns from the lambda alone; the test itself goes on.
        ASSERT_NE(dialog, nullptr);
        auto *text = dialog->findChild<QPlainTextEdit *>("message");
        answer.title = dialog->windowTitle().toStdString();
        answer.offered = text->toPlainText().toStdString();
        // What the dialog offers and has selected is recorded before anything is typed, because
        // setPlainText replaces both.
        answer.selected = text->textCursor().selectedText().toStdString();
        // A given function runs in place of the answer, so this call neither types nor presses a
        // button.
        if (inside) {
            inside();
            return;
        }
        if (answer.type) {
            text->setPlainText(QString::fromStdString(*answer.type));
            dialog->findChild<QPushButton *>("commit")->click();
        } else if (answer.escape) {
            // The key goes to the text field, where a user's focus would be, so the test also
            // covers Escape getting from the editor to the dialog. sendEvent delivers at once,
            // which is why the event can live on the stack.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(text, &press);
        } else {
            dialog->findChild<QPushButton *>("cancel")->click();
        }
    });
}

// Each test gets a Git repository from RepoTest and windows wired as in the program. Windows go
// into m_windows, whether made by open() or by the test itself, so that TearDown can dispose of
// them.
class RevWindow : public kelvo::revtest::RepoTest
{
protected:
    RevWindow() : RepoTest("GIT") {}
    void SetUp() override
    {
        RepoTest::SetUp();
        // A skip inside the base SetUp returns from that function alone, so it has to be asked for
        // here before going on.
        if (IsSkipped())
            return;
        kelvo::test::guiApplication();
        std::ostringstream err;
        // The preferences are read from a path under the scratch directory, not from the home of
        // whoever runs the tests.
        kelvo::startup::Pref().getOptions(scratch() + "/home/.kelvorc", err);
        installRevisionProvider();
        providers().comparison.runComparison = [](DiffWindow &w) { doDiff(w); };
        m_tmp = scratch() + "/tmp";
        fs::create_directories(m_tmp);
        // Set before any window is opened, so that the temporary files land where tmpEmpty()
        // looks.
        kelvo::startup::globals().tmpdir = m_tmp;
        // The remembered message is shared by all windows of the process; without clearing it, a
        // test would be offered the text of the one before.
        rememberedLogMessage().clear();
    }
    void TearDown() override
    {
        // The windows go first, while the temporary files and the repository they refer to still
        // exist.
        for (DiffWindow *w : m_windows)
            w->dispose();
        kelvo::session::clearTmp();
        RepoTest::TearDown();
    }

    // Opens a window in revision mode and compares at once. The revisions are written straight
    // into the session after the mode is entered, so sessionChanged() has to follow before the
    // comparison runs. Empty revisions mean the current one against the working file.
    DiffWindow &open(const std::string &file, const std::string &rev1 = {},
                     const std::string &rev2 = {})
    {
        DiffWindow *w = makeDiffWin();
        m_windows.push_back(w);
        enterRevisionMode(*w, "GIT", path(file));
        w->session().doptrev1 = rev1;
        w->session().doptrev2 = rev2;
        w->sessionChanged();
        doDiff(*w);
        return *w;
    }
    // Directories do not count, so an empty private directory left by the session still passes.
    bool tmpEmpty() const
    {
        for (const auto &e : fs::recursive_directory_iterator(m_tmp))
            if (e.is_regular_file())
                return false;
        return true;
    }
    // Git ends the subject with a newline, which is why the expected values end in one too.
    std::string lastCommit() const { return run({"log", "-1", "--format=%s"}); }

    std::string m_tmp;
    std::vector<DiffWindow *> m_windows;
};

} // namespace

TEST_F(RevWindow, AComparisonShowsTheRevisionsAndEnablesWhatApplies)
{
    struct Case
    {
        const char *name;
        std::string rev1, rev2;
        std::string leftLabel, rightLabel;
        std::string left, right;
        bool commit, revert, log;
    };
    const std::string a = path("a.txt");
    // A single revision goes to the left whichever field holds it: with rev 1 empty and rev 2
    // "v1", the left pane shows v1 and the right one the working file. Commit and Revert need a
    // comparison without revisions, Log one with a revision that exists. An empty left text marks
    // the case whose pane shows an error instead.
    const Case cases[] = {
        {"no revision", "", "", a + " (GIT)", a, kA4, kAWork, true, true, false},
        {"only rev 2", "", "v1", a + " (GIT v1)", a, kA1, kAWork, false, false, true},
        {"two revisions", "v1", "rel1", a + " (GIT v1)", a + " (GIT rel1)", kA1, kA2, false,
         false, true},
        {"a revision that does not exist", "nosuch", "", a + " (GIT nosuch)", a, "", "", false,
         false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiffWindow &w = open("a.txt", c.rev1, c.rev2);
        const DiffWidgets &wd = w.widgets();
        EXPECT_EQ(wd.leftLabel->text().toStdString(), c.leftLabel);
        EXPECT_EQ(wd.rightLabel->text().toStdString(), c.rightLabel);
        if (!c.left.empty()) {
            EXPECT_EQ(paneText(wd.wDiff1), c.left);
            EXPECT_EQ(paneText(wd.wDiff2), c.right);
        } else {
            const std::string shown = paneText(wd.wDiff1);
            EXPECT_NE(shown.find("Could not get revision nosuch of \"" + a + "\" from GIT"),
                      std::string::npos)
                << shown;
            EXPECT_NE(shown.find("invalid object name 'nosuch'"), std::string::npos) << shown;
        }
        EXPECT_EQ(wd.commit->isEnabled(), c.commit);
        EXPECT_EQ(wd.revert->isEnabled(), c.revert);
        EXPECT_EQ(wd.log->isEnabled(), c.log);
        // Both sides keep the working file's path in the session, even where a pane shows a
        // revision's text; the labels tell them apart.
        EXPECT_EQ(w.session().leftFile, a);
        EXPECT_EQ(w.session().rightFile, a);
        // Checked in each case, so the failed fetch must not leave a file behind either.
        EXPECT_TRUE(tmpEmpty());
    }
}

TEST_F(RevWindow, RevisionDiffFromTheFileMenu)
{
    // With the toolbar switched off by preference, its appearance further down can only come from
    // revision mode. isVisibleTo() tells whether it would show along with the window, so the
    // window need not be on screen.
    kelvo::startup::Pref().set("toolbar", "0");
    DiffWindow *w = makeDiffWin();
    m_windows.push_back(w);
    EXPECT_FALSE(w->widgets().toolbar->isVisibleTo(w));
    FakeDialogs fake;
    fake.answers << QString::fromStdString(path("sub/b.txt"));
    openRev(*w);
    EXPECT_EQ(w->session().mode, "rev");
    EXPECT_EQ(w->widgets().leftLabel->text().toStdString(), path("sub/b.txt") + " (GIT)");
    EXPECT_EQ(paneText(w->widgets().wDiff1), "b1\nb2\n");
    EXPECT_TRUE(w->widgets().toolbar->isVisibleTo(w)) << "revision mode shows the toolbar";
    EXPECT_TRUE(w->widgets().commit->isEnabled());

    // A file under no system leaves the window as it was.
    write("../../loose.txt", "x\n");
    fake.answers << QString::fromStdString(scratch() + "/loose.txt");
    openRev(*w);
    // The calls add up over both attempts: two file choosers and then the error box, which is
    // therefore at index 2.
    ASSERT_EQ(fake.calls.size(), 3u);
    EXPECT_EQ(fake.calls[2].title, "Kelvo Error");
    EXPECT_EQ(w->session().RevFile, path("sub/b.txt"));
}

TEST_F(RevWindow, CommitAsksForAMessageAndRemembersIt)
{
    DiffWindow &w = open("a.txt");
    FakeDialogs fake;
    // The spaces and the line end around the text are dropped, both from the commit and from the
    // message offered next time.
    LogAnswer first("  first message \n");
    answerLogDialog(w, first);
    revCommit(w);
    EXPECT_EQ(first.title, "Commit log message for a.txt");
    EXPECT_EQ(first.offered, "");
    EXPECT_EQ(lastCommit(), "first message\n");
    EXPECT_EQ(w.session().logdialogok, "1");
    EXPECT_TRUE(fake.calls.empty()) << "a successful commit says nothing";

    // A cancelled dialog commits nothing and keeps the message; another window offers it too.
    write("a.txt", "changed again\n");
    // This window has its own session but is offered the message typed in the first one, already
    // selected so that typing replaces it.
    DiffWindow &other = open("sub/b.txt");
    LogAnswer cancelled(std::nullopt);
    answerLogDialog(other, cancelled);
    revCommit(other);
    EXPECT_EQ(cancelled.offered, "first message");
    EXPECT_EQ(cancelled.selected, "first message");
    EXPECT_EQ(other.session().logdialogok, "0");
    EXPECT_EQ(lastCommit(), "first message\n");

    // An empty message does not stop the commit; it goes in under the subject "No Log".
    LogAnswer empty("");
    answerLogDialog(w, empty);
    revCommit(w);
    EXPECT_EQ(empty.offered, "first message");
    EXPECT_EQ(lastCommit(), "No Log\n");

    // What is remembered is the empty text as typed, not the "No Log" that stood in for it, so
    // this dialog opens empty.
    LogAnswer next(std::nullopt);
    next.escape = true;
    answerLogDialog(w, next);
    revCommit(w);
    EXPECT_EQ(next.offered, "") << "the empty message was remembered";
    EXPECT_EQ(w.findChild<QDialog *>("logmsg"), nullptr);
    EXPECT_EQ(lastCommit(), "No Log\n");
}

TEST_F(RevWindow, AFailingCommitIsShownInAnErrorBox)
{
    DiffWindow &w = open("a.txt");
    // Committing the change behind the window's back leaves its buttons enabled but nothing to
    // commit, which makes Git fail.
    run({"commit", "-q", "-a", "-m", "outside"});
    FakeDialogs fake;
    LogAnswer answer("nothing here");
    answerLogDialog(w, answer);
    revCommit(w);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title, "GIT commit error");
    EXPECT_EQ(fake.calls[0].icon, FakeDialogs::Icon::Error);
    EXPECT_EQ(fake.calls[0].parent, &w);
    EXPECT_EQ(lastCommit(), "outside\n");
}

TEST_F(RevWindow, ASecondCommitFromTheSameWindowReplacesTheFirstDialog)
{
    DiffWindow &w = open("a.txt");
    LogAnswer outer("never used"), inner("the second");
    // The inner revCommit runs inside the first dialog's event loop. It has to replace that
    // dialog, since the inner answer looks for one named "logmsg" and must find the new one.
    answerLogDialog(w, outer, [&] {
        answerLogDialog(w, inner);
        revCommit(w);
    });
    revCommit(w);
    EXPECT_EQ(lastCommit(), "the second\n");
    // Two earlier revisions directly below the new commit show that the outer call committed
    // nothing after its dialog was replaced.
    EXPECT_EQ(run({"log", "--format=%s", "-3"}), "the second\nrev 4\nrev 3\n");
}

TEST_F(RevWindow, RevertAsksFirst)
{
    DiffWindow &w = open("a.txt");
    FakeDialogs fake;
    fake.answers << "cancel";
    revRevert(w);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title, "Revert");
    EXPECT_EQ(fake.calls[0].text, "Discard local changes for a.txt ?");
    EXPECT_EQ(fake.calls[0].buttons, (QStringList{"ok", "cancel"}));
    // After "cancel" the local text must still be there.
    EXPECT_EQ(read(path("a.txt")), kAWork);

    fake.answers << "ok";
    revRevert(w);
    // The count includes the cancelled question from before, so 2 means one more question and
    // nothing else.
    EXPECT_EQ(fake.calls.size(), 2u) << "no error box after a good revert";
    EXPECT_EQ(read(path("a.txt")), kA4);
}

TEST_F(RevWindow, LogShowsTheHistoryInItsOwnWindow)
{
    // The log starts after the given revision: with v1, "rev 2" is listed and "rev 1" is not.
    DiffWindow &w = open("a.txt", "v1");
    revLog(w);
    auto *view = w.findChild<QDialog *>("logview");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowTitle(), "Log for a.txt");
    const std::string text =
        view->findChild<QPlainTextEdit *>("log")->toPlainText().toStdString();
    EXPECT_NE(text.find("rev 2"), std::string::npos) << text;
    EXPECT_EQ(text.find("rev 1"), std::string::npos) << text;
    view->findChild<QPushButton *>("dismiss")->click();
}

TEST_F(RevWindow, DisabledCommandsDoNothing)
{
    // The functions are called directly, past the disabled buttons, so they have to check for
    // themselves. No answer is prepared: a dialog opened here would have nobody to close it.
    DiffWindow &w = open("a.txt", "v1");
    FakeDialogs fake;
    revCommit(w);
    revRevert(w);
    EXPECT_EQ(w.findChild<QDialog *>("logmsg"), nullptr);
    EXPECT_TRUE(fake.calls.empty());

    // Without a revision it is Log that does not apply, the reverse of the window above.
    DiffWindow &plain = open("a.txt");
    revLog(plain);
    EXPECT_EQ(plain.findChild<QDialog *>("logview"), nullptr);
}

TEST_F(RevWindow, ReviewModeCommitsItsFilesOrEverything)
{
    // The session is given no file or directory, so the current directory is what leads the review
    // to the working copy.
    fs::current_path(wc);
    DiffWindow *w = makeDiffWin();
    m_windows.push_back(w);
    DiffSession &s = w->session();
    s.mode = "patch";
    s.modetype = "GIT";
    const std::string patch = fetchPatch(*w);
    EXPECT_NE(patch.find("diff --git a/a.txt"), std::string::npos);
    EXPECT_TRUE(w->widgets().commit->isEnabled());
    EXPECT_TRUE(w->widgets().revert->isEnabled());
    EXPECT_FALSE(w->widgets().log->isEnabled());

    // With no review files listed, the commit takes every change, here a changed, a removed and a
    // new file, and the title says "all".
    LogAnswer all("all of it");
    answerLogDialog(*w, all);
    revCommit(*w);
    EXPECT_EQ(all.title, "Commit log message for all");
    EXPECT_EQ(run({"show", "--format=%s", "--name-only", "HEAD"}),
              "all of it\n\na.txt\ngone.txt\nnew.txt\n");

    write("a.txt", "again\n");
    write("sub/b.txt", "again\n");
    // The title takes the base name of the first listed file, b.txt, and adds dots for the rest.
    // Git prints the names in path order, so a.txt comes first below.
    s.reviewFiles = kelvo::rev::Files{path("sub/b.txt"), path("a.txt")};
    fetchPatch(*w);
    LogAnswer listed("two files");
    answerLogDialog(*w, listed);
    revCommit(*w);
    EXPECT_EQ(listed.title, "Commit log message for b.txt ...");
    EXPECT_EQ(run({"show", "--format=%s", "--name-only", "HEAD"}), "two files\n\na.txt\nsub/b.txt\n");

    // The buttons follow the session at the next fetchPatch(), so setting the revision has to be
    // followed by one.
    s.doptrev1 = "v1";
    fetchPatch(*w);
    EXPECT_FALSE(w->widgets().commit->isEnabled()) << "not with a revision in use";
}
