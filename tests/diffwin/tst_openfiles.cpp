/*
 * Checks how files reach a diff window, by drop, dialog, patch or revision control, and how the
 * preferences are saved. FakeDialogs stands in for the real dialogs: a test queues answers, runs
 * an operation, then reads the recorded titles, texts and start directories. A dialog that finds
 * no queued answer counts as cancelled. Started comparisons are collected in `runs`, while the
 * chosen files, labels and mode are read from the session. Tests that save preferences point HOME
 * at a temporary directory first, because the file is .kelvorc under HOME.
 */
#include "common/runprogram.h"
#include "common/tempdir.h"
#include "archive/appfiles.h"
#include "archive/writer.h"
#include "diffwin/filelabel.h"
#include "diffwin/openfiles.h"
#include "diffwin/saveoptions.h"
#include "navfixture.h"
#include "toolkit/fakedialogs.h"

#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QUrl>
#include <fstream>
#include <sstream>

using namespace kelvo::diffwin;
using kelvo::toolkit::FakeDialogs;
using kelvo::toolkit::TextPane;
using navtest::prefs;

namespace {

class Opening : public navtest::NavTest
{
protected:
    std::string path(const std::string &name) const { return m_dir.file(name); }
    // Creates a small file and returns its full path. section('/', 0, -2) drops the last path
    // part, so for "one/a.txt" the directory "one" is made first; without it the stream could not
    // create the file.
    std::string make(const std::string &name)
    {
        const std::string p = path(name);
        QDir().mkpath(QString::fromStdString(p).section('/', 0, -2));
        std::ofstream(p) << "x\n";
        return p;
    }
    kelvo::test::TempDir m_dir;
};

std::string readAll(const std::string &file) { return kelvo::test::readWholeFile(file); }

} // namespace

TEST_F(Opening, DropsOnPanesAndWindow)
{
    struct Drop
    {
        const char *where; // "left" / "right": a text pane; "lines2": right line numbers;
                           // "window": the window background
        std::vector<const char *> files;
    };
    // The drops are applied in order to one window. A comparison starts only when both sides have
    // a file, so the first of two single drops gives no run, the second gives one, and a third
    // gives another.
    struct Case
    {
        const char *name;
        std::vector<Drop> drops;
        const char *left, *right; // expected files ("" = unset)
        int runs;
        const char *lastDrop;
    };
    // A single file dropped on the window goes to the side opposite the last drop, or to the left
    // when there was none. Two files fill left and right in their order, whichever pane they land
    // on, and a third is ignored.
    const Case cases[] = {
        {"one file twice on the window",
         {{"window", {"a"}}, {"window", {"b"}}},
         "a",
         "b",
         1,
         "right"},
        {"three times on the window: left again",
         {{"window", {"a"}}, {"window", {"b"}}, {"window", {"c"}}},
         "c",
         "b",
         2,
         "left"},
        {"two files at once on the right pane", {{"right", {"a", "b"}}}, "a", "b", 1, ""},
        {"two files on the left pane, extra ignored", {{"left", {"a", "b", "c"}}}, "a", "b", 1, ""},
        {"one file on each pane", {{"right", {"b"}}, {"left", {"a"}}}, "a", "b", 1, "left"},
        {"line numbers count as their side", {{"lines2", {"b"}}}, "", "b", 0, "right"},
        {"after a pane drop on the right, the window drop goes left",
         {{"right", {"b"}}, {"window", {"a"}}},
         "a",
         "b",
         1,
         "left"},
        {"two files on the window", {{"window", {"a", "b"}}}, "a", "b", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runs.clear();
        DiffWindow *w = window();
        // Another mode is set first, so that the return to plain mode can be seen after the drops.
        w->session().mode = "conflict";
        for (const Drop &d : c.drops) {
            auto *mime = new QMimeData;
            QList<QUrl> urls;
            for (const char *f : d.files)
                urls << QUrl::fromLocalFile(QString::fromStdString(make(f)));
            mime->setUrls(urls);
            // The window is the default target. Drops on a pane go to its viewport, the widget
            // that lies under the pointer.
            QWidget *target = w;
            const std::string where = d.where;
            if (where == "left")
                target = w->widgets().wDiff1->viewport();
            else if (where == "right")
                target = w->widgets().wDiff2->viewport();
            else if (where == "lines2")
                target = w->widgets().wLine2->viewport();
            // A real drop follows a drag enter, in which the target can accept the data, so both
            // events are sent in that order.
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, {});
            QCoreApplication::sendEvent(target, &enter);
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime, Qt::LeftButton, {});
            QCoreApplication::sendEvent(target, &drop);
            // The events do not own the mime data, so it is freed here, after both have been
            // delivered.
            delete mime;
        }
        const DiffSession &s = w->session();
        EXPECT_EQ(s.leftFile.value_or(""), *c.left ? path(c.left) : "");
        EXPECT_EQ(s.rightFile.value_or(""), *c.right ? path(c.right) : "");
        if (*c.left) {
            EXPECT_EQ(s.leftLabel, path(c.left));
            EXPECT_EQ(s.leftDir, m_dir.path());
            EXPECT_EQ(s.leftOK, 1);
        }
        EXPECT_EQ(int(runs.size()), c.runs);
        EXPECT_EQ(s.lastDrop.value_or(""), c.lastDrop);
        EXPECT_EQ(s.mode, "") << "a drop returns to plain mode";
        w->dispose();
    }
}

TEST_F(Opening, DialogStartDirectoriesAndCancelling)
{
    FakeDialogs fake;
    DiffWindow *w = window();
    const std::string a = make("one/a.txt"), b = make("two/b.txt");
    const std::string cwd = QDir::currentPath().toStdString();

    // "Open Both (forget)...": the right dialog starts where the left file was chosen.
    fake.answers << QString::fromStdString(a) << QString::fromStdString(b);
    openBoth(*w, true);
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].title, "Select left file");
    // With `true` the left dialog starts in the current directory, whatever was open before. The
    // right one starts in "one", because a.txt has just been chosen there.
    EXPECT_EQ(fake.calls[0].text.toStdString(), cwd);
    EXPECT_EQ(fake.calls[1].title, "Select right file");
    EXPECT_EQ(fake.calls[1].text.toStdString(), path("one"));
    EXPECT_EQ(w->session().rightFile, b);
    EXPECT_EQ(runs.size(), 1u);

    // "Open Both...": each side starts in its own directory; cancelling the second keeps the
    // new left file and does not run.
    const std::string c = make("three/c.txt");
    fake.calls.clear();
    // One answer for two dialogs: the left one takes c.txt and the right one finds the queue
    // empty.
    fake.answers << QString::fromStdString(c);
    openBoth(*w, false);
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].text.toStdString(), path("one"));
    EXPECT_EQ(fake.calls[1].text.toStdString(), path("two"));
    EXPECT_EQ(w->session().leftFile, c);
    // The label follows the choice at once, even though no comparison has run.
    EXPECT_EQ(w->widgets().leftLabel->text().toStdString(), c);
    EXPECT_EQ(runs.size(), 1u);

    // A cancelled single dialog changes nothing.
    const DiffSession before = w->session();
    openRight(*w);
    EXPECT_EQ(w->session().rightFile, before.rightFile);
    EXPECT_EQ(runs.size(), 1u);

    // Ancestor: its own directory first, then the left one.
    fake.calls.clear();
    fake.answers << QString::fromStdString(a);
    openAncestor(*w);
    EXPECT_EQ(fake.calls[0].title, "Select ancestor file");
    // No ancestor has been chosen yet, so the dialog starts beside the left file, three/c.txt.
    // Once one/a.txt is the ancestor, the next dialog starts in "one".
    EXPECT_EQ(fake.calls[0].text.toStdString(), path("three"));
    EXPECT_EQ(w->session().ancestorFile, a);
    EXPECT_EQ(runs.size(), 2u);
    fake.answers << "";
    openAncestor(*w);
    EXPECT_EQ(fake.calls.back().text.toStdString(), path("one"));
}

TEST_F(Opening, PatchFileAndPastedPatchTurnTheWhitespaceOptionsOff)
{
    FakeDialogs fake;
    DiffWindow *w = window();
    const std::string p = make("fix.patch");
    // Both options are switched on beforehand so that their reset by openPatch() is visible.
    prefs().set("ignore", "-w");
    prefs().set("nocase", "1");
    fake.answers << QString::fromStdString(p);
    openPatch(*w);
    EXPECT_EQ(w->session().mode, "patch");
    // The two patch sources exclude each other: choosing a file sets patchFile and empties
    // patchData, and pasting does the reverse.
    EXPECT_EQ(w->session().patchFile, p);
    EXPECT_EQ(w->session().patchData, "");
    EXPECT_EQ(prefs().get("ignore"), " ");
    EXPECT_EQ(prefs().get("nocase"), "0");
    EXPECT_EQ(prefs().get("noempty"), "0");
    EXPECT_EQ(runs.size(), 1u);

    const QString patch = "--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n";
    QGuiApplication::clipboard()->setText(patch);
    // openPatch() has already reset this option, so it is set again to show that pasting resets it
    // too.
    prefs().set("ignore", "-b");
    doPastePatch(*w);
    EXPECT_EQ(w->session().patchFile, "");
    EXPECT_EQ(w->session().patchData, patch.toStdString());
    EXPECT_EQ(prefs().get("ignore"), " ");
    EXPECT_EQ(runs.size(), 2u);

    // Nothing on the clipboard, or an empty text: the window stays as it was.
    for (const bool empty : {false, true}) {
        // Both ways of having no text must end in the error box, with the patch pasted earlier and
        // the run count left as they were.
        SCOPED_TRACE(empty ? "empty text" : "nothing");
        if (empty)
            QGuiApplication::clipboard()->setText(QString());
        else
            QGuiApplication::clipboard()->clear();
        fake.calls.clear();
        doPastePatch(*w);
        ASSERT_FALSE(fake.calls.empty());
        EXPECT_EQ(fake.calls.back().title, "Kelvo Error");
        EXPECT_EQ(fake.calls.back().text, "Could not retreive clipboard");
        EXPECT_EQ(w->session().patchData, patch.toStdString());
        EXPECT_EQ(runs.size(), 2u);
    }
}

TEST_F(Opening, RevisionDiffOutsideVersionControl)
{
    FakeDialogs fake;
    DiffWindow *w = window();
    const std::string file = make("plain.txt");
    // Known old values, so that it shows if the file picked in the dialog were kept although
    // revision mode could not start.
    w->session().rightFile = "/old/right";
    w->session().rightLabel = "/old/right";
    const RevisionProvider saved = providers().revision;

    struct Case
    {
        const char *name;
        bool provided;
        std::string text;
    };
    const Case cases[] = {
        {"no revision layer", false, "Revision control is not available in this build."},
        {"under no system", true,
         "Could not figure out which revison control system \"" + file + "\" is under."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        providers().revision = {};
        if (c.provided) {
            // An empty name means that no system was found. Revision mode must not be entered
            // then, which is why the second function reports a failure.
            providers().revision.detectSystem = [](const std::string &, const std::string &) { return std::string(); };
            providers().revision.enterRevisionMode = [](DiffWindow &, const std::string &, const std::string &) {
                ADD_FAILURE() << "no revision mode";
            };
        }
        fake.calls.clear();
        fake.answers << QString::fromStdString(file);
        openRev(*w);
        // The file is asked for before anything is checked, so the error box is the second dialog.
        ASSERT_EQ(fake.calls.size(), 2u);
        EXPECT_EQ(fake.calls[0].title, "Select right file");
        EXPECT_EQ(fake.calls[1].title, "Kelvo Error");
        EXPECT_EQ(fake.calls[1].text.toStdString(), c.text);
        EXPECT_EQ(w->session().rightFile, "/old/right") << "the window stays as it was";
        EXPECT_EQ(w->widgets().rightLabel->text(), "/old/right");
        EXPECT_TRUE(runs.empty());
    }

    // Under a system: revision mode on that file, then the run.
    std::string started;
    providers().revision.detectSystem = [](const std::string &, const std::string &) { return std::string("GIT"); };
    // Records what openRev() passes on. The function refers to the local `started`, so the saved
    // provider has to be back before the test ends.
    providers().revision.enterRevisionMode = [&started](DiffWindow &, const std::string &sys,
                                          const std::string &f) { started = sys + " " + f; };
    // Set beforehand to show that openRev() drops an earlier merge file.
    w->session().mergeFile = "out.txt";
    fake.answers << QString::fromStdString(file);
    openRev(*w);
    EXPECT_EQ(started, "GIT " + file);
    EXPECT_EQ(w->session().mergeFile, "");
    EXPECT_EQ(runs.size(), 1u);
    providers().revision = saved;
}

TEST_F(Opening, FileIsDirectoryWithTheArchiveCheck)
{
    const std::string plain = make("notes.txt");
    kelvo::archive::ArchiveWriter writer;
    writer.addFile("lib/app.tcl", "puts hi\n", 0);
    const std::string bytes = writer.finish();
    const std::string kit = path("tool.kit"), other = path("tool.bin"), empty = path("empty.kit");
    // The same bytes are stored under two names, so a different answer for the two can come only
    // from the file name. Binary mode keeps the archive unchanged.
    std::ofstream(kit, std::ios::binary) << bytes;
    std::ofstream(other, std::ios::binary) << bytes;
    std::ofstream(empty, std::ios::binary) << kelvo::archive::ArchiveWriter().finish();

    EXPECT_TRUE(FileIsDirectory(m_dir.path()));
    EXPECT_FALSE(FileIsDirectory(plain));
    EXPECT_FALSE(FileIsDirectory(plain, true)) << "not an archive";
    EXPECT_FALSE(FileIsDirectory(path("missing"), true));
    EXPECT_FALSE(FileIsDirectory(other)) << "without the check only *.kit is tried";
    EXPECT_TRUE(FileIsDirectory(other, true));
    EXPECT_TRUE(FileIsDirectory(kit));
    // A positive answer has a side effect: the archive is mounted, and its entries can be reached
    // as paths below it.
    EXPECT_TRUE(kelvo::archive::isFile(kit + "/lib/app.tcl")) << "mounted";
    EXPECT_FALSE(FileIsDirectory(empty)) << "an archive without entries is no directory";
    for (const std::string &p : {kit, other})
        kelvo::archive::unmountArchive(p);
}

// ---- saving the preferences ------------------------------------------------------------------

class SavePrefs : public navtest::NavTest
{
protected:
    void SetUp() override
    {
        NavTest::SetUp();
        m_home = qgetenv("HOME");
        // Redirected before the test body runs, so that saving does not write to the user's own
        // preferences file.
        qputenv("HOME", m_dir.path().c_str());
        std::ostringstream errors;
        // The path is meant to name no file, so the tests start from the default values.
        // DefaultsAndOneChangedKey depends on that for its empty file.
        prefs().getOptions("/nonexistent/kelvorc", errors);
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so the old value is put back for later
        // tests.
        qputenv("HOME", m_home);
        NavTest::TearDown();
    }
    std::string file() const { return m_dir.file(".kelvorc"); }
    kelvo::test::TempDir m_dir;
    QByteArray m_home;
};

TEST_F(SavePrefs, DefaultsAndOneChangedKey)
{
    FakeDialogs fake;
    // The cast selects the form that takes no diff window. Without one there is no window size to
    // ask about, so "Saved" is the only dialog.
    saveOptions(static_cast<QWidget *>(nullptr));
    EXPECT_EQ(readAll(file()), "") << "all defaults: an empty file";
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title, "Saved");
    EXPECT_EQ(fake.calls[0].text.toStdString(), "Preferences saved to:\n" + file());

    prefs().set("ignore", "-w");
    saveOptions(static_cast<QWidget *>(nullptr));
    // A value is written only when it differs from its default, after a comment that names the
    // default. It is quoted as a Tcl word: -w can stand bare, but the single blank below needs
    // braces.
    EXPECT_EQ(readAll(file()), "# ignore default : -b\nset ::Pref(ignore) -w\n");
    prefs().set("ignore", " ");
    saveOptions(static_cast<QWidget *>(nullptr));
    EXPECT_EQ(readAll(file()), "# ignore default : -b\nset ::Pref(ignore) { }\n");
}

TEST_F(SavePrefs, FailureShowsTheFileErrorBox)
{
    FakeDialogs fake;
    // The parent directories do not exist, so the file cannot be created and the system's error
    // text ends up in the box.
    qputenv("HOME", m_dir.file("no/such/dir").c_str());
    prefs().set("nocase", "1");
    saveOptions(static_cast<QWidget *>(nullptr));
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title, "File error");
    EXPECT_EQ(fake.calls[0].text,
              "Error when trying to save preferences:\nNo such file or directory");
}

TEST_F(SavePrefs, PaneSizeInCharacters)
{
    TextPane pane;
    pane.setWidthInChars(80);
    pane.setHeightInLines(20);
    const int cw = pane.fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const int lh = pane.lineHeight();
    const QSize hint = pane.sizeHint();
    pane.resize(hint);
    // At exactly the size the pane asks for there is nothing to report.
    EXPECT_EQ(resizedPaneChars(pane), std::nullopt);
    // Ten characters and three and a half lines more: 80 + 10 = 90, and 23.5 lines count as 23.
    pane.resize(hint + QSize(10 * cw, 3 * lh + lh / 2));
    EXPECT_EQ(resizedPaneChars(pane), (PaneChars{90, 23}));
    // The rounding goes down, not towards zero: 3.5 characters less than 80 is 76.5, so 76, while
    // cutting the difference to 3 would give 77. A single missing pixel already costs a whole
    // line, 20 to 19.
    pane.resize(hint - QSize(3 * cw + cw / 2, 1));
    EXPECT_EQ(resizedPaneChars(pane), (PaneChars{76, 19})) << "smaller rounds down";
}

TEST_F(SavePrefs, WindowSizeQuestion)
{
    FakeDialogs fake;
    // Set before the window is made, so that its panes ask for 40 x 20.
    prefs().set("linewidth", "40");
    prefs().set("lines", "20");
    DiffWindow *w = window();
    TextPane *pane = w->widgets().wDiff1;
    const int cw = pane->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // Both sides grow: the left pane ends up well wider than it asked to be.
    const int wanted = pane->sizeHint().width() + 10 * cw;
    // The extra width is shared by both sides, so the missing pixels are added twice, plus eight
    // characters to spare. With 500 wanted, a pane of 400 and cw = 8 the window grows by 200 + 64
    // = 264.
    w->resize(w->width() + 2 * (wanted - pane->width()) + 8 * cw, w->height());
    // The layout settles in the event loop, so the new pane width has to be waited for before it
    // is measured.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->width() >= wanted; }, 2000));
    const std::optional<PaneChars> now = resizedPaneChars(*pane);
    ASSERT_TRUE(now.has_value());
    ASSERT_NE(now->width, 40);
    const QString question = QString("Should I save the current window size with the preferences?\n"
                                     "Current: %1 x %2  Old: 40 x 20")
                                 .arg(now->width)
                                 .arg(now->lines);

    fake.answers << "no";
    saveOptions(*w);
    // Answering "no" turns down the new size only: the preferences are still saved, with the old
    // 40 x 20, and the "Saved" box follows the question.
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].title, "Save Preferences");
    EXPECT_EQ(fake.calls[0].text, question);
    EXPECT_EQ(fake.calls[0].buttons, QStringList({"yes", "no"}));
    EXPECT_EQ(fake.calls[1].title, "Saved");
    EXPECT_EQ(prefs().get("linewidth"), "40");
    EXPECT_EQ(prefs().get("lines"), "20");
    EXPECT_NE(readAll(file()).find("set ::Pref(linewidth) 40\n"), std::string::npos);

    fake.calls.clear();
    fake.answers << "yes";
    saveOptions(*w);
    EXPECT_EQ(prefs().get("linewidth"), std::to_string(now->width));
    EXPECT_NE(readAll(file()).find("set ::Pref(linewidth) " + std::to_string(now->width) + "\n"),
              std::string::npos);
    // Saving again with that size asks nothing.
    fake.calls.clear();
    saveOptions(*w);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title, "Saved");
}

TEST_F(SavePrefs, AwkwardValuesReadBackAndTclEvaluatesTheFile)
{
    FakeDialogs fake;
    // Values that need quoting; each key gets a different one.
    const std::vector<std::string> values = {
        "two words", "{",     "}",           "ends with\\",     "[error evaluated]",
        "$HOME",     "",      "line\nbreak", "\"quoted\"",      "a{b}c",
        "  ",        "#hash", ";semi",       "{unbalanced {x}", "tab\there",
        "\\{"};
    // Starts as a copy of the current values, so keys that the loop leaves alone are compared as
    // well.
    std::map<std::string, std::string> expected = prefs().values();
    size_t i = 0;
    for (const auto &[key, def] : prefs().defaults()) {
        if (key == "preprocessn")
            continue; // saved in its own form
        // The sixteen values are dealt out in turn and start over when there are more keys:
        // indexes 0 and 16 both give "two words".
        const std::string v = values[i++ % values.size()];
        prefs().set(key, v);
        expected[key] = v;
    }
    saveOptions(static_cast<QWidget *>(nullptr));
    ASSERT_EQ(fake.calls.back().title, "Saved");

    QProcess tclsh;
    // Tcl itself judges the quoting. Left open to substitution, "[error evaluated]" would raise an
    // error and "$HOME" would name an unset variable, and tclsh would then exit with a non-zero
    // code. The test needs tclsh to be installed.
    tclsh.start("tclsh", {QString::fromStdString(file())});
    ASSERT_TRUE(tclsh.waitForFinished(10000));
    EXPECT_EQ(tclsh.exitCode(), 0) << tclsh.readAllStandardError().toStdString();

    // A fresh object, so what it returns comes from reading the file and not from the values set
    // above.
    kelvo::startup::Preferences back;
    std::ostringstream errors;
    back.getOptions(file(), errors);
    EXPECT_EQ(errors.str(), "");
    for (const auto &[key, value] : expected) {
        if (key == "preprocess")
            continue;
        EXPECT_EQ(back.get(key), value) << key;
    }
}

TEST_F(Opening, MenuEntriesReachTheOperations)
{
    FakeDialogs fake;
    DiffWindow *w = window();
    // An entry by its path of labels ("&" marks removed).
    auto action = [w](const QStringList &path) -> QAction * {
        // Goes down one menu level per label and gives null as soon as a label is not found, so a
        // renamed entry fails the assertion in the loop instead of crashing it.
        QList<QAction *> level = w->menuBar()->actions();
        QAction *found = nullptr;
        for (const QString &label : path) {
            found = nullptr;
            for (QAction *a : level)
                if (!a->isSeparator() && QString(a->text()).remove('&') == label)
                    found = a;
            if (!found)
                return nullptr;
            if (found->menu())
                level = found->menu()->actions();
        }
        return found;
    };
    struct Case
    {
        QStringList path;
        QString title; // of the first dialog the entry opens
    };
    const Case cases[] = {
        {{"File", "Open Both..."}, "Select left file"},
        {{"File", "Open Both (forget)..."}, "Select left file"},
        {{"File", "Open Left File..."}, "Select left file"},
        {{"File", "Open Right File..."}, "Select right file"},
        {{"File", "Open Ancestor File..."}, "Select ancestor file"},
        {{"File", "Open Conflict File..."}, "Select right file"},
        {{"File", "Open Patch File..."}, "Select left file"},
        {{"File", "Revision Diff..."}, "Select right file"},
        {{"Options", "Save default"}, "Saved"},
    };
    const QByteArray home = qgetenv("HOME");
    // "Save default" really writes the preferences file, so HOME points to the temporary directory
    // while the entries are triggered.
    qputenv("HOME", m_dir.path().c_str());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.join(" > ").toStdString());
        QAction *a = action(c.path);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->isEnabled());
        // Cleared for each entry, so that calls[0] is the first dialog of this entry. No answers
        // are queued, so the file dialogs are cancelled and no comparison starts.
        fake.calls.clear();
        a->trigger();
        ASSERT_FALSE(fake.calls.empty());
        EXPECT_EQ(fake.calls[0].title, c.title);
    }
    qputenv("HOME", home);
    EXPECT_TRUE(runs.empty()) << "every dialog was cancelled";
    EXPECT_TRUE(w->widgets().nextDiff->isEnabled());
    EXPECT_TRUE(w->acceptDrops());
}
