// The manifest's JSON form and its strict reader.
#include "lan_sync/lan_manifest.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace qzv::lan_sync {

namespace {

const core::Json& field(const core::Json& object, const char* key, bool& present) {
  static const core::Json kNull;
  const auto it = object.find(key);
  present = it != object.end();
  return present ? *it : kNull;
}

std::string requiredText(const core::Json& object, const char* key) {
  bool present = false;
  const core::Json& value = field(object, key, present);
  if (!value.is_string()) throw LanManifestError(std::string("manifest: \"") + key + "\" is not a string");
  return value.get<std::string>();
}

std::int64_t asInteger(const core::Json& value, const char* key) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
  }
  throw LanManifestError(std::string("manifest: \"") + key + "\" is not a number");
}

void appendJsonString(std::string& out, const std::string& text) {
  bool plain = true;
  for (unsigned char c : text) plain = plain && c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  if (!plain) {
    // Escapes and checks the UTF-8 (a name that is not UTF-8 throws, as `dump` does).
    out += core::Json(text).dump();
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

std::string LanManifest::toJsonText() const {
  std::string out = "{\"version\":" + std::to_string(version) + ",\"userId\":";
  appendJsonString(out, userId);
  out += ",\"blobs\":[";
  out.reserve(out.size() + blobs.size() * 200);
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    const auto& b = blobs[i];
    if (i > 0) out += ',';
    out += "{\"songId\":";
    appendJsonString(out, b.songId);
    out += b.kind == BlobKind::sheet ? ",\"kind\":\"sheet\",\"hash\":" : ",\"kind\":\"audio\",\"hash\":";
    appendJsonString(out, b.hash);
    out += ",\"filename\":";
    appendJsonString(out, b.filename);
    out += ",\"size\":" + std::to_string(b.size);
    if (b.mimeType) {
      out += ",\"mimeType\":";
      appendJsonString(out, *b.mimeType);
    }
    if (b.durationMs) out += ",\"durationMs\":" + std::to_string(*b.durationMs);
    out += '}';
  }
  out += "]}";
  return out;
}

core::Json LanManifestBlob::toJson() const {
  core::Json out{{"songId", songId}, {"kind", std::string(blobKindName(kind))}, {"hash", hash}, {"filename", filename}, {"size", size}};
  if (mimeType) out["mimeType"] = *mimeType;
  if (durationMs) out["durationMs"] = *durationMs;
  return out;
}

LanManifestBlob LanManifestBlob::fromJson(const core::Json& value) {
  if (!value.is_object()) throw LanManifestError("manifest: a blob is not an object");
  LanManifestBlob blob;
  blob.songId = requiredText(value, "songId");
  blob.hash = requiredText(value, "hash");
  if (!isBlobHash(blob.hash)) throw LanManifestError("manifest: a blob hash is not 64 lower-case hex digits");
  blob.filename = requiredText(value, "filename");
  bool present = false;
  blob.size = asInteger(field(value, "size", present), "size");
  if (blob.size < 0) throw LanManifestError("manifest: a blob size is negative");
  const core::Json& mime = field(value, "mimeType", present);
  if (present) {
    if (!mime.is_string()) throw LanManifestError("manifest: \"mimeType\" is not a string");
    blob.mimeType = mime.get<std::string>();
  }
  const core::Json& duration = field(value, "durationMs", present);
  if (present) blob.durationMs = asInteger(duration, "durationMs");
  const core::Json& kind = field(value, "kind", present);
  blob.kind = kind.is_string() && kind.get<std::string>() == "sheet" ? BlobKind::sheet : BlobKind::audio;
  return blob;
}

core::Json LanManifest::toJson() const {
  core::Json list = core::Json::array();
  for (const auto& blob : blobs) list.push_back(blob.toJson());
  return core::Json{{"version", version}, {"userId", userId}, {"blobs", std::move(list)}};
}

LanManifest LanManifest::fromJson(const core::Json& value) {
  if (!value.is_object()) throw LanManifestError("manifest: not a JSON object");
  LanManifest manifest;
  bool present = false;
  const core::Json& version = field(value, "version", present);
  manifest.version = version.is_null() ? kLanManifestVersion : asInteger(version, "version");
  manifest.userId = requiredText(value, "userId");
  const core::Json& blobs = field(value, "blobs", present);
  if (!blobs.is_array()) throw LanManifestError("manifest: \"blobs\" is not an array");
  if (blobs.size() > kMaxManifestBlobs) throw LanManifestError("manifest: too many blobs");
  manifest.blobs.reserve(blobs.size());
  for (const auto& blob : blobs) manifest.blobs.push_back(LanManifestBlob::fromJson(blob));
  return manifest;
}

LanManifest LanManifest::fromText(std::string_view text) {
  if (text.size() > kMaxManifestBytes) throw LanManifestError("manifest: too large");
  const core::Json value = core::parseOutsideJson(text);
  if (value.is_discarded()) throw LanManifestError("manifest: not JSON");
  return fromJson(value);
}

}  // namespace qzv::lan_sync
