// Plugins in a diff window: a comparison run through the window's plugin, the command line's
// plugin shared by new windows, the plugin dialog and the source viewer.

#include "common/guiapp.h"
#include "common/tempdir.h"
#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/plugindialogs.h"
#include "diffwin/providers.h"
#include "plugins/pluginhost.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/fakedialogs.h"
#include "toolkit/textpane.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <sstream>

using namespace kelvo;
using namespace kelvo::diffwin;
using kelvo::startup::globals;
using kelvo::startup::Pref;
using kelvo::test::TempDir;

namespace {

// Runs comparisons inside the test process on real window objects. SetUp connects the plugin steps
// to the comparison, run fills a window's session and calls doDiff, and the tests then read the
// panes and the session. Windows are remembered in m_windows, so TearDown can dispose of them
// while the temporary directories still exist.
class PluginWindow : public kelvo::test::GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        std::ostringstream err;
        // Reads the preferences from a new temporary directory, so the .kelvorc of the user
        // running the tests plays no part.
        Pref().getOptions(m_home.path() + "/.kelvorc", err);
        Providers &p = providers();
        // The comparison reaches plugins through these two callbacks: one prepares the inputs, the
        // other clears up after the run.
        p.plugins.preprocessInputs = [](DiffWindow &w) { preparePlugin(w); };
        p.plugins.removePreprocessed = [](DiffWindow &w) { cleanupPlugin(w); };
        // Arguments that the program's command line would have left. They come ahead of a window's
        // own pluginargv, as the test that echoes ::argv shows.
        globals().argv = {"-sep", ""};
    }
    void TearDown() override
    {
        for (DiffWindow *w : m_windows)
            w->dispose();
        // Globals outlive the fixture, so a default plugin left here would reach the windows of
        // the next test.
        globals().defaultPlugin.reset();
        globals().defaultopts.clear();
    }
    DiffWindow &window()
    {
        // The vector holds pointers, so references handed out earlier stay valid when it grows.
        m_windows.push_back(makeDiffWin());
        return *m_windows.back();
    }
    // A window comparing the two texts through the plugin.
    DiffWindow &run(const std::string &plugin, const std::string &left, const std::string &right,
                    const std::vector<std::string> &pluginargv = {})
    {
        DiffWindow &w = window();
        DiffSession &s = w.session();
        s.leftFile = m_dir.write("left.txt", left);
        s.rightFile = m_dir.write("right.txt", right);
        s.leftLabel = *s.leftFile;
        s.rightLabel = *s.rightFile;
        s.leftOK = s.rightOK = 1;
        // Takes the name of a standard plugin or the path of a file made by plugin() below.
        s.plugin = plugins::createPluginInterp(plugin, "", false);
        // A null instance leaves the capability record unset instead of being dereferenced, and
        // the comparison still runs.
        if (s.plugin)
            s.pluginpinfo = plugins::capabilityRecord(s.plugin->capabilities());
        s.pluginargv = pluginargv;
        doDiff(w);
        return w;
    }
    static std::string text(const toolkit::TextPane *p) { return p->text().toStdString(); }
    static size_t changeCount(DiffWindow &w)
    {
        // Unset changes also count as 0, so a test expecting 0 should check the pane texts too, to
        // know that a comparison took place.
        return w.session().changes ? w.session().changes->size() : 0;
    }
    std::string plugin(const std::string &body)
    {
        // The counter gives p0.tcl, p1.tcl and so on, so several plugins in one test don't
        // overwrite each other. The path is returned and serves as the plugin's name.
        return m_dir.write("p" + std::to_string(m_plugins++) + ".tcl",
                           "##Kelvo Plugin : a test\n\n" + body);
    }
    TempDir m_home, m_dir;
    std::vector<DiffWindow *> m_windows;
    int m_plugins = 0;
};

// Finds a descendant at any depth by type and object name. The check is EXPECT because ASSERT
// returns without a value, which doesn't compile in a function that returns a pointer.
template<typename T>
T *child(QWidget *parent, const char *name)
{
    T *w = parent->findChild<T *>(QString::fromLatin1(name));
    EXPECT_TRUE(w) << name;
    return w;
}

} // namespace

TEST_F(PluginWindow, ARunComparesAndShowsWhatThePluginSays)
{
    struct Case
    {
        const char *name;
        std::string plugin;
        std::string left, right;
        const char *shownLeft, *shownRight;
        size_t changes;
    };
    // The words case reduces both sides to a and b, sorted and without repeats, so "b a\nb\n"
    // equals "a b a\n". The nocase case also has 0 changes, yet its panes must keep the capitals
    // of the files.
    const Case cases[] = {
        // Result 0: compared in lower case, shown as it is.
        {"nocase", "nocase", "Hello\nWorld\n", "hello\nWORLD\n", "Hello\nWorld\n",
         "hello\nWORLD\n", 0},
        // Result 1: shown as the plugin wrote it.
        {"swap", "swap", "left\n", "right\n", "right\n", "left\n", 1},
        {"words", "words", "b a\nb\n", "a b a\n", "a\nb\n", "a\nb\n", 0},
        // No PreProcess: the comparison goes on unprocessed.
        {"no PreProcess", plugin("proc FileCompare {a b c d} {return 1}\n"), "x\n", "y\n",
         "x\n", "y\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own window, so the session state checked below comes from this run
        // alone.
        DiffWindow &w = run(c.plugin, c.left, c.right);
        EXPECT_EQ(text(w.widgets().wDiff1), c.shownLeft);
        EXPECT_EQ(text(w.widgets().wDiff2), c.shownRight);
        EXPECT_EQ(changeCount(w), c.changes);
        const DiffSession &s = w.session();
        // The user's files again, nothing of the run left behind.
        EXPECT_EQ(s.leftFile, m_dir.file("left.txt"));
        EXPECT_EQ(s.rightFile, m_dir.file("right.txt"));
        EXPECT_FALSE(s.leftFileBak || s.rightFileBak || s.leftFileDiff || s.rightFileDiff);
        EXPECT_EQ(s.cleanup, std::vector<std::string>{});
    }
}

TEST_F(PluginWindow, APluginRunSwitchesEditingOffAndPassesTheWindowsArguments)
{
    // The plugin writes its side and ::argv as a Tcl list, whose quoting makes the element borders
    // visible: an empty value appears as {} and a value with a blank in braces.
    DiffWindow &w = run(plugin("proc PreProcess {side in out} {\n"
                               "  puts $out [list $side {*}$::argv]\n"
                               "  return 1\n"
                               "}\n"),
                        "a\n", "b\n", {"-mykey", "two words"});
    // The global -sep pair comes first, then the window's own arguments, with "two words" still a
    // single element.
    EXPECT_EQ(text(w.widgets().wDiff1), "left -sep {} -mykey {two words}\n");
    EXPECT_EQ(text(w.widgets().wDiff2), "right -sep {} -mykey {two words}\n");
    // Both sides must end at -1, the state for editing switched off: the panes show the plugin's
    // output here, not the text of the files.
    EXPECT_EQ(w.session().leftEdit, -1);
    EXPECT_EQ(w.session().rightEdit, -1);
}

TEST_F(PluginWindow, APluginErrorEndsTheRunWithItsMessage)
{
    DiffWindow &w = window();
    DiffSession &s = w.session();
    s.leftFile = m_dir.write("l.csv", "a,b\n");
    s.rightFile = m_dir.write("r.csv", "a,b\n");
    s.leftOK = s.rightOK = 1;
    // Set up by hand because run() passes an empty info string, while here the option reaches the
    // plugin through its info and not through pluginargv.
    s.plugin = plugins::createPluginInterp("csv", "-csvkey nosuch", false);
    s.pluginpinfo = plugins::capabilityRecord(s.plugin->capabilities());
    doDiff(w);
    // Compares only the beginning of the left pane, so text after the message doesn't matter.
    EXPECT_EQ(text(w.widgets().wDiff1).rfind("CSV Plugin Error: No such heading 'nosuch'", 0), 0u)
        << text(w.widgets().wDiff1);
    // The failed run must also put the user's file name back, as a successful one does.
    EXPECT_EQ(s.leftFile, m_dir.file("l.csv"));
    EXPECT_FALSE(s.leftFileBak || s.leftFileDiff);
}

TEST_F(PluginWindow, WindowsOfTheCommandLineShareItsInstance)
{
    // incr creates a missing variable at 0, so the first call writes 1. Each later call on the
    // same interpreter writes one more, which makes sharing visible.
    globals().defaultPlugin = plugins::createPluginInterp(
        plugin("proc PreProcess {side in out} {\n"
               "  puts $out [incr ::runs]\n"
               "  return 1\n"
               "}\n"),
        "", false);
    const std::string name = globals().defaultPlugin->name();
    // Set before the windows are made and with the instance's own name: adoptDefaultPlugin passes
    // over a window whose pluginname is another, as the third one below shows.
    globals().defaultopts = {{"pluginname", name}, {"plugininfo", ""}, {"pluginallow", "0"}};
    DiffWindow &first = window();
    DiffWindow &second = window();
    for (DiffWindow *w : {&first, &second}) {
        adoptDefaultPlugin(*w);
        // Compares the instances themselves; a second interpreter with the same plugin would fail
        // here.
        EXPECT_EQ(w->session().plugin, globals().defaultPlugin);
        EXPECT_EQ(w->session().pluginpinfo->at("file"), "1");
        w->session().leftFile = m_dir.write("a", "x\n");
        w->session().rightFile = m_dir.write("b", "x\n");
        w->session().leftOK = w->session().rightOK = 1;
    }
    // Each run calls PreProcess for the left side and then the right. The first run gives 1 and 2,
    // the second window 3 and 4, and the last run 5 and 6.
    doDiff(first);
    doDiff(second);
    doDiff(first);
    // One interpreter: its count goes on across windows and runs.
    EXPECT_EQ(text(first.widgets().wDiff1), "5\n");
    EXPECT_EQ(text(first.widgets().wDiff2), "6\n");
    // A window whose plugin was chosen otherwise keeps it.
    DiffWindow &third = window();
    third.session().pluginname = "words";
    adoptDefaultPlugin(third);
    EXPECT_FALSE(third.session().plugin);
}

TEST_F(PluginWindow, ThePluginDialogAppliesAPluginWithItsOptions)
{
    DiffWindow &w = window();
    QDialog *d = EditPrefPlugins(w);
    EXPECT_EQ(d->objectName(), w.name() + ".prefplugin");
    EXPECT_EQ(d->windowTitle(), "Preferences: Plugins");
    EXPECT_TRUE(child<QRadioButton>(d, "noPlugin")->isChecked());
    // click() sends the clicked signal as a user's click would, whereas setChecked() sends only
    // toggled. The option fields looked up next belong to the plugin selected here.
    child<QRadioButton>(d, "plugin:csv")->click();
    // The specific configuration follows the selection.
    child<QLineEdit>(d, "opt:-csvkey")->setText("head2");
    child<QCheckBox>(d, "opt:-csvheader")->setChecked(true);
    EXPECT_TRUE(child<QLineEdit>(d, "opt:-csvignore")->text().isEmpty());
    child<QLineEdit>(d, "info")->setText("-sep ;");
    child<QPushButton>(d, "apply")->click();
    DiffSession &s = w.session();
    ASSERT_TRUE(s.plugin);
    EXPECT_EQ(s.plugin->info(), "-sep ;");
    EXPECT_EQ(s.pluginname, "csv");
    EXPECT_EQ(s.pluginallow, "0");
    EXPECT_EQ(s.pluginpinfo->at("file"), "1");
    // An option with a value gives its name and the value, a ticked flag its name alone, and the
    // empty -csvignore nothing.
    EXPECT_EQ(s.pluginargv, (std::vector<std::string>{"-csvkey", "head2", "-csvheader"}));

    // Reopened, it shows the applied settings; a plugin without options says so.
    d = EditPrefPlugins(w);
    EXPECT_TRUE(child<QRadioButton>(d, "plugin:csv")->isChecked());
    EXPECT_EQ(child<QLineEdit>(d, "opt:-csvkey")->text(), "head2");
    // Selected but then cancelled, so the session must still name csv afterwards.
    child<QRadioButton>(d, "plugin:sort")->click();
    bool saysNone = false;
    for (QLabel *l : d->findChildren<QLabel *>())
        saysNone = saysNone || l->text() == "No specific configuration";
    EXPECT_TRUE(saysNone);
    child<QPushButton>(d, "cancel")->click();
    EXPECT_EQ(s.pluginname, "csv");

    d = EditPrefPlugins(w);
    child<QRadioButton>(d, "noPlugin")->click();
    // Becomes null when the dialog is destroyed, which a plain pointer couldn't show.
    QPointer<QDialog> guard(d);
    child<QPushButton>(d, "ok")->click();
    // An object given to deleteLater() is destroyed only when its event is delivered. No event
    // loop runs in the test, so the event is sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);
    // Choosing no plugin has to clear the instance, its name and its arguments together.
    EXPECT_FALSE(s.plugin);
    EXPECT_EQ(s.pluginname, "");
    EXPECT_EQ(s.pluginargv, std::vector<std::string>{});
}

TEST_F(PluginWindow, ThePluginDialogReportsABrokenPluginAndKeepsTheOldOne)
{
    // Records message boxes in calls instead of showing them, so it has to exist before apply is
    // clicked.
    toolkit::FakeDialogs fake;
    DiffWindow &w = window();
    w.session().pluginname = "sort";
    w.session().plugin = plugins::createPluginInterp("sort", "", false);
    // Holding the old instance keeps it alive, so the later comparison can't be met by a new one
    // at the same address.
    const auto before = w.session().plugin;
    QDialog *d = EditPrefPlugins(w);
    // Only plugins the list shows have buttons; a broken one is chosen by name here.
    w.session().dialogState["edit,pluginname"] = plugin("proc PreProcess {a b c} {\n");
    child<QPushButton>(d, "apply")->click();
    // Fatal on failure, because calls[0] is read next.
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].title, "Kelvo Error");
    EXPECT_TRUE(fake.calls[0].text.startsWith("missing close-brace"));
    EXPECT_EQ(w.session().plugin, before);
    EXPECT_EQ(w.session().pluginname, "sort");
}

TEST_F(PluginWindow, InDirectoryModeOnlyFileComparingPluginsAreOffered)
{
    DiffWindow &w = window();
    DiffSession dirSession;
    // This form takes the window name and the session separately, so the choice is kept in
    // dirSession and not in the session of w. The last argument asks for directory mode.
    QDialog *d = EditPrefPlugins(&w, QStringLiteral(".dirdiff"), dirSession, true);
    EXPECT_EQ(d->objectName(), ".dirdiff.prefplugin");
    QStringList offered;
    for (QRadioButton *r : d->findChildren<QRadioButton *>())
        offered << r->objectName();
    // Sorted so that the expectation doesn't depend on the order of the buttons in the dialog.
    offered.sort();
    EXPECT_EQ(offered, (QStringList{"noPlugin", "plugin:keyword"}));
    d->close();
}

TEST_F(PluginWindow, TheSourceViewerColoursComments)
{
    DiffWindow &w = window();
    // A source that can't be found gives null and no viewer.
    EXPECT_EQ(ShowPlugin(&w, m_dir.path() + "/nosuch"), nullptr);
    // The lines try a comment at the start, an indented one, one behind a semicolon, and a
    // semicolon and # inside braces, which must stay uncoloured.
    const std::string file = m_dir.write("src.tcl", "##Kelvo Plugin : viewer test\n"
                                                     "  # indented\n"
                                                     "set x 1 ;# trailing\n"
                                                     "set y {a;#b} ;  # last\n"
                                                     "plain\n");
    QWidget *viewer = ShowPlugin(&w, file);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->objectName(), w.name() + ".plugin");
    EXPECT_EQ(viewer->windowTitle().toStdString(), "Plugin: " + file);
    auto *pane = viewer->findChild<toolkit::TextPane *>();
    // {comment} marks where the colour changes, and braces of the source itself are escaped. A
    // full-line comment is coloured with its indentation; a trailing one starts at its # and
    // leaves the semicolon plain.
    EXPECT_EQ(pane->dump().toStdString(),
              "1: {comment}##Kelvo Plugin : viewer test⏎{comment}\n"
              "2: {comment}  # indented⏎{comment}\n"
              "3: set x 1 ;{comment}# trailing⏎\n"
              "4: set y \\{a;#b\\} ;  {comment}# last⏎\n"
              "5: plain⏎\n");
    // Shown again, the same window holds the new source.
    EXPECT_EQ(ShowPlugin(&w, "nocase"), viewer);
    EXPECT_EQ(viewer->windowTitle(), "Plugin: nocase");
    // The pane found earlier is read again, so the viewer has to refill it and not build another.
    EXPECT_EQ(pane->lineText(1), "##Kelvo Plugin : Case insensitive matching");
    viewer->close();
}

TEST(PluginArguments, FlagsThatAreOnAndOptionsWithValues)
{
    const std::vector<plugins::PluginOption> declared = {
        {"-a", false, ""}, {"-f", true, ""}, {"-b", false, ""}, {"-g", true, ""}};
    // Of the five settings only two count: -a has a value and -f is on. The empty -b, the flag -g
    // at "0" and the undeclared -other are left out.
    EXPECT_EQ(pluginArguments(declared, {{"-a", "x y"}, {"-f", "1"}, {"-b", ""}, {"-g", "0"},
                                         {"-other", "z"}}),
              (std::vector<std::string>{"-a", "x y", "-f"}));
}
