// The edits of one loop-region row of the linked audio, and the time entry of its fields: a new
// start never leaves the region empty, an end at or before the start is ignored, a blank label
// removes the label; times are typed as m:ss.t or as seconds.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "chordpro/records/media_link.h"

namespace qzv::audio {

// The region with the new end, or none when nothing changes.
std::optional<chordpro::MediaRegion> regionWithEnd(const chordpro::MediaRegion& region,
                                                   std::optional<std::chrono::microseconds> end);
// The region with the new start (its end pushed to one second after it when needed).
std::optional<chordpro::MediaRegion> regionWithStart(const chordpro::MediaRegion& region,
                                                     std::optional<std::chrono::microseconds> start);
chordpro::MediaRegion regionWithLabel(const chordpro::MediaRegion& region, std::string_view label);

// "1:02.5" is 62.5 s, "95.25" is 95.25 s; none for text that is neither ("1:2:3").
std::optional<std::chrono::microseconds> parseTimeEntry(std::string_view text);
// m:ss.t (tenths truncated).
std::string formatMinutesSecondsTenths(std::chrono::microseconds value);

}  // namespace qzv::audio
