// A song's playback timing: how long it plays (the span it scrolls over), the lead time, scroll-back
// at the end, the metronome's time signature and accent, and the linked audio. Kept as JSON text in
// the playback_settings columns and read tolerantly (tolerant_json.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "chordpro/records/media_link.h"
#include "core/json/tolerant_json.h"

namespace qzv::chordpro {

struct PlaybackSettings {
  std::chrono::microseconds playbackDuration{std::chrono::seconds(180)};  // stored as whole seconds
  std::int64_t leadTimeSeconds = 0;
  bool autoScrollback = false;
  bool metronomeAccentEnabled = true;
  std::int64_t metronomeTimeSignatureNumerator = 4;
  std::int64_t metronomeTimeSignatureDenominator = 4;
  std::optional<MediaLink> mediaLink;
  core::UnknownJsonKeys unknownKeys;
  core::UnreadJsonValues unreadValues;

  // The one shared default record.
  static const PlaybackSettings& defaults();

  // Stored values are read as they come (zero and below included, so they round-trip); whatever
  // divides by them or spans them uses these instead: a duration of at least one second (the
  // default when the stored one is not positive), a lead time of at least 0 and time-signature
  // parts of at least 1 (4 when the stored one is not positive).
  std::chrono::microseconds playbackDurationForPlayback() const;
  std::int64_t leadTimeSecondsForPlayback() const;
  std::int64_t beatsPerBar() const;
  std::int64_t beatUnit() const;

  struct Changes {
    std::optional<std::chrono::microseconds> playbackDuration{};
    std::optional<std::int64_t> leadTimeSeconds{};
    std::optional<bool> autoScrollback{};
    std::optional<bool> metronomeAccentEnabled{};
    std::optional<std::int64_t> metronomeTimeSignatureNumerator{};
    std::optional<std::int64_t> metronomeTimeSignatureDenominator{};
    std::optional<MediaLink> mediaLink{};
    std::optional<core::UnreadJsonValues> unreadValues{};
  };
  // `unknownKeys` is always kept. There is no way to clear the link here: a caller that removes it
  // builds new settings without it (and without "mediaLink" among the unread values).
  PlaybackSettings copyWith(const Changes& changes) const;

  core::Json toJson() const;
  static PlaybackSettings fromJson(const core::Json& object);
};

// The compact JSON text of every playback_settings column.
std::string encodePlaybackSettings(const PlaybackSettings& settings);
// The record of a stored text: the defaults for none, an empty text, or a text that is not a JSON
// object.
PlaybackSettings playbackSettingsFromJsonText(std::optional<std::string_view> text);
// The identifier of the linked audio in a stored text, as `playbackSettingsFromJsonText` reads it
// (empty without a link), found by one walk over the text without building the record: for
// whatever looks at every song's link at once.
std::string linkedAudioIdentifier(std::optional<std::string_view> text);

// "3/4" gives (3, 4); none unless both numbers are whole and above 0.
std::optional<std::pair<std::int64_t, std::int64_t>> parseTimeSignature(std::optional<std::string_view> text);

}  // namespace qzv::chordpro
