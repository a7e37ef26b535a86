// The column layout: varints, widths, integer and byte columns, views.

#include "archivetest.h"

#include "archive/error.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelvo::archive;
using namespace kelvo::archive::test;
using format::Bytes;
using format::IntColumn;

namespace {

// The tests work upwards through the layers of the format, from single numbers over integer
// columns and structure text to whole views. Lower layers are checked against fixed bytes or by
// encoding and reading back. The view tests place blocks with RawArchive, describe them in a table
// of contents, and read the result with readRootView. Columns and views read from the bytes in
// place, so the string behind them has to live as long as they do.
TEST(Varint, GoldenBytesAndRoundTrip)
{
    // Seven bits go into each byte, high group first, and the high bit marks the last byte. So 300
    // = 2 * 128 + 44 becomes 02, then 0x80 + 0x2c = ac.
    struct Case { uint64_t value; std::string bytes; };
    const Case cases[] = {
        {0, "\x80"}, {60, "\xbc"}, {300, std::string("\x02\xac", 2)}, {127, "\xff"},
        {128, std::string("\x01\x80", 2)}, {0xffffffffull, std::string("\x0f\x7f\x7f\x7f\xff", 5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(varint(c.value), c.bytes);
        format::Cursor cur(bytesOf(c.bytes), 0, c.bytes.size());
        EXPECT_EQ(cur.varint(), c.value);
        // The cursor has to stop right behind the number, or whatever follows it would be misread.
        EXPECT_TRUE(cur.atEnd());
    }
}

TEST(Varint, UnterminatedOrOverlongFails)
{
    // No final byte, more groups than 64 bits can hold, and no bytes at all.
    const std::string cases[] = {std::string("\x01\x02", 2), std::string(12, '\x01') + "\x80",
                                 std::string()};
    for (const std::string &bytes : cases) {
        format::Cursor cur(bytesOf(bytes), 0, bytes.size());
        EXPECT_THROW(cur.varint(), Error);
    }
}

TEST(IntColumn, SmallColumnsAndSigns)
{
    // No width is stored with a column; it follows from the byte and row counts. Four rows in 2
    // bytes are 16 / 4 = 4 bits each. Widths below 8 bits are unsigned, so 0x0b reads as 11, while
    // from 8 bits on values are signed, so 0xff reads as -1. A combination that gives no valid
    // width reads as zeros and does not throw.
    struct Case { const char *name; std::string bytes; uint64_t rows; char order; std::vector<int64_t> want; };
    const Case cases[] = {
        {"one row of 4 bits in 6 bytes", std::string("\x0b\0\0\0\0\0", 6), 1, 'J', {11}},
        {"one row of 2 bits in 5 bytes", std::string("\x03\0\0\0\0", 5), 1, 'J', {3}},
        {"one row of 1 bit in 3 bytes", std::string("\x01\0\0", 3), 1, 'J', {1}},
        {"0xFF as one 8-bit row is -1", "\xff", 1, 'J', {-1}},
        {"8-bit rows sign-extend", "\x7f\x80\x01\xfe", 4, 'J', {127, -128, 1, -2}},
        {"16-bit little-endian", std::string("\x34\x12", 2), 1, 'J', {0x1234}},
        {"16-bit big-endian in L archives", std::string("\x12\x34", 2), 1, 'L', {0x1234}},
        {"16-bit negative", std::string("\xff\xff\x00\x80", 4), 2, 'J', {-1, -32768}},
        {"32-bit big-endian", std::string("\xff\xff\xff\xfe", 4), 1, 'L', {-2}},
        {"64-bit", std::string("\x01\0\0\0\0\0\0\x80", 8), 1, 'J', {int64_t(0x8000000000000001ull)}},
        {"4 bits packed low nibble first", std::string("\x21\x43", 2), 4, 'J', {1, 2, 3, 4}},
        {"1 bit, nine rows", std::string("\x05\x01", 2), 9, 'J', {1, 0, 1, 0, 0, 0, 0, 0, 1}},
        {"no bytes: all zero", "", 5, 'J', {0, 0, 0, 0, 0}},
        {"invalid small size reads zero", std::string("\xff\xff\xff\xff\xff", 5), 3, 'J', {0, 0, 0}},
        {"width 3 reads zero", std::string("\xff\xff\xff", 3), 8, 'J', {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes b = bytesOf(c.bytes);
        IntColumn col(b, {c.bytes.size(), 0}, c.rows, c.order == 'L');
        for (uint64_t r = 0; r < c.rows; ++r)
            EXPECT_EQ(col.get(r), c.want[r]) << "row " << r;
    }
}

TEST(IntColumn, WidthTable)
{
    // rows 1..7 by bytes 0..6 exactly as the layout defines it; -1 is unused.
    const int table[7][7] = {
        {0, 8, 16, 1, 32, 2, 4}, {0, 4, 8, 1, 16, 2, -1}, {0, 2, 4, 8, 1, -1, 16},
        {0, 2, 4, -1, 8, 1, -1}, {0, 1, 2, 4, -1, 8, -1}, {0, 1, 2, 4, -1, -1, 8},
        {0, 1, 2, -1, 4, -1, -1},
    };
    for (int r = 1; r <= 7; ++r)
        for (int s = 0; s <= 6; ++s)
            EXPECT_EQ(format::columnWidth(r, s), table[r - 1][s]) << r << " rows, " << s;
    // From 8 rows or 7 bytes on, the width is simply the bits per row: 8 * 12 / 3 = 32 and 8 * 50
    // / 100 = 4.
    EXPECT_EQ(format::columnWidth(8, 8), 8);
    EXPECT_EQ(format::columnWidth(3, 12), 32);
    EXPECT_EQ(format::columnWidth(100, 50), 4);
}

TEST(IntColumn, EncoderRoundTripsEveryWidthAndRowCount)
{
    std::mt19937 rng(7);
    // One range for each width: 0, 1, 2, 4, 8, 16, 32 and 64 bits.
    const std::vector<std::pair<int64_t, int64_t>> ranges = {
        {0, 0}, {0, 1}, {0, 3}, {0, 15}, {-128, 127}, {-32768, 32767},
        {INT32_MIN, INT32_MAX}, {INT64_MIN / 2, INT64_MAX / 2}};
    for (char order : {'J', 'L'})
        for (const auto &[lo, hi] : ranges)
            for (uint64_t rows = 1; rows <= 300; rows += rows < 20 ? 1 : 37) {
                std::vector<int64_t> values(rows);
                std::uniform_int_distribution<int64_t> dist(lo, hi);
                for (auto &v : values)
                    v = dist(rng);
                // Random values could all turn out small, and the encoder would then choose a
                // narrower width than the one under test.
                values[0] = hi; // make sure the width is the one the range needs
                const std::string bytes = format::encodeIntColumn(values, order == 'L');
                IntColumn col(bytesOf(bytes), {bytes.size(), 0}, rows, order == 'L');
                for (uint64_t r = 0; r < rows; ++r)
                    ASSERT_EQ(col.get(r), values[r]) << rows << " rows, [" << lo << "," << hi
                                                     << "], row " << r << " " << order;
            }
}

TEST(IntColumn, EncoderUsesTheOddSmallSizes)
{
    EXPECT_EQ(format::encodeIntColumn({11}, false).size(), 6u); // 4 bits
    EXPECT_EQ(format::encodeIntColumn({3}, false).size(), 5u);  // 2 bits
    EXPECT_EQ(format::encodeIntColumn({1}, false).size(), 3u);  // 1 bit
    EXPECT_EQ(format::encodeIntColumn({-1}, false), "\xff");
    // A column of zeros takes no bytes, and the reader gives 0 for its rows.
    EXPECT_EQ(format::encodeIntColumn({0, 0, 0}, false), "");
}

TEST(IntColumn, RunCodedZeroOneColumns)
{
    // The pairs are half-open row ranges that read 1; other rows must read 0. A code is k zeros
    // followed by a number of k + 1 bits. In the first case b2 80 is 1, 011, 00101 and a rest:
    // rows 0 to 2 are ones, rows 3 to 7 zeros, and the rows after the unfinished code read 0.
    struct Case { const char *name; std::string bytes; uint64_t rows; std::vector<std::pair<uint64_t, uint64_t>> ones; };
    const Case cases[] = {
        // bit 7 = 1: first run of ones; codes 011 (3) and 00101 (5), then an incomplete code.
        {"ones first", std::string("\xb2\x80", 2), 200, {{0, 3}}},
        // first run of zeros: codes 1 (one zero) and 1 (one one).
        {"zeros first", "\x60", 128, {{1, 2}}},
        // codes 1 (one one), 1 (one zero), 00000000100000000 (256 ones, clipped at the end).
        {"run past the end is clipped", std::string("\xe0\x10\x00", 3), 256,
         {{0, 1}, {2, 256}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 200 rows of 1 bit would need 25 bytes. A column with only 2 bytes is far below that,
        // which marks it as coded in runs.
        ASSERT_TRUE(format::isRunCoded(c.rows, c.bytes.size()));
        IntColumn col(bytesOf(c.bytes), {c.bytes.size(), 0}, c.rows, false);
        for (uint64_t r = 0; r < c.rows; ++r) {
            int want = 0;
            for (const auto &[a, b] : c.ones)
                if (r >= a && r < b)
                    want = 1;
            ASSERT_EQ(col.get(r), want) << "row " << r;
        }
    }
}

TEST(Structure, ParsesAndFormats)
{
    const std::string text = "dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]";
    const format::Structure s = format::parseStructure(text);
    ASSERT_EQ(s.size(), 1u);
    // A field with brackets has type V without saying so.
    EXPECT_EQ(s[0].type, 'V');
    EXPECT_EQ(s[0].fields.size(), 3u);
    EXPECT_EQ(s[0].fields[2].fields[3].type, 'B');
    EXPECT_EQ(format::formatStructure(s), text);
    EXPECT_EQ(format::parseStructure("a,b:I")[0].type, 'S'); // a bare name is a string
    // A plain V has no fields in the text; each nested view then brings its own structure, as the
    // View tests show.
    EXPECT_EQ(format::parseStructure("v:V")[0].hasStructure, false);
}

TEST(Structure, InvalidTextFails)
{
    const char *cases[] = {"a:X", "a[b:I", "a]b", ":I", "a:", "a,,b", "a[b:I]]", "a[b:I]x"};
    for (const char *c : cases)
        EXPECT_THROW(format::parseStructure(c), Error) << c;
    // The brackets balance, so it is the depth alone that gets this text refused.
    std::string deep;
    for (int i = 0; i < 50; ++i)
        deep += "a[";
    deep += "b:I" + std::string(50, ']');
    EXPECT_THROW(format::parseStructure(deep), Error);
}

// A table of contents with three rows of every column kind: memo items, a run of back-to-back
// items, a float column and a nested view that carries its own structure.
TEST(View, EveryColumnKind)
{
    for (char order : {'J', 'L'}) {
        SCOPED_TRACE(order);
        RawArchive raw(order);
        std::string cols;
        // s:S  items "ab", (memo) "memo", "c"
        cols += raw.ref(std::string("ab\0c\0", 5));
        // The sizes include the terminators. Row 1 has size 0 because its value comes from the
        // memo item below.
        cols += raw.ref(format::encodeIntColumn({3, 0, 2}, order == 'L'));
        const uint64_t memoPos = raw.put(std::string("memo\0", 5));
        // One memo item: skip 1 row, then 5 bytes at memoPos. It therefore replaces the value of
        // row 1.
        cols += raw.ref(varint(1) + varint(5) + varint(memoPos));
        // b:B  all empty
        cols += varint(0) + varint(0);
        // i:I
        cols += raw.ref(format::encodeIntColumn({-5, 1000, 7}, order == 'L'));
        // f:F
        std::string floats;
        // The raw bits of each float are written in the archive's byte order, high byte first for
        // L.
        for (float f : {1.5f, -2.0f, 0.25f}) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            for (int i = 0; i < 4; ++i)
                floats.push_back(char(u >> (order == 'L' ? 8 * (3 - i) : 8 * i)));
        }
        cols += raw.ref(floats);
        // v:V  three nested views, each with its own structure "x:I" and one row
        std::string nested;
        // The views follow each other without any positions, so the third can be found only after
        // the first two have been read to their exact ends.
        for (int64_t x : {10, 20, 30})
            nested += varint(0) + varint(3) + "x:I" + varint(1)
                      + raw.ref(format::encodeIntColumn({x}, order == 'L'));
        cols += raw.ref(nested);

        const std::string t = toc("s:S,b:B,i:I,f:F,v:V", 3, cols);
        const std::string bytes = raw.finish(t);
        const auto loc = locateArchive(bytesOf(bytes));
        ASSERT_TRUE(loc);
        // The table of contents is the last block before the 16-byte tail.
        const uint64_t tocPos = bytes.size() - 16 - t.size();
        const format::View v = format::readRootView(bytesOf(bytes), {t.size(), tocPos}, order == 'L');
        ASSERT_EQ(v.rows, 3u);
        const auto &s = v.columns[0].blobs;
        EXPECT_EQ(s.get(0), "ab");
        EXPECT_EQ(s.get(1), "memo");
        EXPECT_EQ(s.get(2), "c");
        EXPECT_EQ(v.columns[1].blobs.get(1), "");
        EXPECT_EQ(v.columns[2].ints.get(0), -5);
        EXPECT_EQ(v.columns[2].ints.get(1), 1000);
        EXPECT_EQ(v.columns[3].ints.getFloat(0), 1.5);
        EXPECT_EQ(v.columns[3].ints.getFloat(1), -2.0);
        ASSERT_EQ(v.columns[4].views.size(), 3u);
        EXPECT_EQ(v.columns[4].views[2].columns[0].ints.get(0), 30);
        // The outer text says only "v:V", so the name "x" has to come from the structure stored in
        // the nested views.
        EXPECT_EQ(v.nestedStructure(4)->at(0).name, "x");
    }
}

// Views whose nested views carry their own structure ("v:V") can nest without any bound in
// the structure text; the reader stops at a fixed depth.
TEST(View, SelfDescribedNestingIsBounded)
{
    auto nestedArchive = [](int depth) {
        RawArchive raw;
        // The innermost view: one row of "x:I" with the value 7.
        std::string inner = varint(0) + varint(3) + "x:I" + varint(1)
                            + raw.ref(format::encodeIntColumn({7}, false));
        // Each round wraps the view in another one with a single row. The text stays "v:V" at each
        // level, so the limit on structure text cannot catch this.
        for (int i = 0; i < depth; ++i)
            inner = varint(0) + varint(3) + "v:V" + varint(1) + raw.ref(inner);
        const std::string t = toc("v:V", 1, raw.ref(inner));
        // The length of the table of contents goes along because read needs it to find where that
        // table starts.
        return std::make_pair(raw.finish(t), t.size());
    };
    auto read = [](const std::pair<std::string, size_t> &a) {
        const uint64_t tocPos = a.first.size() - 16 - a.second;
        return format::readRootView(bytesOf(a.first), {a.second, tocPos}, false);
    };
    // With the root and the innermost view added, this makes kMaxDepth views in all.
    const auto bytes = nestedArchive(format::kMaxDepth - 2); // the view reads these in place
    const format::View ok = read(bytes);
    const format::View *v = &ok;
    // Follows the single row down until a column is no longer a view; at() throws if a level was
    // left empty.
    while (v->columns[0].type == 'V')
        v = &v->columns[0].views.at(0);
    EXPECT_EQ(v->columns[0].ints.get(0), 7);
    EXPECT_THROW(read(nestedArchive(format::kMaxDepth + 1)), Error);
    EXPECT_THROW(read(nestedArchive(200)), Error);
}

} // namespace
