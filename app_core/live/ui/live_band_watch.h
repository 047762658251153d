// What a live screen watches of the account's bands: the band rows it shows, read again after
// every change of their tables and read anew for each signed-in account, and each listed band's
// session and, from the first look on, its participants. Every change calls the screen's update.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bands/band_data.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/connections.h"
#include "core/container.h"
#include "database/library_database.h"
#include "live/live_session_rows.h"

namespace qzv::live::ui {

class LiveSessionWatches {
 public:
  LiveSessionWatches(core::Container& services, std::function<void()> changed)
      : services_(services), changed_(std::move(changed)) {}
  LiveSessionWatches(const LiveSessionWatches&) = delete;
  LiveSessionWatches& operator=(const LiveSessionWatches&) = delete;

  // Watches the sessions of these bands; the same bands again change nothing.
  void watchSessions(const std::vector<std::string>& bandIds);
  // The participants of a band that has a session, watched from this first look on.
  const std::vector<LiveParticipant>& participantsOf(const std::string& bandId);

 protected:
  // The next `watchSessions` watches anew (the family of sessions is another account's now).
  void forget() { watchedBands_.clear(); }

  core::Container& services_;
  std::function<void()> changed_;

 private:
  std::vector<std::string> watchedBands_;
  std::set<std::string> participantsWatched_;
  core::Connections sessionWatches_;
};

template <class Rows>
class LiveBandWatch : public LiveSessionWatches {
 public:
  using Read = std::function<Rows(database::Connection&, const std::optional<std::string>& user)>;
  LiveBandWatch(core::Container& services, std::set<std::string> tables, Read read, std::function<void()> changed)
      : LiveSessionWatches(services, std::move(changed)), tables_(std::move(tables)), read_(std::move(read)) {}

  // Starts reading (the screen is built by then): the rows now, and again for each account.
  void start() {
    // The family of sessions first: it is made again for a new account before this looks again.
    services_.get<LiveSessions>();
    userWatch_ += services_.get<cloud::CurrentUserProvider>().watch([this](const auto&) { follow(); });
    follow();
  }
  // The latest rows (empty before the first read).
  const Rows& rows() const { return rows_; }

 private:
  void follow() {
    sourceWatch_.disconnectAll();
    forget();
    const auto user = bands::signedInUserId(services_);
    source_ = services_.get<database::LibraryDatabase>().template watch<Rows>(
        tables_, [read = read_, user](database::Connection& db) { return read(db, user); });
    sourceWatch_ += source_->notifier().watch([this](const auto& snapshot) {
      rows_ = snapshot ? *snapshot : Rows{};
      changed_();
    });
    if (auto current = source_->current()) rows_ = *current;
    changed_();
  }

  std::set<std::string> tables_;
  Read read_;
  Rows rows_{};
  std::shared_ptr<database::WatchedQuery<Rows>> source_;
  core::Connections sourceWatch_, userWatch_;
};

}  // namespace qzv::live::ui
