// The three-way merge corpus in tests/data/merge: every case folder is merged and compared with
// its expected decisions and results. The convention is in tests/data/merge/README.md.

#include "common/runprogram.h"
#include "common/tempdir.h"
#include "engine/diff.h"
#include "merge/core/ancestor.h"
#include "merge/core/conflictcheck.h"
#include "merge/core/mergedata.h"
#include "session/inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using namespace kelvo::merge;
using kelvo::session::ChangeRecord;
using kelvo::test::readWholeFile;
using kelvo::test::TempDir;

namespace {

// Splits at white space and knows no quoting, so an option value in a case's options file cannot
// contain a space.
std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Without a line break, find gives npos and substr returns the whole text, so a file with an
// unterminated single line works too.
std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

// The blocks as the `blocks` file writes them.
std::string describe(const MergeData &data)
{
    std::string out;
    for (const MergeBlock &b : data.blocks) {
        const ChangeRecord &c = b.change;
        out += std::to_string(c.line1) + " " + std::to_string(c.n1) + " " +
               std::to_string(c.line2) + " " + std::to_string(c.n2) + " | " +
               std::to_string(selectionCode(b.decision.code)) + " | " +
               (b.decision.conflict ? "conflict" : "-") + " | " + b.decision.comment;
        // A block without a comment would end in "| "; trimming lets the blocks files do without
        // trailing spaces.
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        out += "\n";
        std::istringstream help(b.ancestorHelp);
        std::string line;
        // When a block has no ancestor help, this read fails, the loop below does not run, and the
        // block stays a single line.
        std::getline(help, line); // the heading
        while (std::getline(help, line))
            out += "    " + line + "\n";
    }
    return out;
}

struct Merged
{
    MergeData data;
    std::string lineEnd;
};

// Merges one case folder by the same steps for its three kinds: two files, two files with an
// ancestor, or a conflict file. The order matters: a conflict file must be split before the
// comparison, because its halves replace the left and right paths that the later steps read.
Merged runCase(const fs::path &dir, const TempDir &tmp)
{
    const std::string options = firstLine(readWholeFile((dir / "options").string()));
    const std::vector<std::string> opts = words(options);
    std::string leftFile = (dir / "left").string(), rightFile = (dir / "right").string();
    const std::string ancestor = (dir / "ancestor").string();
    const bool threeWay = fs::exists(ancestor);
    Merged m;
    m.lineEnd = threeWay ? kelvo::session::lineEndOf(ancestor, "lf") : "lf";
    std::optional<std::string> conflictText;
    if (fs::exists(dir / "conflict")) {
        const std::string content = readWholeFile((dir / "conflict").string());
        const kelvo::session::ConflictSplit split = kelvo::session::splitConflict(content);
        // The comparison takes paths, so the halves have to be written out. The folder name in the
        // file name keeps the cases apart, as they share one TempDir.
        leftFile = tmp.write(dir.filename().string() + ".left", split.left);
        rightFile = tmp.write(dir.filename().string() + ".right", split.right);
        // The line end of the conflict file replaces the one chosen above, since the split halves
        // are not the file the user had.
        m.lineEnd = kelvo::session::lineEndOf((dir / "conflict").string(), "lf");
        conflictText = content;
    }
    std::vector<ChangeRecord> changes;
    for (const kelvo::engine::Change &c :
         kelvo::engine::diffFiles(kelvo::engine::parseDiffOptions(opts), leftFile, rightFile))
        changes.push_back({c.line1, c.n1, c.line2, c.n2});
    std::optional<AncestorInfo> info;
    if (threeWay)
        info = collectAncestorInfo(ancestor, leftFile, rightFile, opts);
    // A null info and an empty ancestor path are what mark a merge without an ancestor.
    m.data = loadMergeData(leftFile, rightFile, false, changes, info ? &*info : nullptr,
                           threeWay ? ancestor : std::string(), conflictText);
    return m;
}

// The selections go into both calls: they decide the text, and also whether its last line lacks a
// line end, since the two sides may differ there.
std::string saved(const Merged &m, const std::vector<Selection> &codes)
{
    return outputBytes(mergedText(m.data, codes), m.lineEnd, endsWithoutLineEnd(m.data, codes));
}

fs::path corpusDir() { return fs::path(KELVO_TEST_DATA) / "merge"; }

} // namespace

TEST(MergeCorpus, EveryCase)
{
    std::vector<fs::path> cases;
    for (const fs::directory_entry &e : fs::directory_iterator(corpusDir()))
        if (e.is_directory())
            cases.push_back(e.path());
    // A directory iterator gives no fixed order; sorting makes the runs and their failure output
    // repeatable.
    std::sort(cases.begin(), cases.end());
    // With an empty folder the loop would check nothing and the test would pass.
    ASSERT_FALSE(cases.empty());
    TempDir tmp;
    for (const fs::path &dir : cases) {
        SCOPED_TRACE(dir.filename().string());
        const fs::path error = dir / "error";
        // A case with an error file needs a conflict file too. It ends after the message check,
        // for a broken conflict file has no merge to compare.
        if (fs::exists(error)) {
            const auto problem = checkConflictText(readWholeFile((dir / "conflict").string()));
            ASSERT_TRUE(problem.has_value());
            EXPECT_EQ("line " + std::to_string(problem->line) + ": " + problem->message,
                      firstLine(readWholeFile(error.string())));
            continue;
        }
        if (fs::exists(dir / "conflict")) {
            const auto problem = checkConflictText(readWholeFile((dir / "conflict").string()));
            EXPECT_FALSE(problem.has_value()) << problem->message;
        }
        ASSERT_TRUE(fs::exists(dir / "merged")) << "a case needs merged or error";
        const Merged m = runCase(dir, tmp);
        EXPECT_EQ(describe(m.data), readWholeFile((dir / "blocks").string()));
        EXPECT_EQ(saved(m, initialSelections(m.data)), readWholeFile((dir / "merged").string()));
        if (fs::exists(dir / "choose")) {
            std::vector<Selection> codes;
            // The choose file holds one selection number per block, in block order. A number that
            // is no selection makes value() throw, which fails the test.
            for (const std::string &w : words(readWholeFile((dir / "choose").string())))
                codes.push_back(selectionFromCode(std::stoi(w)).value());
            // Checked before merging, so that a choose file of the wrong length stops here instead
            // of giving a misleading text difference.
            ASSERT_EQ(codes.size(), m.data.blocks.size());
            EXPECT_EQ(saved(m, codes), readWholeFile((dir / "chosen").string()));
        }
    }
}
