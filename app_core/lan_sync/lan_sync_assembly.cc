// Wi-Fi sync's assembly: the providers, the service's build and tear-down, the offers and the
// automatic runner.
#include "lan_sync/lan_sync_assembly.h"

#include <cmath>
#include <cstdio>
#include <typeinfo>

#include "chordpro/records/playback_settings.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/device_registry.h"
#include "cloud/engine/sync_providers.h"
#include "cloud/sheets/sheet_attachment.h"
#include "core/container.h"
#include "core/paths.h"
#include "core/preference_store.h"
#include "core/worker.h"
#include "database/library_folder.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "lan_sync/avahi_browser.h"
#include "lan_sync/avahi_registrar.h"
#include "library/song_watchers.h"

namespace qzv::lan_sync {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAssemblyChannel = "lan_sync";

// Text made up only of blanks, or of nothing, gives an empty string.
std::string trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

// The result is what setLanSyncAutoMode() stores, so each name must stay readable by
// lanSyncAutoModeFromName(). `ask` leaves the switch and shares the final return.
std::string_view lanSyncAutoModeName(LanSyncAutoMode mode) {
  switch (mode) {
    case LanSyncAutoMode::always: return "always";
    case LanSyncAutoMode::never: return "never";
    case LanSyncAutoMode::ask: break;
  }
  return "ask";
}

LanSyncAutoMode lanSyncAutoModeFromName(const std::optional<std::string>& name) {
  // An empty optional compares unequal to any text, so a preference that was not stored falls
  // through to `ask` without a check of its own.
  if (name == "always") return LanSyncAutoMode::always;
  if (name == "never") return LanSyncAutoMode::never;
  return LanSyncAutoMode::ask;
}

namespace {

// Does the work of trimmed() without a temporary string, since the signature runs it for every
// song. Blank-only text ends with `begin == end` and appends nothing.
void appendTrimmed(std::string& out, std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  out.append(text.data() + begin, end - begin);
}

// One song's part of the signature: "<id>|<audio>|<sheet hash>;". Only the link's identifier is
// read of the playback settings: the signature looks at every song of the library.
void appendSignaturePart(std::string& out, const database::Song& song) {
  appendTrimmed(out, song.id);
  out += '|';
  // Settings that cannot be read leave the audio field empty, and the separators are still
  // written. A song "s1" that is no sheet and has unreadable settings gives "s1||;", so one bad
  // row does not stop the signature of the whole library.
  try {
    appendTrimmed(out, chordpro::linkedAudioIdentifier(song.playbackSettings));
  } catch (...) {
  }
  out += '|';
  if (song.songContentKind == "sheet") {
    if (const auto sha256 = cloud::SheetAttachment::pointerSha256(song.attachmentJson)) appendTrimmed(out, *sha256);
  }
  out += ';';
}

std::string signaturePart(const database::Song& song) {
  std::string out;
  appendSignaturePart(out, song);
  return out;
}

}  // namespace

std::string lanLibrarySignature(const std::vector<database::Song>& songs) {
  std::string out;
  // A guess at the length of one part, to save reallocations. Longer parts still fit, because the
  // string grows.
  out.reserve(songs.size() * 48);
  for (const auto& song : songs) appendSignaturePart(out, song);
  return out;
}

std::string LanLibrarySignature::of(const std::vector<database::Song>& songs) {
  std::string out;
  out.reserve(songs.size() * 48);
  // Each call has its own round number. Parts met in this call carry it afterwards, which is how
  // the parts of songs no longer listed are recognised.
  ++round_;
  for (const auto& song : songs) {
    auto [it, added] = parts_.try_emplace(song.id);
    Part& part = it->second;
    // The three texts compared here, with the id as the key, are all that appendSignaturePart()
    // reads. A further field used there has to be kept and compared here too, or a change of it
    // would go unnoticed.
    if (added || part.settings != song.playbackSettings || part.kind != song.songContentKind ||
        part.attachment != song.attachmentJson) {
      part = Part{song.playbackSettings, song.songContentKind, song.attachmentJson, signaturePart(song), round_};
    }
    part.round = round_;
    out += part.text;
  }
  // Songs that left the list are forgotten.
  if (parts_.size() > songs.size()) std::erase_if(parts_, [this](const auto& entry) { return entry.second.round != round_; });
  return out;
}

// Only the last counter goes, and only when digits alone stand between the parentheses. In "Studio
// Mac (2)" the "(" is at 11 and the ")" at 13; the first non-digit from 12 on is 13, so the name
// is cut at 11 and the blank before it trimmed. "Mac ()" and "Mac (2a)" stay whole, while "(2)"
// alone becomes empty.
std::string lanPeerDisplayName(std::string_view serviceName) {
  std::string name(serviceName);
  // A trailing "(<digits>)" and the blanks around it.
  auto end = name.find_last_not_of(" \t");
  if (end != std::string::npos && name[end] == ')') {
    auto open = name.rfind('(', end);
    if (open != std::string::npos && open + 1 < end &&
        name.find_first_not_of("0123456789", open + 1) == end) {
      name.erase(open);
    }
  }
  return trimmed(name);
}

std::string formatMiB(std::int64_t bytes) {
  char text[48];
  // The largest 64-bit count prints as "8796093022208.0 MiB", so 48 characters are enough for any
  // value.
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// The environment keeps plain pointers to notifiers owned by the container, and the device id
// function refers to the container itself, so the container has to outlive the LanSync made here.
std::shared_ptr<LanSync> LanSync::create(core::Container& container) {
  LanSyncEnvironment env;
  env.browser = std::make_shared<AvahiBrowser>();
  env.registrar = std::make_shared<AvahiRegistrar>();
  env.libraryFolder = database::libraryDirectory();
  env.appData = core::paths().applicationSupportDirectory();
  env.clock = container.getShared<core::Clock>();
  env.songs = &container.get<library::SongWatchers>().libraryWithBandCopies();
  env.accountUsable = &container.get<cloud::BackendReadyNotifier>();
  env.currentUser = &container.get<cloud::CurrentUserProvider>();
  env.auth = &container.get<LanAuthProvider>();
  env.deviceId = [&container] { return container.get<cloud::DeviceRegistry>().deviceId(); };
  env.deviceDisplayName = [] { return cloud::deviceDisplayName(); };
  env.preferences = [] { return core::PreferenceStore::obtain(); };
  env.storageFailureNotice = &container.get<cloud::SyncProviders>().lanStorageFailureNotice();
  env.transferFailureNotice = &container.get<cloud::SyncProviders>().lanTransferFailureNotice();
  return std::make_shared<LanSync>(std::move(env));
}

LanSync::LanSync(LanSyncEnvironment environment) : env_(std::move(environment)) {
  // Everything below takes the clock by reference, so the fallback has to be in place before the
  // peer search and the runner are made.
  if (!env_.clock) env_.clock = core::clock().shared_from_this();
  peerSearch_ = std::make_unique<LanPeerSearch>(lanPeersProvider, lanSyncServiceProvider, *env_.clock);
  autoRunner_ = std::make_unique<LanSyncAutoRunner>(*this, *env_.clock);
}

LanSync::~LanSync() {
  // The inputs go first: tearDown() empties the peers and the service, and the watchers of those
  // would otherwise schedule offers and automatic runs on an object that is being destroyed.
  inputs_.disconnectAll();
  tearDown();
}

core::Task<void> LanSync::start() {
  if (started_) co_return;
  // Set before the first suspension, so a second call made while the preferences are still loading
  // returns at once instead of connecting every watcher twice.
  started_ = true;
  if (env_.preferences) {
    try {
      preferences_ = co_await env_.preferences();
    } catch (...) {
      diagnostics::logWarning(kAssemblyChannel, "preferences unavailable", std::current_exception());
    }
  }
  // Without preferences, or without a stored value, Wi-Fi sync counts as switched on. Both values
  // are published before the watchers below are connected, so loading them does not set off a
  // rebuild; the two calls at the end of start() make the first evaluation.
  lanSyncEnabledProvider.set(preferences_ ? preferences_->getBool(kLanSyncEnabledPreference).value_or(true) : true);
  lanSyncAutoModeProvider.set(lanSyncAutoModeFromName(preferences_ ? preferences_->getString(kLanSyncAutoModePreference) : std::nullopt));
  // The order matters: evaluateActive() derives the active flag from the inputs, and
  // inputsChanged() then compares that fresh flag with the one of the last build.
  const auto changed = [this](const auto&) {
    evaluateActive();
    inputsChanged();
  };
  inputs_.push_back(lanSyncEnabledProvider.watch(changed));
  if (env_.accountUsable) inputs_.push_back(env_.accountUsable->watch(changed));
  if (env_.currentUser) inputs_.push_back(env_.currentUser->watch(changed));
  if (env_.auth) inputs_.push_back(env_.auth->watch(changed));
  inputs_.push_back(lanDeviceIdProvider.watch(changed));
  inputs_.push_back(lanSyncActiveProvider.watch([this](bool on) {
    autoRunner_->scheduleTry();
    if (!on && banner_.hide) banner_.hide();
  }));
  // With "always" or "never" there is no question left to ask, so a banner on screen is taken
  // down. Going back to `ask` leaves it alone.
  inputs_.push_back(lanSyncAutoModeProvider.watch([this](const std::optional<LanSyncAutoMode>& mode) {
    autoRunner_->scheduleTry();
    if (mode && *mode != LanSyncAutoMode::ask && banner_.hide) banner_.hide();
  }));
  inputs_.push_back(lanPeersProvider.watch([this](const std::vector<LanPeer>&) {
    scheduleOfferEvaluation();
    autoRunner_->scheduleTry();
  }));
  // A peer that announces itself may hold new files, so earlier answers no longer count and every
  // peer can be probed again.
  inputs_.push_back(lanPeerNotifyCount.watch([this](int) {
    promptedLanPeers_.clear();
    scheduleOfferEvaluation();
  }));
  if (env_.songs) {
    const auto library = [this](const std::shared_ptr<const std::vector<database::Song>>& list) {
      // A null list means the library is not loaded yet. Skipping it lets the first real list
      // become the runner's starting point, instead of making the load look like a change.
      if (list) autoRunner_->onLibrary(*list);
    };
    inputs_.push_back(env_.songs->watch(library));
    library(env_.songs->state());
  }
  // Read alongside the rest of the start. rebuild() stops short of the server and the service
  // while the id is missing, and the watcher on lanDeviceIdProvider calls it again once the id
  // arrives.
  lifetime_.spawn(loadDeviceId(), "lan device id", kAssemblyChannel);
  evaluateActive();
  inputsChanged();
}

core::Task<void> LanSync::loadDeviceId() {
  if (!env_.deviceId) co_return;
  try {
    std::string id = co_await env_.deviceId();
    lanDeviceIdProvider.set(std::move(id));
  } catch (...) {
    diagnostics::logWarning(kAssemblyChannel, "device id unavailable", std::current_exception());
  }
}

void LanSync::inputsChanged() {
  // The key is compared by the address of its LanAuth object, so a new object counts as a change
  // even with equal content. The pointer serves the comparison only and is not followed. Before
  // the first build `builtFor_` is empty and differs from any value.
  BuiltFor now{lanSyncActiveProvider.state(), env_.currentUser && env_.currentUser->state() ? std::optional(env_.currentUser->state()->id) : std::nullopt,
               env_.auth ? env_.auth->state().get() : nullptr, lanDeviceIdProvider.state()};
  if (builtFor_ == now) return;
  builtFor_ = now;
  rebuild();
}

void LanSync::evaluateActive() {
  // A missing account notifier counts as usable, but a missing user notifier counts as nobody
  // signed in.
  const bool usable = !env_.accountUsable || env_.accountUsable->state();
  const bool user = env_.currentUser && env_.currentUser->state().has_value();
  lanSyncActiveProvider.set(usable && user && lanSyncEnabledProvider.state());
}

core::Task<void> LanSync::writePreference(std::string key, std::optional<bool> flag, std::optional<std::string> text) {
  // Without a preference store the new value still holds for this process, because the setters
  // publish it before they come here.
  if (!preferences_) co_return;
  if (flag) co_await preferences_->setBool(std::move(key), *flag);
  if (text) co_await preferences_->setString(std::move(key), std::move(*text));
}

core::Task<void> LanSync::setLanAudioSyncEnabled(bool value) {
  lanSyncEnabledProvider.set(value);
  co_await writePreference(kLanSyncEnabledPreference, value, std::nullopt);
}

core::Task<void> LanSync::setLanSyncAutoMode(LanSyncAutoMode mode) {
  lanSyncAutoModeProvider.set(mode);
  co_await writePreference(kLanSyncAutoModePreference, std::nullopt, std::string(lanSyncAutoModeName(mode)));
}

// The failure log of the store: the first failure of a kind is a warning, each repeat of it a
// basic line with its count, until a failure of another kind comes. Gives the storage problem.
std::optional<LanSyncStorageProblem> LanSync::logLanStoreFailure(std::exception_ptr error) {
  std::optional<LanSyncStorageProblem> problem;
  std::string key, kind;
  diagnostics::LogData first;
  try {
    std::rethrow_exception(error);
  } catch (const LanSyncStorageException& e) {
    problem = e.problem();
    kind = std::string(storageProblemName(e.problem()));
    key = "problem:" + kind;
    first = {{"problem", kind}, {"path", e.path().string()}};
    // Only the first line of the cause is logged.
    if (e.cause()) first.push_back({"cause", e.cause()->substr(0, e.cause()->find('\n'))});
  } catch (const std::exception& e) {
    kind = diagnostics::classifyErrorKind(error);
    key = std::string("type:") + typeid(e).name();
  } catch (...) {
    kind = diagnostics::classifyErrorKind(error);
    key = "type:unknown";
  }
  if (lastStoreFailure_ == key) {
    ++storeFailureCount_;
    diagnostics::logBasic(kAssemblyChannel, "synced-audio store still unavailable",
                          {{"kind", kind}, {"occurrence", storeFailureCount_}, {"reprobe_s", 120}});
  } else {
    lastStoreFailure_ = key;
    storeFailureCount_ = 1;
    if (problem) {
      first.push_back({"reprobe_s", 120});
      diagnostics::logToChannel(kAssemblyChannel, "synced-audio store unavailable", nullptr, first);
    } else {
      diagnostics::logWarning(kAssemblyChannel, "synced-audio store unavailable", error);
    }
  }
  return problem;
}

bool LanSync::openStore() {
  // An open store and index outlive a tear-down, so rebuilds for a new user or key reuse them.
  if (store_ && lanFileIndexProvider.state()) return true;
  try {
    store_ = LanSyncedFileStore::open(env_.libraryFolder);
    lanFileIndexProvider.set(LanFileIndex::open(env_.libraryFolder));
    lanSyncedFileStoreProvider.set({LanStoreStatus::Phase::ready, std::nullopt});
    // Forgetting the last failure makes the next one count as new, with its full entry, even if it
    // is of the same kind as before.
    lastStoreFailure_.reset();
    storeFailureCount_ = 0;
    refreshSongAttachments();
    return true;
  } catch (...) {
    const auto error = std::current_exception();
    // The store may have opened before the index failed. Dropping both keeps the rule that they
    // are present together or not at all, on which the check at the top relies.
    store_.reset();
    lanFileIndexProvider.set(nullptr);
    const std::optional<LanSyncStorageProblem> problem = logLanStoreFailure(error);
    lanSyncedFileStoreProvider.set({LanStoreStatus::Phase::failed, problem});
    // The retry calls rebuild() directly: the inputs are the same as before, so inputsChanged()
    // would see nothing to do.
    storeRetry_.start(kStoreRetry, [this] { rebuild(); }, *env_.clock);
    return false;
  }
}

void LanSync::refreshSongAttachments() {
  // Cleared before the early return, so remembered paths go even when no store is open. If reading
  // the store fails below, the published figures not yet replaced keep their last values.
  syncedPaths_.clear();
  const auto index = lanFileIndexProvider.state();
  if (!store_ || !index) return;
  try {
    syncedFilesSummary.set(lanSyncedStoreUsage(*store_));
    lanBlobDivergences.set(listLanBlobDivergences(*index));
  } catch (...) {
    diagnostics::logWarning(kAssemblyChannel, "synced-audio store unreadable", std::current_exception());
  }
}

void LanSync::tearDown() {
  // A build() still waiting for its server compares this number when it resumes, sees that it is
  // outdated and gives up its result.
  ++generation_;
  // Disconnected before the old service is disposed, so nothing it still publishes can refill the
  // peer list and the client state emptied below.
  serviceWatches_.disconnectAll();
  serviceLifetime_.cancelAll();
  if (auto old = lanSyncServiceProvider.state()) {
    lanSyncServiceProvider.set(nullptr);
    old->dispose();
  }
  // Moving the pointer out leaves `server_` null, so another tear-down does not stop the same
  // server twice. The stop runs outside `serviceLifetime_`, which has just been cancelled and
  // would be cancelled again by the next tear-down.
  if (auto old = std::move(server_)) {
    lanSyncServerProvider.set({});
    core::spawn(old->stop(), "lan server stop", kAssemblyChannel);
  }
  lanPeersProvider.set({});
  lanSyncClient.set({});
}

void LanSync::rebuild() {
  if (!started_) return;
  // Whatever the checks below decide, the old server and service are gone first. Each early return
  // therefore leaves Wi-Fi sync without a service until an input changes or the store is retried.
  tearDown();
  if (!lanSyncActiveProvider.state() || !env_.currentUser || !env_.currentUser->state()) return;
  if (!env_.auth || !env_.auth->state()) {
    diagnostics::logAdvanced(kAssemblyChannel, "server waits for the data key");
    return;
  }
  if (!openStore()) return;
  storeRetry_.cancel();
  // The server and the service wait for the device id (built once it is read).
  if (!lanDeviceIdProvider.state()) return;
  serviceLifetime_.spawn(build(generation_), "lan sync service", kAssemblyChannel);
}

// rebuild() has checked the user, the key and the device id. They are copied here before the first
// suspension, so server and service work with one consistent set even if the providers change
// meanwhile.
core::Task<void> LanSync::build(std::uint64_t generation) {
  const std::string userId = env_.currentUser->state()->id;
  const auto auth = env_.auth->state();
  const std::string deviceId = lanDeviceIdProvider.state().value_or("");
  // The server: a failure leaves the service without one.
  lanSyncServerProvider.set({LanServerStatus::Phase::starting, 0});
  LanSyncServer::Options options;
  options.userId = userId;
  options.deviceId = deviceId;
  options.auth = auth;
  options.serviceName = lanServiceName(env_.deviceDisplayName ? env_.deviceDisplayName() : std::nullopt);
  auto songs = env_.songs;
  auto store = store_;
  const fs::path appData = env_.appData;
  // The server and the service each get a copy of this function, and the shared pointer makes both
  // copies use one LanOfferedFiles. It captures no `this`, only the song notifier, the store and
  // the folder.
  const LanSyncServer::OfferList offerList = [songs, store, appData,
                                               offers = std::make_shared<LanOfferedFiles>()]() -> core::Task<std::vector<LanOfferedFile>> {
    return offers->list(songs ? songs->state() : nullptr, store, appData);
  };
  options.offerList = offerList;
  // Raising the notify count sets off the watcher from start(), which clears the prompted peers
  // and schedules the offers. The automatic runner is asked separately.
  options.onPeerChanged = [this] {
    lanRefreshTickProvider.set(lanRefreshTickProvider.state() + 1);
    lanPeerNotifyCount.set(lanPeerNotifyCount.state() + 1);
    autoRunner_->scheduleTry();
  };
  options.registrar = env_.registrar;
  options.clock = env_.clock;
  options.bindAddress = env_.bindAddress;
  auto newServer = LanSyncServer::create(std::move(options));
  try {
    co_await newServer->start();
    // Inputs may have changed during the start. This server then belongs to an outdated build and
    // is not yet in `server_`, where tearDown() could find it, so it has to be stopped here.
    if (generation != generation_) {
      co_await newServer->stop();
      co_return;
    }
    server_ = newServer;
    lanSyncServerProvider.set({LanServerStatus::Phase::running, newServer->port()});
  } catch (...) {
    diagnostics::logBasic(kAssemblyChannel, "server start failed", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    // An outdated build must not write its failure over the status of a newer one.
    if (generation != generation_) co_return;
    lanSyncServerProvider.set({LanServerStatus::Phase::failed, 0});
  }
  LanSyncServiceInputs inputs;
  inputs.userId = userId;
  inputs.deviceId = deviceId;
  inputs.auth = auth;
  inputs.store = store_;
  inputs.index = lanFileIndexProvider.state();
  inputs.appData = env_.appData;
  inputs.sheetPointerForSong = [songs](const std::string& songId) {
    const auto list = songs ? songs->state() : nullptr;
    return lan_sync::sheetPointerForSong(list.get(), songId);
  };
  // Weak, so the service does not keep a stopped server alive. After a failed start it is empty:
  // no recent addresses are given, and files are hashed without the server.
  std::weak_ptr<LanSyncServer> weakServer = server_;
  inputs.recentAddresses = [weakServer] {
    auto s = weakServer.lock();
    return s ? s->recentPeerAddresses() : std::vector<std::string>{};
  };
  inputs.ownFiles = offerList;
  inputs.hashOf = [weakServer](fs::path path) -> core::Task<std::optional<std::string>> {
    // A running server is asked for the hash through its own file information. Only without one is
    // the file hashed here, on a worker, because reading a whole file would hold up the calling
    // thread.
    if (auto s = weakServer.lock()) {
      const auto info = co_await s->fileInfo(std::move(path));
      co_return info ? std::optional<std::string>(info->hash) : std::nullopt;
    }
    co_return co_await core::onWorker([path] { return hashFileSha256(path); });
  };
  inputs.browser = env_.browser;
  inputs.clock = env_.clock;
  // Runs after manual and automatic runs alike, but only automatic ones raise the failure notices.
  inputs.afterRun = [this](const LanSyncResult& result, bool automatic) {
    refreshSongAttachments();
    lanRefreshTickProvider.set(lanRefreshTickProvider.state() + 1);
    if (automatic && env_.storageFailureNotice) cloud::raiseLanFailureNotice(*env_.storageFailureNotice, result.storageFailures);
    if (automatic && env_.transferFailureNotice) cloud::raiseLanFailureNotice(*env_.transferFailureNotice, result.transportFailures);
  };
  auto created = LanSyncService::create(std::move(inputs));
  // Published before discovery starts. If discovery fails, that is only logged, and the service
  // stays available for syncNow() and rescan().
  lanSyncServiceProvider.set(created);
  serviceWatches_.push_back(created->peerLists().watch([this](const std::vector<LanPeer>& list) { lanPeersProvider.set(list); }));
  serviceWatches_.push_back(created->client().watch([this](const LanSyncClientState& s) { lanSyncClient.set(s); }));
  lanPeersProvider.set(created->lanPeerList());
  try {
    co_await created->startLanDiscovery();
  } catch (...) {
    diagnostics::logBasic(kAssemblyChannel, "discovery start failed", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
}

core::Task<void> LanSync::syncNow(bool automatic) {
  // The local copy keeps the service object alive until the run returns, even if a tear-down
  // removes it from the provider meanwhile.
  auto current = lanSyncServiceProvider.state();
  if (!current) {
    LanSyncResult result;
    result.error = "no-client";
    // Published as a finished run, so whoever watches the client state sees an end with
    // "no-client" instead of waiting for one.
    lanSyncClient.set({SyncPhase::done, std::nullopt, result});
    co_return;
  }
  co_await current->client().syncNow(automatic);
}

core::Task<void> LanSync::switchOnAndFindPeer() {
  if (!lanSyncEnabledProvider.state()) co_await setLanAudioSyncEnabled(true);
  // Signed out (or without a usable account) no service comes: nothing to wait for.
  const auto start = env_.clock->now();
  // A peer already known ends the wait without any sleep. Otherwise the list is checked after each
  // 400 ms step, at most 20 steps in 8 s. The return does not say whether a peer was found; the
  // caller reads that from lanPeersProvider.
  while (lanSyncActiveProvider.state() && lanPeersProvider.state().empty() && env_.clock->now() - start < kPeerWait) {
    co_await core::sleepFor(kPeerWaitStep, *env_.clock);
  }
}

core::Task<void> LanSync::rescan() {
  if (auto current = lanSyncServiceProvider.state()) co_await current->rescan();
}

void LanSync::onAppLifecycle(AppLifecycle state) {
  if (auto current = lanSyncServiceProvider.state()) current->onAppLifecycle(state);
}

// Each song's answer is kept until the next run, clear or resolved divergence; a kept file that was
// removed meanwhile is looked up again.
std::optional<fs::path> LanSync::lanSyncedPathProvider(const std::string& songId) {
  if (!store_) return std::nullopt;
  if (const auto kept = syncedPaths_.find(songId); kept != syncedPaths_.end()) {
    std::error_code error;
    // A remembered "none" is returned without touching the disk. A remembered path is checked each
    // time, with the error code form so that an unreadable folder does not throw here.
    if (!kept->second || fs::is_regular_file(*kept->second, error)) return kept->second;
  }
  std::optional<fs::path> found;
  try {
    auto path = store_->localPathOf(songId);
    if (path && fs::is_regular_file(*path)) found = std::move(path);
  } catch (...) {
    diagnostics::logAdvanced(kAssemblyChannel, "synced path lookup failed", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    // A failed lookup is not remembered, so the next call asks the store again. A lookup that
    // succeeds but finds nothing is remembered below.
    return std::nullopt;
  }
  syncedPaths_[songId] = found;
  return found;
}

std::optional<std::string> LanSync::songTitleForId(const std::string& songId) const {
  const auto list = env_.songs ? env_.songs->state() : nullptr;
  if (!list) return std::nullopt;
  for (const auto& song : *list) {
    if (song.id == songId) return song.title.empty() ? std::nullopt : std::optional<std::string>(song.title);
  }
  return std::nullopt;
}

std::optional<cloud::SheetPointer> LanSync::sheetPointerForSong(const std::string& songId) const {
  const auto list = env_.songs ? env_.songs->state() : nullptr;
  return lan_sync::sheetPointerForSong(list.get(), songId);
}

std::optional<fs::path> LanSync::quarantinePathOf(const LanBlobDivergence& divergence) const {
  const auto index = lanFileIndexProvider.state();
  if (!index) return std::nullopt;
  return index->quarantinedPath(divergence);
}

void LanSync::acceptDivergence(const LanBlobDivergence& divergence) {
  const auto index = lanFileIndexProvider.state();
  if (!store_ || !index) return;
  // The song's sheet pointer is looked up through a callback, from the library list as it is when
  // the callback runs.
  acceptPeerBlobVersion(*index, *store_, divergence, [this](const std::string& songId) { return sheetPointerForSong(songId); },
                        env_.appData);
  refreshSongAttachments();
  lanRefreshTickProvider.set(lanRefreshTickProvider.state() + 1);
}

void LanSync::declineDivergence(const LanBlobDivergence& divergence) {
  const auto index = lanFileIndexProvider.state();
  if (!index) return;
  declinePeerBlobVersion(*index, divergence);
  // Only the list of divergences is read again. Unlike accepting, declining does not raise
  // lanRefreshTickProvider.
  refreshSongAttachments();
}

std::int64_t LanSync::clearSyncedAudio() {
  if (!store_) return 0;
  const std::int64_t freed = store_->clear();
  refreshSongAttachments();
  lanRefreshTickProvider.set(lanRefreshTickProvider.state() + 1);
  return freed;
}

// The offers.

// Without a running service nothing was asked and nobody answered: the peer is tried again later.
core::Task<LanPendingProbe> LanSync::probeLanPending(LanPeer peer) {
  auto current = lanSyncServiceProvider.state();
  if (!current) co_return LanPendingProbe{};
  co_return co_await current->probePending(std::move(peer));
}

LanSyncOfferDecision lanSyncOfferDecision(const LanPendingProbe& probe) {
  // Tested first, because an unread manifest also has nothing pending and would otherwise pass for
  // a peer with nothing new. With `peersOk` 0 the answer is retryLater; with 1 and no files it is
  // silent; with 1 and 3 files the banner is due.
  if (probe.peersOk == 0) return LanSyncOfferDecision::retryLater;
  return probe.pending != 0 ? LanSyncOfferDecision::show : LanSyncOfferDecision::silent;
}

bool LanSync::shouldOfferLanSync() const {
  // A mode not loaded yet counts as `ask`.
  const auto& mode = lanSyncAutoModeProvider.state();
  return (!mode || *mode == LanSyncAutoMode::ask) && lanSyncActiveProvider.state();
}

void LanSync::scheduleOfferEvaluation() {
  // Several triggers in a row, such as a new peer list and a "/notify", share one pending
  // evaluation.
  if (offerTimer_.active()) return;
  offerTimer_.start(
      core::Clock::Duration(0), [this] { lifetime_.spawn(evaluateLanSyncOffers(), "lan offer evaluation", kAssemblyChannel); },
      *env_.clock);
}

core::Task<void> LanSync::evaluateLanSyncOffers() {
  std::vector<std::string> deferred;
  // Takes the deferred peers out of the prompted set on every way out, early returns included, so
  // a later evaluation probes them again. It is declared after `deferred`, so it is destroyed
  // first and the list it points to still exists.
  struct Release {
    LanSync* self;
    std::vector<std::string>* keys;
    ~Release() {
      for (const auto& key : *keys) self->promptedLanPeers_.erase(key);
    }
  } release{this, &deferred};
  // A copy, because the provider's list can be replaced while a probe is awaited.
  const std::vector<LanPeer> list = lanPeersProvider.state();
  for (const auto& peer : list) {
    if (!shouldOfferLanSync()) co_return;
    const std::string key = lanPeerKey(peer);
    // The key is entered before the probe, so another evaluation running meanwhile skips this peer
    // instead of probing it twice.
    if (!promptedLanPeers_.insert(key).second) continue;
    const LanPendingProbe probe = co_await probeLanPending(peer);
    const LanSyncOfferDecision decision = lanSyncOfferDecision(probe);
    if (decision == LanSyncOfferDecision::retryLater) {
      deferred.push_back(key);
      continue;
    }
    if (decision == LanSyncOfferDecision::silent) continue;
    // Asked again because the mode or the active flag may have changed while the peer was
    // answering.
    if (!shouldOfferLanSync()) co_return;
    // One banner ends the walk, and the peers after it stay unmarked for the next evaluation. If
    // no banner could be shown, this peer is deferred and the walk goes on.
    if (banner_.show && banner_.show(peer, probe.pending)) co_return;
    deferred.push_back(key);
  }
}

void LanSync::afterCloudCycle() {
  // A cycle that brought songs with other files: the peers are asked again.
  const auto& signature = autoRunner_->librarySignature();
  // An unchanged signature keeps the earlier answers, so a cloud cycle that brought no other files
  // does not probe the same peers again.
  if (signature != offeredForSignature_) promptedLanPeers_.clear();
  offeredForSignature_ = signature;
  scheduleOfferEvaluation();
  autoRunner_->scheduleTry();
}

// The automatic runner.

LanSyncAutoRunner::LanSyncAutoRunner(LanSync& lan, core::Clock& clock) : lan_(lan), clock_(clock) {}

void LanSyncAutoRunner::scheduleTry() {
  // Changes that come together lead to one look. Its conditions are read when the timer fires, not
  // here.
  if (tryTimer_.active()) return;
  tryTimer_.start(core::Clock::Duration(0), [this] { tryAutoLanSync(); }, clock_);
}

void LanSyncAutoRunner::tryAutoLanSync() {
  // A mode not loaded yet differs from `always`, so no automatic run starts before the preferences
  // are read.
  if (lan_.lanSyncAutoModeProvider.state() != LanSyncAutoMode::always || !lan_.lanSyncActiveProvider.state() || lan_.lanPeersProvider.state().empty()) return;
  lifetime_.spawn(lan_.syncNow(true), "lan auto sync", kAssemblyChannel);
}

void LanSyncAutoRunner::onLibrary(const std::vector<database::Song>& songs) {
  std::string signature = signatures_.of(songs);
  // The first list only sets the starting point. Of the lists A, A, B only the third counts as a
  // change and starts the timer.
  const bool changed = signature_ && *signature_ != signature;
  signature_ = std::move(signature);
  if (!changed) return;
  notifyTimer_.start(
      kNotifyQuiet,
      [this] {
        // Looked up when the timer fires, since the service may have been replaced or removed
        // during the quiet time.
        auto current = lan_.lanSyncServiceProvider.state();
        if (!lan_.lanSyncActiveProvider.state() || !current) return;
        // The lambda captures nothing and takes its values as parameters, which the coroutine
        // keeps itself. Captures would live in the temporary lambda, which is gone once this
        // statement ends while the coroutine may still be waiting.
        lifetime_.spawn(
            [](LanSyncAutoRunner* self, std::shared_ptr<LanSyncService> current) -> core::Task<void> {
              co_await current->client().notifyLanPeers();
              self->tryAutoLanSync();
            }(this, current),
            "lan notify peers", kAssemblyChannel);
      },
      clock_);
}

}  // namespace qzv::lan_sync
