/*
 * Joins the program to an embedded Tcl interpreter and puts two windows on top of it. C++
 * functions are registered as commands under ::kelvo::builtin, and a start-up script wraps them in
 * ordinary procedures, which the editor can therefore list, show and redefine. Console and editor
 * both reach the interpreter through programInterp, which builds it on first use. Text from the
 * editor's fields travels through evalList as separate list words, while console lines are
 * evaluated as script. The console pointer behind consoleWindow() is shared: the script's puts,
 * failed redefinitions and showConsole all consult it.
 */
#include "auxiliary/debugtools.h"

#include "auxiliary/clipdiff.h"
#include "auxiliary/helpwindows.h"
#include "auxiliary/toplevels.h"
#include "diffwin/diffwindow.h"
#include "diffwin/providers.h"
#include "diffwin/sessionops.h"
#include "engine/tclcommands.h"
#include "script/tclinterp.h"
#include "script/tcllist.h"
#include "session/diffsession.h"
#include "startup/globals.h"
#include "startup/preferences.h"
#include "toolkit/panefont.h"
#include "toolkit/scrolled.h"
#include "toolkit/textpane.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <tcl.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kelvo::auxiliary {

using toolkit::TextPane;

namespace {

using Args = std::vector<std::string>;
using Builtin = std::function<std::string(const Args &)>;

// Thrown by a builtin to fail with a message for the script. runBuiltin turns it into a Tcl error,
// so the text should read well in the console.
struct CommandError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The one C entry point behind the builtins: `data` is the heap-allocated Builtin that
// defineBuiltin attached to the command.
int runBuiltin(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    const Builtin &fn = *static_cast<Builtin *>(data);
    Args args;
    // Starts at 1 because objv[0] is the command's own name, so a builtin's a[0] is its first real
    // argument.
    for (int i = 1; i < objc; ++i)
        args.emplace_back(Tcl_GetString(objv[i]));
    // A C++ exception must not unwind through Tcl's C frames, so it is caught here and handed on
    // as TCL_ERROR with its message as the result. A script can then handle it with catch.
    try {
        const std::string result = fn(args);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(result.data(), int(result.size())));
        return TCL_OK;
    } catch (const std::exception &e) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
        return TCL_ERROR;
    }
}

// Tcl calls this when the command is deleted or replaced, or its interpreter goes away, which
// frees the copy made in defineBuiltin.
void deleteBuiltin(ClientData data)
{
    delete static_cast<Builtin *>(data);
}

// The command owns a heap copy of `fn`, because the function must outlive this call for as long as
// scripts can invoke it.
void defineBuiltin(Tcl_Interp *interp, const std::string &name, Builtin fn)
{
    Tcl_CreateObjCommand(interp, ("::kelvo::builtin::" + name).c_str(), runBuiltin,
                         new Builtin(std::move(fn)), deleteBuiltin);
}

// Both bounds are inclusive and exclude the command name. For Pref (1 to 2), `Pref a b c` passes
// three arguments and fails with: wrong # args: should be "Pref key ?value?". The message follows
// Tcl's own wording.
void arity(const Args &args, size_t min, size_t max, const char *usage)
{
    if (args.size() < min || args.size() > max)
        throw CommandError(std::string("wrong # args: should be \"") + usage + "\"");
}

// Looks the name up afresh on each call, so a script holding the name of a window no longer in the
// list gets an error rather than a stale pointer.
diffwin::DiffWindow &windowNamed(const std::string &name)
{
    for (diffwin::DiffWindow *w : diffwin::diffWindows())
        if (w->nameString() == name)
            return *w;
    throw CommandError("no window \"" + name + "\"");
}

// An operation that has not been set is reported before the window is looked up, so "not
// available" wins even when the name is wrong too.
void runOp(const diffwin::WindowOp &op, const std::string &window)
{
    if (!op)
        throw CommandError("not available");
    op(windowNamed(window));
}

// A null window becomes an empty string, which is what the script then receives as the result.
std::string nameOf(QWidget *w)
{
    return w ? w->objectName().toStdString() : std::string();
}

// Returns a reference to the pointer itself, so that showConsole can store a new window in it and
// the destroyed handler can reset it. Null means that no console exists.
ConsoleWindow *&consoleWindow()
{
    static ConsoleWindow *console = nullptr;
    return console;
}

// These commands form the inner layer. Scripts normally call the procedures of kProgramScript,
// which pass their arguments on, so redefining such a procedure in the editor leaves the builtin
// below it untouched.
void defineBuiltins(Tcl_Interp *interp)
{
    using diffwin::providers;
    defineBuiltin(interp, "newDiff", [](const Args &a) {
        arity(a, 2, 2, "newDiff file1 file2");
        diffwin::DiffWindow *w = diffwin::newDiff(a[0], a[1]);
        return w ? w->nameString() : std::string();
    });
    defineBuiltin(interp, "makeDiffWin", [](const Args &a) {
        arity(a, 0, 0, "makeDiffWin");
        diffwin::DiffWindow *w = diffwin::makeDiffWin();
        w->show();
        return w->nameString();
    });
    defineBuiltin(interp, "windows", [](const Args &a) {
        arity(a, 0, 0, "windows");
        // Merged as a Tcl list, so a script can loop over the names with foreach whatever
        // characters they contain.
        return script::mergeList(startup::globals().diffWindows);
    });
    defineBuiltin(interp, "doDiff", [](const Args &a) {
        arity(a, 1, 1, "doDiff window");
        runOp(providers().comparison.runComparison, a[0]);
        return std::string();
    });
    defineBuiltin(interp, "redoDiff", [](const Args &a) {
        arity(a, 1, 1, "redoDiff window");
        runOp(providers().comparison.rerunComparison, a[0]);
        return std::string();
    });
    defineBuiltin(interp, "cleanupAndExit", [](const Args &a) {
        arity(a, 1, 1, "cleanupAndExit window");
        if (!providers().windows.closeWindow)
            throw CommandError("not available");
        // The name goes on as typed, without windowNamed, so that the word "all" gets through as
        // well as a window's name.
        providers().windows.closeWindow(a[0]);
        return std::string();
    });
    defineBuiltin(interp, "Pref", [](const Args &a) {
        arity(a, 1, 2, "Pref key ?value?");
        // With a value, the preference is set first and then read back, so both forms of the
        // command return what is now stored.
        if (a.size() == 2)
            startup::Pref().set(a[0], a[1]);
        return startup::Pref().get(a[0]);
    });
    defineBuiltin(interp, "sessionField", [](const Args &a) {
        arity(a, 2, 3, "sessionField window key ?value?");
        diffwin::DiffWindow &w = windowNamed(a[0]);
        if (a.size() == 3) {
            session::setSessionField(w.session(), a[1], a[2]);
            // The window is told after the field is written and before the result is read, so the
            // value returned is the one in force after the change.
            w.sessionChanged();
        }
        // A key without a value gives an empty string, not an error.
        return session::sessionField(w.session(), a[1]).value_or("");
    });
    // The builtins without an arity check ignore their arguments. The procedures wrapping them are
    // declared with an empty argument list, so Tcl rejects extra words there.
    defineBuiltin(interp, "makeClipDiffWin", [](const Args &) { return nameOf(makeClipDiffWin()); });
    defineBuiltin(interp, "makeHelpWin", [](const Args &) { return nameOf(makeHelpWin()); });
    defineBuiltin(interp, "makeDocWin", [](const Args &a) {
        arity(a, 1, 1, "makeDocWin file");
        return nameOf(makeDocWin(a[0]));
    });
    defineBuiltin(interp, "makeAboutWin", [](const Args &) { return nameOf(makeAboutWin()); });
    defineBuiltin(interp, "makeTutorialWin",
                  [](const Args &) { return nameOf(makeTutorialWin()); });
    defineBuiltin(interp, "ProcEditor", [](const Args &) { return nameOf(ProcEditor()); });
    defineBuiltin(interp, "consoleWrite", [](const Args &a) {
        arity(a, 2, 2, "consoleWrite channel text");
        // Without a console the text is dropped here. Nothing is lost, as the script's puts goes
        // on to call Tcl's original puts afterwards. Text for stderr gets the "error" tag and thus
        // its colour.
        if (ConsoleWindow *c = consoleWindow())
            c->write(QString::fromStdString(a[1]), a[0] == "stderr" ? "error" : "");
        return std::string();
    });
}

// The program's procedures: each command it offers to scripts, and the debugging helpers.
constexpr const char *kProgramScript = R"tcl(
namespace eval ::kelvo {}

proc newDiff {file1 file2} { ::kelvo::builtin::newDiff $file1 $file2 }
proc makeDiffWin {} { ::kelvo::builtin::makeDiffWin }
proc windows {} { ::kelvo::builtin::windows }
proc doDiff {window} { ::kelvo::builtin::doDiff $window }
proc redoDiff {window} { ::kelvo::builtin::redoDiff $window }
proc cleanupAndExit {window} { ::kelvo::builtin::cleanupAndExit $window }
proc Pref {key args} { ::kelvo::builtin::Pref $key {*}$args }
proc sessionField {window key args} { ::kelvo::builtin::sessionField $window $key {*}$args }
proc makeClipDiffWin {} { ::kelvo::builtin::makeClipDiffWin }
proc makeHelpWin {} { ::kelvo::builtin::makeHelpWin }
proc makeDocWin {file} { ::kelvo::builtin::makeDocWin $file }
proc makeAboutWin {} { ::kelvo::builtin::makeAboutWin }
proc makeTutorialWin {} { ::kelvo::builtin::makeTutorialWin }
proc ProcEditor {} { ::kelvo::builtin::ProcEditor }

foreach cmd {diffFiles diffLists diffStrings diffStrings2 compareFiles compareBlocks CompareLines} {
    proc $cmd {args} "::kelvo::engine::$cmd {*}\$args"
}
unset cmd

# puts to the standard channels shows in the console too.
rename ::puts ::kelvo::builtin::puts
proc puts {args} {
    set words $args
    set newline 1
    if {[lindex $words 0] eq "-nonewline"} {
        set newline 0
        set words [lrange $words 1 end]
    }
    set channel stdout
    if {[llength $words] == 2} {
        set channel [lindex $words 0]
    }
    if {[llength $words] in {1 2} && $channel in {stdout stderr}} {
        ::kelvo::builtin::consoleWrite $channel \
            "[lindex $words end][expr {$newline ? "\n" : ""}]"
    }
    ::kelvo::builtin::puts {*}$args
}

# debugTR: every step of a procedure on standard output.
proc debugTR {name} {
    trace add execution $name {enter leave enterstep leavestep} ::kelvo::traceStep
}
proc ::kelvo::traceStep {command args} {
    set frame [info frame -2]
    set line [expr {[dict exists $frame line] ? [dict get $frame line] : "?"}]
    switch -- [lindex $args end] {
        enter     { puts "Line $line Enter: '$command'" }
        leave     { puts "Leave: '[lindex $args 1]'" }
        enterstep { puts "Line $line Enterstep: '$command'" }
        leavestep { puts "Leavestep: '[lindex $args 1]'" }
    }
}

# The procedure editor's look-ups, made from the global namespace.
proc ::kelvo::globEscape {s} { string map {\\ \\\\ * \\* ? \\? [ \\[ ] \\]} $s }
proc ::kelvo::procMatches {name} {
    set pattern [::kelvo::globEscape $name]
    set found [namespace eval :: [list info procs $pattern]]
    if {[llength $found] == 0 && $name ne ""} {
        set found [namespace eval :: [list info procs $pattern*]]
        if {[string match ::* $name]} {
            set ns [namespace qualifiers $name]
            if {$ns eq ""} { set ns :: }
            catch {
                lappend found {*}[namespace eval :: [list namespace children $ns \
                    "[::kelvo::globEscape [namespace tail $name]]*"]]
            }
        }
    }
    lsort -dictionary -unique $found
}
proc ::kelvo::procArgs {name} {
    namespace eval :: [list apply {{name} {
        set out {}
        foreach a [info args $name] {
            if {[info default $name $a value]} {
                lappend out [list $a $value]
            } else {
                lappend out $a
            }
        }
        return $out
    }} $name]
}
proc ::kelvo::procBody {name} { namespace eval :: [list info body $name] }
proc ::kelvo::redefine {name arglist body} {
    uplevel #0 [list proc $name $arglist [string trimright $body]]
}
)tcl";

// Runs one command given as separate words. mergeList quotes them, so a field holding `a b; exit`
// stays a single argument and is not run as script. On failure the return value is the error
// message; pass `ok` where the two must be told apart.
std::string evalList(const std::vector<std::string> &words, bool *ok = nullptr)
{
    const script::EvalResult r = programInterp().eval(script::mergeList(words));
    if (ok)
        *ok = r.ok;
    return r.value;
}

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

} // namespace

// The static pointer is set once and the interpreter is not deleted, so the reference stays good
// until the program ends. Nothing run inside the initialiser may call programInterp again, since
// re-entering the initialisation of a local static is undefined. The script therefore only defines
// procedures and does not call ProcEditor, for example.
script::Interp &programInterp()
{
    static script::Interp *interp = [] {
        script::initializeTcl();
        auto *i = new script::Interp(script::Interp::Kind::Full);
        engine::registerTclCommands(i->raw(), "::kelvo::engine");
        i->eval("namespace eval ::kelvo::builtin {}");
        defineBuiltins(i->raw());
        const script::EvalResult r = i->eval(kProgramScript);
        // The script is built into the program, so an error in it is a programming mistake. As the
        // exception leaves the static uninitialised, the next call would build the interpreter
        // again.
        if (!r.ok)
            throw std::logic_error("the program's procedures do not load: " + r.value);
        return i;
    }();
    return *interp;
}

// ---- console ----------------------------------------------------------------------------------

ConsoleWindow::ConsoleWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(".console");
    setWindowTitle(QStringLiteral("Kelvo Console"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(2, 2, 2, 2);
    m_output = new TextPane;
    m_output->setObjectName("output");
    m_output->setFont(toolkit::myfont());
    m_output->setWidthInChars(80);
    m_output->setHeightInLines(24);
    m_output->setPolicy(TextPane::Policy::None);
    m_output->setTagForeground("error", QColor("#cc0000"));
    m_output->setTagForeground("command", QColor("#00008b"));
    // The stretch of 1 gives all extra height to the output, while the entry keeps its single
    // line.
    box->addWidget(toolkit::Scroll(QStringLiteral("both"), m_output, this).frame, 1);
    m_entry = new QLineEdit(this);
    m_entry->setObjectName("entry");
    m_entry->setFont(toolkit::myfont());
    m_entry->installEventFilter(this);
    box->addWidget(m_entry);
    toolkit::followPaneFont(this, [this](const QFont &f) {
        m_output->setFont(f);
        m_entry->setFont(f);
    });
    connect(m_entry, &QLineEdit::returnPressed, this, [this] {
        const QString line = m_entry->text();
        // Emptied before submit, because the command runs to its end inside that call and may open
        // windows or print; the entry is then already free for the next line.
        m_entry->clear();
        submit(line);
    });
    write(QStringLiteral("Kelvo's script interpreter. [info procs] lists its procedures.\n"));
}

// Appends and then scrolls to the end, so the newest output stays in view. An empty tag means
// plain text.
void ConsoleWindow::write(const QString &text, const QString &tag)
{
    m_output->append(text, tag.isEmpty() ? QStringList() : QStringList{tag});
    m_output->see(m_output->endPos());
}

// Collects lines until Tcl sees a complete command. Typing `proc f {} {` echoes with "% " and
// waits because a brace is open; typing `}` then echoes with "> " and both lines are evaluated
// together. The echo comes first because the prompt depends on m_pending before this line is
// added.
void ConsoleWindow::submit(const QString &line)
{
    write((m_pending.isEmpty() ? QStringLiteral("% ") : QStringLiteral("> ")) + line +
              QLatin1Char('\n'),
          QStringLiteral("command"));
    m_pending += line + QLatin1Char('\n');
    const QByteArray script = m_pending.toUtf8();
    if (!Tcl_CommandComplete(script.constData()))
        return;
    // Cleared before the evaluation, so that the next line starts a new command whatever this one
    // does or returns.
    m_pending.clear();
    const QString command = QString::fromUtf8(script).trimmed();
    if (!command.isEmpty()) {
        // A repeated command moves to the end instead of appearing twice. A command of several
        // lines is one history entry.
        m_history.removeAll(command);
        m_history.append(command);
    }
    // One past the newest entry stands for the empty line, so the first Up shows the command just
    // run.
    m_historyAt = int(m_history.size());
    const script::EvalResult r = programInterp().eval(script.toStdString());
    if (!r.value.empty())
        write(qs(r.value) + QLatin1Char('\n'), r.ok ? QString() : QStringLiteral("error"));
}

// Up and Down walk the history, clamped to 0 and its size. With three entries the position starts
// at 3: Up gives 2, the newest, and Down returns to 3, which empties the field. Further Up presses
// at 0 stay on the oldest.
bool ConsoleWindow::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == m_entry && e->type() == QEvent::KeyPress && !m_history.isEmpty()) {
        const int key = static_cast<QKeyEvent *>(e)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            m_historyAt = std::clamp(m_historyAt + (key == Qt::Key_Up ? -1 : 1), 0,
                                     int(m_history.size()));
            m_entry->setText(m_historyAt < m_history.size() ? m_history[m_historyAt] : QString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

// The interpreter is built first, so a failure there leaves no half-usable console. Closing the
// window merely hides it, as delete-on-close is not set, so output and history return on the next
// call.
ConsoleWindow *showConsole()
{
    programInterp();
    ConsoleWindow *&console = consoleWindow();
    if (!console) {
        console = new ConsoleWindow;
        // Resets the shared pointer when the window is destroyed; otherwise the next puts would
        // write to a deleted object.
        QObject::connect(console, &QObject::destroyed, [] { consoleWindow() = nullptr; });
    }
    console->show();
    console->raise();
    console->activateWindow();
    console->entry()->setFocus(Qt::ActiveWindowFocusReason);
    return console;
}

// ---- procedure editor ------------------------------------------------------------------------------

QStringList procMatches(const QString &typed)
{
    // The script tries the name literally, with glob characters escaped, and falls back to a
    // prefix search only if that finds nothing. Typing "new" thus offers newDiff among others,
    // while "newDiff" finds just itself. An evaluation error or an unreadable list gives no
    // matches.
    bool ok = false;
    const std::string list = evalList({"::kelvo::procMatches", typed.toStdString()}, &ok);
    QStringList out;
    if (!ok)
        return out;
    for (const std::string &s : script::splitList(list).value_or(std::vector<std::string>{}))
        out << qs(s);
    return out;
}

ProcEditorWindow::ProcEditorWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(".proceditor");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Proc Editor"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(2, 2, 2, 2);
    m_name = new QComboBox(this);
    m_name->setObjectName("proc");
    m_name->setEditable(true);
    // Pressing Enter must not add the typed text to the list, which holds only what procMatches
    // found.
    m_name->setInsertPolicy(QComboBox::NoInsert);
    // Qt's built-in completer is turned off because lookUp does the completing and would compete
    // with it over the text and selection.
    m_name->setCompleter(nullptr);
    m_name->setMinimumContentsLength(30);
    m_name->lineEdit()->installEventFilter(this);
    m_args = new QLineEdit(this);
    m_args->setObjectName("args");
    grid->addWidget(new QLabel(QStringLiteral("Proc"), this), 0, 0);
    grid->addWidget(m_name, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Args"), this), 1, 0);
    grid->addWidget(m_args, 1, 1);
    m_body = new TextPane;
    m_body->setObjectName("body");
    m_body->setFont(toolkit::myfont());
    m_body->setWidthInChars(80);
    m_body->setHeightInLines(30);
    m_body->setPolicy(TextPane::Policy::All);
    m_body->setUndoEnabled(true);
    grid->addWidget(toolkit::Scroll(QStringLiteral("y"), m_body, this).frame, 2, 0, 1, 2);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(1, 1);
    auto *buttons = new QHBoxLayout;
    auto *redefine = new QPushButton(QStringLiteral("Redefine"), this);
    redefine->setObjectName("redefine");
    auto *disas = new QPushButton(QStringLiteral("Disas"), this);
    disas->setObjectName("disas");
    buttons->addWidget(redefine);
    buttons->addWidget(disas);
    buttons->addStretch(1);
    grid->addLayout(buttons, 3, 0, 1, 2);
    connect(redefine, &QPushButton::clicked, this, &ProcEditorWindow::redefine);
    connect(disas, &QPushButton::clicked, this, &ProcEditorWindow::disassemble);
    // textActivated reports a choice made by the user, not changes made by code, so filling the
    // list in lookUp does not load a procedure by this path.
    connect(m_name, &QComboBox::textActivated, this, &ProcEditorWindow::load);
}

bool ProcEditorWindow::eventFilter(QObject *watched, QEvent *e)
{
    // A key that types a visible character into the name looks the name up once it is typed.
    if (watched == m_name->lineEdit() && e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        const QString text = k->text();
        // Backspace and Delete do not count as visible, so an erased ending is not completed again
        // at once. Ctrl and Alt shortcuts pass through as usual.
        const bool visible = !text.isEmpty() && text[0].isPrint() &&
                             !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        if (visible) {
            // Delivers the key straight to the field, since sending it through the application
            // would bring it back to this filter. lookUp then sees the text with the new
            // character, and returning true keeps that character from being typed twice.
            static_cast<QObject *>(m_name->lineEdit())->event(e);
            lookUp(m_name->lineEdit()->text());
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void ProcEditorWindow::lookUp(const QString &typed)
{
    const QStringList matches = procMatches(typed);
    // Clearing and refilling the list changes the current item, which would otherwise emit signals
    // for states the user never chose.
    const QSignalBlocker block(m_name);
    m_name->clear();
    m_name->addItems(matches);
    QLineEdit *edit = m_name->lineEdit();
    // Refilling the box also overwrites its edit field, so the typed text is put back before any
    // completion is applied.
    edit->setText(typed);
    if (matches.isEmpty()) {
        m_args->clear();
        m_body->clear();
        return;
    }
    const QString &first = matches.front();
    if (first != typed) {
        edit->setText(first);
        if (first.startsWith(typed))
            edit->setSelection(int(typed.size()), int(first.size() - typed.size()));
    }
    load(first);
}

// Fills both fields from the interpreter's current definition. Arguments with defaults come as
// pairs: a procedure declared with {a {b 2}} shows `a {b 2}`, which redefine can pass back
// unchanged.
void ProcEditorWindow::load(const QString &name)
{
    bool ok = false;
    const std::string args = evalList({"::kelvo::procArgs", name.toStdString()}, &ok);
    if (!ok) { // a namespace, or no procedure of that name
        m_args->clear();
        m_body->clear();
        return;
    }
    m_args->setText(qs(args));
    m_body->clear();
    m_body->append(qs(evalList({"::kelvo::procBody", name.toStdString()})));
    // Loading is not an edit: without this, undo could step back past the loaded body.
    m_body->clearUndo();
}

// Defines the procedure at global level under the name now in the field, so changing the name
// first makes a new procedure and leaves the old one. Trailing white space of the body is trimmed
// by the script. An error, such as a malformed argument list, is written to the console if one
// exists.
void ProcEditorWindow::redefine()
{
    bool ok = false;
    const std::string error = evalList({"::kelvo::redefine", m_name->currentText().toStdString(),
                                        m_args->text().toStdString(),
                                        m_body->text().toStdString()},
                                       &ok);
    if (!ok)
        if (ConsoleWindow *c = consoleWindow())
            c->write(qs(error) + QLatin1Char('\n'), QStringLiteral("error"));
}

QWidget *ProcEditorWindow::disassemble()
{
    // The previous listing is retired before the new window takes over its object name, by which
    // findTopLevel looks it up.
    retireTopLevel(findTopLevel(".proceditor.disas"));
    // As a child of the editor the listing is destroyed along with it, while Qt::Window still
    // makes it a window of its own.
    auto *w = new QWidget(this, Qt::Window);
    w->setObjectName(".proceditor.disas");
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(QStringLiteral("Proc Editor Disassemble"));
    auto *box = new QVBoxLayout(w);
    box->setContentsMargins(2, 2, 2, 2);
    auto *text = new TextPane;
    text->setObjectName("text");
    text->setFont(toolkit::myfont());
    text->setWidthInChars(80);
    text->setHeightInLines(30);
    text->setPolicy(TextPane::Policy::None);
    box->addWidget(toolkit::Scroll(QStringLiteral("y"), text, w).frame);
    // No `ok` is asked for: if the name is not a procedure, Tcl's error message appears in the
    // window in place of the listing.
    text->append(qs(evalList({"::tcl::unsupported::disassemble", "proc",
                              m_name->currentText().toStdString()})));
    w->show();
    return w;
}

// An editor already open is retired first, so its unsaved edits are not carried over to the new
// one.
ProcEditorWindow *ProcEditor()
{
    programInterp();
    retireTopLevel(findTopLevel(".proceditor"));
    auto *w = new ProcEditorWindow;
    w->show();
    w->raise();
    w->activateWindow();
    w->nameBox()->setFocus(Qt::ActiveWindowFocusReason);
    return w;
}

// Runs the script's procedure of the same name, which attaches ::kelvo::traceStep to the traced
// one. Its lines go through the replaced puts and so reach the console as well as standard output.
std::string debugTR(const std::string &proc)
{
    bool ok = false;
    const std::string r = evalList({"debugTR", proc}, &ok);
    return ok ? std::string() : r;
}

} // namespace kelvo::auxiliary
