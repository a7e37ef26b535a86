/*
 * Cuts two files into chunks along a list of change blocks and joins them again by one Selection
 * per block. In both chunk lists the even positions hold the stretches around the blocks and the
 * odd ones the blocks, so position 2n + 1 is block n. Each line in a chunk ends in LF, even one
 * without a line end in its file; that fact lives only in the unterminated flags, from which
 * endsWithoutLineEnd works out how the merged text ends. outputBytes applies the line ends last.
 */
#include "merge/core/mergedata.h"

#include "engine/textreader.h"
#include "merge/core/conflictcheck.h"

namespace kelvo::merge {

namespace {

// The "binary" channel encoding gives every byte as the character of its value, in UTF-8;
// this turns such text back into the bytes.
void appendBytes(std::string &out, std::string_view latin1Utf8)
{
    for (size_t i = 0; i < latin1Utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(latin1Utf8[i]);
        if (c < 0x80 || i + 1 >= latin1Utf8.size()) {
            out.push_back(static_cast<char>(c));
        } else {
            const unsigned char next = static_cast<unsigned char>(latin1Utf8[++i]);
            // Byte 0xE9 arrives as C3 A9: the low two bits of C3 give C0, the low six of A9 give
            // 29, together E9.
            out.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
        }
    }
}

engine::ChannelOptions bytesChannel(bool gz)
{
    engine::ChannelOptions o;
    o.encoding = "binary";
    o.gz = gz;
    return o;
}

} // namespace

FileLines readFileLines(const std::string &path, bool gz)
{
    // nextLine removes terminators, so the lines alone cannot show whether the last one had any;
    // hence the second reading below.
    FileLines out;
    {
        engine::TextReader in(path, bytesChannel(gz));
        std::string_view line;
        while (in.nextLine(line)) {
            out.lines.emplace_back();
            appendBytes(out.lines.back(), line);
        }
    }
    // The same text in pieces, for its last character only.
    engine::TextReader in(path, bytesChannel(gz));
    std::string piece;
    // Starts as LF so that an empty file does not count as unterminated.
    char last = '\n';
    while (in.nextChunk(piece))
        if (!piece.empty())
            last = piece.back();
    out.unterminated = !out.lines.empty() && last != '\n';
    return out;
}

FileLines splitText(const std::string &text)
{
    FileLines out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            out.lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) {
        out.lines.push_back(text.substr(start));
        out.unterminated = true;
    }
    return out;
}

MergeData collectMergeData(const FileLines &left, const FileLines &right,
                           const std::vector<session::ChangeRecord> &changes,
                           const AncestorInfo *info)
{
    MergeData data;
    data.leftUnterminated = left.unterminated;
    data.rightUnterminated = right.unterminated;
    size_t doneLeft = 0, doneRight = 0; // lines read so far
    // Moves done forward and never back, so the changes must come in line order. A target past the
    // file is cut to its end, and one already passed gives an empty chunk.
    auto take = [](const FileLines &f, size_t &done, size_t upTo) {
        std::string chunk;
        upTo = std::min(upTo, f.lines.size());
        for (; done < upTo; ++done)
            chunk.append(f.lines[done]).push_back('\n');
        return chunk;
    };
    for (const session::ChangeRecord &c : changes) {
        // A block without lines on a side stands before its line; otherwise it starts there.
        data.left.push_back(take(left, doneLeft, static_cast<size_t>(std::max(c.line1 - 1, 0))));
        data.right.push_back(take(right, doneRight, static_cast<size_t>(std::max(c.line2 - 1, 0))));
        data.left.push_back(take(left, doneLeft, doneLeft + static_cast<size_t>(c.n1)));
        data.right.push_back(take(right, doneRight, doneRight + static_cast<size_t>(c.n2)));
        MergeBlock block;
        block.change = c;
        block.decision = WhichSide(info, c);
        block.ancestorHelp = ancestorLinesText(block.decision.ancestorLines);
        data.anyConflict = data.anyConflict || block.decision.conflict;
        data.blocks.push_back(std::move(block));
    }
    // Pushed even when empty, which keeps each list at 2 * blocks + 1 chunks.
    data.left.push_back(take(left, doneLeft, left.lines.size()));
    data.right.push_back(take(right, doneRight, right.lines.size()));
    return data;
}

MergeData loadMergeData(const std::string &leftFile, const std::string &rightFile, bool gz,
                        const std::vector<session::ChangeRecord> &changes,
                        const AncestorInfo *info, const std::string &ancestorFile,
                        const std::optional<std::string> &conflictText)
{
    FileLines left = readFileLines(leftFile, gz), right = readFileLines(rightFile, gz);
    // With a conflict text, its own ending replaces what the two files showed, for both sides
    // alike.
    if (conflictText)
        left.unterminated = right.unterminated = conflictEndsUnterminated(*conflictText);
    MergeData data = collectMergeData(left, right, changes, info);
    // Only the flag is wanted; without an ancestor it is not set here, and endsWithoutLineEnd
    // tests for that.
    if (!ancestorFile.empty())
        data.ancestorUnterminated = readFileLines(ancestorFile, gz).unterminated;
    return data;
}

std::vector<Selection> initialSelections(const MergeData &data)
{
    std::vector<Selection> codes;
    for (const MergeBlock &b : data.blocks)
        codes.push_back(b.decision.code);
    return codes;
}

std::string blockText(const MergeData &data, int n, Selection code)
{
    switch (code) {
    case Selection::Left:
        return data.leftBlock(n);
    case Selection::Right:
        return data.rightBlock(n);
    case Selection::LeftRight:
        return data.leftBlock(n) + data.rightBlock(n);
    case Selection::RightLeft:
        return data.rightBlock(n) + data.leftBlock(n);
    }
    return {};
}

std::string mergedText(const MergeData &data, const std::vector<Selection> &codes)
{
    std::string out;
    for (int n = 0; n < data.blockCount(); ++n) {
        out += data.equalBefore(n);
        // at throws std::out_of_range when there are fewer codes than blocks; surplus codes are
        // ignored.
        out += blockText(data, n, codes.at(static_cast<size_t>(n)));
    }
    out += data.equalBefore(data.blockCount());
    return out;
}

// Walks back from the end of the merged text to the last piece that is not empty, and asks whether
// that piece was the unterminated end of its own file.
bool endsWithoutLineEnd(const MergeData &data, const std::vector<Selection> &codes)
{
    // The last chunk with text decides; its position tells whether it ends its side's file.
    auto lastFilled = [](const std::vector<std::string> &chunks) {
        for (size_t i = chunks.size(); i-- > 0;)
            if (!chunks[i].empty())
                return static_cast<int>(i);
        return -1;
    };
    const int leftEnd = lastFilled(data.left), rightEnd = lastFilled(data.right);
    // An equal stretch is the right side's text, and the left side has the same lines.
    auto equalStretch = [&](int chunk) {
        // When both files end in this stretch but differ in the final line end, the side that
        // departs from the ancestor wins. Ancestor and right terminated, left not: the left's form
        // is taken, true. Ancestor and left unterminated, right not: the right's, false.
        if (chunk != leftEnd || chunk != rightEnd || !data.ancestorUnterminated ||
            data.leftUnterminated == data.rightUnterminated)
            return data.rightUnterminated && chunk == rightEnd;
        return data.leftUnterminated != *data.ancestorUnterminated ? data.leftUnterminated
                                                                    : data.rightUnterminated;
    };
    const int last = static_cast<int>(data.right.size()) - 1;
    if (!data.right[static_cast<size_t>(last)].empty())
        return equalStretch(last);
    for (int n = data.blockCount() - 1; n >= 0; --n) {
        const int chunk = 2 * n + 1;
        // The sides of the block's text, last first (true: left).
        std::vector<bool> sides;
        switch (codes.at(static_cast<size_t>(n))) {
        case Selection::Left: sides = {true}; break;
        case Selection::Right: sides = {false}; break;
        case Selection::LeftRight: sides = {false, true}; break;
        case Selection::RightLeft: sides = {true, false}; break;
        }
        // An empty text passes the question on to the other side, then to the stretch before the
        // block. A chunk that is not its file's last filled one had a line end there, so the flag
        // counts only at leftEnd or rightEnd.
        for (bool isLeft : sides) {
            const std::string &text = isLeft ? data.leftBlock(n) : data.rightBlock(n);
            if (text.empty())
                continue;
            return isLeft ? data.leftUnterminated && chunk == leftEnd
                          : data.rightUnterminated && chunk == rightEnd;
        }
        if (!data.equalBefore(n).empty())
            return equalStretch(chunk - 1);
    }
    return false;
}

std::string outputBytes(std::string text, const std::string &lineEnd, bool dropLastLineEnd)
{
    // Drop the LF before the conversion, or a lone CR would stay behind.
    if (dropLastLineEnd && !text.empty() && text.back() == '\n')
        text.pop_back();
    if (lineEnd != "crlf")
        return text;
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    // Expects bare LFs: a CR LF in the text would come out as CR CR LF.
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

} // namespace kelvo::merge
