/*
 * Runs the Perforce client through the C shell and turns typed revisions into numbers it can
 * fetch. Both calls to the client, the head query behind ParseRevs and the print in get, are built
 * by icmp4, which keeps file names out of the shell's command text. Relative revisions are
 * resolved against the depot's head, so get can join a plain number to the name with "#".
 */
#include "rev/p4.h"

#include "rev/detect.h"
#include "rev/error.h"
#include "rev/runner.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace kelvo::rev::P4 {

namespace {

const char *const kError = "P4 error";

bool isDigits(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) {
        return std::isdigit(static_cast<unsigned char>(ch));
    });
}

// The digits starting at `p`, -1 when there are none.
long digitsAt(const std::string &text, size_t p, size_t *end = nullptr)
{
    size_t e = p;
    while (e < text.size() && std::isdigit(static_cast<unsigned char>(text[e])))
        ++e;
    if (end)
        *end = e;
    // A number too large for long also gives -1, since from_chars leaves the value untouched on
    // overflow.
    long value = -1;
    if (e > p)
        std::from_chars(text.data() + p, text.data() + e, value);
    return value;
}

long depotHead(const std::string &file, const std::string &typed)
{
    const RunResult r = runCommand(icmp4({"files"}, {file}));
    if (r.failed())
        throw Error(std::string(), "Failed p4 files filename: " + typed + "\n" + r.failureText());
    const long head = headRevision(r.out);
    if (head < 0)
        throw Error(kError, "No head revision of \"" + file + "\" in:\n" + r.resultText());
    return head;
}

} // namespace

Command icmp4(const std::vector<std::string> &words, const std::vector<std::string> &values)
{
    // The shell's own options end at the first argument that does not start with "-": that
    // is "icmp4", standing where a script's name would, so the values are $argv[2] on.
    std::string text = "icmp4";
    for (const std::string &w : words)
        text += " " + w;
    std::vector<std::string> args = {"-f", "-c", std::string(), "icmp4"};
    // The index moves only for values that are kept, so it stays in step with args. The words
    // print and -q with the value "a b.c#3" give "icmp4 print -q $argv[2]:q", where :q keeps the
    // name one word.
    int index = 2;
    for (const std::string &v : values) {
        if (v.empty())
            continue;
        text += " $argv[" + std::to_string(index++) + "]:q";
        args.push_back(v);
    }
    args[2] = text;
    return Command{"csh", std::move(args)};
}

bool haveListsFile(const std::string &output)
{
    // After the depot path's "#<revision>" comes " - " and the local path. Depot paths may
    // hold blanks, so the words are not counted.
    const std::string line = output.substr(0, output.find('\n'));
    // A "#" in a directory name must not end the search: in "//depot/a#1/b.c#3 - /ws/b.c" the "#1"
    // is followed by "/", so the loop goes on and matches at "#3 - ".
    for (size_t hash = line.find('#'); hash != std::string::npos; hash = line.find('#', hash + 1)) {
        size_t end = 0;
        if (digitsAt(line, hash + 1, &end) < 0)
            continue;
        if (line.compare(end, 3, " - ") == 0 || line.substr(end) == " -")
            return true;
    }
    return false;
}

long headRevision(const std::string &output)
{
    const std::string text = chompNewline(output);
    // Searching only after the last slash passes over a "#" in a directory name.
    const size_t slash = text.rfind('/');
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    const size_t hash = name.find('#');
    return hash == std::string::npos ? -1 : digitsAt(name, hash + 1);
}

bool detect(const std::string &name)
{
    return detectSystem("P4", name);
}

Revisions ParseRevs(const std::string &file, const Revisions &typed)
{
    if (file.empty())
        return {};
    const Revisions asked = typed.empty() ? Revisions{"-1"} : typed;
    Revisions result;
    // Kept across the loop so that the depot is asked at most once, and not at all for plain
    // numbers. With head 5, "-1" and "-3" give 4 and 2.
    std::optional<long> head;
    for (const std::string &rev : asked) {
        // Tested before integerRevision, so that "3" stays revision 3 instead of being added to
        // the head.
        if (isDigits(rev)) {
            result.push_back(rev);
            continue;
        }
        const std::optional<long> offset = integerRevision(rev);
        if (!offset)
            throw Error(kError, "\"" + rev + "\" is no Perforce revision: type its number, or " +
                                    "a negative number to count back from the head revision");
        if (!head)
            head = depotHead(file, rev);
        result.push_back(std::to_string(*head + *offset));
    }
    return result;
}

void get(const std::string &file, const std::string &outFile, const std::string &revision)
{
    Command c = icmp4({"print", "-q"}, {revision.empty() ? file : file + "#" + revision});
    c.outputFile = outFile;
    const RunResult r = runCommand(c);
    if (r.failed())
        throw Error(kError, r.failureText());
}

const Backend &backend()
{
    static const Backend b = [] {
        Backend b;
        b.key = "P4";
        b.detect = detect;
        b.ParseRevs = ParseRevs;
        b.get = get;
        return b;
    }();
    return b;
}

} // namespace kelvo::rev::P4
