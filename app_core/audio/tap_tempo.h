// Tap tempo: a series of tap instants (a pause of more than two seconds starts a new one, at most
// eight are kept) and the tempo they give (the mean of the intervals near their median).
#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace qzv::audio {

using TapInstant = std::chrono::system_clock::time_point;

std::vector<TapInstant> appendTapInstant(const std::vector<TapInstant>& taps, TapInstant now);
std::optional<int> tempoFromTaps(const std::vector<TapInstant>& taps);

}  // namespace qzv::audio
