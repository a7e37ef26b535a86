/*
 * Checks how one directory is listed: the order of names, the filters taken from preferences, the
 * restriction to revision-controlled entries, and errors. Most tests store preferences, write
 * files into a temporary directory, build the rules with ListingRules::fromPreferences() and pass
 * them to DirContents(). Preferences must be set before the rules are built, since the rules are
 * read from them.
 */
#include "dirfixture.h"

#include "dirdiff/listing.h"

#include <gtest/gtest.h>

using namespace kelvo::dirdiff;
using namespace kelvo::dirdiff::test;
using kelvo::test::TempDir;

namespace {

// Marks directories with a trailing slash, so that one comparison of vectors checks names, kinds
// and order together.
std::vector<std::string> names(const std::vector<Listed> &listed)
{
    std::vector<std::string> out;
    for (const Listed &l : listed)
        out.push_back(l.name + (l.isDirectory ? "/" : ""));
    return out;
}

} // namespace

TEST(DirListing, NamesSortInDictionaryOrder)
{
    struct Case
    {
        const char *name;
        const char *before;
        const char *after;
    };
    // Each pair would be easy to get wrong with plain byte order. There "x10y" precedes "x9y"
    // because '1' is below '9', and "bigBoy" precedes "bigbang" because 'B' (66) is below 'b'
    // (98).
    static constexpr Case kCases[] = {
        {"digit runs compare as numbers", "x9y", "x10y"},
        {"file10 after file9", "file9", "file10"},
        {"more leading zeros sort later", "a1", "a01"},
        {"case is only a tie-break", "bigbang", "bigBoy"},
        {"upper case first on a tie", "bigBoy", "bigboy"},
        {"two names differing in case are two entries", "README.txt", "Readme.TXT"},
        {"a shorter name first", "abc", "abcd"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // Checked both ways round, and for exactly -1 and 1, not just for the sign.
        EXPECT_EQ(FStrCmp(c.before, c.after), -1);
        EXPECT_EQ(FStrCmp(c.after, c.before), 1);
    }
    EXPECT_EQ(FStrCmp("same", "same"), 0);
    std::vector<std::string> list{"file10", "File9", "file9", "a01", "a1"};
    Fsort(list);
    EXPECT_EQ(list, (std::vector<std::string>{"a1", "a01", "File9", "file9", "file10"}));
}

TEST(DirListing, DefaultFiltersAndHiddenNames)
{
    resetPreferences();
    TempDir dir;
    // CVS is a plain file here and stays listed, while the directories RCS, .git, .svn and .hg are
    // left out. A leading dot alone hides nothing: .profile and .config remain.
    for (const char *f : {"main.c", "main.o", "CVS", ".profile", ".#lock", "..x", "Makefile"})
        writeFile(dir.path(), f, "x");
    for (const char *d : {"RCS/x", ".git/x", ".svn/x", ".hg/x", "src/x", ".config/x"})
        writeFile(dir.path(), d, "x");
    makeDir(dir.path(), "sub/CVS");
    // Files and directories are sorted together rather than in two groups.
    EXPECT_EQ(names(DirContents(dir.path(), ListingRules::fromPreferences())),
              (std::vector<std::string>{".config/", ".profile", "CVS", "main.c", "Makefile",
                                        "src/", "sub/"}));
}

TEST(DirListing, PatternPreferences)
{
    struct Case
    {
        const char *name;
        std::map<std::string, std::string> prefs;
        std::vector<std::string> expected;
    };
    // File patterns leave directories alone and directory patterns leave files alone. Setting
    // dir,exfiles replaces the default patterns, which is why d.o appears in the last two cases.
    // There the broken list "{*.c *.h" falls apart into "{*.c" and "*.h", so b.h is dropped and
    // a.c stays.
    const Case kCases[] = {
        {"include files", {{"dir,incfiles", "*.c *.h"}}, {"a.c", "b.h", "doc/", "lib/"}},
        {"exclude two patterns", {{"dir,exfiles", "*.o *.txt"}}, {"a.c", "b.h", "doc/", "lib/"}},
        {"include dirs", {{"dir,incdirs", "l*"}}, {"a.c", "b.h", "c.txt", "lib/"}},
        {"exclude dirs", {{"dir,exdirs", "doc"}}, {"a.c", "b.h", "c.txt", "lib/"}},
        {"set and escape", {{"dir,incfiles", "{[ab].?} c\\.txt"}}, {"a.c", "b.h", "c.txt", "doc/", "lib/"}},
        {"no well-formed list: its words", {{"dir,exfiles", "{*.c *.h"}}, {"a.c", "c.txt", "d.o", "doc/", "lib/"}},
        {"an open quote", {{"dir,exfiles", "*.txt \"x"}}, {"a.c", "b.h", "d.o", "doc/", "lib/"}},
    };
    TempDir dir;
    for (const char *f : {"a.c", "b.h", "c.txt", "d.o", "doc/x", "lib/x"})
        writeFile(dir.path(), f, "x");
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // The files stay the same for every case; only the preferences change, and the rules are
        // rebuilt from them each time.
        resetPreferences(c.prefs);
        EXPECT_EQ(names(DirContents(dir.path(), ListingRules::fromPreferences())), c.expected);
    }
}

TEST(DirListing, OnlyRevisionControlledEntries)
{
    resetPreferences({{"dir,onlyrev", "1"}, {"dir,exdirs", ""}});
    TempDir dir;
    for (const char *f : {"kept.c", "stray.c", "sub/x", "other/x"})
        writeFile(dir.path(), f, "x");
    // Names kept.c as a file and, with the D prefix, sub as a directory. stray.c and other are not
    // named and so must not be listed.
    writeFile(dir.path(), "CVS/Entries", "/kept.c/1.1/Mon Jan 1//\nD/sub////\n");
    EXPECT_EQ(names(DirContents(dir.path(), ListingRules::fromPreferences())),
              (std::vector<std::string>{"kept.c", "sub/"}));
    // Without an Entries file nothing is filtered.
    EXPECT_EQ(names(DirContents(dir.path() + "/other", ListingRules::fromPreferences())),
              (std::vector<std::string>{"x"}));
}

TEST(DirListing, UnreadableDirectoryNamesItself)
{
    resetPreferences();
    TempDir dir;
    const std::string missing = dir.path() + "/gone";
    try {
        DirContents(missing, ListingRules::fromPreferences());
        // Reached only if the call returns normally; a missing directory must raise an error, not
        // give an empty list.
        FAIL() << "no error";
    } catch (const ListingError &e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

TEST(DirListing, NamesThatAreNotText)
{
    resetPreferences();
    TempDir dir;
    // A newline, a byte that is not valid UTF-8 on its own, and a tab.
    const std::string odd[] = {"new\nline", "latin\xe9", "tab\there"};
    for (const std::string &n : odd)
        writeFile(dir.path(), n, "x");
    const auto listed = DirContents(dir.path(), ListingRules::fromPreferences());
    ASSERT_EQ(listed.size(), 3u);
    // Reading through the listed path proves that the name came back byte for byte, as an altered
    // one would not open the file.
    for (const Listed &l : listed)
        EXPECT_EQ(readText(l.path), "x") << l.name;
}
