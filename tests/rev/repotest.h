#pragma once

// A test on a private copy of one system's fixture repository (revrepos.h), skipped when the
// system's client is not installed.

#include "rev/revrepos.h"

#include "common/runprogram.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kelvo::revtest {

class RepoTest : public ::testing::Test
{
protected:
    explicit RepoTest(std::string key) : m_key(std::move(key)) {}

    void SetUp() override
    {
        if (!haveClient(m_key))
            GTEST_SKIP() << clientOf(m_key) << " is not installed";
        const char *path = std::getenv("PATH");
        m_savedPath = path ? path : "";
        m_savedCwd = std::filesystem::current_path();
        useTestEnvironment(m_dir.path() + "/home");
        wc = copyFixture(m_key, m_dir.path());
        ASSERT_FALSE(wc.empty());
        revs = fixtureRevisions(m_key, wc);
        ASSERT_EQ(revs.size(), 4u);
    }
    void TearDown() override
    {
        if (!m_savedPath.empty())
            ::setenv("PATH", m_savedPath.c_str(), 1);
        if (!m_savedCwd.empty())
            std::filesystem::current_path(m_savedCwd);
    }

    std::string path(const std::string &relative) const { return wc + "/" + relative; }
    std::string read(const std::string &file) const { return test::readWholeFile(file); }
    void write(const std::string &relative, const std::string &content) const
    {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        FILE *f = std::fopen(path(relative).c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    // A file name in the test's directory for fetched content.
    std::string out(const std::string &name = "out.txt") const { return m_dir.path() + "/" + name; }
    std::string scratch() const { return m_dir.path(); }
    std::string run(const std::vector<std::string> &args, const std::string &dir = {}) const
    {
        return client(m_key, dir.empty() ? wc : dir, args);
    }
    // Leaves the client off the search path.
    void hideClients() const { ::setenv("PATH", (m_dir.path() + "/nobin").c_str(), 1); }

    std::string wc;                // the working copy's top
    std::vector<std::string> revs; // the ids of rev 1..4

private:
    std::string m_key;
    test::TempDir m_dir;
    std::string m_savedPath;
    std::filesystem::path m_savedCwd;
};

// How often `needle` occurs in `text`.
inline int occurrences(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1))
        ++n;
    return n;
}

} // namespace kelvo::revtest
