// The pointer of a sheet song to its attached score sheet: the JSON document in the songs column
// attachment_json that names the file on this device (relative to the application-data folder),
// its digest and size, and the encrypted copy in cloud storage once uploaded. Read tolerantly and
// written back without losing what could not be read. A pointer whose relative path has a "." or
// ".." segment is refused: a synced row never makes the device touch a file outside its folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/tolerant_json.h"

namespace qzv::cloud {

struct RemoteBlobRef {
  std::string bucket;
  std::string object;
  std::string encSha256;
  std::int64_t encBytes = 0;
  std::string uploadedAt;
  std::optional<std::string> keyFingerprint;
  core::UnknownJsonKeys unknownKeys;
  core::UnreadJsonValues unreadValues;

  static std::optional<RemoteBlobRef> parse(const core::Json& value);
  core::Json toJson() const;
  // The same place and upload time (and carried keys) with a new encrypted blob.
  RemoteBlobRef withCiphertext(std::int64_t encBytes, std::string encSha256,
                               std::optional<std::string> keyFingerprint) const;
};

struct SheetPointer {
  std::int64_t v = 1;
  std::string mime;
  std::string originalName;
  std::string sha256;
  std::int64_t bytes = 0;
  std::string localRelativePath;
  std::string previewKind;
  std::optional<RemoteBlobRef> remote;
  core::UnknownJsonKeys unknownKeys;
  core::UnreadJsonValues unreadValues;

  core::Json toJson() const;
  std::string toJsonText() const;
  // Whether the sheet is a PDF: previewKind "pdf" in any letter case.
  bool isPdf() const;

  // The file fields unchanged. remote: none with `clearRemote`, else the given one, else the old;
  // v: the given one, else the old; unread values: the given map, else the old one (without
  // "remote" when the remote part is cleared, so a cleared remote stays cleared).
  struct Changes {
    std::optional<RemoteBlobRef> remote;
    bool clearRemote = false;
    std::optional<std::int64_t> v;
    std::optional<core::UnreadJsonValues> unreadValues;
  };
  SheetPointer copyWith(Changes changes) const;
};

// The two fingerprints of the library data key that stored pointers carry: the legacy form (the
// hex of the first four key bytes) and the versioned "v2:" form; "short" for a key of fewer than
// four bytes.
enum class KeyFingerprintComparison { match, mismatch, unknownFormat };
struct DataKeyFingerprints {
  std::string legacy;
  std::string versioned;
  static DataKeyFingerprints of(std::span<const std::uint8_t> key);
  // A stored fingerprint (trimmed): "v2:…" against the versioned form, another "v<digits>:" form
  // is unknownFormat, anything else against the legacy form.
  KeyFingerprintComparison matchFingerprint(std::string_view stored) const;
};
std::string legacyKeyFingerprint(std::span<const std::uint8_t> key);
// "none", "no_device_key", "unknown_format", "other_key" or "matches_current", for log data.
std::string attachmentKeyMatch(const std::optional<RemoteBlobRef>& remote,
                               const std::optional<DataKeyFingerprints>& fingerprints);

// What a downloaded blob is to its pointer: the recorded file, another file, or a newer sealing of
// the recorded file that the pointer has not caught up with.
enum class AttachmentBytesVerdict { intact, notTheRecordedFile, pointerBehind };
AttachmentBytesVerdict classifyDownloadedBlob(std::string_view blobHash, std::string_view plainHash,
                                              std::string_view pointerEncSha256, std::string_view pointerSha256);

namespace SheetAttachment {
// The pointer of an attachment_json text; none for blank or malformed text, a missing or mistyped
// required field, or a relative path with a "." or ".." segment.
std::optional<SheetPointer> parsePointer(const std::optional<std::string>& attachmentJson);
// The pointer's file in the application-data folder, or none when it is not there.
std::optional<std::filesystem::path> localFile(const SheetPointer& pointer);
}  // namespace SheetAttachment

// Backslashes to "/", empty segments dropped.
std::string normalizeRelativePath(std::string_view path);
// The root joined with the segments of the canonical relative path.
std::filesystem::path sheetLocalPath(const std::filesystem::path& root, const SheetPointer& pointer);
// The pointer's file under `root`: at its canonical place, or at the place an older writer used (the
// stored path unchanged, inside `root`), which is then moved to the canonical place.
std::optional<std::filesystem::path> resolveSheetFile(const std::filesystem::path& root, const SheetPointer& pointer);

}  // namespace qzv::cloud
