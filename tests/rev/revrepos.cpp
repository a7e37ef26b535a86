/*
 * Builds one small repository per revision system with the real client and hands each test a copy
 * of it. copyFixture asks fixtureRoot for the cached original, which is built under a file lock on
 * first use and put in place by a rename, then copies it and returns the working copy's path;
 * fixtureRevisions reads the ids from the revs.txt stored beside that. Errors travel as exceptions
 * up to copyFixture and client, which turn them into test failures. useTestEnvironment has to run
 * first, since the git and bzr builders pass no author and take it from the environment.
 */
#include "rev/revrepos.h"

#include "rev/revrepos_classic.h"

#include "rev/runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kelvo::revtest {

std::string runIn(const std::string &program, const std::string &dir,
                  const std::vector<std::string> &args)
{
    rev::Command c{program, args};
    c.directory = dir;
    const rev::RunResult r = rev::runCommand(c);
    if (r.failed()) {
        std::string line = program;
        for (const std::string &a : args)
            line += " " + a;
        throw std::runtime_error(line + " in " + dir + ": " + r.failureText());
    }
    return r.out;
}

namespace {

struct BuildError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The stream is a temporary that closes at the end of its statement, so the content is handed over
// before a client starts. An existing file is replaced.
void writeFile(const fs::path &path, const std::string &content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string run(const std::string &program, const fs::path &dir,
                const std::vector<std::string> &args)
{
    return runIn(program, dir.string(), args);
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Dates: rev N is 2024-01-0N 12:00 UTC.
std::string isoDate(int rev)
{
    return "2024-01-0" + std::to_string(rev) + " 12:00:00";
}

const char *const kSpace = "sub/sp ace.txt";
const char *const kAccent = "\xc3\xa9t\xc3\xa9.txt";
const char *const kQuotes = "quo\"te's.txt";

} // namespace

namespace history {

void writeRev1(const fs::path &wc)
{
    writeFile(wc / "a.txt", kA1);
    writeFile(wc / "sub/b.txt", "b1\n");
    writeFile(wc / "gone.txt", "gone\n");
    writeFile(wc / kSpace, "space\n");
    writeFile(wc / kAccent, "accent\n");
    writeFile(wc / kQuotes, "quotes\n");
}

// Writes whole files, and just those that change in this revision; sub/b.txt keeps its rev 2
// content from then on. Any other number, 1 included, writes nothing, so writeRev1 has to come
// first.
void writeRev(const fs::path &wc, int rev)
{
    if (rev == 2) {
        writeFile(wc / "a.txt", kA2);
        writeFile(wc / "sub/b.txt", "b1\nb2\n");
    } else if (rev == 3) {
        writeFile(wc / "a.txt", kA3);
    } else if (rev == 4) {
        writeFile(wc / "a.txt", kA4);
    }
}

// Adding new.txt and removing gone.txt would take client commands, so those steps are left to the
// builders.
void writeWorking(const fs::path &wc)
{
    writeFile(wc / "a.txt", kAWork);
    writeFile(wc / "new.txt", "new\n");
    writeFile(wc / "junk.txt", "junk\n");
}

} // namespace history

namespace {

using history::writeRev;
using history::writeRev1;
using history::writeWorking;

void buildGit(const fs::path &root, std::vector<std::string> &revs)
{
    const fs::path wc = root / "wc";
    fs::create_directories(wc);
    run("git", wc, {"init", "-q", "-b", "master"});
    // A git hash covers both dates, so both have to be fixed for ids that stay the same from build
    // to build. "add -A" takes in everything in the directory, which is why writeWorking runs
    // after the last commit: junk.txt must stay untracked.
    auto commit = [&](int rev) {
        const std::string date = "2024-01-0" + std::to_string(rev) + "T12:00:00Z";
        ::setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
        ::setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
        run("git", wc, {"add", "-A"});
        run("git", wc, {"commit", "-q", "-m", "rev " + std::to_string(rev)});
        revs.push_back(trimmed(run("git", wc, {"rev-parse", "--short", "HEAD"})));
    };
    writeRev1(wc);
    commit(1);
    // The tag goes to HEAD, so it has to be set before rev 2 is committed. The branch below is
    // created but not switched to, so rev 3 and 4 stay on master.
    run("git", wc, {"tag", "v1"});
    for (int rev = 2; rev <= 4; ++rev) {
        writeRev(wc, rev);
        commit(rev);
        if (rev == 2)
            run("git", wc, {"branch", "rel1"});
    }
    ::unsetenv("GIT_AUTHOR_DATE");
    ::unsetenv("GIT_COMMITTER_DATE");
    writeWorking(wc);
    run("git", wc, {"add", "new.txt"});
    run("git", wc, {"rm", "-q", "gone.txt"});
}

void buildHg(const fs::path &root, std::vector<std::string> &revs)
{
    const fs::path wc = root / "wc";
    fs::create_directories(wc);
    run("hg", wc, {"init"});
    // The fixture's names hold quotes; the client warns about them when they are added.
    writeFile(wc / ".hg/hgrc", "[ui]\nportablefilenames = ignore\n");
    const std::string user = "Kelvo Test <test@example.com>";
    auto commit = [&](int rev) {
        run("hg", wc, {"commit", "-q", "-A", "-m", "rev " + std::to_string(rev), "-u", user, "-d",
                       isoDate(rev) + " +0000"});
        revs.push_back(trimmed(run("hg", wc, {"log", "-r", ".", "--template", "{rev}"})));
    };
    writeRev1(wc);
    commit(1);
    run("hg", wc, {"tag", "-u", user, "-d", "2024-01-01 13:00:00 +0000", "v1"});
    for (int rev = 2; rev <= 4; ++rev) {
        writeRev(wc, rev);
        commit(rev);
        // -i keeps the bookmark inactive; an active one would move along with the later commits.
        if (rev == 2)
            run("hg", wc, {"bookmark", "-r", ".", "-i", "rel1"});
    }
    writeWorking(wc);
    run("hg", wc, {"add", "-q", "new.txt"});
    run("hg", wc, {"rm", "-q", "gone.txt"});
}

std::string fossilCurrent(const fs::path &wc)
{
    const std::string info = run("fossil", wc, {"info"});
    const size_t at = info.find("checkout:");
    if (at == std::string::npos)
        throw BuildError("fossil info has no checkout line");
    // "checkout:" has 9 characters; after the spaces behind it, the first 10 digits of the hash
    // are taken.
    size_t p = info.find_first_not_of(' ', at + 9);
    return info.substr(p, 10);
}

void buildFossil(const fs::path &root, std::vector<std::string> &revs)
{
    const fs::path wc = root / "wc";
    fs::create_directories(wc);
    run("fossil", root, {"init", "--date-override", "2024-01-01 00:00:00", "repo.fossil"});
    run("fossil", wc, {"open", "../repo.fossil"});
    // Same-size edits within one second would go unnoticed by modification times.
    run("fossil", wc, {"settings", "mtime-changes", "off"});
    auto commit = [&](int rev) {
        run("fossil", wc, {"addremove"});
        run("fossil", wc, {"commit", "-m", "rev " + std::to_string(rev), "--date-override",
                           isoDate(rev), "--user-override", "test", "--no-warnings"});
        revs.push_back(fossilCurrent(wc));
    };
    writeRev1(wc);
    commit(1);
    run("fossil", wc, {"tag", "add", "v1", "current"});
    for (int rev = 2; rev <= 4; ++rev) {
        writeRev(wc, rev);
        commit(rev);
        // Both names refer to "current", the check-in just made. A new branch is a check-in of its
        // own, dated an hour after rev 2; the checkout does not move to it, so rev 3 follows rev 2
        // directly and revs does not list it.
        if (rev == 2) {
            run("fossil", wc, {"tag", "add", "v2", "current"});
            run("fossil", wc, {"branch", "new", "rel1", "current", "--date-override",
                               "2024-01-02 13:00:00", "--user-override", "test"});
        }
    }
    writeWorking(wc);
    // junk.txt is away while the client commands run and comes back at the end, so none of them
    // can pick it up.
    fs::remove(wc / "junk.txt");
    run("fossil", wc, {"add", "new.txt"});
    run("fossil", wc, {"rm", "gone.txt"});
    fs::remove(wc / "gone.txt");
    writeFile(wc / "junk.txt", "junk\n");
}

void buildBzr(const fs::path &root, std::vector<std::string> &revs)
{
    const fs::path wc = root / "wc";
    fs::create_directories(wc);
    run("bzr", wc, {"init", "-q"});
    auto commit = [&](int rev) {
        run("bzr", wc, {"add", "-q"});
        run("bzr", wc, {"commit", "-q", "-m", "rev " + std::to_string(rev), "--commit-time",
                        isoDate(rev) + " +0000"});
        // bzr numbers these commits from 1 and a tag makes none, so the ids are known without
        // asking.
        revs.push_back(std::to_string(rev));
    };
    writeRev1(wc);
    commit(1);
    run("bzr", wc, {"tag", "-q", "v1"});
    for (int rev = 2; rev <= 4; ++rev) {
        writeRev(wc, rev);
        commit(rev);
    }
    writeWorking(wc);
    fs::remove(wc / "junk.txt");
    run("bzr", wc, {"add", "-q", "new.txt"});
    run("bzr", wc, {"rm", "-q", "gone.txt"});
    fs::remove(wc / "gone.txt");
    writeFile(wc / "junk.txt", "junk\n");
}

std::string lowerKey(const std::string &key)
{
    std::string s = key;
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Builds the fixture of a system once; later calls (also from other processes) find it ready.
fs::path fixtureRoot(const std::string &key)
{
    const fs::path base = KELVO_REVREPOS_DIR;
    const fs::path root = base / lowerKey(key);
    fs::create_directories(base);
    // The rename at the end puts root in place with READY already in it, so a finished fixture can
    // be used without taking the lock.
    if (fs::exists(root / "READY"))
        return root;
    const std::string lockPath = (base / (lowerKey(key) + ".lock")).string();
    // O_CLOEXEC keeps the clients started below from inheriting the descriptor, since one that
    // outlived the build would go on holding the lock. The lock file lies beside root because root
    // is deleted and replaced.
    const int lock = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        throw BuildError("cannot lock " + lockPath);
    // Closing the descriptor releases the lock, on return as well as on an exception.
    struct Unlock
    {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};
    // Another process may have finished the build while this one waited; without this second look
    // its fixture would be deleted while tests copy it.
    if (fs::exists(root / "READY"))
        return root;
    fs::remove_all(root);
    // Staging shares its parent directory with root, so the final rename puts the whole fixture in
    // place in one step. Leftovers of a broken build are cleared first.
    const fs::path staging = base / (lowerKey(key) + ".building");
    fs::remove_all(staging);
    fs::create_directories(staging);
    std::vector<std::string> revs;
    if (key == "GIT")
        buildGit(staging, revs);
    else if (key == "HG")
        buildHg(staging, revs);
    else if (key == "FOSSIL")
        buildFossil(staging, revs);
    else if (key == "BZR")
        buildBzr(staging, revs);
    else if (classic::builds(key))
        classic::build(key, staging, revs);
    else
        throw BuildError("no fixture for " + key);
    std::string list;
    for (const std::string &r : revs)
        list += r + "\n";
    writeFile(staging / "revs.txt", list);
    writeFile(staging / "READY", "");
    fs::rename(staging, root);
    return root;
}

} // namespace

std::string clientOf(const std::string &key)
{
    return lowerKey(key);
}

bool haveClient(const std::string &key)
{
    return rev::findProgram(clientOf(key)).has_value();
}

// Changes the environment of the whole process, which child programs inherit, and replaces values
// already set. HGRCPATH makes hg read that one file in place of the system and user settings; it
// is created empty when missing and left alone otherwise.
void useTestEnvironment(const std::string &home)
{
    const std::pair<const char *, std::string> vars[] = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"FOSSIL_HOME", home},
        {"FOSSIL_USER", "test"},
        {"USER", "test"},
        {"LOGNAME", "test"},
        {"GIT_AUTHOR_NAME", "Kelvo Test"},
        {"GIT_AUTHOR_EMAIL", "test@example.com"},
        {"GIT_COMMITTER_NAME", "Kelvo Test"},
        {"GIT_COMMITTER_EMAIL", "test@example.com"},
        {"HGUSER", "Kelvo Test <test@example.com>"},
        {"HGRCPATH", home + "/.hgrc"},
        {"BRZ_EMAIL", "Kelvo Test <test@example.com>"},
        {"TZ", "UTC"},
    };
    fs::create_directories(home);
    for (const auto &[name, value] : vars)
        ::setenv(name, value.c_str(), 1);
    if (!fs::exists(home + "/.hgrc"))
        writeFile(home + "/.hgrc", "");
}

std::string copyFixture(const std::string &key, const std::string &dir)
{
    try {
        const fs::path root = fixtureRoot(key);
        const fs::path copy = fs::path(dir) / lowerKey(key);
        // Existing files are not overwritten, so a second copy of the same system into the same
        // dir fails the test. Symbolic links are copied as links.
        fs::copy(root, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        if (classic::builds(key))
            classic::afterCopy(key, root, copy);
        return (copy / "wc").string();
    } catch (const std::exception &e) {
        ADD_FAILURE() << "cannot build the " << key << " fixture: " << e.what();
        return std::string();
    }
}

std::vector<std::string> fixtureRevisions(const std::string &key, const std::string &wc)
{
    (void)key;
    // For a working copy at dir/git/wc this reads dir/git/revs.txt. A missing file gives an empty
    // list.
    std::ifstream in(fs::path(wc).parent_path() / "revs.txt");
    std::vector<std::string> revs;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            revs.push_back(line);
    return revs;
}

// A failed command returns an empty string, the same as a command that printed nothing; the
// recorded failure tells them apart, and the test itself runs on.
std::string client(const std::string &key, const std::string &dir,
                   const std::vector<std::string> &args)
{
    try {
        return run(clientOf(key), dir, args);
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
        return std::string();
    }
}

} // namespace kelvo::revtest
