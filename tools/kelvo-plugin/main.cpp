// kelvo-plugin: preprocesses two files with a plugin as a comparison run does, compares what
// the run would compare and prints the change records as diffFiles gives them.
//
//   kelvo-plugin ?-allow? ?-info text? ?-nocase? plugin file1 file2 ?plugin argument ...?
//
// The plugin's ::argv is "-sep {}" followed by the plugin arguments; -nocase sets the
// preference nocase (and compares without regard to case). Errors print their message on
// standard error and exit with status 1.

#include "engine/diff.h"
#include "plugins/pluginhost.h"
#include "script/tclinterp.h"
#include "script/tcllist.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kelvo;

static int usage()
{
    std::cerr << "usage: kelvo-plugin ?-allow? ?-info text? ?-nocase? plugin file1 file2 "
                 "?argument ...?\n";
    return 1;
}

int main(int argc, char **argv)
{
    script::initializeTcl(argv[0]);
    bool allow = false, nocase = false;
    std::string info;
    int k = 1;
    for (; k < argc && argv[k][0] == '-'; ++k) {
        const std::string a = argv[k];
        if (a == "-allow")
            allow = true;
        else if (a == "-nocase")
            nocase = true;
        else if (a == "-info" && k + 1 < argc)
            info = argv[++k];
        else
            return usage();
    }
    if (argc - k < 3)
        return usage();
    const std::string name = argv[k], file1 = argv[k + 1], file2 = argv[k + 2];

    std::string dirTemplate = (fs::temp_directory_path() / "kelvo-plugin-XXXXXX").string();
    if (!::mkdtemp(dirTemplate.data())) {
        std::cerr << "kelvo-plugin: cannot make a temporary directory\n";
        return 1;
    }
    const fs::path dir = dirTemplate;
    int status = 0;
    try {
        auto plugin = plugins::createPluginInterp(name, info, allow);
        if (!plugin)
            throw std::runtime_error("Bad plugin: " + name);
        plugins::PreprocessRun run;
        run.window = ".diff0";
        run.leftFile = file1;
        run.rightFile = file2;
        run.leftOutput = (dir / "left").string();
        run.rightOutput = (dir / "right").string();
        run.argv = {"-sep", ""};
        run.argv.insert(run.argv.end(), argv + k + 3, argv + argc);
        run.prefs = {{"nocase", nocase ? "1" : "0"}};
        // Whatever the result, the outputs are what the run compares.
        plugin->preprocess(run);
        std::vector<std::string> options;
        if (nocase)
            options.push_back("-nocase");
        const auto changes = engine::diffFiles(engine::parseDiffOptions(options),
                                               run.leftOutput, run.rightOutput);
        std::string out;
        for (const engine::Change &c : changes)
            out += (out.empty() ? "" : " ") + std::string("{") + std::to_string(c.line1) + " " +
                   std::to_string(c.n1) + " " + std::to_string(c.line2) + " " +
                   std::to_string(c.n2) + "}";
        std::cout << out << "\n";
    } catch (const std::exception &e) {
        std::cerr << e.what() << "\n";
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
