#pragma once

// ClearCase views and Perforce workspaces for tests, served by the stand-in clients of
// tests/rev/standins (see the README there), which go first on the search path. Every
// command they were given is logged and can be read back.

#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kelvo::revtest {

struct ClientCall
{
    std::string program;   // "cleartool", "icmp4"
    std::string directory; // where it ran
    std::vector<std::string> args;
};

class StandInTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The top of the ClearCase view, named "myview".
    std::string view() const { return m_dir.path() + "/view"; }
    // An element below the view with its versions (version path -> content); the view selects
    // `selected`, and the work file holds `work`. Returns the work file's path.
    std::string element(const std::string &name, const std::map<std::string, std::string> &versions,
                        const std::string &selected, const std::string &work,
                        bool checkedOut = false) const;

    // The top of the Perforce client workspace.
    std::string workspace() const { return m_dir.path() + "/ws"; }
    // A depot file below the workspace with its revisions 1, 2, ... (contents), revision
    // `have` synced, the work file holding `work`. Returns the work file's path.
    std::string depotFile(const std::string &name, const std::vector<std::string> &revisions,
                          int have, const std::string &work) const;

    // The commands the stand-ins were given since the start or the last forgetCalls().
    std::vector<ClientCall> calls() const;
    void forgetCalls() const;

    std::string scratch() const { return m_dir.path(); }
    std::string bin() const { return m_dir.path() + "/bin"; }
    std::string log() const { return m_dir.path() + "/calls.log"; }
    static bool haveCsh();
    static std::string read(const std::string &file);
    void write(const std::string &file, const std::string &content) const;

private:
    test::TempDir m_dir;
    std::string m_savedPath;
    std::filesystem::path m_savedCwd;
};

// Prints a call as `program [arg] [arg]` for failure messages.
std::ostream &operator<<(std::ostream &out, const ClientCall &call);

} // namespace kelvo::revtest
