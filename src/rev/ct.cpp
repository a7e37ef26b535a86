/*
 * Resolves typed ClearCase versions to full version paths and fetches file content, running the
 * client anew for each question. Resolution starts from the working file's own version, taken from
 * its listing and split into a stream and a last component. Typed text is joined to that stream
 * like a relative path, and the file's history is consulted only to find a stream by name or the
 * latest number in one. Nothing is remembered between calls, and a failed client run surfaces as
 * an Error.
 */
#include "rev/ct.h"

#include "rev/detect.h"
#include "rev/error.h"
#include "rev/runner.h"
#include "script/tcllist.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace kelvo::rev::CT {

namespace {

const char *const kError = "Cleartool error";

// The file as an argument: a relative name that looks like an option gets a "./".
std::string fileArgument(const std::string &file)
{
    return !file.empty() && file[0] == '-' ? "./" + file : file;
}

std::string cleartool(std::vector<std::string> args)
{
    const RunResult r = runCommand(Command{"cleartool", std::move(args)});
    // Failure becomes an exception here, so callers can parse the returned text without checking a
    // status.
    if (r.failed())
        throw Error(kError, r.failureText());
    return r.resultText();
}

bool isDigits(const std::string &s)
{
    // Empty text is not a number, so a path ending in a slash counts as a stream. The cast matters
    // because isdigit is undefined for negative char values.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) {
        return std::isdigit(static_cast<unsigned char>(ch));
    });
}

std::string lastComponent(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory part: "." for a bare name, "/" for a component of the root.
std::string directoryPart(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A stream's name as typed without a path: "rel", optionally with a version ("rel/5").
bool isStreamName(const std::string &rev)
{
    const size_t slash = rev.find('/');
    const std::string name = rev.substr(0, slash);
    // A dot rules the name out, which leaves ".", ".." and "../5" to be resolved as paths.
    if (name.empty() || name.find('.') != std::string::npos)
        return false;
    // "rel/5" passes, but "rel/5/6" does not, because everything after the first slash must be
    // digits.
    return slash == std::string::npos || isDigits(rev.substr(slash + 1));
}

// Whether the version path ends with the typed text as whole components: "/main/rel/5" ends
// with "rel/5", "/main/prel" does not end with "rel".
bool endsWithComponents(const std::string &version, const std::string &text)
{
    // The length test comes first so that the subtraction in the next condition cannot wrap
    // around.
    if (version.size() < text.size() ||
        version.compare(version.size() - text.size(), text.size(), text) != 0)
        return false;
    return version.size() == text.size() || version[version.size() - text.size() - 1] == '/';
}

std::string describePredecessor(const std::string &file)
{
    return cleartool({"describe", "-fmt", "%PSn", fileArgument(file)});
}

} // namespace

bool detect(const std::string &name)
{
    return detectSystem("CT", name);
}

std::string listedVersion(const std::string &lsOutput)
{
    // Only the first line is examined; without a newline, find gives npos and substr takes the
    // whole text.
    const std::string line = lsOutput.substr(0, lsOutput.find('\n'));
    const size_t at = line.rfind("@@");
    if (at == std::string::npos)
        return std::string();
    std::istringstream words(line.substr(at + 2));
    std::vector<std::string> w;
    // Four words are enough to tell the two layouts apart, and testing the size first stops the
    // reading there.
    for (std::string word; w.size() < 4 && words >> word;)
        w.push_back(word);
    // "a.c@@/main/rel/CHECKEDOUT from /main/rel/5   Rule: CHECKEDOUT"
    if (w.size() == 4 && w[1] == "from" && w[3].rfind("Rule", 0) == 0)
        return w[2];
    // A file that is not checked out has its version directly after "@@": "a.c@@/main/rel/5
    // Rule: x" gives "/main/rel/5".
    return w.empty() ? std::string() : w[0];
}

StreamVersion current(const std::string &file)
{
    const std::string out = cleartool({"ls", fileArgument(file)});
    const std::string version = listedVersion(out);
    // Requiring a slash guarantees that the split below yields a real stream: "/main/rel/5"
    // becomes "/main/rel" and "5".
    if (version.empty() || version.find('/') == std::string::npos)
        throw Error(kError, "No version of \"" + file + "\" in the listing:\n" + out);
    return {directoryPart(version), lastComponent(version)};
}

std::vector<std::string> historyVersions(const std::string &history)
{
    std::vector<std::string> versions;
    std::istringstream in(history);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The last "@" is the second one of "@@", so "a.c@@/main/rel/5" leaves "/main/rel/5".
        // Lines without an "@", or with nothing after it, are skipped, and the others keep the
        // client's order.
        const size_t at = line.rfind('@');
        if (at != std::string::npos && at + 1 < line.size())
            versions.push_back(line.substr(at + 1));
    }
    return versions;
}

// Works on a list of components: "/main/rel" with "../5" drops "rel" and gives "/main/5". A ".."
// at the root is ignored, and an empty list becomes "/".
std::string joinVersion(const std::string &stream, const std::string &version)
{
    std::vector<std::string> parts;
    auto add = [&](const std::string &path) {
        std::istringstream in(path);
        for (std::string part; std::getline(in, part, '/');) {
            if (part.empty() || part == ".")
                continue;
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else {
                parts.push_back(part);
            }
        }
    };
    // A version that starts with a slash is already complete, so the stream is left out.
    if (version.empty() || version[0] != '/')
        add(stream);
    add(version);
    std::string joined;
    for (const std::string &p : parts)
        joined += "/" + p;
    return joined.empty() ? "/" : joined;
}

Revisions ParseRevs(const std::string &file, const Revisions &typed)
{
    if (file.empty())
        return {};
    // Runs even when every typed version is absolute, so a file whose listing names no version
    // throws here.
    const StreamVersion cur = current(file);
    if (typed.empty())
        return {cur.stream + "/" + cur.version};

    // Fetched on first need and then shared by all typed revisions. The optional tells "not asked
    // yet" from an empty history, which is not asked for again.
    std::optional<std::vector<std::string>> history;
    auto versions = [&]() -> const std::vector<std::string> & {
        if (!history)
            history = historyVersions(cleartool({"lshistory", "-short", fileArgument(file)}));
        return *history;
    };
    Revisions result;
    for (std::string rev : typed) {
        long offset = 0;
        if (const long n = negativeRevision(lastComponent(rev))) {
            // Returns at once, discarding revisions already resolved and ignoring those still to
            // come.
            if (n == -1)
                return {describePredecessor(file)};
            offset = n;
            rev = directoryPart(rev); // "-3" is three before the latest of "."
        }
        // The integer test has to come first, since a bare "5" would also pass as a stream name.
        if (!integerRevision(rev) && isStreamName(rev)) {
            const auto &all = versions();
            const auto named = std::find_if(all.begin(), all.end(), [&](const std::string &v) {
                return endsWithComponents(v, rev);
            });
            // The first match in history order wins. Without one, the text stays relative to the
            // current stream, so "rel" typed on "/main" becomes "/main/rel" below.
            if (named != all.end())
                rev = *named;
        }
        rev = joinVersion(cur.stream, rev);
        if (!isDigits(lastComponent(rev))) {
            // A stream: its latest version, numbers compared as numbers (/10 after /9).
            std::vector<std::string> inStream;
            // The rest after the stream must be digits only, so "/main/rel/bug/2" is not a version
            // of "/main/rel". The size test comes first and keeps the index after it in range.
            for (const std::string &v : versions())
                if (v.size() > rev.size() + 1 && v.compare(0, rev.size(), rev) == 0 &&
                    (rev == "/" || v[rev.size()] == '/') &&
                    isDigits(v.substr(rev == "/" ? 1 : rev.size() + 1)))
                    inStream.push_back(v);
            std::sort(inStream.begin(), inStream.end(), script::dictionaryLess);
            // With no numbered version found, the stream path itself stays as the result, and the
            // digit test below then skips the offset.
            if (!inStream.empty())
                rev = inStream.back();
        }
        const std::string last = lastComponent(rev);
        if (offset != 0 && isDigits(last)) {
            // With "-3", a latest version of 7 gives 4, while 2 would give -1 and is raised to 0.
            const long moved = std::max(0L, integerRevision(last).value_or(0) + offset);
            const std::string dir = directoryPart(rev);
            // The root's own slash is dropped so that the joined path does not start with two.
            rev = (dir == "/" ? std::string() : dir) + "/" + std::to_string(moved);
        }
        result.push_back(rev);
    }
    return result;
}

void get(const std::string &file, const std::string &outFile, const std::string &revision)
{
    std::string version = revision;
    if (version.empty()) {
        const StreamVersion cur = current(file);
        version = cur.stream + "/" + cur.version;
    }
    cleartool({"get", "-to", outFile, fileArgument(file) + "@@" + version});
}

std::string getPatch(const Revisions &, const Files &)
{
    return std::string();
}

const Backend &backend()
{
    // Built on the first call and shared from then on, so the returned reference stays valid.
    static const Backend b = [] {
        Backend b;
        b.key = "CT";
        b.detect = detect;
        b.ParseRevs = ParseRevs;
        b.get = get;
        b.getPatch = getPatch;
        b.current = current;
        return b;
    }();
    return b;
}

} // namespace kelvo::rev::CT
