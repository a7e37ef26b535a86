// The engine's reader against the interpreter's own channels: the same lines for every
// translation and encoding on random bytes.

#include "enginetest.h"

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
                std::vector<std::string> mine;
                TextReader reader(path, channel);
                std::string_view line;
                while (reader.nextLine(line))
                    mine.push_back(hex(line));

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
