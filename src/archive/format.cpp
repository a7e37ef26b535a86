/*
 * Reads a column-oriented archive in place and encodes numbers and integer columns for the same
 * layout. readRootView() sets a Cursor on the table of contents; Reader::view() and
 * Reader::column() then call each other down the nesting, moving cursors through the descriptions
 * while the references found there point at column bytes elsewhere. One Reader holds the row
 * budget that all nesting levels draw on. The finished columns keep pointers into the archive
 * bytes, not copies, so those bytes must outlive the View.
 */
#include "archive/format.h"

#include "archive/error.h"

#include <algorithm>
#include <cstring>

namespace kelvo::archive::format {

namespace {

// Compares the size with what is left after pos instead of adding the two, because pos + size
// could wrap around 64 bits and pass.
bool fits(Bytes archive, Ref ref)
{
    return ref.pos <= archive.size() && ref.size <= archive.size() - ref.pos;
}

Ref readRef(Cursor &c, Bytes archive)
{
    Ref ref;
    ref.size = c.varint();
    // An empty column carries no position, so reading one here would swallow the next number of
    // the description; pos then stays 0.
    if (ref.size > 0)
        ref.pos = c.varint();
    if (!fits(archive, ref))
        throw malformed("column data lies outside the archive");
    return ref;
}

uint64_t loadBytes(const uint8_t *p, int n, bool bigEndian)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        const int shift = bigEndian ? 8 * (n - 1 - i) : 8 * i;
        v |= uint64_t(p[i]) << shift;
    }
    return v;
}

// Elias gamma codes of run lengths, most significant bit first, starting at bit 6 of the first
// byte (bit 7 is the value of the first run).
class BitReader
{
public:
    BitReader(const uint8_t *data, uint64_t size) : m_data(data), m_bits(size * 8), m_next(1) {}
    bool more() const { return m_next < m_bits; }
    int bit()
    {
        const uint64_t i = m_next++;
        return (m_data[i / 8] >> (7 - i % 8)) & 1;
    }
    // Returns 0 when the code is incomplete or longer than any row count can be.
    uint64_t gamma()
    {
        // Counts the zeros before the first 1, then reads as many bits after it: 00101 has two
        // zeros and gives binary 101, a run of 5. A complete code is at least 1, which leaves 0
        // free to mean failure.
        int zeros = 0;
        for (;;) {
            if (!more())
                return 0;
            if (bit() == 1)
                break;
            if (++zeros > 40)
                return 0;
        }
        // Checked before the loop because bit() itself does not test for the end of the data.
        if (m_bits - m_next < uint64_t(zeros))
            return 0;
        uint64_t v = 1;
        for (int i = 0; i < zeros; ++i)
            v = (v << 1) | uint64_t(bit());
        return v;
    }

private:
    const uint8_t *m_data;
    uint64_t m_bits;
    uint64_t m_next;
};

// State shared by the mutual recursion of view() and column(). The budget is not refilled on
// return, so many small nested tables are limited by the same sum as a single large one.
struct Reader
{
    Bytes archive;
    bool bigEndian;
    uint64_t budget;

    void charge(uint64_t rows)
    {
        if (rows > budget)
            throw malformed("more rows than the archive can hold");
        budget -= rows;
    }

    View view(Cursor &c, std::shared_ptr<const Structure> structure, int depth);
    void column(Cursor &c, View &v, const Field &field, Column &col, int depth);
};

View Reader::view(Cursor &c, std::shared_ptr<const Structure> structure, int depth)
{
    if (depth > kMaxDepth)
        throw malformed("views nested too deeply");
    c.varint(); // unused
    // No structure is passed for the root or for a V column declared without brackets; the
    // description then holds its length and text at this point.
    if (!structure) {
        const uint64_t n = c.varint();
        structure = std::make_shared<const Structure>(parseStructure(c.take(n)));
    }
    View v;
    // Set before the early return below, so that a table without rows still tells its structure to
    // nestedStructure().
    v.structure = structure;
    v.rows = c.varint();
    charge(v.rows);
    if (v.rows == 0)
        return v;
    v.columns.resize(structure->size());
    for (size_t i = 0; i < structure->size(); ++i)
        column(c, v, (*structure)[i], v.columns[i], depth);
    return v;
}

void Reader::column(Cursor &c, View &v, const Field &field, Column &col, int depth)
{
    col.type = field.type;
    switch (field.type) {
    case 'S':
    case 'B':
        // Charged on top of the rows of the view, and ahead of the constructor because that walks
        // the rows to add up item sizes.
        charge(v.rows);
        col.blobs = BlobColumn(archive, c, v.rows, bigEndian, field.type == 'S');
        break;
    case 'V': {
        const Ref block = readRef(c, archive);
        // The sum cannot wrap because readRef() has checked the block. The nested descriptions lie
        // back to back in it, so one cursor serves all rows in turn.
        Cursor nested(archive, block.pos, block.pos + block.size);
        std::shared_ptr<const Structure> sub;
        if (field.hasStructure)
            sub = std::make_shared<const Structure>(field.fields);
        // Each nested description takes at least two bytes, so the block bounds the count
        // before anything is allocated for it.
        if (v.rows > block.size / 2)
            throw malformed("nested views lie outside their block");
        col.views.reserve(v.rows);
        for (uint64_t r = 0; r < v.rows; ++r)
            col.views.push_back(view(nested, sub, depth + 1));
        break;
    }
    default: {
        const Ref ref = readRef(c, archive);
        col.ints = IntColumn(archive, ref, v.rows, bigEndian);
        const int w = col.ints.width();
        if ((field.type == 'F' && w != 0 && w != 32) || (field.type == 'D' && w != 0 && w != 64))
            throw malformed("floating-point column of the wrong width");
        break;
    }
    }
}

// Parses comma-separated fields from text[i] up to the end or an unmatched ']', which is left for
// the caller. In "dirs[name:S,parent:I]" the inner call stops at the bracket, and the outer one
// checks and skips it. A comma must be followed by another name, since an empty one throws.
void parseFields(std::string_view text, size_t &i, Structure &out, int depth)
{
    if (depth > kMaxDepth)
        throw malformed("structure nested too deeply");
    for (;;) {
        Field f;
        const size_t start = i;
        while (i < text.size() && text[i] != ',' && text[i] != ':' && text[i] != '['
               && text[i] != ']')
            ++i;
        f.name = std::string(text.substr(start, i - start));
        if (f.name.empty())
            throw malformed("column without a name in the structure");
        if (i < text.size() && text[i] == ':') {
            if (i + 1 >= text.size())
                throw malformed("column without a type in the structure");
            f.type = text[i + 1];
            // strchr() also finds the terminating zero of its string, hence the separate test for
            // a zero character.
            if (!std::strchr("ILFDSBV", f.type) || f.type == '\0')
                throw malformed(std::string("unknown column type ") + f.type);
            i += 2;
        } else if (i < text.size() && text[i] == '[') {
            f.type = 'V';
            f.hasStructure = true;
            ++i;
            if (i < text.size() && text[i] == ']')
                ++i; // an empty nested structure
            else {
                parseFields(text, i, f.fields, depth + 1);
                if (i >= text.size() || text[i] != ']')
                    throw malformed("unbalanced brackets in the structure");
                ++i;
            }
        }
        out.push_back(std::move(f));
        if (i >= text.size() || text[i] == ']')
            return;
        if (text[i] != ',')
            throw malformed("unexpected character in the structure");
        ++i;
    }
}

} // namespace

Cursor::Cursor(Bytes data, uint64_t pos, uint64_t end)
    : m_data(data), m_pos(pos), m_end(std::min<uint64_t>(end, data.size()))
{
}

uint64_t Cursor::varint()
{
    uint64_t v = 0;
    for (int n = 0;; ++n) {
        if (m_pos >= m_end)
            throw malformed("description ends inside a number");
        // Nine groups of seven bits make 63, so the shift below cannot push bits out of the
        // result.
        if (n >= 9)
            throw malformed("number too large");
        const uint8_t b = m_data[m_pos++];
        // 300 is stored as 02 AC: the 2 moves up seven bits to make 256, then the low bits of AC
        // add 44 and its top bit ends the number.
        v = (v << 7) | (b & 0x7f);
        if (b & 0x80)
            return v;
    }
}

std::string_view Cursor::take(uint64_t n)
{
    if (n > m_end - m_pos)
        throw malformed("description ends early");
    std::string_view s(reinterpret_cast<const char *>(m_data.data()) + m_pos, n);
    m_pos += n;
    return s;
}

// Collects groups of seven bits from the lowest up, then emits them in reverse, so that the lowest
// group comes last and carries the end mark. Ten bytes are enough for 64 bits.
void appendVarint(std::string &out, uint64_t value)
{
    char buf[10];
    int n = 0;
    buf[n++] = char(0x80 | (value & 0x7f));
    while (value >>= 7)
        buf[n++] = char(value & 0x7f);
    while (n > 0)
        out.push_back(buf[--n]);
}

Structure parseStructure(std::string_view text)
{
    Structure out;
    if (text.empty())
        return out;
    size_t i = 0;
    parseFields(text, i, out, 0);
    // parseFields() also stops at a ']', which at this outer level has no opening bracket.
    if (i != text.size())
        throw malformed("unbalanced brackets in the structure");
    return out;
}

std::string formatStructure(const Structure &structure)
{
    std::string out;
    for (const Field &f : structure) {
        if (!out.empty())
            out += ',';
        out += f.name;
        if (f.hasStructure)
            out += '[' + formatStructure(f.fields) + ']';
        else
            out += std::string(":") + f.type;
    }
    return out;
}

int columnWidth(uint64_t rows, uint64_t size)
{
    if (rows == 0)
        return 0;
    if (rows > 7 || size > 6) {
        // Rounding down drops the padding of the last byte: 10 rows of 1 bit take 2 bytes, and 16
        // / 10 gives 1.
        const uint64_t w = size * 8 / rows;
        switch (w) {
        case 0: case 1: case 2: case 4: case 8: case 16: case 32: case 64:
            return int(w);
        default:
            return -1;
        }
    }
    // Small columns: rows 1..7 by bytes 0..6; -1 marks combinations that are not used.
    static constexpr int8_t kSmall[7][7] = {
        {0, 8, 16, 1, 32, 2, 4},
        {0, 4, 8, 1, 16, 2, -1},
        {0, 2, 4, 8, 1, -1, 16},
        {0, 2, 4, -1, 8, 1, -1},
        {0, 1, 2, 4, -1, 8, -1},
        {0, 1, 2, 4, -1, -1, 8},
        {0, 1, 2, -1, 4, -1, -1},
    };
    // Byte counts larger than the values need tell the widths apart: 3 rows in 1 byte have 2 bits
    // each, while 3 rows of 1 bit are stored in 4 bytes.
    return kSmall[rows - 1][size];
}

bool isRunCoded(uint64_t rows, uint64_t size)
{
    // Plain columns with a width above 0 need at least one bit per row, so fewer bytes mean runs:
    // 128 rows in 16 bytes are plain bits, in 15 bytes runs.
    return rows >= 128 && size > 0 && size < rows / 8;
}

IntColumn::IntColumn(Bytes archive, Ref ref, uint64_t rows, bool bigEndian)
    : m_rows(rows), m_bigEndian(bigEndian)
{
    if (!fits(archive, ref))
        throw malformed("column data lies outside the archive");
    m_data = archive.data() + ref.pos;
    if (isRunCoded(rows, ref.size)) {
        // Rows after the last complete code are 0, as are rows of a run past the last row.
        m_runCoded = true;
        m_firstRunOnes = (m_data[0] & 0x80) != 0;
        BitReader bits(m_data, ref.size);
        uint64_t row = 0;
        bool ones = m_firstRunOnes;
        while (row < rows && bits.more()) {
            const uint64_t len = bits.gamma();
            if (len == 0)
                break;
            row = len > rows - row ? rows : row + len;
            if (row < rows)
                m_runStarts.push_back(uint32_t(row));
            ones = !ones;
        }
        // Here ones is the value the next run would have. If it is 1, another start at the same
        // row cancels the last flip: a first run of 5 zeros with no further code gives the starts
        // 5 and 5, so rows from 5 on flip twice and read 0.
        if (ones && row < rows)
            m_runStarts.push_back(uint32_t(row)); // the rest are zeros
        return;
    }
    m_width = std::max(0, columnWidth(rows, ref.size));
}

uint64_t IntColumn::bits(uint64_t row) const
{
    if (row >= m_rows)
        return 0;
    if (m_runCoded) {
        // The value flips at every run start up to and including this row.
        const size_t flips = size_t(
            std::upper_bound(m_runStarts.begin(), m_runStarts.end(), row) - m_runStarts.begin());
        // With a first run of zeros and starts 5 and 9, row 7 has one flip and reads 1, while row
        // 9 has two and reads 0.
        return (m_firstRunOnes ? 1u : 0u) ^ (flips & 1u);
    }
    switch (m_width) {
    case 0:
        return 0;
    case 1: case 2: case 4: {
        // Values are packed from the low bits up: at width 2, row 5 begins at bit 10, which is bit
        // 2 of byte 1. These widths divide 8, so no value straddles two bytes.
        const uint64_t bit = row * uint64_t(m_width);
        return (m_data[bit / 8] >> (bit % 8)) & ((1u << m_width) - 1);
    }
    case 8:
        return m_data[row];
    default:
        return loadBytes(m_data + row * uint64_t(m_width / 8), m_width / 8, m_bigEndian);
    }
}

int64_t IntColumn::get(uint64_t row) const
{
    const uint64_t v = bits(row);
    switch (m_runCoded ? 0 : m_width) {
    case 8: return int8_t(v);
    case 16: return int16_t(v);
    case 32: return int32_t(v);
    case 64: return int64_t(v);
    default: return int64_t(v);
    }
}

double IntColumn::getFloat(uint64_t row) const
{
    const uint64_t v = bits(row);
    if (m_width == 32) {
        float f;
        const uint32_t u = uint32_t(v);
        std::memcpy(&f, &u, 4);
        return f;
    }
    if (m_width == 64) {
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    return 0.0;
}

BlobColumn::BlobColumn(Bytes archive, Cursor &c, uint64_t rows, bool bigEndian, bool isString)
    : m_archive(archive), m_rows(rows), m_string(isString)
{
    // The references come in the order data, sizes, memo; the sizes are left out when there is no
    // data.
    m_data = readRef(c, archive);
    if (m_data.size > 0) {
        m_sizes = IntColumn(archive, readRef(c, archive), rows, bigEndian);
        m_checkpoints.reserve(rows / 32 + 1);
        uint64_t at = 0;
        for (uint64_t r = 0; r < rows; ++r) {
            if (r % 32 == 0)
                m_checkpoints.push_back(at);
            const int64_t s = m_sizes.get(r);
            // The offset never exceeds the data size, so the subtraction cannot wrap. get() relies
            // on this check when it adds the sizes again without testing.
            if (s < 0 || uint64_t(s) > m_data.size - at)
                throw malformed("items overrun their column data");
            at += uint64_t(s);
        }
    }
    const Ref memo = readRef(c, archive);
    Cursor m(archive, memo.pos, memo.pos + memo.size);
    uint64_t next = 0; // first row the next memo item may describe
    while (!m.atEnd()) {
        // Counts the rows passed over since the previous memo item: skips of 2 and 0 describe rows
        // 2 and 3. Rows thus strictly increase, as the binary search in get() requires.
        const uint64_t skip = m.varint();
        Ref item;
        item.size = m.varint();
        if (item.size > 0)
            item.pos = m.varint();
        if (next >= rows || skip >= rows - next)
            throw malformed("memo item past the last row");
        if (!fits(archive, item))
            throw malformed("memo item lies outside the archive");
        m_memo.emplace_back(next + skip, item);
        next += skip + 1;
    }
}

std::string_view BlobColumn::get(uint64_t row) const
{
    if (row >= m_rows)
        return {};
    Ref item;
    auto it = std::lower_bound(m_memo.begin(), m_memo.end(), row,
                               [](const auto &e, uint64_t r) { return e.first < r; });
    if (it != m_memo.end() && it->first == row) {
        item = it->second;
    } else if (!m_checkpoints.empty()) {
        // Adds at most 31 sizes: row 70 starts from checkpoint 2, the offset of row 64, and adds
        // the sizes of rows 64 to 69.
        uint64_t at = m_checkpoints[row / 32];
        for (uint64_t r = row & ~uint64_t(31); r < row; ++r)
            at += uint64_t(m_sizes.get(r));
        item = {uint64_t(m_sizes.get(row)), m_data.pos + at};
    }
    std::string_view s(reinterpret_cast<const char *>(m_archive.data()) + item.pos, item.size);
    if (m_string && !s.empty() && s.back() == '\0')
        s.remove_suffix(1);
    return s;
}

int View::columnIndex(std::string_view name, char type) const
{
    if (!structure)
        return -1;
    for (size_t i = 0; i < structure->size(); ++i)
        if ((*structure)[i].name == name && (*structure)[i].type == type)
            return int(i);
    return -1;
}

std::shared_ptr<const Structure> View::nestedStructure(int column) const
{
    // The structure comes from the first row's view, so a column without rows gives null even
    // where its field has a structure.
    if (column < 0 || size_t(column) >= columns.size() || columns[column].views.empty())
        return {};
    return columns[column].views.front().structure;
}

namespace {

// Both bounds start at 0, so an empty column gets width 0. From 8 bits up the values are signed,
// which is why 200 needs 16 bits.
int neededWidth(const std::vector<int64_t> &values)
{
    int64_t lo = 0, hi = 0;
    for (int64_t v : values) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (lo >= 0 && hi <= 15)
        return hi == 0 ? 0 : hi == 1 ? 1 : hi <= 3 ? 2 : 4;
    if (lo >= -128 && hi <= 127)
        return 8;
    if (lo >= -32768 && hi <= 32767)
        return 16;
    if (lo >= INT32_MIN && hi <= INT32_MAX)
        return 32;
    return 64;
}

} // namespace

std::string encodeIntColumn(const std::vector<int64_t> &values, bool bigEndian)
{
    const uint64_t rows = values.size();
    const int w = neededWidth(values);
    uint64_t size = (rows * uint64_t(w) + 7) / 8;
    // Up to seven rows, the size must be one that columnWidth() maps back to w: three 1-bit values
    // would fit 1 byte but get 4. Widths not found there, such as for seven 8-bit values, keep the
    // plain size, which is then above 6 bytes.
    for (uint64_t s = 0; s <= 6; ++s)
        if (rows > 0 && rows <= 7 && format::columnWidth(rows, s) == w) {
            size = s;
            break;
        }
    std::string out(size, '\0');
    for (uint64_t r = 0; r < rows; ++r) {
        const uint64_t v = uint64_t(values[r]);
        if (w > 0 && w < 8) {
            const uint64_t bit = r * uint64_t(w);
            out[bit / 8] = char(uint8_t(out[bit / 8]) | uint8_t(v << (bit % 8)));
        } else if (w >= 8) {
            const int n = w / 8;
            for (int i = 0; i < n; ++i) {
                const int shift = bigEndian && n > 1 ? 8 * (n - 1 - i) : 8 * i;
                out[r * n + i] = char((v >> shift) & 0xff);
            }
        }
    }
    return out;
}

View readRootView(Bytes archive, Ref toc, bool bigEndian)
{
    if (!fits(archive, toc))
        throw malformed("table of contents lies outside the archive");
    // A 1000-byte archive may thus spend 4064 rows in total.
    Reader reader{archive, bigEndian, 4 * uint64_t(archive.size()) + 64};
    Cursor c(archive, toc.pos, toc.pos + toc.size);
    return reader.view(c, nullptr, 0);
}

} // namespace kelvo::archive::format
