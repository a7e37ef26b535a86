#pragma once

// The column-database layout the application archive is stored in: varints, structure
// descriptions, integer and byte columns, and views (tables of rows whose columns may hold
// nested views). Everything reads in place from the archive bytes; every size, position, row
// count and nesting level is checked against the archive before use, so that a malformed or
// hostile archive ends in kelvo::archive::Error (EINVAL) and never in a crash.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::archive::format {

using Bytes = std::span<const uint8_t>;

// Deepest nesting of views accepted. The archive schema needs two levels.
constexpr int kMaxDepth = 8;

// Sequential reader over [pos, end) of the archive bytes.
class Cursor
{
public:
    Cursor(Bytes data, uint64_t pos, uint64_t end);

    // A big-endian base-128 number: every byte but the last has its top bit clear.
    uint64_t varint();
    std::string_view take(uint64_t n);
    bool atEnd() const { return m_pos >= m_end; }
    uint64_t pos() const { return m_pos; }

private:
    Bytes m_data;
    uint64_t m_pos;
    uint64_t m_end;
};

void appendVarint(std::string &out, uint64_t value);

// One column of a structure description.
struct Field
{
    std::string name;
    char type = 'S';           // I L F D S B V
    bool hasStructure = false; // a V column whose structure is given between brackets
    std::vector<Field> fields; // that structure
};
using Structure = std::vector<Field>;

// "dirs[name:S,parent:I]" and the like. Throws on an invalid description.
Structure parseStructure(std::string_view text);
std::string formatStructure(const Structure &structure);

// The bit width of an integer column of `rows` values stored in `size` bytes, or -1 when the
// combination is not one the layout defines (such a column reads as all zero).
int columnWidth(uint64_t rows, uint64_t size);

// The bytes of an integer column in the narrowest width that holds the values (0, 1, 2 and 4
// bits unsigned, 8 to 64 bits signed) and the fewest bytes from which the reader derives it.
std::string encodeIntColumn(const std::vector<int64_t> &values, bool bigEndian);

// Whether an integer column of these dimensions holds alternating runs of 0 and 1.
bool isRunCoded(uint64_t rows, uint64_t size);

// A stretch of the archive: `size` bytes at `pos`.
struct Ref
{
    uint64_t size = 0;
    uint64_t pos = 0;
};

class IntColumn
{
public:
    IntColumn() = default;
    IntColumn(Bytes archive, Ref ref, uint64_t rows, bool bigEndian);

    uint64_t rows() const { return m_rows; }
    int width() const { return m_width; }
    // The value of a row (sign-extended at 8 and 16 bits, two's complement at 32 and 64).
    int64_t get(uint64_t row) const;
    // The stored bits of a row, for F and D columns.
    uint64_t bits(uint64_t row) const;
    double getFloat(uint64_t row) const;

private:
    const uint8_t *m_data = nullptr;
    uint64_t m_rows = 0;
    int m_width = 0; // 0 also for invalid widths: every value reads as 0
    bool m_bigEndian = false;
    bool m_runCoded = false;
    std::vector<uint32_t> m_runStarts; // first row of each run after the first
    bool m_firstRunOnes = false;
};

// An S or B column. S items end with a zero byte that is not part of the value.
class BlobColumn
{
public:
    BlobColumn() = default;
    // Reads the column description (data, sizes and memo references) at the cursor.
    BlobColumn(Bytes archive, Cursor &description, uint64_t rows, bool bigEndian, bool isString);

    uint64_t rows() const { return m_rows; }
    std::string_view get(uint64_t row) const;

private:
    Bytes m_archive;
    uint64_t m_rows = 0;
    bool m_string = false;
    Ref m_data;
    IntColumn m_sizes;
    std::vector<uint64_t> m_checkpoints;          // offset into m_data of every 32nd row
    std::vector<std::pair<uint64_t, Ref>> m_memo; // (row, item) sorted by row
};

struct View;

struct Column
{
    char type = 'I';
    IntColumn ints;          // I L F D
    BlobColumn blobs;        // S B
    std::vector<View> views; // V: one view per row
};

struct View
{
    std::shared_ptr<const Structure> structure;
    uint64_t rows = 0;
    std::vector<Column> columns; // parallel to *structure; empty when rows == 0

    // Index of the column with this name and type, or -1.
    int columnIndex(std::string_view name, char type) const;
    // The nested structure of a V column (given between brackets, or by the nested views).
    std::shared_ptr<const Structure> nestedStructure(int column) const;
};

// Reads the root view from its description at [pos, pos + size): the description carries
// its own structure. The rows of every view and of every S and B column count against a
// budget of four per archive byte (a genuine archive spends at least a byte per row on names),
// which bounds the reader's memory and time by the archive's size.
View readRootView(Bytes archive, Ref toc, bool bigEndian);

} // namespace kelvo::archive::format
