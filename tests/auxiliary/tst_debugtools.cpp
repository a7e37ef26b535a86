// The debug menu and the tools over the program's script interpreter: the procedure editor,
// the console and tracing.

#include "auxfixture.h"

#include "auxiliary/debugtools.h"
#include "diffwin/diffwindow.h"
#include "script/tclinterp.h"
#include "toolkit/textpane.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace kelvo::auxiliary;

namespace {

// Exercises the debug menu, the procedure editor, the console and tracing against the interpreter
// that programInterp() returns. Tests define small procedures through eval(), work on them with a
// tool, and then ask the interpreter or the tool's fields for the outcome. Definitions last from
// one call to the next, so the procedures have names beginning with kelvoTest that stay clear of
// the program's own. Trace output goes to the process's standard output, which captureStdout()
// diverts into a pipe for the last test.
class DebugToolsTest : public kelvo::test::AuxTest
{
protected:
    // Returns the script's value, or the message after "error: " when it fails, so that one string
    // comparison covers both outcomes.
    static std::string eval(const std::string &script)
    {
        const kelvo::script::EvalResult r = programInterp().eval(script);
        return (r.ok ? "" : "error: ") + r.value;
    }
};

TEST_F(DebugToolsTest, DebugMenuInDebugMode)
{
    // The fixture's SetUp switches debug off, so it is switched on here, before the window and its
    // menus are made.
    kelvo::startup::globals().debug = true;
    kelvo::diffwin::DiffWindow *w = kelvo::diffwin::makeDiffWin();
    QMenu *debug = w->actions().debug;
    ASSERT_NE(debug, nullptr);
    // value(0) yields null for an empty menu, which the next check reports, where at(0) would be
    // out of range.
    QAction *edit = debug->actions().value(0);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "&Edit");
    EXPECT_TRUE(edit->isEnabled());
    edit->trigger();
    EXPECT_EQ(kelvo::test::windowsNamed(".proceditor"), 1);
}

TEST_F(DebugToolsTest, TheProgramsCommandsAreProcedures)
{
    EXPECT_EQ(eval("info args newDiff"), "file1 file2");
    // The list is exact: a new global procedure whose name starts with make has to be added here.
    EXPECT_EQ(eval("lsort [info procs make*]"),
              "makeAboutWin makeClipDiffWin makeDiffWin makeDocWin makeHelpWin makeTutorialWin");
    // The short name must give the same result as the engine's qualified command, whatever that
    // result is.
    EXPECT_EQ(eval("diffStrings {a b} {a c}"), eval("::kelvo::engine::diffStrings {a b} {a c}"));
    EXPECT_EQ(eval("Pref fontsize"), kelvo::startup::Pref().get("fontsize"));
    const std::string name = eval("makeDiffWin");
    EXPECT_EQ(name, ".diff0");
    // Given a value, the command answers with the field's new content. The next line takes the
    // failing path, where the window name is unknown.
    EXPECT_EQ(eval("sessionField .diff0 leftLabel {left side}"), "left side");
    EXPECT_EQ(eval("sessionField .nowindow leftLabel"), "error: no window \".nowindow\"");
}

TEST_F(DebugToolsTest, LookUpCompletesAndLoads)
{
    eval("proc ::kelvoTestOne {a {b 2}} {return [list $a $b]}");
    eval("proc ::kelvoTestTwo {} {return 2}");
    eval("namespace eval ::kelvoTestSpace { proc inner {} {} }");
    ProcEditorWindow *editor = ProcEditor();
    QLineEdit *name = editor->nameBox()->lineEdit();
    name->setFocus();
    // The keys arrive one at a time, and each replaces the selected completion left by the one
    // before. After "kelvoTest" the added part is "One", since kelvoTestOne sorts before
    // kelvoTestTwo.
    QTest::keyClicks(name, "kelvoTest");
    // The first match completes the name, its added part selected, and is loaded.
    EXPECT_EQ(name->text(), "kelvoTestOne");
    EXPECT_EQ(name->selectedText(), "One");
    // Two procedures match. The namespace kelvoTestSpace starts the same way but is not counted,
    // as the typed name is unqualified.
    EXPECT_EQ(editor->nameBox()->count(), 2);
    EXPECT_EQ(editor->argsEntry()->text(), "a {b 2}");
    EXPECT_EQ(editor->body()->text(), "return [list $a $b]");
    // Typing over the selection narrows the choice.
    QTest::keyClick(name, 'T');
    EXPECT_EQ(name->text(), "kelvoTestTwo");
    EXPECT_EQ(editor->argsEntry()->text(), "");
    EXPECT_EQ(editor->body()->text(), "return 2");
    // Namespaces are offered for a qualified name.
    EXPECT_EQ(procMatches("::kelvoTestS"), QStringList{"::kelvoTestSpace"});
    EXPECT_EQ(procMatches("::kelvoTestSpace::in"), QStringList{"::kelvoTestSpace::inner"});
    // No match empties the fields.
    name->clear();
    QTest::keyClicks(name, "zzNoSuch");
    EXPECT_EQ(editor->argsEntry()->text(), "");
    EXPECT_EQ(editor->body()->text(), "");
}

TEST_F(DebugToolsTest, RedefineAndDisassemble)
{
    eval("proc ::kelvoTestRedef {x} {return $x}");
    ProcEditorWindow *editor = ProcEditor();
    editor->lookUp("kelvoTestRedef");
    editor->argsEntry()->setText("x {y 10}");
    editor->body()->clear();
    // The blank lines and spaces at the end are there to be trimmed: info body below must return
    // the expression without them.
    editor->body()->append(u"expr {$x + $y}\n\n   ");
    editor->findChild<QPushButton *>("redefine")->click();
    // One argument is enough because y takes its new default: 5 + 10 = 15.
    EXPECT_EQ(eval("kelvoTestRedef 5"), "15");
    EXPECT_EQ(eval("info body kelvoTestRedef"), "expr {$x + $y}");
    QWidget *disas = editor->disassemble();
    EXPECT_EQ(disas->windowTitle(), "Proc Editor Disassemble");
    auto *text = disas->findChild<kelvo::toolkit::TextPane *>("text");
    // A word from Tcl's own disassembly listing, which shows that the procedure was really
    // disassembled without tying the test to the instructions.
    EXPECT_TRUE(text->text().contains("ByteCode"));
}

TEST_F(DebugToolsTest, ConsoleEvaluatesAndShowsOutput)
{
    ConsoleWindow *console = showConsole();
    EXPECT_EQ(console->objectName(), ".console");
    console->submit("set kelvoTestValue [expr {6 * 7}]");
    console->submit("puts hello");
    // An open brace makes the command incomplete, so the console must hold the lines back until
    // the closing one arrives. Continuation lines show "> " in place of "% ", and the result "yes"
    // follows the last line.
    console->submit("if {1} {");
    console->submit("  set kelvoTestMore yes");
    console->submit("}");
    console->submit("no_such_command");
    const QString out = console->output()->text();
    EXPECT_TRUE(out.contains("% set kelvoTestValue [expr {6 * 7}]\n42\n"));
    EXPECT_TRUE(out.contains("% puts hello\nhello\n"));
    EXPECT_TRUE(out.contains("> }\nyes\n"));
    EXPECT_TRUE(out.contains("invalid command name \"no_such_command\""));
    // Asking for the console again gives the same window, not a second one.
    EXPECT_EQ(showConsole(), console);
}

// Standard output of a piece of work, read back through a pipe.
std::string captureStdout(const std::function<void()> &work)
{
    // Empties the C library's buffer first, or text printed earlier would end up in the pipe.
    std::fflush(stdout);
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    // Keeps a copy of the real standard output to put back later. Once fds[1] is closed,
    // descriptor 1 is this process's write end of the pipe.
    const int saved = ::dup(1);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    // Nothing reads the pipe until the work is done, so its output has to fit in the pipe's
    // buffer, or the write would block for good.
    work();
    // Tcl buffers its stdout channel separately from C's stdio, so both are flushed while
    // descriptor 1 still leads to the pipe.
    programInterp().eval("flush stdout");
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Ends when read() returns 0, which needs every write end closed. Restoring descriptor 1 above
    // closed the last one here.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    ::close(fds[0]);
    return out;
}

TEST_F(DebugToolsTest, TracingPrintsEveryStep)
{
    eval("proc ::kelvoTestTraced {a} {\n    set b [expr {$a * 2}]\n    return $b\n}");
    // An empty answer means that tracing was set up. The unknown procedure at the end must give a
    // message instead.
    EXPECT_EQ(debugTR("kelvoTestTraced"), "");
    const std::string out = captureStdout([] { programInterp().eval("kelvoTestTraced 4"); });
    EXPECT_NE(out.find("Enter: 'kelvoTestTraced 4'"), std::string::npos) << out;
    EXPECT_NE(out.find("Line 2 Enterstep: 'expr {$a * 2}'"), std::string::npos) << out;
    EXPECT_NE(out.find("Leavestep: '8'"), std::string::npos) << out;
    // Steps are shown after substitution: with a = 4, b is 8 and "return $b" appears as "return
    // 8". The expression above keeps its $a because braces hold substitution back.
    EXPECT_NE(out.find("Line 3 Enterstep: 'return 8'"), std::string::npos) << out;
    EXPECT_NE(out.find("Leave: '8'"), std::string::npos) << out;
    EXPECT_NE(debugTR("noSuchProc"), "");
}

} // namespace
