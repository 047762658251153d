// The realtime watch of the shares that other accounts send to the signed-in account: a
// subscription of the channel "shares:recipient:<user id>" to the changes of the table shares
// addressed to the account, which refreshes the received-shares list on every change.
//
// `ReceivedSharesWatcherProvider` holds the watcher of the signed-in account while something
// keeps it (`keep()`; the invisible keep-alive element under the root screen does); it builds a
// new watcher whenever the signed-in user or the backend client changes and disposes the old one,
// which leaves its channel exactly once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::cloud {

class BackendClient;
class RealtimeChannel;

// Bumped on every change of the account's received shares; the received-shares list reads itself
// again when it moves.
class ReceivedSharesRefresh : public core::Notifier<int> {
 public:
  void bump() { set(state() + 1); }
};

class ReceivedSharesWatcher {
 public:
  ReceivedSharesWatcher(std::shared_ptr<BackendClient> client, std::string userId, std::function<void()> onChange);
  ReceivedSharesWatcher(const ReceivedSharesWatcher&) = delete;
  ReceivedSharesWatcher& operator=(const ReceivedSharesWatcher&) = delete;

  static std::string topicName(const std::string& userId) { return "shares:recipient:" + userId; }

  // Subscribes the channel; a watcher disposed meanwhile leaves the channel again at once.
  core::Task<void> start();
  // The first call leaves the channel (when there is one); later calls do nothing. The channel
  // is taken before the leave starts, so a disposal during the leave does nothing either.
  core::Task<void> dispose();

  const std::string& userId() const { return userId_; }
  const std::shared_ptr<BackendClient>& client() const { return client_; }
  bool disposed() const { return disposed_; }
  bool hasChannel() const { return channel_ != nullptr; }
  // Whether its channel is joined (the server answered the join).
  bool subscribed() const;

 private:
  std::shared_ptr<BackendClient> client_;
  std::string userId_;
  std::function<void()> onChange_;
  std::shared_ptr<RealtimeChannel> channel_;
  bool disposed_ = false;
};

class ReceivedSharesWatcherProvider : public core::Notifier<std::shared_ptr<ReceivedSharesWatcher>> {
 public:
  explicit ReceivedSharesWatcherProvider(core::Container& container);
  ~ReceivedSharesWatcherProvider() override;

  // While a returned handle lives, the watcher of the signed-in account exists.
  using Keep = std::shared_ptr<void>;
  Keep keep();
  int keepers() const { return keepers_; }

 private:
  void rebuild();
  void release();
  core::Container& container_;
  int keepers_ = 0;
  sigc::connection userWatch_, clientWatch_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

ReceivedSharesWatcherProvider& receivedSharesWatcherProvider();
ReceivedSharesRefresh& receivedSharesRefresh();

}  // namespace qzv::cloud
