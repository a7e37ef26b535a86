#include "script/tcllist.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kelvo::script;

TEST(TclList, SplitsAndQuotesLikeTcl)
{
    EXPECT_EQ(splitList("a {b c} \"d e\" {}"),
              (std::vector<std::string>{"a", "b c", "d e", ""}));
    std::string error;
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
    std::sort(names.begin(), names.end(), dictionaryLess);
    EXPECT_EQ(names, (std::vector<std::string>{"-nodiff", "-nodigit", "A", "a", "B", "b",
                                               "x9", "x10", "x010"}));
}
