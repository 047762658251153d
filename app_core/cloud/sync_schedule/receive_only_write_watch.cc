// The receive-only local-write watch.
#include "cloud/sync_schedule/receive_only_write_watch.h"

#include "cloud/engine/sync_providers.h"
#include "cloud/push/outbox_owner_ledger.h"
#include "core/container.h"
#include "core/required_parts.h"
#include "database/library_database.h"

namespace qzv::cloud {

ReceiveOnlyWriteWatcher::ReceiveOnlyWriteWatcher(core::Container& container, std::function<bool()> locked,
                                                 std::function<settings::SyncInterval()> interval)
    : container_(container),
      locked_(core::required("receive-only write watch", "lock state", std::move(locked))),
      interval_(core::required("receive-only write watch", "interval", std::move(interval))) {}

void ReceiveOnlyWriteWatcher::start() {
  auto& database = container_.get<database::LibraryDatabase>();
  using State = database::LibraryDatabase::State;
  // Leaving here keeps pending_ null and registers no connection, so countChanged is not called by
  // a query.
  if (database.state() == State::closing || database.state() == State::closed) return;
  pending_ = outboxOwnersLedgerQuery(database);
  // The callback holds `this`, and its connection is kept in connections_, a member of the same
  // object. An empty count is passed over and leaves the mark alone.
  connections_.push_back(pending_->notifier().watch([this](const auto& count) {
    if (count) countChanged(*count);
  }));
}

ReceiveOnlyWriteWatcher::~ReceiveOnlyWriteWatcher() = default;

void ReceiveOnlyWriteWatcher::countChanged(std::int64_t count) {
  const auto previous = previous_;
  // The mark moves before the lock is asked, so growth while edits were allowed is not reported
  // after a later lock. With the library locked, counts 3, 5, 4, 5 post at both fives: the 3 sets
  // the mark and the 4 lowers it.
  previous_ = count;
  if (!previous || count <= *previous) return;
  if (!locked_()) return;
  const auto interval = interval_();
  const bool autoSync = interval != settings::SyncInterval::off && interval != settings::SyncInterval::offNeverAsk;
  container_.get<SyncProviders>().postReceiveOnlyLocalWrite(autoSync, settings::syncIntervalMinutes(interval));
}

}  // namespace qzv::cloud
