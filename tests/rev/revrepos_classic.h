#pragma once

// The fixture builders of the systems with a central repository or per-file histories (CVS,
// Subversion, RCS), for revrepos.cpp. Their working copies name their repository by an
// absolute path, so every copy is pointed at its own repository.

#include <filesystem>
#include <string>
#include <vector>

namespace kelvo::revtest::history {

// The files of the shared history (revrepos.h) at rev 1, at rev 2..4, and the working changes
// (written only; the caller tells its client what was added and removed).
void writeRev1(const std::filesystem::path &wc);
void writeRev(const std::filesystem::path &wc, int rev);
void writeWorking(const std::filesystem::path &wc);

} // namespace kelvo::revtest::history

namespace kelvo::revtest::classic {

// Whether `key` is built here.
bool builds(const std::string &key);
// Builds the fixture in `root`: its working copy in root/wc, and fills in the revisions of
// rev 1..4.
void build(const std::string &key, const std::filesystem::path &root,
           std::vector<std::string> &revs);
// After a copy of the fixture into `copy`: points the working copy at the copied repository
// and gives the files the modification times of the originals (the clients tell changed files
// by them).
void afterCopy(const std::string &key, const std::filesystem::path &original,
               const std::filesystem::path &copy);

} // namespace kelvo::revtest::classic
