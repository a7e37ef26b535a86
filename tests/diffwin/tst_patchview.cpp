// The patch view, checked through the panes' dumps and the change list: real patches that the
// line-difference tools and the revision-control clients make of one small change to two
// files, patches written by hand for the rules of the view, and the sources of the text.

#include "common/guiapp.h"
#include "common/runprogram.h"
#include "common/tempdir.h"
#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/navigation.h"
#include "diffwin/printing.h"
#include "diffwin/providers.h"
#include "print/printlayout.h"
#include "startup/preferences.h"
#include "toolkit/textpane.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kelvo::diffwin;
using kelvo::startup::Pref;
using kelvo::test::ProgramResult;
using kelvo::test::runProgram;
using kelvo::test::TempDir;
using kelvo::toolkit::TextPane;

namespace {

// ---- the fixture of the clients: one change to two files ----------------------------------

const char *const kOldA = "one\ntwo apples\nthree\nfour\nfive\n";
const char *const kNewA = "one\ntwo pears\nthree\nfour\nfive\nsix\n";
const char *const kOldB = "b1\nb2\n";
// File b only gains a line, which gives the second file of each patch a pure addition.
const char *const kNewB = "b1\nb2\nb3\n";

// A program on the search path, or empty.
std::string onPath(const std::string &program)
{
    // getenv returns null when PATH is not set. The search then runs over an empty string and
    // finds no directory.
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + program;
        // The first executable match in PATH order wins, as it would in a shell.
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    // The empty result is what PatchesOfTheClients takes as "not installed".
    return {};
}

// Runs the clients of one case in `dir`, each with its exit status checked, and keeps the
// output of the last command.
class Shell
{
public:
    // The directory is kept by reference, so it must outlive the Shell. The test declares it just
    // before the Shell for that reason.
    explicit Shell(const TempDir &dir) : m_dir(dir)
    {
        // Home and configuration directories point into the case's own directory, and user,
        // language and time zone are fixed, so that personal settings such as another diff format
        // or a pager do not change the patch.
        const std::string home = dir.mkdir("home");
        m_env = {"HOME=" + home,   "XDG_CONFIG_HOME=" + home, "GIT_CONFIG_NOSYSTEM=1",
                 "HGRCPATH=",      "HGUSER=tester",           "BRZ_EMAIL=Tester <t@example.org>",
                 "FOSSIL_USER=tester", "FOSSIL_HOME=" + home, "USER=tester",
                 "LOGNAME=tester", "LC_ALL=C.UTF-8",          "TZ=UTC"};
    }
    // `program` with `args` in `cwd` (below the directory); its status must be one of `ok`.
    std::string run(const std::string &cwd, const std::string &program,
                    const std::vector<std::string> &args, std::vector<int> ok = {0})
    {
        const ProgramResult r = runProgram(onPath(program), args, m_dir.file(cwd), m_env, 60);
        bool fine = false;
        // A list of statuses is needed because some clients report "there are differences" through
        // the exit status, while others return 0 for it.
        for (int status : ok)
            fine = fine || r.status == status;
        // The failure is recorded without ending the test. The output is still returned, and the
        // caller's comparison then shows what came of it.
        if (!fine)
            ADD_FAILURE() << program << " failed with " << r.status << ": " << r.err << r.out;
        return r.out;
    }
    void writeOld(const std::string &cwd)
    {
        // No caller creates `cwd`/sub beforehand, so this relies on TempDir::write to make the
        // directories it needs.
        m_dir.write(cwd + "/a.txt", kOldA);
        m_dir.write(cwd + "/sub/b.txt", kOldB);
    }
    void writeNew(const std::string &cwd)
    {
        // In a working copy these writes replace the old files under the same names. Both new
        // texts also differ in size from the old ones, which helps clients that look at size and
        // time stamp when the two writes fall within the same second.
        m_dir.write(cwd + "/a.txt", kNewA);
        m_dir.write(cwd + "/sub/b.txt", kNewB);
    }
    const TempDir &dir() const { return m_dir; }

private:
    const TempDir &m_dir;
    std::vector<std::string> m_env;
};

// One way of producing a patch. The function starts in an empty directory, builds the old state,
// applies the new one and returns the output of its last command, the diff.
struct Client
{
    const char *name;
    const char *program; // skipped when missing
    std::function<std::string(Shell &)> patch;
};

// The expected status of the last command follows the client: diff, bzr and cvs exit with 1 when
// they find differences, so a 0 from them counts as a failure here, while git, hg, svn and fossil
// are expected to return 0.
const Client kClients[] = {
    {"diff -u", "diff",
     [](Shell &sh) {
         sh.writeOld("old");
         sh.writeNew("new");
         return sh.run(".", "diff", {"-ru", "old", "new"}, {1});
     }},
    {"diff -c", "diff",
     [](Shell &sh) {
         sh.writeOld("old");
         sh.writeNew("new");
         // The context format lists the old and the new part of a hunk separately, yet it must
         // lead to the same rows as the unified one.
         return sh.run(".", "diff", {"-rc", "old", "new"}, {1});
     }},
    {"git diff", "git",
     [](Shell &sh) {
         sh.run(".", "git", {"init", "-q", "wc"});
         sh.writeOld("wc");
         sh.run("wc", "git", {"add", "."});
         // A commit needs an author, and the fresh home directory holds no git configuration, so
         // name and address are given on the command line.
         sh.run("wc", "git", {"-c", "user.name=t", "-c", "user.email=t@x", "commit", "-qm", "1"});
         sh.writeNew("wc");
         return sh.run("wc", "git", {"diff"});
     }},
    {"hg diff", "hg",
     [](Shell &sh) {
         sh.run(".", "hg", {"init", "wc"});
         sh.writeOld("wc");
         sh.run("wc", "hg", {"add", "-q"});
         sh.run("wc", "hg", {"commit", "-q", "-m", "1"});
         sh.writeNew("wc");
         return sh.run("wc", "hg", {"diff"});
     }},
    {"svn diff", "svn",
     [](Shell &sh) {
         sh.run(".", "svnadmin", {"create", "repo"});
         // Subversion needs a repository apart from the working copy. The file URL takes an
         // absolute path, which the temporary directory supplies.
         sh.run(".", "svn", {"checkout", "-q", "file://" + sh.dir().file("repo"), "wc"});
         sh.writeOld("wc");
         sh.run("wc", "svn", {"add", "-q", "a.txt", "sub"});
         sh.run("wc", "svn", {"commit", "-q", "-m", "1"});
         sh.writeNew("wc");
         return sh.run("wc", "svn", {"diff"});
     }},
    {"bzr diff", "bzr",
     [](Shell &sh) {
         sh.run(".", "bzr", {"init", "-q", "wc"});
         sh.writeOld("wc");
         sh.run("wc", "bzr", {"add", "-q"});
         sh.run("wc", "bzr", {"commit", "-q", "-m", "1"});
         sh.writeNew("wc");
         return sh.run("wc", "bzr", {"diff"}, {1});
     }},
    {"fossil diff", "fossil",
     [](Shell &sh) {
         sh.run(".", "fossil", {"init", "repo.fossil"});
         // fossil opens a repository into the current directory, so the working directory has to
         // exist before the command runs in it.
         sh.dir().mkdir("wc");
         sh.run("wc", "fossil", {"open", "../repo.fossil"});
         sh.writeOld("wc");
         sh.run("wc", "fossil", {"add", "a.txt", "sub"});
         sh.run("wc", "fossil", {"commit", "-m", "1", "--no-warnings"});
         sh.writeNew("wc");
         // The -i option selects fossil's built-in diff, so no external diff command that may be
         // configured takes part.
         return sh.run("wc", "fossil", {"diff", "-i"});
     }},
    {"cvs diff", "cvs",
     [](Shell &sh) {
         const std::string root = sh.dir().file("cvsroot");
         sh.run(".", "cvs", {"-d", root, "init"});
         sh.writeOld("import");
         // An import does not turn its source directory into a working copy. The project is
         // therefore checked out afterwards, and the new contents are written into that checkout.
         sh.run("import", "cvs", {"-Q", "-d", root, "import", "-m", "1", "proj", "v", "r"});
         sh.run(".", "cvs", {"-Q", "-d", root, "checkout", "proj"});
         sh.writeNew("proj");
         // Without -u, cvs prints the plain diff format, which has no context lines.
         return sh.run("proj", "cvs", {"-Q", "diff", "-u"}, {1});
     }},
};

// What every client's patch shows: a header block per file, a spacer, and the hunk. The name
// rows, which differ from client to client, read NAME.
const std::string kHeader = "⏎{padding}\n"
                            "{patch}-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-⏎{patch}\n"
                            "{patch}NAME⏎{patch}\n"
                            "{patch}-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-⏎{patch}\n";
// The first file takes 4 header rows, a spacer, 5 lines and a padding row opposite the added
// "six", 11 rows in all. The second file's header therefore starts at row 11, the number the
// change list has to show. In the changed line, the shared "two " and the final "s" stay outside
// the mark.
const std::string kClientLeft = kHeader + "⏎{padding}\n"
                                          "{equal}one⏎{equal}\n"
                                          "two {change last}apple{}s⏎\n"
                                          "{equal}three⏎{equal}\n"
                                          "{equal}four⏎{equal}\n"
                                          "{equal}five⏎{equal}\n"
                                          "⏎{padding}\n" +
                                kHeader + "⏎{padding}\n"
                                          "{equal}b1⏎{equal}\n"
                                          "{equal}b2⏎{equal}\n"
                                          "⏎{padding}\n";
// This side has the same number of rows as the left one: where the left has padding, the added
// line stands here.
const std::string kClientRight = kHeader + "⏎{padding}\n"
                                           "{equal}one⏎{equal}\n"
                                           "two {change last}pear{}s⏎\n"
                                           "{equal}three⏎{equal}\n"
                                           "{equal}four⏎{equal}\n"
                                           "{equal}five⏎{equal}\n"
                                           "{new2}six⏎{new2}\n" +
                                 kHeader + "⏎{padding}\n"
                                           "{equal}b1⏎{equal}\n"
                                           "{equal}b2⏎{equal}\n"
                                           "{new2}b3⏎{new2}\n";
// The right line numbers: header rows carry the tag of their file's change, hunk rows none.
const std::string kClientNumbers = "⏎{hl0}\n⏎{hl0 patch}\n⏎{hl0 patch}\n⏎{hl0 patch}\n"
                                   "⏎{hl-1}\n"
                                   "{equal}  1: ⏎{equal}\n"
                                   "{change hl-1}  2: ⏎{change hl-1}\n"
                                   "{equal}  3: ⏎{equal}\n"
                                   "{equal}  4: ⏎{equal}\n"
                                   "{equal}  5: ⏎{equal}\n"
                                   "{hl-1 new2}  6: ⏎{hl-1 new2}\n"
                                   "⏎{hl1}\n⏎{hl1 patch}\n⏎{hl1 patch}\n⏎{hl1 patch}\n"
                                   "⏎{hl-1}\n"
                                   "{equal}  1: ⏎{equal}\n"
                                   "{equal}  2: ⏎{equal}\n"
                                   "{hl-1 new2}  3: ⏎{hl-1 new2}\n";

// The dump of a pane without its "N: " line numbers.
std::string rows(const TextPane *p)
{
    std::string out;
    // The dump ends with a line feed, which would give an empty last part. No real row is lost by
    // skipping empty parts, because even a blank row shows its line-end sign.
    const QStringList lines = p->dump().split('\n', Qt::SkipEmptyParts);
    // section() from field 1 keeps everything after the first ": ", so a pane of line numbers
    // loses the dump's own number but keeps its text: "6: {equal}  1: ⏎{equal}" becomes "{equal}
    // 1: ⏎{equal}".
    for (const QString &l : lines)
        out += l.section(QStringLiteral(": "), 1).toStdString() + "\n";
    return out;
}

// The rows with each file's name replaced by NAME; the names are collected.
std::string withoutNames(const std::string &dump, std::vector<std::string> *names)
{
    // A part of the divider is enough to recognise the row, as it is searched for anywhere in the
    // line.
    static const std::string divider = "-+-+-+-+-+-+-+-+-";
    std::stringstream in(dump);
    std::string out;
    // Tracks the position in a header block: 0 outside, 1 after the opening divider, 2 after the
    // name. The closing divider leads from 2 back to 0. A second row between the dividers would be
    // met in state 2 and stay as it is, so the comparison would show it.
    int afterDivider = 0;
    for (std::string line; std::getline(in, line);) {
        const bool patchRow = line.rfind("{patch}", 0) == 0;
        if (patchRow && line.find(divider) != std::string::npos) {
            afterDivider = afterDivider == 0 ? 1 : 0;
        } else if (patchRow && afterDivider == 1) {
            const std::string start = "{patch}", end = "⏎{patch}";
            // The sizes are counted in bytes, and the line-end sign takes several of them in
            // UTF-8. Using the sizes of the two strings avoids counting by hand.
            names->push_back(line.substr(start.size(), line.size() - start.size() - end.size()));
            line = start + "NAME" + end;
            afterDivider = 2;
        }
        out += line + "\n";
    }
    return out;
}

QString kDivider()
{
    // The whole divider as lineText() returns it, without the tags that a dump adds.
    return QStringLiteral("-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-");
}

std::string changeList(const DiffWindow &w)
{
    std::string out;
    // A list that was not set and one that is empty both give "". For a set list, "{0 4 change 0 0
    // 0 0}" is an entry that starts at row 0, counted from 0, and covers the 4 rows of a file
    // header. The zeros are its line fields, which a patch leaves unused.
    for (const ChangeEntry &c : w.session().changes.value_or(std::vector<ChangeEntry>{}))
        out += "{" + std::to_string(c.start) + " " + std::to_string(c.length) + " " + c.type +
               " " + std::to_string(c.line1) + " " + std::to_string(c.n1) + " " +
               std::to_string(c.line2) + " " + std::to_string(c.n2) + "}";
    return out;
}

// Gives each test its own preferences and providers and keeps track of the windows it opens. Tests
// call show() or showText(), which return after doDiff has run, and then read the panes.
class PatchView : public kelvo::test::GuiTest
{
protected:
    void SetUp() override
    {
        // The base class is set up first, and the preferences are then read from a path in a fresh
        // temporary home instead of the user's own.
        GuiTest::SetUp();
        std::ostringstream err;
        Pref().getOptions(m_home.path() + "/.kelvorc", err);
        // providers() hands out shared state that tests overwrite, for instance fetchPatch. The
        // copy taken here lets TearDown put it back, as a changed entry would otherwise reach the
        // next test in the same process.
        m_saved = providers();
        providers().comparison.runComparison = [](DiffWindow &w) { doDiff(w); };
    }
    void TearDown() override
    {
        // The windows go first, while the providers they ran with are still in place.
        for (DiffWindow *w : m_windows)
            w->dispose();
        providers() = m_saved;
    }
    // A window in the patch view of `patchFile`, or of `patchData` when the file is empty.
    DiffWindow &show(const std::string &patchFile, const std::string &patchData = {})
    {
        DiffWindow *w = makeDiffWin();
        // The window is registered before anything can fail, so TearDown disposes of it in any
        // case. The returned reference is good until then.
        m_windows.push_back(w);
        // The session has to be filled in before doDiff, which takes the mode and the source of
        // the patch from it. With both the file and the text empty, the patch is asked from the
        // revision provider.
        w->session().mode = "patch";
        w->session().patchFile = patchFile;
        w->session().patchData = patchData;
        doDiff(*w);
        return *w;
    }
    DiffWindow &showText(const std::string &patch) { return show({}, patch); }

    TempDir m_home, m_dir;
    Providers m_saved;
    std::vector<DiffWindow *> m_windows;
};

} // namespace

TEST_F(PatchView, PatchesOfTheClients)
{
    for (const Client &c : kClients) {
        SCOPED_TRACE(c.name);
        // A client that is not installed is passed over with a printed line. GTEST_SKIP would
        // leave the whole test and drop the clients after it.
        if (onPath(c.program).empty()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << c.program << " is not installed\n";
            continue;
        }
        TempDir dir;
        Shell shell(dir);
        const std::string patch = c.patch(shell);
        // The patch goes through a file, so this also covers reading one. It is added to the first
        // failure message because its text depends on the installed client.
        DiffWindow &w = show(dir.write("client.patch", patch));
        const auto &ws = w.widgets();
        std::vector<std::string> leftNames, rightNames;
        EXPECT_EQ(withoutNames(rows(ws.wDiff1), &leftNames), kClientLeft) << patch;
        EXPECT_EQ(withoutNames(rows(ws.wDiff2), &rightNames), kClientRight);
        EXPECT_EQ(rows(ws.wLine2), kClientNumbers);
        // The names are indexed below, so a wrong number of them has to end the test here.
        ASSERT_EQ(leftNames.size(), 2u);
        ASSERT_EQ(rightNames.size(), 2u);
        for (const auto *names : {&leftNames, &rightNames}) {
            // Clients write names with different prefixes and dates, so just the file name itself
            // is looked for.
            EXPECT_NE((*names)[0].find("a.txt"), std::string::npos) << (*names)[0];
            EXPECT_NE((*names)[1].find("b.txt"), std::string::npos) << (*names)[1];
        }
        EXPECT_EQ(changeList(w), "{0 4 change 0 0 0 0}{11 4 change 0 0 0 0}");
        // The pane counts one more line than it has rows, the empty one after the last line feed.
        // Here that is 20 lines for a mapMax of 19.
        EXPECT_EQ(w.session().mapMax.value_or(0), ws.wDiff1->lineCount() - 1);
        for (const TextPane *p : w.fourPanes())
            EXPECT_EQ(p->lineCount(), ws.wDiff1->lineCount());
    }
}

namespace {

// A patch written by hand and what the view shows of it.
struct Rule
{
    // The first header block is left out of the expected rows, but those of later files are
    // included. Row numbers in `changes` still count from the top of the pane, so the first
    // expected row is row 4.
    const char *name;
    std::string patch;
    std::string left, right, leftNumbers; // rows(), without the header blocks' rows
    std::string changes;
};

// The rows of a pane after the first header block (its four rows).
std::string afterHeader(const TextPane *p)
{
    std::stringstream in(rows(p));
    std::string out, line;
    // Reads the four header rows and drops them. A pane with fewer rows gives an empty string.
    for (int i = 0; i < 4 && std::getline(in, line); ++i)
        ;
    while (std::getline(in, line))
        out += line + "\n";
    return out;
}

const Rule kRules[] = {
    {"a function name: a gray row on both sides, lines numbered from the header's",
     "--- a.c\n+++ b.c\n@@ -10,4 +10,5 @@ int main(void)\n a\n b\n+c\n d\n e\n",
     "{patch}int main(void)⏎{patch}\n"
     "⏎{padding}\n"
     "{equal}a⏎{equal}\n"
     "{equal}b⏎{equal}\n"
     "⏎{padding}\n"
     "{equal}d⏎{equal}\n"
     "{equal}e⏎{equal}\n",
     "{patch}int main(void)⏎{patch}\n"
     "⏎{padding}\n"
     "{equal}a⏎{equal}\n"
     "{equal}b⏎{equal}\n"
     "{new2}c⏎{new2}\n"
     "{equal}d⏎{equal}\n"
     "{equal}e⏎{equal}\n",
     "⏎{hl-1 patch}\n"
     "⏎{hl-1}\n"
     "{equal} 10: ⏎{equal}\n"
     "{equal} 11: ⏎{equal}\n"
     "⏎{hl-1}\n"
     "{equal} 12: ⏎{equal}\n"
     "{equal} 13: ⏎{equal}\n",
     "{0 4 change 0 0 0 0}"},
    {"a removed line followed by an added line is a changed pair",
     "--- a\n+++ b\n@@ -1,3 +1,3 @@\n x\n-old value\n+new value\n y\n",
     "⏎{padding}\n"
     "{equal}x⏎{equal}\n"
     "{change last}old{} value⏎\n"
     "{equal}y⏎{equal}\n",
     "⏎{padding}\n"
     "{equal}x⏎{equal}\n"
     "{change last}new{} value⏎\n"
     "{equal}y⏎{equal}\n",
     "⏎{hl-1}\n"
     "{equal}  1: ⏎{equal}\n"
     "{change hl-1}  2: ⏎{change hl-1}\n"
     "{equal}  3: ⏎{equal}\n",
     "{0 4 change 0 0 0 0}"},
    {"two removed lines followed by one added line are one block",
     "--- a\n+++ b\n@@ -1,4 +1,3 @@\n x\n-first line\n-second line\n+first lines\n y\n",
     "⏎{padding}\n"
     "{equal}x⏎{equal}\n"
     "first line⏎\n"
     "{new1}second line⏎{new1}\n"
     "{equal}y⏎{equal}\n",
     "⏎{padding}\n"
     "{equal}x⏎{equal}\n"
     "first line{last new2}s⏎\n"
     "⏎{padding}\n"
     "{equal}y⏎{equal}\n",
     "⏎{hl-1}\n"
     "{equal}  1: ⏎{equal}\n"
     "{change hl-1}  2: ⏎{change hl-1}\n"
     "{change hl-1}  3: ⏎{change hl-1}\n"
     "{equal}  4: ⏎{equal}\n",
     "{0 4 change 0 0 0 0}"},
    {"a context hunk whose new part lists no lines",
     "*** a\n--- b\n***************\n*** 1,3 ****\n  p\n- q\n  r\n--- 1,2 ----\n",
     "⏎{padding}\n"
     "{equal}p⏎{equal}\n"
     "{new1}q⏎{new1}\n"
     "{equal}r⏎{equal}\n",
     "⏎{padding}\n"
     "{equal}p⏎{equal}\n"
     "⏎{padding}\n"
     "{equal}r⏎{equal}\n",
     "⏎{hl-1}\n"
     "{equal}  1: ⏎{equal}\n"
     "{hl-1 new1}  2: ⏎{hl-1 new1}\n"
     "{equal}  3: ⏎{equal}\n",
     "{0 4 change 0 0 0 0}"},
    {"a context hunk whose old part lists no lines",
     "*** a\n--- b\n***************\n*** 4,5 ****\n--- 4,6 ----\n  p\n+ q\n  r\n",
     "⏎{padding}\n"
     "{equal}p⏎{equal}\n"
     "⏎{padding}\n"
     "{equal}r⏎{equal}\n",
     "⏎{padding}\n"
     "{equal}p⏎{equal}\n"
     "{new2}q⏎{new2}\n"
     "{equal}r⏎{equal}\n",
     "⏎{hl-1}\n"
     "{equal}  4: ⏎{equal}\n"
     "⏎{hl-1}\n"
     "{equal}  5: ⏎{equal}\n",
     "{0 4 change 0 0 0 0}"},
    {"the remark about a missing final line feed is not shown",
     "--- a\n+++ b\n@@ -1 +1 @@\n-x\n\\ No newline at end of file\n+y\n",
     "⏎{padding}\n"
     "{new1}x⏎{new1}\n",
     "⏎{padding}\n"
     "{new2}y⏎{new2}\n",
     "⏎{hl-1}\n"
     "{change hl-1}  1: ⏎{change hl-1}\n",
     "{0 4 change 0 0 0 0}"},
    {"two unified patches without a line between them are two files",
     "--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n--- c\n+++ d\n@@ -1 +1 @@\n-p\n+q\n",
     "⏎{padding}\n"
     "{new1}x⏎{new1}\n"
     "⏎{padding}\n"
     "{patch}-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-⏎{patch}\n"
     "{patch}c⏎{patch}\n"
     "{patch}-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-⏎{patch}\n"
     "⏎{padding}\n"
     "{new1}p⏎{new1}\n",
     "⏎{padding}\n"
     "{new2}y⏎{new2}\n"
     "⏎{padding}\n"
     "{patch}-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-⏎{patch}\n"
     "{patch}d⏎{patch}\n"
     "{patch}-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-⏎{patch}\n"
     "⏎{padding}\n"
     "{new2}q⏎{new2}\n",
     "⏎{hl-1}\n"
     "{change hl-1}  1: ⏎{change hl-1}\n"
     "⏎{hl1}\n"
     "⏎{hl1 patch}\n"
     "⏎{hl1 patch}\n"
     "⏎{hl1 patch}\n"
     "⏎{hl-1}\n"
     "{change hl-1}  1: ⏎{change hl-1}\n",
     "{0 4 change 0 0 0 0}{6 4 change 0 0 0 0}"},
    {"an Index line followed by another: a file without content",
     "Index: img.png\nIndex: a.txt\n--- a.txt\n+++ a.txt\n@@ -1 +1 @@\n-x\n+y\n",
     "⏎{padding}\n"
     "{patch}-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-⏎{patch}\n"
     "{patch}a.txt⏎{patch}\n"
     "{patch}-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-⏎{patch}\n"
     "⏎{padding}\n"
     "{new1}x⏎{new1}\n",
     "⏎{padding}\n"
     "{patch}-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-⏎{patch}\n"
     "{patch}a.txt⏎{patch}\n"
     "{patch}-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-⏎{patch}\n"
     "⏎{padding}\n"
     "{new2}y⏎{new2}\n",
     "⏎{hl1}\n"
     "⏎{hl1 patch}\n"
     "⏎{hl1 patch}\n"
     "⏎{hl1 patch}\n"
     "⏎{hl-1}\n"
     "{change hl-1}  1: ⏎{change hl-1}\n",
     "{0 4 change 0 0 0 0}{4 4 change 0 0 0 0}"},
    {"a hunk cut short says so",
     "--- a\n+++ b\n@@ -1,5 +1,5 @@\n one\n-two\n",
     "⏎{padding}\n"
     "{equal}one⏎{equal}\n"
     "{new1}two⏎{new1}\n"
     "**The hunk at line 3 of the patch should have 5 old and 5 new lines but has 2 and 1.**⏎\n",
     "⏎{padding}\n"
     "{equal}one⏎{equal}\n"
     "⏎{padding}\n"
     "**The hunk at line 3 of the patch should have 5 old and 5 new lines but has 2 and 1.**⏎\n",
     "⏎{hl-1}\n"
     "{equal}  1: ⏎{equal}\n"
     "{hl-1 new1}  2: ⏎{hl-1 new1}\n"
     "⏎\n",
     "{0 4 change 0 0 0 0}"},
    {"marks on the wrong side of a context hunk",
     "*** a\n--- b\n***************\n*** 1,2 ****\n+ p\n  q\n--- 1,2 ----\n- r\n  q\n",
     "⏎{padding}\n"
     "{new1}p⏎{new1}\n"
     "{equal}q⏎{equal}\n",
     "⏎{padding}\n"
     "{new2}r⏎{new2}\n"
     "{equal}q⏎{equal}\n",
     "⏎{hl-1}\n"
     "{change hl-1}  1: ⏎{change hl-1}\n"
     "{equal}  2: ⏎{equal}\n",
     "{0 4 change 0 0 0 0}"},
    {"a binary file", "diff --git a/i.png b/i.png\nindex 1..2 100644\nBinary files a/i.png and b/i.png differ\n",
     "{patch}Binary files a/i.png and b/i.png differ⏎{patch}\n",
     "{patch}Binary files a/i.png and b/i.png differ⏎{patch}\n",
     "⏎{hl-1 patch}\n",
     "{0 4 change 0 0 0 0}"},
};

} // namespace

TEST_F(PatchView, Rules)
{
    for (const Rule &r : kRules) {
        SCOPED_TRACE(r.name);
        // Each rule gets a window of its own, so no rows or change entries are carried over from
        // the rule before.
        DiffWindow &w = showText(r.patch);
        const auto &ws = w.widgets();
        EXPECT_EQ(afterHeader(ws.wDiff1), r.left);
        EXPECT_EQ(afterHeader(ws.wDiff2), r.right);
        EXPECT_EQ(afterHeader(ws.wLine1), r.leftNumbers);
        EXPECT_EQ(changeList(w), r.changes);
        EXPECT_EQ(w.session().mapMax.value_or(0), ws.wDiff1->lineCount() - 1);
    }
}

TEST_F(PatchView, NextDiffStepsFromFileToFile)
{
    std::string patch = "--- a\n+++ a\n@@ -1,200 +1,200 @@\n";
    // At 100 the old and the new line stand for one line on each side, so both sides have the 200
    // lines that the hunk header announces. The pair shares a display row, which makes 4 + 1 + 200
    // = 205 rows before the second file.
    for (int i = 1; i <= 200; ++i)
        patch += (i == 100 ? "-old\n+new\n" : " line " + std::to_string(i) + "\n");
    patch += "--- b\n+++ b\n@@ -1 +1 @@\n-x\n+y\n";
    DiffWindow &w = showText(patch);
    // The window is far too low for 200 lines, so the second file comes into view only if the
    // panes scroll. It must be on screen first, since visibility depends on the real layout.
    w.resize(800, 400);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_EQ(changeList(w), "{0 4 change 0 0 0 0}{205 4 change 0 0 0 0}");
    EXPECT_EQ(w.session().currHighLight.value_or(-1), -1) << "nothing highlighted at first";
    TextPane *numbers = w.widgets().wLine1;
    auto highlighted = [&](int n) {
        // The current change is marked by giving its hl tag a background. The tag is on the rows
        // all the time, so its style is what tells.
        return numbers->tagStyle(QStringLiteral("hl%1").arg(n)).background.has_value();
    };

    // Nothing is current yet, and the step forward leads to the first entry.
    findDiff(w, +1);
    EXPECT_EQ(w.session().currHighLight.value_or(-1), 0);
    EXPECT_TRUE(highlighted(0));
    EXPECT_TRUE(w.widgets().wDiff1->isVisible({2, 0}));

    findDiff(w, +1);
    EXPECT_EQ(w.session().currHighLight.value_or(-1), 1);
    EXPECT_FALSE(highlighted(0));
    EXPECT_TRUE(highlighted(1));
    EXPECT_FALSE(highlighted(-1)) << "hunk rows are never highlighted";
    for (TextPane *p : w.fourPanes())
        EXPECT_TRUE(p->isVisible({207, 0})) << "the second file's name is in view";
    EXPECT_EQ(w.widgets().wDiff1->lineText(207), kDivider());
    EXPECT_EQ(w.widgets().wDiff1->lineText(208), "b");

    // Going back must scroll up again over the whole first file.
    findDiff(w, -1);
    EXPECT_EQ(w.session().currHighLight.value_or(-1), 0);
    EXPECT_TRUE(w.widgets().wDiff1->isVisible({3, 0}));
}

TEST_F(PatchView, WhereThePatchComesFrom)
{
    const std::string patch = "--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n";
    const std::string file = m_dir.write("fix.patch", patch);
    std::string reviewText = patch;
    bool reviewFails = false;
    // The function captures by reference, so setting reviewFails later in the test changes what
    // the next window gets.
    providers().revision.fetchPatch = [&](DiffWindow &) {
        if (reviewFails)
            throw std::runtime_error("GIT error: fatal: not a git repository");
        return reviewText;
    };
    struct Source
    {
        const char *name;
        std::string patchFile, patchData;
        std::string label, title;
    };
    // The label contains the full path, the title just the last part of it. Without a file, both
    // keep their fixed text with nothing in the file's place.
    const Source sources[] = {
        {"a patch file", file, "", "Patch " + file + ": old", "Kelvo: fix.patch"},
        {"pasted text", "", patch, "Patch : old", "Kelvo: "},
        {"the revision system's pending changes", "", "", "Patch : old", "Kelvo: "},
    };
    std::string first;
    for (const Source &src : sources) {
        SCOPED_TRACE(src.name);
        DiffWindow &w = show(src.patchFile, src.patchData);
        EXPECT_EQ(w.session().leftLabel.value_or(""), src.label);
        EXPECT_EQ(w.windowTitle().toStdString(), src.title);
        EXPECT_EQ(w.session().leftEdit.value_or(0), -1) << "a patch cannot be edited";
        EXPECT_EQ(w.session().rightEdit.value_or(0), -1);
        const std::string shown = rows(w.widgets().wDiff2);
        // The rows of the first source become the standard for the other two.
        if (first.empty())
            first = shown;
        EXPECT_EQ(shown, first) << "the same patch from every source";
        // Three equally empty panes would also agree with one another, so the added line is looked
        // for as well.
        EXPECT_NE(shown.find("{new2}y"), std::string::npos);
    }

    // An exception from the provider must not leave doDiff. Its message is expected as text in the
    // left pane.
    reviewFails = true;
    DiffWindow &failed = show("", "");
    EXPECT_NE(rows(failed.widgets().wDiff1).find("GIT error: fatal: not a git repository"),
              std::string::npos);
    // With no provider set, the window has to explain that in the pane instead of calling an empty
    // function.
    providers().revision.fetchPatch = nullptr;
    DiffWindow &without = show("", "");
    EXPECT_NE(rows(without.widgets().wDiff1).find("Revision control is not available"),
              std::string::npos);
    // The path lies in the temporary directory but no file was written there. The message has to
    // name it.
    DiffWindow &missing = show(m_dir.file("missing.patch"));
    EXPECT_NE(rows(missing.widgets().wDiff1).find("missing.patch"), std::string::npos);
}

// A stream (here a FIFO; standard input is one too) is read in the background: the window
// says so, shows the patch once the writer is done, and shows the same patch on Redo.
TEST_F(PatchView, AStreamIsShownOnceItEnds)
{
    const std::string fifo = m_dir.file("patch.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody has opened the FIFO for writing yet, so show() can return here only because doDiff
    // does not wait for the patch.
    DiffWindow &w = show(fifo);
    EXPECT_NE(rows(w.widgets().wDiff1).find("Reading the patch from " + fifo), std::string::npos);

    // Opening a FIFO for writing blocks until a reader has it open. The event loop stands still
    // during this call, so the background reader must get that far without it.
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string patch = "--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n";
    // The few bytes fit into the pipe in one write. Closing the descriptor afterwards is what
    // gives the reader its end of file, and with it the signal that the patch is complete.
    ASSERT_EQ(::write(writer, patch.data(), patch.size()), ssize_t(patch.size()));
    ::close(writer);
    QElapsedTimer clock;
    clock.start();
    // The finished patch reaches the panes while events are processed, so the loop has to keep
    // them running. The limit of ten seconds turns an endless wait into a failed expectation
    // below.
    while (rows(w.widgets().wDiff2).find("{new2}y") == std::string::npos && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const std::string shown = rows(w.widgets().wDiff2);
    EXPECT_NE(shown.find("{new2}y"), std::string::npos) << shown;

    // The FIFO has been drained and has no writer any more, so the same rows can appear again only
    // if the text was kept from the first reading.
    doDiff(w); // Redo Diff
    EXPECT_EQ(rows(w.widgets().wDiff2), shown);
}

// The preferences that steer a comparison's marking steer a patch's too.
TEST_F(PatchView, ChangedLinesAreMarkedAsAComparisonMarksThem)
{
    const std::string patch = "--- a\n+++ b\n@@ -1 +1 @@\n-one two three\n+one 2 three\n";
    // By words, the marked piece is "two " with its trailing space. The preference must be set
    // before the window is filled, as rows already shown are not marked again.
    Pref().set("lineparsewords", "1");
    EXPECT_NE(rows(showText(patch).widgets().wDiff1).find("one {change last}two {}three"),
              std::string::npos);
    // With parsing off, the pair gets no inline pieces, and the whole row carries the change tag,
    // even though lineparsewords is still set.
    Pref().set("parse", "0");
    EXPECT_NE(rows(showText(patch).widgets().wDiff1).find("{change}one two three⏎{change}"),
              std::string::npos);
}
