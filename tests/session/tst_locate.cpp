/*
 * Checks the search for a temporary directory and for an editor. Both functions read the
 * environment through a lookup function, so each case hands in its own variables and the real
 * environment of the process stays out of the result. Directories and programs are created in a
 * temporary directory with the permissions a case needs.
 */
#include "common/tempdir.h"
#include "session/locate.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace kelvo::session;

namespace {

using kelvo::test::TempDir;

// The returned function holds its own copy of the map, so it stays valid after the argument is
// gone. A missing name gives no value, which differs from a variable set to an empty text.
EnvLookup envOf(std::map<std::string, std::string> vars)
{
    return [vars](const std::string &name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

void makeProgram(const fs::path &p)
{
    std::ofstream(p) << "#!/bin/sh\n";
    // A newly written file is not executable, and the editor search passes over such files.
    fs::permissions(p, fs::perms::owner_all);
}

} // namespace

TEST(LocateTmp, TakesTheFirstWritableDirectoryInOrder)
{
    TempDir t;
    t.mkdir("temp");
    t.mkdir("tmp");
    t.mkdir("locked");
    // Without the write permission the directory exists but cannot take files, which tests more
    // than mere existence.
    fs::permissions(t.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    const std::string temp = t.file("temp");
    const std::string tmp = t.file("tmp");
    const std::string missing = t.file("missing");
    const std::string locked = t.file("locked");
    const bool root = ::geteuid() == 0; // root writes anywhere
    struct Case
    {
        const char *name;
        std::map<std::string, std::string> env;
        std::string expected;
    } cases[] = {
        {"TEMP first", {{"TEMP", temp}, {"TMP", tmp}}, temp},
        {"TMP when TEMP is unset", {{"TMP", tmp}}, tmp},
        {"TMP when TEMP is missing", {{"TEMP", missing}, {"TMP", tmp}}, tmp},
        {"/tmp when TEMP is unset and TMP missing", {{"TMP", missing}}, "/tmp"},
        {"a trailing slash and dot segments are normalised", {{"TEMP", temp + "/./"}}, temp},
        {"a read-only directory is skipped", {{"TEMP", locked}}, root ? locked : "/tmp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findTmpDir(envOf(c.env)), c.expected);
    }
}

TEST(LocateEditor, FirstCandidateOnThePathWins)
{
    TempDir t;
    t.mkdir("bin");
    makeProgram(t.file("bin/gedit"));
    makeProgram(t.file("bin/kate"));
    makeProgram(t.file("myed"));
    // A file with the name of an editor but without the execute permission must not be chosen.
    t.write("bin/emacs", "not executable\n");
    const std::string bin = t.file("bin");
    const std::string myed = t.file("myed");
    struct Case
    {
        const char *name;
        // The values show the order of the search: VISUAL, then EDITOR, then known editors on
        // PATH.
        std::map<std::string, std::string> env;
        std::string expected;
    } cases[] = {
        {"gedit before kate; emacs is not executable", {{"PATH", bin}}, "gedit"},
        {"VISUAL by path", {{"PATH", bin}, {"VISUAL", myed}, {"EDITOR", "kate"}}, myed},
        {"EDITOR on the path", {{"PATH", bin}, {"EDITOR", "kate"}}, "kate"},
        {"a missing VISUAL is passed over", {{"PATH", bin}, {"VISUAL", "nosuch"}}, "gedit"},
        {"nothing found", {{"PATH", t.file("none")}}, kNoEditor},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<EditorCommand> editor;
        locateEditor(editor, envOf(c.env));
        ASSERT_TRUE(editor);
        EXPECT_EQ(*editor, EditorCommand{c.expected});
    }
}

TEST(LocateEditor, KeepsAValueThatIsAlreadySet)
{
    std::optional<EditorCommand> editor = EditorCommand{"vi", "-R"};
    // EDITOR names a program that exists, so only the value already set can keep it from being
    // taken.
    locateEditor(editor, envOf({{"EDITOR", "/bin/sh"}}));
    EXPECT_EQ(*editor, (EditorCommand{"vi", "-R"}));
}
