// Test support of Wi-Fi sync: a scripted local network's multicast DNS (every registration is
// seen by every running browse, resolved at 127.0.0.1) and whole installations of Wi-Fi sync on
// it, each with its own folders, songs, account and key. Not part of the program.
#pragma once

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chordpro/records/playback_settings.h"
#include "core/clock.h"
#include "lan_sync/lan_sync_assembly.h"

namespace qzv::lan_sync::testing {

namespace fs = std::filesystem;
using Kind = MdnsServiceEvent::Kind;

// A bounded wait on the main loop: the sockets and timers of both devices run meanwhile.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // The condition is tested before the deadline, so one that already holds gives true even with a
  // limit of zero.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Does not block: with nothing ready it sleeps 1 ms and looks again, so the deadline is
    // noticed even when no event ever comes.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// Declared ahead because a browse points to its network and the network lists its browses; the two
// bodies that need the full type follow it.
struct MdnsNetwork;

// Does not own the network, which must outlive it, as the destructor still takes the browse off
// the network's list.
struct NetBrowse final : MdnsBrowse {
  MdnsNetwork* net;
  MdnsBrowser::Events events;
  NetBrowse(MdnsNetwork* n, MdnsBrowser::Events e) : net(n), events(std::move(e)) {}
  ~NetBrowse() override { stop(); }
  void resolve(const std::string& name) override;
  void stop() override;
};

// The local network's multicast DNS: every registration is seen by every running browse.
struct MdnsNetwork {
  struct Entry {
    std::string name;
    int port;
    TxtRecord txt;
  };
  std::vector<Entry> entries;
  // Plain pointers, not owned: each browse enters when it starts and is removed by its stop.
  std::vector<NetBrowse*> browses;
  void tellAll(const MdnsServiceEvent& e) {
    // Goes over a copy, because a handler may start or stop a browse and so change the list during
    // the loop.
    for (auto* b : std::vector<NetBrowse*>(browses)) b->events(e);
  }
  void add(Entry entry) {
    // Stored before it is told, so a handler that resolves the name at once already finds it.
    entries.push_back(entry);
    tellAll({Kind::found, entry.name, std::nullopt, std::nullopt, 0});
  }
  void removeEntry(const std::string& name) {
    // Removed before it is told, so a resolve from within the lost event fails. The event goes out
    // even when no entry had the name.
    std::erase_if(entries, [&](const Entry& e) { return e.name == name; });
    tellAll({Kind::lost, name, std::nullopt, std::nullopt, 0});
  }
};

// Answers synchronously: the event has been handled by the time this returns. Of several entries
// with one name, the first is used.
inline void NetBrowse::resolve(const std::string& name) {
  for (const auto& e : net->entries) {
    if (e.name != name) continue;
    std::map<std::string, std::string> txt(e.txt.begin(), e.txt.end());
    events({Kind::resolved, name, txt, std::string("127.0.0.1"), e.port});
    // Returns right after the event, since the handler may have changed the entries that the loop
    // runs over.
    return;
  }
  events({Kind::resolveFailed, name, std::nullopt, std::nullopt, 0});
}

// Erasing an absent pointer does nothing, so an explicit stop followed by the destructor's is
// harmless.
inline void NetBrowse::stop() { std::erase(net->browses, this); }

struct NetBrowser final : MdnsBrowser {
  MdnsNetwork* net;
  explicit NetBrowser(MdnsNetwork* n) : net(n) {}
  // Ignores the type and never reports an error. Services that are already announced are told as
  // found before the caller holds the browse, so its handler must cope with events that early.
  core::Task<std::unique_ptr<MdnsBrowse>> browse(std::string, Events events, Errors) override {
    auto b = std::make_unique<NetBrowse>(net, std::move(events));
    net->browses.push_back(b.get());
    for (const auto& e : net->entries) b->events({Kind::found, e.name, std::nullopt, std::nullopt, 0});
    co_return b;
  }
};

struct NetRegistration final : MdnsRegistration {
  MdnsNetwork* net;
  std::string name;
  NetRegistration(MdnsNetwork* n, std::string nm) : net(n), name(std::move(nm)) {}
  ~NetRegistration() override { withdraw(); }
  // An empty name marks a registration as withdrawn. It is emptied before the lost event goes out,
  // so a second call, also the destructor's, ends at the check and tells nobody twice.
  void withdraw() override {
    if (name.empty()) return;
    net->removeEntry(std::exchange(name, ""));
  }
};

struct NetRegistrar final : MdnsRegistrar {
  MdnsNetwork* net;
  explicit NetRegistrar(MdnsNetwork* n) : net(n) {}
  // The found event reaches the browses before the caller has its registration, and an
  // installation's own running browse hears of its own service too.
  core::Task<std::unique_ptr<MdnsRegistration>> announce(std::string name, std::string, int port, TxtRecord txt) override {
    net->add({name, port, txt});
    co_return std::make_unique<NetRegistration>(net, name);
  }
};

inline void putFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A file that is missing or cannot be opened reads as empty text, the same as an empty file.
inline std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline database::Song audioSong(const std::string& id, const std::string& file) {
  database::Song song;
  song.id = id;
  song.songContentKind = "chordpro";
  chordpro::PlaybackSettings settings;
  chordpro::MediaLink link;
  link.identifier = file;
  settings.mediaLink = link;
  song.playbackSettings = chordpro::encodePlaybackSettings(settings);
  return song;
}

inline database::Song sheetSong(const std::string& id, const std::string& sha, std::int64_t bytes) {
  database::Song song;
  song.id = id;
  song.songContentKind = "sheet";
  // The id and hash are put into the JSON unescaped, so they must be plain text without quotes or
  // backslashes. Id "s1" gives the path song_attachments/s1/original.pdf.
  song.attachmentJson = R"({"v":2,"mime":"application/pdf","originalName":"score.pdf","sha256":")" + sha + R"(","bytes":)" +
                        std::to_string(bytes) + R"(,"localRelativePath":"song_attachments/)" + id + R"(/original.pdf","previewKind":"pdf"})";
  return song;
}

// Starts signed out, with no songs and no key. The sync object holds pointers to the notifiers,
// which are declared before it so that they are destroyed after it; the banner callback keeps the
// address of the installation, which must therefore stay in place.
struct Installation {
  fs::path root;
  core::Notifier<std::shared_ptr<const std::vector<database::Song>>> songs{nullptr};
  core::Notifier<bool> usable{true};
  core::Notifier<std::optional<cloud::AuthUser>> user{std::nullopt};
  core::Notifier<std::shared_ptr<const LanAuth>> auth{nullptr};
  std::unique_ptr<LanSync> lan;
  std::vector<std::pair<std::string, int>> banners;
  Installation(MdnsNetwork& net, const fs::path& r, const std::string& name, const std::string& deviceId)
      : Installation(std::make_shared<NetBrowser>(&net), std::make_shared<NetRegistrar>(&net), r, name, deviceId) {}
  // On another multicast DNS (a real daemon's).
  Installation(std::shared_ptr<MdnsBrowser> browser, std::shared_ptr<MdnsRegistrar> registrar, const fs::path& r,
               const std::string& name, const std::string& deviceId, const std::string& bindAddress = "127.0.0.1")
      : root(r) {
    LanSyncEnvironment env;
    env.browser = std::move(browser);
    env.registrar = std::move(registrar);
    env.libraryFolder = root / "library";
    env.appData = root / "app";
    env.bindAddress = bindAddress;
    env.songs = &songs;
    env.accountUsable = &usable;
    env.currentUser = &user;
    env.auth = &auth;
    env.deviceId = [deviceId]() -> core::Task<std::string> { co_return deviceId; };
    env.deviceDisplayName = [name] { return std::optional<std::string>(name); };
    lan = std::make_unique<LanSync>(std::move(env));
    // Records the peer's name and the pending count of each offer for a test to read, instead of
    // showing anything.
    lan->setOfferBanner({[this](const LanPeer& peer, int pending) {
                           banners.push_back({peer.name, pending});
                           return true;
                         },
                         [] {}});
  }
  // The user is set before the key, so whoever reacts to the key already sees the user. Two
  // installations hold the same LAN key, and so the same pin, only when both the id and the key
  // byte agree.
  void signIn(const std::string& userId, std::uint8_t key) {
    user.set(cloud::AuthUser{userId, userId + "@example.org"});
    auth.set(std::make_shared<const LanAuth>(deriveLanKey(SecretKey(Bytes(32, key)), userId), core::clock().shared_from_this()));
  }
  // Puts a new list in place of the old one, so a reader still holding the earlier list sees no
  // change in it.
  void setSongs(std::vector<database::Song> list) { songs.set(std::make_shared<const std::vector<database::Song>>(std::move(list))); }
  // The tests are no coroutines, so the run is spawned and the main loop turned until its phase is
  // done. A run that ends in another phase gives false, after the full 10 seconds.
  bool sync() {
    core::spawn(lan->syncNow(), "test sync", "test");
    return spinUntil([this] { return lan->lanSyncClient.state().phase == SyncPhase::done; });
  }
};

}  // namespace qzv::lan_sync::testing
