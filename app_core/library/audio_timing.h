// What a song's linked audio says about its timing: the part of the file that plays, how long that
// takes at the link's speed, the tempo it implies, and the playback settings that take the link
// over; and the count-in's clicks.
#pragma once

#include <optional>

#include "chordpro/records/media_link.h"
#include "chordpro/records/playback_settings.h"

namespace qzv::library {

// Start marker at least 0, end marker at most the source's duration and dropped unless it comes
// after the start marker.
chordpro::MediaLink withNormalizedMarkers(const chordpro::MediaLink& link);
// The span that plays ((end, else duration) minus (start, else 0)) at the link's speed, in whole
// seconds (rounded); none when not positive.
std::optional<int> playableSeconds(const chordpro::MediaLink& link);
// The detected tempo times the speed, rounded; none without a detected tempo or when not positive.
std::optional<int> effectiveTempo(const chordpro::MediaLink& link);
// The link's count-in clicks, 1 to 16.
int countInClickCount(const chordpro::MediaLink& link);

struct AudioTiming {
  chordpro::PlaybackSettings settings;
  std::optional<int> playableSeconds;
  std::optional<int> effectiveTempo;
};
// The song's playback settings once the linked-audio dialog is applied: without a link, the
// current settings without their link (the typed one and any kept raw entry); with one, the
// normalised link and, when its playable seconds are known, that duration.
AudioTiming audioTimingFor(const chordpro::PlaybackSettings& current, const std::optional<chordpro::MediaLink>& edited);

}  // namespace qzv::library
