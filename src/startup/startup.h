#pragma once

namespace kelvo::startup {

// The program's entry: preferences, command line, then the first window.
int run(int argc, char **argv);

} // namespace kelvo::startup
