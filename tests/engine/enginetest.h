#pragma once

// Shared helpers of the engine tests: comparisons of texts written into a temporary directory.

#include "common/tempdir.h"
#include "engine/diff.h"
#include "engine/error.h"
#include "engine/lcscore.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace kelvo::engine::test {

using kelvo::test::TempDir;

// Lines joined with LF, each terminated.
inline std::string lines(const std::vector<std::string> &items)
{
    std::string out;
    for (const auto &s : items)
        out += s + "\n";
    return out;
}

// diffFiles through the option parser, in Tcl list form.
inline std::string diffText(const std::vector<std::string> &opts, const std::string &a,
                            const std::string &b)
{
    TempDir dir;
    const std::string f1 = dir.write("a", a), f2 = dir.write("b", b);
    const DiffOptions o = parseDiffOptions(opts);
    if (o.resultStyle == ResultStyle::Match)
        return toTclList(matchFiles(o, f1, f2));
    return toTclList(diffFiles(o, f1, f2));
}

// The error message of a failing call, or "no error".
template <typename F>
std::string errorOf(F &&f)
{
    try {
        f();
    } catch (const Error &e) {
        return e.what();
    }
    return "no error";
}

// The gzip form of data.
inline std::string gzip(const std::string &data)
{
    uLongf size = compressBound(data.size()) + 64;
    std::string out(size, '\0');
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = data.size();
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = size;
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Sets the limits of the LCS's candidate table for the scope.
class CandidateLimitsScope
{
public:
    explicit CandidateLimitsScope(const CandidateLimits &limits)
        : m_before(setCandidateLimits(limits))
    {
    }
    ~CandidateLimitsScope() { setCandidateLimits(m_before); }

private:
    CandidateLimits m_before;
};

} // namespace kelvo::engine::test
