#pragma once

// Running a plugin on two texts, for the tests of the plugin host and the standard plugins.

#include "common/runprogram.h"
#include "common/tempdir.h"
#include "plugins/pluginhost.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::test {

struct PluginOutput
{
    std::string left, right;
    bool leftReplaces = false, rightReplaces = false;
};

struct PluginInput
{
    PluginInput(std::string l, std::string r) : left(std::move(l)), right(std::move(r)) {}
    std::string left, right;
    std::vector<std::string> argv = {"-sep", ""};
    std::map<std::string, std::string> prefs;
};

// Writes both inputs to `dir`, runs one preprocessing run and reads back both outputs.
inline PluginOutput runPreprocess(plugins::PluginInstance &plugin, const TempDir &dir,
                                  const PluginInput &in, const std::string &window = ".diff0")
{
    static int serial = 0;
    const std::string n = std::to_string(serial++);
    plugins::PreprocessRun run;
    run.window = window;
    run.leftFile = dir.write("left" + n, in.left);
    run.rightFile = dir.write("right" + n, in.right);
    run.leftOutput = dir.file("left" + n + ".out");
    run.rightOutput = dir.file("right" + n + ".out");
    run.argv = in.argv;
    run.prefs = in.prefs;
    const plugins::PreprocessResult r = plugin.preprocess(run);
    return {readWholeFile(run.leftOutput), readWholeFile(run.rightOutput), r.leftReplaces,
            r.rightReplaces};
}

} // namespace kelvo::test
