/*
 * Builds the same two-revision history with the real client of git, hg, fossil or svn and hands
 * each test its own copy. buildTreeRepo asks cachedRepo for the built tree, which on first use
 * goes through buildInto to the builder of the key; each builder writes rev 1, commits, removes
 * and moves files, writes rev 2, commits and leaves uncommitted changes. The finished tree is
 * shared between test processes, with a lock around the build, so tests work on the copy and not
 * on the cache.
 */
#include "rev/treerepos.h"

#include "rev/revrepos.h"
#include "rev/runner.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kelvo::revtest {

// The rename shows as two rows, old name.txt and new moved/renamed.txt. A directory counts as
// changed when something below it differs, so deep/a/b/ is a change although c.txt in it is equal,
// and link differs by its target.
const char *const kRev1AgainstRev2 = "  row new added.txt\n"
                                     "  row change change.txt\n"
                                     "  row change deep/\n"
                                     "  row change deep/a/\n"
                                     "  row change deep/a/b/\n"
                                     "  row equal deep/a/b/c.txt\n"
                                     "  row change deep/a/b/d.txt\n"
                                     "  row new deep/new/\n"
                                     "  row new deep/new/e.txt\n"
                                     "  row old gone.txt\n"
                                     "  row equal keep.txt\n"
                                     "  row change link\n"
                                     "  row new moved/\n"
                                     "  row new moved/renamed.txt\n"
                                     "  row old name.txt\n"
                                     "  row equal sp ace.txt\n";

namespace {

void put(const fs::path &wc, const std::string &relative, const std::string &content)
{
    const fs::path p = wc / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

void relink(const fs::path &wc, const std::string &target)
{
    // create_symlink fails on an existing name, so the old link goes first. remove takes away the
    // link itself and not its target, and finds nothing to do in rev 1.
    fs::remove(wc / "link");
    fs::create_symlink(target, wc / "link");
}

std::string run(const std::string &program, const fs::path &dir,
                const std::vector<std::string> &args)
{
    return rev::chompNewline(runIn(program, dir.string(), args));
}

void writeRev1(const fs::path &wc)
{
    put(wc, "keep.txt", "same\n");
    put(wc, "change.txt", "one\n");
    put(wc, "gone.txt", "gone\n");
    put(wc, "name.txt", "renamed\n");
    put(wc, "deep/a/b/c.txt", "deep\n");
    put(wc, "deep/a/b/d.txt", "d1\n");
    put(wc, "sp ace.txt", "blank\n");
    relink(wc, "keep.txt");
}

// Rev 2 as files on disk, after the client has removed gone.txt and moved name.txt.
void writeRev2(const fs::path &wc)
{
    put(wc, "change.txt", "two\n");
    put(wc, "added.txt", "added\n");
    put(wc, "deep/a/b/d.txt", "d2\n");
    put(wc, "deep/new/e.txt", "e\n");
    relink(wc, "change.txt");
}

void writeWorking(const fs::path &wc)
{
    put(wc, "change.txt", "three\n");
    put(wc, "work.txt", "work\n");
}

TreeRepo buildGit(const fs::path &wc)
{
    TreeRepo repo{wc.string(), {}};
    run("git", wc, {"init", "-q", "-b", "master"});
    auto commit = [&](int rev) {
        // Git hashes both dates into the commit id, so the id could not repeat between builds with
        // the clock's time. Rev 1 gives 2024-01-01T12:00:00Z; the fixed zero allows revisions up
        // to 9.
        const std::string date = "2024-01-0" + std::to_string(rev) + "T12:00:00Z";
        ::setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
        ::setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
        run("git", wc, {"add", "-A"});
        run("git", wc, {"commit", "-q", "-m", "rev " + std::to_string(rev)});
        repo.revs.push_back(run("git", wc, {"rev-parse", "HEAD"}));
    };
    writeRev1(wc);
    commit(1);
    run("git", wc, {"rm", "-q", "gone.txt"});
    fs::create_directories(wc / "moved");
    run("git", wc, {"mv", "name.txt", "moved/renamed.txt"});
    writeRev2(wc);
    commit(2);
    ::unsetenv("GIT_AUTHOR_DATE");
    ::unsetenv("GIT_COMMITTER_DATE");
    writeWorking(wc);
    return repo;
}

TreeRepo buildHg(const fs::path &wc)
{
    TreeRepo repo{wc.string(), {}};
    run("hg", wc, {"init"});
    auto commit = [&](int rev) {
        // -A adds the new files and drops missing ones in the same step, so this builder needs no
        // add of its own.
        run("hg", wc, {"commit", "-q", "-A", "-m", "rev " + std::to_string(rev), "-u",
                       "Kelvo Test <test@example.com>", "-d",
                       "2024-01-0" + std::to_string(rev) + " 12:00:00 +0000"});
        repo.revs.push_back(run("hg", wc, {"log", "-r", ".", "-T", "{node}"}));
    };
    writeRev1(wc);
    commit(1);
    run("hg", wc, {"rm", "-q", "gone.txt"});
    fs::create_directories(wc / "moved");
    run("hg", wc, {"mv", "-q", "name.txt", "moved/renamed.txt"});
    writeRev2(wc);
    commit(2);
    writeWorking(wc);
    return repo;
}

TreeRepo buildFossil(const fs::path &wc)
{
    TreeRepo repo{wc.string(), {}};
    const fs::path top = wc.parent_path();
    run("fossil", top, {"init", "--date-override", "2024-01-01 00:00:00", "repo.fossil"});
    run("fossil", wc, {"open", "../repo.fossil"});
    // Without this fossil would take the link for a regular file with its target's content.
    run("fossil", wc, {"settings", "allow-symlinks", "on"});
    // With this off fossil compares contents rather than modification times, which a copy of the
    // tree need not keep.
    run("fossil", wc, {"settings", "mtime-changes", "off"});
    auto commit = [&](int rev, bool delta) {
        std::vector<std::string> args = {"commit", "-m", "rev " + std::to_string(rev),
                                         "--date-override",
                                         "2024-01-0" + std::to_string(rev) + " 12:00:00",
                                         "--user-override", "test", "--no-warnings"};
        if (delta)
            args.push_back("--delta");
        run("fossil", wc, args);
        const std::string info = run("fossil", wc, {"info"});
        const size_t at = info.find("checkout:");
        // The 9 is the length of "checkout:". From "checkout:     abc 2024-01-01" the blanks are
        // skipped and abc is taken, up to the next blank.
        const size_t p = info.find_first_not_of(' ', at + 9);
        repo.revs.push_back(info.substr(p, info.find(' ', p) - p));
    };
    writeRev1(wc);
    run("fossil", wc, {"addremove"});
    commit(1, false);
    run("fossil", wc, {"rm", "gone.txt"});
    // fossil rm and mv change only the client's records by default, so the files on disk are
    // removed and moved by hand to match.
    fs::remove(wc / "gone.txt");
    fs::create_directories(wc / "moved");
    run("fossil", wc, {"mv", "name.txt", "moved/renamed.txt"});
    fs::rename(wc / "name.txt", wc / "moved/renamed.txt");
    writeRev2(wc);
    run("fossil", wc, {"add", "added.txt", "deep/new/e.txt"});
    commit(2, true);
    writeWorking(wc);
    return repo;
}

std::string fileUrl(const fs::path &path)
{
    return "file://" + path.string();
}

// The repository is "db" beside the working copy, a checkout of its trunk; revision 1 made
// the trunk, so rev N is N+1. Commit dates are set afterwards, as the client takes the clock's.
TreeRepo buildSvn(const fs::path &wc)
{
    TreeRepo repo{wc.string(), {}};
    const fs::path top = wc.parent_path(), db = top / "db";
    run("svnadmin", top, {"create", db.string()});
    run("svn", top, {"-q", "mkdir", "-m", "layout", fileUrl(db) + "/trunk"});
    // The checkout makes wc itself. buildInto left it empty, and remove would throw if anything
    // were in it.
    fs::remove(wc);
    run("svn", top, {"-q", "checkout", fileUrl(db) + "/trunk", "wc"});
    auto commit = [&](int rev) {
        run("svn", wc, {"-q", "commit", "-m", "rev " + std::to_string(rev)});
        const std::string number = std::to_string(rev + 1);
        const fs::path date = top / "date";
        // The unnamed stream is closed at the end of the statement, so svnadmin, which reads the
        // value from a file, finds it complete.
        std::ofstream(date) << "2024-01-0" << rev << "T12:00:00.000000Z";
        run("svnadmin", top, {"setrevprop", db.string(), "-r", number, "svn:date", date.string()});
        fs::remove(date);
        repo.revs.push_back(number);
    };
    writeRev1(wc);
    run("svn", wc, {"-q", "add", "--parents", "keep.txt", "change.txt", "gone.txt", "name.txt",
                    "deep", "sp ace.txt", "link"});
    commit(1);
    run("svn", wc, {"-q", "remove", "gone.txt"});
    run("svn", wc, {"-q", "mkdir", "moved"});
    run("svn", wc, {"-q", "move", "name.txt", "moved/renamed.txt"});
    writeRev2(wc);
    run("svn", wc, {"-q", "add", "--parents", "added.txt", "deep/new"});
    commit(2);
    run("svn", wc, {"-q", "update"}); // the directories' own revision is the latest too
    writeWorking(wc);
    return repo;
}

TreeRepo buildInto(const std::string &key, const fs::path &wc)
{
    fs::create_directories(wc);
    if (key == "GIT")
        return buildGit(wc);
    if (key == "HG")
        return buildHg(wc);
    if (key == "FOSSIL")
        return buildFossil(wc);
    if (key == "SVN")
        return buildSvn(wc);
    throw std::runtime_error("no repository for " + key);
}

// Built once per version of this file (under the build tree, guarded by a lock, so that
// parallel tests build each system once) and copied for every test.
fs::path cachedRepo(const std::string &key, const std::string &home)
{
    const fs::path base = KELVO_TREEREPOS_DIR;
    const fs::path root = base / key;
    fs::create_directories(base);
    // Quick way out without the lock; READY arrives together with the whole tree by the rename
    // below.
    if (fs::exists(root / "READY"))
        return root;
    const std::string lockPath = (base / (key + ".lock")).string();
    const int lock = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + lockPath);
    // Closing the descriptor releases the flock on every way out, exceptions included.
    struct Unlock
    {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};
    // Another process may have finished the build while this one waited for the lock.
    if (fs::exists(root / "READY"))
        return root;
    const fs::path staging = base / (key + ".building");
    // Leftovers of an interrupted build would get in the way of the clients' init commands, and
    // the rename needs its target gone.
    fs::remove_all(staging);
    fs::remove_all(root);
    useTestEnvironment(home);
    const TreeRepo repo = buildInto(key, staging / "repo" / "wc");
    std::ofstream(staging / "revs.txt") << repo.revs.at(0) << "\n" << repo.revs.at(1) << "\n";
    std::ofstream(staging / "READY") << "";
    // Both names lie in the same directory, so the tree appears under its final name in one step,
    // READY included.
    fs::rename(staging, root);
    return root;
}

} // namespace

TreeRepo buildTreeRepo(const std::string &key, const std::string &dir)
{
    const std::string home = dir + "/home";
    const fs::path root = cachedRepo(key, home);
    // cachedRepo sets the environment only when it builds, so it is set again for a tree found in
    // the cache.
    useTestEnvironment(home);
    // copy_symlinks keeps link a link; without it the copy would hold a regular file and no longer
    // match the committed revision.
    fs::copy(root / "repo", fs::path(dir) / "repo",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    TreeRepo repo;
    repo.wc = (fs::path(dir) / "repo" / "wc").string();
    // A Subversion checkout names its repository by its absolute place.
    if (key == "SVN")
        run("svn", repo.wc, {"relocate", fileUrl(fs::path(dir) / "repo" / "db") + "/trunk"});
    std::ifstream in(root / "revs.txt");
    for (std::string line; std::getline(in, line);)
        repo.revs.push_back(line);
    return repo;
}

} // namespace kelvo::revtest
