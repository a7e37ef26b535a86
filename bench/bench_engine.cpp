// Micro-benchmarks of the in-line comparison (diffStrings, diffStrings2) and the block
// pairing (compareBlocks), on typical and worst-case inputs.

#include "engine/blocks.h"
#include "engine/diff.h"
#include "engine/strings.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

using namespace kelvo::engine;

namespace {

std::string sourceLine(std::mt19937 &rng, int words)
{
    static const char *vocabulary[] = {"int",   "value", "=",     "return", "if",    "(",
                                       ")",     "{",     "}",     "count",  "index", "+",
                                       "name",  "->",    "data",  ";",      "const", "auto"};
    std::string s = "    ";
    for (int k = 0; k < words; ++k) {
        s += vocabulary[rng() % (sizeof vocabulary / sizeof *vocabulary)];
        s += ' ';
    }
    return s;
}

// A copy of s with `edits` single characters replaced at random places.
std::string edited(std::mt19937 &rng, std::string s, int edits)
{
    for (int k = 0; k < edits && !s.empty(); ++k)
        s[rng() % s.size()] = static_cast<char>('a' + rng() % 26);
    return s;
}

void BM_diffStrings_typical(benchmark::State &state)
{
    std::mt19937 rng(1);
    const std::string a = sourceLine(rng, 12), b = edited(rng, a, 2);
    StringOptions o;
    o.b = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(diffStrings(o, a, b));
}
BENCHMARK(BM_diffStrings_typical);

void BM_diffStrings_words(benchmark::State &state)
{
    std::mt19937 rng(2);
    const std::string a = sourceLine(rng, 12), b = edited(rng, a, 2);
    StringOptions o;
    o.b = true;
    o.words = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(diffStrings(o, a, b));
}
BENCHMARK(BM_diffStrings_words);

// Worst case: long lines with changes scattered over their whole length, so that head and
// tail stripping leave everything to the middle splitting.
void BM_diffStrings_scattered(benchmark::State &state)
{
    std::mt19937 rng(3);
    std::string a;
    while (a.size() < static_cast<size_t>(state.range(0)))
        a += sourceLine(rng, 8);
    const std::string b = edited(rng, a, static_cast<int>(a.size() / 40));
    StringOptions o;
    for (auto _ : state)
        benchmark::DoNotOptimize(diffStrings(o, a, b));
    state.SetBytesProcessed(state.iterations() * a.size());
}
BENCHMARK(BM_diffStrings_scattered)->Arg(200)->Arg(2000)->Arg(20000);

void BM_diffStrings2_typical(benchmark::State &state)
{
    std::mt19937 rng(4);
    const std::string a = sourceLine(rng, 12), b = edited(rng, a, 2);
    StringOptions o;
    for (auto _ : state)
        benchmark::DoNotOptimize(diffStrings2(o, a, b));
}
BENCHMARK(BM_diffStrings2_typical);

void BM_diffStrings2_scattered(benchmark::State &state)
{
    std::mt19937 rng(5);
    std::string a;
    while (a.size() < static_cast<size_t>(state.range(0)))
        a += sourceLine(rng, 8);
    const std::string b = edited(rng, a, static_cast<int>(a.size() / 40));
    StringOptions o;
    for (auto _ : state)
        benchmark::DoNotOptimize(diffStrings2(o, a, b));
}
BENCHMARK(BM_diffStrings2_scattered)->Arg(200)->Arg(2000);

std::vector<std::string> block(std::mt19937 &rng, int rows)
{
    std::vector<std::string> out;
    for (int k = 0; k < rows; ++k)
        out.push_back(sourceLine(rng, 8));
    return out;
}

// Typical: a block of edited lines in order.
void BM_compareBlocks_inOrder(benchmark::State &state)
{
    std::mt19937 rng(6);
    const auto a = block(rng, static_cast<int>(state.range(0)));
    std::vector<std::string> b;
    for (const auto &line : a)
        b.push_back(edited(rng, line, 3));
    for (auto _ : state)
        benchmark::DoNotOptimize(compareBlocks(a, b, "-b", false));
}
BENCHMARK(BM_compareBlocks_inOrder)->Arg(3)->Arg(10)->Arg(30);

// Worst case: the second block is the first one reversed and edited, so that the best
// columns are never increasing and the improvement rounds run.
void BM_compareBlocks_reversed(benchmark::State &state)
{
    std::mt19937 rng(7);
    const auto a = block(rng, static_cast<int>(state.range(0)));
    std::vector<std::string> b;
    for (auto it = a.rbegin(); it != a.rend(); ++it)
        b.push_back(edited(rng, *it, 3));
    b.push_back(sourceLine(rng, 8));
    for (auto _ : state)
        benchmark::DoNotOptimize(compareBlocks(a, b, "-b", false));
}
BENCHMARK(BM_compareBlocks_reversed)->Arg(3)->Arg(10)->Arg(30);

} // namespace

BENCHMARK_MAIN();
