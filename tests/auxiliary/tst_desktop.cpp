// The desktop integration as `make install` puts it in place: the application entry passes
// desktop-file-validate and names the installed program, the icon and the file managers'
// "Compare with Kelvo" are there.

#include "common/runprogram.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using kelvo::test::readWholeFile;
using kelvo::test::runProgram;

namespace {

// The program's path on the search path, empty when it is not there.
std::string onPath(const std::string &program)
{
    const auto r = runProgram("/bin/sh", {"-c", "command -v " + program});
    std::string path = r.status == 0 ? r.out : std::string();
    while (!path.empty() && path.back() == '\n')
        path.pop_back();
    return path;
}

TEST(Desktop, InstalledEntryIsValid)
{
    kelvo::test::TempDir prefix("kelvo prefix");
    const auto install = runProgram(KELVO_CMAKE_COMMAND, {"--install", KELVO_BUILD_DIR, "--prefix",
                                                          prefix.path(), "--component", "desktop"});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const std::string entry = prefix.file("share/applications/kelvo.desktop");
    ASSERT_TRUE(fs::is_regular_file(entry));
    const std::string text = readWholeFile(entry);
    // The program where it was installed, quoted: the prefix has a blank.
    EXPECT_NE(text.find("Exec=\"" + prefix.path() + "/bin/kelvo\" %F"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Name=Compare with Kelvo"), std::string::npos);
    EXPECT_NE(text.find("Icon=kelvo"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(prefix.file("share/icons/hicolor/scalable/apps/kelvo.svg")));
    const std::string service = prefix.file("share/kio/servicemenus/kelvo-compare-servicemenu.desktop");
    EXPECT_NE(readWholeFile(service).find("Name=Compare with Kelvo"), std::string::npos);
    EXPECT_NE(fs::status(service).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(fs::is_regular_file(prefix.file("share/nemo/actions/kelvo-compare.nemo_action")));

    const std::string validate = onPath("desktop-file-validate");
    if (validate.empty())
        GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
    const auto check = runProgram(validate, {entry});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out + check.err, "");
}

} // namespace
