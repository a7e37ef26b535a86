// The packed program: its archive travels with the executable file alone (copied or
// installed into an empty directory), and the build tool writes reproducible archives.

#include "archive/archive.h"

#include "common/runprogram.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace kelvo::archive;
namespace fs = std::filesystem;

namespace {

// Runs the packed probe, the installed program and the archive build tool as separate processes
// and compares what they print or write with values computed from the source tree. Commands go
// through run(), which yields their standard output, while slurp() reads files whole and
// expectedFiles() supplies the reference contents by archive path. The Packaging fixture gives the
// tests a temporary directory, where programs are copied away from their resources before being
// checked. The build tool is tested on a small tree of its own, so its listing can be spelled out
// exactly.
std::string slurp(const fs::path &p) { return kelvo::test::readWholeFile(p.string()); }

// Hands the command to the shell and collects its standard output. The exit status is dropped and
// a failed popen gives an empty string, so callers judge success by the text or files produced.
// Error output is caught only when the command itself ends in 2>&1.
std::string run(const std::string &command)
{
    std::string out;
    FILE *p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// Makes the text one shell word, so blanks in a path do no harm. The text must hold no single
// quote, which would end the word early.
std::string quoted(const std::string &s) { return "'" + s + "'"; }

// Folds in each byte by xor and then a multiplication that wraps modulo 2^64. Reading the bytes as
// unsigned char keeps those above 0x7f from being sign-extended into the high bits.
uint64_t fnv1a(const std::string &s)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// What the packed program must carry: resources/ and the print font.
std::map<std::string, std::string> expectedFiles()
{
    // The map keeps its paths sorted, and the first test writes its expected lines in that order,
    // so the order of the probe's listing is checked too.
    std::map<std::string, std::string> files;
    const fs::path root = fs::path(KELVO_SOURCE_DIR) / "resources";
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).generic_string()] = slurp(e.path());
    // The font comes from outside resources/ and is entered under the fixed name it has at the
    // archive's root.
    files["embedfont.ttf"] = slurp(KELVO_PRINT_FONT);
    return files;
}

class Packaging : public ::testing::Test
{
protected:
    // Must stay declared before m_dir, which is initialised from it.
    const kelvo::test::TempDir m_temp{"kelvo-packaging"};
    const fs::path m_dir = m_temp.path();
};

TEST_F(Packaging, ACopyAloneInAnEmptyDirectoryReadsItsResources)
{
    ASSERT_TRUE(fs::exists(KELVO_PRINT_FONT)) << "install fonts-liberation";
    const fs::path alone = m_dir / "empty" / "probe";
    fs::create_directories(alone.parent_path());
    fs::copy_file(PROBE, alone);

    std::ostringstream want;
    want << "archive 1\nroot-is-executable 1\n";
    std::string version = slurp(fs::path(KELVO_SOURCE_DIR) / "resources/version.txt");
    // Drops the line end after the version. If the file held nothing but blanks, npos + 1 would
    // wrap to 0 and the whole string would be erased.
    version.erase(version.find_last_not_of(" \n\r\t") + 1);
    want << "version " << version << "\nfont 1\n";
    for (const auto &[path, content] : expectedFiles()) {
        // Room enough for the longest case: 20 digits of size, 16 of hash, two blanks, the newline
        // and the closing zero make 40 bytes.
        char line[64];
        std::snprintf(line, sizeof line, " %zu %016llx\n", content.size(),
                      (unsigned long long)fnv1a(content));
        want << "file " << path << line;
    }
    // By path, and by bare name found on the search path (the program then finds itself).
    EXPECT_EQ(run(quoted(alone.string())), want.str());
    // PATH holds just the probe's directory and the working directory is its parent, so the bare
    // name can be resolved neither from the current directory nor from a system one.
    EXPECT_EQ(run("cd " + quoted(m_dir.string()) + " && PATH=" + quoted(alone.parent_path())
                  + " probe"),
              want.str());
}

TEST_F(Packaging, TheInstalledProgramCarriesItsResources)
{
    const fs::path prefix = m_dir / "prefix";
    const std::string log = run(quoted(CMAKE_COMMAND) + " --install " + quoted(KELVO_BUILD_DIR)
                                + " --prefix " + quoted(prefix.string()) + " 2>&1");
    const fs::path installed = prefix / "bin" / "kelvo";
    // run() gives no exit status, so the installed file itself is the evidence, and the log with
    // its error output explains a failure.
    ASSERT_TRUE(fs::exists(installed)) << log;
    EXPECT_EQ(fs::status(installed).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // Alone in an empty directory, it still holds everything.
    const fs::path alone = m_dir / "alone" / "kelvo";
    fs::create_directories(alone.parent_path());
    fs::copy_file(installed, alone);
    const auto a = Archive::openArchive(alone.string());
    for (const auto &[path, content] : expectedFiles()) {
        SCOPED_TRACE(path);
        EXPECT_EQ(a->readFile(a->lookUp(path)), content);
    }
}

TEST_F(Packaging, BuildToolIsReproducibleAndListsAndCats)
{
    const std::string tool = quoted(std::string(KELVO_BIN_DIR) + "/kelvo-archive");
    fs::create_directories(m_dir / "tree" / "sub");
    // The temporary stream closes at the end of the statement, so the contents are on disk before
    // the tool reads them.
    std::ofstream(m_dir / "tree" / "sub" / "b.txt") << "bee\n";
    std::ofstream(m_dir / "tree" / "a.txt") << std::string(1000, 'a');
    std::ofstream(m_dir / "font") << "font bytes";
    const std::string tree = quoted((m_dir / "tree").string());
    const std::string add = " --add extra/font=" + quoted((m_dir / "font").string()) + " ";
    const std::string env = "SOURCE_DATE_EPOCH=1700000000 ";
    run(env + tool + " build" + add + tree + " " + quoted((m_dir / "one.kit").string()));
    // Moves one file's time back 50 hours between the builds. The archives can then be equal only
    // if that time does not reach the output.
    fs::last_write_time(m_dir / "tree" / "a.txt",
                        fs::last_write_time(m_dir / "tree" / "a.txt") - std::chrono::hours(50));
    run(env + tool + " build" + add + tree + " " + quoted((m_dir / "two.kit").string()));
    const std::string one = slurp(m_dir / "one.kit");
    // Without this, two builds that both wrote nothing could pass the comparison below.
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(one, slurp(m_dir / "two.kit"));

    // 1700000000 seconds after the epoch is 2023-11-14 22:13:20 UTC, the time listed for files,
    // while directories show 0. The directory extra/ exists in no source tree: it comes from the
    // path given to --add.
    EXPECT_EQ(run(tool + " list " + quoted((m_dir / "one.kit").string())),
              "      1000  2023-11-14 22:13:20  a.txt\n"
              "         0  1970-01-01 00:00:00  extra/\n"
              "        10  2023-11-14 22:13:20  extra/font\n"
              "         0  1970-01-01 00:00:00  sub/\n"
              "         4  2023-11-14 22:13:20  sub/b.txt\n");
    EXPECT_EQ(run(tool + " cat " + quoted((m_dir / "one.kit").string()) + " sub/b.txt"), "bee\n");

    // Appending to a program, then appending again, leaves one archive at its end.
    std::ofstream(m_dir / "prog", std::ios::binary) << "\x7f" "ELF image";
    const std::string prog = quoted((m_dir / "prog").string());
    run(tool + " append " + prog + " " + quoted((m_dir / "one.kit").string()));
    run(tool + " append " + prog + " " + quoted((m_dir / "one.kit").string()));
    // The second append must replace the first archive: 10 bytes of program, then one copy of the
    // archive. The literal is split because \x7f followed directly by E would be read as a longer
    // hex escape.
    EXPECT_EQ(slurp(m_dir / "prog"), "\x7f" "ELF image" + one);
    EXPECT_EQ(run(tool + " cat " + prog + " a.txt"), std::string(1000, 'a'));
    EXPECT_EQ(run(tool + " cat " + prog + " nothing 2>&1"),
              "kelvo-archive: nothing: no such file or directory\n");
}

} // namespace
