/*
 * Parses a TrueType file into a TrueTypeFont, answers glyph and width lookups on it, and writes a
 * smaller font file holding just the glyphs that 256 codes need. Parsing goes from the table
 * directory to the single tables and ends with the choice of one character map subtable, whose
 * position glyphOf later reads from the raw bytes. The subset builder relies on what parsing
 * established: ascending glyph offsets, one advance per glyph, and a metric count of at least one.
 * Reads of table fields go through Reader, which throws an Error when a range does not fit. The
 * parsed font keeps offsets into its own copy of the file rather than pointers, so it can be
 * copied or moved.
 */
#include "pdf/truetype.h"

#include "pdf/error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace kelvo::pdf {

namespace {

// Bounds-checked big-endian reads from a range of the font data.
class Reader
{
public:
    // Positions given to the other methods are relative to offset. The data is held by reference
    // and must outlive the Reader; what is the name shown in error messages.
    Reader(const std::string &data, uint32_t offset, uint32_t length, const char *what)
        : m_data(data), m_begin(offset), m_length(length), m_what(what)
    {
        // Added in 64 bits, since offset and length can both be near the 32-bit limit and their
        // sum would wrap to a small number.
        if (uint64_t(offset) + length > data.size())
            fail();
    }
    uint32_t length() const { return m_length; }
    uint8_t u8(uint32_t at) const
    {
        need(at, 1);
        return static_cast<uint8_t>(m_data[m_begin + at]);
    }
    uint16_t u16(uint32_t at) const
    {
        need(at, 2);
        return static_cast<uint16_t>(byte(at) << 8 | byte(at + 1));
    }
    int16_t s16(uint32_t at) const { return static_cast<int16_t>(u16(at)); }
    uint32_t u32(uint32_t at) const
    {
        need(at, 4);
        return uint32_t(byte(at)) << 24 | uint32_t(byte(at + 1)) << 16 | uint32_t(byte(at + 2)) << 8 |
               byte(at + 3);
    }
    std::string_view bytes(uint32_t at, uint32_t n) const
    {
        need(at, n);
        return std::string_view(m_data).substr(m_begin + at, n);
    }
    // Takes 64-bit arguments so that a position such as 0xFFFFFFFF plus 4 exceeds the length
    // instead of wrapping to 3.
    void need(uint64_t at, uint64_t n) const
    {
        if (at + n > m_length)
            fail();
    }
    [[noreturn]] void fail() const { throw Error(std::string("TTF: invalid ") + m_what + " data"); }

private:
    // Does no check of its own; each caller runs need() for the full width first.
    uint32_t byte(uint32_t at) const { return static_cast<uint8_t>(m_data[m_begin + at]); }
    const std::string &m_data;
    uint32_t m_begin, m_length;
    const char *m_what;
};

// Appends the low 16 bits, high byte first; higher bits are dropped.
void put16(std::string &s, uint32_t v)
{
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}
void put32(std::string &s, uint32_t v)
{
    put16(s, v >> 16);
    put16(s, v & 0xFFFF);
}
// Overwrites bytes that must already exist: the string is not extended and the position is not
// checked.
void set16(std::string &s, size_t at, uint32_t v)
{
    s[at] = static_cast<char>((v >> 8) & 0xFF);
    s[at + 1] = static_cast<char>(v & 0xFF);
}
void set32(std::string &s, size_t at, uint32_t v)
{
    set16(s, at, v >> 16);
    set16(s, at + 2, v & 0xFFFF);
}

Reader table(const TrueTypeFont &f, const char *tag)
{
    auto it = f.tables.find(tag);
    if (it == f.tables.end())
        throw Error(std::string("TTF: missing table ") + tag);
    return Reader(f.data, it->second.offset, it->second.length, tag);
}

std::string hex32(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// Finds the PostScript name, name id 6. The platform 3 record in language 0x409 ends the search;
// the first platform 1 record is kept as a fallback.
void readName(TrueTypeFont &f)
{
    auto it = f.tables.find("name");
    if (it != f.tables.end()) {
        Reader r(f.data, it->second.offset, it->second.length, "name");
        uint16_t count = r.u16(2), strings = r.u16(4);
        std::string mac;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t rec = 6 + 12 * i;
            uint16_t platform = r.u16(rec), encoding = r.u16(rec + 2), language = r.u16(rec + 4);
            uint16_t id = r.u16(rec + 6), length = r.u16(rec + 8), offset = r.u16(rec + 10);
            // Strings of other ids are skipped before their position is looked at, so a bad range
            // in one of them does not reject the font.
            if (id != 6)
                continue;
            std::string_view raw = r.bytes(uint32_t(strings) + offset, length);
            if (platform == 3 && encoding == 1 && language == 0x409) {
                std::string name;
                // The name is stored as 16-bit big-endian units: the bytes 00 41 become "A", and
                // units of 0x80 and above become '?'. An odd last byte is ignored.
                for (size_t k = 0; k + 1 < raw.size(); k += 2) {
                    unsigned c = static_cast<uint8_t>(raw[k]) << 8 | static_cast<uint8_t>(raw[k + 1]);
                    name += c < 0x80 ? static_cast<char>(c) : '?';
                }
                f.postScriptName = name;
                break;
            }
            if (platform == 1 && encoding == 0 && language == 0 && mac.empty())
                mac = std::string(raw);
        }
        if (f.postScriptName.empty())
            f.postScriptName = mac;
    }
    // Also reached when the font has no name table at all.
    if (f.postScriptName.empty())
        throw Error("could not find PostScript font name");
    std::replace(f.postScriptName.begin(), f.postScriptName.end(), ' ', '-');
}

// Character map subtable preference: lower is better; 0 wins at once.
int cmapRank(uint16_t platform, uint16_t encoding)
{
    if (platform == 3 && encoding == 10)
        return 0;
    if (platform == 0 && (encoding == 4 || encoding == 6))
        return 1;
    if (platform == 3 && encoding == 1)
        return 2;
    if (platform == 3)
        return 3;
    if ((platform == 0 && encoding != 5) || (platform == 1 && (encoding == 0 || encoding == 1)))
        return 4;
    return -1;
}

// Chooses the one subtable that glyphOf will use and records its format and position. Entries with
// an unusable rank, an offset outside the table or a format glyphOf cannot read are passed over,
// so even a rank 0 entry wins only if its format is supported.
void readCmap(TrueTypeFont &f)
{
    Reader r = table(f, "cmap");
    uint16_t count = r.u16(2);
    int bestRank = 99;
    uint32_t bestOffset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t platform = r.u16(4 + 8 * i), encoding = r.u16(6 + 8 * i);
        uint32_t offset = r.u32(8 + 8 * i);
        int rank = cmapRank(platform, encoding);
        if (rank < 0 || offset >= r.length())
            continue;
        uint16_t format = r.u16(offset);
        if (format != 4 && format != 6 && format != 10 && format != 12 && format != 13)
            continue;
        // Among equals the last entry wins, except for platform 3 encoding 1, where the first is
        // kept.
        bool keepFirst = platform == 3 && encoding == 1;
        if (rank < bestRank || (rank == bestRank && !keepFirst)) {
            bestRank = rank;
            bestOffset = offset;
        }
        if (rank == 0)
            break;
    }
    if (bestRank == 99)
        throw Error("font does not have cmap for Unicode");
    uint16_t format = r.u16(bestOffset);
    // Formats below 8 store a 16-bit length at byte 2, the later ones a 32-bit length at byte 4.
    uint32_t length = format < 8 ? r.u16(bestOffset + 2) : r.u32(bestOffset + 4);
    // Some fonts understate the length of a format 4 subtable; clip to the table instead of
    // trusting it past the end.
    length = std::min<uint32_t>(length, r.length() - bestOffset);
    f.cmapFormat = format;
    // Stored relative to the whole file, because glyphOf reads from data directly.
    f.cmapOffset = f.tables["cmap"].offset + bestOffset;
    f.cmapLength = length;
}

// A complete font file sums to this constant because a field in its head table is set to make up
// the difference; buildTrueTypeSubset does the same at its end.
void checkFileChecksum(const std::string &data)
{
    uint32_t sum = tableChecksum(data);
    if (sum != 0xB1B0AFBA)
        throw Error("invalid TTF file checksum " + hex32(sum));
}

} // namespace

// The sum wraps modulo 2^32. The five bytes 00 00 00 01 80 are read as the words 0x00000001 and
// 0x80000000 and give 0x80000001.
uint32_t tableChecksum(std::string_view bytes)
{
    uint32_t sum = 0;
    size_t n = bytes.size();
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        sum += uint32_t(p[i]) << 24 | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 | p[i + 3];
    if (i < n) {
        uint32_t last = 0;
        for (size_t k = 0; k < 4; ++k)
            last = last << 8 | (i + k < n ? p[i + k] : 0);
        sum += last;
    }
    return sum;
}

// Looks the character up in the chosen subtable at each call, without a cache. Formats 4, 12 and
// 13 are searched by halving, which relies on the font listing its ranges in ascending order.
uint16_t TrueTypeFont::glyphOf(char32_t c) const
{
    if (cmapLength == 0)
        return 0;
    Reader r(data, cmapOffset, cmapLength, "cmap");
    try {
        switch (cmapFormat) {
        case 4: {
            if (c > 0xFFFF)
                return 0;
            // Twice the segment count. Four parallel arrays of this many bytes follow: end codes
            // at 14, then after two spare bytes the start codes, deltas and range offsets. With
            // two segments the value is 4 and the arrays begin at 14, 20, 24 and 28.
            uint32_t segX2 = r.u16(6);
            uint32_t segs = segX2 / 2;
            // Binary search over the segments' end codes.
            uint32_t lo = 0, hi = segs;
            while (lo < hi) {
                uint32_t mid = (lo + hi) / 2;
                if (r.u16(14 + 2 * mid) < c)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo >= segs)
                return 0;
            // The search found the first segment ending at or after c; if that segment starts
            // later, c falls in a gap and has no glyph.
            uint32_t start = r.u16(16 + segX2 + 2 * lo);
            if (c < start)
                return 0;
            uint16_t delta = r.u16(16 + 2 * segX2 + 2 * lo);
            uint32_t rangeAt = 16 + 3 * segX2 + 2 * lo;
            uint16_t rangeOffset = r.u16(rangeAt);
            // The sum is taken modulo 65536, which lets a delta act as a negative number:
            // character 65 with delta 65508 gives glyph 37.
            if (rangeOffset == 0)
                return static_cast<uint16_t>(c + delta);
            // A range offset counts from its own position in the array, not from the start of the
            // subtable.
            uint16_t g = r.u16(rangeAt + rangeOffset + 2 * (c - start));
            // Glyph 0 means unmapped and must stay 0, so the delta is not added to it.
            return g == 0 ? 0 : static_cast<uint16_t>(g + delta);
        }
        case 6: {
            uint32_t first = r.u16(6), count = r.u16(8);
            // The first test has to come first: c - first is unsigned and would wrap for a smaller
            // c.
            if (c < first || c - first >= count)
                return 0;
            return r.u16(10 + 2 * (c - first));
        }
        case 10: {
            uint32_t first = r.u32(12), count = r.u32(16);
            if (c < first || c - first >= count)
                return 0;
            return r.u16(20 + 2 * (c - first));
        }
        case 12:
        case 13: {
            uint32_t groups = r.u32(12);
            // Checks the whole group array once, in 64 bits, so that 12 * mid in the search cannot
            // wrap.
            r.need(16, uint64_t(groups) * 12);
            uint32_t lo = 0, hi = groups;
            while (lo < hi) {
                uint32_t mid = lo + (hi - lo) / 2;
                if (r.u32(16 + 12 * mid + 4) < c)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo >= groups)
                return 0;
            uint32_t start = r.u32(16 + 12 * lo), glyph = r.u32(16 + 12 * lo + 8);
            if (c < start)
                return 0;
            // Format 12 numbers the glyphs of a group consecutively, format 13 gives the whole
            // group one glyph. For a group starting at 100 with glyph 40, character 103 maps to 43
            // or to 40.
            uint32_t g = cmapFormat == 12 ? glyph + (c - start) : glyph;
            return g > 0xFFFF ? 0 : static_cast<uint16_t>(g);
        }
        }
    } catch (const Error &) {
        return 0; // a lookup that runs off the subtable maps nothing
    }
    return 0;
}

double TrueTypeFont::charWidth(char32_t c) const
{
    uint16_t g = glyphOf(c);
    if (g == 0 || g >= advances.size())
        return 0;
    // An advance of 1024 in a font of 2048 units per em gives 500.
    return advances[g] * 1000.0 / unitsPerEm;
}

// Fills the font in one pass and throws at the first inconsistency. The order matters in places:
// the directory must be read before any table, and the glyph count before the metrics and glyph
// locations that are sized by it.
TrueTypeFont parseTrueType(std::string data, bool validate)
{
    TrueTypeFont f;
    // Moved into place before any Reader is made, because Readers refer to this string.
    f.data = std::move(data);
    const std::string &d = f.data;
    Reader file(d, 0, static_cast<uint32_t>(std::min<size_t>(d.size(), 0xFFFFFFFFu)), "font file");
    if (d.size() < 12)
        throw Error("not a TrueType font: version=0");
    uint32_t dir = 0;
    uint32_t version = file.u32(0);
    if (version == 0x74746366) { // "ttcf": use the collection's first font
        if (file.u32(8) == 0)
            throw Error("TTF: invalid font collection");
        // Table offsets inside a collection still count from the start of the file; only the
        // directory is found through dir.
        dir = file.u32(12);
        version = file.u32(dir);
    } else if (version == 0x00010000 || version == 0x74727565) { // "true"
        // Done whether or not validate is set. A collection does not pass through here.
        checkFileChecksum(d);
    }
    if (version == 0x4F54544F) // "OTTO"
        throw Error("TTF: postscript outlines are not supported");
    if (version != 0x00010000 && version != 0x74727565)
        throw Error("not a TrueType font: version=" + std::to_string(version));

    uint16_t numTables = file.u16(dir + 4);
    for (uint32_t i = 0; i < numTables; ++i) {
        // Directory records are 16 bytes each, after a 12-byte header: tag, checksum, offset and
        // length.
        uint32_t rec = dir + 12 + 16 * i;
        std::string tag(file.bytes(rec, 4));
        uint32_t checksum = file.u32(rec + 4), offset = file.u32(rec + 8), length = file.u32(rec + 12);
        if (uint64_t(offset) + length > d.size())
            throw Error("TTF: table " + tag + " lies outside the file");
        if (validate) {
            std::string body = d.substr(offset, length);
            // The head table's checksum is defined with its adjustment field at byte 8 taken as
            // zero, since that field is filled in after the sums are made.
            if (tag == "head" && body.size() >= 12)
                set32(body, 8, 0);
            if (tableChecksum(body) != checksum)
                throw Error("TTF: invalid checksum of table " + tag);
        }
        // If a tag occurs twice, the later record replaces the earlier one.
        f.tables[tag] = {offset, length};
    }

    readName(f);

    Reader head = table(f, "head");
    if (head.u32(0) != 0x00010000)
        throw Error("TTF: unknown head table version");
    if (head.u32(12) != 0x5F0F3CF5)
        throw Error("TTF: invalid head table magic number");
    f.unitsPerEm = head.u16(18);
    if (f.unitsPerEm < 16 || f.unitsPerEm > 16384)
        throw Error("TTF: invalid units per em " + std::to_string(f.unitsPerEm));
    for (int i = 0; i < 4; ++i)
        f.bbox[i] = head.s16(36 + 2 * i);
    f.locFormat = head.s16(50);
    if (f.locFormat != 0 && f.locFormat != 1)
        throw Error("TTF: invalid glyph location format");

    if (f.tables.count("OS/2")) {
        Reader os2 = table(f, "OS/2");
        uint16_t v = os2.u16(0);
        f.weight = os2.u16(4);
        f.ascender = os2.s16(68);
        f.descender = os2.s16(70);
        // The cap height field is read only from table version 2 on; older tables use the ascender
        // in its place.
        f.capHeight = v > 1 ? os2.s16(88) : f.ascender;
    } else {
        f.weight = 500;
        // Without an OS/2 table the top and bottom of the font's bounding box stand in for
        // ascender and descender.
        f.ascender = f.bbox[3];
        f.descender = f.bbox[1];
        f.capHeight = f.ascender;
    }
    if (f.tables.count("post")) {
        Reader post = table(f, "post");
        // A signed 16.16 fixed-point number: 0xFFF40000 becomes -12.0.
        f.italicAngle = static_cast<int32_t>(post.u32(4)) / 65536.0;
        f.fixedPitch = post.u32(12) != 0;
    }

    Reader maxp = table(f, "maxp");
    f.numGlyphs = maxp.u16(4);
    if (f.numGlyphs == 0)
        throw Error("TTF: font has no glyphs");

    Reader hhea = table(f, "hhea");
    uint32_t metrics = hhea.u16(34);
    // Zero must be refused, as the glyphs beyond the count repeat the advance at metrics - 1.
    if (metrics == 0 || metrics > uint32_t(f.numGlyphs))
        throw Error("TTF: invalid number of horizontal metrics");
    Reader hmtx = table(f, "hmtx");
    // Full entries take 4 bytes, and the remaining glyphs have only a 2-byte bearing. With 5
    // glyphs and 3 metrics that is 16 bytes, and the bearing of glyph 4 is at 14.
    hmtx.need(0, 4ull * metrics + 2ull * (f.numGlyphs - metrics));
    f.advances.resize(f.numGlyphs);
    f.leftSideBearings.resize(f.numGlyphs);
    for (uint32_t g = 0; g < uint32_t(f.numGlyphs); ++g) {
        if (g < metrics) {
            f.advances[g] = hmtx.u16(4 * g);
            f.leftSideBearings[g] = hmtx.s16(4 * g + 2);
        } else {
            f.advances[g] = f.advances[metrics - 1];
            f.leftSideBearings[g] = hmtx.s16(4 * metrics + 2 * (g - metrics));
        }
    }

    Reader loca = table(f, "loca");
    Reader glyf = table(f, "glyf");
    f.glyphOffsets.resize(f.numGlyphs + 1);
    for (uint32_t g = 0; g <= uint32_t(f.numGlyphs); ++g) {
        // The short format stores half the offset, so an entry of 100 means byte 200.
        uint32_t off = f.locFormat == 0 ? uint32_t(loca.u16(2 * g)) * 2 : loca.u32(4 * g);
        // The offsets may not decrease, because a glyph's length is the difference between its
        // offset and the next. Equal offsets are valid and mean an empty glyph.
        if (off > glyf.length() || (g > 0 && off < f.glyphOffsets[g - 1]))
            throw Error("TTF: invalid glyph location of glyph " + std::to_string(g));
        f.glyphOffsets[g] = off;
    }

    readCmap(f);
    return f;
}

namespace {

// Component glyphs of a composite glyph, with the byte positions of their indices.
std::vector<std::pair<uint32_t, uint16_t>> components(const Reader &glyph)
{
    std::vector<std::pair<uint32_t, uint16_t>> out;
    // An empty glyph has no header to read, and a contour count of zero or more marks a simple
    // glyph without components.
    if (glyph.length() == 0 || glyph.s16(0) >= 0)
        return out;
    // The component records start after the 10-byte glyph header. Each has flags, a glyph index,
    // two arguments and an optional transform, and the flags decide the record's size.
    uint32_t at = 10;
    for (;;) {
        uint16_t flags = glyph.u16(at);
        out.emplace_back(at + 2, glyph.u16(at + 2));
        at += 4;
        // Bit 0x0001 makes the two arguments 16-bit values instead of bytes.
        at += (flags & 0x0001) ? 4 : 2;
        if (flags & 0x0008)
            at += 2;
        else if (flags & 0x0040)
            at += 4;
        else if (flags & 0x0080)
            at += 8;
        // Bit 0x0020 says that another record follows.
        if (!(flags & 0x0020))
            break;
        if (out.size() > 0xFFFF)
            throw Error("TTF: invalid composite glyph");
    }
    return out;
}

} // namespace

// Collects the glyphs needed, renumbers them by their position in the list, and rebuilds each
// table that depends on glyph numbers or counts. Tables that do not are copied.
std::string buildTrueTypeSubset(const TrueTypeFont &f, const CodeSet &codes)
{
    // Glyphs of the subset: glyph 0, the codes' glyphs in code order, then the components of
    // the composite glyphs already listed, until no new one appears.
    std::vector<uint16_t> glyphs{0};
    std::unordered_map<uint16_t, uint16_t> newIndex{{0, 0}};
    auto add = [&](uint16_t g) {
        if (g >= f.numGlyphs)
            throw Error("TTF: invalid glyph index " + std::to_string(g));
        // The new index is the list size before the push, so glyphs[newIndex[g]] is g. A glyph
        // already present keeps its first index, and several codes may share it.
        if (newIndex.emplace(g, static_cast<uint16_t>(glyphs.size())).second)
            glyphs.push_back(g);
    };
    std::array<uint16_t, 256> codeGlyph{};
    for (int code = 0; code < 256; ++code) {
        uint16_t g = f.glyphOf(codes[code]);
        // A character map entry beyond the glyph count is treated as unmapped, whereas a component
        // with such an index makes add throw.
        if (g >= f.numGlyphs)
            g = 0;
        add(g);
        codeGlyph[code] = g;
    }
    table(f, "glyf"); // present: checked when the font was read
    auto glyphReader = [&](uint16_t g) {
        return Reader(f.data, f.tables.at("glyf").offset + f.glyphOffsets[g],
                      f.glyphOffsets[g + 1] - f.glyphOffsets[g], "glyf");
    };
    // The list grows while it is walked, so its size is read again each round and components of
    // components are found too. Composites that refer to each other still end, as a listed glyph
    // is not added twice.
    for (size_t i = 0; i < glyphs.size(); ++i)
        for (auto [at, component] : components(glyphReader(glyphs[i])))
            add(component);
    const uint32_t n = static_cast<uint32_t>(glyphs.size());

    // Metrics: trailing glyphs with the advance of the one before share the last metric.
    uint32_t metrics = n;
    // Advances 500, 600, 600, 600 leave 2 metrics: the reader repeats the last stored 600 for the
    // other two glyphs. At least one metric remains.
    while (metrics > 1 && f.advances[glyphs[metrics - 1]] == f.advances[glyphs[metrics - 2]])
        --metrics;

    // The map keeps the tags in byte order, which is the order the table directory needs.
    std::map<std::string, std::string> out;
    // The last three hold data and programs that the copied glyphs' instructions may use; tables
    // the font lacks are left out.
    for (const char *tag : {"name", "OS/2", "cvt ", "fpgm", "prep"}) {
        auto it = f.tables.find(tag);
        if (it != f.tables.end())
            out[tag] = f.data.substr(it->second.offset, it->second.length);
    }

    std::string post;
    // Version 3 of the table carries no glyph names, so no name list has to be renumbered. The
    // result is 32 bytes: the version, 12 bytes from the source or zeros, and 16 zeros.
    put32(post, 0x00030000);
    if (f.tables.count("post")) {
        Reader p = table(f, "post");
        post += p.bytes(4, 12);
    } else {
        post.append(12, '\0');
    }
    post.append(16, '\0');
    out["post"] = post;

    Reader hhea = table(f, "hhea");
    std::string newHhea(hhea.bytes(0, 36));
    // Must equal the number of full entries written to hmtx below.
    set16(newHhea, 34, metrics);
    out["hhea"] = newHhea;

    Reader maxp = table(f, "maxp");
    std::string newMaxp(maxp.bytes(0, maxp.length()));
    set16(newMaxp, 4, n);
    out["maxp"] = newMaxp;

    std::string cmap;
    put16(cmap, 0);
    put16(cmap, 1);
    put16(cmap, 1); // Macintosh
    put16(cmap, 0); // Roman
    // The subtable starts after the 4-byte header and the single 8-byte record.
    put32(cmap, 12);
    // A format 6 subtable is a plain array, here one glyph for each code from 0 to 255. It is
    // keyed by the document's code bytes, not by Unicode characters.
    put16(cmap, 6);
    put16(cmap, 10 + 2 * 256);
    put16(cmap, 0); // language
    put16(cmap, 0); // first code
    put16(cmap, 256);
    for (int code = 0; code < 256; ++code)
        put16(cmap, newIndex.at(codeGlyph[code]));
    out["cmap"] = cmap;

    std::string hmtx;
    for (uint32_t i = 0; i < n; ++i) {
        if (i < metrics)
            put16(hmtx, f.advances[glyphs[i]]);
        // Written for each glyph, including those past the last full metric, which have only this
        // value.
        put16(hmtx, static_cast<uint16_t>(f.leftSideBearings[glyphs[i]]));
    }
    out["hmtx"] = hmtx;

    std::string newGlyf;
    std::vector<uint32_t> offsets;
    for (uint16_t g : glyphs) {
        offsets.push_back(static_cast<uint32_t>(newGlyf.size()));
        Reader r = glyphReader(g);
        std::string body(r.bytes(0, r.length()));
        for (auto [at, component] : components(r))
            set16(body, at, newIndex.at(component));
        newGlyf += body;
        // Padding to 4 bytes also keeps the offsets even, which the halved short format below
        // needs.
        newGlyf.append((4 - newGlyf.size() % 4) % 4, '\0');
    }
    // One offset more than there are glyphs, so that the last glyph's length can be computed.
    offsets.push_back(static_cast<uint32_t>(newGlyf.size()));
    out["glyf"] = newGlyf;

    // The largest offset decides: a glyf table of 131068 bytes halves to 65534 and fits 16 bits,
    // while 131072 gives 65536 and needs the long format.
    bool shortLoca = newGlyf.size() / 2 <= 0xFFFF;
    std::string loca;
    for (uint32_t off : offsets) {
        if (shortLoca)
            put16(loca, off / 2);
        else
            put32(loca, off);
    }
    out["loca"] = loca;

    Reader head = table(f, "head");
    std::string newHead(head.bytes(0, head.length()));
    if (newHead.size() < 54)
        throw Error("TTF: invalid head data");
    // Zeroed so that the directory checksum below is taken without the old adjustment.
    set32(newHead, 8, 0);
    // Has to agree with the width of the loca entries just written.
    set16(newHead, 50, shortLoca ? 0 : 1);
    out["head"] = newHead;

    // The file: table directory sorted by tag, then the tables, each padded to 4 bytes.
    const uint32_t count = static_cast<uint32_t>(out.size());
    // The header wants the largest power of two not above the table count, and its exponent. For
    // 13 tables these are 8 and 3, and the three search fields become 128, 3 and 80.
    uint32_t power = 1, selector = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++selector;
    }
    std::string file;
    put32(file, 0x00010000);
    put16(file, count);
    put16(file, power * 16);
    put16(file, selector);
    put16(file, count * 16 - power * 16);
    uint32_t offset = 12 + 16 * count;
    size_t headOffset = 0;
    for (const auto &[tag, body] : out) {
        file += tag;
        put32(file, tableChecksum(body));
        put32(file, offset);
        // The length is recorded without padding, while the next offset includes it: a 54-byte
        // table is listed as 54 and moves the offset by 56.
        put32(file, static_cast<uint32_t>(body.size()));
        if (tag == "head")
            headOffset = offset;
        offset += static_cast<uint32_t>((body.size() + 3) / 4 * 4);
    }
    // Must follow the same order and padding as the loop above, or the recorded offsets would
    // point elsewhere.
    for (const auto &[tag, body] : out) {
        file += body;
        file.append((4 - body.size() % 4) % 4, '\0');
    }
    // The adjustment field is still zero here, so if the file sums to S, storing the constant
    // minus S makes the total equal the constant, modulo 2^32. This works because the field lies
    // on a 4-byte boundary and counts as one whole word.
    set32(file, headOffset + 8, 0xB1B0AFBA - tableChecksum(file));
    return file;
}

} // namespace kelvo::pdf
