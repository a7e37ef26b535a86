/*
 * Reads numbers with Tcl's own parsers, called without an interpreter, so a failure yields nullopt
 * and no message.
 */
#include "script/tclvalues.h"

#include "script/tclinterp.h"

#include <tcl.h>

namespace kelvo::script {

std::optional<double> parseDouble(const std::string &text)
{
    initializeTcl();
    if (text.empty())
        return std::nullopt;
    double d = 0;
    if (Tcl_GetDouble(nullptr, text.c_str(), &d) != TCL_OK)
        return std::nullopt;
    return d;
}

std::optional<long long> parseInteger(const std::string &text)
{
    initializeTcl();
    if (text.empty())
        return std::nullopt;
    // Tcl delivers an int here, so results stay within int's range.
    int i = 0;
    if (Tcl_GetInt(nullptr, text.c_str(), &i) != TCL_OK)
        return std::nullopt;
    return i;
}

} // namespace kelvo::script
