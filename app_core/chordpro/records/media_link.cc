// A song's linked audio: a local audio file played along with the song, with the span to play,
// gain, speed, pitch, count-in, named regions and what the audio analysis found.
#include "chordpro/records/media_link.h"

#include <nlohmann/json.hpp>

namespace qzv::chordpro {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Turns a stored link object into a MediaLink and back without losing what it could not use.
// Reading fills the typed fields, while values that were limited or of the wrong type go through
// the reader into unreadValues and keys outside the two key sets into unknownKeys. Writing puts
// out the typed fields first and then merges both of these in, so reading has to finish by
// comparing its reader with the JSON of the record just built. Regions follow the same pattern
// with a carry of their own.
const core::JsonKeySet& linkKeys() {
  // "kind" is listed although toJson does not write it: a link stored with "kind":"localFile"
  // comes back without the key instead of carrying it among the unknown ones.
  static const core::JsonKeySet keys{"kind", "schemaVersion", "identifier", "label", "mimeType", "sourceDurationMs",
                               "startMarkerMs", "endMarkerMs", "followSongState", "gain", "speed", "pitchSemitones",
                               "regions", "countInEnabled", "countInClicks", "contentHash", "detectedBpm"};
  return keys;
}

// A key that MediaRegion reads or writes has to be listed here too, or fromJson would collect it
// as unknown as well.
const core::JsonKeySet& regionKeys() {
  static const core::JsonKeySet keys{"id", "startMs", "endMs", "label"};
  return keys;
}

// The division cuts towards zero, so 1500999 microseconds are written as 1500 and a stored whole
// number of milliseconds comes back unchanged.
std::int64_t wholeMilliseconds(microseconds d) { return d.count() / 1000; }

// Gives nothing when no number could be read, and the caller chooses the meaning: a region falls
// back to 0, a link leaves its field unset.
std::optional<microseconds> readMilliseconds(core::TolerantJsonReader& reader, std::string_view key) {
  const auto ms = core::readJsonInt(reader, key);
  if (!ms) return std::nullopt;
  // Beyond what microseconds hold the value saturates; the stored number is kept for writing back.
  constexpr std::int64_t limit = INT64_MAX / 1000;
  // Tested before multiplying, since signed overflow is undefined. The limit is 9223372036854775
  // ms; anything beyond it becomes that many milliseconds in microseconds, with the sign of the
  // stored number.
  if (*ms > limit || *ms < -limit) {
    reader.keepUnreadValue(key);
    return microseconds(*ms > 0 ? limit * 1000 : -limit * 1000);
  }
  return microseconds(*ms * 1000);
}

}  // namespace

// Empty members of the changes leave the field as it is. The clear flag is applied after the new
// label, so it wins when both are given.
MediaRegion MediaRegion::copyWith(const Changes& c) const {
  MediaRegion r = *this;
  if (c.start) r.start = *c.start;
  if (c.end) r.end = *c.end;
  if (c.label) r.label = c.label;
  if (c.clearLabel) r.label.reset();
  if (c.unreadValues) {
    r.unreadValues = *c.unreadValues;
  } else if (c.clearLabel) {
    // A label that was stored as, say, 5 is unset in the record but still carried. Without
    // dropping it here, toJson would write it again after the label was cleared.
    r.unreadValues = core::dropUnreadValues(r.unreadValues, {"label"});
  }
  return r;
}

core::Json MediaRegion::toJson() const {
  core::Json out = core::Json::object();
  out["id"] = id;
  out["startMs"] = wholeMilliseconds(start);
  out["endMs"] = wholeMilliseconds(end);
  if (label) out["label"] = *label;
  // Merged after the typed fields because a carried value may stand in for one already written,
  // such as a start beyond the limit, or add one that was left out, such as a label that is not a
  // text.
  core::mergeUnreadJsonValues(out, unreadValues);
  core::mergeUnknownJsonKeys(out, unknownKeys);
  return out;
}

MediaRegion MediaRegion::fromJson(const core::Json& object) {
  core::TolerantJsonReader reader(object);
  MediaRegion r;
  r.id = core::readJsonText(reader, "id").value_or("");
  r.start = readMilliseconds(reader, "startMs").value_or(microseconds(0));
  r.end = readMilliseconds(reader, "endMs").value_or(microseconds(0));
  r.label = core::readJsonText(reader, "label");
  r.unknownKeys = core::collectUnknownJsonKeys(object, regionKeys());
  // Has to stay the last step: toJson must see every field and the unknown keys, while
  // unreadValues is still empty, so that the reader compares against what the record writes by
  // itself.
  if (reader.recordedAnything()) r.unreadValues = reader.unreadValuesFor(r.toJson());
  return r;
}

MediaLink MediaLink::forFile(std::string identifier, std::optional<std::string> label) {
  MediaLink link;
  link.identifier = std::move(identifier);
  link.label = std::move(label);
  return link;
}

MediaLink MediaLink::copyWith(const Changes& c) const {
  MediaLink l = *this;
  if (c.identifier) l.identifier = *c.identifier;
  if (c.sourceDuration) l.sourceDuration = c.sourceDuration;
  if (c.startMarker) l.startMarker = c.startMarker;
  if (c.endMarker) l.endMarker = c.endMarker;
  if (c.followSongState) l.followSongState = *c.followSongState;
  if (c.speed) l.speed = *c.speed;
  if (c.pitchSemitones) l.pitchSemitones = *c.pitchSemitones;
  if (c.regions) l.regions = *c.regions;
  if (c.countInEnabled) l.countInEnabled = *c.countInEnabled;
  if (c.countInClicks) l.countInClicks = *c.countInClicks;
  if (c.detectedBpm) l.detectedBpm = c.detectedBpm;
  // The clear flags come after the assignments, so clearing wins over a new value for the same
  // field.
  if (c.clearSourceDuration) l.sourceDuration.reset();
  if (c.clearStartMarker) l.startMarker.reset();
  if (c.clearEndMarker) l.endMarker.reset();
  if (c.clearDetectedBpm) l.detectedBpm.reset();
  // A carry given by the caller replaces the old one whole and the clear flags leave it alone.
  // Otherwise each cleared field also loses its carried value, which toJson would bring back.
  if (c.unreadValues) {
    l.unreadValues = *c.unreadValues;
  } else {
    if (c.clearSourceDuration) l.unreadValues = core::dropUnreadValues(l.unreadValues, {"sourceDurationMs"});
    if (c.clearStartMarker) l.unreadValues = core::dropUnreadValues(l.unreadValues, {"startMarkerMs"});
    if (c.clearEndMarker) l.unreadValues = core::dropUnreadValues(l.unreadValues, {"endMarkerMs"});
    if (c.clearDetectedBpm) l.unreadValues = core::dropUnreadValues(l.unreadValues, {"detectedBpm"});
  }
  return l;
}

core::Json MediaLink::toJson() const {
  core::Json out = core::Json::object();
  out["schemaVersion"] = schemaVersion;
  out["identifier"] = identifier;
  if (label) out["label"] = *label;
  if (mimeType) out["mimeType"] = *mimeType;
  if (sourceDuration) out["sourceDurationMs"] = wholeMilliseconds(*sourceDuration);
  if (startMarker) out["startMarkerMs"] = wholeMilliseconds(*startMarker);
  if (endMarker) out["endMarkerMs"] = wholeMilliseconds(*endMarker);
  out["followSongState"] = followSongState;
  out["gain"] = gain;
  // Left out at exactly the default, which is also what a missing key reads as, so the omission
  // survives a round trip. The same holds for pitch, count-in and clicks.
  if (speed != 1.0) out["speed"] = speed;
  if (pitchSemitones != 0.0) out["pitchSemitones"] = pitchSemitones;
  // With no readable region the key is not written here, but the merge below can still supply it:
  // a stored [7] or "none" comes back as it was.
  if (!regions.empty()) {
    core::Json list = core::Json::array();
    for (const MediaRegion& r : regions) list.push_back(r.toJson());
    out["regions"] = std::move(list);
  }
  if (countInEnabled) out["countInEnabled"] = true;
  if (countInClicks != 4) out["countInClicks"] = countInClicks;
  if (contentHash) out["contentHash"] = *contentHash;
  if (detectedBpm) out["detectedBpm"] = *detectedBpm;
  core::mergeUnreadJsonValues(out, unreadValues);
  core::mergeUnknownJsonKeys(out, unknownKeys);
  return out;
}

// A missing kind or one that is not a text gives false, so such a link is not taken for a legacy
// one.
bool isNonLocalMediaKind(const core::Json& object) {
  if (!object.is_object()) return false;
  const auto it = object.find("kind");
  if (it == object.end() || !it->is_string()) return false;
  const auto& kind = it->get_ref<const std::string&>();
  return kind == "musicLibrary" || kind == "url";
}

void keepUnreadRegion(core::TolerantJsonReader& reader, const core::Json& item) { reader.keepUnreadItem("regions", item); }

MediaLink mediaLinkFromJson(const core::Json& object) {
  if (object.is_object()) {
    const auto kind = object.find("kind");
    // Checked before any field is read, so a foreign link never yields a half-filled record. A
    // kind such as 3 is not a text and passes as a local file.
    if (kind != object.end() && kind->is_string() && kind->get_ref<const std::string&>() != "localFile") {
      throw MediaLinkFormatError(isNonLocalMediaKind(object) ? "Legacy non-local MediaLink kind — silently dropped"
                                                             : "MediaLink kind this build cannot play — kept verbatim");
    }
  }
  core::TolerantJsonReader reader(object);
  MediaLink l;
  if (const core::Json* regions = core::readJsonFieldAs(reader, "regions", core::JsonType::array)) {
    for (const core::Json& item : *regions) {
      // An object becomes a region even when its fields are unreadable, because the region carries
      // those itself. Other items have no record to live in and are kept by the reader of the
      // link.
      if (item.is_object()) {
        l.regions.push_back(MediaRegion::fromJson(item));
      } else {
        keepUnreadRegion(reader, item);
      }
    }
  }
  const std::optional<std::int64_t> clicks = core::readJsonInt(reader, "countInClicks");
  if (const auto version = core::readJsonInt(reader, "schemaVersion")) {
    // Limited to the range of a 32-bit integer before the cast, which would otherwise change a
    // larger stored number.
    l.schemaVersion = static_cast<int>(core::readClampedJsonNumber(reader, "schemaVersion", *version, INT32_MIN, INT32_MAX));
  }
  l.identifier = core::readJsonText(reader, "identifier").value_or("");
  l.label = core::readJsonText(reader, "label");
  l.mimeType = core::readJsonText(reader, "mimeType");
  l.sourceDuration = readMilliseconds(reader, "sourceDurationMs");
  l.startMarker = readMilliseconds(reader, "startMarkerMs");
  l.endMarker = readMilliseconds(reader, "endMarkerMs");
  l.followSongState = core::readJsonBool(reader, "followSongState").value_or(true);
  // A stored gain of 3 plays as 2.0, while the 3 is recorded and written back as long as the field
  // is not changed.
  if (const auto gain = core::readJsonDouble(reader, "gain")) l.gain = core::readClampedJsonNumber(reader, "gain", *gain, 0.0, 2.0);
  if (const auto speed = core::readJsonDouble(reader, "speed")) {
    l.speed = core::readClampedJsonNumber(reader, "speed", *speed, 0.25, 4.0);
  }
  if (const auto pitch = core::readJsonDouble(reader, "pitchSemitones")) {
    l.pitchSemitones = core::readClampedJsonNumber(reader, "pitchSemitones", *pitch, -24.0, 24.0);
  }
  l.countInEnabled = core::readJsonBool(reader, "countInEnabled").value_or(false);
  if (clicks) l.countInClicks = static_cast<int>(core::readClampedJsonNumber(reader, "countInClicks", *clicks, std::int64_t{1}, std::int64_t{16}));
  l.contentHash = core::readJsonText(reader, "contentHash");
  l.detectedBpm = core::readJsonDouble(reader, "detectedBpm");
  l.unknownKeys = core::collectUnknownJsonKeys(object, linkKeys());
  // Last for the same reason as in MediaRegion::fromJson: toJson has to see the finished link with
  // its carry still empty.
  if (reader.recordedAnything()) l.unreadValues = reader.unreadValuesFor(l.toJson());
  return l;
}

}  // namespace qzv::chordpro
