#pragma once

// Plugs navigation, the overview map, file opening and drops, and saving the preferences into
// the diff window (hooks(), diffwinhooks.h). Call once at start-up, before the first window is
// built; calling it again changes nothing.

namespace kelvo::diffwin {

void installNavigationHooks();

} // namespace kelvo::diffwin
