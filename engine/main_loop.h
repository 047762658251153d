// Runs a function from the default main context on its next turn.
#pragma once

#include <functional>

namespace qzv::engine {

void postToMainLoop(std::function<void()> fn);

}  // namespace qzv::engine
