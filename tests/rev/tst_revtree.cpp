// Whole revisions as directory trees: each system's mount on a real repository, the tree it
// serves through the application file layer, and the directory comparison on it.

#include "archive/appfiles.h"
#include "dirdiff/dirfixture.h"
#include "dirdiff/treereport.h"
#include "rev/backend.h"
#include "rev/error.h"
#include "rev/revrepos.h"
#include "rev/revtree.h"
#include "rev/treerepos.h"
#include "session/tempfiles.h"
#include "startup/globals.h"
#include "common/runprogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

using kelvo::dirdiff::test::TreeRun;
using kelvo::test::TempDir;

namespace kelvo::rev {
namespace {

// The rows of a finished comparison, without the report's heading lines.
std::string rows(const dirdiff::CompareTree &tree)
{
    const std::string report = dirdiff::treeReport(tree);
    std::string out;
    size_t pos = 0;
    while (pos < report.size()) {
        // The + 1 takes the newline along, so the collected rows can be compared directly with
        // literals that end each row in "\n".
        const size_t end = report.find('\n', pos);
        const std::string line = report.substr(pos, end - pos + 1);
        // With start position 0, rfind matches at the beginning of the line or not at all, which
        // makes it a prefix test.
        if (line.rfind("  row ", 0) == 0)
            out += line;
        pos = end + 1;
    }
    return out;
}

// Every file left in a directory (and below it).
std::vector<std::string> filesIn(const std::string &dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    // An absent directory gives the same empty result as an empty one, so "nothing left" holds
    // whether or not the directory was ever made.
    if (!fs::exists(dir, ec))
        return out;
    // The iterator yields directories as well as files. A private directory with one file in it
    // therefore counts as two entries, a figure the unmounting test relies on.
    for (const auto &e : fs::recursive_directory_iterator(dir, ec))
        out.push_back(e.path().string());
    return out;
}

// Builds the same small history with each system's own client, so that one set of expected rows
// serves them all. Mounts made through mount() are remembered and ended in TearDown, also when a
// test stops early at a failed assertion.
class RevTree : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        m_key = GetParam();
        // A missing client skips the test instead of failing it. TearDown still runs, and finds no
        // mounts to end.
        if (!revtest::haveClient(m_key))
            GTEST_SKIP() << revtest::clientOf(m_key) << " is not installed";
        dirdiff::test::resetPreferences();
        // The private temporary directory is made inside the test's own.
        session::clearTmp();
        startup::globals().tmpdir = m_dir.mkdir("tmp");
        try {
            m_repo = revtest::buildTreeRepo(m_key, m_dir.path());
        } catch (const std::exception &e) {
            // FAIL returns from SetUp, so the backend is not looked up, and GoogleTest leaves out
            // the test body after a fatal failure here.
            FAIL() << e.what();
        }
        m_backend = findBackend(m_key);
        ASSERT_NE(m_backend, nullptr);
        // The parameter list must name only systems that can mount; the tests call
        // m_backend->mount without asking again.
        ASSERT_TRUE(m_backend->offers("mount"));
    }
    void TearDown() override
    {
        // Mounts end before the temporary files are cleared, since fetched contents are kept among
        // those files. Emptying tmpdir afterwards keeps a later test from inheriting this test's
        // directory.
        for (const std::string &m : m_mounted)
            unmountRevision(m);
        session::clearTmp();
        startup::globals().tmpdir.clear();
    }

    std::string mount(const std::string &dir, const std::string &revision)
    {
        // The backend's mount runs before anything is stored, so one that throws leaves no entry
        // for TearDown to unmount.
        m_mounted.push_back(m_backend->mount(dir, revision));
        return m_mounted.back();
    }
    const std::string &wc() const { return m_repo.wc; }
    // Revisions are counted from 1, so rev(1) is revs[0]; at() throws for a number the repository
    // does not have.
    const std::string &rev(int n) const { return m_repo.revs.at(n - 1); }
    std::string tmp() const { return m_dir.path() + "/tmp"; }
    // The rows of `left` against `right`, compared to the end.
    std::string compare(const std::string &left, const std::string &right,
                        std::optional<dirdiff::ChangeList> changes = std::nullopt)
    {
        TreeRun run;
        // Without prefetch threads the comparison does its reading on its own. This and the change
        // list have to be in place before start().
        run.tree.setPrefetchThreads(0);
        run.tree.setChangeList(std::move(changes));
        run.start(left, right);
        run.finish();
        return rows(run.tree);
    }

    std::string m_key;
    TempDir m_dir;
    revtest::TreeRepo m_repo;
    const Backend *m_backend = nullptr;
    std::vector<std::string> m_mounted;
};

TEST_P(RevTree, TwoRevisionsAgainstEachOther)
{
    const std::string left = mount(wc(), rev(1));
    const std::string right = mount(wc(), rev(2));
    // The mount point is named after the directory with the revision in brackets behind it. It is
    // a path for the application's file layer, with nothing of that name on disk.
    EXPECT_EQ(left, wc() + " (" + rev(1) + ")");
    EXPECT_EQ(compare(left, right), revtest::kRev1AgainstRev2);
}

TEST_P(RevTree, AnOldRevisionAgainstTheWorkingCopy)
{
    // Fossil's check-out keeps its database in the working directory.
    const std::string extra = m_key == "FOSSIL" ? "  row new .fslckout\n" : "";
    // The working copy is based on revision 2, so the rows of revision 1 against 2 come back with
    // the untracked work.txt added. Its local edit of change.txt alters no row, since that file
    // already differs from revision 1.
    EXPECT_EQ(compare(mount(wc(), rev(1)), wc()),
              extra + revtest::kRev1AgainstRev2 + "  row new work.txt\n");
}

TEST_P(RevTree, TheCurrentRevisionAgainstTheWorkingCopyWithItsLocalChanges)
{
    // Stays empty for a system that cannot list its local changes, such as HG here. The expected
    // rows are the same either way, so the list may save work but must not alter the result.
    std::optional<dirdiff::ChangeList> changes;
    if (m_backend->offers("localChanges")) {
        const Files changed = m_backend->localChanges(wc());
        changes = dirdiff::ChangeList{wc(), {changed.begin(), changed.end()}};
    }
    // "_" asks for the revision the working copy stands on. It has to resolve to exactly one name,
    // which is then mounted like any other.
    const Revisions current = m_backend->ParseRevs(wc(), {"_"});
    ASSERT_EQ(current.size(), 1u);
    const std::string extra = m_key == "FOSSIL" ? "  row new .fslckout\n" : "";
    // change.txt is the one tracked file edited since that revision and work.txt the one never
    // added, so these two alone are not equal, apart from Fossil's database.
    EXPECT_EQ(compare(mount(wc(), current[0]), wc(), changes),
              extra + "  row equal added.txt\n"
                      "  row change change.txt\n"
                      "  row equal deep/\n"
                      "  row equal deep/a/\n"
                      "  row equal deep/a/b/\n"
                      "  row equal deep/a/b/c.txt\n"
                      "  row equal deep/a/b/d.txt\n"
                      "  row equal deep/new/\n"
                      "  row equal deep/new/e.txt\n"
                      "  row equal keep.txt\n"
                      "  row equal link\n"
                      "  row equal moved/\n"
                      "  row equal moved/renamed.txt\n"
                      "  row equal sp ace.txt\n"
                      "  row new work.txt\n");
}

TEST_P(RevTree, FilesReadAsTheRevisionHasThem)
{
    const std::string r1 = mount(wc(), rev(1));
    const std::string r2 = mount(wc(), rev(2));
    // Contents asked for ahead come right, in whatever order they are read.
    for (const char *f : {"keep.txt", "deep/a/b/d.txt", "gone.txt"})
        archive::readAhead(r1 + "/" + f);
    // Asked for as keep, d, gone but read as gone, keep, d, and change.txt was not asked for at
    // all. A mix-up between the answers would show as a wrong text here.
    EXPECT_EQ(archive::readFile(r1 + "/gone.txt"), "gone\n");
    EXPECT_EQ(archive::readFile(r1 + "/keep.txt"), "same\n");
    EXPECT_EQ(archive::readFile(r1 + "/deep/a/b/d.txt"), "d1\n");
    EXPECT_EQ(archive::readFile(r1 + "/change.txt"), "one\n");
    EXPECT_EQ(archive::readFile(r2 + "/change.txt"), "two\n");
    EXPECT_EQ(archive::readFile(r1 + "/sp ace.txt"), "blank\n");
    EXPECT_EQ(archive::readFile(r2 + "/moved/renamed.txt"), "renamed\n");
    // Links are links, and lead where their text says.
    EXPECT_EQ(archive::readLink(r1 + "/link"), "keep.txt");
    EXPECT_EQ(archive::readLink(r2 + "/link"), "change.txt");
    // linkStat describes the link itself, while readFile follows it: in revision 2 it leads to
    // change.txt and gives "two".
    EXPECT_TRUE(archive::linkStat(r2 + "/link")->isLink);
    EXPECT_EQ(archive::readFile(r2 + "/link"), "two\n");
    const auto st = archive::stat(r2 + "/deep/a/b/d.txt");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->size, 3u);
    EXPECT_EQ(st->mtime, 1704196800); // the revision's date, 2024-01-02 12:00 UTC
    EXPECT_TRUE(archive::isDirectory(r2 + "/deep/new"));
    // What the revision does not hold is not there, and nothing is writable.
    EXPECT_FALSE(archive::stat(r2 + "/gone.txt"));
    EXPECT_FALSE(archive::stat(r1 + "/work.txt"));
    EXPECT_FALSE(archive::isWritable(r1 + "/keep.txt"));
    EXPECT_FALSE(fs::exists(r1)); // nothing was made on disk
}

TEST_P(RevTree, ADirectoryBelowTheTop)
{
    const std::string deep = mount(wc() + "/deep", rev(2));
    // Git and Subversion list the directory itself; the others the whole check-out, pointing
    // into it.
    EXPECT_EQ(deep, m_key == "GIT" || m_key == "SVN" ? wc() + "/deep (" + rev(2) + ")"
                                                     : wc() + " (" + rev(2) + ")/deep");
    // Whichever way the mount path is spelt, the rows are relative to the directory compared, so
    // no row starts with "deep/".
    EXPECT_EQ(compare(deep, wc() + "/deep"), "  row equal a/\n"
                                             "  row equal a/b/\n"
                                             "  row equal a/b/c.txt\n"
                                             "  row equal a/b/d.txt\n"
                                             "  row equal new/\n"
                                             "  row equal new/e.txt\n");
}

TEST_P(RevTree, AnUnknownRevisionFailsTheMount)
{
    // Calls the backend directly, as there should be no mount to remember.
    try {
        m_backend->mount(wc(), "nosuchrev");
        // FAIL records the failure and returns; the handler below sees nothing but errors thrown
        // by the mount.
        FAIL() << "mounted";
    } catch (const Error &e) {
        EXPECT_EQ(e.title(), m_key + " error");
        // For Fossil the whole text is fixed; for the others it is enough that the message names
        // the revision asked for.
        if (m_key == "FOSSIL")
            EXPECT_STREQ(e.what(), "No such fossil revision: nosuchrev");
        else
            EXPECT_NE(std::string(e.what()).find("nosuchrev"), std::string::npos) << e.what();
    }
    // filesIn counts directories too, so a failed mount may not even leave an empty private
    // directory.
    EXPECT_TRUE(filesIn(tmp()).empty());
}

TEST_P(RevTree, UnmountingLeavesNothingBehind)
{
    const std::string r1 = mount(wc(), rev(1));
    const std::string r2 = mount(wc(), rev(2));
    // The rows are of no interest here. The comparison runs so that contents get fetched and there
    // is something to clean up.
    compare(r1, r2);
    EXPECT_EQ(archive::readFile(r1 + "/keep.txt"), "same\n");
    EXPECT_FALSE(filesIn(tmp()).empty()); // contents were fetched
    // The detached copy belongs to the session's temporary files and not to the mount, so it must
    // outlive unmountRevision and go with clearTmp.
    const std::optional<std::string> copy = detachedCopy(r2 + "/change.txt");
    ASSERT_TRUE(copy);
    unmountRevision(r1 + "/deep"); // any path in a mount ends it
    unmountRevision(r2);
    // Both mounts have ended, so TearDown must not try to end them again.
    m_mounted.clear();
    EXPECT_FALSE(archive::stat(r1));
    EXPECT_FALSE(isRevisionPath(r2 + "/change.txt"));
    // Only the copy handed out is left, until the temporary files go.
    EXPECT_EQ(filesIn(tmp()).size(), 2u); // the private directory and the copy
    EXPECT_EQ(test::readWholeFile(*copy), "two\n");
    session::clearTmp();
    EXPECT_TRUE(filesIn(tmp()).empty());
}

// ---- the tree itself, on listings made up here ----------------------------------------------

// Contents made up from the path; every call is noted.
class FakeReader : public RevisionReader
{
public:
    // The log is borrowed. Fake owns it and unmounts in the body of its destructor, when its
    // members, the log among them, still exist.
    explicit FakeReader(std::vector<std::string> *log) : m_log(log) {}
    // Writes the whole content to the descriptor and returns the number of bytes written. The call
    // is noted before the failure for "broken" names, so failed attempts are counted too.
    uint64_t fetch(const RevisionFile &file, int fd) override
    {
        m_log->push_back("fetch " + file.path);
        if (file.path.find("broken") != std::string::npos)
            throw Error("", "fatal: bad object for " + file.path);
        writeAll(fd, contentOf(file));
        return contentOf(file).size();
    }
    std::optional<uint64_t> size(const RevisionFile &file) override
    {
        m_log->push_back("size " + file.path);
        return contentOf(file).size();
    }
    static std::string contentOf(const RevisionFile &file)
    {
        // A link's content is the path it leads to, so a newline at its end would become part of
        // the target.
        return file.isLink ? file.contentId : file.contentId + "\n";
    }

private:
    std::vector<std::string> *m_log;
};

// A file whose content is its id plus a newline; a link whose text is its id.
RevisionFile file(const std::string &path, const std::string &id, bool link = false)
{
    // The size is deliberately not set, so the tree has to ask the reader for it when it is
    // needed.
    RevisionFile f;
    f.path = path;
    f.contentId = id;
    f.mtime = 1'700'000'000;
    f.isLink = link;
    return f;
}

// The surroundings for a test on made-up listings: a temporary directory, the readers' log and the
// mounts to end. The clean-up sits in the destructor, so it also runs when a failed ASSERT returns
// from the test.
struct Fake
{
    TempDir dir;
    std::vector<std::string> log;
    std::vector<std::string> mounted;

    Fake()
    {
        dirdiff::test::resetPreferences();
        session::clearTmp();
        startup::globals().tmpdir = dir.mkdir("tmp");
    }
    ~Fake()
    {
        // The readers still point to the log and the mounts still use the temporary directory, so
        // the mounts have to end first.
        for (const std::string &m : mounted)
            unmountRevision(m);
        session::clearTmp();
        startup::globals().tmpdir.clear();
    }
    std::string mount(const std::string &revision, std::vector<RevisionFile> files,
                      std::vector<std::string> directories = {})
    {
        RevisionListing l;
        // Just a name: no "wc" directory is created, so whatever the tests read comes from the
        // listing and its reader.
        l.root = dir.path() + "/wc";
        l.revision = revision;
        l.files = std::move(files);
        l.directories = std::move(directories);
        l.reader = std::make_unique<FakeReader>(&log);
        // The listing is moved in together with its reader, which belongs to the mount from here
        // on.
        mounted.push_back(mountRevision(std::move(l), dir.path() + "/wc"));
        return mounted.back();
    }
};

TEST(RevisionTree, FilesNamingTheSameContentAreEqualUnread)
{
    Fake f;
    const std::string left = f.mount("1", {file("same.txt", "x1"), file("sub/same.txt", "x2"),
                                           file("differs.txt", "a")});
    const std::string right = f.mount("2", {file("same.txt", "x1"), file("sub/same.txt", "x2"),
                                            file("differs.txt", "b")});
    TreeRun run;
    run.tree.setPrefetchThreads(0);
    run.start(left, right);
    run.finish();
    EXPECT_EQ(rows(run.tree), "  row change differs.txt\n"
                              "  row equal same.txt\n"
                              "  row equal sub/\n"
                              "  row equal sub/same.txt\n");
    // Only the pair with two contents was asked about: both sizes (equal), then both contents.
    std::sort(f.log.begin(), f.log.end());
    // The log is sorted because the order in which the two sides are asked is no part of the rule.
    // Both contents, "a\n" and "b\n", are 2 bytes long, so the sizes cannot settle it and the
    // contents have to be read.
    EXPECT_EQ(f.log, (std::vector<std::string>{"fetch differs.txt", "fetch differs.txt",
                                                "size differs.txt", "size differs.txt"}));
    // A size the listing left open is found when asked for, once.
    const auto listed = archive::listDirectory(left);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[1].name, "same.txt");
    // Listing a directory must not cost a call to the client for each file, so the size is marked
    // as not known yet.
    EXPECT_FALSE((*listed)[1].stat.sizeKnown);
    // "x1" and its newline make 3 bytes. Asking twice and finding a single "size" entry in the log
    // shows that the answer is kept.
    EXPECT_EQ(archive::stat(left + "/same.txt")->size, 3u);
    EXPECT_EQ(archive::stat(left + "/same.txt")->size, 3u);
    EXPECT_EQ(std::count(f.log.begin(), f.log.end(), "size same.txt"), 1);
}

TEST(RevisionTree, LinksLeadWithinTheRevisionOnly)
{
    Fake f;
    // Relative targets count from the link's own directory: d/chain leads by "../tofile" to tofile
    // at the top and from there to d/target.txt, so two links are followed before "t\n" is read.
    const std::string r =
        f.mount("1", {file("d/target.txt", "t"), file("tofile", "d/target.txt", true),
                      file("todir", "d", true), file("out", "../elsewhere", true),
                      file("abs", "/etc/passwd", true), file("d/up", "..", true),
                      file("d/chain", "../tofile", true)});
    EXPECT_EQ(archive::readFile(r + "/tofile"), "t\n");
    EXPECT_EQ(archive::readFile(r + "/d/chain"), "t\n");
    EXPECT_EQ(archive::readFile(r + "/todir/target.txt"), "t\n");
    EXPECT_TRUE(archive::isDirectory(r + "/todir"));
    EXPECT_EQ(archive::readLink(r + "/out"), "../elsewhere");
    // Targets above the top or with an absolute path are not looked up on the real disk, so stat
    // finds nothing. The links themselves can still be read and described.
    EXPECT_FALSE(archive::stat(r + "/out"));
    EXPECT_FALSE(archive::stat(r + "/abs"));
    EXPECT_TRUE(archive::linkStat(r + "/abs"));
    // A link back up is listed once, not followed into an endless descent.
    TreeRun run;
    run.tree.setPrefetchThreads(0);
    // Comparing the mount with itself must end although d/up leads back to the top, where
    // d/up/d/up could go on forever. The stopped link still counts as equal, and so does the whole
    // tree.
    run.start(r, r);
    run.finish();
    EXPECT_EQ(run.status("d/up"), "equal");
    EXPECT_EQ(run.find("d/up")->note, "symbolic link loop: not listed again");
    EXPECT_EQ(run.tree.top()->status, dirdiff::Status::Equal);
}

TEST(RevisionTree, APathIsFoundHoweverItIsSpelt)
{
    Fake f;
    const std::string r = f.mount("1", {file("sub/x.txt", "x")});
    struct Case
    {
        std::string path;
        // No value means that nothing can be read under that path.
        std::optional<std::string> content;
    };
    // Dots, doubled slashes and a slash after a file name are all resolved before the lookup. One
    // path even leaves the mount by ".." and comes back through its name. The path with "x" added
    // shares the mount point's text as a prefix, so a match has to end at a component's boundary.
    const Case cases[] = {
        {r + "/sub/x.txt", "x\n"},
        {r + "/./sub/x.txt", "x\n"},
        {r + "//sub//x.txt", "x\n"},
        {r + "/sub/../sub/x.txt", "x\n"},
        {r + "/sub/x.txt/", "x\n"},
        {r + "/sub/x.txt/.", "x\n"},
        {r + "/../" + fs::path(r).filename().string() + "/sub/x.txt", "x\n"},
        {r + "x/sub/x.txt", std::nullopt}, // beside the mount point, not in it
        {r + "/x.txt", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(archive::readFile(c.path), c.content) << c.path;
    // ".." from a directory just below the mount point gives the top of the tree, which counts as
    // a directory itself.
    EXPECT_TRUE(archive::isDirectory(r + "/sub/.."));
    EXPECT_TRUE(archive::isDirectory(r + "/sub/"));
}

TEST(RevisionTree, ListingsThatNameNoEntryAreLeftOut)
{
    Fake f;
    // Paths with "..", "." or an empty component, and the empty path, name no entry and are
    // dropped. "ok/below" is dropped because "ok" is already a file. The separately listed
    // "empty/dir" brings its parent along although no file lies in it.
    const std::string r = f.mount("feature/x", {file("../escape", "e"), file("a//b", "e"),
                                                file("./dot", "e"), file("ok", "o"),
                                                file("ok/below", "e"), file("", "e")},
                                  {"empty/dir"});
    // The slash in the revision's name becomes a colon; otherwise the mount point would spread
    // over two path components.
    EXPECT_EQ(r, f.dir.path() + "/wc (feature:x)");
    std::vector<std::string> names;
    const auto entries = archive::listDirectory(r);
    ASSERT_TRUE(entries);
    for (const auto &e : *entries)
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "ok"}));
    EXPECT_TRUE(archive::isDirectory(r + "/empty/dir"));
    // This is where "../escape" would have ended up had it been joined to the mount point, which
    // lies directly in this directory.
    EXPECT_FALSE(archive::stat(f.dir.path() + "/escape"));
}

TEST(RevisionTree, AClientFailingToReadIsTheRowsError)
{
    Fake f;
    // The two ids differ but the sizes are both 2, so the comparison is forced to fetch, and the
    // fetch is what fails for this name.
    const std::string left = f.mount("1", {file("broken.txt", "a")});
    const std::string right = f.mount("2", {file("broken.txt", "b")});
    TreeRun run;
    run.tree.setPrefetchThreads(0);
    std::string message;
    // Answering Ignore lets the comparison run to its end, so that the note left on the row can be
    // checked as well as the message.
    run.tree.setErrorHandler([&](dirdiff::Node &, const std::string &m) {
        message = m;
        return dirdiff::ErrorAnswer::Ignore;
    });
    run.start(left, right);
    run.finish();
    EXPECT_NE(message.find("fatal: bad object for broken.txt"), std::string::npos) << message;
    EXPECT_NE(run.find("broken.txt")->note.find("fatal: bad object"), std::string::npos);
    // The failure reaches the caller as an exception; an empty result would hide the reason.
    EXPECT_THROW(detachedCopy(left + "/broken.txt"), Error);
}

// A client that takes requests ahead, like Git's object reader: its answers come strictly in
// the order asked, a fetch's after all those still owed. A name with "broken" in it is
// answered with a failure. Two revisions' takers note into one log.
class ChannelReader : public RevisionReader
{
public:
    explicit ChannelReader(std::vector<std::string> *log) : m_log(log) {}
    bool asksAhead() const override { return true; }
    void note(const std::string &entry)
    {
        // Being a local static, the mutex is shared by all readers of this class. That is needed
        // because two of them append to the same log from worker threads; a mutex in each object
        // would not keep them apart.
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        m_log->push_back(entry);
    }
    // Only queues the request; returning true says that an answer is now owed. The queue has no
    // lock, so it relies on one reader not being called from two threads at once.
    bool ask(const RevisionFile &file) override
    {
        note("ask " + file.path);
        m_owed.push_back(file);
        return true;
    }
    // Does not say whose content it delivers, so the caller has to remember the order it asked in,
    // and may call only while something is owed. The entry is removed before a possible failure,
    // so a broken answer does not shift those after it.
    uint64_t takeNext(int fd) override
    {
        const RevisionFile file = m_owed.front();
        m_owed.pop_front();
        note("take " + file.path);
        if (file.path.find("broken") != std::string::npos)
            throw Error("", "fatal: bad object for " + file.path);
        writeAll(fd, FakeReader::contentOf(file));
        return FakeReader::contentOf(file).size();
    }
    // Punishes a fetch out of turn: with b.txt still owed, fetching d.txt would write "b\n". The
    // tree has to take the owed answers first, and the test sees a wrong content if it does not.
    uint64_t fetch(const RevisionFile &file, int fd) override
    {
        note("fetch " + file.path);
        if (file.path.find("broken") != std::string::npos)
            throw Error("", "fatal: bad object for " + file.path);
        // What the channel brings next: right only when nothing else is owed.
        const RevisionFile next = m_owed.empty() ? file : m_owed.front();
        if (!m_owed.empty())
            m_owed.pop_front();
        writeAll(fd, FakeReader::contentOf(next));
        return FakeReader::contentOf(next).size();
    }
    std::optional<uint64_t> size(const RevisionFile &file) override
    {
        note("size " + file.path);
        return FakeReader::contentOf(file).size();
    }

private:
    std::vector<std::string> *m_log;
    std::deque<RevisionFile> m_owed;
};

// Like Fake::mount, but with a reader that can be asked ahead. The mount is entered in the Fake,
// whose destructor ends it.
std::string mountAsking(Fake &f, const std::string &revision, std::vector<RevisionFile> files)
{
    RevisionListing l;
    l.root = f.dir.path() + "/wc";
    l.revision = revision;
    l.files = std::move(files);
    l.reader = std::make_unique<ChannelReader>(&f.log);
    f.mounted.push_back(mountRevision(std::move(l), f.dir.path() + "/wc"));
    return f.mounted.back();
}

TEST(RevisionTree, ContentsAskedAheadAreReadInAnyOrderBesideOthers)
{
    Fake f;
    const std::string r = mountAsking(
        f, "1", {file("a.txt", "a"), file("b.txt", "b"), file("broken.txt", "x"),
                 file("c.txt", "c"), file("d.txt", "d")});
    for (const char *name : {"a.txt", "b.txt", "broken.txt", "c.txt"})
        archive::readAhead(r + "/" + name);
    archive::readAhead(r + "/a.txt"); // asked once only
    // Read out of order, with a file that was not asked for among them: each has its own
    // content, the answer that failed is asked again and fails as the file's error.
    struct Case
    {
        const char *name;
        std::optional<std::string> content;
    };
    // Reading b.txt means taking a.txt's answer first and keeping it. Before d.txt can be fetched,
    // the answers for broken.txt and c.txt have to be taken too. The second read of b.txt is
    // served from what was kept.
    const Case cases[] = {{"b.txt", "b\n"}, {"d.txt", "d\n"}, {"a.txt", "a\n"},
                          {"broken.txt", std::nullopt}, {"c.txt", "c\n"}, {"b.txt", "b\n"}};
    for (const Case &c : cases)
        EXPECT_EQ(archive::readFile(r + "/" + c.name), c.content) << c.name;
    // The content is already there, so its 2 bytes are known without a "size" request, as the last
    // check confirms.
    EXPECT_EQ(archive::stat(r + "/c.txt")->size, 2u);
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
        const std::string ask = std::string("ask ") + name, take = std::string("take ") + name;
        // One request, one answer and no fetch for each file: the repeated readAhead of a.txt and
        // the second read of b.txt add nothing to the log.
        EXPECT_EQ(std::count(f.log.begin(), f.log.end(), ask), 1) << name;
        EXPECT_EQ(std::count(f.log.begin(), f.log.end(), take), 1) << name;
        EXPECT_EQ(std::count(f.log.begin(), f.log.end(), "fetch " + std::string(name)), 0) << name;
    }
    // d.txt was not asked for ahead, so a single fetch is the right way to get it.
    EXPECT_EQ(std::count(f.log.begin(), f.log.end(), "fetch d.txt"), 1);
    EXPECT_EQ(std::count(f.log.begin(), f.log.end(), "size c.txt"), 0);
}

TEST(RevisionTree, AComparisonTakesTheContentsItAskedForAhead)
{
    Fake f;
    std::vector<RevisionFile> one, two;
    std::string expected;
    for (int i = 0; i < 60; ++i) {
        // Directory and change both follow from i % 3, so the 20 changed files all lie in d0:
        // d0/f3 changes, d1/f7 does not. "v1" and "v2" are equally long, so sizes could not tell
        // the pairs apart.
        const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
        one.push_back(file(name, "v1 " + name));
        // Every third file changes, every fifth only in its id: its content is the same.
        const bool changes = i % 3 == 0;
        two.push_back(file(name, changes ? "v2 " + name : "v1 " + name));
        if (i % 5 == 0 && !changes)
            two.back().contentId = "v1 " + name; // the same text under the same id
    }
    const std::string left = mountAsking(f, "1", one);
    const std::string right = mountAsking(f, "2", two);
    TreeRun run; // with the tree's worker threads
    run.start(left, right);
    run.finish();
    for (int i = 0; i < 60; ++i) {
        const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
        EXPECT_EQ(run.status(name), i % 3 == 0 ? "change" : "equal") << name;
    }
    // Every content the comparison read came ahead: nothing was fetched or sized one by one.
    for (const std::string &entry : f.log)
        EXPECT_TRUE(entry.rfind("ask ", 0) == 0 || entry.rfind("take ", 0) == 0) << entry;
}

// These are the systems whose backends offer "mount". The key becomes the end of the test's name,
// which makes a failure or a skip show its system.
INSTANTIATE_TEST_SUITE_P(Systems, RevTree, ::testing::Values("GIT", "HG", "FOSSIL", "SVN"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
} // namespace kelvo::rev
