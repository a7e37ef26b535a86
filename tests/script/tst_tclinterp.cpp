/*
 * Each script of the table is evaluated in two interpreters, one that loads its library scripts at
 * creation and one that waits until they are needed, and the results are compared. The scripts
 * reach the library by different ways, such as a command, a package, a variable or an undefined
 * command, because each way must bring about the loading.
 */
#include "script/tclinterp.h"

#include <gtest/gtest.h>

#include <string>

using namespace kelvo::script;

// An interpreter whose library scripts run on first need gives what one that ran them at
// once gives, results, errors and their traces alike.
TEST(InterpLibrary, OnFirstUseAgreesWithAtOnce)
{
    struct Case
    {
        const char *name, *script;
    };
    const Case cases[] = {
        {"built-in commands only", "string repeat ab 3"},
        {"clock format, a library script", "clock format 86400 -gmt 1 -format %Y-%m-%d"},
        {"clock add", "clock add 0 1 day -gmt 1"},
        {"clock scan", "clock scan 1970-01-02 -gmt 1 -format %Y-%m-%d"},
        {"clock format's own error", "list [catch {clock format} m] $m $::errorInfo"},
        {"a package found by the search", "package require msgcat"},
        {"a package nowhere", "list [catch {package require nosuch} m] $m"},
        {"an auto-loaded procedure", "list [catch {parray nosuch} m] $m"},
        {"a procedure of init.tcl", "expr {[auto_execok sh] ne {}}"},
        {"an undefined command", "list [catch {nosuchcommand 1 2} m] $m $::errorInfo"},
        {"the library's variables", "list [info exists auto_path] [file exists $tcl_library]"},
        {"auto_path read first", "expr {[llength $auto_path] > 0}"},
        {"auto_path added to", "lappend auto_path /nonexistent; package require msgcat"},
        {"the script's own unknown", "proc unknown args {return \"own $args\"}; nosuch 1"},
        {"a command defined later", "proc later {} {return ok}; later"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both interpreters are made anew for each case, so a library loaded or an unknown
        // procedure defined by one script cannot help the next.
        Interp atOnce(Interp::Kind::Full, Interp::Library::AtOnce);
        Interp onFirstUse(Interp::Kind::Full, Interp::Library::OnFirstUse);
        const EvalResult a = atOnce.eval(c.script);
        const EvalResult b = onFirstUse.eval(c.script);
        // Scripts that expect an error wrap it in catch and return the message, so they too must
        // evaluate well, and the error texts are compared as values.
        EXPECT_TRUE(a.ok) << a.value;
        EXPECT_EQ(b.ok, a.ok);
        EXPECT_EQ(b.value, a.value);
    }
}
