// The lookup layer for application files: the source tree's resources when the program
// carries no archive, the program's own archive when it does, and mounted *.kit files.

#include "archive/appfiles.h"
#include "archive/writer.h"

#include "common/runprogram.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace kelvo::archive;
namespace fs = std::filesystem;

namespace {

// Each test writes a file with ArchiveWriter, points the lookup layer at it with initAppFiles or
// mountArchive, and then asks for files by plain path strings. The layer keeps its current
// executable and mounts as process-wide state, so the fixture sets it back to the running test
// program around each test. A file has to be complete on disk before it is handed to the layer,
// and what the layer finds there decides whether a path leads into an archive or to an ordinary
// file.
std::string slurp(const fs::path &p) { return kelvo::test::readWholeFile(p.string()); }

class AppFiles : public ::testing::Test
{
protected:
    void SetUp() override { initAppFiles("/proc/self/exe"); }
    // TearDown runs before the fixture's members are destroyed, so the layer stops pointing at a
    // program in m_temp before that directory goes away.
    void TearDown() override { initAppFiles("/proc/self/exe"); }
    std::string path(const std::string &rel) const { return (m_dir / rel).string(); }
    // The stream is a temporary, so the file is flushed and closed at the end of that statement,
    // before a caller can mount the returned path.
    std::string kit(const std::string &name, const ArchiveWriter &w) const
    {
        std::ofstream(path(name), std::ios::binary) << w.finish();
        return path(name);
    }

    // Must stay above m_dir: members are initialised in the order of declaration, and m_dir is
    // taken from this one.
    const kelvo::test::TempDir m_temp{"kelvo-appfiles"};
    const fs::path m_dir = m_temp.path();
};

TEST_F(AppFiles, WithoutAnArchiveTheSourceResourcesServe)
{
    EXPECT_FALSE(hasArchive());
    EXPECT_EQ(appRoot(), KELVO_SOURCE_RESOURCES);
    const std::string version = appRoot() + "/version.txt";
    ASSERT_TRUE(isFile(version));
    std::string want = slurp(version);
    // For blank text find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased.
    want.erase(want.find_last_not_of(" \n\r\t") + 1);
    EXPECT_EQ(versionString(), want);
    EXPECT_EQ(glob(appRoot(), "version.*"), std::vector<std::string>{version});
    // The print font is read from where the build copies it from.
    ASSERT_TRUE(isFile(printFontPath()));
    // The explicit length matters because the literal holds zero bytes, at which a plain C string
    // would end.
    EXPECT_EQ(readHead(printFontPath(), 4), std::string("\0\1\0\0", 4));
    EXPECT_EQ(glob(appRoot(), "embed*"), std::vector<std::string>{printFontPath()});
}

TEST_F(AppFiles, APackedExecutableServesItsOwnArchive)
{
    ArchiveWriter w;
    w.addFile("version.txt", "  Kelvo 9.9 test\n\n", 0);
    w.addFile("plugins/csv.tcl", "# csv\n", 0);
    w.addFile("plugins/grep.tcl", "# grep\n", 0);
    w.addFile("plugins/notes.txt", "not a plugin", 0);
    w.addFile("embedfont.ttf", std::string("\0\1\0\0font", 8), 0);
    const std::string exe = path("kelvo");
    // The literal is split after \x7f because E is a hex digit and would otherwise join the
    // escape.
    std::ofstream(exe, std::ios::binary) << "\x7f" "ELF pretend program image" << w.finish();

    initAppFiles(exe);
    EXPECT_TRUE(hasArchive());
    EXPECT_EQ(appRoot(), exe);
    EXPECT_EQ(executablePath(), exe);
    EXPECT_EQ(versionString(), "Kelvo 9.9 test");
    EXPECT_TRUE(isDirectory(exe));
    EXPECT_TRUE(isDirectory(exe + "/plugins/"));
    EXPECT_TRUE(isFile(exe + "/plugins/csv.tcl"));
    EXPECT_TRUE(isReadable(exe + "/plugins/csv.tcl"));
    EXPECT_FALSE(isFile(exe + "/plugins"));
    EXPECT_EQ(readFile(exe + "/plugins/../plugins/csv.tcl"), "# csv\n");
    EXPECT_EQ(readHead(exe + "/plugins/grep.tcl", 3), "# g");
    EXPECT_EQ(readFile(exe + "/plugins/missing.tcl"), std::nullopt);
    EXPECT_EQ(readFile(exe + "/plugins"), std::nullopt);
    EXPECT_EQ(glob(exe + "/plugins", "*.tcl"),
              (std::vector<std::string>{exe + "/plugins/csv.tcl", exe + "/plugins/grep.tcl"}));
    EXPECT_EQ(readFile(printFontPath()), std::string("\0\1\0\0font", 8));
    // Cleared first, so that the EROFS below can only have been set by isWritable.
    errno = 0;
    EXPECT_FALSE(isWritable(exe + "/plugins/csv.tcl"));
    EXPECT_EQ(errno, EROFS);
    const auto st = stat(exe + "/plugins");
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->isDirectory);
    // One for the directory itself plus its three files: 1 + 3 = 4.
    EXPECT_EQ(st->nlink, 4u);
    // Paths beside the executable are ordinary files.
    std::ofstream(path("kelvo.txt")) << "beside";
    // The path begins with the same characters as the executable's, so a bare prefix test would
    // wrongly send it to the archive.
    EXPECT_EQ(readFile(path("kelvo.txt")), "beside");
    EXPECT_TRUE(isWritable(path("kelvo.txt")));
}

TEST_F(AppFiles, VersionStringEdgeCases)
{
    struct Case { const char *name; std::optional<std::string> text; std::string want; };
    // This is 100 characters but 101 bytes before "tail", since the last one takes two bytes.
    // Cutting at 100 bytes would split it.
    const std::string longText = std::string(99, 'a') + "\xc3\xa9" + "tail";
    const Case cases[] = {
        {"absent", std::nullopt, "Version Unknown"},
        {"trimmed", std::string("\n Kelvo 1.2 \r\n"), "Kelvo 1.2"},
        {"first 100 characters", longText, std::string(99, 'a') + "\xc3\xa9"},
        {"blank", std::string("  \n"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveWriter w;
        // The absent case still needs some entry beside version.txt, so that it tests a missing
        // file within an archive that was found.
        if (c.text)
            w.addFile("version.txt", *c.text, 0);
        else
            w.addFile("other.txt", "", 0);
        const std::string exe = path(std::string("exe-") + c.name);
        std::ofstream(exe, std::ios::binary) << "image" << w.finish();
        initAppFiles(exe);
        ASSERT_TRUE(hasArchive());
        EXPECT_EQ(versionString(), c.want);
    }
}

TEST_F(AppFiles, MountedKitFilesAreReadOnlyDirectories)
{
    ArchiveWriter w;
    w.addFile("a/b.txt", "b content", 5);
    w.addFile("a/sub/c.txt", std::string(10000, 'c'), 6);
    w.addDirectory("a/empty");
    const std::string k = kit("data.kit", w);
    EXPECT_FALSE(isDirectory(k));
    mountArchive(k);
    EXPECT_TRUE(isDirectory(k));
    EXPECT_TRUE(isDirectory(k + "/a/empty"));
    EXPECT_EQ(readFile(k + "/a/sub/c.txt"), std::string(10000, 'c'));
    EXPECT_EQ(stat(k + "/a/b.txt")->mtime, 5);
    EXPECT_EQ(glob(k + "/a", "*"),
              (std::vector<std::string>{k + "/a/b.txt", k + "/a/empty", k + "/a/sub"}));

    // Copying a directory out gives real files, e.g. for a working directory.
    ASSERT_TRUE(extractTree(k + "/a", path("out")));
    EXPECT_EQ(slurp(path("out/sub/c.txt")), std::string(10000, 'c'));
    EXPECT_TRUE(fs::is_directory(path("out/empty")));
    EXPECT_FALSE(extractTree(k + "/a/b.txt", path("out2")));

    // After unmounting, the same path is an ordinary file again.
    unmountArchive(k);
    EXPECT_FALSE(isDirectory(k));
    EXPECT_TRUE(isFile(k));

    std::ofstream(path("bad.kit")) << "plain text";
    EXPECT_THROW(mountArchive(path("bad.kit")), Error);
}

} // namespace
