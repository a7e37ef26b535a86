// Archives as a whole: writing and reading back, path resolution, locating an archive behind
// an executable, and malformed input.

#include "archivetest.h"

#include "archive/archive.h"
#include "archive/writer.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

using namespace kelvo::archive;
using namespace kelvo::archive::test;
namespace fs = std::filesystem;

namespace {

// The tests build archives in memory and open them with Archive::fromBytes or find them with
// locateArchive. Well-formed ones come from ArchiveWriter, mostly filled by sampleTree, whose
// returned map serves as the expected content. Malformed ones come from handArchive, which lays
// out the blocks itself and lets a Knobs value falsify single fields, or from damaging the bytes
// of a good archive. The executable images around an archive are put together by peImage and
// signedImage. Where input is bad, the tests accept kelvo::archive::Error and nothing else, so
// another exception fails them.
std::string zlibOf(const std::string &s)
{
    // compress2 takes n as the room available and sets it to the length written, so the string
    // starts at the upper bound and is cut afterwards.
    uLongf n = compressBound(uLong(s.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &n,
              reinterpret_cast<const Bytef *>(s.data()), uLong(s.size()), 9);
    out.resize(n);
    return out;
}

// A tree of every kind of entry: nested and empty directories, empty, compressible and
// incompressible files, a name that is both a directory and a file.
std::map<std::string, std::string> sampleTree(ArchiveWriter &w)
{
    // A fixed seed gives the same incompressible bytes on each run.
    std::mt19937 rng(42);
    std::map<std::string, std::string> files = {
        {"version.txt", "Kelvo 0.1\n"},
        {"plugins/csv.tcl", std::string(5000, 'x') + "proc csv {} {}\n"},
        {"plugins/empty.tcl", ""},
        {"doc/kelvo.txt", randomBytes(rng, 3000)},
        {"examples/dir1/deep/er/file.c", "int main() {}\n"},
        {"looks-like-zlib", zlibOf("hello hello hello")},
        {"na\xc3\xafve name.txt", "unicode\n"},
        {"both", "the file"},
        {"both/inside", "in the directory"},
    };
    // The map iterates in byte order of the paths, so dates follow that order: "both" gets
    // 1700000000, "both/inside" 1700000001 and "version.txt", the ninth, 1700000008. Adding a path
    // shifts the dates after it, and the tests that name these numbers have to follow.
    int64_t date = 1700000000;
    for (const auto &[path, content] : files)
        w.addFile(path, content, date++);
    // Not part of the returned map, so tests that loop over the map have to check this directory
    // separately.
    w.addDirectory("empty/dir");
    return files;
}

TEST(Archive, RoundTripInBothByteOrders)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "L" : "J");
        ArchiveWriter w;
        const auto files = sampleTree(w);
        const auto a = Archive::fromBytes(w.finish(big));
        EXPECT_EQ(a->bigEndian(), big);
        for (const auto &[path, content] : files) {
            if (path == "both")
                continue; // shadowed by the directory of that name
            SCOPED_TRACE(path);
            const auto e = a->lookUp(path);
            ASSERT_FALSE(e.isDirectory());
            EXPECT_EQ(a->readFile(e), content);
            EXPECT_EQ(a->stat(e).size, content.size());
            // A limit larger than the file is fine: the empty file gives an empty string here, as
            // substr does.
            EXPECT_EQ(a->readFile(e, 4), content.substr(0, 4));
        }
        // Dates were given in path order.
        EXPECT_EQ(a->stat(a->lookUp("both/inside")).mtime, 1700000001);
        EXPECT_EQ(a->stat(a->lookUp("version.txt")).mtime, 1700000008);
        EXPECT_TRUE(a->lookUp("empty/dir").isDirectory());
        EXPECT_EQ(a->list(a->lookUp("empty/dir"), "*", true, true).size(), 0u);
    }
}

TEST(Archive, ContentIsCompressedOnlyWhenShorter)
{
    ArchiveWriter w;
    sampleTree(w);
    const auto a = Archive::fromBytes(w.finish());
    const Stat text = a->stat(a->lookUp("plugins/csv.tcl"));
    // The 5000 equal characters shrink well, so the stored size is below the real one.
    EXPECT_LT(text.csize, text.size);
    const Stat noise = a->stat(a->lookUp("doc/kelvo.txt"));
    // Random bytes would grow under compression, so they are stored as they are. Equal sizes are
    // the sign of raw storage.
    EXPECT_EQ(noise.csize, noise.size);
    // A raw entry that is itself a zlib stream comes back unchanged, not inflated.
    const Stat z = a->stat(a->lookUp("looks-like-zlib"));
    EXPECT_EQ(z.csize, z.size);
    EXPECT_EQ(a->readFile(a->lookUp("looks-like-zlib")), zlibOf("hello hello hello"));
}

TEST(Archive, LookUpRules)
{
    ArchiveWriter w;
    sampleTree(w);
    const auto a = Archive::fromBytes(w.finish());
    // The directory flag counts only when found is true. The rows fix these rules: a directory
    // hides a file of the same name, empty and "." components are skipped, a trailing slash does
    // not stop a file from being found, names are case-sensitive, and a path that goes through a
    // file or above the root leads nowhere.
    struct Case { const char *path; bool found; bool directory; };
    const Case cases[] = {
        {"", true, true}, {"/", true, true}, {"both", true, true},
        {"both/inside", true, false}, {"plugins/", true, true}, {"./plugins//csv.tcl", true, false},
        {"plugins/csv.tcl/x", false, false}, {"Plugins/csv.tcl", false, false},
        {"plugins/csv", false, false}, {"missing", false, false}, {"..", false, false},
        {"version.txt/", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const auto e = a->find(c.path);
        // An ASSERT, because the optional is dereferenced below.
        ASSERT_EQ(e.has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(e->isDirectory(), c.directory);
        }
    }
    // find answers a missing path with an empty optional, while lookUp throws ENOENT for it.
    try {
        a->lookUp("nope/x");
        FAIL();
    } catch (const Error &e) {
        EXPECT_EQ(e.code(), ENOENT);
    }
}

TEST(Archive, StatListAndAccess)
{
    ArchiveWriter w;
    sampleTree(w);
    const auto a = Archive::fromBytes(w.finish());
    const Stat root = a->stat(a->lookUp(""));
    EXPECT_TRUE(root.isDirectory);
    // version.txt, looks-like-zlib, the unicode name, both; and both, doc, empty, examples,
    // plugins.
    EXPECT_EQ(root.nlink, 1u + 4 + 5);
    EXPECT_EQ(root.mode, 0777u);
    EXPECT_EQ(root.size, 0u);
    const auto top = a->lookUp("");
    // The two flags ask for files and for directories. Files come first and then directories, each
    // group sorted by itself, which is why "both" appears twice and the list as a whole is not in
    // order.
    EXPECT_EQ(a->list(top, "*", true, true),
              (std::vector<std::string>{"both", "looks-like-zlib", "na\xc3\xafve name.txt",
                                        "version.txt", "both", "doc", "empty", "examples",
                                        "plugins"}));
    EXPECT_EQ(a->list(top, "*", false, true).size(), 5u);
    EXPECT_EQ(a->list(a->lookUp("plugins"), "*.tcl", true, false),
              (std::vector<std::string>{"csv.tcl", "empty.tcl"}));
    // The question mark stands for one character, here one of two bytes.
    EXPECT_EQ(a->list(top, "na?ve*", true, false).size(), 1u);
    EXPECT_EQ(a->list(top, "", true, false).size(), 0u);
    // An empty pattern matches the directory itself, reported as an empty name, and that only when
    // directories are asked for.
    EXPECT_EQ(a->list(top, "", false, true), std::vector<std::string>{""});
    EXPECT_NO_THROW(a->access("doc/kelvo.txt", false));
    try {
        // The second argument asks for write access, which an archive refuses with EROFS even
        // though the file exists.
        a->access("doc/kelvo.txt", true);
        FAIL();
    } catch (const Error &e) {
        EXPECT_EQ(e.code(), EROFS);
    }
    size_t walked = 0;
    a->walk([&](const std::string &, const Archive::Entry &) { ++walked; });
    // Nine files and nine directories below the root (four of them on the way to file.c).
    EXPECT_EQ(walked, 9u + 9);
}

TEST(Archive, EmptyFilesViewIsTwoBytes)
{
    // An archive of just the root: the root's file table is described by 0x80 0x80.
    const std::string bytes = ArchiveWriter().finish();
    const auto a = Archive::fromBytes(bytes);
    EXPECT_EQ(a->stat(a->lookUp("")).nlink, 1u);
    const auto loc = locateArchive(bytesOf(bytes));
    ASSERT_TRUE(loc);
    // The tail is the last 16 bytes, and its last four hold the position of the table of contents,
    // high byte first. The position can index the string directly because the archive starts at
    // byte 0.
    const uint8_t *tail = bytesOf(bytes).data() + bytes.size() - 16;
    const uint32_t tocPos = uint32_t(tail[12]) << 24 | tail[13] << 16 | tail[14] << 8 | tail[15];
    // From here the blocks are read by hand. A view starts with a 0 and, at the top level, the
    // length and text of its structure, then comes the row count. Each column block is given as a
    // size followed by a position.
    format::Cursor toc(bytesOf(bytes), tocPos, bytes.size() - 16);
    toc.varint();
    toc.take(toc.varint());
    ASSERT_EQ(toc.varint(), 1u);
    // Skips the size of the dirs block, since the next number, its position, is what is needed.
    toc.varint();
    format::Cursor dirs(bytesOf(bytes), toc.varint(), bytes.size());
    dirs.varint();
    ASSERT_EQ(dirs.varint(), 1u); // one directory row: the root
    const uint64_t nameSize = dirs.varint();
    dirs.varint();
    EXPECT_EQ(nameSize, 7u); // "<root>" and its terminator
    dirs.varint(); // sizes
    dirs.varint();
    // A block of size 0 has no position after it, so the next number already belongs to the parent
    // column.
    EXPECT_EQ(dirs.varint(), 0u); // no memo
    EXPECT_EQ(dirs.varint(), 1u); // parent: one byte, 0xFF
    const uint64_t parentPos = dirs.varint();
    EXPECT_EQ(uint8_t(bytes[parentPos]), 0xff);
    EXPECT_EQ(dirs.varint(), 2u); // the file table
    const uint64_t filesPos = dirs.varint();
    // Two varints of 0, the second being the row count. A view without rows ends there and has no
    // column blocks.
    EXPECT_EQ(bytes.substr(filesPos, 2), "\x80\x80");
}

std::string le(uint64_t v, int n)
{
    // Low byte first: le(0x80, 4) gives 80 00 00 00.
    std::string s;
    for (int i = 0; i < n; ++i)
        s.push_back(char(v >> (8 * i)));
    return s;
}

// A minimal Windows image: DOS stub pointing at a PE header whose optional header has a
// certificate-table entry.
std::string peImage(bool plus, size_t length, uint32_t certOffset, uint32_t certSize)
{
    // The length has to reach past the certificate entry, because replace throws for a position
    // beyond the end. The shortest image the tests use is 512 bytes.
    std::string img(length, '\0');
    img[0] = 'M';
    img[1] = 'Z';
    // The word at 0x3c tells where the PE header starts.
    img.replace(0x3c, 4, le(0x80, 4));
    img.replace(0x80, 4, std::string("PE\0\0", 4));
    // The optional header follows the 4-byte signature and the 20-byte file header, so it starts
    // at 0x80 + 24 = 0x98.
    const size_t opt = 0x80 + 24;
    img.replace(opt, 2, le(plus ? 0x20b : 0x10b, 2));
    // The number of data directories, which must be above 4 for the certificate entry to exist. It
    // sits 16 bytes further on in PE32+ than in PE32.
    img.replace(opt + (plus ? 108 : 92), 4, le(16, 4));
    // The certificate entry is the fifth of 8 bytes each, 4 * 8 = 32 bytes after the first: 112 +
    // 32 = 144 in PE32+ and 96 + 32 = 128 in PE32. It holds a file offset, unlike the other
    // entries, so the position in the finished file goes in unchanged.
    img.replace(opt + (plus ? 144 : 128), 8, le(certOffset, 4) + le(certSize, 4));
    return img;
}

// A signed image: image, archive, zero padding to a multiple of 8, certificate table.
std::string signedImage(bool plus, size_t imageLength, const std::string &kit)
{
    const size_t end = imageLength + kit.size();
    // Rounds up to the next multiple of 8 and leaves a multiple as it is: 33,298 becomes 33,304,
    // which is 6 bytes of padding.
    const size_t padded = (end + 7) / 8 * 8;
    std::string cert(64, '\x80');
    // The first word is the length of the table including this header and has to agree with the 64
    // bytes above.
    cert.replace(0, 8, le(64, 4) + le(0x00020200, 4));
    return peImage(plus, imageLength, uint32_t(padded), uint32_t(cert.size())) + kit
           + std::string(padded - end, '\0') + cert;
}

// An archive whose length without the tail is exactly `w1`.
std::string kitOfLength(uint32_t w1)
{
    // The payload is random so that it is stored raw, and a byte more or less of payload moves the
    // archive's length by about as much.
    std::mt19937 rng(1);
    size_t n = w1;
    for (int i = 0; i < 20; ++i) {
        ArchiveWriter w;
        w.addFile("payload", randomBytes(rng, n), 0);
        const std::string kit = w.finish();
        if (kit.size() - 16 == w1)
            return kit;
        // Corrects the payload by the amount the last archive missed. If that was 100 bytes too
        // long, the unsigned difference wraps and the sum still comes out 100 lower. Several
        // rounds may be needed, because the archive's own numbers can change their width with the
        // payload.
        n += w1 - (kit.size() - 16);
    }
    // No fitting length was found; the caller asserts that the result is not empty.
    return {};
}

TEST(Locate, BehindExecutables)
{
    ArchiveWriter w;
    w.addFile("version.txt", "Kelvo 0.1\n", 0);
    const std::string kit = w.finish();
    // The running test program serves as a real ELF file.
    std::ifstream self("/proc/self/exe", std::ios::binary);
    const std::string elf((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
    ASSERT_EQ(elf.substr(0, 4), "\x7f" "ELF");

    struct Case { std::string name; std::string file; bool found; };
    // The tail has to end exactly at the end of the file, or, in a signed PE, at the certificate
    // table apart from zero padding. That is why even a single zero byte after an ELF program's
    // archive hides it, and why an archive after the certificate is not found.
    std::vector<Case> cases = {
        {"archive alone", kit, true},
        {"behind an ELF program", elf + kit, true},
        {"behind an unsigned PE", peImage(true, 1024, 0, 0) + kit, true},
        {"one trailing byte", elf + kit + "x", false},
        {"one trailing zero byte", elf + kit + std::string(1, '\0'), false},
        {"ELF without archive", elf, false},
        {"signed PE whose archive is after the certificate", peImage(true, 1024, 900, 64) + kit,
         false},
    };
    // Eight image lengths in a row take the end of the archive through each remainder modulo 8, so
    // each padding from 0 to 7 bytes occurs once for both kinds of PE.
    for (bool plus : {false, true})
        for (size_t image = 512; image < 520; ++image)
            cases.push_back({std::string(plus ? "PE32+" : "PE32") + " signed, image "
                                 + std::to_string(image),
                             signedImage(plus, image, kit), true});
    // A tail word holding 0x80 where the padding makes the single-byte test look: the
    // archive of 32,786 bytes (w1 = 0x8002) behind a 512-byte image gets 6 bytes of padding.
    const std::string tricky = kitOfLength(0x8002);
    ASSERT_FALSE(tricky.empty());
    const std::string trickyImage = signedImage(true, 512, tricky);
    const size_t certAt = trickyImage.size() - 64;
    ASSERT_EQ(certAt - 512 - tricky.size(), 6u);
    // The byte 16 before the certificate table is 0x80 although no tail ends there.
    ASSERT_EQ(uint8_t(trickyImage[certAt - 16]), 0x80);
    cases.push_back({"signed PE, tail byte 0x80 within the padding", trickyImage, true});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto loc = locateArchive(bytesOf(c.file));
        ASSERT_EQ(loc.has_value(), c.found);
        if (!c.found) {
            EXPECT_THROW(Archive::fromBytes(c.file), Error);
            continue;
        }
        // The case is recognised by its name, so "tail byte" has to stay in that name and out of
        // the others.
        const bool isTricky = c.name.find("tail byte") != std::string::npos;
        // The range must be the archive alone, without the program before it or the padding and
        // certificate after it.
        EXPECT_EQ(c.file.substr(loc->start, loc->length), isTricky ? tricky : kit);
        EXPECT_NO_THROW(Archive::fromBytes(c.file)->lookUp(isTricky ? "payload" : "version.txt"));
    }
}

TEST(Locate, OpenArchiveReportsThePath)
{
    const kelvo::test::TempDir temp("kelvo-open");
    const fs::path dir = temp.path();
    const std::string bad = (dir / "bad.kit").string();
    std::ofstream(bad) << "not an archive at all, not at all\n";
    // Three different causes, a file of the wrong kind, no file and a directory, give the same
    // message with the path. The cause itself is in detail().
    for (const std::string &path : {bad, (dir / "missing.kit").string(), dir.string()}) {
        try {
            Archive::openArchive(path);
            FAIL() << path;
        } catch (const Error &e) {
            EXPECT_EQ(std::string(e.what()), "cannot open file: " + path);
            EXPECT_FALSE(e.detail().empty());
        }
    }
    ArchiveWriter w;
    w.addFile("a", "b", 0);
    const std::string good = (dir / "good.kit").string();
    std::ofstream(good, std::ios::binary) << w.finish();
    EXPECT_EQ(Archive::openArchive(good)->readFile(Archive::openArchive(good)->lookUp("a")), "b");
}

// An archive put together by hand with the schema, so that each field can be made wrong.
struct Knobs
{
    // Changes only the text. handArchive still writes the columns of this default layout, so
    // another structure no longer describes the bytes.
    std::string structure = "dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]";
    // The three row counts are written as given while the data stays that of one row, so a larger
    // count promises rows that are not there.
    uint64_t tocRows = 1;
    uint64_t dirRows = 1;
    uint64_t fileRows = 1;
    // The root's own parent, where -1 means none, or with twoDirs that of the second directory.
    int64_t parent = -1;
    // The size the file claims to have. The true length of contents is stored in a separate
    // column, so the two can be made to differ.
    int64_t size = 5;
    std::string contents = "hello";
    std::string nameSizes = std::string(); // sizes column of the file names, when not the true one
    std::string memo = std::string(); // memo block of the file names
    uint64_t dirsPos = 0;  // a position for the dirs block, when not the true one
    bool twoDirs = false;  // a second directory whose parent is `parent`
};

std::string handArchive(const Knobs &k)
{
    RawArchive raw;
    std::string files = varint(0) + varint(k.fileRows);
    files += raw.ref(std::string("a.txt\0", 6));
    // The 6 counts the zero byte that ends "a.txt".
    files += raw.ref(k.nameSizes.empty() ? format::encodeIntColumn({6}, false) : k.nameSizes);
    files += raw.ref(k.memo);
    files += raw.ref(format::encodeIntColumn({k.size}, false));
    files += raw.ref(format::encodeIntColumn({0}, false));
    files += raw.ref(k.contents);
    // Taken from the real contents, so the archive opens and a false size shows only when the file
    // is read.
    files += raw.ref(format::encodeIntColumn({int64_t(k.contents.size())}, false));
    files += varint(0);
    std::string dirs = varint(0) + varint(k.dirRows);
    if (k.twoDirs) {
        // Nested views lie one after another in one block, so the second directory's file table,
        // with no rows, goes right behind the first.
        files += varint(0) + varint(0);
        dirs += raw.ref(std::string("<root>\0sub\0", 11));
        // The lengths include the terminators, 7 for "<root>" and 4 for "sub", which adds up to
        // the 11 bytes above.
        dirs += raw.ref(format::encodeIntColumn({7, 4}, false)) + varint(0);
        dirs += raw.ref(format::encodeIntColumn({-1, k.parent}, false));
    } else {
        dirs += raw.ref(std::string("<root>\0", 7));
        dirs += raw.ref(format::encodeIntColumn({7}, false)) + varint(0);
        dirs += raw.ref(format::encodeIntColumn({k.parent}, false));
    }
    dirs += raw.ref(files);
    const uint64_t dirsPos = raw.put(dirs);
    return raw.finish(toc(k.structure, k.tocRows,
                          ref(dirs.size(), k.dirsPos ? k.dirsPos : dirsPos)));
}

TEST(Malformed, HandMadeArchivesFailCleanly)
{
    // The unchanged archive must open first. Otherwise the failures below could come from a
    // mistake in handArchive instead of the changed field.
    ASSERT_EQ(Archive::fromBytes(handArchive({}))->readFile(
                  Archive::fromBytes(handArchive({}))->lookUp("a.txt")),
              "hello");
    std::string deep = "dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]";
    for (int i = 0; i < 30; ++i)
        deep = "x[" + deep + "]";
    // In the memo cases an item is three numbers: rows to skip, size and position. Skipping 3 rows
    // overshoots the single row there is, and the lone byte 01 lacks the high bit that ends a
    // number.
    struct Case { const char *name; Knobs knobs; };
    const Case cases[] = {
        {"offset past the end", {.dirsPos = 1u << 30}},
        {"huge root row count", {.tocRows = 1ull << 40}},
        {"two root rows", {.tocRows = 2}},
        {"huge directory count", {.dirRows = 1u << 31}},
        {"huge file count", {.fileRows = 1ull << 33}},
        {"deep nesting", {.structure = deep}},
        {"unknown column type", {.structure = "dirs[name:S,parent:Q]"}},
        {"no directory table", {.structure = "files[name:S]"}},
        {"directory table without files", {.structure = "dirs[name:S,parent:I]"}},
        {"parent out of range", {.parent = 7, .twoDirs = true}},
        {"negative parent", {.parent = -3, .twoDirs = true}},
        {"item sizes overrun the data", {.nameSizes = format::encodeIntColumn({100}, false)}},
        {"negative item size", {.nameSizes = format::encodeIntColumn({-6}, false)}},
        {"memo item past the last row", {.memo = varint(3) + varint(2) + varint(8)}},
        {"memo item outside the archive", {.memo = varint(0) + varint(2) + varint(1u << 30)}},
        {"memo ends inside a number", {.memo = "\x01"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The fault has to be found on opening, before anything is looked up. Huge counts must
            // be refused with EINVAL too; a failed allocation would pass this catch and fail the
            // test.
            Archive::fromBytes(handArchive(c.knobs));
            FAIL() << "accepted";
        } catch (const Error &e) {
            EXPECT_EQ(e.code(), EINVAL) << e.what();
        }
    }
}

TEST(Malformed, ContentThatDoesNotInflate)
{
    const std::string zeros(1 << 20, '\0');
    // Here the sizes differ from the stored lengths, so the reader takes the contents for
    // compressed. The archive itself is sound, hence opening and looking up succeed and only
    // readFile throws.
    struct Case { const char *name; int64_t size; std::string contents; };
    const Case cases[] = {
        {"zlib bomb: content longer than its size", 1000, zlibOf(zeros)},
        {"size beyond any compression ratio", (1ll << 31) - 1, zlibOf("tiny")},
        {"content shorter than its size", int64_t(zeros.size()) + 10, zlibOf(zeros)},
        {"not a zlib stream", 50, "this is not compressed data"},
        {"truncated stream", int64_t(zeros.size()), zlibOf(zeros).substr(0, 100)},
        {"negative size", -1, "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = Archive::fromBytes(handArchive({.size = c.size, .contents = c.contents}));
        const auto e = a->lookUp("a.txt");
        EXPECT_THROW(a->readFile(e), Error);
    }
    // The declared size bounds inflation even when only the head is asked for.
    const auto a = Archive::fromBytes(handArchive({.size = 1000, .contents = zlibOf(zeros)}));
    // The first 10 bytes are served, although reading the same entry in full throws, as the first
    // case above shows.
    EXPECT_EQ(a->readFile(a->lookUp("a.txt"), 10), std::string(10, '\0'));
}

TEST(Malformed, EveryDamagedOrTruncatedByteFailsCleanly)
{
    ArchiveWriter w;
    w.addFile("a/b.txt", std::string(300, 'b'), 1);
    w.addFile("a/c", "c", 2);
    w.addFile("d", "dd", 3);
    const std::string good = w.finish();
    int opened = 0;
    auto exercise = [&](const std::string &bytes) {
        try {
            const auto a = Archive::fromBytes(bytes);
            ++opened;
            a->walk([&](const std::string &, const Archive::Entry &entry) {
                a->stat(entry);
                a->list(entry, "*", true, true);
                // Caught per file, so that one damaged content does not end the walk over the
                // other entries.
                try {
                    if (!entry.isDirectory())
                        a->readFile(entry);
                } catch (const Error &) {
                }
            });
        } catch (const Error &) {
        }
    };
    // 0 and 0xff clear or set all bits, 0x80 is a complete varint of value 0, and the last two
    // change a byte slightly or move it by 64. A value may equal the original byte, which leaves
    // the archive intact.
    for (size_t i = 0; i < good.size(); ++i)
        for (uint8_t v : {uint8_t(0), uint8_t(0xff), uint8_t(0x80), uint8_t(good[i] ^ 1),
                          uint8_t(good[i] + 0x40)}) {
            std::string bad = good;
            bad[i] = char(v);
            exercise(bad);
        }
    // Covers each proper prefix, from the empty string to one byte short.
    for (size_t n = 0; n < good.size(); ++n)
        exercise(good.substr(0, n));
    EXPECT_GT(opened, 0); // damage to contents leaves the archive readable
}

TEST(Writer, TreeFromTheFileSystemIsSortedAndDated)
{
    const kelvo::test::TempDir temp("kelvo-tree");
    const fs::path dir = temp.path();
    fs::create_directories(dir / "b" / "c");
    fs::create_directories(dir / "empty");
    std::ofstream(dir / "z.txt") << "z";
    std::ofstream(dir / "a.txt") << "a";
    std::ofstream(dir / "b" / "c" / "x") << "x";
    ArchiveWriter w;
    w.addTree(dir.string(), 1234);
    const auto a = Archive::fromBytes(w.finish());
    std::vector<std::string> paths;
    a->walk([&](const std::string &path, const Archive::Entry &) { paths.push_back(path); });
    // Within a directory the files come first and then each subdirectory, directly followed by
    // what it contains. So "z.txt" stands before "b".
    EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "z.txt", "b", "b/c", "b/c/x", "empty"}));
    EXPECT_EQ(a->stat(a->lookUp("b/c/x")).mtime, 1234);
    ArchiveWriter again;
    again.addTree(dir.string(), 1234);
    // finish is called on w for the second time here: it leaves the writer unchanged, and equal
    // trees with equal dates give equal bytes, whatever order the file system lists them in.
    EXPECT_EQ(again.finish(), w.finish());
    EXPECT_THROW(ArchiveWriter().addFile("../up", "x", 0), kelvo::archive::Error);
}

TEST(Archive, DeepTreesAreWalkedWithoutRecursion)
{
    // 5000 levels make a path of 9,999 bytes, which lookUp still follows to the leaf.
    std::string path = "d";
    for (int i = 1; i < 5000; ++i)
        path += "/d";
    ArchiveWriter w;
    w.addFile(path + "/leaf", "leaf", 0);
    const auto a = Archive::fromBytes(w.finish());
    EXPECT_EQ(a->readFile(a->lookUp(path + "/leaf")), "leaf");
    size_t visited = 0, longest = 0;
    a->walk([&](const std::string &p, const Archive::Entry &) {
        ++visited;
        longest = std::max(longest, p.size());
    });
    // A path of k levels has 2k - 1 bytes, so level 2048 with 4,095 bytes is the last that fits.
    // Deeper entries, the leaf among them, are left out without an error.
    EXPECT_EQ(visited, 2048u); // paths up to 4096 bytes
    EXPECT_LT(longest, 4096u);
}

TEST(Glob, TclStringMatchSyntax)
{
    // The less obvious rules: a question mark takes one UTF-8 character and not one byte, a range
    // may be written backwards, a star also matches a leading dot, and an unclosed bracket matches
    // nothing here.
    struct Case { const char *pattern; const char *name; bool match; };
    const Case cases[] = {
        {"*", "", true}, {"*", "anything", true}, {"*.tcl", "csv.tcl", true},
        {"*.tcl", "csv.tcl~", false}, {"?", "\xc3\xaf", true}, {"??", "\xc3\xaf", false},
        {"[a-c]x", "bx", true}, {"[c-a]x", "bx", true}, {"[a-c]x", "dx", false},
        {"\\*", "*", true}, {"\\*", "a", false}, {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false}, {"*.txt", ".hidden.txt", true}, {"[ab", "a", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(globMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

} // namespace
