#pragma once

// A small repository for comparing whole revisions, built by the real client with fixed dates
// and identities. Every system gets the same history:
//   rev 1  keep.txt "same", change.txt "one", gone.txt, name.txt "renamed",
//          deep/a/b/c.txt, deep/a/b/d.txt "d1", "sp ace.txt", link -> keep.txt
//   rev 2  change.txt "two", gone.txt removed, added.txt, name.txt renamed to
//          moved/renamed.txt, deep/a/b/d.txt "d2", deep/new/e.txt, link -> change.txt
//          (fossil: a delta manifest on rev 1; svn: revisions 2 and 3, the repository "db"
//          beside the working copy)
//   working copy: change.txt "three" (modified), work.txt (not under control)

#include <string>
#include <vector>

namespace kelvo::revtest {

struct TreeRepo
{
    std::string wc;                // the working copy's top
    std::vector<std::string> revs; // the full ids of rev 1 and rev 2
};

// A fresh copy of the system's repository below `dir` ("repo/wc"; the test environment's home
// is made there too). The repository is built once per build of this helper and cached under
// the build tree. Throws std::runtime_error with the failing command when a client fails.
TreeRepo buildTreeRepo(const std::string &key, const std::string &dir);

// The rows the directory comparison gives for rev 1 against rev 2, as the tree report lists
// them ("row <status> <path>").
extern const char *const kRev1AgainstRev2;

} // namespace kelvo::revtest
