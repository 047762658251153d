// The manifest a Wi-Fi sync server offers (GET "/manifest") and its strict reader: what a peer
// sends is checked before any of it is used, and a manifest too large to be a real library's is
// refused.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/tolerant_json.h"
#include "lan_sync/lan_file_store.h"

namespace qzv::lan_sync {

inline constexpr std::int64_t kLanManifestVersion = 3;
// A manifest body longer than this, or with more blobs, is refused unread.
inline constexpr std::size_t kMaxManifestBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxManifestBlobs = 100'000;

class LanManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LanManifestBlob {
  std::string songId;
  BlobKind kind = BlobKind::audio;
  std::string hash;
  std::string filename;
  std::int64_t size = 0;
  std::optional<std::string> mimeType;
  std::optional<std::int64_t> durationMs;

  core::Json toJson() const;
  // Strict: wrong types, a hash that is not 64 lower-case hex digits or a negative size throw
  // LanManifestError.
  static LanManifestBlob fromJson(const core::Json& value);
  bool operator==(const LanManifestBlob&) const = default;
};

struct LanManifest {
  std::int64_t version = kLanManifestVersion;
  std::string userId;
  std::vector<LanManifestBlob> blobs;

  core::Json toJson() const;
  // The same text as `toJson().dump()`, written directly (a manifest of thousands of files is
  // served often).
  std::string toJsonText() const;
  static LanManifest fromJson(const core::Json& value);
  // The body as it came from a peer: too long, not JSON, or not a manifest throws LanManifestError.
  static LanManifest fromText(std::string_view text);
  // The same reading as a stream of JSON events (what `fromText` falls back on for the few texts
  // its walk leaves to the JSON reader); kept beside it so that tests hold the two to one answer.
  static LanManifest fromStream(std::string_view text);
  bool operator==(const LanManifest&) const = default;
};

}  // namespace qzv::lan_sync
