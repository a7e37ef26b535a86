// The Tcl commands and the kelvo-engine driver.

#include "enginetest.h"

#include "engine/tclcommands.h"
#include "script/tclinterp.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace kelvo::engine;
using namespace kelvo::engine::test;

namespace {

// Exercises the Tcl commands in two ways: inside the test process, through an interpreter that has
// them registered, and through the kelvo-engine program started by the shell. The in-process
// helpers check whether a script succeeded and hand back its value, which is the result or the
// error message, so a test can compare either as text. The driver tests write their inputs to a
// temporary directory, run the program and compare exit status, stdout and stderr.
struct Engine
{
    kelvo::script::Interp interp;
    Engine() { registerTclCommands(interp.raw()); }
    std::string ok(const std::string &script)
    {
        const auto r = interp.eval(script);
        EXPECT_TRUE(r.ok) << script << ": " << r.value;
        return r.value;
    }
    std::string error(const std::string &script)
    {
        const auto r = interp.eval(script);
        EXPECT_FALSE(r.ok) << script;
        return r.value;
    }
};

} // namespace

TEST(TclCommands, ResultsAndErrors)
{
    TempDir dir;
    Engine e;
    // Passing the paths as Tcl variables makes each one a single word in the scripts, whatever
    // characters it holds.
    e.interp.setVar("a", dir.write("a", lines({"1", "2", "3", "4", "5", "6", "7"})));
    e.interp.setVar("b", dir.write("b", lines({"1", "2", "3", "4", "5", "x", "7"})));
    EXPECT_EQ(e.ok("diffFiles -b $a $b"), "{6 1 6 1}");
    EXPECT_EQ(e.ok("diffFiles -result match $a $a"), "{1 2 3 4 5 6 7} {1 2 3 4 5 6 7}");
    EXPECT_EQ(e.ok("diffLists {a b c} {a x c}"), "{1 1 1 1}");
    // The result alternates equal and differing pairs, left text before right: ab/ab equal, c/X
    // changed, def/def equal.
    EXPECT_EQ(e.ok("diffStrings abcdef abXdef"), "ab ab c X def def");
    // Matched text keeps each side's own case, and the closing equal pair is empty because both
    // strings end in a change.
    EXPECT_EQ(e.ok("diffStrings2 -nocase ABC abd"), "AB ab C d {} {}");
    EXPECT_EQ(e.ok("compareFiles $a $a"), "1");
    EXPECT_EQ(e.ok("compareFiles $a $b"), "0");
    EXPECT_EQ(e.ok("compareBlocks {{int x = 1;}} {{int x = 2;} {zzz}}"), "c a");
    EXPECT_EQ(e.ok("CompareLines abcd abcd"), "16");
    EXPECT_EQ(e.ok("list $version $implementation"), "0.3.10 c");
    EXPECT_EQ(e.error("set version 1"), "can't set \"version\": variable is read-only");
    // The rejected write must leave the old value in place.
    EXPECT_EQ(e.ok("set version"), "0.3.10");

    EXPECT_EQ(e.error("diffFiles $a"), "wrong # args: should be \"diffFiles ?opts? file1 file2\"");
    EXPECT_EQ(e.error("diffLists {a}"), "wrong # args: should be \"diffLists ?opts? list1 list2\"");
    EXPECT_EQ(e.error("diffStrings x"), "wrong # args: should be \"diffStrings ?opts? line1 line2\"");
    EXPECT_EQ(e.error("diffStrings2 x"),
              "wrong # args: should be \"diffStrings2 ?opts? line1 line2\"");
    EXPECT_EQ(e.error("compareFiles x"),
              "wrong # args: should be \"compareFiles ?opts? file1 file2\"");
    // Tcl turns the escaped brace into a bare one, so the script itself parses and only the list
    // is malformed.
    EXPECT_EQ(e.error("diffLists \"a \\{\" {b}"), "unmatched open brace in list");
    EXPECT_EQ(e.error("diffFiles $a nowhere"), "bad file");
    EXPECT_EQ(e.error("diffStrings -q a b"),
              "bad option \"-q\": must be -nocase, -i, -b, -w, or -words");
}

TEST(TclCommands, StringsKeepUnicode)
{
    Engine e;
    // NUL survives the round trip through the interpreter's string forms.
    EXPECT_EQ(e.ok("string length [lindex [diffStrings \"x\\0y\" \"x\\0z\"] 0]"), "2");
    // Equal lists give an empty result.
    EXPECT_EQ(e.ok("diffLists [list \"a\\0\"] [list \"a\\0\"]"), "");
}

namespace {

struct DriverRun
{
    int status;
    std::string out, err;
};

// The shell splits and expands args, so callers must quote scripts themselves. Both output files
// are overwritten by the next run in the same dir, which is why their text is read before
// returning.
DriverRun runDriver(const std::string &args, const TempDir &dir)
{
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    const std::string command = std::string(KELVO_BIN_DIR) + "/kelvo-engine " + args + " >"
                                + out + " 2>" + err;
    const int status = std::system(command.c_str());
    auto slurp = [](const std::string &p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // std::system returns a wait status that has to be decoded; -1 cannot be mistaken for a real
    // exit code.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

} // namespace

TEST(Driver, EvaluatesScriptsAndReportsErrors)
{
    TempDir dir;
    const std::string a = dir.write("a.txt", lines({"1", "2", "3", "4", "5", "6"}));
    const std::string b = dir.write("b.txt", lines({"1", "2", "3", "4", "5", "six"}));
    DriverRun r = runDriver("-c 'diffFiles -b " + a + " " + b + "'", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{6 1 6 1}\n");

    // Only the last command's result is printed, so the diffLists value must not appear in the
    // output.
    const std::string script = dir.write("s.tcl", "set r [diffLists {a b} {a c}]\nlindex $argv 0\n");
    r = runDriver(script + " hello", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "hello\n");

    r = runDriver("-c 'diffFiles -pivot 0 " + a + " " + b + "'", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Pivot must be at least 1\n");

    // The extra braces come from list, which wraps the one-chunk result {6 1 6 1} as a single
    // element.
    r = runDriver("-nocdiff -c 'list $implementation [diffFiles " + a + " " + b + "]'", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "reference {{6 1 6 1}}\n");

    // What the script writes comes before its result, a last line without its newline too.
    r = runDriver("-c 'puts a; puts -nonewline b; puts -nonewline stderr c; set r d'", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a\nbd\n");
    EXPECT_EQ(r.err, "c");
    // Output written before the error still arrives, with no newline added to it.
    r = runDriver("-c 'puts -nonewline b; error e'", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "b");
    EXPECT_EQ(r.err, "e\n");
    // A channel the script left open holds all it was given.
    const std::string left = dir.file("left-open.txt");
    r = runDriver("-c 'set f [open " + left + " w]; puts $f a; puts -nonewline $f b'", dir);
    EXPECT_EQ(r.status, 0);
    std::ifstream leftIn(left);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(leftIn), {}), "a\nb");
}
