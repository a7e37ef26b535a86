#pragma once

// Tools for the program's developers, reached from the "Debug" menu of a diff window: the
// program's script interpreter with its console and a procedure editor, and a tracing aid.
//
// The program interpreter is a full Tcl interpreter made on first use. The commands the
// program offers to scripts are procedures in it, so that the console can call them and the
// procedure editor can show and redefine them:
//   newDiff file1 file2        a new window comparing two files; returns its name
//   makeDiffWin                an empty diff window
//   windows                    the program's windows
//   doDiff window, redoDiff window, cleanupAndExit window|all
//   Pref key ?value?           a preference, read or written
//   sessionField window key ?value?
//   makeClipDiffWin, makeHelpWin, makeDocWin file, makeAboutWin, makeTutorialWin, ProcEditor
//   diffFiles, diffLists, diffStrings, diffStrings2, compareFiles, compareBlocks, CompareLines
//   debugTR proc               traces a procedure's execution on standard output
// "puts" to stdout or stderr also shows in the console while it is open.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <string>

namespace kelvo::script {
class Interp;
}
namespace kelvo::toolkit {
class TextPane;
}

class QComboBox;
class QLineEdit;

namespace kelvo::auxiliary {

script::Interp &programInterp();

// The console ".console": commands typed into its entry are evaluated in the program
// interpreter; their results, errors and what they print appear above it.
class ConsoleWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ConsoleWindow(QWidget *parent = nullptr);
    void write(const QString &text, const QString &tag = {});
    // Evaluates one line typed into the entry (an incomplete command waits for more lines).
    void submit(const QString &line);
    toolkit::TextPane *output() const { return m_output; }
    QLineEdit *entry() const { return m_entry; }

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    toolkit::TextPane *m_output = nullptr;
    QLineEdit *m_entry = nullptr;
    QString m_pending; // lines of a command not complete yet
    QStringList m_history;
    int m_historyAt = 0;
};

// Shows the console (made on first use).
ConsoleWindow *showConsole();

// The procedure editor ".proceditor" (recreated when it exists).
class ProcEditorWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ProcEditorWindow(QWidget *parent = nullptr);
    QComboBox *nameBox() const { return m_name; }
    QLineEdit *argsEntry() const { return m_args; }
    toolkit::TextPane *body() const { return m_body; }

    // What typing a visible character into the name field does once the field shows `typed`:
    // the matches become the list, the first one completes the name (its added part selected)
    // and is loaded.
    void lookUp(const QString &typed);
    void load(const QString &name);
    void redefine();
    QWidget *disassemble();

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    QComboBox *m_name = nullptr;
    QLineEdit *m_args = nullptr;
    toolkit::TextPane *m_body = nullptr;
};

ProcEditorWindow *ProcEditor();

// The procedures (and, for a name beginning with "::", namespaces) that the editor offers for a
// typed name, in dictionary order.
QStringList procMatches(const QString &typed);

// debugTR: traces the procedure on standard output. Returns an error message, empty on success.
std::string debugTR(const std::string &proc);

} // namespace kelvo::auxiliary
