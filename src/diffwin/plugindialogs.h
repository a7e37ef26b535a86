#pragma once

// The plugin feature on the window side: a run's inputs preprocessed by the window's plugin and
// put back afterwards, the command-line plugin handed to new windows, the plugin dialog
// ("Plugins..." of the Options menu) and the plugin source viewer.

#include "diffwin/sessiontypes.h"
#include "plugins/pluginfiles.h"

#include <QString>

#include <map>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace kelvo::diffwin {

class DiffWindow;

// preparePlugin: both inputs of the coming run preprocessed by the session's plugin (the
// instance in `plugin`, which must be set). A side whose plugin result is true shows and
// compares the plugin's output: its file is kept in leftFileBak/rightFileBak while
// leftFile/rightFile name the output. A false result leaves the file shown and compares the
// output, named in leftFileDiff/rightFileDiff. The plugin sees in ::argv the program's
// arguments followed by the session's pluginargv. Outputs are temporary files of the process.
// Throws std::runtime_error (plugins::PluginError) with the plugin's message; the session is
// then as it was.
void preparePlugin(DiffSession &session, const std::string &window);
// The window's run: editing switched off on both sides first (the panes may show plugin
// output), then the above.
void preparePlugin(DiffWindow &window);
// cleanupPlugin: the user's files back in leftFile/rightFile; the four fields above removed.
void cleanupPlugin(DiffSession &session);
void cleanupPlugin(DiffWindow &window);

// A new window opened with the command line's plugin shares its instance.
void adoptDefaultPlugin(DiffWindow &window);

// The plugin fields of the directory comparison (the record of the window ".dirdiff"): at
// first the command line's plugin, later what its plugin dialog applies:
//   EditPrefPlugins(dirWindow, ".dirdiff", dirdiffPluginSession(), true);
DiffSession &dirdiffPluginSession();

// EditPrefPlugins: the plugin dialog "<window>.prefplugin" (an existing one is replaced) over
// the plugin fields of `session`, which must outlive `parent`. In directory mode only plugins
// that can compare files are offered. Applying makes the chosen plugin's instance (or none)
// the session's for its next run; applying does not start one. Returns the dialog, shown.
QDialog *EditPrefPlugins(QWidget *parent, const QString &window, DiffSession &session,
                         bool directoryMode = false);
QDialog *EditPrefPlugins(DiffWindow &window);

// ShowPlugin: the source of a plugin in the window "<parent's name>.plugin" (reused when it
// is open), comments coloured. Nothing happens (nullptr) for a name that is not found.
QWidget *ShowPlugin(QWidget *parent, const std::string &name);

// The pluginargv of a dialog's settings: in declaration order, each flag that is on, and each
// option with a value followed by it. `values` maps option names to "1"/"0" for flags and to
// the text for options.
std::vector<std::string> pluginArguments(const std::vector<plugins::PluginOption> &declared,
                                         const std::map<std::string, std::string> &values);

} // namespace kelvo::diffwin
