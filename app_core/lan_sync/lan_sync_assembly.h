// Wi-Fi sync as the program runs it, one object for the process: the two preferences, whether
// Wi-Fi sync may run (a usable cloud account, a signed-in user, switched on), the synced-audio store
// and divergence index, the local server, the one `LanSyncService` of the signed-in account with
// its peers and client, the peer search, the offers of files other devices hold for this one, and
// the automatic runner. The service and the server are built when their inputs are all there and
// torn down whenever one of them changes (sign-out, the data key, the switch).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cloud/backend/auth_client.h"
#include "cloud/engine/sync_providers.h"
#include "core/clock.h"
#include "core/connections.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/rows.h"
#include "lan_sync/lan_file_actions.h"
#include "lan_sync/lan_peer_search.h"
#include "lan_sync/lan_sync_server.h"
#include "lan_sync/lan_sync_service.h"

namespace qzv::core {
class Container;
class PreferenceStore;
}  // namespace qzv::core

namespace qzv::lan_sync {

inline constexpr const char* kLanSyncEnabledPreference = "audio.lan_sync_enabled";
inline constexpr const char* kLanSyncAutoModePreference = "audio.lan_sync_auto_mode";
// A store that cannot be opened for a storage reason is tried again after this.
inline constexpr auto kStoreRetry = std::chrono::seconds(120);
// Own files that changed are announced to the peers once they stay unchanged this long.
inline constexpr auto kNotifyQuiet = std::chrono::seconds(2);
inline constexpr auto kPeerWait = std::chrono::seconds(8);
inline constexpr auto kPeerWaitStep = std::chrono::milliseconds(400);

enum class LanSyncAutoMode { ask, always, never };
std::string_view lanSyncAutoModeName(LanSyncAutoMode mode);
// "always" and "never" by name; anything else (none included) is ask.
LanSyncAutoMode lanSyncAutoModeFromName(const std::optional<std::string>& name);

struct LanServerStatus {
  enum class Phase { none, starting, failed, running };
  Phase phase = Phase::none;
  int port = 0;
  bool operator==(const LanServerStatus&) const = default;
};

struct LanStoreStatus {
  enum class Phase { closed, ready, failed };
  Phase phase = Phase::closed;
  std::optional<LanSyncStorageProblem> problem;  // for a storage failure
  bool operator==(const LanStoreStatus&) const = default;
};

// A text that changes whenever a song's synced files change: for each song, its id, "|", its
// linked audio's identifier, "|", its sheet's hash (for a sheet song), ";".
std::string lanLibrarySignature(const std::vector<database::Song>& songs);

// The same signature, each song's part kept while its settings and attachment texts stay the same:
// after a change of one song only that song's texts are read again.
class LanLibrarySignature {
 public:
  std::string of(const std::vector<database::Song>& songs);

 private:
  struct Part {
    std::optional<std::string> settings;
    std::string kind;
    std::optional<std::string> attachment;
    std::string text;
    std::uint64_t round = 0;
  };
  std::unordered_map<std::string, Part> parts_;
  std::uint64_t round_ = 0;
};
// The service name without a trailing counter in parentheses ("Studio Mac (2)" -> "Studio Mac").
std::string lanPeerDisplayName(std::string_view serviceName);
// MiB with one decimal: 1,572,864 bytes -> "1.5 MiB".
std::string formatMiB(std::int64_t bytes);

// What the program gives Wi-Fi sync; tests give loopback and scripted multicast DNS.
struct LanSyncEnvironment {
  std::shared_ptr<MdnsBrowser> browser;
  std::shared_ptr<MdnsRegistrar> registrar;
  std::filesystem::path libraryFolder;
  std::filesystem::path appData;
  std::string bindAddress = "0.0.0.0";
  std::shared_ptr<core::Clock> clock;
  // The library's songs (null until loaded).
  core::Notifier<std::shared_ptr<const std::vector<database::Song>>>* songs = nullptr;
  // Whether the backend is configured (a client exists).
  core::Notifier<bool>* accountUsable = nullptr;
  core::Notifier<std::optional<cloud::AuthUser>>* currentUser = nullptr;
  core::Notifier<std::shared_ptr<const LanAuth>>* auth = nullptr;
  std::function<core::Task<std::string>()> deviceId;
  std::function<std::optional<std::string>()> deviceDisplayName;
  std::function<core::Task<std::shared_ptr<core::PreferenceStore>>()> preferences;
  // The notices an automatic run's download failures raise (shown by the sync's notice hub).
  cloud::LanFailureNotifier* storageFailureNotice = nullptr;
  cloud::LanFailureNotifier* transferFailureNotice = nullptr;
};

// What a peer's probe leads to: its banner (it holds files this device wants), nothing (nothing
// new: not probed again until a peer announces new files), or another look at the next evaluation
// (its manifest could not be read).
enum class LanSyncOfferDecision { show, silent, retryLater };
LanSyncOfferDecision lanSyncOfferDecision(const LanPendingProbe& probe);

// The offer banner as the screens show it: shown (true) or not (no window); hidden.
struct LanOfferBanner {
  std::function<bool(const LanPeer& peer, int pending)> show;
  std::function<void()> hide;
};

class LanSync;

// The automatic runner, alive as long as Wi-Fi sync: a run when the mode is "always", Wi-Fi sync
// is active and peers exist (looked at after each change of those, one look pending at a time);
// and when the library's synced files change (`lanLibrarySignature`), once they stay unchanged for
// 2 s, "/notify" to every peer and another look.
class LanSyncAutoRunner {
 public:
  LanSyncAutoRunner(LanSync& lan, core::Clock& clock);
  void scheduleTry();
  void tryAutoLanSync();
  // A new song list: its signature, compared with the one before (the first only recorded).
  void onLibrary(const std::vector<database::Song>& songs);
  const std::optional<std::string>& librarySignature() const { return signature_; }
  bool notifyTimerArmed() const { return notifyTimer_.active(); }

 private:
  LanSync& lan_;
  core::Clock& clock_;
  core::Timer tryTimer_;
  core::Timer notifyTimer_;
  std::optional<std::string> signature_;
  LanLibrarySignature signatures_;
  core::Lifetime lifetime_;
};

class LanSync {
 public:
  // The program's: Avahi, the library and application-data folders, the container's providers.
  static std::shared_ptr<LanSync> create(core::Container& container);
  explicit LanSync(LanSyncEnvironment environment);
  ~LanSync();
  LanSync(const LanSync&) = delete;
  LanSync& operator=(const LanSync&) = delete;

  // Reads the preferences and starts following the inputs; later calls do nothing.
  core::Task<void> start();
  bool started() const { return started_; }

  // The state holders screens and tests watch. The switch, the automatic mode (none until loaded)
  // and whether Wi-Fi sync may run.
  core::Notifier<bool> lanSyncEnabledProvider{true};
  core::Notifier<std::optional<LanSyncAutoMode>> lanSyncAutoModeProvider{std::nullopt};
  core::Notifier<bool> lanSyncActiveProvider{false};
  // This installation's device id (none until read) and the divergence index (none until opened
  // with the store).
  core::Notifier<std::optional<std::string>> lanDeviceIdProvider{std::nullopt};
  core::Notifier<std::shared_ptr<LanFileIndex>> lanFileIndexProvider{nullptr};
  // The synced-file store's state, the local server's, and the service of the signed-in account.
  core::Notifier<LanStoreStatus> lanSyncedFileStoreProvider;
  core::Notifier<LanServerStatus> lanSyncServerProvider;
  core::Notifier<std::shared_ptr<LanSyncService>> lanSyncServiceProvider{nullptr};
  // The discovered peers: one empty list while there is no service.
  core::Notifier<std::vector<LanPeer>> lanPeersProvider{std::vector<LanPeer>{}};
  // The state of the current service's client (idle while there is none).
  core::Notifier<LanSyncClientState> lanSyncClient;
  // Raised by every accepted "/notify" of a peer, and for every change of the synced files; the
  // accepted "/notify"s counted apart.
  core::Notifier<int> lanRefreshTickProvider{0};
  core::Notifier<int> lanPeerNotifyCount{0};
  // The synced store's entry count and bytes (after every run and clear).
  core::Notifier<LanSyncedStoreUsage> syncedFilesSummary;
  // The divergences to review (after every run, accept and decline).
  core::Notifier<std::vector<LanBlobDivergence>> lanBlobDivergences{std::vector<LanBlobDivergence>{}};
  LanPeerSearch& peerSearch() { return *peerSearch_; }

  // Publishes the value at once, then stores it.
  core::Task<void> setLanAudioSyncEnabled(bool value);
  core::Task<void> setLanSyncAutoMode(LanSyncAutoMode mode);
  // One client run (nothing without a service: its result says "no-client").
  core::Task<void> syncNow(bool automatic = false);
  // The first half of the linked-audio panel's flow: switches Wi-Fi sync on when it is off, then
  // waits for another device (checked every 400 ms, at most 8 s; not at all while Wi-Fi sync
  // cannot run). The run follows it.
  core::Task<void> switchOnAndFindPeer();
  core::Task<void> rescan();
  void onAppLifecycle(AppLifecycle state);
  // The synced copy of a song's audio, or none (remembered until the store's content changes).
  std::optional<std::filesystem::path> lanSyncedPathProvider(const std::string& songId);
  // The song's title in the library's list, or none (also for an empty title).
  std::optional<std::string> songTitleForId(const std::string& songId) const;
  // The song's sheet pointer in the library's list, or none.
  std::optional<cloud::SheetPointer> sheetPointerForSong(const std::string& songId) const;
  // Where the other device's copy of a divergence lies (none while the index is not open).
  std::optional<std::filesystem::path> quarantinePathOf(const LanBlobDivergence& divergence) const;
  // The divergence screens' actions.
  void acceptDivergence(const LanBlobDivergence& divergence);
  void declineDivergence(const LanBlobDivergence& divergence);
  // Deletes the synced audio: the bytes freed.
  std::int64_t clearSyncedAudio();

  // The offers: the banner's screen part, the walk over the peers, and the cycle hook.
  void setOfferBanner(LanOfferBanner banner) { banner_ = std::move(banner); }
  bool shouldOfferLanSync() const;
  // The files the peer holds that this device wants, and whether its manifest was read.
  core::Task<LanPendingProbe> probeLanPending(LanPeer peer);
  core::Task<void> evaluateLanSyncOffers();
  void scheduleOfferEvaluation();
  const std::set<std::string>& promptedPeers() const { return promptedLanPeers_; }
  LanSyncAutoRunner& autoRunner() { return *autoRunner_; }
  // After a completed cloud cycle: offers are looked at again and an automatic run may start.
  void afterCloudCycle();

 private:
  void evaluateActive();
  // Rebuilds when the active flag, the user or the key differ from the last build's.
  void inputsChanged();
  void rebuild();
  void tearDown();
  core::Task<void> build(std::uint64_t generation);
  core::Task<void> loadDeviceId();
  bool openStore();
  std::optional<LanSyncStorageProblem> logLanStoreFailure(std::exception_ptr error);
  void refreshSongAttachments();
  core::Task<void> writePreference(std::string key, std::optional<bool> flag, std::optional<std::string> text);

  LanSyncEnvironment env_;
  bool started_ = false;
  std::shared_ptr<core::PreferenceStore> preferences_;
  std::shared_ptr<LanSyncedFileStore> store_;
  // The synced-path family's answers, forgotten whenever the store's content may have changed.
  std::unordered_map<std::string, std::optional<std::filesystem::path>> syncedPaths_;
  std::shared_ptr<LanSyncServer> server_;
  std::uint64_t generation_ = 0;
  core::Timer storeRetry_;
  std::optional<std::string> lastStoreFailure_;
  int storeFailureCount_ = 0;
  std::unique_ptr<LanPeerSearch> peerSearch_;
  core::Connections inputs_;
  core::Connections serviceWatches_;
  // Offers and the automatic runner.
  LanOfferBanner banner_;
  std::set<std::string> promptedLanPeers_;
  core::Timer offerTimer_;
  std::optional<std::string> offeredForSignature_;
  std::unique_ptr<LanSyncAutoRunner> autoRunner_;
  struct BuiltFor {
    bool active = false;
    std::optional<std::string> user;
    const LanAuth* auth = nullptr;
    std::optional<std::string> deviceId;
    bool operator==(const BuiltFor&) const = default;
  };
  std::optional<BuiltFor> builtFor_;
  core::Lifetime lifetime_;
  core::Lifetime serviceLifetime_;
};

}  // namespace qzv::lan_sync
