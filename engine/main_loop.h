// Runs a function from the default main context on its next turn.
#pragma once

#include <functional>

namespace qzv::engine {

// `name` says what posted it: it names the main-loop source (as profilers and debuggers show it).
void postToMainLoop(const char* name, std::function<void()> fn);

}  // namespace qzv::engine
