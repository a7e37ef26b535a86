#pragma once

// The composition root: the application object, every feature's install(), the registry of
// top-level windows and the end of the program. Start-up dispatch drives it through the
// startup::WindowHost interface.

#include "startup/dispatch.h"

#include <memory>

namespace kelvo::app {

// The host the start-up dispatcher works with; made once per process.
std::unique_ptr<startup::WindowHost> makeWindowHost(char **argv);

} // namespace kelvo::app
