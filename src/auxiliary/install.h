#pragma once

// What this folder provides to the diff window: text search in its panes and the Search menu,
// the Help menu's windows, the clip diff window, the registration window (where the platform
// has a registry) and the debug tools.

namespace kelvo::diffwin {
struct Providers;
}

namespace kelvo::auxiliary {

void install(diffwin::Providers &providers);

} // namespace kelvo::auxiliary
