/*
 * Runs the fossil command line client and turns its text output into revision lists, patches, file
 * contents and mounted check-ins. A call builds a Command with fossil(), runs it and hands the
 * output to small text parsers. ParseRevs leans on GetRevList, which crosses the timeline of the
 * current branch with a file's own history. mount gathers names and hashes first and leaves the
 * contents to an ArtifactReader, which asks the client for one file at a time. Commit and revert
 * hand a failure back as a Report; elsewhere a failed command throws Error, except the size
 * listing that mount can do without.
 */
#include "rev/fossil.h"

#include "rev/detect.h"
#include "rev/error.h"
#include "rev/revtree.h"
#include "rev/runner.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace kelvo::rev::FOSSIL {

namespace {

const char *const kError = "FOSSIL error";
const std::vector<std::string> kMarkers = {"_FOSSIL_", ".fslckout", ".fos"};

// Only builds the command. Callers may still append to args or set outputFile before they run it,
// so options have to go in ahead of a "--".
Command fossil(const std::string &directory, std::vector<std::string> args)
{
    Command c{"fossil", std::move(args)};
    c.directory = directory;
    return c;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// For callers that cannot go on without the output. mount calls runCommand itself where a failure
// needs its own message or can be put up with.
std::string output(const Command &c)
{
    const RunResult r = runCommand(c);
    if (r.failed())
        throw Error(kError, r.failureText());
    return r.out;
}

// "HH:MM:SS [" at the start of a line begins a check-in entry.
bool startsEntry(const std::string &line, std::string &id)
{
    // The bounds check is inside digit, but line[2] and the later direct reads rely on the size
    // test that stands before them in the condition.
    auto digit = [&](size_t i) { return i < line.size() && std::isdigit((unsigned char)line[i]); };
    if (!(digit(0) && digit(1) && line.size() > 9 && line[2] == ':' && digit(3) && digit(4) &&
          line[5] == ':' && digit(6) && digit(7) && line[8] == ' ' && line[9] == '['))
        return false;
    const size_t close = line.find(']', 10);
    if (close == std::string::npos)
        return false;
    // The id starts at index 10, just after the bracket: "12:34:56 [abc123] Fix" gives "abc123".
    id = line.substr(10, close - 10);
    return true;
}

// "YYYY-MM-DD HH:MM:SS" read as UTC; nullopt for any other text.
std::optional<int64_t> utcTime(std::string_view text)
{
    struct tm t = {};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    char tail = 0;
    const std::string s(text);
    // The extra %c catches trailing text: a clean match converts 6 fields, while "2024-01-02
    // 03:04:05x" converts 7 and is refused.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &sec, &tail) !=
        6)
        return std::nullopt;
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = sec;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    return static_cast<int64_t>(::timegm(&t));
}

// A name of a manifest card, with the client's escapes ("\s" a blank) read back.
std::string cardName(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Stepping past the escaped character here makes pairs count from the left, so a doubled
        // backslash followed by "s" gives a backslash and an "s", not a blank. An unknown escape
        // just loses its backslash.
        switch (text[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'v': out += '\v'; break;
        case 'f': out += '\f'; break;
        case '0': out += '\0'; break;
        default: out += text[i]; break;
        }
    }
    return out;
}

struct ManifestFile
{
    std::string hash; // empty: removed by a delta manifest
    bool isLink = false;
    std::string time; // the date of the manifest that named it
};

struct Manifest
{
    // Set only for a delta manifest, whose files are changes to be laid over those of the
    // baseline.
    std::optional<std::string> baseline;
    std::string time; // "YYYY-MM-DD HH:MM:SS"
    std::vector<std::pair<std::string, ManifestFile>> files;
};

// The cards of a check-in manifest that tell about files: B (the baseline of a delta
// manifest), D (the check-in time) and F (name, hash, permissions; no hash in a delta
// manifest: the file is gone).
Manifest readManifest(const std::string &text)
{
    Manifest m;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 3 || line[1] != ' ')
            continue;
        // Splitting at blanks is enough because blanks within a name are escaped: "F my\sfile.txt
        // <hash>" still gives the name as one word.
        std::istringstream words(line.substr(2));
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        if (line[0] == 'B') {
            m.baseline = w[0];
        } else if (line[0] == 'D') {
            // Cuts the fraction and the "T" so that utcTime can read the result:
            // "2024-01-02T03:04:05.678" becomes "2024-01-02 03:04:05".
            std::string t = w[0].substr(0, w[0].find('.'));
            std::replace(t.begin(), t.end(), 'T', ' ');
            m.time = t;
        } else if (line[0] == 'F') {
            ManifestFile f;
            if (w.size() > 1)
                f.hash = w[1];
            f.isLink = w.size() > 2 && w[2].find('l') != std::string::npos;
            m.files.emplace_back(cardName(w[0]), std::move(f));
        }
    }
    // Done after all cards are read, so the files get the time wherever the D card stands.
    for (auto &[name, f] : m.files)
        f.time = m.time;
    return m;
}

// File contents by their artifact hashes.
class ArtifactReader : public RevisionReader
{
public:
    // The root is the directory the client runs in for each fetch, which is how it finds the
    // repository that holds the artifacts.
    explicit ArtifactReader(std::string root) : m_root(std::move(root)) {}
    uint64_t fetch(const RevisionFile &file, int fd) override
    {
        // Takes off the "fossil:" that mount puts before the hash. An id without a colon would
        // pass whole, since npos + 1 is 0.
        const RunResult r = runCommand(
            fossil(m_root, {"artifact", file.contentId.substr(file.contentId.find(':') + 1)}));
        if (r.failed())
            throw Error(kError, r.failureText());
        writeAll(fd, r.out);
        return r.out.size();
    }

private:
    std::string m_root;
};

} // namespace

bool detect(const std::string &name)
{
    return detectSystem("FOSSIL", name);
}

std::string mount(const std::string &dir, const std::string &revision)
{
    // The check-out's top is the root. Names and hashes come from the check-in's manifest
    // (and the baseline of a delta manifest), sizes and dates from the client's listing of the
    // check-in; where that listing fails, every file shows the check-in's time and its size
    // once its content has been read.
    const std::string root = findTop(dir, kMarkers, kError).top;
    // The commands need a name even when none was given; the listing below keeps the revision as
    // the caller wrote it.
    const std::string rev = revision.empty() ? "current" : revision;
    // The client locks the check-out's database: two listings run one after the other.
    static std::mutex oneAtATime;
    // Held until mount returns, so it covers every client call made here, whichever check-out it
    // is for.
    std::lock_guard lock(oneAtATime);
    RunResult r = runCommand(fossil(root, {"artifact", rev}));
    Manifest manifest = readManifest(r.out);
    // Output without a D card counts as no check-in too, as when the name leads to some other kind
    // of artifact.
    if (r.failed() || manifest.time.empty())
        throw Error(kError, "No such fossil revision: " + revision);
    // The baseline goes in first and the delta is laid over it. With a.txt and b.txt in the
    // baseline, a delta that names a.txt with a new hash and b.txt with none leaves only the new
    // a.txt. The other order would bring old entries back.
    std::map<std::string, ManifestFile> files;
    if (manifest.baseline) {
        r = runCommand(fossil(root, {"artifact", *manifest.baseline}));
        if (r.failed())
            throw Error(kError, r.failureText());
        for (auto &[name, f] : readManifest(r.out).files)
            files[name] = std::move(f);
    }
    for (auto &[name, f] : manifest.files) {
        if (f.hash.empty())
            files.erase(name);
        else
            files[name] = std::move(f);
    }

    std::map<std::string, std::pair<int64_t, uint64_t>> listed; // name: time, size
    r = runCommand(fossil(root, {"ls", "-r", rev, "-v"}));
    if (!r.failed()) {
        // "YYYY-MM-DD HH:MM:SS <size>  <name>"
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            // 19 characters of time, a blank and at least one digit of size make 21.
            if (line.size() < 21)
                continue;
            const std::optional<int64_t> when = utcTime(std::string_view(line).substr(0, 19));
            size_t p = line.find_first_not_of(' ', 19);
            const size_t end = line.find(' ', p);
            if (!when || p == std::string::npos || end == std::string::npos)
                continue;
            uint64_t size = 0;
            const auto [ptr, ec] = std::from_chars(line.data() + p, line.data() + end, size);
            // The size field has to be digits to its end, otherwise the line is passed over and
            // the file keeps the values from its manifest.
            if (ec != std::errc() || ptr != line.data() + end)
                continue;
            // Skips two blanks at most and takes the rest of the line, so blanks in the name
            // survive. In "2024-01-02 03:04:05     120  a b.txt" the size spans 24 to 27 and the
            // name "a b.txt" starts at 29.
            p = end + (line.compare(end, 2, "  ") == 0 ? 2 : 1);
            listed[line.substr(p)] = {*when, size};
        }
    }

    RevisionListing listing;
    listing.root = root;
    listing.revision = revision;
    for (auto &[name, f] : files) {
        RevisionFile file;
        file.path = name;
        file.contentId = "fossil:" + f.hash;
        file.isLink = f.isLink;
        // The fallback is the date of the manifest that named the file, so a file taken over from
        // the baseline carries the baseline's date unless the client's listing has it.
        file.mtime = utcTime(f.time).value_or(0);
        if (auto it = listed.find(name); it != listed.end()) {
            file.mtime = it->second.first;
            file.size = it->second.second;
        }
        listing.files.push_back(std::move(file));
    }
    listing.reader = std::make_unique<ArtifactReader>(root);
    std::error_code ec;
    // The listing covers the whole check-out; this path tells which directory in it was asked for.
    return mountRevision(std::move(listing), fs::absolute(dir, ec).string());
}

std::string currentBranch(const std::string &branchList)
{
    // The current branch is marked "* ", after the listing's indentation.
    for (const std::string &line : lines(branchList)) {
        const std::string t = trim(line);
        if (t.size() > 2 && t[0] == '*' && t[1] == ' ')
            return trim(t.substr(2));
    }
    return std::string();
}

std::vector<TimelineEntry> timelineEntries(const std::string &timeline)
{
    // Entries are first joined from their wrapped lines, because a tag list may run over several
    // of them. Lines before the first entry, such as a date heading, are dropped.
    std::vector<std::pair<std::string, std::string>> raw; // id, text
    for (const std::string &line : lines(timeline)) {
        std::string id;
        if (startsEntry(line, id)) {
            raw.emplace_back(id, trim(line));
        } else if (!raw.empty()) {
            std::string &text = raw.back().second;
            const std::string t = trim(line);
            // With "tags: my-" on one line and "branch)" on the next, joining without a break
            // gives the tag "my-branch" instead of two.
            if (!text.empty() && text.back() == '-')
                text += t; // a word broken across lines
            else
                text += "\n" + t;
        }
    }
    std::vector<TimelineEntry> entries;
    for (const auto &[id, text] : raw) {
        TimelineEntry e;
        e.id = id;
        // The last "tags:" is taken, since the check-in comment before the list may hold the same
        // word.
        const size_t at = text.rfind("tags:");
        if (at != std::string::npos) {
            size_t start = at + 5;
            const size_t end = text.find(')', start);
            std::string list = text.substr(start, end == std::string::npos ? std::string::npos
                                                                           : end - start);
            // Tags are listed "trunk, v1, release".
            std::replace(list.begin(), list.end(), ',', ' ');
            std::istringstream words(list);
            for (std::string w; words >> w;)
                e.tags.push_back(w);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

Revisions GetRevList(const std::string &name)
{
    std::error_code ec;
    const bool isDir = name.empty() || fs::is_directory(name, ec);
    // Inside the check-out: the listings need it, wherever the program itself runs.
    const std::string directory = name.empty() ? std::string() : isDir ? name
                                                                        : inFileDirectory(name).directory;
    // A failing client throws here, so callers get no list rather than a made-up one.
    std::string branch = currentBranch(output(fossil(directory, {"branch", "list"})));
    const std::vector<TimelineEntry> entries = timelineEntries(output(
        fossil(directory, {"timeline", "ancestors", "current", "-t", "ci", "-n", "5000"})));
    Revisions ancestors;
    for (const TimelineEntry &e : entries) {
        // With no marked branch, the first tag of the newest tagged entry stands in for it, and
        // the entries after it are held against that tag.
        if (branch.empty() && !e.tags.empty())
            branch = e.tags.front();
        if (std::find(e.tags.begin(), e.tags.end(), branch) != e.tags.end())
            ancestors.push_back(e.id);
    }
    if (isDir)
        return ancestors;
    // finfo may list check-ins from other branches; only those among the ancestors are kept, in
    // finfo's order. The ids are compared as text, so both commands must print them at the same
    // length. Check-ins older than the 5000 asked for drop out too.
    const std::set<std::string> known(ancestors.begin(), ancestors.end());
    Revisions result;
    const std::string finfo =
        output(fossil(directory, {"finfo", "-l", "-b", "--", inFileDirectory(name).name}));
    for (const std::string &line : lines(finfo)) {
        std::istringstream words(line);
        std::string id;
        if (words >> id && known.count(id))
            result.push_back(id);
    }
    return result;
}

Revisions ParseRevs(const std::string &file, const Revisions &typed)
{
    Revisions result;
    std::optional<Revisions> list;
    for (const std::string &rev : typed) {
        if (rev == "_" || rev == "0") {
            result.push_back("current");
        } else if (rev == "-1") {
            result.push_back("previous");
        } else if (const long n = negativeRevision(rev)) {
            // Fetched at the first -N that needs it and kept for the rest, as GetRevList runs up
            // to three commands.
            if (!list)
                list = GetRevList(file);
            // Must come before the lookup below, because back() on an empty list is undefined.
            if (list->empty())
                throw Error(kError, "No check-in of \"" + file + "\" found on the current branch");
            // Entry 0 is the newest, so -2 takes index 2. With only two entries that is past the
            // end, and the last one is used.
            const size_t index = static_cast<size_t>(-n);
            result.push_back(index < list->size() ? (*list)[index] : list->back());
        } else {
            result.push_back(rev);
        }
    }
    return result;
}

void get(const std::string &file, const std::string &outFile, const std::string &revision)
{
    const TreePlace place = findTop(file, kMarkers, kError);
    // The path is relative to the top, so the command has to run there. Without -r the client
    // chooses the version itself, which is what an empty revision and "HEAD" ask for.
    Command c = fossil(place.top, {"finfo", "-p"});
    if (!revision.empty() && revision != "HEAD") {
        c.args.push_back("-r");
        c.args.push_back(revision);
    }
    c.args.push_back("--");
    c.args.push_back(place.relative);
    c.outputFile = outFile;
    const RunResult r = runCommand(c);
    if (r.failed())
        throw Error(kError, r.failureText());
}

std::string getPatch(const Revisions &revisions, const Files &files)
{
    // The internal diff, whatever diff program the check-out names; added files in full. Each
    // file's section starts with its own "Index:" header.
    Command c = fossil({}, {"diff", "-i", "-N"});
    // One revision is compared with the files in the check-out, two with each other; further ones
    // are not looked at.
    if (!revisions.empty()) {
        c.args.push_back("--from");
        c.args.push_back(revisions[0]);
    }
    if (revisions.size() >= 2) {
        c.args.push_back("--to");
        c.args.push_back(revisions[1]);
    }
    if (!files.empty()) {
        c.args.push_back("--");
        c.args.insert(c.args.end(), files.begin(), files.end());
    }
    const RunResult r = runCommand(c);
    if (r.failed())
        throw Error(kError, r.failureText());
    return r.resultText();
}

Files localChanges(const std::string &directory)
{
    // Paths are relative to the directory the command runs in; a status word, then the path
    // (which may hold blanks).
    Files files;
    const fs::path dir = fs::path(directory).lexically_normal();
    for (const std::string &line : lines(output(fossil(directory, {"changes"})))) {
        const std::string t = trim(line);
        // In "EDITED  src/a b.txt" only the first gap divides, and the path "src/a b.txt" stays
        // whole.
        const size_t gap = t.find_first_of(" \t");
        if (gap == std::string::npos)
            continue;
        const std::string path = trim(t.substr(gap));
        if (path.empty())
            continue;
        const fs::path full = (dir / path).lexically_normal();
        // Entries outside the directory ("../a.txt") are not below it.
        const fs::path below = full.lexically_relative(dir);
        // Looks at the first path component, not the first characters, so a file named "..a" is
        // kept while "../a.txt" is dropped.
        if (below.empty() || *below.begin() == "..")
            continue;
        files.push_back(full.string());
    }
    return files;
}

// With no files named, the client commits every change in the check-out. The message is passed
// along so that it opens no editor.
Report commitFile(const Files &files, const std::string &message)
{
    Command c = fossil(filesDirectory(files), {"commit", "-m", message});
    if (!files.empty()) {
        c.args.push_back("--");
        c.args.insert(c.args.end(), files.begin(), files.end());
    }
    const RunResult r = runCommand(c);
    if (r.failed())
        return {Report::Kind::Error, "Fossil commit error", trim(r.failureText())};
    return {};
}

// With no files named, the client reverts every change in the check-out.
Report revertFile(const Files &files)
{
    Command c = fossil(filesDirectory(files), {"revert"});
    if (!files.empty()) {
        c.args.push_back("--");
        c.args.insert(c.args.end(), files.begin(), files.end());
    }
    const RunResult r = runCommand(c);
    if (r.failed())
        return {Report::Kind::Error, "Fossil revert error", trim(r.failureText())};
    return {};
}

const Backend &backend()
{
    // Filled once, on the first call, and shared by all later ones; C++ makes this initialisation
    // run once even when threads race for it. Members not set here, such as add and viewLog, stay
    // as Backend initialises them.
    static const Backend b = [] {
        Backend b;
        b.key = "FOSSIL";
        b.detect = detect;
        b.ParseRevs = ParseRevs;
        b.get = get;
        b.getPatch = getPatch;
        b.commitFile = commitFile;
        b.revertFile = revertFile;
        b.localChanges = localChanges;
        b.GetRevList = GetRevList;
        b.mount = mount;
        return b;
    }();
    return b;
}

} // namespace kelvo::rev::FOSSIL
