// The Bazaar backend with the real client (Breezy's bzr) on the fixture repository.

#include "rev/bzr.h"

#include "rev/error.h"
#include "repotest.h"

#include <filesystem>

namespace fs = std::filesystem;
namespace BZR = kelvo::rev::BZR;
using kelvo::rev::Revisions;
using kelvo::revtest::kA1;
using kelvo::revtest::kA3;
using kelvo::revtest::kA4;
using kelvo::revtest::occurrences;

namespace {

// Drives BZR::get through the fixture's output file, so get() gives the tests the fetched content
// as a string; an Error passes through to the caller.
class BzrBackend : public kelvo::revtest::RepoTest
{
protected:
    BzrBackend() : RepoTest("BZR") {}
    std::string get(const std::string &file, const std::string &rev)
    {
        BZR::get(path(file), out(), rev);
        return read(out());
    }
};

} // namespace

TEST(BzrRevisions, ParseRevsCountsLikeTheOtherSystems)
{
    struct Case
    {
        const char *name;
        Revisions typed;
        Revisions expected;
    };
    // Bazaar's own -1 is the latest revision, while a typed -1 is the one before it, so a typed -N
    // becomes -(N+1): -1 turns into -2. 0 and _ both name the latest, -1, and a tag or date passes
    // unchanged.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"zero and underscore are the latest", {"0", "_"}, {"-1", "-1"}},
        {"one back", {"-1"}, {"-2"}},
        {"a number", {"3"}, {"3"}},
        {"bazaar's own forms", {"tag:v1", "date:today"}, {"tag:v1", "date:today"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BZR::ParseRevs("/any/file", c.typed), c.expected);
    }
}

TEST_F(BzrBackend, GetFetchesEveryKindOfRevision)
{
    struct Case
    {
        const char *name;
        std::string file;
        std::string rev;
        std::string expected;
    };
    // get takes revisions in the form ParseRevs returns them, so -2 here is one before the latest,
    // and an empty one is the latest.
    const Case cases[] = {
        {"the latest", "a.txt", "", kA4},
        {"one back", "a.txt", "-2", kA3},
        {"a number", "a.txt", "1", kA1},
        {"a tag", "a.txt", "tag:v1", kA1},
        {"blank in the name", "sub/sp ace.txt", "", "space\n"},
        {"non-ASCII name", "\xc3\xa9t\xc3\xa9.txt", "", "accent\n"},
        {"quotes in the name", "quo\"te's.txt", "", "quotes\n"},
    };
    fs::current_path(scratch());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get(c.file, c.rev), c.expected);
    }
    // Both title and message are checked, which EXPECT_THROW could not do; ADD_FAILURE covers the
    // case that get returns normally.
    try {
        get("a.txt", "9");
        ADD_FAILURE() << "no error";
    } catch (const kelvo::rev::Error &e) {
        EXPECT_EQ(e.title(), "BZR error");
        EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos) << e.what();
    }
}

TEST_F(BzrBackend, EveryFileOfAPatchStartsWithADiffLine)
{
    fs::current_path(wc);
    // Modified, added and removed files: each section is introduced like Git's.
    const std::string all = BZR::getPatch({}, {});
    EXPECT_EQ(occurrences(all, "diff --git "), 3) << all;
    // "=== " opens a section in Bazaar's own diffs, so none may be left beside the three Git-like
    // headers.
    EXPECT_EQ(occurrences(all, "=== "), 0) << all;
    EXPECT_NE(all.find("+++ b/new.txt"), std::string::npos);

    const std::string two = BZR::getPatch({"1", "2"}, {path("a.txt"), path("sub/b.txt")});
    EXPECT_EQ(occurrences(two, "diff --git "), 2) << two;
    EXPECT_NE(two.find("+b2"), std::string::npos);

    const std::string one = BZR::getPatch({"3"}, {path("a.txt")});
    EXPECT_EQ(occurrences(one, "diff --git "), 1) << one;
    EXPECT_NE(one.find("+five"), std::string::npos);

    // An empty file list stands for the whole tree, and an unknown revision has to fail there too
    // instead of giving an empty patch.
    EXPECT_THROW(BZR::getPatch({"9"}, {}), kelvo::rev::Error);
}

TEST_F(BzrBackend, AnUnknownLocaleOfTheUserDoesNotFailTheClient)
{
    // The client warns on standard error about a locale it cannot set, which would make every
    // run a failure; clients run with a locale of their own.
    ::setenv("LC_ALL", "xx_XX.UTF-8", 1);
    ::setenv("LANG", "xx_XX.UTF-8", 1);
    // Declared outside because the macro runs its statement in a block of its own. It also catches
    // the exception, so both variables are unset below in either case.
    std::string content;
    EXPECT_NO_THROW(content = get("a.txt", ""));
    ::unsetenv("LC_ALL");
    ::unsetenv("LANG");
    EXPECT_EQ(content, kA4);
}
