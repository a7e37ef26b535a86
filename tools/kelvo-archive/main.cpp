// kelvo-archive: writes, lists and reads application archives.
//
//   kelvo-archive build [--add NAME=FILE]... DIR OUT   archive of DIR (plus extra files)
//   kelvo-archive list ARCHIVE-OR-EXECUTABLE           size, date and path of every entry
//   kelvo-archive cat ARCHIVE-OR-EXECUTABLE PATH       one file's content on standard output
//   kelvo-archive append EXECUTABLE ARCHIVE            replace EXECUTABLE's archive (or add one)
//
// With SOURCE_DATE_EPOCH set, build gives every file that date, so the output depends only on
// the files' names and contents.

#include "archive/archive.h"
#include "archive/writer.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace kelvo::archive;

namespace {

// Returns the status for a bad command line, 2, so a caller can print the help and leave with
// "return usage()". Failures while working end with 1 instead.
int usage()
{
    std::cerr << "usage: kelvo-archive build [--add NAME=FILE]... DIR OUT\n"
                 "       kelvo-archive list ARCHIVE-OR-EXECUTABLE\n"
                 "       kelvo-archive cat ARCHIVE-OR-EXECUTABLE PATH\n"
                 "       kelvo-archive append EXECUTABLE ARCHIVE\n";
    return 2;
}

// Reads in binary mode, so the bytes arrive unchanged. A file that cannot be opened throws, and
// main turns that into a message and status 1.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Opening truncates the file at once, so callers must have read and assembled everything they need
// before calling. The flush is checked too, because a full disk may show only when the buffered
// bytes go out.
void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), std::streamsize(bytes.size())) || !out.flush())
        throw std::runtime_error("cannot write " + path);
}

int build(const std::vector<std::string> &args)
{
    ArchiveWriter writer;
    const std::optional<int64_t> epoch = sourceDateEpoch();
    std::vector<std::string> rest;
    std::vector<std::pair<std::string, std::string>> extra;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--add" && i + 1 < args.size()) {
            const std::string &addition = args[++i];
            // Splits at the first '=', so "a=b=c" stores the file "b=c" under the name "a". An
            // empty name is refused.
            const size_t eq = addition.find('=');
            if (eq == std::string::npos || eq == 0)
                return usage();
            extra.emplace_back(addition.substr(0, eq), addition.substr(eq + 1));
        } else {
            rest.push_back(args[i]);
        }
    }
    if (rest.size() != 2)
        return usage();
    writer.addTree(rest[0], epoch);
    for (const auto &[name, file] : extra) {
        // The common date wins when there is one; otherwise the file's own modification time is
        // used. If stat fails the date stays 0, and slurp then throws if the file cannot be read
        // either.
        int64_t date = epoch.value_or(0);
        if (!epoch) {
            struct stat s;
            if (::stat(file.c_str(), &s) == 0)
                date = int64_t(s.st_mtime);
        }
        writer.addFile(name, slurp(file), date);
    }
    // Nothing is written until every input has been read, so a missing extra file leaves an
    // existing OUT untouched.
    spit(rest[1], writer.finish());
    return 0;
}

// Formats in UTC, so a listing does not depend on the local time zone: 0 gives "1970-01-01
// 00:00:00".
std::string date(int64_t t)
{
    const std::time_t tt = std::time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

int list(const std::string &file)
{
    const auto archive = Archive::openArchive(file);
    archive->walk([&](const std::string &path, const Archive::Entry &entry) {
        const Stat st = archive->stat(entry);
        // Holds only the size and date columns, normally 10 + 2 + 19 + 2 = 33 characters. The path
        // has no length limit and is streamed separately.
        char line[64];
        std::snprintf(line, sizeof line, "%10llu  %s  ", (unsigned long long)st.size,
                      date(st.mtime).c_str());
        std::cout << line << path << (st.isDirectory ? "/" : "") << '\n';
    });
    return 0;
}

int cat(const std::string &file, const std::string &path)
{
    const auto archive = Archive::openArchive(file);
    const std::string content = archive->readFile(archive->lookUp(path));
    // Written by length, so content with zero bytes comes out whole.
    std::cout.write(content.data(), std::streamsize(content.size()));
    return std::cout.flush() ? 0 : 1;
}

int append(const std::string &executable, const std::string &archiveFile)
{
    const std::string kit = slurp(archiveFile);
    Archive::fromBytes(kit); // refuse to append something the reader would not accept
    std::string exe = slurp(executable);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t *>(exe.data()),
                                         exe.size());
    // An archive already at the end is cut off first, so repeated appends do not pile up: with
    // 1000 bytes of program and 200 of archive, start is 1000 and only the program stays. Without
    // one, the whole file is kept.
    if (const auto loc = locateArchive(bytes))
        exe.resize(loc->start);
    // Rewrites the file in place, so that its mode and owner stay.
    spit(executable, exe + kit);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    try {
        const std::string &cmd = args[0];
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        if (cmd == "build")
            return build(rest);
        if (cmd == "list" && rest.size() == 1)
            return list(rest[0]);
        if (cmd == "cat" && rest.size() == 2)
            return cat(rest[0], rest[1]);
        if (cmd == "append" && rest.size() == 2)
            return append(rest[0], rest[1]);
        return usage();
    } catch (const Error &e) {
        // This handler is separate because Error carries a detail besides its message. Both
        // handlers fall through to the return of 1.
        std::cerr << "kelvo-archive: " << e.what();
        if (!e.detail().empty())
            std::cerr << " (" << e.detail() << ")";
        std::cerr << '\n';
    } catch (const std::exception &e) {
        std::cerr << "kelvo-archive: " << e.what() << '\n';
    }
    return 1;
}
