// Account deletion and restore: the account is scheduled for deletion by the backend, which names
// the time it is removed for good; until then it can be restored. Before the request every band
// the account owns with other members gets a new owner, picked from the band's active members.
//
// `AccountDeletionService` holds the two operations that change the backend's state (request and
// restore); the reads (the pending status, the bands that need a new owner, the candidates of a
// band) are the bodies of the providers below. Every remote procedure call waits at most 15 s.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/completer.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::cloud {

class BackendClient;

using TimePoint = std::chrono::system_clock::time_point;

// A band that the account owns together with other active members.
struct BandTransferNeed {
  std::string bandId;
  std::string bandName;  // empty when the backend sends none
  std::string defaultNewOwner;
  bool operator==(const BandTransferNeed&) const = default;
};

struct TransferCandidate {
  std::string userId;
  std::string label;
  bool operator==(const TransferCandidate&) const = default;
};

// Band id -> user id of the new owner.
using Transfers = std::map<std::string, std::string>;

// Both absent: no deletion is pending.
struct AccountDeletionStatus {
  std::optional<TimePoint> deletedAt;
  std::optional<TimePoint> scheduledFor;
  bool pending() const { return deletedAt.has_value(); }
  bool operator==(const AccountDeletionStatus&) const = default;
};

// The local date of a time: "2025-03-07" (year of four digits, month and day of two).
std::string formatIsoDate(TimePoint time);

// A time of the backend in its text form ("2027-01-18T19:40:00.123+00:00"); none when it is not one.
std::optional<TimePoint> parseOptionalTimestamp(const nlohmann::json& value);
// The reply of "account_deletion_status": empty for an empty list, or a first row whose
// "deleted_at" is null or unreadable.
AccountDeletionStatus accountDeletionStatusFromReply(const nlohmann::json& reply);
// The rows of "bands_needing_transfer".
std::vector<BandTransferNeed> bandsNeedingTransferFromReply(const nlohmann::json& reply);
// "Name · e-mail" when both are set (after trimming), else the name, else the e-mail, else the id.
std::string transferCandidateLabel(const std::string& userId, const std::string& displayName, const std::string& email);
// One candidate per membership row (in their order), labelled from the profile rows.
std::vector<TransferCandidate> transferCandidatesFrom(const nlohmann::json& memberships, const nlohmann::json& profiles);

class AccountDeletionService {
 public:
  static constexpr std::chrono::seconds kCallLimit{15};

  explicit AccountDeletionService(core::Container& container);

  // The backend client of the account; a StateError while the backend is not initialised.
  std::shared_ptr<BackendClient> accountClientFor();

  // Calls "request_account_deletion" with the transfers (an empty object when there are none);
  // answers the scheduled time. A reply that is no text fails with the StateError
  // "request_account_deletion returned no timestamp".
  core::Task<TimePoint> requestAccountDeletion(Transfers transfers);
  // Calls "restore_account"; errors pass to the caller.
  core::Task<void> restoreAccount();

  // The bodies of the providers.
  core::Task<AccountDeletionStatus> readStatus();
  core::Task<std::vector<BandTransferNeed>> bandsNeedingTransfer();
  core::Task<std::vector<TransferCandidate>> transferCandidates(std::string bandId);

 private:
  core::Task<nlohmann::json> call(std::string procedure, nlohmann::json params);
  core::Container& container_;
};

// A value read from the backend: loading, the value, or the failure's text.
template <class T>
struct AsyncRead {
  enum class Phase { loading, data, error };
  Phase phase = Phase::loading;
  T value{};
  std::string error;
  bool operator==(const AsyncRead&) const = default;
};

// The pending deletion of the signed-in account. Read again when the signed-in user or the
// backend's readiness changes, and on `invalidate` (after a request or a restore).
class AccountDeletionStatusProvider : public core::Notifier<AsyncRead<AccountDeletionStatus>> {
 public:
  explicit AccountDeletionStatusProvider(core::Container& container);
  ~AccountDeletionStatusProvider() override;
  void invalidate();
  // The status once the current read ended (its failure rethrown).
  core::Task<AccountDeletionStatus> current();

 private:
  core::Task<void> read(int generation);
  core::Container& container_;
  sigc::connection userWatch_, readyWatch_;
  int generation_ = 0;
  std::optional<core::Completer<void>> settled_;
  core::Lifetime lifetime_;
};

AccountDeletionService& accountDeletionServiceProvider();
AccountDeletionStatusProvider& accountDeletionStatusProvider();

// The account's sign-out from the deletion screens (the flow after a request, the pending
// dialog's sign-out button): the auth service's sign-out (keys cleared, session ended); fails
// with the auth service's error.
core::Task<void> signOutAfterDeletionChoice();

}  // namespace qzv::cloud
