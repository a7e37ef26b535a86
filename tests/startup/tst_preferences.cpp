// Loading the preferences file in a safe interpreter.

#include "common/runprogram.h"
#include "common/tempdir.h"
#include "startup/preferences.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

using kelvo::test::TempDir;
using namespace kelvo::startup;

namespace {

// Holds the preferences by value, so they can be examined after the directory of the file is gone.
struct Loaded
{
    Preferences prefs;
    std::string errors;
};

// Writes the content to a .kelvorc of its own and loads that into new Preferences. Nothing carries
// over from one call to the next.
Loaded load(const std::string &content)
{
    TempDir dir;
    const std::string file = dir.write(".kelvorc", content);
    Loaded l;
    std::ostringstream err;
    l.prefs.getOptions(file, err);
    l.errors = err.str();
    return l;
}

} // namespace

TEST(Preferences, DefaultsWithoutAFile)
{
    Preferences p;
    std::ostringstream err;
    // A missing file is the normal first start and not an error, so nothing may be written to the
    // stream.
    p.getOptions("/nonexistent/.kelvorc", err);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(p.values(), p.defaults());
    EXPECT_EQ(p.get("ignore"), "-b");
    EXPECT_EQ(p.get("dir,exdirs"), "RCS CVS .git .svn .hg");
    EXPECT_EQ(p.get("fontsize"), "8");
    EXPECT_FALSE(p.has("preprocess"));
}

// Both ::Pref(...) and Pref(...) reach the same array, since the file runs at global level.
// Unknown keys such as the misspelt ignroe are dropped without a message.
TEST(Preferences, KnownKeysAreTakenOthersIgnored)
{
    auto l = load("set ::Pref(ignore) -w\n"
                  "set Pref(fontsize) 12\n"
                  "set ::Pref(ignroe) {-b}\n"
                  "set other 1\n"
                  "set ::Pref(dir,exfiles) {*.o *.a}\n");
    EXPECT_EQ(l.errors, "");
    EXPECT_EQ(l.prefs.get("ignore"), "-w");
    EXPECT_EQ(l.prefs.get("fontsize"), "12");
    EXPECT_EQ(l.prefs.get("dir,exfiles"), "*.o *.a");
    EXPECT_FALSE(l.prefs.has("ignroe"));
    EXPECT_FALSE(l.prefs.has("other"));
}

// The old format is a flat list of pairs, the new one uses groups of three. Each pair gets an
// empty third element: ^a b becomes ^a b {}, and c$ {} becomes c$ {} {}. The set is saved from
// then on because of save 1.
TEST(Preferences, OldPreprocessBecomesASetNamedOld)
{
    auto l = load("set ::Pref(preprocess) {{^a} b {c$} {}}\n");
    EXPECT_FALSE(l.prefs.has("preprocess"));
    EXPECT_EQ(l.prefs.get("preprocessn"),
              "old {preprocess {^a b {} {c$} {} {}} active 1 save 1}");
}

// All contents begin by setting ignore to -w, which differs from the default -b. Finding -w
// afterwards proves that commands before the error keep their effect.
TEST(Preferences, ErrorsAreReportedAndEarlierValuesKept)
{
    struct Case
    {
        const char *name;
        const char *content;
        const char *errorPart;
    };
    // In a safe interpreter exec and open are hidden, so Tcl reports them like commands that do
    // not exist. The loops never end by themselves and have to be stopped by a limit.
    const Case cases[] = {
        {"syntax error", "set ::Pref(ignore) -w\nset ::Pref(nocase) {1\n", "missing close-brace"},
        {"exec is refused", "set ::Pref(ignore) -w\nexec touch /tmp/x\n",
         "invalid command name \"exec\""},
        {"open is refused", "set ::Pref(ignore) -w\nopen /etc/passwd\n",
         "invalid command name \"open\""},
        {"endless loop", "set ::Pref(ignore) -w\nwhile 1 {}\n", "limit exceeded"},
        {"endless loop of commands", "set ::Pref(ignore) -w\nwhile 1 {set x 1}\n",
         "limit exceeded"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        auto l = load(c.content);
        // A generous bound on the time until the limit takes effect; a loop that is not stopped at
        // all would hang in load() and never get here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(l.prefs.get("ignore"), "-w");
        EXPECT_NE(l.errors.find(c.errorPart), std::string::npos) << l.errors;
        // The first newline must also be the last character. Text after it, such as a stack trace
        // over several lines, would fail.
        EXPECT_EQ(l.errors.find('\n'), l.errors.size() - 1) << "one line: " << l.errors;
        EXPECT_NE(l.errors.find(".kelvorc"), std::string::npos);
    }
}

TEST(Preferences, WatchersRunOnEveryWrite)
{
    Preferences p;
    std::vector<std::string> seen;
    // The watcher gets only the writes to its own key, so the -w for ignore does not appear. It
    // keeps a reference to seen, which therefore has to live until unwatch.
    const int id = p.watch("toolbar", [&](const std::string &v) { seen.push_back(v); });
    p.set("toolbar", "1");
    p.set("ignore", "-w");
    p.set("toolbar", "0");
    p.unwatch(id);
    p.set("toolbar", "1");
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "0"}));
}

TEST(Preferences, SavedFileHoldsOnlyChangedKeysAndReadsBack)
{
    TempDir dir;
    const std::string file = dir.path() + "/.kelvorc";
    Preferences p;
    std::ostringstream err;
    p.getOptions(file, err);
    // Values equal to their defaults are left out, so unchanged preferences give an empty text.
    EXPECT_EQ(p.formatPreferencesFile(), "");

    p.set("ignore", "-w");
    EXPECT_EQ(p.formatPreferencesFile(), "# ignore default : -b\nset ::Pref(ignore) -w\n");

    // Values that Tcl would split or lose need braces: a single blank is written as { }, and the
    // nested {a b} keeps its own pair inside the outer one.
    p.set("ignore", " ");
    p.set("dir,exdirs", "CVS {a b}");
    p.set("editor", "");
    // The two sets differ in their save flag, and only the one with save 1 may come back.
    p.set("preprocessn", "keep {preprocess {x y {}} active 1 save 1} "
                         "drop {preprocess {p q left} active 1 save 0}");
    const std::string text = p.formatPreferencesFile();
    EXPECT_NE(text.find("set ::Pref(ignore) { }\n"), std::string::npos);
    EXPECT_NE(text.find("set ::Pref(dir,exdirs) {CVS {a b}}\n"), std::string::npos);
    std::string error;
    ASSERT_TRUE(Preferences::writePreferencesFile(file, text, &error)) << error;

    // Running the file in an ordinary tclsh shows that it is valid Tcl in itself and does not
    // depend on the program's own loader.
    const auto tclsh = kelvo::test::runProgram("/usr/bin/tclsh", {file});
    EXPECT_EQ(tclsh.status, 0) << tclsh.err;

    // A new object, so the values can only have come from the file.
    Preferences back;
    back.getOptions(file, err);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(back.get("ignore"), " ");
    EXPECT_EQ(back.get("dir,exdirs"), "CVS {a b}");
    // The set returns with active 0 although it was active when saved: the rules are kept, but not
    // switched on again at the next start.
    EXPECT_EQ(back.get("preprocessn"), "keep {preprocess {x y {}} active 0 save 1}");
}

TEST(Preferences, FailedSaveKeepsTheOldFile)
{
    TempDir dir;
    const std::string file = dir.write("sub/.kelvorc", "set ::Pref(ignore) -w\n");
    std::string error;
    // The directory does not exist, and the caller gets the system's own text for that error.
    EXPECT_FALSE(Preferences::writePreferencesFile(dir.path() + "/missing/.kelvorc", "x", &error));
    EXPECT_EQ(error, "No such file or directory");
    // A directory in the way of the rename: the write fails and nothing is left behind.
    std::filesystem::create_directory(dir.path() + "/sub/blocked");
    EXPECT_FALSE(Preferences::writePreferencesFile(dir.path() + "/sub/blocked", "x", &error));
    // Two directory iterators are equal only at the end here, so this says that the directory is
    // still empty.
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path() + "/sub/blocked") ==
                  std::filesystem::directory_iterator(),
              true);
    // Just .kelvorc and blocked may be there. A temporary file left by the failed write would make
    // it three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() + "/sub"),
                            std::filesystem::directory_iterator()),
              2);
}
