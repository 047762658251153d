// The band service: every band edit runs through it. Its state is running, idle or failed with the
// error; a failure stays in the state and never reaches the caller, whose answer is none or false.
// Also the selection of the bands screen, and the lifecycle of a band: create, update, the removal
// (keeping the songs as own songs, or everything in one cascade with one instant) and the restore of
// exactly what was removed with it.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bands/band_data.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::bands {

enum class BandServiceStatus { idle, running, failed };

struct BandServiceState {
  BandServiceStatus status = BandServiceStatus::idle;
  std::exception_ptr error;
  std::string stackTrace;
  bool operator==(const BandServiceState& o) const { return status == o.status && error == o.error; }
};

// The screen state of bands (each value replaced as a whole; none of it is stored).
struct BandSelection {
  core::Notifier<std::optional<std::string>> selectedBandId;
  core::Notifier<std::optional<std::string>> renamingBandId;
  core::Notifier<std::string> bandSearchText;
  core::Notifier<bool> showDeletedBands{false};
  static std::shared_ptr<BandSelection> create(core::Container&) { return std::make_shared<BandSelection>(); }
};

class BandService {
 public:
  explicit BandService(core::Container& container);
  static std::shared_ptr<BandService> create(core::Container& container) { return std::make_shared<BandService>(container); }

  core::Notifier<BandServiceState>& state() { return state_; }

  // The new band's id, or none when it failed. Signed out: a band without owner, line-up or key.
  core::Task<std::optional<std::string>> createBand(std::string name);
  core::Task<bool> updateBand(std::string bandId, std::optional<std::string> name,
                              std::optional<std::string> description);
  // Owner only. Keeping the songs: the snapshot, then the band row alone; else the cascade.
  core::Task<bool> softDeleteBand(std::string bandId, bool keepAsOwn);
  // The band and the rows removed at its instant; the owner's alone, refused while receive-only.
  core::Task<bool> restoreBand(std::string bandId);
  // `undoBandRemoval`: the restore, then the band selected again when it succeeded.
  core::Task<void> undoBandRemoval(std::string bandId);

  // `addBandMember`: the guarded add of a line-up entry; a second request with the same band, user,
  // artist and name while the first runs joins it. Gives the new entry's id, or none.
  core::Task<std::optional<std::string>> addBandMember(std::optional<std::string> artistId, std::string bandId,
                                                       std::string displayName, std::optional<std::string> userId,
                                                       std::optional<std::string> role = std::nullopt,
                                                       std::optional<std::string> accountRole = std::nullopt);

  // Runs `body` as a service operation: running, then idle, or failed with the error.
  core::Task<bool> run(std::function<core::Task<void>()> body);

  // Inside one transaction, on the database thread: the cascade removal at one instant, and the
  // restore of the band's children removed with it (both public for the tests of their rules).
  static void cascadeSoftDeleteBandOn(database::Connection& db, const std::string& bandId,
                                      const std::optional<std::string>& userId, DateTime instant);
  static void restoreBandChildrenOn(database::Connection& db, const std::string& bandId,
                                    const std::optional<std::string>& userId, DateTime now);

 private:
  struct PendingAdd;
  core::Task<std::optional<std::string>> addMember(std::optional<std::string> artistId, std::string bandId,
                                                   std::string displayName, std::optional<std::string> userId,
                                                   std::optional<std::string> role, std::optional<std::string> accountRole);
  std::optional<std::string> userId() const;
  bool receiveOnly() const;

  core::Container& container_;
  core::Notifier<BandServiceState> state_;
  std::map<std::string, std::shared_ptr<PendingAdd>> addsInFlight_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::bands
