// Anonymous usage statistics: the record, its store, consent and sending.
#include "diagnostics/usage_stats.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

#include "core/clock.h"
#include "core/uuid.h"
#include "diagnostics/build_info.h"
#include "diagnostics/log.h"

namespace qzv::diagnostics {

namespace {

constexpr const char* kChannel = "usage";

std::int64_t integerPart(const core::Json& value) {
  if (!value.is_number()) return 0;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  const double d = value.get<double>();
  if (!std::isfinite(d)) return 0;
  return static_cast<std::int64_t>(std::trunc(d));
}

std::string trimmed(std::string_view text) {
  const auto* ws = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(ws);
  return std::string(text.substr(first, last - first + 1));
}

std::string isoUtc(std::chrono::system_clock::time_point time) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  GDateTime* utc = g_date_time_new_from_unix_utc(micros / 1000000);
  GDateTime* exact = g_date_time_add(utc, micros % 1000000);
  gchar* text = g_date_time_format(exact, "%Y-%m-%dT%H:%M:%S.%fZ");
  std::string out = text ? text : "";
  g_free(text);
  g_date_time_unref(exact);
  g_date_time_unref(utc);
  return out;
}

// The instant an ISO 8601 text names (UTC without a zone), or none.
std::optional<std::chrono::system_clock::time_point> parseIso(const std::string& text) {
  if (text.empty()) return std::nullopt;
  GTimeZone* utc = g_time_zone_new_utc();
  GDateTime* parsed = g_date_time_new_from_iso8601(text.c_str(), utc);
  g_time_zone_unref(utc);
  if (!parsed) return std::nullopt;
  const std::int64_t micros = g_date_time_to_unix(parsed) * 1000000 + g_date_time_get_microsecond(parsed);
  g_date_time_unref(parsed);
  return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

std::string todayKey() { return localDateKey(core::clock().wallNow()); }

}  // namespace

// --- Record -----------------------------------------------------------------------------------

core::Json UsageStats::toJson() const {
  core::Json out = core::Json::object();
  if (firstSeen) out["first_seen"] = *firstSeen;
  if (lastActiveDate) out["last_active_date"] = *lastActiveDate;
  out["launches"] = launches;
  out["active_days"] = activeDays;
  out["songs_imported"] = songsImported;
  out["songs_rendered"] = songsRendered;
  core::Json map = core::Json::object();
  for (const auto& [name, count] : features) map[name] = count;
  out["features"] = std::move(map);
  return out;
}

std::optional<UsageStats> UsageStats::fromJson(const core::Json& json) {
  if (!json.is_object()) return std::nullopt;
  UsageStats s;
  auto date = [&](const char* key, std::optional<std::string>& into) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  if (!date("first_seen", s.firstSeen) || !date("last_active_date", s.lastActiveDate)) return std::nullopt;
  auto counter = [&](const char* key) {
    auto it = json.find(key);
    return it == json.end() ? std::int64_t{0} : integerPart(*it);
  };
  s.launches = counter("launches");
  s.activeDays = counter("active_days");
  s.songsImported = counter("songs_imported");
  s.songsRendered = counter("songs_rendered");
  if (auto it = json.find("features"); it != json.end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) s.features[name] = integerPart(value);
  }
  return s;
}

bool isCountedFeature(std::string_view name) {
  return name == "setlist" || name == "band_live" || name == "print_export" || name == "metronome";
}

std::string localDateKey(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return buf;
}

// --- Store ------------------------------------------------------------------------------------

UsageStatsStore::UsageStatsStore(std::shared_ptr<AppMetaAccess> meta, std::function<std::string()> today)
    : meta_(std::move(meta)), today_(today ? std::move(today) : std::function<std::string()>(todayKey)) {}

core::Task<UsageStats> UsageStatsStore::load() {
  if (cached_) co_return *cached_;
  UsageStats record;
  try {
    const auto stored = co_await meta_->getValue(kUsageStatsKey);
    const std::string text = stored ? trimmed(*stored) : std::string();
    if (!text.empty()) {
      const auto json = core::parseOutsideJson(text);
      if (auto read = UsageStats::fromJson(json)) record = std::move(*read);
    }
  } catch (...) {
    // An unreadable record counts as the empty one.
  }
  if (!cached_) cached_ = record;
  co_return *cached_;
}

core::Task<std::string> UsageStatsStore::installId() {
  if (installId_) co_return *installId_;
  std::optional<std::string> id;
  try {
    const auto stored = co_await meta_->getValue(kUsageInstallIdKey);
    if (stored && !trimmed(*stored).empty()) {
      id = trimmed(*stored);
    } else {
      const std::string fresh = core::newUuid();
      co_await meta_->writeAppMeta(kUsageInstallIdKey, fresh);
      id = fresh;
    }
  } catch (...) {
    // This run only: nothing is stored.
    id = core::newUuid();
  }
  if (!installId_) installId_ = *id;
  co_return *installId_;
}

core::Task<void> UsageStatsStore::applyChange(Change change) {
  UsageStats record = co_await load();
  record = change(std::move(record));
  cached_ = record;
  co_await meta_->writeAppMeta(kUsageStatsKey, record.toJson().dump());
}

core::Task<void> UsageStatsStore::update(Change change) {
  // Queued now, whether or not the caller awaits; failures end quietly in the queue.
  return queue_.queue([this, change = std::move(change)] { return applyChange(change); });
}

core::Task<void> UsageStatsStore::recordLaunch() {
  return update([today = today_()](UsageStats s) {
    ++s.launches;
    if (s.lastActiveDate != today) ++s.activeDays;
    s.lastActiveDate = today;
    if (!s.firstSeen) s.firstSeen = today;
    return s;
  });
}

core::Task<void> UsageStatsStore::markActiveDay() {
  return update([today = today_()](UsageStats s) {
    if (s.lastActiveDate == today) return s;
    ++s.activeDays;
    s.lastActiveDate = today;
    if (!s.firstSeen) s.firstSeen = today;
    return s;
  });
}

core::Task<void> UsageStatsStore::recordSongRendered() {
  return update([](UsageStats s) {
    ++s.songsRendered;
    return s;
  });
}

core::Task<void> incrementSongsAddedCounter(UsageStatsStore& store, int n) {
  if (n <= 0) return []() -> core::Task<void> { co_return; }();
  return store.update([n](UsageStats s) {
    s.songsImported += n;
    return s;
  });
}

core::Task<void> FeatureUsage::recordUse(UsageStatsStore& store, std::string_view feature) {
  if (!isCountedFeature(feature)) return []() -> core::Task<void> { co_return; }();
  return store.update([name = std::string(feature)](UsageStats s) {
    ++s.features[name];
    return s;
  });
}

// --- Consent ----------------------------------------------------------------------------------

bool usageConsentGiven(const core::PreferenceStore& prefs) {
  return prefs.read<bool>(kUsageConsentKey).value_or(false);
}

core::Task<void> setUsageConsent(core::PreferenceStore& prefs, bool agreed) {
  co_await prefs.setBool(kUsageConsentKey, agreed);
  co_await prefs.setBool(kUsageConsentAskedKey, true);
}

// --- Sending ----------------------------------------------------------------------------------

const InternalUserConfig& builtInInternalUserConfig() {
  static const InternalUserConfig config{QZV_MAKER_EMAIL_DOMAIN_A, QZV_MAKER_EMAIL_DOMAIN_B,
                                         QZV_MAKER_ADDRESS_DIGEST};
  return config;
}

bool isInternalUser(const std::optional<std::string>& email, const InternalUserConfig& config) {
  std::string normalized = email ? trimmed(*email) : std::string();
  gchar* lower = g_utf8_strdown(normalized.c_str(), static_cast<gssize>(normalized.size()));
  normalized = lower ? lower : "";
  g_free(lower);
  const auto at = normalized.rfind('@');
  if (at == std::string::npos) return false;
  const std::string domain = normalized.substr(at + 1);
  if (!domain.empty() && (domain == config.domainA || domain == config.domainB)) return true;
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, normalized.c_str(),
                                                static_cast<gssize>(normalized.size()));
  const bool match = digest && !config.addressDigest.empty() && config.addressDigest == digest;
  g_free(digest);
  return match;
}

namespace {
core::Task<void> uploadNow(UsageStatsStore& store, UsageBackend& backend, core::PreferenceStore& prefs, bool force) {
  if (!usageConsentGiven(prefs)) {
    logToChannel(kChannel, "upload skipped: consent off", nullptr, {{"force", force}});
    co_return;
  }
  if (!force) {
    std::string last;
    try {
      const auto stored = co_await store.meta().getValue(kUsageLastUploadKey);
      last = stored ? trimmed(*stored) : std::string();
    } catch (...) {
      // An unreadable time does not throttle.
    }
    if (const auto at = parseIso(last)) {
      if (core::clock().wallNow() - *at < std::chrono::hours(1)) {
        logToChannel(kChannel, "upload skipped: throttled", nullptr, {{"last_upload", last}});
        co_return;
      }
    }
  }
  try {
    co_await backend.ensureReady();
  } catch (...) {
    logWarning(kChannel, "upload aborted: bootstrap ensure failed", std::current_exception());
    co_return;
  }
  bool signedIn = false;
  try {
    const UsageStats record = co_await store.load();
    const std::string id = co_await store.installId();
    signedIn = backend.signedIn();
    const bool internal = signedIn && isInternalUser(backend.signedInEmail());
    std::string version = "unknown";
    try {
      version = appVersionOrUnknown(packageInfo());
    } catch (...) {
    }
    const auto now = core::clock().wallNow();
    core::Json params = core::Json::object();
    params["p_usage_install_id"] = id;
    params["p_internal"] = internal;
    params["p_platform"] = std::string(kPlatformName);
    params["p_app_version"] = version;
    params["p_first_seen"] = record.firstSeen ? core::Json(*record.firstSeen) : core::Json(nullptr);
    params["p_last_seen"] = isoUtc(now);
    params["p_launches"] = record.launches;
    params["p_active_days"] = record.activeDays;
    params["p_songs_imported"] = record.songsImported;
    params["p_songs_rendered"] = record.songsRendered;
    params["p_features"] = record.toJson()["features"];
    // Consent withdrawn while this upload was being prepared: nothing is sent.
    if (!usageConsentGiven(prefs)) {
      logToChannel(kChannel, "upload skipped: consent off", nullptr, {{"force", force}});
      co_return;
    }
    co_await backend.callProcedure("record_usage_ping", std::move(params));
    co_await store.meta().writeAppMeta(kUsageLastUploadKey, isoUtc(core::clock().wallNow()));
    logToChannel(kChannel, "upload ok", nullptr, {{"install_id", id}, {"signed_in", signedIn}, {"force", force}});
  } catch (...) {
    logWarning(kChannel, "upload failed", std::current_exception(), {{"signed_in", signedIn}, {"force", force}});
  }
}

core::Task<void> deleteNow(UsageStatsStore& store, UsageBackend& backend) {
  try {
    co_await backend.ensureReady();
    const std::string id = co_await store.installId();
    core::Json params = core::Json::object();
    params["p_usage_install_id"] = id;
    co_await backend.callProcedure("delete_usage_ping", std::move(params));
    co_await store.meta().writeAppMeta(kUsageLastUploadKey, "");
    logToChannel(kChannel, "delete ok", nullptr, {{"install_id", id}});
  } catch (...) {
    logWarning(kChannel, "delete failed", std::current_exception());
  }
}

}  // namespace

core::Task<void> uploadUsageStats(UsageStatsStore& store, UsageBackend& backend, core::PreferenceStore& prefs,
                                  bool force) {
  co_await store.backendCalls().run([&]() { return uploadNow(store, backend, prefs, force); });
}

core::Task<void> deleteUsageStats(UsageStatsStore& store, UsageBackend& backend) {
  co_await store.backendCalls().run([&]() { return deleteNow(store, backend); });
}

}  // namespace qzv::diagnostics
