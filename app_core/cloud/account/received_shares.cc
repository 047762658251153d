// The received shares' change feed: the watcher of an account's share events and its provider.
#include "cloud/account/received_shares.h"

#include "cloud/backend/backend_client.h"
#include "cloud/backend/realtime_client.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "core/required_parts.h"

namespace qzv::cloud {

namespace {

// The disposal hook: the provider goes on without waiting; the watcher lives until its leave ends.
core::Task<void> disposeWatcher(std::shared_ptr<ReceivedSharesWatcher> watcher) { co_await watcher->dispose(); }

// Holds the shared pointer in the coroutine's frame, so the watcher stays alive until start() ends
// even if the provider has replaced it meanwhile.
core::Task<void> startWatcher(std::shared_ptr<ReceivedSharesWatcher> watcher) { co_await watcher->start(); }

}  // namespace

ReceivedSharesWatcher::ReceivedSharesWatcher(std::shared_ptr<BackendClient> client, std::string userId,
                                             std::function<void()> onChange)
    : client_(std::move(client)), userId_(std::move(userId)), onChange_(core::required("received shares", "change listener", std::move(onChange))) {}

core::Task<void> ReceivedSharesWatcher::start() {
  // A second start keeps the first channel, and a disposed watcher cannot be started again.
  if (disposed_ || channel_) co_return;
  auto channel = client_->realtime().channel(topicName(userId_));
  // The listener copies the callback instead of capturing the watcher, so an event that arrives
  // late does not touch a destroyed watcher.
  channel->onPostgresChanges("*", "shares", "recipient_id=eq." + userId_, [onChange = onChange_](const PostgresChange&) {
    if (onChange) onChange();
  });
  // Stored before the join is awaited, so a disposal during the join finds the channel. The local
  // copy keeps it usable afterwards, when dispose() has emptied the member.
  channel_ = channel;
  co_await channel->subscribe();
  // Disposed while the join ran: the disposal found nothing joined to leave.
  if (disposed_) co_await channel->unsubscribe();
}

bool ReceivedSharesWatcher::subscribed() const { return channel_ && channel_->joined(); }

core::Task<void> ReceivedSharesWatcher::dispose() {
  if (disposed_) co_return;
  disposed_ = true;
  auto channel = std::move(channel_);
  channel_ = nullptr;
  if (channel) co_await client_->realtime().removeChannel(std::move(channel));
}

// ---- ReceivedSharesWatcherProvider ----

ReceivedSharesWatcherProvider::ReceivedSharesWatcherProvider(core::Container& container) : container_(container) {
  // Both watches call rebuild() through a raw this pointer, which is why the destructor
  // disconnects them before anything else.
  userWatch_ = container.get<CurrentUserProvider>().watch([this](const std::optional<AuthUser>&) { rebuild(); });
  clientWatch_ =
      container.get<BackendClientProvider>().watch([this](const std::shared_ptr<BackendClient>&) { rebuild(); });
}

ReceivedSharesWatcherProvider::~ReceivedSharesWatcherProvider() {
  userWatch_.disconnect();
  clientWatch_.disconnect();
  if (auto old = state()) core::spawn(disposeWatcher(std::move(old)), "received shares watcher disposal", "realtime");
}

// Counts keepers: the first one builds the watcher, the release of the last one takes it down.
// Copies of one handle count as a single keeper, since the deleter runs once, when the last copy
// goes. The handle's pointer is null, so testing it as a boolean gives false although it is
// active.
ReceivedSharesWatcherProvider::Keep ReceivedSharesWatcherProvider::keep() {
  if (keepers_++ == 0) rebuild();
  // The weak pointer expires with the provider, so a handle that outlives it does not call
  // release() on a destroyed object.
  std::weak_ptr<int> alive = alive_;
  return std::shared_ptr<void>(nullptr, [this, alive](void*) {
    if (alive.lock()) release();
  });
}

void ReceivedSharesWatcherProvider::release() {
  if (--keepers_ == 0) rebuild();
}

// Brings the watcher in line with three inputs: keepers, user and client. If one is missing, next
// stays null and an existing watcher is only disposed. Calling it again with unchanged inputs has
// no effect.
void ReceivedSharesWatcherProvider::rebuild() {
  std::shared_ptr<ReceivedSharesWatcher> next;
  const auto& user = container_.get<CurrentUserProvider>().state();
  const auto& client = container_.get<BackendClientProvider>().state();
  if (keepers_ > 0 && user && client) {
    const auto current = state();
    // The same account on the same client keeps its watcher.
    if (current && current->userId() == user->id && current->client() == client) return;
    auto& refresh = container_.get<ReceivedSharesRefresh>();
    // The callback holds the refresh notifier by reference, so the container that owns it must
    // outlive the watcher's subscription.
    next = std::make_shared<ReceivedSharesWatcher>(client, user->id, [&refresh] { refresh.bump(); });
  }
  auto old = state();
  if (!old && !next) return;
  set(next);
  // Disposal and start are spawned, not awaited, so rebuild() can run inside a notifier callback;
  // each task owns its watcher, and the state already points to the new one.
  if (old) core::spawn(disposeWatcher(std::move(old)), "received shares watcher disposal", "realtime");
  if (next) core::spawn(startWatcher(next), "received shares watcher", "realtime");
}

ReceivedSharesWatcherProvider& receivedSharesWatcherProvider() {
  return core::Container::global().get<ReceivedSharesWatcherProvider>();
}

ReceivedSharesRefresh& receivedSharesRefresh() { return core::Container::global().get<ReceivedSharesRefresh>(); }

}  // namespace qzv::cloud
