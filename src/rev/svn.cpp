#include "rev/svn.h"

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
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace kelvo::rev::SVN {

namespace {

const char *const kError = "SVN error";

// Never a prompt for credentials or a certificate: the program waits for the client.
Command svn(const std::string &directory, std::vector<std::string> args)
{
    args.insert(args.begin(), "--non-interactive");
    Command c{"svn", std::move(args)};
    c.directory = directory;
    return c;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

bool isUrl(const std::string &revision)
{
    return revision.find("://") != std::string::npos;
}

// The client reads "name@rev" as the name at a revision; a final "@" keeps an "@" that is
// part of the name ("a@b.txt@").
std::string localPath(const std::string &name)
{
    return name.find('@') == std::string::npos ? name : name + "@";
}

// The client's own text of the file (or, for an empty name, of the current directory), empty
// after a failure.
std::string infoText(const std::string &file)
{
    Command c = svn({}, {"info"});
    if (!file.empty()) {
        const FilePlace place = inFileDirectory(file);
        c.directory = place.directory;
        c.args.push_back("--");
        c.args.push_back(localPath(place.name));
    }
    const RunResult r = runCommand(c);
    return r.failed() ? std::string() : r.out;
}

// Commit and revert say nothing when they succeed; anything printed is for the user.
Report quietRun(const Command &c, const char *title)
{
    const RunResult r = runCommand(c);
    std::string text = trim(r.started ? r.out + r.err : r.startError);
    if (text.empty() && (r.signal != 0 || r.timedOut || r.exitStatus != 0))
        text = r.failureText();
    if (text.empty())
        return {};
    return {Report::Kind::Error, title, text};
}

void appendFiles(Command &c, const Files &files)
{
    if (files.empty())
        return;
    c.args.push_back("--");
    for (const std::string &f : files)
        c.args.push_back(localPath(f));
}

long toNumber(const std::string &digits)
{
    long n = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return n;
}

// XML text with its entities read back ("&amp;" is "&").
std::string xmlText(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const size_t end = text.find(';', i);
        if (end == std::string_view::npos) {
            out += text[i];
            continue;
        }
        const std::string_view entity = text.substr(i + 1, end - i - 1);
        if (entity == "amp")
            out += '&';
        else if (entity == "lt")
            out += '<';
        else if (entity == "gt")
            out += '>';
        else if (entity == "quot")
            out += '"';
        else if (entity == "apos")
            out += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            unsigned long code = 0;
            const bool hex = entity[1] == 'x';
            std::from_chars(entity.data() + (hex ? 2 : 1), entity.data() + entity.size(), code,
                            hex ? 16 : 10);
            // As UTF-8.
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xc0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3f));
            } else if (code < 0x10000) {
                out += static_cast<char>(0xe0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
                out += static_cast<char>(0x80 | (code & 0x3f));
            } else {
                out += static_cast<char>(0xf0 | (code >> 18));
                out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
                out += static_cast<char>(0x80 | (code & 0x3f));
            }
        } else {
            out.append(text.substr(i, end - i + 1));
        }
        i = end;
    }
    return out;
}

// The text between <tag> and </tag> on a line, when the line holds it.
std::optional<std::string> xmlElement(const std::string &line, const std::string &tag)
{
    const size_t open = line.find("<" + tag + ">");
    if (open == std::string::npos)
        return std::nullopt;
    const size_t start = open + tag.size() + 2;
    const size_t close = line.find("</" + tag + ">", start);
    if (close == std::string::npos)
        return std::nullopt;
    return xmlText(std::string_view(line).substr(start, close - start));
}

// The value of an attribute on a line ("kind", "path").
std::optional<std::string> xmlAttribute(const std::string &line, const std::string &name)
{
    const size_t at = line.find(name + "=\"");
    if (at == std::string::npos)
        return std::nullopt;
    const size_t start = at + name.size() + 2;
    const size_t close = line.find('"', start);
    if (close == std::string::npos)
        return std::nullopt;
    return xmlText(std::string_view(line).substr(start, close - start));
}

// "%41" and the like read back.
std::string urlDecoded(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        if (text[i] == '%' && i + 2 < text.size() &&
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr ==
                text.data() + i + 3) {
            out += static_cast<char>(value);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A path for a URL: every byte but letters, digits, "-._~" and "/" escaped.
std::string urlEncoded(const std::string &path)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// "YYYY-MM-DDTHH:MM:SS[.ffffff]Z" read as UTC.
std::optional<int64_t> svnTime(const std::string &text)
{
    struct tm t = {};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec) != 6)
        return std::nullopt;
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = sec;
    return static_cast<int64_t>(::timegm(&t));
}

// A branch or tag URL as a revision: the URL and the revision after a final "@" in its last
// component (empty without one).
std::pair<std::string, std::string> urlAndPeg(const std::string &revision)
{
    const size_t at = revision.rfind('@');
    if (at == std::string::npos || revision.find('/', at) != std::string::npos)
        return {revision, std::string()};
    return {revision.substr(0, at), revision.substr(at + 1)};
}

// Files of the revision, each read with "svn cat"; a link's content is its text, without the
// "link " the client stores before it.
class CatReader : public RevisionReader
{
public:
    CatReader(std::string root, std::string url, std::string number)
        : m_root(std::move(root)), m_url(std::move(url)), m_number(std::move(number))
    {
    }
    uint64_t fetch(const RevisionFile &file, int fd) override
    {
        const RunResult r = runCommand(
            svn(m_root, {"cat", "--", m_url + "/" + urlEncoded(file.path) + "@" + m_number}));
        if (r.failed())
            throw Error(kError, r.failureText());
        std::string text = r.out;
        if (file.isLink && text.rfind("link ", 0) == 0)
            text.erase(0, 5);
        writeAll(fd, text);
        return text.size();
    }

private:
    std::string m_root, m_url, m_number;
};

} // namespace

bool detect(const std::string &name)
{
    return detectSystem("SVN", name);
}

std::string mount(const std::string &dir, const std::string &revision)
{
    // The directory itself is the root. Names, kinds, sizes and dates come from one recursive
    // listing of the revision, links from the files marked special in it; a file's content is
    // read with "svn cat" when wanted. A branch's or tag's URL is listed instead of the
    // directory.
    std::error_code ec;
    const std::string root = fs::absolute(dir, ec).lexically_normal().string();
    const std::string rev = revision.empty() ? "BASE" : revision;
    // The client's working-copy database is one: listings run one after the other.
    static std::mutex oneAtATime;
    std::lock_guard lock(oneAtATime);
    // The directory's URL and the revision's number, so that everything after names the tree
    // by URL at that number (also files the working copy no longer has).
    Command info = svn(root, {"info"});
    if (isUrl(rev)) {
        const auto [url, peg] = urlAndPeg(rev);
        info.args.insert(info.args.end(), {"--", url + "@" + peg});
    } else {
        info.args.insert(info.args.end(), {"-r", rev, "--", "."});
    }
    RunResult r = runCommand(info);
    if (r.failed())
        throw Error(kError, r.failureText());
    const std::string listedUrl = infoField(r.out, "URL:");
    const std::string number = infoField(r.out, "Revision:");
    if (listedUrl.empty() || number.empty())
        throw Error(kError, "No such svn revision: " + rev);
    const std::string where = listedUrl + "@" + number;
    r = runCommand(svn(root, {"ls", "-R", "--xml", "--", where}));
    if (r.failed())
        throw Error(kError, r.failureText());

    RevisionListing listing;
    listing.root = root;
    listing.revision = revision;
    std::map<std::string, size_t> files; // path: index in listing.files
    {
        // One element per line: <entry kind="...">, <name>, <size>, <date>, </entry>.
        std::string kind, name, date;
        std::optional<uint64_t> size;
        for (const std::string &line : lines(r.out)) {
            if (auto k = xmlAttribute(line, "kind"))
                kind = *k;
            if (auto n = xmlElement(line, "name"))
                name = *n;
            if (auto z = xmlElement(line, "size")) {
                uint64_t value = 0;
                if (std::from_chars(z->data(), z->data() + z->size(), value).ec == std::errc())
                    size = value;
            }
            if (auto d = xmlElement(line, "date"))
                date = *d;
            if (line.find("</entry>") == std::string::npos)
                continue;
            if (kind == "dir") {
                listing.directories.push_back(name);
            } else if (!name.empty()) {
                RevisionFile f;
                f.path = name;
                f.size = size;
                f.mtime = svnTime(date).value_or(0);
                files[name] = listing.files.size();
                listing.files.push_back(std::move(f));
            }
            kind.clear();
            name.clear();
            date.clear();
            size.reset();
        }
    }
    // Links: the files with the property svn:special, named by URL below the listed one.
    r = runCommand(svn(root, {"propget", "--xml", "-R", "svn:special", "--", where}));
    if (!r.failed()) {
        for (const std::string &line : lines(r.out)) {
            const std::optional<std::string> path = xmlAttribute(line, "path");
            if (!path)
                continue;
            std::string relative = *path;
            if (isUrl(relative)) {
                if (relative.rfind(listedUrl + "/", 0) != 0)
                    continue;
                relative = urlDecoded(relative.substr(listedUrl.size() + 1));
            } else if (relative.rfind("./", 0) == 0) {
                relative.erase(0, 2);
            }
            if (auto it = files.find(relative); it != files.end()) {
                RevisionFile &f = listing.files[it->second];
                f.isLink = true;
                // Its size without the "link " before the text.
                if (f.size && *f.size >= 5)
                    *f.size -= 5;
            }
        }
    }
    listing.reader = std::make_unique<CatReader>(root, listedUrl, number);
    return mountRevision(std::move(listing), root);
}

std::string infoField(const std::string &info, const std::string &label)
{
    for (const std::string &line : lines(info))
        if (line.rfind(label, 0) == 0)
            return trim(line.substr(label.size()));
    return std::string();
}

std::string GetCurrent(const std::string &file)
{
    const std::string rev = infoField(infoText(file), "Last Changed Rev:");
    const bool digits = !rev.empty() && std::all_of(rev.begin(), rev.end(), [](char ch) {
        return std::isdigit(static_cast<unsigned char>(ch));
    });
    return digits ? rev : "1";
}

Revisions GetRevList(const std::string &name)
{
    Command c = svn({}, {"log", "-q", "-l", "50"});
    if (!name.empty()) {
        c.args.push_back("--");
        c.args.push_back(isUrl(name) ? name : localPath(name));
    }
    const RunResult r = runCommand(c);
    if (r.failed())
        return {"1"};
    // Entries are "r3 | user | date" between lines of dashes.
    Revisions revs;
    for (const std::string &line : lines(r.out)) {
        const size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos || line[p] != 'r' || p + 1 >= line.size() ||
            !std::isdigit(static_cast<unsigned char>(line[p + 1])))
            continue;
        size_t e = p + 1;
        while (e < line.size() && std::isdigit(static_cast<unsigned char>(line[e])))
            ++e;
        revs.push_back(line.substr(p + 1, e - p - 1));
    }
    if (revs.empty())
        revs.push_back("1");
    return revs;
}

std::vector<std::string> branchCandidates(const std::string &url, const std::string &root,
                                          const std::string &name)
{
    if (root.empty() || url.compare(0, root.size(), root) != 0)
        return {};
    const std::string path = url.substr(root.size());
    if (path.empty() || path[0] != '/')
        return {};
    std::vector<std::string> parts;
    std::istringstream in(path.substr(1));
    for (std::string part; std::getline(in, part, '/');)
        parts.push_back(part);
    if (parts.empty())
        return {};
    auto candidate = [&](std::vector<std::string> head, size_t skip) {
        head.insert(head.end(), parts.begin() + static_cast<long>(std::min(skip, parts.size())),
                    parts.end());
        std::string u = root;
        for (const std::string &p : head)
            if (!p.empty())
                u += "/" + p;
        return u;
    };
    std::vector<std::string> out;
    if (parts[0] == "trunk") {
        out.push_back(candidate({"branches", name}, 1));
        out.push_back(candidate({"tags", name}, 1));
        if (name == "trunk")
            out.push_back(candidate({"trunk"}, 1));
    } else if ((parts[0] == "branches" || parts[0] == "tags") && parts.size() >= 2) {
        if (name == "trunk")
            out.push_back(candidate({"trunk"}, 2));
        out.push_back(candidate({"branches", name}, 2));
        out.push_back(candidate({"tags", name}, 2));
    }
    return out;
}

std::string LookForBranch(const std::string &file, const std::string &name)
{
    const std::string info = infoText(file);
    const std::string url = infoField(info, "URL:");
    const std::string root = infoField(info, "Repository Root:");
    if (url.empty() || root.empty())
        return std::string();
    for (const std::string &candidate : branchCandidates(url, root, name))
        if (!runCommand(svn({}, {"info", "--", candidate})).failed())
            return candidate;
    return std::string();
}

Revisions ParseRevs(const std::string &file, const Revisions &typed)
{
    Revisions result;
    std::map<std::string, Revisions> logs; // GetRevList by target, read once each
    for (const std::string &typedRev : typed) {
        std::string rev = typedRev;
        std::string url;
        if (!integerRevision(typedRev)) {
            // "rel1@120": the branch or tag "rel1" at revision 120.
            std::string name = typedRev, peg;
            const size_t at = typedRev.find('@');
            if (at != std::string::npos && at > 0 && at + 1 < typedRev.size() &&
                typedRev.find('@', at + 1) == std::string::npos) {
                name = typedRev.substr(0, at);
                peg = typedRev.substr(at + 1);
            }
            url = LookForBranch(file, name);
            if (!url.empty())
                rev = peg;
        }
        if (rev == "_" || rev == "0") {
            rev = "BASE";
        } else if (const long n = negativeRevision(rev)) {
            if (url.empty() && n == -1) {
                rev = std::to_string(toNumber(GetCurrent(file)) - 1);
            } else {
                const std::string target = !url.empty() ? url : file.empty() ? "." : file;
                auto it = logs.find(target);
                if (it == logs.end())
                    it = logs.emplace(target, GetRevList(target)).first;
                const Revisions &list = it->second;
                const size_t index = static_cast<size_t>(-n);
                rev = index < list.size() ? list[index] : list.back();
            }
        }
        if (url.empty())
            result.push_back(rev);
        else
            result.push_back(rev.empty() ? url : url + "@" + rev);
    }
    return result;
}

void get(const std::string &file, const std::string &outFile, const std::string &revision)
{
    const FilePlace place = inFileDirectory(file);
    Command c = svn(place.directory, {"cat"});
    if (isUrl(revision)) {
        c.args.push_back("--");
        c.args.push_back(revision);
    } else {
        if (!revision.empty()) {
            c.args.push_back("-r");
            c.args.push_back(revision);
        }
        c.args.push_back("--");
        c.args.push_back(localPath(place.name));
    }
    c.outputFile = outFile;
    const RunResult r = runCommand(c);
    if (r.failed())
        throw Error(kError, r.failureText());
}

std::string getPatch(const Revisions &revisions, const Files &files)
{
    // The client's own diff, whatever diff program the user's configuration names.
    Command c = svn({}, {"diff", "--internal-diff"});
    const bool branches = std::any_of(revisions.begin(), revisions.end(), isUrl);
    if (!branches) {
        // Two revisions are one range: the client takes "-r" only once.
        if (revisions.size() >= 2) {
            c.args.push_back("-r");
            c.args.push_back(revisions[0] + ":" + revisions[1]);
        } else if (revisions.size() == 1) {
            c.args.push_back("-r");
            c.args.push_back(revisions[0]);
        }
        appendFiles(c, files);
    } else {
        // A URL stands for the current directory's tree on that branch; it is compared with
        // the working copy, or with the second revision. The files are named below both.
        auto side = [](const std::string &rev) { return isUrl(rev) ? rev : ".@" + rev; };
        c.args.push_back("--old=" + side(revisions[0]));
        c.args.push_back("--new=" + (revisions.size() >= 2 ? side(revisions[1]) : "."));
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        Files below;
        for (const std::string &f : files) {
            const fs::path rel = fs::path(f).is_absolute()
                                     ? fs::path(f).lexically_normal().lexically_relative(cwd)
                                     : fs::path(f).lexically_normal();
            if (rel.empty() || *rel.begin() == "..")
                throw Error(kError, "\"" + f + "\" is not below the current directory, which " +
                                        "is what the branch is compared with");
            below.push_back(rel.generic_string());
        }
        appendFiles(c, below);
    }
    const RunResult r = runCommand(c);
    if (r.failed())
        throw Error(kError, r.failureText());
    return r.resultText();
}

Files statusPaths(const std::string &directory, const std::string &status)
{
    // Seven status columns and a blank, then the path, which may hold blanks. Changelists
    // have heading lines; tree conflicts have indented lines of explanation.
    Files files;
    for (const std::string &line : lines(status)) {
        if (line.size() <= 8 || line.rfind("--- ", 0) == 0)
            continue;
        const std::string path = line.substr(8);
        if (path[0] == '>' || path[0] == ' ')
            continue;
        files.push_back((fs::path(directory) / path).string());
    }
    return files;
}

Files localChanges(const std::string &directory)
{
    const RunResult r = runCommand(svn(directory, {"status", "--ignore-externals", "-q"}));
    if (r.failed())
        throw Error(kError, r.failureText());
    return statusPaths(directory, r.out);
}

Report commitFile(const Files &typedFiles, const std::string &message)
{
    const Files files = absoluteFiles(typedFiles);
    Command c = svn(filesDirectory(files), {"-q", "commit", "-m", message});
    appendFiles(c, files);
    return quietRun(c, "SVN commit error");
}

Report revertFile(const Files &typedFiles)
{
    const Files files = absoluteFiles(typedFiles);
    Command c = svn(filesDirectory(files), {"revert", "-q"});
    if (files.empty()) {
        c.args.push_back("-R");
        c.args.push_back(".");
    }
    appendFiles(c, files);
    return quietRun(c, "SVN revert error");
}

std::string viewLog(const std::string &file, const Revisions &revisions)
{
    const FilePlace place = inFileDirectory(file);
    Command c = svn(place.directory, {"log"});
    const auto branch = std::find_if(revisions.begin(), revisions.end(), isUrl);
    if (branch != revisions.end()) {
        // The file's history on that branch or tag, up to the revision named there: a URL is
        // no end of a range of revisions.
        c.args.push_back("--");
        c.args.push_back(*branch);
    } else {
        if (revisions.size() >= 2) {
            c.args.push_back("-r");
            c.args.push_back(revisions[0] + ":" + revisions[1]);
        } else if (revisions.size() == 1) {
            c.args.push_back("-r");
            c.args.push_back("HEAD:" + revisions[0]);
        }
        c.args.push_back("--");
        c.args.push_back(localPath(place.name));
    }
    const RunResult r = runCommand(c);
    return r.failed() ? r.failureText() : r.resultText();
}

const Backend &backend()
{
    static const Backend b = [] {
        Backend b;
        b.key = "SVN";
        b.detect = detect;
        b.ParseRevs = ParseRevs;
        b.get = get;
        b.getPatch = getPatch;
        b.GetCurrent = GetCurrent;
        b.GetRevList = GetRevList;
        b.LookForBranch = LookForBranch;
        b.localChanges = localChanges;
        b.commitFile = commitFile;
        b.revertFile = revertFile;
        b.viewLog = viewLog;
        b.mount = mount;
        return b;
    }();
    return b;
}

} // namespace kelvo::rev::SVN
