// Which system controls a name: the markers of each system, the probing order with a
// preferred system, the client that must be on the search path, and the remembered answers.
// The clients are stand-ins on a private search path, so every case runs on any machine;
// only the Perforce rule needs the real C shell.

#include "rev/detect.h"
#include "rev/runner.h"

#include "common/runprogram.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;
using kelvo::rev::detectRevSystem;
using kelvo::test::TempDir;

namespace {

const std::vector<std::string> kAllClients = {"git", "fossil", "hg",  "bzr",       "svn",
                                              "cvs", "rcs",    "co",  "cleartool", "icmp4"};

// The search path, the current directory and the remembered answers belong to the whole process.
// Each test therefore starts with known values for all three, and the saved ones are put back
// afterwards.
class Detection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *path = std::getenv("PATH");
        // getenv returns null when PATH is unset, and a string must not be built from null. The
        // text is copied because useClients replaces the variable at the end of SetUp.
        m_savedPath = path ? path : "";
        m_savedCwd = fs::current_path();
        kelvo::rev::forgetDetections();
        useClients(kAllClients);
    }
    void TearDown() override
    {
        ::setenv("PATH", m_savedPath.c_str(), 1);
        // Leaves the temporary directory before m_dir is destroyed along with the fixture; some
        // tests make a directory inside it the current one.
        fs::current_path(m_savedCwd);
        kelvo::rev::forgetDetections();
    }

    // The search path holds exactly these stand-in clients. cleartool is in a view in a
    // directory holding ".ctview"; icmp4 has every file whose name holds "p4".
    void useClients(const std::vector<std::string> &clients)
    {
        // Every call gets a fresh directory (bin0 from SetUp, then bin1 and so on), so clients of
        // an earlier call drop off the search path without being deleted.
        const std::string bin = m_dir.path() + "/bin" + std::to_string(m_binCount++);
        fs::create_directories(bin);
        for (const std::string &c : clients) {
            std::string script = "#!/bin/sh\nexit 0\n";
            // Exits with 0 in both branches, so only the printed text tells whether there is a
            // view. The marker is looked up in the directory the client is started in.
            if (c == "cleartool")
                script = "#!/bin/sh\nif [ -e .ctview ]; then echo myview; else echo '** NONE **'; fi\n";
            // The second argument is the file name. A match prints a depot line and exits with 0;
            // otherwise the message goes to standard error with status 1.
            if (c == "icmp4")
                script = "#!/bin/sh\ncase \"$2\" in *p4*) echo \"//depot/x#3 - $2\";;\n"
                         "*) echo \"$2 - file(s) not on client.\" >&2; exit 1;; esac\n";
            const std::string p = bin + "/" + c;
            // write takes a name relative to m_dir, so the directory's path and the slash after it
            // are cut off: with "/tmp/x", "/tmp/x/bin0/git" becomes "bin0/git".
            m_dir.write(p.substr(m_dir.path().size() + 1), script);
            fs::permissions(p, fs::perms::owner_all);
        }
        // Must run before PATH is replaced below. The first call finds the real shell on the
        // original path; a later call finds the link in the previous bin directory and links to
        // that.
        if (const auto csh = kelvo::rev::findProgram("csh"); csh && !m_savedPath.empty())
            fs::create_symlink(*csh, bin + "/csh");
        ::setenv("PATH", bin.c_str(), 1);
    }
    // Creates the entries (a trailing "/" makes a directory) below the temporary directory.
    std::string layout(const std::vector<std::string> &entries)
    {
        // A new root for each call, so an answer remembered for a name in one layout cannot be
        // taken for a file in the next.
        const std::string root = m_dir.path() + "/t" + std::to_string(m_layoutCount++);
        for (const std::string &e : entries) {
            // back() needs a non-empty string, so an entry must not be empty. Files get a dummy
            // line, since these tests depend on names and not on content.
            if (e.back() == '/')
                fs::create_directories(root + "/" + e);
            else
                m_dir.write(root.substr(m_dir.path().size() + 1) + "/" + e, "x\n");
        }
        return root;
    }

    TempDir m_dir;
    std::string m_savedPath;
    fs::path m_savedCwd;
    int m_binCount = 0;
    int m_layoutCount = 0;
};

// One row of the marker table. file may name something that entries does not create, and an empty
// expected means that no system is found.
struct RuleCase
{
    const char *name;
    std::vector<std::string> entries;
    const char *file; // below the layout
    const char *preference;
    const char *expected;
};

} // namespace

TEST_F(Detection, EachSystemByItsMarkers)
{
    // The preference changes the order of probing, not the rules. With .git/ and CVS/ both
    // present, "CVS" gives CVS, while "SVN" finds no .svn and falls back to GIT. Most markers are
    // also found from directories below them (.svn from d/e/f), but CVS/ counts only beside the
    // file. In the last row .git/ exists, yet a file that does not exist has no system.
    const RuleCase cases[] = {
        {"git directory", {".git/", "src/a.c"}, "src/a.c", "GIT", "GIT"},
        {"git file of a linked work tree", {".git", "a.c"}, "a.c", "GIT", "GIT"},
        {"fossil _FOSSIL_", {"_FOSSIL_", "d/a.c"}, "d/a.c", "GIT", "FOSSIL"},
        {"fossil .fslckout", {".fslckout", "a.c"}, "a.c", "GIT", "FOSSIL"},
        {"fossil .fos", {".fos", "a.c"}, "a.c", "GIT", "FOSSIL"},
        {"mercurial", {".hg/", "x/y/a.c"}, "x/y/a.c", "GIT", "HG"},
        {"bazaar", {".bzr/", "a.c"}, "a.c", "GIT", "BZR"},
        {"subversion from any depth", {".svn/", "d/e/f/a.c"}, "d/e/f/a.c", "GIT", "SVN"},
        {"cvs in the file's directory", {"CVS/", "a.c"}, "a.c", "GIT", "CVS"},
        {"cvs is not searched upwards", {"CVS/", "sub/a.c"}, "sub/a.c", "GIT", ""},
        {"rcs directory", {"RCS/", "a.c"}, "a.c", "GIT", "RCS"},
        {"rcs file beside", {"a.c,v", "a.c"}, "a.c", "GIT", "RCS"},
        {"clearcase view", {".ctview", "a.c"}, "a.c", "CT", "CT"},
        {"a directory itself", {".hg/", "sub/"}, "sub", "GIT", "HG"},
        {"git over cvs", {".git/", "CVS/", "a.c"}, "a.c", "GIT", "GIT"},
        {"cvs preferred", {".git/", "CVS/", "a.c"}, "a.c", "CVS", "CVS"},
        {"svn preferred but absent", {".git/", "CVS/", "a.c"}, "a.c", "SVN", "GIT"},
        {"git over mercurial", {".git/", ".hg/", "a.c"}, "a.c", "GIT", "GIT"},
        {"nothing", {"a.c"}, "a.c", "GIT", ""},
        {"a name that does not exist", {".git/"}, "missing.c", "GIT", ""},
    };
    for (const RuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = layout(c.entries);
        EXPECT_EQ(detectRevSystem(root + "/" + c.file, c.preference), c.expected);
    }
}

TEST_F(Detection, ClearCaseWithoutAViewAndPerforce)
{
    const std::string root = layout({"a.c"});
    EXPECT_EQ(detectRevSystem(root + "/a.c", "CT"), "");
    // The skip ends the test at this point; the ClearCase check above has already run.
    if (!kelvo::rev::findProgram("csh"))
        GTEST_SKIP() << "csh is not installed";
    // The stand-in icmp4 knows every file; the name travels as its own argument.
    useClients({"icmp4"});
    const std::string odd = layout({"p4 $b `c`.c", "other.c"});
    EXPECT_EQ(detectRevSystem(odd + "/p4 $b `c`.c", "GIT"), "P4");
    EXPECT_EQ(detectRevSystem(odd + "/other.c", "GIT"), "");
}

TEST_F(Detection, ASystemWhoseClientIsMissingIsNeverDetected)
{
    const std::string root = layout({".git/", "CVS/", "a.c"});
    std::vector<std::string> withoutGit, withoutCvs;
    for (const std::string &c : kAllClients) {
        if (c != "git")
            withoutGit.push_back(c);
        if (c != "cvs")
            withoutCvs.push_back(c);
    }
    useClients(withoutGit);
    // .git/ is present and preferred, but without its client the probing goes on to CVS. The
    // reverse case below prefers CVS and ends at GIT.
    EXPECT_EQ(detectRevSystem(root + "/a.c", "GIT"), "CVS");
    // The same name is asked about again. Without this the CVS just found would be returned from
    // memory, whatever clients are installed.
    kelvo::rev::forgetDetections();
    useClients(withoutCvs);
    EXPECT_EQ(detectRevSystem(root + "/a.c", "CVS"), "GIT");
    kelvo::rev::forgetDetections();
    useClients({});
    EXPECT_EQ(detectRevSystem(root + "/a.c", "GIT"), "");
}

TEST_F(Detection, AnswersAreRememberedOnlyWhenSomethingWasFound)
{
    const std::string root = layout({".git/", "a.c", "b.c"});
    EXPECT_EQ(detectRevSystem(root + "/a.c"), "GIT");
    // With the marker gone, a.c can still be GIT only from memory, while b.c, not asked about
    // before, is probed and finds nothing.
    fs::remove_all(root + "/.git");
    EXPECT_EQ(detectRevSystem(root + "/a.c"), "GIT");
    EXPECT_EQ(detectRevSystem(root + "/b.c"), "");
    fs::create_directories(root + "/.hg");
    // The earlier empty answer for b.c was not stored; if it had been, the new .hg would go
    // unnoticed.
    EXPECT_EQ(detectRevSystem(root + "/b.c"), "HG");
}

TEST_F(Detection, TheCurrentDirectoryIsProbedAfreshAndClimbs)
{
    const std::string root = layout({".hg/", "sub/deeper/"});
    fs::current_path(root + "/sub/deeper");
    // An empty name means the current directory. The marker is two levels up, and the same
    // question after its removal must give nothing, so this answer is not remembered.
    EXPECT_EQ(detectRevSystem(""), "HG");
    fs::remove_all(root + "/.hg");
    EXPECT_EQ(detectRevSystem(""), "");
}

TEST_F(Detection, ARelativeNameClimbsNoHigherThanTheCurrentDirectory)
{
    const std::string root = layout({".git/", "sub/a.c", "sub/inner/b.c", "sub/inner/.hg/"});
    fs::current_path(root + "/sub");
    // .git lies one level above the current directory, out of reach for a relative name.
    // "inner/b.c" meets .hg before that limit, and the absolute name of the same a.c climbs on to
    // .git.
    EXPECT_EQ(detectRevSystem("a.c"), "");
    EXPECT_EQ(detectRevSystem("inner/b.c"), "HG");
    EXPECT_EQ(detectRevSystem(root + "/sub/a.c"), "GIT");
}

TEST(SearchUpwards, FindsACandidateInTheStartOrAnAncestor)
{
    TempDir dir;
    dir.write("top/.marker2", "");
    dir.write("top/a/b/file.txt", "x");
    const std::string top = dir.path() + "/top";
    struct Case
    {
        const char *name;
        std::string start;
        std::vector<std::string> candidates;
        bool found;
    };
    // One existing candidate is enough, so .marker2 is found although .marker1 is nowhere. The
    // search may begin at a file or a directory, but a start that does not exist gives false even
    // with the marker in an ancestor.
    const Case cases[] = {
        {"from a file", top + "/a/b/file.txt", {".marker1", ".marker2"}, true},
        {"from a directory", top + "/a", {".marker2"}, true},
        {"at the start", top, {".marker2"}, true},
        {"none of them", top + "/a/b/file.txt", {".marker3"}, false},
        {"a start that is no directory", top + "/nowhere/x", {".marker2"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kelvo::rev::SearchUpwardsFromFile(c.start, c.candidates), c.found);
    }
}
