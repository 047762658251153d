// The account's deletion: the service that schedules, reads and cancels it, and its status provider.
#include "cloud/account/account_deletion.h"

#include <glib.h>

#include "cloud/account/auth_service.h"
#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/errors.h"
#include "core/timeout.h"
#include "diagnostics/log.h"
#include "diagnostics/usage_stats.h"

namespace qzv::cloud {

namespace {

// Turns the backend's JSON replies into typed values and keeps one shared deletion status up to
// date. The free functions are tolerant: malformed JSON gives empty values, not exceptions. The
// service sends its remote procedures through `call`, which bounds the wait, and invalidates the
// status provider after a request or a restore. The provider then reads through the service again,
// numbers its reads so that a late one cannot replace a newer one, and wakes the callers of
// `current`. Errors of a request or restore reach the caller, while those of a status read become
// part of the provider's state.
std::string trimmedLabelPart(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Missing key, null, a number and a row that is no object all give the empty string, so callers
// can read optional columns without checking types.
std::string deletionRowText(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool someoneSignedIn() { return currentUserProvider().state().has_value(); }

}  // namespace

std::string formatIsoDate(TimePoint time) { return diagnostics::localDateKey(time); }

std::optional<TimePoint> parseOptionalTimestamp(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto text = value.get<std::string>();
  if (text.empty()) return std::nullopt;
  // The zone passed here counts only for a text without an offset of its own, which is then read
  // as UTC. GLib hands out owned references, so both the zone and the parsed time are released on
  // every path.
  GTimeZone* utc = g_time_zone_new_utc();
  GDateTime* parsed = g_date_time_new_from_iso8601(text.c_str(), utc);
  g_time_zone_unref(utc);
  if (!parsed) return std::nullopt;
  // Whole seconds and the fraction are joined as microseconds: 1.5 s after the epoch gives 1 *
  // 1000000 + 500000 = 1500000.
  const std::int64_t micros = g_date_time_to_unix(parsed) * 1000000 + g_date_time_get_microsecond(parsed);
  g_date_time_unref(parsed);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::microseconds(micros)));
}

AccountDeletionStatus accountDeletionStatusFromReply(const nlohmann::json& reply) {
  if (!reply.is_array() || reply.empty() || !reply[0].is_object()) return {};
  const auto& row = reply[0];
  // `value` throws on anything but an object, hence the check above. A missing key yields JSON
  // null, which the parser turns into no time.
  const auto deletedAt = parseOptionalTimestamp(row.value("deleted_at", nlohmann::json()));
  // Without a readable deletion time the row's "scheduled_for" is dropped too, so a status never
  // has a schedule without being pending.
  if (!deletedAt) return {};
  return {deletedAt, parseOptionalTimestamp(row.value("scheduled_for", nlohmann::json()))};
}

std::vector<BandTransferNeed> bandsNeedingTransferFromReply(const nlohmann::json& reply) {
  std::vector<BandTransferNeed> needs;
  if (!reply.is_array()) return needs;
  for (const auto& row : reply) {
    // Each row gives one entry, in the reply's order. Fields that are null or not text become
    // empty instead of removing the band.
    needs.push_back({deletionRowText(row, "band_id"), deletionRowText(row, "band_name"), deletionRowText(row, "default_new_owner")});
  }
  return needs;
}

std::string transferCandidateLabel(const std::string& userId, const std::string& displayName,
                                   const std::string& email) {
  const auto name = trimmedLabelPart(displayName);
  const auto mail = trimmedLabelPart(email);
  if (!name.empty() && !mail.empty()) return name + " \u00b7 " + mail;
  if (!name.empty()) return name;
  if (!mail.empty()) return mail;
  // The last resort is the id exactly as given, so a member with a blank name and e-mail can still
  // be told apart.
  return userId;
}

std::vector<TransferCandidate> transferCandidatesFrom(const nlohmann::json& memberships, const nlohmann::json& profiles) {
  // The pointers refer into `profiles`, which must stay unchanged while the map is in use. If an
  // id occurs twice, the later row wins.
  std::map<std::string, const nlohmann::json*> profileOf;
  if (profiles.is_array()) {
    for (const auto& p : profiles) profileOf[deletionRowText(p, "id")] = &p;
  }
  std::vector<TransferCandidate> out;
  if (!memberships.is_array()) return out;
  for (const auto& m : memberships) {
    const auto id = deletionRowText(m, "user_id");
    const auto p = profileOf.find(id);
    out.push_back({id, p == profileOf.end() ? id
                                            : transferCandidateLabel(id, deletionRowText(*p->second, "display_name"),
                                                                     deletionRowText(*p->second, "email"))});
  }
  return out;
}

// ---- AccountDeletionService ----

AccountDeletionService::AccountDeletionService(core::Container& container) : container_(container) {}

std::shared_ptr<BackendClient> AccountDeletionService::accountClientFor() {
  return container_.get<BackendBootstrap>().requireClient();
}

core::Task<nlohmann::json> AccountDeletionService::call(std::string procedure, nlohmann::json params) {
  auto client = accountClientFor();
  // The local `client` keeps the backend client alive while the coroutine is suspended.
  // `procedure` is passed without a move because it is also the label of the timeout.
  co_return co_await core::withTimeout(client->rpc(procedure, std::move(params)), kCallLimit, core::clock(),
                                       procedure);
}

core::Task<TimePoint> AccountDeletionService::requestAccountDeletion(Transfers transfers) {
  // Starts as an explicit object because a default JSON value is null: with no transfers the
  // backend gets {"transfers": {}}, and with one, for example, {"transfers": {"b1": "u2"}}.
  nlohmann::json map = nlohmann::json::object();
  for (const auto& [band, owner] : transfers) map[band] = owner;
  const auto reply = co_await call("request_account_deletion", {{"transfers", map}});
  // Runs before the reply is checked: once the call has returned, the status is read again even if
  // the timestamp turns out to be unusable and this method throws.
  container_.get<AccountDeletionStatusProvider>().invalidate();
  diagnostics::logBasic("account_deletion", "requested",
                        {{"transfers", static_cast<std::int64_t>(transfers.size())},
                         {"scheduled_for", reply.is_string() ? diagnostics::LogValue(reply.get<std::string>())
                                                             : diagnostics::LogValue(nullptr)}});
  const auto scheduled = reply.is_string() ? parseOptionalTimestamp(reply) : std::nullopt;
  // Also reached when the reply is text that does not parse as a time.
  if (!scheduled) throw core::StateError("request_account_deletion returned no timestamp");
  co_return *scheduled;
}

core::Task<void> AccountDeletionService::restoreAccount() {
  // If this throws, neither the invalidation nor the log line below happens, and the shown status
  // stays as it was.
  co_await call("restore_account", nlohmann::json::object());
  container_.get<AccountDeletionStatusProvider>().invalidate();
  diagnostics::logBasic("account_deletion", "restored");
}

core::Task<AccountDeletionStatus> AccountDeletionService::readStatus() {
  // Signed out or not ready gives the empty status, the same value as "no deletion pending",
  // without a call. The provider watches both conditions and reads again when either changes.
  if (!someoneSignedIn() || !container_.get<BackendReadyNotifier>().state()) co_return AccountDeletionStatus{};
  co_return accountDeletionStatusFromReply(co_await call("account_deletion_status", nlohmann::json::object()));
}

core::Task<std::vector<BandTransferNeed>> AccountDeletionService::bandsNeedingTransfer() {
  // Unlike `readStatus`, this does not test the backend's readiness; a missing client surfaces as
  // the error of `accountClientFor`.
  if (!someoneSignedIn()) co_return std::vector<BandTransferNeed>{};
  co_return bandsNeedingTransferFromReply(co_await call("bands_needing_transfer", nlohmann::json::object()));
}

core::Task<std::vector<TransferCandidate>> AccountDeletionService::transferCandidates(std::string bandId) {
  const auto user = currentUserProvider().state();
  if (!user) co_return std::vector<TransferCandidate>{};
  auto client = accountClientFor();
  // Leaves out the account itself, since it cannot be its own successor, and memberships that are
  // inactive or deleted. The order of this reply is the order of the final list.
  const auto memberships = co_await client->from("band_account_memberships")
                               .select("user_id,created_at")
                               .eq("band_id", bandId)
                               .eq("status", "active")
                               .is("deleted_at", "null")
                               .neq("user_id", user->id)
                               .order("created_at", true)
                               .execute();
  // Ends here so that the profile query is never sent with an empty id list.
  if (!memberships.is_array() || memberships.empty()) co_return std::vector<TransferCandidate>{};
  std::vector<std::string> ids;
  for (const auto& m : memberships) ids.push_back(deletionRowText(m, "user_id"));
  // The labels need a second query; a member for whom it returns no row is still offered, under
  // the id.
  const auto profiles = co_await client->from("band_member_profiles").select("id,display_name,email").in("id", ids).execute();
  co_return transferCandidatesFrom(memberships, profiles);
}

// ---- AccountDeletionStatusProvider ----

AccountDeletionStatusProvider::AccountDeletionStatusProvider(core::Container& container) : container_(container) {
  // Both callbacks capture `this`, so the destructor has to disconnect them before the object goes
  // away.
  userWatch_ = container.get<CurrentUserProvider>().watch([this](const std::optional<AuthUser>&) { invalidate(); });
  readyWatch_ = container.get<BackendReadyNotifier>().watch([this](bool) { invalidate(); });
  invalidate();
}

AccountDeletionStatusProvider::~AccountDeletionStatusProvider() {
  userWatch_.disconnect();
  readyWatch_.disconnect();
}

void AccountDeletionStatusProvider::invalidate() {
  // Makes every read still running outdated. If read 4 is under way, this one becomes 5, and read
  // 4 finds 4 != 5 when it returns and publishes nothing.
  const int generation = ++generation_;
  // A completer that is still open is kept: callers already waiting on an overtaken read are then
  // released by the newer one. Replacing it would leave them without a result.
  if (!settled_ || settled_->isCompleted()) settled_.emplace();
  lifetime_.spawn(read(generation), "account deletion status", "account_deletion");
}

core::Task<void> AccountDeletionStatusProvider::read(int generation) {
  AsyncRead<AccountDeletionStatus> next;
  try {
    next.value = co_await container_.get<AccountDeletionService>().readStatus();
    next.phase = AsyncRead<AccountDeletionStatus>::Phase::data;
  } catch (...) {
    // The failure is turned into a state here, so it does not leave the spawned task; `current`
    // throws it again as a StateError with this text.
    next.phase = AsyncRead<AccountDeletionStatus>::Phase::error;
    next.error = core::errorText(std::current_exception());
  }
  // A later read wins over this one.
  if (generation != generation_) co_return;
  // Keep the last value while the next one is read: a refresh does not hide a pending deletion.
  set(next);
  // Completed after `set`, so that a waiter that resumes finds the new state. A failed read
  // completes it as well, otherwise `current` would wait on.
  if (settled_ && !settled_->isCompleted()) settled_->complete();
}

core::Task<AccountDeletionStatus> AccountDeletionStatusProvider::current() {
  if (settled_ && !settled_->isCompleted()) {
    auto done = settled_->future();
    co_await std::move(done);
  }
  // Taken after the wait, because the state from before it belongs to an earlier read.
  const auto& s = state();
  if (s.phase == AsyncRead<AccountDeletionStatus>::Phase::error) throw core::StateError(s.error);
  co_return s.value;
}

AccountDeletionService& accountDeletionServiceProvider() {
  return core::Container::global().get<AccountDeletionService>();
}

AccountDeletionStatusProvider& accountDeletionStatusProvider() {
  return core::Container::global().get<AccountDeletionStatusProvider>();
}

core::Task<void> signOutAfterDeletionChoice() {
  auto& auth = authService();
  // Returns normally even when the sign-out failed, so the state has to be examined directly
  // afterwards, before another account operation replaces it.
  co_await auth.signOut();
  // The auth service keeps its failure in its state; the deletion screens show it.
  if (auth.state().failed()) std::rethrow_exception(auth.state().error);
}

}  // namespace qzv::cloud
