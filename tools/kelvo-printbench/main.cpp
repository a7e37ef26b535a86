// Prints a side-by-side comparison to PDF and reports the time and peak memory it took.
//
//   kelvo-printbench OUT.pdf                 a generated comparison of 100000 lines
//   kelvo-printbench OUT.pdf -lines N        of N lines
//   kelvo-printbench OUT.pdf LEFT RIGHT      the two files paired line by line (lines that
//                                            differ are marked changed; no diff is run)

#include "print/printfont.h"
#include "print/printlayout.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace kelvo;

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::vector<std::string> readLines(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

print::PaneLine paneLine(long number, const std::string &text, bool changed, bool only)
{
    print::PaneLine l;
    l.lineno = number > 0 ? std::to_string(number) : "";
    const std::string tag = only ? "new1" : changed ? "change" : "";
    l.linenoTag = tag;
    if (changed && !only && text.size() > 10) {
        // A changed word in the middle, as the inline comparison would mark it.
        l.text = {{text.substr(0, 4), ""}, {text.substr(4, 6), "change"}, {text.substr(10), ""}};
    } else if (!text.empty()) {
        l.text = {{text, tag}};
    }
    return l;
}

// Deterministic source-like text: mostly short lines, a few long ones that wrap, tabs, and
// about one line in fifty changed or present on one side only.
void generate(print::PrintContent &c, long n)
{
    unsigned seed = 12345;
    auto rnd = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    long left = 0, right = 0;
    for (long i = 0; i < n; ++i) {
        unsigned r = rnd();
        std::string text = (r % 7 == 0 ? "\t" : "    ") + std::string("value_") + std::to_string(i) +
                           " = compute(alpha, beta, gamma) + offset;";
        if (r % 20 == 0)
            text += " // " + std::string(120, 'c');
        unsigned kind = rnd() % 100;
        if (kind == 0) {
            c.left.push_back(paneLine(++left, text, true, true));
            c.right.push_back(paneLine(0, "", false, false));
        } else if (kind == 1) {
            c.left.push_back(paneLine(++left, text, true, false));
            c.right.push_back(paneLine(++right, text + " changed", true, false));
        } else {
            c.left.push_back(paneLine(++left, text, false, false));
            c.right.push_back(paneLine(++right, text, false, false));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelvo-printbench OUT.pdf [-lines N | LEFT RIGHT]\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    print::PrintContent content;
    content.leftLabel = "left.c";
    content.rightLabel = "right.c";
    if (argc == 4 && std::string(argv[2]) != "-lines") {
        std::vector<std::string> a = readLines(argv[2]), b = readLines(argv[3]);
        size_t n = std::max(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            bool differ = i >= a.size() || i >= b.size() || a[i] != b[i];
            content.left.push_back(paneLine(i < a.size() ? long(i + 1) : 0, i < a.size() ? a[i] : "", differ, false));
            content.right.push_back(paneLine(i < b.size() ? long(i + 1) : 0, i < b.size() ? b[i] : "", differ, false));
        }
        content.leftLabel = argv[2];
        content.rightLabel = argv[3];
    } else {
        generate(content, argc == 4 ? std::atol(argv[3]) : 100000);
    }
    const double prepare = seconds(start);

    start = std::chrono::steady_clock::now();
    print::PrintFontSetup font = print::setupPrintFont("", pdf::readFontFile(KELVO_EMBED_FONT_FILE));
    print::PrintSettings settings;
    settings.file = argv[1];
    settings.fontName = font.fontName;
    print::PrintResult result = print::printComparison(content, settings);
    const double printing = seconds(start);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::ifstream out(argv[1], std::ios::binary | std::ios::ate);
    std::printf("lines %zu pages %d print_s %.3f prepare_s %.3f peak_rss_mb %.1f pdf_mb %.1f\n", content.left.size(),
                result.pages, printing, prepare, usage.ru_maxrss / 1024.0, static_cast<double>(out.tellg()) / 1e6);
    return 0;
}
