// The entries of the set list that a followed live session plays, watched on the server.
//
// While a device follows a band's live session, the leader can change the entries of the set
// list being played (an entry removed, a song added back as an entry of its own). The server's
// changes of that set list's entry rows reach the follower over the realtime connection, and
// each burst of them asks for a pull of the band, so that the follower's set list holds the
// entries the leader's holds (its set-list bar counts the same and reads the same position).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/lifetime.h"

namespace qzv::cloud {
class BackendClient;
class RealtimeChannel;
}  // namespace qzv::cloud

namespace qzv::live {

class LiveSetlistEntriesWatch {
 public:
  // How long a burst of changes (a remove, an insert and the positions after it) is gathered
  // before the one pull it asks for.
  static constexpr std::chrono::milliseconds kGather{400};

  LiveSetlistEntriesWatch(std::function<std::shared_ptr<cloud::BackendClient>()> client, std::function<void()> pull,
                          core::Clock& clock = core::clock());
  ~LiveSetlistEntriesWatch();
  LiveSetlistEntriesWatch(const LiveSetlistEntriesWatch&) = delete;
  LiveSetlistEntriesWatch& operator=(const LiveSetlistEntriesWatch&) = delete;

  // Watches the entries of `setlistId`; none, or another set list, ends the watch of the former.
  void watch(const std::optional<std::string>& setlistId);
  const std::optional<std::string>& watched() const { return setlistId_; }

 private:
  void leave();

  std::function<std::shared_ptr<cloud::BackendClient>()> client_;
  std::function<void()> pull_;
  core::Clock& clock_;
  std::optional<std::string> setlistId_;
  std::shared_ptr<cloud::RealtimeChannel> channel_;
  core::Timer gather_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::live
