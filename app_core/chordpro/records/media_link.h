// A song's linked audio: a local audio file played along with the song, with the span to play,
// gain, speed, pitch, count-in, named regions and what the audio analysis found. Kept inside the
// playback settings under "mediaLink" and read tolerantly (tolerant_json.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/tolerant_json.h"
#include "core/errors.h"

namespace qzv::chordpro {

// One named region of the audio.
struct MediaRegion {
  core::UnknownJsonKeys unknownKeys = {};
  core::UnreadJsonValues unreadValues = {};
  std::string id = {};
  std::chrono::microseconds start{0};  // "startMs"
  std::chrono::microseconds end{0};    // "endMs"
  std::optional<std::string> label = std::nullopt;

  struct Changes {
    std::optional<std::chrono::microseconds> start{};
    std::optional<std::chrono::microseconds> end{};
    std::optional<std::string> label{};
    std::optional<core::UnreadJsonValues> unreadValues{};
    bool clearLabel = false;
  };
  // `id` and `unknownKeys` are always kept.
  MediaRegion copyWith(const Changes& changes) const;

  core::Json toJson() const;
  static MediaRegion fromJson(const core::Json& object);
};

// A link that this build cannot play (its "kind" is not "localFile").
class MediaLinkFormatError : public core::Exception {
 public:
  explicit MediaLinkFormatError(const std::string& message)
      : core::Exception("FormatException: " + message), message_(message) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

struct MediaLink {
  std::string identifier = {};                      // the linked local audio file
  std::optional<std::string> label = std::nullopt;
  std::optional<std::string> mimeType = std::nullopt;
  std::optional<std::chrono::microseconds> sourceDuration = std::nullopt;  // "sourceDurationMs"
  std::optional<std::chrono::microseconds> startMarker = std::nullopt;     // "startMarkerMs"
  std::optional<std::chrono::microseconds> endMarker = std::nullopt;       // "endMarkerMs"
  bool followSongState = true;
  double gain = 1.0;            // read limited to 0..2
  double speed = 1.0;           // read limited to 0.25..4
  double pitchSemitones = 0.0;  // read limited to -24..24
  std::vector<MediaRegion> regions = {};
  bool countInEnabled = false;
  int countInClicks = 4;  // read limited to 1..16
  std::optional<std::string> contentHash = std::nullopt;
  std::optional<double> detectedBpm = std::nullopt;
  int schemaVersion = 2;
  core::UnknownJsonKeys unknownKeys = {};
  core::UnreadJsonValues unreadValues = {};

  // A new link for an attached file: the identifier and label, every other field its default.
  static MediaLink forFile(std::string identifier, std::optional<std::string> label);

  struct Changes {
    std::optional<std::string> identifier{};
    std::optional<std::chrono::microseconds> sourceDuration{};
    std::optional<std::chrono::microseconds> startMarker{};
    std::optional<std::chrono::microseconds> endMarker{};
    std::optional<bool> followSongState{};
    std::optional<double> speed{};
    std::optional<double> pitchSemitones{};
    std::optional<std::vector<MediaRegion>> regions{};
    std::optional<bool> countInEnabled{};
    std::optional<int> countInClicks{};
    std::optional<double> detectedBpm{};
    std::optional<core::UnreadJsonValues> unreadValues{};
    bool clearSourceDuration = false;
    bool clearStartMarker = false;
    bool clearEndMarker = false;
    bool clearDetectedBpm = false;
  };
  // `label`, `mimeType`, `gain`, `contentHash`, `schemaVersion` and `unknownKeys` are always kept.
  MediaLink copyWith(const Changes& changes) const;

  // No "kind" is written; optional fields only when set, speed/pitch/count-in only when not default.
  core::Json toJson() const;
};

// Reads a link; throws `MediaLinkFormatError` for a link of another kind than "localFile" ("kind"
// missing or not a text reads as a local file). Every field failure falls back and is carried.
MediaLink mediaLinkFromJson(const core::Json& object);

// True when the object's "kind" is "musicLibrary" or "url" (links of earlier versions, dropped).
bool isNonLocalMediaKind(const core::Json& object);

// Keeps one unreadable item of "regions".
void keepUnreadRegion(core::TolerantJsonReader& reader, const core::Json& item);

}  // namespace qzv::chordpro
