#pragma once

// Test helpers: running the independent PDF and font checkers; TempDir is tests/common's.

#include "common/tempdir.h"
#include "pdf/error.h"

#include <functional>
#include <string>
#include <vector>

namespace kelvo::testing {

// The message of the PDF writer's error that f raises, or "(no error)".
inline std::string errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const pdf::Error &e) {
        return e.what();
    }
    return "(no error)";
}

struct CommandResult
{
    int status = -1; // exit status, -1 when the program could not run
    std::string output; // standard output and standard error together
};

// Runs a program with an argument list (no shell).
CommandResult runCommand(const std::vector<std::string> &argv);
bool haveProgram(const std::string &name);
bool havePythonFontTools();

using kelvo::test::TempDir;

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &data);

// qpdf --check passes without warnings.
bool qpdfCheck(const std::string &pdf, std::string *report = nullptr);
std::string pdfToText(const std::string &pdf);
// The colour (0..255 each) of a pixel of page 1 rendered at 72 dpi, x and y in points from the
// page's top-left corner.
std::vector<int> pixelAt(const std::string &pdf, int x, int y);

constexpr const char *kLiberationMono = "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf";
constexpr const char *kNimbusAfm = "/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.afm";
constexpr const char *kNimbusPfb = "/usr/share/fonts/X11/Type1/NimbusMonoPS-Regular.pfb";

} // namespace kelvo::testing
