// kelvo-engine: evaluates a Tcl script in an interpreter that holds the diff engine's
// commands and prints the script's result.
//
//   kelvo-engine -c 'diffFiles -b a.txt b.txt'
//   kelvo-engine script.tcl ?arg ...?
//   kelvo-engine -nocdiff -c '...'     (use the reference implementation)
//
// An error prints its message on standard error and exits with status 1.

#include "engine/diff.h"
#include "engine/tclcommands.h"
#include "script/tcllist.h"
#include "script/tclinterp.h"

#include <malloc.h>
#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

static int usage()
{
    std::cerr << "usage: kelvo-engine ?-nocdiff? (-c script | file.tcl) ?arg ...?\n";
    return 1;
}

int main(int argc, char **argv)
{
    // One script, then the process ends: memory freed between the steps of a comparison
    // is better kept for the next step than returned to the system and asked for again
    // (fresh pages cost a fault each, and returning them stops every thread).
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    kelvo::script::initializeTcl(argv[0]);
    std::string script;
    std::string scriptName = "-c";
    bool haveScript = false;
    int k = 1;
    for (; k < argc && !haveScript; ++k) {
        const std::string arg = argv[k];
        if (arg == "-nocdiff") {
            kelvo::engine::useReferenceImplementation(true);
        } else if (arg == "-c") {
            if (k + 1 >= argc)
                return usage();
            script = argv[++k];
            haveScript = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            std::ifstream in(arg, std::ios::binary);
            if (!in) {
                std::cerr << "couldn't read file \"" << arg << "\"\n";
                return 1;
            }
            std::ostringstream text;
            text << in.rdbuf();
            script = text.str();
            scriptName = arg;
            haveScript = true;
        }
    }
    if (!haveScript)
        return usage();
    std::vector<std::string> rest(argv + k, argv + argc);

    kelvo::script::EvalResult result;
    {
        kelvo::script::Interp interp(kelvo::script::Interp::Kind::Full,
                                     kelvo::script::Interp::Library::OnFirstUse);
        kelvo::engine::registerTclCommands(interp.raw());
        interp.setVar("argv0", scriptName);
        interp.setVar("argv", kelvo::script::mergeList(rest));
        interp.setVar("argc", std::to_string(rest.size()));
        result = interp.eval(script);
    } // deleting the interpreter closes the channels the script left open, writing them out
    // What the script wrote on its channels and has not yet been written out (stdout
    // keeps a last line without its newline) goes first.
    for (int channel : {TCL_STDOUT, TCL_STDERR})
        if (Tcl_Channel c = Tcl_GetStdChannel(channel))
            Tcl_Flush(c);
    int status = 0;
    if (!result.ok) {
        std::cerr << result.value << "\n";
        status = 1;
    } else {
        std::cout << result.value << "\n";
    }
    std::cout.flush();
    std::cerr.flush();
    // No teardown of the library and of the process's other objects: it ends here.
    std::_Exit(status);
}
