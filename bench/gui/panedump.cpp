// kelvo-gui-panedump DIR [MIXES] [SEED] [LEFT RIGHT]...: writes a few generated file pairs into
// DIR, then compares them (and the pairs given after SEED) in one diff window under MIXES
// (default 620) random mixes of the options that decide what the panes show (parse, context,
// marklast, finegrain, ignore, nocase, limit, line filter, separator, range) and prints one
// line per mix: the mix and a hash of the four panes' dump() and of the change records. Run
// two builds with the same arguments and compare the outputs to check that a change keeps the
// panes byte-identical; with the environment variable KELVO_PANEDUMP_FULL set, the dumps
// themselves are printed as well; with KELVO_PANEDUMP_READBACK set, the panes read the equal
// lines of every input back from the file, whatever its size.

#include "diffwin/diffwindow.h"
#include "diffwin/dodiff.h"
#include "diffwin/providers.h"
#include "diffwin/rowkind.h"
#include "startup/preferences.h"
#include "toolkit/textpane.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace kelvo;
using namespace kelvo::diffwin;

namespace {

std::uint64_t fnv(std::uint64_t h, const QByteArray &bytes)
{
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// Lines with the features the fill treats apart: tabs, blanks, case and space changes,
// separators, multi-byte and invalid UTF-8, long lines, lines matching the filter.
std::string randomLine(std::mt19937 &rng)
{
    static const char *const words[] = {"int",   "x",    "Date:", "return", "{",   "}",
                                        "a;b;c", "ÄÖü",  "\t",    "  ",     "foo", "FOO",
                                        "\xff",  "\xc3", "λx",    "//",     ";",   "0123"};
    std::string s;
    const int n = int(rng() % 9);
    for (int i = 0; i < n; ++i) {
        if (i)
            s += rng() % 3 ? " " : "";
        s += words[rng() % std::size(words)];
    }
    if (rng() % 50 == 0)
        s += std::string(300 + rng() % 400, 'y');
    return s;
}

void writePair(const std::string &dir, int k, std::mt19937 &rng)
{
    std::vector<std::string> a;
    const int lines = int(20 + rng() % (k == 0 ? 3000 : 400));
    for (int i = 0; i < lines; ++i)
        a.push_back(randomLine(rng));
    std::vector<std::string> b;
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned r = rng() % 100;
        if (r < 4) {
            continue; // deleted
        } else if (r < 8) {
            b.push_back(randomLine(rng)); // changed
        } else if (r < 10) {
            b.push_back(a[i] + " x"); // changed a little
        } else if (r < 12) {
            const int n = int(1 + rng() % 6); // inserted block
            for (int j = 0; j < n; ++j)
                b.push_back(randomLine(rng));
            b.push_back(a[i]);
        } else if (r < 13) {
            std::string s = a[i]; // spaces and case
            for (char &c : s)
                c = c == ' ' ? '\t' : char(std::toupper(static_cast<unsigned char>(c)));
            b.push_back(s);
        } else {
            b.push_back(a[i]);
        }
    }
    const bool lastLf = rng() % 4 != 0;
    for (const auto &[name, text] : {std::pair{"a", &a}, std::pair{"b", &b}}) {
        std::ofstream out(dir + "/" + std::to_string(k) + name + ".txt", std::ios::binary);
        for (size_t i = 0; i < text->size(); ++i) {
            out << (*text)[i];
            if (i + 1 < text->size() || lastLf)
                out << (k == 3 ? "\r\n" : "\n");
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelvo-gui-panedump DIR [MIXES] [SEED] [LEFT RIGHT]...\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int mixes = argc > 2 ? std::atoi(argv[2]) : 620;
    const unsigned seed = argc > 3 ? unsigned(std::atoi(argv[3])) : 1u;
    const bool full = std::getenv("KELVO_PANEDUMP_FULL") != nullptr;
    QApplication app(argc, argv);
    std::ostringstream errors;
    startup::Pref().getOptions("/nonexistent", errors);
    install(providers());

    if (std::getenv("KELVO_PANEDUMP_READBACK"))
        setReadBackMinimum(0);

    constexpr int kGenerated = 6;
    std::mt19937 rng(seed);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int k = 0; k < kGenerated; ++k) {
        writePair(dir, k, rng);
        pairs.emplace_back(dir + "/" + std::to_string(k) + "a.txt",
                           dir + "/" + std::to_string(k) + "b.txt");
    }
    for (int i = 4; i + 1 < argc; i += 2)
        pairs.emplace_back(argv[i], argv[i + 1]);
    const int kPairs = int(pairs.size());

    DiffWindow *w = makeDiffWin(nullptr, {});
    startup::Preferences &pref = startup::Pref();
    for (int mix = 0; mix < mixes; ++mix) {
        const int k = int(rng() % kPairs);
        const std::string parse = std::to_string(rng() % 4);
        const std::string context = std::to_string(int(rng() % 5) - 1);
        const std::string marklast = std::to_string(rng() % 2);
        const std::string finegrain = std::to_string(rng() % 2);
        static const char *const ignores[] = {" ", "-b", "-w"};
        const std::string ignore = ignores[rng() % 3];
        const std::string nocase = std::to_string(rng() % 2);
        const int limit = rng() % 5 == 0 ? int(rng() % 300) : 0;
        const std::string filter = rng() % 6 == 0 ? "^Date" : "";
        const std::string separator = rng() % 6 == 0 ? ";" : "";
        const bool range = rng() % 6 == 0;
        pref.set("parse", parse);
        pref.set("context", context);
        pref.set("marklast", marklast);
        pref.set("finegrainchunks", finegrain);
        pref.set("ignore", ignore);
        pref.set("nocase", nocase);
        lineFilter() = filter;
        DiffSession &s = w->session();
        setSideFile(s, Side::Left, pairs[size_t(k)].first);
        setSideFile(s, Side::Right, pairs[size_t(k)].second);
        s.limitlines = limit;
        s.separatorview = separator;
        s.separator = separator;
        s.range.reset();
        if (range) {
            const int a = int(1 + rng() % 50), b = int(1 + rng() % 50);
            s.range = std::array<int, 4>{a, a + int(rng() % 200), b, b + int(rng() % 200)};
        }
        doDiff(*w);

        std::uint64_t h = 14695981039346656037ull;
        QByteArray all;
        for (toolkit::TextPane *p : w->fourPanes()) {
            const QByteArray d = p->dump().toUtf8();
            h = fnv(h, d);
            if (full)
                all += d + "\n--\n";
        }
        std::string records;
        if (s.changes)
            for (const ChangeEntry &c : *s.changes)
                records += std::to_string(c.start) + " " + std::to_string(c.length) + " " +
                           c.type + " " + std::to_string(c.line1) + " " + std::to_string(c.n1) +
                           " " + std::to_string(c.line2) + " " + std::to_string(c.n2) + "\n";
        h = fnv(h, QByteArray::fromStdString(records));
        h = fnv(h, w->eqLabel().toUtf8());
        std::printf("%d pair %d parse %s context %s marklast %s fine %s ignore '%s' nocase %s "
                    "limit %d filter '%s' sep '%s' range %d: %016llx\n",
                    mix, k, parse.c_str(), context.c_str(), marklast.c_str(), finegrain.c_str(),
                    ignore.c_str(), nocase.c_str(), limit, filter.c_str(), separator.c_str(),
                    range ? 1 : 0, static_cast<unsigned long long>(h));
        if (full)
            std::fwrite(all.constData(), 1, size_t(all.size()), stdout);
    }
    return 0;
}
