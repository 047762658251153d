// Timing values of linked audio.
#include "library/audio_timing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qzv::library {

using chordpro::MediaLink;
using std::chrono::microseconds;

// The order matters: the end is compared with a start already raised to 0 and after its own cap at
// the duration. With a 60 s source, start -2 s and end 70 s become 0 and 60 s. Start 65 s and end
// 70 s cap the end to 60 s, which is not after the start, so the end is dropped.
MediaLink withNormalizedMarkers(const MediaLink& link) {
  MediaLink out = link;
  if (out.startMarker && out.startMarker->count() < 0) out.startMarker = microseconds(0);
  if (out.endMarker && out.sourceDuration && *out.endMarker > *out.sourceDuration) out.endMarker = out.sourceDuration;
  if (out.endMarker && *out.endMarker <= out.startMarker.value_or(microseconds(0))) out.endMarker.reset();
  return out;
}

std::optional<int> playableSeconds(const MediaLink& link) {
  const auto end = link.endMarker ? link.endMarker : link.sourceDuration;
  if (!end) return std::nullopt;
  const auto span = *end - link.startMarker.value_or(microseconds(0));
  // Checked before the division below, so a zero speed yields none.
  if (span.count() <= 0 || link.speed <= 0) return std::nullopt;
  // Microseconds to seconds at the link's speed: 10 s to 70 s at speed 1.25 is 60,000,000 / 1000 /
  // 1.25 / 1000 = 48.
  const double seconds = static_cast<double>(span.count()) / 1000.0 / link.speed / 1000.0;
  const auto rounded = static_cast<int>(std::lround(seconds));
  // A positive span can still round to 0, such as 0.4 s at speed 1.
  if (rounded <= 0) return std::nullopt;
  return rounded;
}

std::optional<int> effectiveTempo(const MediaLink& link) {
  if (!link.detectedBpm) return std::nullopt;
  // For example, 120 detected at speed 0.75 gives 90.
  const auto tempo = static_cast<int>(std::lround(*link.detectedBpm * link.speed));
  if (tempo <= 0) return std::nullopt;
  return tempo;
}

int countInClickCount(const MediaLink& link) { return std::clamp(link.countInClicks, 1, 16); }

AudioTiming audioTimingFor(const chordpro::PlaybackSettings& current, const std::optional<MediaLink>& edited) {
  AudioTiming timing{current, std::nullopt, std::nullopt};
  if (!edited) {
    timing.settings.mediaLink.reset();
    std::vector<core::UnreadJsonValues::Entry> kept;
    for (const auto& entry : current.unreadValues)
      if (entry.first != "mediaLink") kept.push_back(entry);
    // The kept raw values are replaced only when a "mediaLink" entry was really filtered out. The
    // playback duration stays as it was in this branch.
    if (kept.size() != current.unreadValues.size()) timing.settings.unreadValues = core::UnreadJsonValues(std::move(kept));
    return timing;
  }
  const MediaLink link = withNormalizedMarkers(*edited);
  timing.playableSeconds = playableSeconds(link);
  timing.effectiveTempo = effectiveTempo(link);
  timing.settings.mediaLink = link;
  // When the length is unknown, the duration from the current settings stays.
  if (timing.playableSeconds) timing.settings.playbackDuration = std::chrono::seconds(*timing.playableSeconds);
  return timing;
}

}  // namespace qzv::library
