#include "chordpro/records/media_link.h"

#include <nlohmann/json.hpp>

namespace qzv::chordpro {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

const JsonKeySet& linkKeys() {
  static const JsonKeySet keys{"kind", "schemaVersion", "identifier", "label", "mimeType", "sourceDurationMs",
                               "startMarkerMs", "endMarkerMs", "followSongState", "gain", "speed", "pitchSemitones",
                               "regions", "countInEnabled", "countInClicks", "contentHash", "detectedBpm"};
  return keys;
}

const JsonKeySet& regionKeys() {
  static const JsonKeySet keys{"id", "startMs", "endMs", "label"};
  return keys;
}

std::int64_t wholeMilliseconds(microseconds d) { return d.count() / 1000; }

std::optional<microseconds> readMilliseconds(TolerantJsonReader& reader, std::string_view key) {
  const auto ms = readJsonInt(reader, key);
  if (!ms) return std::nullopt;
  // Beyond what microseconds hold the value saturates; the stored number is kept for writing back.
  constexpr std::int64_t limit = INT64_MAX / 1000;
  if (*ms > limit || *ms < -limit) {
    reader.keepUnreadValue(key);
    return microseconds(*ms > 0 ? limit * 1000 : -limit * 1000);
  }
  return microseconds(*ms * 1000);
}

}  // namespace

MediaRegion MediaRegion::copyWith(const Changes& c) const {
  MediaRegion r = *this;
  if (c.start) r.start = *c.start;
  if (c.end) r.end = *c.end;
  if (c.label) r.label = c.label;
  if (c.clearLabel) r.label.reset();
  if (c.unreadValues) {
    r.unreadValues = *c.unreadValues;
  } else if (c.clearLabel) {
    r.unreadValues = dropUnreadValues(r.unreadValues, {"label"});
  }
  return r;
}

Json MediaRegion::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["startMs"] = wholeMilliseconds(start);
  out["endMs"] = wholeMilliseconds(end);
  if (label) out["label"] = *label;
  mergeUnreadJsonValues(out, unreadValues);
  mergeUnknownJsonKeys(out, unknownKeys);
  return out;
}

MediaRegion MediaRegion::fromJson(const Json& object) {
  TolerantJsonReader reader(object);
  MediaRegion r;
  r.id = readJsonText(reader, "id").value_or("");
  r.start = readMilliseconds(reader, "startMs").value_or(microseconds(0));
  r.end = readMilliseconds(reader, "endMs").value_or(microseconds(0));
  r.label = readJsonText(reader, "label");
  r.unknownKeys = collectUnknownJsonKeys(object, regionKeys());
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
  if (c.clearSourceDuration) l.sourceDuration.reset();
  if (c.clearStartMarker) l.startMarker.reset();
  if (c.clearEndMarker) l.endMarker.reset();
  if (c.clearDetectedBpm) l.detectedBpm.reset();
  if (c.unreadValues) {
    l.unreadValues = *c.unreadValues;
  } else {
    if (c.clearSourceDuration) l.unreadValues = dropUnreadValues(l.unreadValues, {"sourceDurationMs"});
    if (c.clearStartMarker) l.unreadValues = dropUnreadValues(l.unreadValues, {"startMarkerMs"});
    if (c.clearEndMarker) l.unreadValues = dropUnreadValues(l.unreadValues, {"endMarkerMs"});
    if (c.clearDetectedBpm) l.unreadValues = dropUnreadValues(l.unreadValues, {"detectedBpm"});
  }
  return l;
}

Json MediaLink::toJson() const {
  Json out = Json::object();
  out["schemaVersion"] = schemaVersion;
  out["identifier"] = identifier;
  if (label) out["label"] = *label;
  if (mimeType) out["mimeType"] = *mimeType;
  if (sourceDuration) out["sourceDurationMs"] = wholeMilliseconds(*sourceDuration);
  if (startMarker) out["startMarkerMs"] = wholeMilliseconds(*startMarker);
  if (endMarker) out["endMarkerMs"] = wholeMilliseconds(*endMarker);
  out["followSongState"] = followSongState;
  out["gain"] = gain;
  if (speed != 1.0) out["speed"] = speed;
  if (pitchSemitones != 0.0) out["pitchSemitones"] = pitchSemitones;
  if (!regions.empty()) {
    Json list = Json::array();
    for (const MediaRegion& r : regions) list.push_back(r.toJson());
    out["regions"] = std::move(list);
  }
  if (countInEnabled) out["countInEnabled"] = true;
  if (countInClicks != 4) out["countInClicks"] = countInClicks;
  if (contentHash) out["contentHash"] = *contentHash;
  if (detectedBpm) out["detectedBpm"] = *detectedBpm;
  mergeUnreadJsonValues(out, unreadValues);
  mergeUnknownJsonKeys(out, unknownKeys);
  return out;
}

bool isNonLocalMediaKind(const Json& object) {
  if (!object.is_object()) return false;
  const auto it = object.find("kind");
  if (it == object.end() || !it->is_string()) return false;
  const auto& kind = it->get_ref<const std::string&>();
  return kind == "musicLibrary" || kind == "url";
}

void keepUnreadRegion(TolerantJsonReader& reader, const Json& item) { reader.keepUnreadItem("regions", item); }

MediaLink mediaLinkFromJson(const Json& object) {
  if (object.is_object()) {
    const auto kind = object.find("kind");
    if (kind != object.end() && kind->is_string() && kind->get_ref<const std::string&>() != "localFile") {
      throw MediaLinkFormatError(isNonLocalMediaKind(object) ? "Legacy non-local MediaLink kind — silently dropped"
                                                             : "MediaLink kind this build cannot play — kept verbatim");
    }
  }
  TolerantJsonReader reader(object);
  MediaLink l;
  if (const Json* regions = readJsonFieldAs(reader, "regions", JsonType::array)) {
    for (const Json& item : *regions) {
      if (item.is_object()) {
        l.regions.push_back(MediaRegion::fromJson(item));
      } else {
        keepUnreadRegion(reader, item);
      }
    }
  }
  const std::optional<std::int64_t> clicks = readJsonInt(reader, "countInClicks");
  if (const auto version = readJsonInt(reader, "schemaVersion")) {
    l.schemaVersion = static_cast<int>(readClampedJsonNumber(reader, "schemaVersion", *version, INT32_MIN, INT32_MAX));
  }
  l.identifier = readJsonText(reader, "identifier").value_or("");
  l.label = readJsonText(reader, "label");
  l.mimeType = readJsonText(reader, "mimeType");
  l.sourceDuration = readMilliseconds(reader, "sourceDurationMs");
  l.startMarker = readMilliseconds(reader, "startMarkerMs");
  l.endMarker = readMilliseconds(reader, "endMarkerMs");
  l.followSongState = readJsonBool(reader, "followSongState").value_or(true);
  if (const auto gain = readJsonDouble(reader, "gain")) l.gain = readClampedJsonNumber(reader, "gain", *gain, 0.0, 2.0);
  if (const auto speed = readJsonDouble(reader, "speed")) {
    l.speed = readClampedJsonNumber(reader, "speed", *speed, 0.25, 4.0);
  }
  if (const auto pitch = readJsonDouble(reader, "pitchSemitones")) {
    l.pitchSemitones = readClampedJsonNumber(reader, "pitchSemitones", *pitch, -24.0, 24.0);
  }
  l.countInEnabled = readJsonBool(reader, "countInEnabled").value_or(false);
  if (clicks) l.countInClicks = static_cast<int>(readClampedJsonNumber(reader, "countInClicks", *clicks, std::int64_t{1}, std::int64_t{16}));
  l.contentHash = readJsonText(reader, "contentHash");
  l.detectedBpm = readJsonDouble(reader, "detectedBpm");
  l.unknownKeys = collectUnknownJsonKeys(object, linkKeys());
  if (reader.recordedAnything()) l.unreadValues = reader.unreadValuesFor(l.toJson());
  return l;
}

}  // namespace qzv::chordpro
