/*
 * Fills the diff window's provider table with callbacks into this folder, so the diff window can
 * open these windows and search its panes without calling them by name. The menu callbacks create
 * their window only when invoked, while the bindWindow callback sets up searching in the diff
 * window passed to it.
 */
#include "auxiliary/install.h"

#include "auxiliary/clipdiff.h"
#include "auxiliary/debugtools.h"
#include "auxiliary/helpwindows.h"
#include "auxiliary/registry.h"
#include "auxiliary/textsearch.h"
#include "archive/appfiles.h"
#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "engine/diff.h"
#include "session/locate.h"
#include "toolkit/textpane.h"

#include <QLabel>
#include <QPointer>

namespace kelvo::auxiliary {

void install(diffwin::Providers &p)
{
    p.search.fillMenu = [](diffwin::DiffWindow &w, QMenu *menu) {
        TextSearch::instance().searchMenu(menu, &w);
    };
    p.bindWindow.push_back([](diffwin::DiffWindow &w) {
        // The status callback may outlive the label; QPointer turns null when the label is
        // destroyed, and the text is then dropped.
        QPointer<QLabel> label(w.widgets().isearchLabel);
        SearchFlags flags;
        flags.status = [label](const QString &text) {
            if (label)
                label->setText(text);
        };
        for (toolkit::TextPane *pane : {w.widgets().wDiff1, w.widgets().wDiff2})
            if (pane)
                TextSearch::instance().enableSearch(pane, flags);
    });

    p.help.showGeneral = [] { makeHelpWin(); };
    p.help.showTutorial = [] { makeTutorialWin(); };
    p.help.showAbout = [] { makeAboutWin(); };
    p.help.showDocument = [](const std::string &file) { makeDocWin(file); };

    p.tools.openClipboardWindow = [] { makeClipDiffWin(); };
    // Without a system registry the entry is left untouched.
    if (systemRegistry())
        p.tools.openRegistryWindow = [] {
            // The editor is looked up at each opening, not at installation; an empty command gives
            // an empty path and thus no editor entry.
            const session::EditorCommand &editor = session::editorCommand();
            makeRegistryWin(systemRegistry(), registryCommand(archive::executablePath()),
                            editor.empty() ? std::string() : editor.front());
        };

    p.debug.editProcedures = [] { ProcEditor(); };
    p.debug.showConsole = [] { showConsole(); };
    p.debug.switchEngine = [] { engine::useReferenceImplementation(true); };
}

} // namespace kelvo::auxiliary
