#pragma once

// Helpers shared by the archive tests: hand-assembled archives and generated trees.

#include "archive/archive.h"
#include "archive/format.h"

#include <cstdint>
#include <random>
#include <string>

namespace kelvo::archive::test {

inline std::string varint(uint64_t v)
{
    std::string s;
    format::appendVarint(s, v);
    return s;
}

inline std::string ref(uint64_t size, uint64_t pos)
{
    return size == 0 ? varint(0) : varint(size) + varint(pos);
}

inline void be32(std::string &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((v >> shift) & 0xff));
}

// Lays out an archive by hand: data items first (put returns their position), then a table
// of contents, then the tail.
class RawArchive
{
public:
    explicit RawArchive(char order = 'J') : m_bytes(8, '\0') { m_bytes[0] = order; }
    uint64_t put(const std::string &bytes)
    {
        const uint64_t pos = m_bytes.size();
        m_bytes += bytes;
        return pos;
    }
    std::string ref(const std::string &bytes) { return test::ref(bytes.size(), put(bytes)); }
    std::string finish(const std::string &toc)
    {
        std::string out = m_bytes;
        const uint32_t tocPos = uint32_t(out.size());
        out += toc;
        const uint32_t w1 = uint32_t(out.size());
        be32(out, 0x80000000u);
        be32(out, w1);
        be32(out, 0x80000000u + uint32_t(toc.size()));
        be32(out, tocPos);
        out[1] = out[0] == 'J' ? 'L' : 'J';
        out[2] = 0x1a;
        std::string len;
        be32(len, uint32_t(out.size()));
        out.replace(4, 4, len);
        return out;
    }

private:
    std::string m_bytes;
};

// A table of contents: its structure, rows and column descriptions.
inline std::string toc(const std::string &structure, uint64_t rows, const std::string &columns)
{
    return varint(0) + varint(structure.size()) + structure + varint(rows)
           + (rows ? columns : std::string());
}

inline std::string randomBytes(std::mt19937 &rng, size_t n)
{
    std::string s(n, '\0');
    for (char &c : s)
        c = char(rng());
    return s;
}

inline std::span<const uint8_t> bytesOf(const std::string &s)
{
    return {reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

} // namespace kelvo::archive::test
