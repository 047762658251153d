// The Wi-Fi sync client: one run asks every discovered peer for its manifest over the pinned HTTPS
// client, decides which sheet and audio files this device lacks, streams each into "<target>.part"
// while hashing it (stopping past the size the manifest announced), and places it: a sheet at the
// place its pointer names, audio in the synced-audio store. A file that differs from a local one is
// quarantined as a divergence, never written over it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/sheets/sheet_attachment.h"
#include "core/completer.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "lan_sync/lan_auth.h"
#include "lan_sync/lan_file_actions.h"
#include "lan_sync/lan_file_store.h"
#include "lan_sync/lan_manifest.h"
#include "lan_sync/lan_tls_identity.h"

namespace qzv::lan_sync {

struct LanPeer {
  std::string name;
  std::string host;
  int port = 0;
  std::string accountTag;
  std::optional<std::string> deviceTag;
  bool operator==(const LanPeer&) const = default;
};

// The peer's device tag, or "name:" and its service name when it has none.
std::string lanPeerKey(const LanPeer& peer);

struct LanEndpoint {
  std::string host;
  int port = 0;
  bool operator==(const LanEndpoint&) const = default;
};
// "https://<host>:<port>" (an IPv6 host in brackets).
std::string lanEndpointOrigin(const LanEndpoint& endpoint);
// Lower-cased, "::ffff:" of an IPv4 address and a zone cut off: true for a host name or IPv4.
bool isIpv4OrHostName(std::string_view host);

enum class SyncPhase { idle, running, done };

struct LanTransferProgress {
  int filesDone = 0;
  int filesTotal = 0;
  std::int64_t bytesDone = 0;
  std::int64_t bytesTotal = 0;
  std::optional<std::string> currentItem;
  bool operator==(const LanTransferProgress&) const = default;
};

struct LanSyncResult {
  std::optional<LanPeer> peer;
  int copied = 0;
  int skipped = 0;
  int failures = 0;
  int storageFailures = 0;
  int transportFailures = 0;
  std::int64_t bytesCopied = 0;
  std::int64_t bytesWanted = 0;
  std::optional<std::string> error;
  // The files this run found it can never write where they belong, and why (not offered again
  // until they change).
  std::vector<LanUnwritableFile> unwritable;
  bool operator==(const LanSyncResult&) const = default;
};

struct LanSyncClientState {
  SyncPhase phase = SyncPhase::idle;
  std::optional<LanTransferProgress> progress;
  std::optional<LanSyncResult> result;
  bool operator==(const LanSyncClientState&) const = default;
};

// What the client works with, given by the service that owns it.
struct LanSyncClientLinks {
  std::string userId;
  std::shared_ptr<const LanAuth> auth;
  std::shared_ptr<LanPinnedHttpClient> http;
  std::shared_ptr<LanSyncedFileStore> store;
  std::shared_ptr<LanFileIndex> index;
  // The application-data folder, where sheet pointers' files lie.
  std::filesystem::path appData;
  std::function<std::vector<LanPeer>()> peers;
  // The peer's endpoints in the order to try them: its own first.
  std::function<std::vector<LanEndpoint>(const LanPeer&)> candidateEndpoints;
  std::function<void(const LanPeer&, int strikes, bool refused)> dropPeer;
  // The reason of a run without peers ("no-peer" or "protocol-version-<v>").
  std::function<std::string()> noPeerReason;
  // The song's sheet pointer in the library's list (`sheetPointerForSong`).
  std::function<std::optional<cloud::SheetPointer>(const std::string& songId)> sheetPointerForSong;
  // This device's own files as its server offers them, and the content hash of one of them (the
  // server's hash cache): a peer's file whose hash this device holds for the same song and kind is
  // not fetched.
  std::function<core::Task<std::vector<LanOfferedFile>>()> ownFiles;
  std::function<core::Task<std::optional<std::string>>(std::filesystem::path)> hashOf;
  // After every run of `syncNow`, with its result and whether it was started without the user.
  std::function<void(const LanSyncResult&, bool automatic)> afterRun;
};

struct ManifestFetchOutcome {
  std::optional<std::string> failure;
  std::optional<LanManifest> manifest;
  bool refused = false;
};

// A file that cannot be written where it belongs, whatever the run; the reason as
// `LanUnwritableFile` names it.
class LanFileNotWritable : public std::runtime_error {
 public:
  explicit LanFileNotWritable(std::string reason) : std::runtime_error("not writable: " + reason), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// The reason a download's error means its file can never be written there, or none (the error may
// pass: a full disk, a lost connection). Permission and read-only count only for a sheet, whose
// place is the song's own; the synced-audio folder's state is the store's.
std::optional<std::string> unwritableReason(const std::exception_ptr& error, BlobKind kind);

struct WantedBlob {
  LanManifestBlob blob;
  LanPeer peer;
};

struct PeerBlobPlan {
  std::set<std::string> deferred;
  std::optional<std::string> firstFailure;
  std::optional<LanPeer> firstPeer;
  int peersAnswered = 0;
  std::vector<std::pair<std::string, WantedBlob>> wanted;  // by blob key, in insertion order
  int audioSkipped = 0;
  int sheetsSkipped = 0;
  std::set<std::string> present;
  std::set<std::string> unwritable;  // known to be unwritable at their hash
};

// The lower-case hex SHA-256 of a file read as a stream; none when it does not exist or cannot be
// read.
std::optional<std::string> hashFileSha256(const std::filesystem::path& path);

// "audio|<song>" or "sheet|<song>".
std::string lanBlobKey(const LanManifestBlob& blob);

inline constexpr int kLanStrikeLimit = 3;
// Downloads of one run in flight at once; more while they are small (their round trips and
// flushes, not the transfer, take the time).
inline constexpr std::size_t kLanDownloadsInFlight = 3;
inline constexpr std::size_t kLanSmallDownloadsInFlight = kLanConnectionsPerPeer;
inline constexpr std::int64_t kLanSmallDownloadBytes = std::int64_t{1} << 20;
inline constexpr auto kManifestTimeout = std::chrono::seconds(10);
inline constexpr auto kBlobTimeout = std::chrono::seconds(300);
inline constexpr auto kNotifyTimeout = std::chrono::seconds(5);

class LanSyncClient : public core::Notifier<LanSyncClientState> {
 public:
  explicit LanSyncClient(LanSyncClientLinks links);

  // One run over the current peers; nothing while one runs. An automatic run (started without the
  // user) has its download failures announced by the service's `afterRun`.
  core::Task<void> syncNow(bool automatic = false);
  core::Task<LanSyncResult> runSync(std::function<void(const LanTransferProgress&)> progress);
  core::Task<PeerBlobPlan> gatherPeerBlobs(std::vector<LanPeer> peers);
  core::Task<ManifestFetchOutcome> fetchManifest(LanPeer peer);
  bool haveLocally(const LanManifestBlob& blob, const std::map<std::string, LanSyncedEntry>& localManifest);
  // True when placed, false when rejected; throws on transport and storage errors.
  core::Task<bool> downloadBlob(LanPeer peer, LanManifestBlob blob);
  bool hasSheetLocally(const std::string& songId, const std::string& hash);
  // Tells every peer, one after the other, that this device's files changed: a POST of "/notify"
  // through the pinned client (so never to a server of another key), 5 s each; failures are only
  // logged.
  core::Task<void> notifyLanPeers();

  const std::map<std::string, int>& peerStrikes() const { return peerStrikes_; }
  const std::map<std::string, int>& blobStrikes() const { return blobStrikes_; }

 private:
  struct Fetched;
  // Runs a download as a chain of its own (under `downloads_`) whose outcome answers `done`.
  static core::Task<void> deliver(core::Task<bool> download, core::Completer<bool> done);
  // What a download writes: two with the same key never run at once.
  std::string targetKey(const LanManifestBlob& blob) const;
  core::Task<Fetched> request(const char* method, const LanEndpoint& endpoint, std::string path, std::chrono::seconds timeout,
                              std::optional<std::filesystem::path> into, std::int64_t limit);
  std::optional<cloud::SheetPointer> sheetPointerForSong(const std::string& songId) const;
  // The downloaded and checked file `part` put in place at `target`: true when placed, false when
  // it differs from the local file (quarantined as a divergence unless declined) or was declined.
  bool placeSheet(const LanManifestBlob& blob, const std::filesystem::path& part, const std::filesystem::path& target,
                  const std::string& peerName);
  bool placeAudio(const LanManifestBlob& blob, const std::filesystem::path& part, const std::filesystem::path& target,
                  const std::string& peerName);

  LanSyncClientLinks links_;
  std::map<std::string, int> peerStrikes_;
  std::map<std::string, int> blobStrikes_;
  // The downloads in flight: they end with the client.
  core::Lifetime downloads_;
};

}  // namespace qzv::lan_sync
