/*
 * Checks the list and path helpers against Tcl's rules: lists are split, quoted and merged, names
 * are sorted in dictionary order, and directory names are compared with what an interpreter
 * returns.
 */
#include "script/paths.h"
#include "script/tclinterp.h"
#include "script/tcllist.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kelvo::script;

TEST(TclList, SplitsAndQuotesLikeTcl)
{
    EXPECT_EQ(splitList("a {b c} \"d e\" {}"),
              (std::vector<std::string>{"a", "b c", "d e", ""}));
    std::string error;
    // The brace is not closed, so the split fails and hands its reason out through the pointer.
    EXPECT_FALSE(splitList("a {b", &error));
    EXPECT_EQ(error, "unmatched open brace in list");
    EXPECT_EQ(quoteElement(""), "{}");
    EXPECT_EQ(quoteElement(" "), "{ }");
    EXPECT_EQ(quoteElement("a b"), "{a b}");
    EXPECT_EQ(mergeList({"set", "::Pref(ignore)", "-w"}), "set ::Pref(ignore) -w");
}

TEST(TclList, DictionaryOrder)
{
    std::vector<std::string> names = {"x10", "x9", "B", "a", "A", "-nodigit", "-nodiff",
                                      "x010", "b"};
    // Digit runs compare as numbers, so x9 comes before x10; x010 has the value of x10 and follows
    // it for its leading zero. Case only breaks ties, hence A, a, B, b.
    std::sort(names.begin(), names.end(), dictionaryLess);
    EXPECT_EQ(names, (std::vector<std::string>{"-nodiff", "-nodigit", "A", "a", "B", "b",
                                               "x9", "x10", "x010"}));
}

// The directory of a file name agrees with the interpreter's own "file dirname".
TEST(Paths, FileDirnameAgreesWithTheInterpreter)
{
    Interp tcl;
    for (const char *path : {"a.txt", "/a", "dir/sub/", "/a/b//c", "", "/", "//", "a/b", "./x",
                             "../y", "/a/", "a//b", "/a b/c d", "x/"}) {
        SCOPED_TRACE(path);
        // Passed as a variable, a path with spaces stays one argument of the command.
        tcl.setVar("p", path);
        const EvalResult expected = tcl.eval("file dirname $p");
        ASSERT_TRUE(expected.ok) << expected.value;
        EXPECT_EQ(fileDirname(path), expected.value);
    }
}
