// libFuzzer target for the engine: two fuzzed files through diffFiles (with option sets
// chosen by the first byte), and the same two texts through diffStrings, diffStrings2,
// diffLists and compareBlocks. Aborts when a result breaks its invariants.
//
// Build (clang):
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//     -DKELVO_FUZZ=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
//   cmake --build build-fuzz --target fuzz_engine
//   build-fuzz/bin/fuzz_engine -max_total_time=300 -max_len=4096

#include "common/tempdir.h"
#include "engine/blocks.h"
#include "engine/diff.h"
#include "engine/error.h"
#include "engine/strings.h"
#include "script/encoding.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <string>
#include <vector>

using namespace kelvo::engine;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void checkChanges(const std::vector<Change> &changes, int base, int size1, int size2)
{
    int next1 = base, next2 = base;
    for (const Change &c : changes) {
        check(c.n1 >= 0 && c.n2 >= 0 && (c.n1 > 0 || c.n2 > 0));
        check(c.line1 >= next1 && c.line2 >= next2);
        check(c.line1 - next1 == c.line2 - next2);
        next1 = c.line1 + c.n1;
        next2 = c.line2 + c.n2;
    }
    check(next1 - base <= size1 && next2 - base <= size2);
    check(size1 - (next1 - base) == size2 - (next2 - base));
}

void checkPieces(const std::vector<std::u16string> &p, const std::u16string &a,
                 const std::u16string &b)
{
    check(p.size() % 4 == 2);
    std::u16string r1, r2;
    for (size_t k = 0; k < p.size(); k += 2) {
        r1 += p[k];
        r2 += p[k + 1];
    }
    check(r1 == a && r2 == b);
}

// Lines as the default translation splits them: at LF, CR LF and CR.
std::vector<std::string> splitLines(const std::string &s)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t k = 0; k < s.size(); ++k) {
        if (s[k] == '\n' || s[k] == '\r') {
            out.push_back(s.substr(start, k - start));
            if (s[k] == '\r' && k + 1 < s.size() && s[k + 1] == '\n')
                ++k;
            start = k + 1;
        }
    }
    if (start < s.size())
        out.push_back(s.substr(start));
    return out;
}

const std::vector<std::vector<std::string>> kOptionSets = {
    {},
    {"-b"},
    {"-w", "-nocase"},
    {"-noempty", "-pivot", "2"},
    {"-nodigit", "-b", "-pivot", "1"},
    {"-range", "2 9 1 7"},
    {"-align", "3 2 5 6"},
    {"-regsub", "{[0-9]+} N {a} b"},
    {"-translation", "lf"},
    {"-translation", "cr", "-encoding", "iso8859-1"},
    {"-encoding", "unicode"},
    {"-result", "match", "-noempty"},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t cut = input.find('\x01');
    const std::string a = input.substr(0, cut);
    const std::string b = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    const auto &opts = kOptionSets[data[0] % kOptionSets.size()];

    static const kelvo::test::TempDir dir("kelvo-fuzz");
    const std::string f1 = dir.write("a", a), f2 = dir.write("b", b);

    try {
        const DiffOptions o = parseDiffOptions(opts);
        if (o.resultStyle == ResultStyle::Match) {
            const MatchList m = matchFiles(o, f1, f2);
            check(m.lines1.size() == m.lines2.size());
            for (size_t k = 1; k < m.lines1.size(); ++k)
                check(m.lines1[k] > m.lines1[k - 1] && m.lines2[k] > m.lines2[k - 1]);
        } else {
            const std::vector<Change> changes = diffFiles(o, f1, f2);
            if (opts.empty() || opts[0] == "-b")
                checkChanges(changes, 1, static_cast<int>(splitLines(a).size()),
                             static_cast<int>(splitLines(b).size()));
        }
    } catch (const Error &) {
        // Bad input reported as an error is fine.
    }

    if (a.size() + b.size() < 2000) {
        StringOptions so;
        so.nocase = data[0] & 1;
        so.b = data[0] & 2;
        so.words = data[0] & 4;
        const std::u16string wa = kelvo::script::utf8ToUtf16(a), wb = kelvo::script::utf8ToUtf16(b);
        checkPieces(diffStrings(so, wa, wb), wa, wb);
        checkPieces(diffStrings2(so, wa, wb), wa, wb);
        const auto l1 = splitLines(a), l2 = splitLines(b);
        DiffOptions lo;
        lo.ignore = data[0] >> 4;
        checkChanges(diffLists(lo, l1, l2), 0, static_cast<int>(l1.size()),
                     static_cast<int>(l2.size()));
        // Distinct lines with equal hashes (a leading NUL does not change the hash) are
        // matched and then dropped by the confirmation: no longest subsequence then.
        bool collision = false;
        {
            std::unordered_map<uint32_t, std::string> seen;
            for (const auto *list : {&l1, &l2})
                for (const std::string &line : *list) {
                    uint32_t h = 0;
                    for (unsigned char c : line)
                        h = h * 129u + c;
                    const auto [it, fresh] = seen.emplace(h, line);
                    collision |= !fresh && it->second != line;
                }
        }
        if (!collision && l1.size() * l2.size() <= 2500) {
            // With no forbidden lines the matching is a longest common subsequence.
            // (Exact comparison: under the ignore options a line pair can hash alike and
            // still differ, which the confirmation drops after the matching.)
            lo.pivot = 1 << 30;
            lo.ignore = 0;
            const size_t fast = matchLists(lo, l1, l2).lines1.size();
            useReferenceImplementation(true);
            const size_t slow = matchLists(lo, l1, l2).lines1.size();
            useReferenceImplementation(false);
            check(fast == slow);
        }
        if (!l1.empty() && !l2.empty() && l1.size() * l2.size() <= 64) {
            const std::string codes = compareBlocks(l1, l2, so.b ? "-b" : "", so.nocase);
            size_t rows1 = 0, rows2 = 0;
            for (char c : codes) {
                rows1 += c != 'a';
                rows2 += c != 'd';
            }
            check(rows1 == l1.size() && rows2 == l2.size());
        }
    }
    return 0;
}
