// Now, read from the process's injected clock (`core::clock()`, which a test replaces with its
// fake): in Unix microseconds, and as the UTC text the backend stores ("2026-01-05T09:30:07.250Z").
#pragma once

#include <cstdint>
#include <string>

namespace qzv::cloud {

std::int64_t utcNowMicros();
std::string utcNowText();

}  // namespace qzv::cloud
