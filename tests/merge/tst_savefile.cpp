// Saving a merge result over a file: a new file in the target's folder replaces it, and a
// failure leaves the old content and names the reason.

#include "common/runprogram.h"
#include "common/tempdir.h"
#include "merge/core/savefile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kelvo::merge::replaceFileContents;
using kelvo::test::readWholeFile;
using kelvo::test::TempDir;

namespace {

// The names are sorted because directory iteration has no fixed order. Comparing the whole list,
// hidden names included, shows whether a save left a temporary file behind.
std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The mask drops the file type bits and keeps the permission, set-id and sticky bits. A path that
// cannot be read gives 0, since st starts out zeroed.
mode_t modeOf(const std::string &path)
{
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(ReplaceFileContents, ReplacesTheFileAndKeepsItsPermissionsAndLinks)
{
    TempDir dir;
    const std::string target = dir.write("out.txt", "old\n");
    ::chmod(target.c_str(), 0640);
    // An empty optional means success; a failure carries its message instead.
    EXPECT_EQ(replaceFileContents(target, "new\r\n"), std::nullopt);
    EXPECT_EQ(readWholeFile(target), "new\r\n");
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"out.txt"}));

    const std::string link = dir.path() + "/link.txt";
    // Renaming a new file over the link's own name would turn the link into a plain file. The save
    // must therefore resolve the link first: the link stays one and the text arrives in out.txt.
    fs::create_symlink(target, link);
    EXPECT_EQ(replaceFileContents(link, "via link\n"), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readWholeFile(target), "via link\n");

    const std::string fresh = dir.path() + "/fresh.txt";
    // A target that does not exist yet is no error, and neither is empty content.
    EXPECT_EQ(replaceFileContents(fresh, ""), std::nullopt);
    EXPECT_TRUE(fs::exists(fresh));
}

TEST(ReplaceFileContents, AFolderWhereNoFileCanBeMadeLeavesTheOldFile)
{
    // /proc takes no new files, also from the super-user.
    const std::string before = readWholeFile("/proc/version");
    auto error = replaceFileContents("/proc/version", "new\n");
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("no new file can be made in its folder \"/proc\""), std::string::npos)
        << *error;
    EXPECT_EQ(readWholeFile("/proc/version"), before);

    TempDir dir;
    // Missing parent folders are not created on the way, so the temporary directory must still be
    // empty afterwards.
    error = replaceFileContents(dir.path() + "/no/such/folder/out.txt", "new\n");
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("No such file or directory"), std::string::npos) << *error;
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(ReplaceFileContents, PermissionsAreRespected)
{
    // Permissions do not bind the super-user: then the cases run in a child process that
    // has given up its rights for those of "nobody".
    TempDir dir;
    const bool asRoot = ::geteuid() == 0;
    // The folder is opened to everyone so that the child can still create the case folders in it
    // after giving up its rights.
    if (asRoot)
        ::chmod(dir.path().c_str(), 0777);
    // An ordinary user needs no child: child is then 0 and the cases run in this process, past the
    // parent's branch below.
    const pid_t child = asRoot ? ::fork() : 0;
    ASSERT_GE(child, 0);
    if (child > 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the cases failed as nobody";
        return;
    }
    // The group goes first, because after setuid the process would no longer have the right to
    // change it.
    if (asRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(2);
    struct Case
    {
        const char *name;
        const char *file;
        const char *chmodPath; // relative to the directory
        mode_t mode;
        const char *reason;
    };
    // A rename needs write permission on the folder and not on the file, so a read-only file in a
    // writable folder would be replaced without complaint. The second case demands that the
    // target's own permission is honoured too.
    const Case cases[] = {
        {"read-only folder", "ro/out.txt", "ro", 0555, "no new file can be made in its folder"},
        {"read-only file", "file/out.txt", "file/out.txt", 0444, "Permission denied"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.write(c.file, "old\n");
        ::chmod((dir.path() + "/" + c.chmodPath).c_str(), c.mode);
        const auto error = replaceFileContents(target, "new\n");
        ::chmod(fs::path(target).parent_path().c_str(), 0777);
        ::chmod(target.c_str(), 0666);
        EXPECT_TRUE(error.has_value());
        EXPECT_NE(error.value_or("").find(c.reason), std::string::npos) << error.value_or("");
        EXPECT_EQ(readWholeFile(target), "old\n");
        // The old file is the single entry, so the failed attempt left nothing beside it.
        EXPECT_EQ(entries(fs::path(target).parent_path().string()).size(), 1u);
    }
    // The forked child must not return into the test runner, which would go on with the remaining
    // tests a second time. Its exit status carries the result to the parent.
    if (asRoot)
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(ReplaceFileContents, AFullDiskLeavesTheOldFile)
{
    // A file system of 16 KiB, mounted in a mount namespace of a child process alone.
    TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Making the mounts private keeps the new tmpfs from spreading to the parent's namespace;
        // it goes away with the child. Status 77 tells the parent that this setup was not
        // possible, which is a skip and not a failure.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=16k") != 0)
            ::_exit(77);
        // Written after the mount, so the old file lies on the small file system. The 200000 bytes
        // that follow cannot fit into its 16384.
        const std::string target = dir.write("out.txt", "old\n");
        const auto error = replaceFileContents(target, std::string(200000, 'x'));
        EXPECT_NE(error.value_or("").find("No space left on device"), std::string::npos)
            << error.value_or("");
        EXPECT_EQ(readWholeFile(target), "old\n");
        // The partly written new file must be removed again when the space runs out.
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"out.txt"}));
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no small file system can be mounted here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ReplaceFileContents, ATargetThatIsADirectoryIsLeftAlone)
{
    TempDir dir;
    fs::create_directory(dir.path() + "/out.txt");
    // The file inside shows that the folder was neither emptied nor swapped for a new one.
    dir.write("out.txt/inside", "kept\n");
    const auto error = replaceFileContents(dir.path() + "/out.txt", "new\n");
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("is a directory"), std::string::npos) << *error;
    EXPECT_EQ(readWholeFile(dir.path() + "/out.txt/inside"), "kept\n");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"out.txt"}));
}
