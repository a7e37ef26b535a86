#include "rev/rcs.h"

#include "rev/detect.h"
#include "rev/error.h"
#include "rev/runner.h"

#include <cctype>
#include <sstream>

namespace kelvo::rev::RCS {

namespace {

const char *const kError = "RCS error";

// A full revision number: an even number of dot-separated numbers ("1.3", "1.2.1.4"). An odd
// number names a branch ("1", "1.2.1"), whose latest revision is meant.
bool isFullRevisionNumber(const std::string &rev)
{
    int fields = 0;
    size_t p = 0;
    while (p <= rev.size()) {
        size_t end = rev.find('.', p);
        if (end == std::string::npos)
            end = rev.size();
        if (end == p)
            return false;
        for (size_t i = p; i < end; ++i)
            if (!std::isdigit(static_cast<unsigned char>(rev[i])))
                return false;
        ++fields;
        p = end + 1;
    }
    return fields % 2 == 0;
}

// The client reports on standard error what it checked out ("revision 1.3"); the rest of what
// it says there is chatter unless it failed.
std::string deliveredRevision(const std::string &err)
{
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("revision ", 0) == 0)
            return line.substr(9);
    return std::string();
}

std::string messages(const std::string &err)
{
    std::istringstream in(err);
    std::string text;
    for (std::string line; std::getline(in, line);)
        if (line.find("-->  standard output") == std::string::npos)
            text += line + "\n";
    return chompNewline(text);
}

} // namespace

bool detect(const std::string &name)
{
    return detectSystem("RCS", name);
}

Revisions ParseRevs(const std::string &file, const Revisions &typed)
{
    if (file.empty())
        return {};
    return typed;
}

void get(const std::string &file, const std::string &outFile, const std::string &revision)
{
    // The client takes no "--": a relative name that looks like an option gets a "./".
    const std::string name = !file.empty() && file[0] == '-' ? "./" + file : file;
    Command c{"co", {"-p" + revision, name}};
    c.outputFile = outFile;
    const RunResult r = runCommand(c);
    // Progress goes to standard error even when all is well: only the status tells.
    if (!r.started || r.timedOut || r.signal != 0 || r.exitStatus != 0) {
        const std::string text = r.started ? messages(r.err) : r.failureText();
        throw Error(kError, text.empty() ? r.failureText() : text);
    }
    if (isFullRevisionNumber(revision)) {
        const std::string delivered = deliveredRevision(r.err);
        if (delivered != revision)
            throw Error(kError, "co: " + file + ": revision " + revision + " absent" +
                                    (delivered.empty() ? std::string()
                                                       : " (the nearest is " + delivered + ")"));
    }
}

std::string getPatch(const Revisions &, const Files &)
{
    return std::string();
}

const Backend &backend()
{
    static const Backend b = [] {
        Backend b;
        b.key = "RCS";
        b.detect = detect;
        b.ParseRevs = ParseRevs;
        b.get = get;
        b.getPatch = getPatch;
        return b;
    }();
    return b;
}

} // namespace kelvo::rev::RCS
