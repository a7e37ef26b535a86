/*
 * Follows a diff session from its defaults to inputs that are ready to compare. Options fill the
 * fields of a DiffSession, by member or by name as text; the input steps then read those fields
 * and write back files, labels, line ends and separators. A conflict file is split into two
 * temporary files, which the session refers to until the clean-up. Preferences, start-up globals
 * and the process-wide temporary names are shared by the tests, so a test sets the values it
 * depends on.
 */
#include "session/diffsession.h"
#include "session/inputs.h"
#include "session/tempfiles.h"
#include "startup/globals.h"
#include "startup/preferences.h"

#include <filesystem>
#include <fstream>
#include "common/runprogram.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;
using namespace kelvo::session;

namespace kelvo::session {
// GoogleTest finds this function by argument-dependent lookup, so it has to stand in the namespace
// of ChangeRecord. With it a failed comparison prints a record as {2 1 2 1}, in the order line1,
// n1, line2, n2.
void PrintTo(const ChangeRecord &r, std::ostream *os)
{
    *os << "{" << r.line1 << " " << r.n1 << " " << r.line2 << " " << r.n2 << "}";
}
} // namespace kelvo::session

namespace {

using kelvo::test::TempDir;

using kelvo::test::readWholeFile;
std::string readAll(const std::string &path) { return readWholeFile(path); }

// Temporary file names contain the process id, so the expected names can only be built at run
// time.
const std::string kPid = std::to_string(::getpid());

} // namespace

TEST(InitDiffData, DefaultsThenTheCommandLinePerWindowOptions)
{
    DiffSession s;
    // These fields get values other than their defaults first, to show that initDiffData resets a
    // used session and does not just fill in what is unset.
    s.mode = "patch";
    s.leftOK = 1;
    s.view = "table";
    initDiffData(s, {});
    EXPECT_EQ(s.mode, "");
    EXPECT_EQ(s.view, "");
    EXPECT_EQ(s.leftOK, 0);
    EXPECT_EQ(s.gz, 0);
    EXPECT_FALSE(s.leftLabel);
    EXPECT_FALSE(s.range);

    DiffSession t;
    // The options arrive as text and are converted to the type of each field. A name that is no
    // field of the session, here somePluginOption, is kept as well and can be read back through
    // sessionField.
    initDiffData(t, {{"gz", "1"},
                     {"limitlines", "50"},
                     {"maxwidth", "oops"},
                     {"separatorview", "\\t"},
                     {"doptrev1", "1.2"},
                     {"mode", "conflict"},
                     {"printFileCmd", "1"},
                     {"pluginname", "csv"},
                     {"somePluginOption", "x y"}});
    EXPECT_EQ(t.gz, 1);
    EXPECT_EQ(t.limitlines, 50);
    EXPECT_EQ(t.maxwidth, 0) << "a number field keeps its default for text that is no number";
    EXPECT_EQ(t.separatorview, "\\t");
    EXPECT_EQ(t.doptrev1, "1.2");
    EXPECT_FALSE(t.doptrev2);
    EXPECT_EQ(t.mode, "conflict");
    EXPECT_EQ(t.printFileCmd, 1);
    EXPECT_EQ(t.pluginname, "csv");
    // The value with a space comes back unchanged, without list quoting.
    EXPECT_EQ(sessionField(t, "somePluginOption"), "x y");
}

TEST(InitDiffData, ProcessDefaultsReachEveryWindow)
{
    // Calling initDiffData without options takes these process-wide ones. They outlive the test,
    // so they are cleared at its end; otherwise later sessions made in this process would start
    // with gz set.
    kelvo::startup::globals().defaultopts = {{"gz", "1"}};
    DiffSession first, later;
    initDiffData(first);
    initDiffData(later);
    EXPECT_EQ(first.gz, 1);
    EXPECT_EQ(later.gz, 1);
    kelvo::startup::globals().defaultopts.clear();
}

TEST(SessionFields, TextFormRoundTripsAndUnsetFieldsStayUnset)
{
    DiffSession s;
    // A field that can be unset reads as no value, while a number field has a value from the start
    // and reads as its text, "0".
    EXPECT_EQ(sessionField(s, "leftLabel"), std::nullopt);
    EXPECT_EQ(sessionField(s, "leftOK"), "0");
    EXPECT_TRUE(setSessionField(s, "leftLabel", "/a/b"));
    EXPECT_TRUE(setSessionField(s, "currHighLight", "-1"));
    // A number field takes whole numbers only. The refused text changes nothing, which the check
    // of leftOK below confirms.
    EXPECT_FALSE(setSessionField(s, "leftOK", "1.5"));
    EXPECT_EQ(sessionField(s, "leftLabel"), "/a/b");
    EXPECT_EQ(s.currHighLight, -1);
    EXPECT_EQ(s.leftOK, 0);
    // A list field, as start-up hands over the files of a review.
    EXPECT_TRUE(setSessionField(s, "reviewFiles", "a.txt {b c.txt}"));
    // The text is split as a Tcl list, so the braces keep "b c.txt" one file name, and reading the
    // field quotes it again in the same way.
    EXPECT_EQ(s.reviewFiles, (std::vector<std::string>{"a.txt", "b c.txt"}));
    EXPECT_EQ(sessionField(s, "reviewFiles"), "a.txt {b c.txt}");
    // An open brace without its partner is no valid list, and the setter reports this by returning
    // false.
    EXPECT_FALSE(setSessionField(s, "reviewFiles", "{unbalanced"));
}

TEST(TitleTail, Forms)
{
    struct Case
    {
        // The title is built from the last part of each label. In rev, conflict and patch mode a
        // single name is enough, and two equal tails are shown once.
        const char *name;
        std::string mode, left, right, revFile, conflictFile;
        std::string expected;
    } cases[] = {
        {"two files", "", "/a/x.c", "/b/y.c", "", "", "x.c vs y.c"},
        {"same tail", "", "/a/x.c", "/b/x.c", "", "", "x.c"},
        {"rev mode uses RevFile", "rev", "x.c (1.1)", "/w/x.c", "/w/sub/real.c", "", "real.c"},
        {"conflict mode uses the conflict file", "conflict", "ours", "theirs", "", "/t/c.txt",
         "c.txt"},
        {"patch mode takes the right label", "patch", "/a/old.c", "/b/new.c", "", "", "new.c"},
        {"a directory label loses its trailing slash", "", "/a/dir/", "/b/y", "", "", "dir vs y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiffSession s;
        s.mode = c.mode;
        s.leftLabel = c.left;
        s.rightLabel = c.right;
        // RevFile is assigned only when the case names one, so that the other cases run with the
        // field as a new session has it.
        if (!c.revFile.empty())
            s.RevFile = c.revFile;
        s.conflictFile = c.conflictFile;
        EXPECT_EQ(TitleTail(s), c.expected);
    }
    // Without any labels the title is empty, so a caller needs no check of its own before asking.
    DiffSession none;
    EXPECT_EQ(TitleTail(none), "");
}

TEST(TempFiles, NamesInAPrivateDirectory)
{
    TempDir t;
    TempFiles files(t.path());
    const std::string first = files.make();
    const std::string second = files.make("/x/y/foo.c");
    // The number after the process id counts the names made by this object, from 0. A tail is
    // appended after a space, and only the last part of the given path is used: "/x/y/foo.c" gives
    // "a1 foo.c".
    EXPECT_EQ(fs::path(first).filename(), "tmpd" + kPid + "a0");
    EXPECT_EQ(fs::path(second).filename(), "tmpd" + kPid + "a1 foo.c");
    EXPECT_FALSE(fs::exists(first)) << "only a name is made";

    const fs::path dir = fs::path(first).parent_path();
    // The names lie in a directory of their own just below the given one, and both calls share it.
    EXPECT_EQ(dir.parent_path(), fs::path(t.path()));
    EXPECT_EQ(fs::path(second).parent_path(), dir);
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // Only the owner may list, enter or write the directory, so other users of a shared temporary
    // directory cannot reach the files in it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(TempFiles, ClearDeletesOnlyItsOwnFiles)
{
    TempDir t;
    TempFiles files(t.path());
    const std::string a = files.make();
    const std::string b = files.make();
    // make only hands out a name, so the files have to be created here before there is anything to
    // delete.
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    const std::string foreign = t.write("foreign", "keep");

    // The list holds one file that was not made by this object and one that was. Only the second
    // is deleted; b was made here but is not listed, so it stays on disk and in the record of
    // files.
    files.clear({foreign, a});
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_EQ(files.files(), std::vector<std::string>{b});

    // The path is fetched before clearAll, because it is needed afterwards to check that the
    // directory itself is gone.
    const std::string dir = files.directory();
    files.clearAll();
    EXPECT_FALSE(fs::exists(b));
    EXPECT_FALSE(fs::exists(dir)) << "the private directory goes at the end";
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(files.files().empty());
}

TEST(TempFiles, ProcessWideNamesCountUp)
{
    const std::string a = tmpFile();
    const std::string b = tmpFile("tail");
    const std::string prefix = "tmpd" + kPid + "a";
    const std::string na = fs::path(a).filename().string();
    // The prefix is checked with an assertion because the next line cuts it off and reads the rest
    // as a number.
    ASSERT_EQ(na.rfind(prefix, 0), 0u);
    // The counter belongs to the process, and other tests may have advanced it. The expected name
    // is therefore worked out from the first one: if that ends in a7, the second must end in "a8
    // tail".
    const int n = std::stoi(na.substr(prefix.size()));
    EXPECT_EQ(fs::path(b).filename(), prefix + std::to_string(n + 1) + " tail");
    clearTmp();
    EXPECT_FALSE(fs::exists(fs::path(a).parent_path()));
}

TEST(DetectLineEnd, FirstThousandBytes)
{
    TempDir t;
    struct Case
    {
        const char *name;
        std::string content;
        // Used when the bytes examined contain no line feed; it may be empty, which leaves the
        // translation empty.
        std::string fallback;
        std::string expected;
    } cases[] = {
        {"crlf", "a\r\nb\r\n", "", "crlf"},
        {"lf", "a\nb\n", "", "lf"},
        {"crlf after lf lines", "a\nb\r\n", "", "crlf"},
        {"no line feed keeps the input default", "abc", "", ""},
        {"no line feed keeps the merge default", "abc", "lf", "lf"},
        {"a lone carriage return is no line end", "a\rb", "lf", "lf"},
        {"only the first 1000 bytes count", std::string(1000, 'x') + "\r\n", "", ""},
        {"a line feed at byte 1000", std::string(999, 'x') + "\n", "", "lf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DiffSession s;
        // The pointer to member selects which translation is set, so one function serves the left,
        // right and merge fields. In the last two cases the line feed is byte 1002, which is past
        // the limit, and byte 1000, which is still within it.
        detectLineEnd(s, t.write("f", c.content), &DiffSession::lefttranslation, c.fallback);
        EXPECT_EQ(s.lefttranslation, c.expected);
    }
    DiffSession s;
    // A file that cannot be read is no error here: the fallback is used, as for a text without a
    // line feed.
    detectLineEnd(s, t.file("missing"), &DiffSession::mergetranslation, "lf");
    EXPECT_EQ(s.mergetranslation, "lf");
}

TEST(SplitConflict, Table)
{
    struct Case
    {
        const char *name;
        std::string content;
        // The left text takes the part after the ======= line and the right text the part before
        // it. Lines outside a block go to both.
        std::string left, right;
        std::vector<ChangeRecord> blocks;
        // The left name comes from the >>>>>>> line and the right name from the <<<<<<< line,
        // without the blanks or tabs before them. If a block is restarted, the later <<<<<<< line
        // gives the name.
        std::string leftName, rightName;
    } cases[] = {
        {"one block",
         "a\n<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> branch\nz\n",
         "a\ntheirs\nz\n",
         "a\nours\nz\n",
         {{2, 1, 2, 1}},
         "branch",
         "HEAD"},
        {"three lines on the right, none on the left",
         "x\n<<<<<<< mine\n1\n2\n3\n=======\n>>>>>>> yours\ny\n",
         "x\ny\n",
         "x\n1\n2\n3\ny\n",
         {{2, 0, 2, 3}},
         "yours",
         "mine"},
        {"a line of six = outside a block goes to both",
         "a\n======\nb\n",
         "a\n======\nb\n",
         "a\n======\nb\n",
         {},
         "",
         ""},
        {"> before = is text of the right side",
         "<<<<<<<\nr\n>>>>>>> no\n=======\nl\n>>>>>>>\n",
         "l\n",
         "r\n>>>>>>> no\n",
         {{1, 1, 1, 2}},
         "",
         ""},
        {"a second < restarts the block",
         "<<<<<<< a\nx\n<<<<<<< b\ny\n=======\nz\n>>>>>>> c\n",
         "z\n",
         "x\ny\n",
         {{1, 1, 2, 1}},
         "c",
         "b"},
        {"two blocks count lines on each side",
         "<<<<<<< R\nr1\nr2\n=======\nl1\n>>>>>>> L\nm\n<<<<<<< R\n=======\nl2\nl3\n>>>>>>> L\n",
         "l1\nm\nl2\nl3\n",
         "r1\nr2\nm\n",
         {{1, 1, 1, 2}, {3, 2, 4, 0}},
         "L",
         "R"},
        {"CRLF lines and a missing last line end",
         "a\r\n<<<<<<< x\r\nb\r\n=======\r\nc\r\n>>>>>>> y\r\nd",
         "a\nc\nd\n",
         "a\nb\nd\n",
         {{2, 1, 2, 1}},
         "y",
         "x"},
        {"a marker run with tabs before the name",
         "<<<<<<<\t\tleft side\n=======\n>>>>>>>  z\n",
         "",
         "",
         {{1, 0, 1, 0}},
         "z",
         "left side"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both texts come out with plain line feeds, also from CRLF input, and a last line without
        // an end gets one: "d" becomes "d\n".
        const ConflictSplit s = splitConflict(c.content);
        EXPECT_EQ(s.left, c.left);
        EXPECT_EQ(s.right, c.right);
        EXPECT_EQ(s.blocks, c.blocks);
        EXPECT_EQ(s.leftName, c.leftName);
        EXPECT_EQ(s.rightName, c.rightName);
    }
}

TEST(ConflictMode, StartSplitAndCleanUp)
{
    TempDir t;
    const std::string file = t.write("c.txt", "a\r\n<<<<<<< ours\r\nb\r\n=======\r\n"
                                              "c\r\n>>>>>>> theirs\r\n");
    kelvo::startup::Preferences &prefs = kelvo::startup::Pref();
    // The three preferences are switched on first, so that the checks below can tell that
    // startConflictDiff turns them off.
    prefs.set("ignore", "-w");
    prefs.set("nocase", "1");
    prefs.set("noempty", "1");

    DiffSession s;
    initDiffData(s, {});
    startConflictDiff(s, file);
    EXPECT_EQ(s.mode, "conflict");
    EXPECT_EQ(s.modetype, "");
    EXPECT_EQ(s.conflictFile, file);
    EXPECT_EQ(s.rightDir, t.path());
    EXPECT_EQ(s.rightOK, 1);
    EXPECT_EQ(s.leftOK, 0);
    // The label is the file itself until the split puts the names from the markers in its place.
    EXPECT_EQ(s.leftLabel, file);
    // The line end of the conflict file is remembered for the merge result, since the split files
    // are written with plain line feeds and no longer show it.
    EXPECT_EQ(s.mergetranslation, "crlf");
    EXPECT_EQ(prefs.get("ignore"), " ");
    EXPECT_EQ(prefs.get("nocase"), "0");
    EXPECT_EQ(prefs.get("noempty"), "0");

    splitConflictFile(s);
    ASSERT_TRUE(s.leftFile && s.rightFile);
    EXPECT_EQ(readAll(*s.leftFile), "a\nc\n");
    EXPECT_EQ(readAll(*s.rightFile), "a\nb\n");
    EXPECT_EQ(s.leftLabel, "theirs");
    EXPECT_EQ(s.rightLabel, "ours");
    EXPECT_EQ(s.conflictDiff, (std::vector<ChangeRecord>{{2, 1, 2, 1}}));

    // The names are copied before the clean-up, because it deletes the two files and points both
    // sides back at the conflict file.
    const std::string left = *s.leftFile, right = *s.rightFile;
    cleanupConflict(s);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(right));
    EXPECT_EQ(s.leftFile, file);
    EXPECT_EQ(s.rightFile, file);
    EXPECT_TRUE(fs::exists(file));

    DiffSession plain;
    // Without markers both sides get the same text, and the labels say that there was no conflict
    // instead of naming branches.
    startConflictDiff(plain, t.write("plain.txt", "no markers\n"));
    splitConflictFile(plain);
    EXPECT_EQ(plain.leftLabel, "No Conflict: plain.txt");
    EXPECT_EQ(plain.rightLabel, "No Conflict: plain.txt");
    EXPECT_EQ(plain.mergetranslation, "lf");
    EXPECT_EQ(readAll(*plain.leftFile), readAll(*plain.rightFile));
    cleanupConflict(plain);

    DiffSession missing;
    // Starting on a missing file does not throw; the error comes when the split has to read it. No
    // side is assigned before that, so the session does not refer to half-made files.
    startConflictDiff(missing, t.file("gone.txt"));
    EXPECT_THROW(splitConflictFile(missing), std::runtime_error);
    EXPECT_FALSE(missing.leftFile) << "the sides are left as they were";
    clearTmp();
}

TEST(TableSeparator, SubstitutionAndDetection)
{
    struct Subst
    {
        const char *in, *out;
    } substs[] = {{"\\t", "\t"},        {",", ","},   {"\\x41\\u00e9", "A\xc3\xa9"},
                  {"\\101\\\\", "A\\"}, {"\\;", ";"}, {"$a[b]", "$a[b]"},
                  {"a\\", "a\\"}};
    for (const Subst &c : substs) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(substBackslashes(c.in), c.out);
    }

    struct Detect
    {
        const char *name, *line;
        // The separator is the character itself, while the view is the form shown and typed, so a
        // tab is a real tab in one and a backslash with a t in the other. Both are unset when
        // nothing is detected.
        std::optional<std::string> separator, view;
    } detects[] = {
        {"two tabs", "a\tb\tc", "\t", "\\t"},
        {"one tab selects nothing", "a\tb", std::nullopt, std::nullopt},
        {"semicolons", "a;b;c", ";", ";"},
        {"commas before semicolons", "a;b;c,d,e", ",", ","},
        {"nothing", "abc", std::nullopt, std::nullopt},
    };
    for (const Detect &c : detects) {
        SCOPED_TRACE(c.name);
        // A separator has to occur at least twice to count, as "a\tb" shows, and commas win over
        // semicolons where both do.
        const auto d = detectSeparator(c.line);
        EXPECT_EQ(d ? std::optional(d->separator) : std::nullopt, c.separator);
        EXPECT_EQ(d ? std::optional(d->separatorview) : std::nullopt, c.view);
    }
}

TEST(TableSeparator, PreparationDetectsFromTheLeftFileAndSetsTheArgument)
{
    TempDir t;
    const std::string gzPath = t.file("a.csv.gz");
    // The left file is really compressed, so detection can only succeed if the file is
    // decompressed because of the gz field.
    gzFile gz = gzopen(gzPath.c_str(), "wb");
    gzputs(gz, "x;y;z\r\n1;2;3\n");
    gzclose(gz);

    kelvo::startup::globals().argv = {"-table", "a", "b"};
    DiffSession s;
    s.view = "table";
    s.gz = 1;
    s.leftFile = gzPath;
    s.rightFile = t.write("b.csv", "x,y\r\n");
    // The left file decides: its line "x;y;z" has two semicolons. The comma in the right file
    // plays no part, but its CRLF still sets the right translation.
    prepareInputsCommon(s);
    EXPECT_EQ(s.separator, ";");
    EXPECT_EQ(s.separatorview, ";");
    EXPECT_EQ(s.righttranslation, "crlf");
    EXPECT_EQ(kelvo::startup::globals().argv,
              (std::vector<std::string>{"-table", "a", "b", "-sep", ";"}));

    // A view that is already set is not detected again but turned into the separator. The second
    // run replaces the value after -sep in the arguments, so repeated preparation does not make
    // them grow.
    s.separatorview = "\\t";
    prepareInputsCommon(s);
    EXPECT_EQ(s.separator, "\t");
    EXPECT_EQ(kelvo::startup::globals().argv,
              (std::vector<std::string>{"-table", "a", "b", "-sep", "\\t"}));

    DiffSession text;
    text.leftFile = t.write("l", "a;b;c\n");
    text.rightFile = t.write("r", "abc");
    // In the normal view the line ends are still detected. The right file has no line feed, so its
    // translation stays empty.
    prepareInputsCommon(text);
    EXPECT_EQ(text.separator, "") << "only the table view detects a separator";
    EXPECT_EQ(text.righttranslation, "");
    EXPECT_EQ(text.lefttranslation, "lf");
}
