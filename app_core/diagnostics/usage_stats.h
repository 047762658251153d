// Anonymous usage statistics: a small record of counters kept on the device (first and last day of
// use, launches, active days, songs added, songs opened, uses of four features) and, when the user
// has agreed, sent to the backend at most once an hour. Counting goes on whatever the consent;
// consent governs only the sending. Nothing here ever reaches the user: failures are logged on
// the channel "usage".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/tolerant_json.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "diagnostics/serial_queue.h"

namespace qzv::diagnostics {

struct UsageStats {
  std::optional<std::string> firstSeen;
  std::optional<std::string> lastActiveDate;
  std::int64_t launches = 0;
  std::int64_t activeDays = 0;
  std::int64_t songsImported = 0;
  std::int64_t songsRendered = 0;
  std::map<std::string, std::int64_t> features;

  bool operator==(const UsageStats&) const = default;

  // Keys in this order; the dates only when present.
  core::Json toJson() const;
  // Counters are the integer part of a number, else 0; "features" only when an object. None when
  // a date is neither text nor null (the caller then uses the empty record).
  static std::optional<UsageStats> fromJson(const core::Json& json);
};

// The app_meta keys and preference keys of the statistics.
inline constexpr const char* kUsageStatsKey = "usage_stats_v1";
inline constexpr const char* kUsageInstallIdKey = "usage_install_id";
inline constexpr const char* kUsageLastUploadKey = "usage_stats_last_upload";
inline constexpr const char* kUsageConsentKey = "usage_stats_consent";
inline constexpr const char* kUsageConsentAskedKey = "usage_stats_consent_asked";

// The feature names that are counted.
bool isCountedFeature(std::string_view name);

// "YYYY-MM-DD" of the local calendar date at `time`.
std::string localDateKey(std::chrono::system_clock::time_point time);

// The library's key-value table as the statistics use it (the database implements it).
class AppMetaAccess {
 public:
  virtual ~AppMetaAccess() = default;
  virtual core::Task<std::optional<std::string>> getValue(std::string key) = 0;
  // Inserts or replaces the value of `key`; a failure reaches the caller.
  virtual core::Task<void> writeAppMeta(std::string key, std::string value) = 0;
};

// The one store of the counters. Changes run one at a time in the order asked, each on the result
// of the one before, even when an earlier write failed (the cached record keeps the change).
class UsageStatsStore {
 public:
  using Change = std::function<UsageStats(UsageStats)>;

  // `today` gives the local date key of now (the process clock's by default).
  explicit UsageStatsStore(std::shared_ptr<AppMetaAccess> meta, std::function<std::string()> today = {});

  // The record: the cached one, else the stored one (a missing, unreadable or malformed value is
  // the empty record); cached in every case.
  core::Task<UsageStats> load();
  // The install id: cached, else stored, else a new random id that is stored (a failure keeps a
  // new id for this run only).
  core::Task<std::string> installId();
  // Queues `change` behind every earlier one; completes when it has been written or failed, and
  // never fails.
  core::Task<void> update(Change change);

  core::Task<void> recordLaunch();
  core::Task<void> markActiveDay();
  core::Task<void> recordSongRendered();

  const std::optional<UsageStats>& cachedRecord() const { return cached_; }
  AppMetaAccess& meta() { return *meta_; }
  // The one chain of the uploads and deletions: each starts after the previous one ended, so a
  // deletion asked while an upload runs comes after it.
  SerialQueue& backendCalls() { return backendCalls_; }

 private:
  core::Task<void> applyChange(Change change);

  std::shared_ptr<AppMetaAccess> meta_;
  std::function<std::string()> today_;
  std::optional<UsageStats> cached_;
  std::optional<std::string> installId_;
  SerialQueue backendCalls_;
  SerialQueue queue_;  // last: pending changes end with the store
};

// Adds `n` songs to "songs_imported"; n of 0 or less queues nothing. Returns once queued; the task
// completes when the change is written.
core::Task<void> incrementSongsAddedCounter(UsageStatsStore& store, int n);

// Counts one use of a feature ("setlist", "band_live", "print_export", "metronome"); any other
// name queues nothing. Never fails.
struct FeatureUsage {
  static core::Task<void> recordUse(UsageStatsStore& store, std::string_view feature);
};

// --- Consent ----------------------------------------------------------------------------------

bool usageConsentGiven(const core::PreferenceStore& prefs);
// Stores the answer, then that the question was answered.
core::Task<void> setUsageConsent(core::PreferenceStore& prefs, bool agreed);

// --- Sending ----------------------------------------------------------------------------------

// The maker's own addresses: two e-mail domains and the SHA-256 digest of one further address.
struct InternalUserConfig {
  std::string domainA;
  std::string domainB;
  std::string addressDigest;  // 64 lower-case hexadecimal digits
};
// The values this build was configured with.
const InternalUserConfig& builtInInternalUserConfig();
// Whether the (trimmed, lower-cased) address belongs to the maker.
bool isInternalUser(const std::optional<std::string>& email,
                    const InternalUserConfig& config = builtInInternalUserConfig());

// What sending needs of the backend (the cloud client implements it).
class UsageBackend {
 public:
  virtual ~UsageBackend() = default;
  // Awaits the backend client's bootstrap; fails with its error.
  virtual core::Task<void> ensureReady() = 0;
  virtual bool signedIn() = 0;
  virtual std::optional<std::string> signedInEmail() = 0;
  // Calls a remote procedure with named parameters (in order); fails on any error, also when
  // there is no client.
  virtual core::Task<void> callProcedure(std::string name, core::Json params) = 0;
};

// Sends the record when consent is given and, unless forced, the last upload is an hour old or
// more. Never fails.
core::Task<void> uploadUsageStats(UsageStatsStore& store, UsageBackend& backend, core::PreferenceStore& prefs,
                                  bool force = false);
// Asks the backend to delete this installation's data; the next agreed upload is not throttled.
// Never fails.
core::Task<void> deleteUsageStats(UsageStatsStore& store, UsageBackend& backend);

}  // namespace qzv::diagnostics
