/*
 * Gives start-up its window operations: it creates the Qt application on demand, fills the shared
 * provider table with the features' functions, and opens, finds and closes windows by name.
 * Start-up holds only names; a diff window's name is turned back into a window on each call.
 * Comparisons are queued on the event loop, so they run once exec() has entered it. The list of
 * registered names in the globals decides how long the process lives: when a close empties it,
 * temporary files are cleared and the loop is told to stop.
 */
#include "app/host.h"

#include "archive/appfiles.h"
#include "auxiliary/clipdiff.h"
#include "auxiliary/helpwindows.h"
#include "auxiliary/install.h"
#include "dirdiff/window/compareview.h"
#include "dirdiff/window/dirdiffwindow.h"
#include "dirdiff/treereport.h"
#include "session/locate.h"
#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "diffwin/openfiles.h"
#include "diffwin/plugindialogs.h"
#include "diffwin/preprocessdialog.h"
#include "plugins/pluginhost.h"
#include "diffwin/printing.h"
#include "diffwin/revcommands.h"
#include "diffwin/sessionops.h"
#include "rev/detect.h"
#include "rev/error.h"
#include "rev/git.h"
#include "session/diffsession.h"
#include "session/tempfiles.h"
#include "engine/diff.h"
#include "merge/install.h"
#include "merge/mergewindow.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "startup/remotecontrol.h"
#include "toolkit/dialogs.h"
#include "toolkit/display.h"

#include <QApplication>
#include <QSaveFile>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace kelvo::app {

using diffwin::DiffWindow;
using diffwin::diffWindows;
using diffwin::providers;

using startup::globals;

namespace {

// Null stands for a name that no open diff window has. The host methods below then do nothing or
// return an empty string, so a stale name does no harm.
DiffWindow *findWindow(const std::string &name)
{
    for (DiffWindow *w : diffWindows())
        if (w->nameString() == name)
            return w;
    return nullptr;
}

// kelvoRegisterToplevel: a window that keeps the process alive.
void kelvoRegisterToplevel(const std::string &window)
{
    // Holds names, not pointers, and each name once: registering "a" twice leaves one entry.
    // cleanupAndExit ends the program when this list runs empty.
    auto &list = globals().diffWindows;
    if (std::find(list.begin(), list.end(), window) == list.end())
        list.push_back(window);
}

// cleanupAndExit: closes one registered window, or with "all" ends the program. When the
// last registered window is gone, temporary files are removed and the event loop ends.
// Whether the windows that are about to go may lose what was not saved in them.
bool mayClose(const std::string &window)
{
    // Either check may be unset, which counts as consent.
    const auto &edits = providers().editing.confirmClose;
    const auto &merge = providers().merge.confirmClose;
    for (DiffWindow *w : diffWindows()) {
        // "all" asks about each diff window, a name only about the window that bears it. A
        // registered name that belongs to no diff window passes without a question.
        if (window != "all" && w->nameString() != window)
            continue;
        // The first refusal ends the search, so later windows are not asked. The merge check runs
        // only after the edit check has agreed.
        if ((edits && !edits(*w)) || (merge && !merge(*w)))
            return false;
    }
    return true;
}

void cleanupAndExit(const std::string &window)
{
    // Asked before anything is changed: after a refusal the list and the windows are as they were.
    if (!mayClose(window))
        return;
    auto &list = globals().diffWindows;
    // "all" skips the removal of single windows and goes straight to the clean-up and the exit.
    if (window != "all") {
        try {
            list.erase(std::remove(list.begin(), list.end(), window), list.end());
            // A registered name without a diff window is only taken off the list; there is nothing
            // to dispose of here.
            if (DiffWindow *w = findWindow(window))
                w->dispose();
        } catch (const std::exception &e) {
            toolkit::Dialogs::instance().ask(
                nullptr, toolkit::Dialogs::Icon::Error, QStringLiteral("Kelvo Error"),
                QStringLiteral("An error occured in the close process.\n%1\n (This is a bug)\n"
                               "Terminating application.")
                    .arg(QString::fromStdString(e.what())),
                toolkit::Dialogs::Buttons::Ok);
            // Emptying the list makes the test below fall through, so a failed close ends the
            // program even if other windows are still registered.
            list.clear();
        }
        // With two registered windows, closing one leaves one name and returns here; closing the
        // other leaves none and goes on to the clean-up and the exit.
        if (!list.empty())
            return;
    }
    session::clearTmp();
    // This only tells the event loop to stop; the status becomes the return value of exec().
    if (QCoreApplication::instance())
        QCoreApplication::exit(globals().exitStatus);
}

// With KELVO_WINDOW_REPORT naming a file, the open windows and their main session fields are
// written there after each comparison, and once start-up has run what it scheduled, so that
// tests of the whole program can see what it opened. It only observes; nothing in the
// program's behaviour depends on it.
const QString &windowReportPath()
{
    // Read from the environment once, at the first call; later changes to the variable have no
    // effect. An empty path turns the report off.
    static const QString path = qEnvironmentVariable("KELVO_WINDOW_REPORT");
    return path;
}

// Builds the whole text anew each time and replaces the previous report, so the file shows the
// latest state and not a history.
void writeWindowReport()
{
    const QString &path = windowReportPath();
    if (path.isEmpty())
        return;
    std::string out;
    for (DiffWindow *w : diffWindows()) {
        out += "window " + w->nameString() + "\n";
        // A field without a value gets no line, so a reader has to look fields up by name and not
        // by position.
        for (const char *field : {"leftFile", "rightFile", "leftOK", "rightOK", "mode",
                                  "patchFile", "conflictFile"})
            if (auto v = session::sessionField(w->session(), field))
                out += std::string("  ") + field + " " + *v + "\n";
        out += "  eqLabel " + w->eqLabel().toStdString() + "\n";
        // 0 is written both for a comparison without differences and for a window that has no
        // change list yet.
        out += "  changes " +
               std::to_string(w->session().changes ? w->session().changes->size() : 0) + "\n";
    }
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a test that polls
    // the path does not see a half-written report.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(out.data(), static_cast<qsizetype>(out.size()));
        file.commit();
    }
}

// The directory comparison's file comparison through its plugin (the command line's unless
// its dialog chose another), when that can compare files: FileCompare reads from the comparison's own readers, which then go on after
// what it read.
dirdiff::FileCompareHook pluginFileCompare()
{
    // The shared pointer is copied into the hook below, which keeps the plugin alive as long as
    // the hook exists, even if the dialog chooses another one meanwhile.
    std::shared_ptr<plugins::PluginInstance> plugin = diffwin::dirdiffPluginSession().plugin;
    if (!plugin || !plugin->capabilities().dir)
        return {};
    return [plugin](dirdiff::ContentReader &r1, dirdiff::ContentReader &r2,
                    const dirdiff::FileInfo &i1, const dirdiff::FileInfo &i2) {
        // Turns a ContentReader into the read function the plugin expects: it reads up to n bytes
        // into a string, copies them to the plugin's buffer and returns their number. The function
        // refers to the reader, so it must not be kept beyond this one comparison.
        auto from = [](dirdiff::ContentReader &r) {
            return [&r](char *buf, size_t n) {
                std::string chunk;
                const size_t got = r.read(n, chunk);
                chunk.copy(buf, got);
                return got;
            };
        };
        // Looked up for each pair of files, so a changed preference applies from the next pair on.
        const bool exact = startup::Pref().get("dir,comparelevel") == "2";
        const plugins::FileCompareResult r = plugin->fileCompare(
            {i1.name, static_cast<long long>(i1.size), from(r1)},
            {i2.name, static_cast<long long>(i2.size), from(r2)}, exact, globals().argv,
            startup::Pref().values());
        // The state's numeric value is the hook's result, so the numbering of that enumeration
        // matters to the directory comparison.
        return static_cast<int>(r.state);
    };
}

// Every feature's operations, in one place.
void installFeatures()
{
    // The table is shared by the whole program. The features install themselves first and the
    // assignments below come after, so for an operation set in both places the one below wins.
    diffwin::Providers &p = providers();
    diffwin::install(p);
    merge::install(p);
    auxiliary::install(p);
    p.windows.registerWindow = [](const std::string &name) { kelvoRegisterToplevel(name); };

    diffwin::RevisionProvider &r = p.revision;
    r.detectSystem = [](const std::string &path, const std::string &preferred) {
        // An empty preference is replaced by "GIT" before detection.
        return rev::detectRevSystem(path, preferred.empty() ? "GIT" : preferred);
    };
    r.enterRevisionMode = [](DiffWindow &w, const std::string &system, const std::string &file) {
        diffwin::enterRevisionMode(w, system, file);
    };
    r.fetchRevisions = [](DiffWindow &w) { diffwin::fetchRevisions(w); };
    r.removeRevisions = [](DiffWindow &w) { diffwin::removeRevisions(w); };
    r.fetchPatch = [](DiffWindow &w) { return diffwin::fetchPatch(w); };
    r.showLog = [](DiffWindow &w) { diffwin::revLog(w); };
    r.revertFile = [](DiffWindow &w) { diffwin::revRevert(w); };
    r.commitFile = [](DiffWindow &w) { diffwin::revCommit(w); };
    // A saved merge result is staged by the same client runner as every other Git command.
    merge::stagingServices().addToIndex = [](const std::string &file) -> std::string {
        // The result is the error text, and an empty string means success. Only rev::Error is
        // turned into text; other exceptions pass through to the caller.
        try {
            rev::GIT::add(file);
            return {};
        } catch (const rev::Error &e) {
            return e.what();
        }
    };
    // Closing from a window takes the same path as ending the program, so the name "all" works
    // here too.
    p.windows.closeWindow = [](const std::string &name) { cleanupAndExit(name); };
    p.tools.openDirectoryWindow = [] {
        if (dirdiff::DirDiffWindow *w = dirdiff::makeDirDiffWin())
            w->show();
    };
    // The tutorial opens the directory window on its two example directories.
    auxiliary::tutorialDirectoryOpener() = [](const std::string &left, const std::string &right) {
        dirdiff::dirdiffState().leftDir = left;
        dirdiff::dirdiffState().rightDir = right;
        dirdiff::makeDirDiffWin()->show();
    };

    p.plugins.preprocessInputs = [](DiffWindow &w) { diffwin::preparePlugin(w); };
    p.plugins.removePreprocessed = [](DiffWindow &w) { diffwin::cleanupPlugin(w); };
    p.plugins.editPlugins = [](DiffWindow &w) { diffwin::EditPrefPlugins(w); };
    p.plugins.editPreprocessing = [](DiffWindow &w) { diffwin::EditPrefPreprocess(w); };
    // Appended and not assigned, so that binding steps already in the list are kept.
    p.bindWindow.push_back([](DiffWindow &w) { diffwin::adoptDefaultPlugin(w); });
    // The function itself is handed over, not its result, so the plugin is looked up when the
    // source is called and not at installation.
    dirdiff::setFileCompareSource(pluginFileCompare);

    if (!windowReportPath().isEmpty()) {
        // Wraps the operation installed so far, so this must stay after the installs. The capture
        // copies the old function before the assignment replaces it; a reference would make the
        // wrapper call itself without end.
        p.comparison.runComparison = [run = p.comparison.runComparison](DiffWindow &w) {
            run(w);
            writeWindowReport();
        };
    }
}

// Messages of the toolkit that say nothing to a user of this program: platform plugins that
// cannot honour a size hint, fonts the system offers without OpenType tables, the runtime
// directory's absence. Everything else the toolkit reports goes to standard error as before.
void quietToolkitMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    static const char *const kHarmless[] = {"propagateSizeHints", "OpenType support missing",
                                            "XDG_RUNTIME_DIR not set"};
    // Debug and info messages are dropped whatever their text.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    // Only warnings are matched against the list; a critical or fatal message with the same words
    // is still printed.
    if (type == QtWarningMsg)
        for (const char *harmless : kHarmless)
            if (text.contains(QLatin1String(harmless)))
                return;
    std::cerr << qPrintable(qFormatLogMessage(type, context, text)) << std::endl;
    if (type == QtFatalMsg)
        std::abort();
}

// Start-up's view of the program's windows. Either init() or registerRemoteControl() creates the
// application, windows are then made and comparisons scheduled, and exec() comes last because it
// judges by what was registered and scheduled before it.
class Host : public startup::WindowHost
{
public:
    explicit Host(char **argv) : m_argv(argv) {}

    void ensureApplication()
    {
        // An application that already exists is used as it is, and m_app then stays empty.
        if (QCoreApplication::instance())
            return;
        // A headless print needs no screen: without a display, or when only printing, the
        // offscreen platform serves.
        const bool noDisplay = qEnvironmentVariableIsEmpty("DISPLAY") &&
                               qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        // A platform set by the user wins. With DISPLAY=":0" and no printing the variable is left
        // alone; with the same display and a print command it becomes "offscreen". It has to be
        // set before the QApplication is constructed, which reads it.
        if ((printing() || noDisplay) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // The toolkit interprets none of the program's arguments.
        static int qtArgc = 1;
        // Static because QApplication keeps referring to the argument count and array for its
        // whole life. Only the program's name is passed on.
        static char *qtArgv[] = {m_argv[0], nullptr};
        // Installed before the application, so that messages from its construction are filtered
        // too.
        qInstallMessageHandler(quietToolkitMessages);
        m_app = std::make_unique<QApplication>(qtArgc, qtArgv);
        // The list of registered windows decides when the program ends, so Qt must not quit by
        // itself when the last visible window closes.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init() override
    {
        if (m_initDone)
            return;
        // Set before the work, so a repeated call returns at once and bindWindow gets its entry
        // only once.
        m_initDone = true;
        ensureApplication();
        globals().diffver = archive::versionString();
        session::locateTmp(globals().tmpdir);
        diffwin::setupPrinting();
        installFeatures();
    }

    int exec() override
    {
        if (printing() && !m_scheduled) {
            // Nothing will be compared, so nothing would ever be printed.
            if (globals().exitStatus == 0)
                std::cerr << "kelvo: cannot print: two files are needed for a comparison\n";
            // This path does not go through cleanupAndExit, so the temporary files are cleared
            // here.
            session::clearTmp();
            return 1;
        }
        // Without a registered window nothing would be left to close and so end the loop; the
        // status is returned without entering it.
        if (globals().diffWindows.empty())
            return globals().exitStatus;
        // Queued behind the comparisons that start-up scheduled.
        if (!windowReportPath().isEmpty())
            QTimer::singleShot(0, qApp, [] { writeWindowReport(); });
        return QApplication::exec();
    }

    void registerRemoteControl() override
    {
        // Makes this work before init() as well as after it.
        ensureApplication();
        m_remote = std::make_unique<startup::RemoteControl>(
            [](const std::string &a, const std::string &b) { diffwin::newDiff(a, b); });
        QString error;
        // A failure to listen is reported and nothing more: the program goes on without remote
        // control.
        if (!m_remote->listen(&error))
            std::cerr << "kelvo: remote control not available: " << error.toStdString() << "\n";
    }

    void useReferenceEngine() override { engine::useReferenceImplementation(true); }

    std::string makeDiffWin() override { return diffwin::makeDiffWin()->nameString(); }

    std::string makeDirDiffWin(const std::string &left, const std::string &right) override
    {
        // The directories reach the new window through this shared state and not as arguments, so
        // they must be set before it is made.
        dirdiff::dirdiffState().leftDir = left;
        dirdiff::dirdiffState().rightDir = right;
        dirdiff::DirDiffWindow *w = dirdiff::makeDirDiffWin();
        if (!w)
            return {}; // a revision could not be mounted: the program ends
        if (!windowReportPath().isEmpty()) {
            // The report names the window and, once the comparison is complete, its rows.
            QObject::connect(w->tree(), &dirdiff::CompareView::comparisonFinished, w, [w] {
                // Same path as writeWindowReport, and each writer replaces the whole file, so the
                // last one to run determines its content.
                QSaveFile file(windowReportPath());
                if (file.open(QIODevice::WriteOnly)) {
                    file.write(dirdiff::treeReport(w->tree()->tree()).c_str());
                    file.commit();
                }
            });
        }
        w->show();
        toolkit::flushDisplay(w);
        return w->objectName().toStdString();
    }
    std::string makeClipDiffWin() override
    {
        return auxiliary::makeClipDiffWin()->objectName().toStdString();
    }

    void showNewWindow(const std::string &name) override
    {
        DiffWindow *w = findWindow(name);
        if (!w)
            return;
        w->show();
        // Drawn before its comparison starts.
        toolkit::flushDisplay(w);
        // Puts the cursor at the end without selecting, so that the tail of a long revision text
        // is visible. Either field may be null.
        for (QLineEdit *e : {w->widgets().rev1, w->widgets().rev2})
            if (e)
                e->end(false);
    }

    std::string sessionField(const std::string &window, const std::string &key) override
    {
        DiffWindow *w = findWindow(window);
        // An unknown window and a field without a value both give an empty string; the caller
        // cannot tell them apart.
        return w ? session::sessionField(w->session(), key).value_or("") : std::string();
    }
    void setSessionField(const std::string &window, const std::string &key,
                         const std::string &value) override
    {
        if (DiffWindow *w = findWindow(window)) {
            session::setSessionField(w->session(), key, value);
            // Called after the field is stored, so that the window sees the new value.
            w->sessionChanged();
        }
    }

    void setSideFile(const std::string &window, bool left, const std::string &file) override
    {
        if (DiffWindow *w = findWindow(window)) {
            session::setSideFile(w->session(), left ? session::Side::Left : session::Side::Right,
                                 file);
            w->sessionChanged();
        }
    }

    void scheduleDoDiff(const std::string &window) override
    {
        DiffWindow *w = findWindow(window);
        if (!w)
            return;
        // Set only for a window that exists; exec() refuses to print when it is still false.
        m_scheduled = true;
        // A zero timer fires once the event loop runs, so the caller returns before the comparison
        // starts. With w as its context, the call is dropped if the window is destroyed first.
        QTimer::singleShot(0, w, [w] {
            if (const auto &run = providers().comparison.runComparison)
                run(*w);
        });
    }
    void enableRedo(const std::string &window) override
    {
        if (DiffWindow *w = findWindow(window))
            diffwin::enableRedo(*w);
    }
    void startConflictDiff(const std::string &window, const std::string &file) override
    {
        if (DiffWindow *w = findWindow(window))
            diffwin::startConflictDiff(*w, file);
    }

    // Without the revision provider no file is under revision control.
    std::string detectRevSystem(const std::string &file, const std::string &preferred) override
    {
        const auto &detect = providers().revision.detectSystem;
        return detect ? detect(file, preferred) : std::string();
    }
    void startRevMode(const std::string &window, const std::string &system,
                      const std::string &file) override
    {
        const auto &enter = providers().revision.enterRevisionMode;
        if (DiffWindow *w = findWindow(window); w && enter)
            enter(*w, system, file);
    }

    bool fileIsDirectory(const std::string &path) override
    {
        return diffwin::FileIsDirectory(path, true);
    }
    void openBoth(const std::string &window) override
    {
        const auto &choose = providers().opening.chooseBoth;
        if (DiffWindow *w = findWindow(window); w && choose)
            choose(*w, false);
    }
    void openLeft(const std::string &window) override
    {
        openOne(window, providers().opening.chooseLeft);
    }
    void openRight(const std::string &window) override
    {
        openOne(window, providers().opening.chooseRight);
    }
    bool askYesNo(const std::string &title, const std::string &message) override
    {
        // Any answer other than "yes" counts as no.
        return toolkit::Dialogs::instance().ask(nullptr, toolkit::Dialogs::Icon::Question,
                                                QString::fromStdString(title),
                                                QString::fromStdString(message),
                                                toolkit::Dialogs::Buttons::YesNo) == u"yes";
    }

private:
    // The presence of the option counts, not its value. ensureApplication() relies on this, so the
    // options must be stored before it is called.
    static bool printing() { return globals().defaultopts.count("printFileCmd") != 0; }

    std::string notAvailable(const std::string &what)
    {
        if (printing()) {
            // No one is there to read a message box: the reason goes to standard error.
            std::cerr << "kelvo: cannot print: " << what << " is not available in this version.\n";
            globals().exitStatus = 1;
            return {};
        }
        toolkit::Dialogs::instance().ask(nullptr, toolkit::Dialogs::Icon::Error,
                                         QStringLiteral("Kelvo Error"),
                                         QString::fromStdString(what + " is not available in "
                                                                       "this version."),
                                         toolkit::Dialogs::Buttons::Ok);
        const std::string w = makeDiffWin();
        showNewWindow(w);
        return w;
    }
    void openOne(const std::string &window, const diffwin::WindowOp &op)
    {
        if (DiffWindow *w = findWindow(window); w && op)
            op(*w);
    }

    // Only the pointer is kept, so the array must outlive the host.
    char **m_argv;
    bool m_initDone = false;
    bool m_scheduled = false; // a comparison was scheduled
    std::unique_ptr<QApplication> m_app;
    // Declared after m_app and therefore destroyed before it, while the application still exists.
    std::unique_ptr<startup::RemoteControl> m_remote;
};

} // namespace

std::unique_ptr<startup::WindowHost> makeWindowHost(char **argv)
{
    // Creates no application yet, so options that affect the choice of platform can still be set
    // after this call.
    return std::make_unique<Host>(argv);
}

} // namespace kelvo::app
