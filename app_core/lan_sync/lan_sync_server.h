// The Wi-Fi sync server: HTTPS on the local network with the LAN key's TLS identity, three routes
// behind the request-token check (the manifest of offered files, each file by its content hash,
// and a change notice), the hash cache of offered files, the addresses peers came from, and the
// multicast-DNS announcement.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/product.h"
#include "core/task.h"
#include "diagnostics/log.h"
#include "lan_sync/lan_auth.h"
#include "lan_sync/lan_connection_guard.h"
#include "lan_sync/lan_file_actions.h"
#include "lan_sync/mdns.h"
#include "lan_sync/registry.h"

namespace qzv::core {
class Clock;
}

namespace qzv::lan_sync {

struct LanFileInfo {
  std::filesystem::path path;
  std::int64_t modified = 0;  // nanoseconds since the epoch
  std::int64_t size = 0;
  std::string hash;
};

// The SHA-256 of a file as 64 lower-case hex digits, read a block at a time; throws
// filesystem_error when it cannot be read.
std::string sha256HexOfFileStream(const std::filesystem::path& file);

inline constexpr std::size_t kMaxLanContacts = 16;
inline constexpr auto kLanContactWindow = std::chrono::seconds(300);
// The service name of a device without a usable display name: the product's name.
inline constexpr const char* kDefaultLanServiceName = core::kProductName;

// The service name of a device display name: the default for none, an empty one or "localhost"
// in any letter case.
std::string lanServiceName(const std::optional<std::string>& deviceDisplayName);

// Writes a debug event tagged "DEBUG" with the data redacted, only when the channel's log area is
// set to advanced.
void logDebugIfAdvanced(std::string_view channel, std::string_view message, const diagnostics::LogData& data = {});

class LanSyncServer : public RunningServer, public std::enable_shared_from_this<LanSyncServer> {
 public:
  using OfferList = std::function<core::Task<std::vector<LanOfferedFile>>()>;
  struct Options {
    std::string userId;
    std::string deviceId;
    std::shared_ptr<const LanAuth> auth;
    std::string serviceName;
    OfferList offerList;
    std::function<void()> onPeerChanged;
    std::shared_ptr<MdnsRegistrar> registrar;
    std::shared_ptr<core::Clock> clock;
    // The address to listen on: every IPv4 interface in the program; tests give loopback.
    std::string bindAddress = "0.0.0.0";
    // The time limits and caps of its connections.
    LanConnectionLimits limits;
  };

  static std::shared_ptr<LanSyncServer> create(Options options);
  ~LanSyncServer() override;

  // Binds, serves and announces; nothing when running. A bind or TLS failure throws (the server
  // stays not running); a failed announcement is logged and the server serves unannounced.
  core::Task<void> start();
  core::Task<void> stop() override;
  bool running() const { return running_; }
  bool announced() const { return registration_ != nullptr; }
  int port() const { return port_; }
  // Addresses that sent a request in the last 300 s, newest first (older ones are forgotten).
  std::vector<std::string> recentPeerAddresses();
  int refusalCount(LanSyncAuthVerdict verdict) const;
  // The connections open now; none while not running.
  int openConnections() const { return guard_ ? guard_->open() : 0; }
  // Connections refused or ended by a cap or a time limit since the start.
  int droppedConnections() const { return guard_ ? guard_->dropped() : 0; }
  // The hash cache: the info of the file at the path, hashed again only when its size or
  // modification time changed; none when there is no regular file there.
  core::Task<std::optional<LanFileInfo>> fileInfo(std::filesystem::path path);

 private:
  explicit LanSyncServer(Options options);
  // Every request's head, before its body: the token, the route and the body's bound.
  static void handleHead(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self);
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self);
  void admit(SoupServerMessage* message, const std::string& path);
  void dispatch(SoupServerMessage* message, const std::string& path);
  void countRefusal(LanSyncAuthVerdict verdict);
  // Ends the HTTP server and every connection of it at once.
  void closeHttpServer();
  void rememberContact(SoupServerMessage* message);
  core::Task<void> serveManifest(SoupServerMessage* message);
  void serveBlob(SoupServerMessage* message, const std::string& hash);
  void serveNotify(SoupServerMessage* message);
  void forget(const std::string& hash, const std::filesystem::path& path);
  const LanFileInfo* cachedInfo(const std::filesystem::path& path, std::int64_t size, std::int64_t modified) const;
  void respondManifest(SoupServerMessage* message, std::int64_t sources, const std::string& text, std::int64_t entries, int audio,
                       int sheet);

  // The last manifest's text, kept while the offers, their files' sizes and times and the hash
  // cache stay as they were: a peer that asks again is answered without a new one.
  struct ServedManifest {
    std::shared_ptr<const std::vector<LanOfferedFile>> offers;
    std::vector<std::optional<LanFileStamp>> stamps;
    std::uint64_t cacheGeneration = 0;
    std::string text;
    std::int64_t entries = 0;
    int audio = 0;
    int sheet = 0;
  };
  std::optional<ServedManifest> served_;
  // Counts every change of the hash cache.
  std::uint64_t cacheGeneration_ = 0;

  Options options_;
  LanReplayGuard replayGuard_;
  std::map<LanSyncAuthVerdict, int> refusalCounts_;
  std::unordered_map<std::string, LanFileInfo> blobsByHash_;
  std::unordered_map<std::string, LanFileInfo> infoByPath_;  // by the path's text
  std::map<std::string, std::chrono::steady_clock::time_point> contacts_;
  SoupServer* httpServer_ = nullptr;
  std::unique_ptr<LanConnectionGuard> guard_;
  std::unique_ptr<MdnsRegistration> registration_;
  bool running_ = false;
  bool stopped_ = false;
  int port_ = 0;
};

}  // namespace qzv::lan_sync
