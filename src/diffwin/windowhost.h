#pragma once

// The windowing side of start-up: initialisation of the GUI, the first windows, the registry
// of top-level windows and the end of the program.

#include "startup/dispatch.h"

#include <memory>
#include <string>

namespace kelvo::diffwin {

class DiffWindow;

// The host the start-up dispatcher works with; made once per process.
std::unique_ptr<startup::WindowHost> makeWindowHost(int argc, char **argv);

// kelvoRegisterToplevel: a window that keeps the process alive.
void kelvoRegisterToplevel(const std::string &window);

// cleanupAndExit: closes one registered window, or with "all" ends the program. When the
// last registered window is gone, temporary files are removed and the event loop ends.
void cleanupAndExit(const std::string &window);

// remoteDiff: a new window comparing the two files.
void remoteDiff(const std::string &file1, const std::string &file2);

} // namespace kelvo::diffwin
