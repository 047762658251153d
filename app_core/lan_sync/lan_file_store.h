// What Wi-Fi sync keeps of what it received: the synced-audio store ("synced_audio" in the library
// folder: content-named files and a manifest.json from song id to entry) and the divergence index
// ("blob_divergences": quarantined peer copies that differ from a local file, with index.json and
// the peer hashes the user declined).
//
// Names that arrive from peers never reach the file system as they are: a hash must be 64
// lower-case hex digits, and a peer's file-name extension is kept only when it is a dot and 1 to
// 10 ASCII letters or digits. A manifest or index that cannot be read as JSON is moved aside (and
// logged) so that the next save does not destroy what a person may still want. Every operation
// runs under the object's lock, so each read-modify-write of a file is one step. Blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qzv::lan_sync {

enum class BlobKind { sheet, audio };
std::string_view blobKindName(BlobKind kind);
// "sheet" for "sheet"; any other text reads as audio.
BlobKind blobKindFromName(std::string_view name);

// Whether the text is a SHA-256 as the wire carries it: 64 lower-case hex digits.
bool isBlobHash(std::string_view text);
// The part of a file name from its last dot, the dot included: empty when there is no dot or the
// last dot is the first character.
std::string fileExtension(std::string_view fileName);
// The extension when it is safe to use in a stored name: a dot and 1 to 10 ASCII letters or
// digits; else empty.
std::string safeExtension(std::string_view fileName);

enum class LanSyncStorageProblem { rootOccupied, rootUnusable };
std::string_view storageProblemName(LanSyncStorageProblem problem);

class LanSyncStorageException : public std::runtime_error {
 public:
  LanSyncStorageException(LanSyncStorageProblem problem, std::filesystem::path path, std::optional<std::string> cause = {});
  LanSyncStorageProblem problem() const { return problem_; }
  const std::filesystem::path& path() const { return path_; }
  const std::optional<std::string>& cause() const { return cause_; }

 private:
  LanSyncStorageProblem problem_;
  std::filesystem::path path_;
  std::optional<std::string> cause_;
};

struct LanSyncedEntry {
  std::string songId;
  std::string hash;
  std::string relativePath;
  std::string sourceFilename;
  std::int64_t size = 0;
  std::string syncedAt;
  bool operator==(const LanSyncedEntry&) const = default;
};

inline constexpr const char* kSyncedAudioFolder = "synced_audio";
inline constexpr const char* kBlobDivergencesFolder = "blob_divergences";

struct LanLeftoverSweep {
  int files = 0;
  std::int64_t bytes = 0;
};

class LanSyncedFileStore {
 public:
  // The store under the library folder; its root is made when missing (LanSyncStorageException).
  // What a run that ended with the process left in the root (a download's "<file>.part", the
  // manifest's ".tmp") is removed: the files of those names written before the process's first
  // store opened.
  static std::shared_ptr<LanSyncedFileStore> open(const std::filesystem::path& libraryFolder);
  // Removes the regular files of the root named "*.part" or "*.tmp" last written before the time.
  LanLeftoverSweep sweepLeftovers(std::filesystem::file_time_type before);
  explicit LanSyncedFileStore(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  void ensureRoot() const;
  std::map<std::string, LanSyncedEntry> loadManifest();
  void saveManifest(std::map<std::string, LanSyncedEntry> entries);
  void putEntry(LanSyncedEntry entry);
  // The song's entry, or none.
  std::optional<LanSyncedEntry> entryOf(const std::string& songId);
  // Puts the entry in the manifest as `putEntry` does, but saves it with the next save (of
  // `putEntry`, `saveManifest` or `saveStagedEntries`): a run that places many files writes the
  // manifest a few times, not once for each. Until then a crash forgets the entry (the file is
  // fetched again).
  void stageEntry(LanSyncedEntry entry);
  // Saves the manifest when entries were staged since it was last saved; true when it wrote.
  bool saveStagedEntries();
  void reload();
  std::optional<std::filesystem::path> localPathOf(const std::string& songId);
  // The root joined with the hash and the safe extension of the file name; std::invalid_argument
  // for a hash that is not 64 lower-case hex digits.
  std::filesystem::path pathFor(std::string_view hash, std::string_view fileName) const;
  void remove(const std::string& songId);
  // The bytes of the plain files in the root, the manifest files not counted.
  std::int64_t totalBytes() const;
  // Deletes every plain file of the root and saves an empty manifest: the bytes they took.
  std::int64_t clear();

 private:
  std::map<std::string, LanSyncedEntry>& cached();
  void write(const std::map<std::string, LanSyncedEntry>& entries);
  std::filesystem::path root_;
  std::mutex mutex_;
  std::optional<std::map<std::string, LanSyncedEntry>> cache_;
  bool staged_ = false;
};

struct LanBlobDivergence {
  std::string songId;
  BlobKind kind = BlobKind::audio;
  std::string localHash;
  std::string localPath;
  std::string peerHash;
  std::string peerName;
  std::int64_t peerSize = 0;
  std::string quarantineRelPath;
  std::optional<std::string> filename;
  std::string detectedAt;
  bool operator==(const LanBlobDivergence&) const = default;
};

// The key of a song's file of one kind: the song id, "|" and the kind ("sheet" or "audio"). At most
// one divergence is open for each, and the declined hashes are kept under it.
std::string attachmentSlotKey(std::string_view songId, BlobKind kind);
std::string attachmentSlotKey(const LanBlobDivergence& divergence);

// A peer's file that this device cannot write where it belongs, whatever the run: not offered
// again until the peer's copy changes (another hash). The reason is "place" (the sheet's place lies
// outside the sheet folder), "name" (too long for the file system), "occupied" (a folder or a
// non-folder is in the way), "permission" or "readOnly".
struct LanUnwritableFile {
  std::string songId;
  BlobKind kind = BlobKind::audio;
  std::string peerHash;
  std::string filename;
  std::string reason;
  bool operator==(const LanUnwritableFile&) const = default;
};

class LanFileIndex {
 public:
  // The index under the library folder, its folder made when missing.
  static std::shared_ptr<LanFileIndex> open(const std::filesystem::path& libraryFolder);
  explicit LanFileIndex(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  void load();
  void save();
  bool isDeclined(const std::string& songId, BlobKind kind, const std::string& peerHash);
  // Remembers the file as unwritable (one per song and kind: the latest hash) and saves.
  void markUnwritable(const LanUnwritableFile& file);
  // The record of the song's file of the kind when it is for this hash.
  std::optional<LanUnwritableFile> unwritable(const std::string& songId, BlobKind kind, const std::string& peerHash);
  // Quarantines the received file (moved in from `received`, or written from `bytes`) and records
  // it as `found` with its quarantine name and the detection time, replacing (and deleting the
  // copy of) an older divergence of the same song and kind.
  LanBlobDivergence recordDivergence(const LanBlobDivergence& found, const std::filesystem::path& received);
  LanBlobDivergence recordDivergence(const LanBlobDivergence& found, std::string_view bytes);
  void deleteQuarantined(const std::string& relativePath);
  // Removes one divergence and its copy; when declined, its peer hash joins the key's declined set.
  // Saves in every case.
  void resolveDivergence(const std::string& key, bool declined);
  // Oldest detection first.
  std::vector<LanBlobDivergence> divergences();
  std::optional<LanBlobDivergence> divergence(const std::string& key);
  std::filesystem::path quarantinedPath(const LanBlobDivergence& divergence) const;
  // The quarantine name: the key with every run of other characters than letters, digits, ".", "_"
  // and "-" made one "_", then "-", the peer hash and the safe extension of the file name.
  static std::string quarantineName(std::string_view key, std::string_view peerHash, std::string_view fileName);

 private:
  void loadLocked();
  void saveLocked();
  LanBlobDivergence recordLocked(const LanBlobDivergence& found, const std::function<void(const std::filesystem::path&)>& place);
  std::filesystem::path folder_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::map<std::string, LanBlobDivergence> entries_;
  std::map<std::string, std::set<std::string>> declined_;
  std::map<std::string, LanUnwritableFile> unwritable_;
};

// A file that cannot be read as JSON is renamed "<name>.unreadable-<UTC stamp>" beside itself, and
// that is logged on "lan_sync"; gives the new path (none when the rename failed).
std::optional<std::filesystem::path> moveAsideUnreadable(const std::filesystem::path& file, std::string_view why);

}  // namespace qzv::lan_sync
