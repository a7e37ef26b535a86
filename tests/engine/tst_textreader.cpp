// The engine's reader against the interpreter's own channels: the same lines for every
// translation and encoding on random bytes, and the same lines again when read in pieces.

#include "enginetest.h"

#include "engine/parallel.h"
#include "engine/textreader.h"
#include "script/tclinterp.h"
#include "script/tcllist.h"

#include <cstdio>
#include <random>

using namespace kelvo::engine;
using namespace kelvo::engine::test;

namespace {

std::string hex(std::string_view s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The lines of reader, one by one, in hex.
std::vector<std::string> linesOf(TextReader &&reader)
{
    std::vector<std::string> out;
    std::string_view line;
    while (reader.nextLine(line))
        out.push_back(hex(line));
    return out;
}

// The lines of reader, taken in bulk where it offers them (now and then, as rng says) and
// one by one otherwise.
std::vector<std::string> readMixed(TextReader &reader, std::mt19937 &rng)
{
    std::vector<std::string> out;
    std::string_view lines, line;
    while (true) {
        if (rng() % 3 != 0 && reader.nextLines(lines)) {
            EXPECT_EQ(lines.back(), '\n');
            for (size_t start = 0; start < lines.size();) {
                const size_t lf = lines.find('\n', start);
                out.push_back(hex(lines.substr(start, lf - start)));
                start = lf + 1;
            }
            continue;
        }
        if (!reader.nextLine(line))
            return out;
        out.push_back(hex(line));
    }
}

} // namespace

TEST(TextReader, ReadsLinesLikeTheInterpretersChannels)
{
    TempDir dir;
    kelvo::script::Interp interp;
    std::mt19937 rng(11);
    // Bytes that make line ends, NUL, a valid two-byte character and stray high bytes.
    const std::string alphabet("ab\r\n\r\n\0\xc3\xa9\xe9\xff", 11);
    const char *translations[] = {"auto", "lf", "cr", "crlf", "binary"};
    int compared = 0, skipped = 0;
    for (int round = 0; round < 100; ++round) {
        std::string bytes(std::uniform_int_distribution<int>(0, 40)(rng), 'a');
        for (char &c : bytes)
            c = alphabet[rng() % alphabet.size()];
        const std::string path = dir.write("f", bytes);
        interp.setVar("path", path);
        for (const char *translation : translations) {
            for (const char *encoding : {"", "iso8859-1", "utf-8"}) {
                SCOPED_TRACE(std::string(translation) + " " + encoding + " " + hex(bytes));
                ChannelOptions channel;
                channel.translation = translation;
                if (*encoding)
                    channel.encoding = encoding;
                const std::vector<std::string> mine = linesOf(TextReader(path, channel));

                interp.setVar("tr", translation);
                interp.setVar("enc", *encoding ? encoding
                                               : std::string(translation) == "binary" ? ""
                                                                                      : "utf-8");
                const auto r = interp.eval(
                    "set f [open $path]; fconfigure $f -translation $tr;"
                    "if {$enc ne {}} {fconfigure $f -encoding $enc};"
                    "set out {}; while {[gets $f line] >= 0} "
                    "{lappend out [binary encode hex [encoding convertto utf-8 $line]]};"
                    "close $f; set out");
                if (!r.ok && r.value.rfind("error reading", 0) == 0) {
                    // This interpreter fails on an incomplete UTF-8 sequence at the very
                    // end of the file; the engine reads its bytes as Latin-1 characters,
                    // as it does anywhere else in a file.
                    ++skipped;
                    continue;
                }
                ASSERT_TRUE(r.ok) << r.value;
                EXPECT_EQ(kelvo::script::mergeList(mine), r.value);
                ++compared;
                TextReader bulk(path, channel);
                EXPECT_EQ(kelvo::script::mergeList(readMixed(bulk, rng)), r.value);

                // The text as compareFiles reads it, against "read".
                TextReader whole(path, channel);
                std::string text, chunk;
                while (whole.nextChunk(chunk))
                    text += chunk;
                const auto all = interp.eval(
                    "set f [open $path]; fconfigure $f -translation $tr;"
                    "if {$enc ne {}} {fconfigure $f -encoding $enc};"
                    "set t [read $f]; close $f; binary encode hex [encoding convertto utf-8 $t]");
                ASSERT_TRUE(all.ok) << all.value;
                EXPECT_EQ(hex(text), all.value);
            }
        }
    }
    EXPECT_GT(compared, 20 * skipped);
}

TEST(TextReader, PiecesCutAfterLineFeedsReadTheSameLines)
{
    // Whatever the bytes around a cut (CR LF split by nothing, a lone CR before the LF,
    // a character that is not UTF-8 just before it, NUL bytes, no final LF), the lines of
    // the pieces one after another are the lines of the whole.
    TempDir dir;
    std::mt19937 rng(23);
    const std::string alphabet("ab\r\n\r\n\0\xc3\xa9\xe9\xff\xe2\x82", 13);
    for (int round = 0; round < 60; ++round) {
        std::string bytes(std::uniform_int_distribution<int>(0, 3000)(rng), 'a');
        for (char &c : bytes)
            c = alphabet[rng() % alphabet.size()];
        const std::string path = dir.write("f", bytes);
        for (const char *translation : {"auto", "lf", "binary"}) {
            SCOPED_TRACE(std::string(translation) + " " + hex(bytes));
            ChannelOptions channel;
            channel.translation = translation;
            TextReader whole(path, channel);
            ASSERT_TRUE(whole.splitsAtLf());
            const std::vector<std::string> expected = linesOf(TextReader(path, channel));
            std::vector<std::string> got;
            const size_t count = 1 + rng() % 12;
            const std::vector<Piece> pieces = cutAtLines(whole, bytes.size(), count);
            ASSERT_LE(pieces.size(), count);
            ASSERT_EQ(pieces.front().begin, 0u);
            ASSERT_EQ(pieces.back().end, TextReader::kToEnd);
            for (size_t k = 0; k < pieces.size(); ++k) {
                if (k > 0) {
                    ASSERT_EQ(pieces[k].begin, pieces[k - 1].end);
                    ASSERT_EQ(bytes[pieces[k].begin - 1], '\n');
                }
                TextReader piece(whole, pieces[k].begin, pieces[k].end);
                for (std::string &line : readMixed(piece, rng))
                    got.push_back(std::move(line));
                EXPECT_FALSE(piece.endedEarly());
            }
            EXPECT_EQ(got, expected);
        }
    }
    // Where the decoder or the line ends keep state past an LF, the input is read whole.
    const std::string path = dir.write("g", "a\nb\n");
    for (const auto &[translation, encoding] :
         std::vector<std::pair<const char *, const char *>>{{"cr", ""}, {"crlf", ""}, {"auto", "iso8859-1"}}) {
        ChannelOptions channel;
        channel.translation = translation;
        if (*encoding)
            channel.encoding = encoding;
        EXPECT_FALSE(TextReader(path, channel).splitsAtLf()) << translation << " " << encoding;
    }
    ChannelOptions gz;
    gz.gz = true;
    EXPECT_FALSE(TextReader(dir.write("h.gz", gzip("a\n")), gz).splitsAtLf());
    // A range past what the file holds ends early.
    TextReader whole(path, ChannelOptions{});
    TextReader beyond(whole, 2, 100);
    std::string_view line;
    ASSERT_TRUE(beyond.nextLine(line));
    EXPECT_EQ(line, "b");
    EXPECT_FALSE(beyond.nextLine(line));
    EXPECT_TRUE(beyond.endedEarly());
}

TEST(TextReader, LinesInBulkAcrossBlocksAreTheLinesOneByOne)
{
    // Several read blocks of short lines with CRs, CR LFs and lines longer than a block
    // here and there, and no final LF: taken in bulk or one by one, the same lines.
    TempDir dir;
    std::mt19937 rng(5);
    std::string bytes;
    while (bytes.size() < 700 * 1024) {
        const unsigned shape = rng() % 1000;
        if (shape == 0)
            bytes += std::string(100 * 1024 + rng() % 1000, 'x');
        else if (shape < 4)
            bytes += "cr\r";
        else if (shape < 8)
            bytes += "crlf\r";
        bytes += std::string(rng() % 60, 'a' + static_cast<char>(rng() % 26));
        bytes += '\n';
    }
    bytes += "last";
    const std::string path = dir.write("f", bytes);
    for (const char *translation : {"auto", "lf", "crlf"}) {
        SCOPED_TRACE(translation);
        ChannelOptions channel;
        channel.translation = translation;
        const std::vector<std::string> expected = linesOf(TextReader(path, channel));
        TextReader whole(path, channel);
        EXPECT_EQ(readMixed(whole, rng), expected);
        if (std::string(translation) == "crlf")
            continue;
        TextReader cutter(path, channel);
        std::vector<std::string> got;
        for (const Piece &piece : cutAtLines(cutter, bytes.size(), 5)) {
            TextReader reader(cutter, piece.begin, piece.end);
            for (std::string &line : readMixed(reader, rng))
                got.push_back(std::move(line));
        }
        EXPECT_EQ(got, expected);
    }
}
