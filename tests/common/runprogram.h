#pragma once

// Runs a program with an argument vector and collects what it printed, for tests of the
// built executables. (The temporary directories of tests are in tempdir.h.)

#include <string>
#include <vector>

namespace kelvo::test {

struct ProgramResult
{
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out; // standard output
    std::string err; // standard error
    bool timedOut = false; // killed after the time limit (status is then -1)
};

// Runs `program` with `args` in `cwd` (empty: the current directory) with extra environment
// entries ("NAME=value"). Standard input is empty. A program still running after `limitSeconds`
// is killed, with its whole process group.
ProgramResult runProgram(const std::string &program, const std::vector<std::string> &args,
                         const std::string &cwd = {}, const std::vector<std::string> &env = {},
                         int limitSeconds = 120);

// The whole content of a file, empty when it cannot be read.
std::string readWholeFile(const std::string &path);

} // namespace kelvo::test
