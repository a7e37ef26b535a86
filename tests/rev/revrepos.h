#pragma once

// Small repositories of every revision system the tests use, built by the real clients with
// fixed dates and identities, once per build of this file (cached under the build tree and
// guarded by a lock, so parallel tests build each system once), and copied into a test's own
// directory before use.
//
// Every system gets the same history:
//   rev 1  a.txt "one two three", sub/b.txt "b1", gone.txt, "sub/sp ace.txt",
//          "\xc3\xa9t\xc3\xa9.txt" (non-ASCII name), "quo\"te's.txt"; tag v1
//   rev 2  a.txt line 2 -> "TWO"; sub/b.txt + "b2"; (fossil: also tagged "v2")
//   rev 3  a.txt + "four"
//   rev 4  a.txt + "five"
//   working copy: a.txt line 1 -> "ONE" (modified), new.txt added, gone.txt removed,
//          junk.txt untracked
// Extras: git has branch "rel1" at rev 2; hg has bookmark "rel1" at rev 2 (and its tag commit
// after rev 1, so hg revisions are 0, 2, 3, 4 for rev 1-4); fossil has branch "rel1" off rev 2.

#include <string>
#include <vector>

namespace kelvo::revtest {

// The contents of a.txt at each step.
inline constexpr const char *kA1 = "one\ntwo\nthree\n";
inline constexpr const char *kA2 = "one\nTWO\nthree\n";
inline constexpr const char *kA3 = "one\nTWO\nthree\nfour\n";
inline constexpr const char *kA4 = "one\nTWO\nthree\nfour\nfive\n";
inline constexpr const char *kAWork = "ONE\nTWO\nthree\nfour\nfive\n";

// The client program of a system key ("GIT" -> "git", "BZR" -> "bzr").
std::string clientOf(const std::string &key);
bool haveClient(const std::string &key);

// Sets the identity, time zone and configuration places of this test process, so that
// whatever the program runs gets fixed names and no user configuration.
void useTestEnvironment(const std::string &home);

// A fresh copy of the system's fixture in `dir`; returns the working copy's path (its top).
// Fails the calling test (ADD_FAILURE) and returns empty when the fixture cannot be built.
std::string copyFixture(const std::string &key, const std::string &dir);

// The check-in ids of rev 1..4 for systems with hashes (git: abbreviated), as the client
// names them; read from the fixture.
std::vector<std::string> fixtureRevisions(const std::string &key, const std::string &wc);

// Runs a program in a directory; returns its standard output. Throws std::runtime_error naming
// the command and the directory when it fails.
std::string runIn(const std::string &program, const std::string &dir,
                  const std::vector<std::string> &args);

// Runs a client in a directory; returns standard output, failing the test on error.
std::string client(const std::string &key, const std::string &dir,
                   const std::vector<std::string> &args);

} // namespace kelvo::revtest
