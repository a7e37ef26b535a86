#include "rev/hg.h"

#include "rev/coprocess.h"
#include "rev/detect.h"
#include "rev/error.h"
#include "rev/revtree.h"
#include "rev/runner.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace kelvo::rev::HG {

namespace {

const char *const kError = "HG error";

Command hg(const std::string &directory, std::vector<std::string> args)
{
    args.insert(args.begin(), "--noninteractive");
    Command c{"hg", std::move(args)};
    c.directory = directory;
    return c;
}

// A revision as a revset string: quoted, so that names with "-", ":" or parentheses are
// looked up as names.
std::string revsetString(const std::string &rev)
{
    std::string q = "'";
    for (char ch : rev) {
        if (ch == '\'' || ch == '\\')
            q += '\\';
        q += ch;
    }
    return q + "'";
}

// Commit and revert say nothing when they succeed; anything printed is for the user.
Report quietRun(const Command &c, const char *title)
{
    const RunResult r = runCommand(c);
    std::string text = trim(r.started ? r.out + r.err : r.startError);
    if (text.empty() && (r.signal != 0 || r.timedOut))
        text = r.failureText();
    if (text.empty())
        return {};
    return {Report::Kind::Error, title, text};
}

// Mercurial's command server: one client that runs command after command, so that a file of a
// mounted revision costs a few milliseconds instead of an interpreter's start. Messages are a
// channel letter, a 32-bit big-endian length and the data; a command is "runcommand\n", the
// length and the arguments joined with NUL bytes, answered by output ('o'), error ('e') and
// finally result ('r') messages.
class CommandServer
{
public:
    explicit CommandServer(const std::string &root)
        : m_client(serverCommand(root).program, serverCommand(root).args, root)
    {
    }

    // Runs a command; its output goes to `fd` when one is given, else into the result. The
    // command fails, as any client run does, when it exits non-zero or writes errors.
    struct Result
    {
        bool failed = true;
        std::string out, text; // output, and the failure text
        uint64_t written = 0;  // output bytes written to the file descriptor
    };
    Result run(const std::vector<std::string> &args, int fd = -1)
    {
        Result r;
        if (!m_greeted && !greet()) {
            r.text = m_client.failureText();
            return r;
        }
        std::string joined;
        for (size_t i = 0; i < args.size(); ++i)
            joined += (i ? std::string(1, '\0') : std::string()) + args[i];
        if (!m_client.write("runcommand\n" + bigEndian(joined.size()) + joined)) {
            r.text = m_client.failureText();
            return r;
        }
        std::string errors;
        while (true) {
            char channel = 0;
            uint32_t length = 0;
            if (!header(channel, length)) {
                r.text = m_client.failureText();
                return r;
            }
            if (channel == 'o' && fd >= 0) {
                if (!m_client.copyExact(length, fd)) {
                    r.text = m_client.failureText();
                    return r;
                }
                r.written += length;
                continue;
            }
            if (channel == 'I' || channel == 'L') {
                // The command asks for input: it gets none.
                if (!m_client.write(bigEndian(0))) {
                    r.text = m_client.failureText();
                    return r;
                }
                continue;
            }
            std::string data;
            if (!m_client.readExact(length, data)) {
                r.text = m_client.failureText();
                return r;
            }
            if (channel == 'o') {
                r.out += data;
            } else if (channel == 'e') {
                errors += data;
            } else if (channel == 'r') {
                const bool ok = data.size() == 4 && data == std::string(4, '\0');
                r.failed = !ok || !errors.empty();
                r.text = chompNewline((fd >= 0 ? std::string() : r.out) +
                                      (errors.empty() && !ok ? "child process exited abnormally"
                                                             : errors));
                return r;
            } else if (std::isupper(static_cast<unsigned char>(channel))) {
                r.text = std::string("the command server asked for '") + channel + "'";
                return r;
            }
        }
    }

private:
    static Command serverCommand(const std::string &root)
    {
        return hg(root, {"serve", "--cmdserver", "pipe"});
    }

    static std::string bigEndian(size_t n)
    {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[3 - i] = static_cast<char>((n >> (8 * i)) & 0xff);
        return b;
    }

    bool header(char &channel, uint32_t &length)
    {
        std::string h;
        if (!m_client.readExact(5, h))
            return false;
        channel = h[0];
        length = 0;
        for (int i = 1; i < 5; ++i)
            length = (length << 8) | static_cast<unsigned char>(h[i]);
        return true;
    }

    // The server introduces itself with its capabilities on the output channel.
    bool greet()
    {
        char channel = 0;
        uint32_t length = 0;
        std::string hello;
        if (!header(channel, length) || !m_client.readExact(length, hello))
            return false;
        m_greeted = channel == 'o' && hello.find("runcommand") != std::string::npos;
        return m_greeted;
    }

    Coprocess m_client;
    bool m_greeted = false;
};

class ServerReader : public RevisionReader
{
public:
    ServerReader(std::shared_ptr<CommandServer> server, std::string node)
        : m_server(std::move(server)), m_node(std::move(node))
    {
    }
    uint64_t fetch(const RevisionFile &file, int fd) override
    {
        // "path:" names exactly this file, whatever characters its name holds.
        const CommandServer::Result r =
            m_server->run({"cat", "-r", m_node, "--", "path:" + file.path}, fd);
        if (r.failed)
            throw Error(kError, r.text);
        return r.written;
    }

private:
    std::shared_ptr<CommandServer> m_server;
    std::string m_node;
};

std::vector<std::string_view> fields(std::string_view line, char separator, size_t count)
{
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const size_t at = line.find(separator);
        if (at == std::string_view::npos)
            break;
        out.push_back(line.substr(0, at));
        line.remove_prefix(at + 1);
    }
    out.push_back(line);
    return out;
}

template <typename T> std::optional<T> number(std::string_view text)
{
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

bool detect(const std::string &name)
{
    return detectSystem("HG", name);
}

std::string mount(const std::string &dir, const std::string &revision)
{
    // The repository's top is the root, wherever the directory lies in it; every file shows
    // the time of the revision's changeset. The listing, and every file read later, come from
    // one command server.
    const std::string root = findTop(dir, {".hg"}, kError).top;
    auto server = std::make_shared<CommandServer>(root);
    const std::string rev = revision.empty() ? "." : revision;
    CommandServer::Result r =
        server->run({"log", "-r", rev, "-l", "1", "-T", "{node}\t{date|hgdate}"});
    if (r.failed)
        throw Error(kError, r.text);
    const auto head = fields(r.out, '\t', 2);
    const auto when = head.size() == 2 ? fields(head[1], ' ', 2) : std::vector<std::string_view>();
    const std::optional<int64_t> mtime = when.empty() ? std::nullopt : number<int64_t>(when[0]);
    if (head.size() != 2 || head[0].empty() || !mtime)
        throw Error(kError, "No such hg revision: " + revision);
    const std::string node(head[0]);

    r = server->run({"manifest", "-r", node, "-T", "{hash}\t{type}\t{size}\t{path}\n"});
    if (r.failed)
        throw Error(kError, r.text);
    RevisionListing listing;
    listing.root = root;
    listing.revision = revision;
    std::string_view out = r.out;
    while (!out.empty()) {
        const size_t nl = out.find('\n');
        const std::string_view line = out.substr(0, nl);
        out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
        // The type is "@" for a link and "*" for an executable file.
        const auto f = fields(line, '\t', 4);
        if (f.size() != 4 || f[0].empty() || f[3].empty())
            continue;
        RevisionFile file;
        file.path = std::string(f[3]);
        file.contentId = "hg:" + std::string(f[0]);
        file.size = number<uint64_t>(f[2]);
        file.mtime = *mtime;
        file.isLink = f[1] == "@";
        listing.files.push_back(std::move(file));
    }
    listing.reader = std::make_unique<ServerReader>(server, node);
    std::error_code ec;
    return mountRevision(std::move(listing), std::filesystem::absolute(dir, ec).string());
}

Revisions ParseRevs(const std::string &file, const Revisions &typed)
{
    (void)file;
    Revisions result;
    for (const std::string &rev : typed) {
        if (const long n = negativeRevision(rev))
            result.push_back(std::to_string(n - 1));
        else if (rev == "_" || rev == "0")
            result.push_back("tip");
        else
            result.push_back(rev);
    }
    return result;
}

void get(const std::string &file, const std::string &outFile, const std::string &revision)
{
    const FilePlace place = inFileDirectory(file);
    Command c = hg(place.directory, {"cat"});
    if (!revision.empty()) {
        c.args.push_back("-r");
        c.args.push_back(revision);
    }
    c.args.push_back("--");
    c.args.push_back(place.name);
    c.outputFile = outFile;
    const RunResult r = runCommand(c);
    if (r.failed())
        throw Error(kError, r.failureText());
}

std::string getPatch(const Revisions &revisions, const Files &files)
{
    Command c = hg({}, {"diff"});
    for (const std::string &rev : revisions) {
        c.args.push_back("-r");
        c.args.push_back(rev);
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

Report commitFile(const Files &files, const std::string &message)
{
    Command c = hg(filesDirectory(files), {"-q", "commit", "-m", message});
    if (!files.empty()) {
        c.args.push_back("--");
        c.args.insert(c.args.end(), files.begin(), files.end());
    }
    return quietRun(c, "HG commit error");
}

Report revertFile(const Files &files)
{
    Command c = hg(filesDirectory(files), {"revert", "-q", "-C"});
    if (files.empty()) {
        c.args.push_back("--all");
    } else {
        c.args.push_back("--");
        c.args.insert(c.args.end(), files.begin(), files.end());
    }
    return quietRun(c, "HG revert error");
}

std::string viewLog(const std::string &file, const Revisions &revisions)
{
    // The changesets between the revisions that touched the file, not only the two named.
    const FilePlace place = inFileDirectory(file);
    Command c = hg(place.directory, {"log"});
    if (!revisions.empty()) {
        c.args.push_back("-r");
        c.args.push_back(revsetString(revisions[0]) + ":" +
                         (revisions.size() >= 2 ? revsetString(revisions[1]) : std::string()));
    }
    c.args.push_back("--");
    c.args.push_back(place.name);
    const RunResult r = runCommand(c);
    return r.failed() ? r.failureText() : r.resultText();
}

const Backend &backend()
{
    static const Backend b = [] {
        Backend b;
        b.key = "HG";
        b.detect = detect;
        b.ParseRevs = ParseRevs;
        b.get = get;
        b.getPatch = getPatch;
        b.commitFile = commitFile;
        b.revertFile = revertFile;
        b.viewLog = viewLog;
        b.mount = mount;
        return b;
    }();
    return b;
}

} // namespace kelvo::rev::HG
