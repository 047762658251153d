// The pointer of a sheet song to its attached score sheet: the JSON document in the songs column
// attachment_json that names the file on this device (relative to the application-data folder),
// its digest and size, and the encrypted copy in cloud storage once uploaded. Read tolerantly and
// written back without losing what could not be read. A pointer whose relative path has a "." or
// ".." segment is refused: a synced row never makes the device touch a file outside its folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/tolerant_json.h"
#include "core/required_parts.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
class LibraryDatabase;
}

namespace qzv::cloud {

class BackendClient;
class PulledSheetQueue;
namespace e2ee {
class LibraryDataKey;
}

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
AttachmentBytesVerdict classifyDownloadedBlob(std::string_view objectEncSha, std::string_view objectPlainSha,
                                               std::string_view pointerEncSha, std::string_view recordedPlainSha);

// A remote part to seal again: one without a key fingerprint, or with one of another key (a form
// of a newer build is left alone).
bool needsBlobReencryption(const std::optional<RemoteBlobRef>& remote, const DataKeyFingerprints& fingerprints);
// "<user id>/<song id>/original.bin": the one object of a song in the bucket.
std::string sheetBlobObjectPath(std::string_view userId, std::string_view songId);

inline constexpr const char* kSheetAttachmentBucket = "song-attachments";
// A larger sheet file is not uploaded (25 MiB).
inline constexpr std::int64_t kSheetUploadLimitBytes = 26'214'400;

// Whether a storage error means that the object does not exist: status 404, the error code
// "not_found", or a message that is a JSON object saying either. Nothing else does: a 400 or any
// other refusal is a failure, not a missing object.
bool isStorageNotFound(const std::exception_ptr& error);

// The AES-GCM box bytes (nonce, ciphertext, tag) of the whole file under the data key. The plain
// bytes are wiped and let go once sealed, so that a large file is held at most twice.
std::string encryptWithDataKey(std::span<const std::uint8_t> key, std::string plain);
// The plain bytes of an object (let go once taken apart); std::invalid_argument "Ciphertext too
// short to be a valid AES-GCM box" under 28 bytes, e2ee::AuthenticationFailed when the tag does
// not verify.
std::vector<std::uint8_t> openAttachmentBlob(std::span<const std::uint8_t> key, std::string object);
// Lower-case hexadecimal SHA-256.
std::string sha256Hex(std::string_view bytes);
std::string sha256Hex(std::span<const std::uint8_t> bytes);

enum class AttachmentUploadOutcome { uploaded, alreadyUpToDate, skipped, noLocalFile, noBlobAnywhere, noCryptoKey, tooLarge, failed };
// Callers that count count the first as skipped, the second as downloaded, the rest as failed.
enum class AttachmentDownloadOutcome { skipped, downloaded, notFoundOnServer, stalePointer, wrongKey, noCryptoKey, failed };
std::string_view attachmentUploadOutcomeName(AttachmentUploadOutcome outcome);
std::string_view attachmentDownloadOutcomeName(AttachmentDownloadOutcome outcome);

struct SheetDownloadCounts {
  int downloaded = 0;
  int failed = 0;
  int skipped = 0;
  bool operator==(const SheetDownloadCounts&) const = default;
};
// One count per upload outcome; `failed` also counts noCryptoKey and tooLarge.
struct SheetUploadCounts {
  int uploaded = 0;
  int already = 0;
  int skipped = 0;
  int noLocalFile = 0;
  int noBlobAnywhere = 0;
  int failed = 0;
  bool operator==(const SheetUploadCounts&) const = default;
};

// The write of a new pointer into its song row, which the song storage owns: the song's
// attachment_json alone, the row marked pending with its outbox entry (origin "user") in the same
// transaction, the modification times left alone. The composition root registers it.
class SheetPointerWrites {
 public:
  static constexpr std::string_view kSeamName = "cloud::SheetPointerWrites";
  virtual ~SheetPointerWrites() = default;
  virtual core::Task<void> writeAttachmentJson(std::string songId, std::string attachmentJson) = 0;
};

// Whether sheets can come from the cloud now: the backend client is ready and an account is
// signed in.
bool cloudAttachmentsAvailable(core::Container& container);

// The sheet files of sheet songs in cloud storage: each sealed under the library data key as one
// object of the bucket "song-attachments", the pointer in the song row recording where it went.
// The upload seals the local file and records the object; the download fetches the object of a
// song whose file is missing or differs, checks it against the pointer's digests and writes the
// file. Both heal a pointer that disagrees with the bucket; failed downloads are recorded per
// song in attachment_download_state (what the sheet viewer shows). One per process.
class SheetAttachment {
 public:
  using ClientSource = std::function<std::shared_ptr<BackendClient>()>;
  using KeySource = std::function<std::shared_ptr<e2ee::LibraryDataKey>()>;
  using PointerWrite = std::function<core::Task<void>(std::string songId, std::string attachmentJson)>;
  struct Links {
    database::LibraryDatabase* database = nullptr;
    ClientSource client;                // required
    // The loaded data key, none while locked (none until one is set).
    KeySource dataKey = [] { return std::shared_ptr<e2ee::LibraryDataKey>(); };
    std::filesystem::path dataFolder;   // the application-data folder
    PointerWrite writePointer;          // `SheetPointerWrites` in the program; required
  };

  // The process's: the container's database and backend client, the seam's pointer writes, no
  // key until one is set.
  static std::shared_ptr<SheetAttachment> create(core::Container& container);
  explicit SheetAttachment(Links links);
  ~SheetAttachment();
  SheetAttachment(const SheetAttachment&) = delete;
  SheetAttachment& operator=(const SheetAttachment&) = delete;

  void setKeySource(KeySource source) { links_.dataKey = core::required("sheet transfers", "key source", std::move(source)); }

  // The pointer of an attachment_json text; none for blank or malformed text, a missing or
  // mistyped required field, or a relative path with a "." or ".." segment.
  static std::optional<SheetPointer> parsePointer(const std::optional<std::string>& attachmentJson);
  // `parsePointer(attachmentJson)->sha256` (none where it gives no pointer), read without building
  // the pointer: for lists that look at every song's attachment.
  static std::optional<std::string> pointerSha256(const std::optional<std::string>& attachmentJson);
  // The pointer's file in the application-data folder, or none when it is not there.
  static std::optional<std::filesystem::path> localFile(const SheetPointer& pointer);

  core::Task<AttachmentUploadOutcome> upload(std::optional<std::string> attachmentJson,
                                             std::optional<std::string> contentKind, std::string songId);
  core::Task<AttachmentDownloadOutcome> download(std::optional<std::string> attachmentJson,
                                                 std::optional<std::string> contentKind, std::string songId);
  // The push's upload of a pushed song's sheet: the upload for its stored values while an account
  // is signed in, else (and for a song that is gone) skipped. Never throws: a failure is logged
  // and gives failed.
  core::Task<AttachmentUploadOutcome> uploadSheetAfterPush(std::string songId);
  // The download for the song's stored values; skipped when the song does not exist.
  core::Task<AttachmentDownloadOutcome> readPointerRow(std::string songId);
  // Without a local file: noLocalFile while the object exists (or the probe failed), else
  // noBlobAnywhere (a remote part whose object is gone is cleared).
  core::Task<AttachmentUploadOutcome> probeRemoteBlob(std::string songId, SheetPointer pointer);
  core::Task<void> clearDeadRemote(std::string songId, SheetPointer pointer);
  core::Task<void> healStaleRemote(std::string songId, SheetPointer pointer, RemoteBlobRef remote,
                                   std::int64_t objectBytes, std::string objectSha, std::string fingerprint);
  core::Task<void> recordDownloadFailure(std::string songId, std::string message);
  core::Task<void> clearDownloadFailure(std::string songId);

  // Every local sheet song's file fetched, one after the other (trashed songs too on request;
  // those fetched are remembered, see `mirroredTrashedIds`). All 0 when nobody is signed in.
  core::Task<SheetDownloadCounts> downloadAll(bool includeTrashed = false);
  // Every sheet of the signed-in user's songs uploaded. A trashed song fetched by `downloadAll`
  // loses its plain file again once its object is up.
  core::Task<SheetUploadCounts> uploadAll(bool includeTrashed = false);
  const std::set<std::string>& mirroredTrashedIds() const { return mirroredTrashed_; }

  // The queue of pulled songs whose sheets the worker fetches.
  PulledSheetQueue& pulledSheets() { return *queue_; }
  // A pulled sheet song queued for the signed-in account (nothing while signed out).
  void enqueuePulledSong(const std::string& songId);
  // The worker: drains the queue (see pulled_sheet_queue.h).
  core::Task<void> fetchPulledSheets();

 private:
  std::optional<std::string> signedInUser() const;
  core::Task<void> writePointer(std::string songId, const SheetPointer& pointer);
  core::Task<void> discardTrashedPlaintext(std::string songId, std::optional<std::string> attachmentJson);

  Links links_;
  std::unique_ptr<PulledSheetQueue> queue_;
  std::set<std::string> mirroredTrashed_;
};

// The segments of a stored relative path: backslashes count as "/", empty segments are dropped.
std::vector<std::string> relativePathSegments(std::string_view path);
// Those segments joined with "/".
std::string normalizedRelativePath(std::string_view path);
// The root joined with the segments of the canonical relative path.
std::filesystem::path sheetLocalPath(const std::filesystem::path& root, const SheetPointer& pointer);
// The pointer's file under `root`: at its canonical place, or at the place an older writer used (the
// stored path unchanged, inside `root`), which is then moved to the canonical place.
std::optional<std::filesystem::path> resolveSheetFile(const std::filesystem::path& root, const SheetPointer& pointer);

}  // namespace qzv::cloud
