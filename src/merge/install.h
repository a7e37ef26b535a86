#pragma once

// What the merge offers the diff window: the merge window, opened after a three-way or
// conflict comparison that found differences and from the Tools menu.

namespace kelvo::diffwin {
struct Providers;
}

namespace kelvo::merge {

void install(diffwin::Providers &providers);

} // namespace kelvo::merge
