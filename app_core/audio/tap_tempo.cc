// Tap tempo: the series of taps and the tempo they give.
#include "audio/tap_tempo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qzv::audio {

namespace {
// Keeps a short run of taps and reduces it to whole beats per minute. appendTapInstant returns a
// new series and leaves its argument alone, so the caller stores the result and hands it to
// tempoFromTaps.
std::int64_t msBetween(TapInstant a, TapInstant b) {
  return std::chrono::duration_cast<std::chrono::microseconds>(b - a).count() / 1000;
}
}  // namespace

std::vector<TapInstant> appendTapInstant(const std::vector<TapInstant>& taps, TapInstant now) {
  if (taps.empty() || msBetween(taps.back(), now) > 2000) return {now};
  std::vector<TapInstant> out = taps;
  out.push_back(now);
  if (out.size() > 8) out.erase(out.begin(), out.end() - 8);
  return out;
}

std::optional<int> tempoFromTaps(const std::vector<TapInstant>& taps) {
  if (taps.size() < 2) return std::nullopt;
  std::vector<std::int64_t> intervals;
  for (std::size_t i = 1; i < taps.size(); ++i) {
    const auto ms = msBetween(taps[i - 1], taps[i]);
    if (ms > 0) intervals.push_back(ms);
  }
  if (intervals.empty()) return std::nullopt;
  auto sorted = intervals;
  std::sort(sorted.begin(), sorted.end());
  const auto median = sorted[sorted.size() / 2];
  // Intervals of 500, 500, 250 and 500 ms have the median 500 and the tolerance 175, so 250 is
  // left out and the mean of 500 gives 120.
  const auto tolerance = std::llround(static_cast<double>(median) * 0.35);
  double sum = 0;
  int count = 0;
  for (auto v : intervals) {
    if (std::llabs(v - median) <= tolerance) {
      sum += static_cast<double>(v);
      ++count;
    }
  }
  // The median is one of the intervals and passes its own test, so count is at least 1.
  const double mean = sum / count;
  return static_cast<int>(std::clamp<long long>(std::llround(60000.0 / mean), 30, 300));
}

}  // namespace qzv::audio
