// The maker's notices (announcements, warnings, maintenance messages) and service gates (per
// network service, the oldest application version that may still use it), read from the backend's
// tables app_notices and app_service_gates, kept as a cache in the library's app_meta table
// ("info_cache_v1") so that they hold from the first frame, even offline, and filtered for this
// build. Per notice the device keeps what the user has done with it ("info_dismissal_v1"). The
// notices state is what the screens watch and what every caller of `serviceGateFor` reads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/completer.h"
#include "core/json/tolerant_json.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/date_time.h"

namespace qzv::core {
class Container;
}
namespace qzv::database {
class LibraryDatabase;
}
namespace qzv::cloud {
class BackendClient;
}

namespace qzv::shell {

inline constexpr const char* kInfoDismissalKey = "info_dismissal_v1";
inline constexpr const char* kInfoCacheKey = "info_cache_v1";

// A notice's texts by language tag, in their stored order.
using Translations = std::vector<std::pair<std::string, std::string>>;

enum class NoticeSeverity { info, notice, warning, critical };
enum class GatedService { sync, updateCheck, supportUpload, bandRealtime, liveSession };

std::string_view noticeSeverityName(NoticeSeverity severity);
std::string_view gatedServiceName(GatedService service);
// Exactly the stored names; anything else is no service.
std::optional<GatedService> parseGatedService(std::string_view name);

// A value that is no object gives none; entries whose key or value is no text are dropped.
Translations parseTranslations(const core::Json& value);

// One row of app_notices. Reading throws `std::invalid_argument` for a row that breaks a rule
// (no id, no valid_from, a time that does not parse, a value of the wrong type).
struct AppNotice {
  std::string id;
  NoticeSeverity severity = NoticeSeverity::info;
  bool dismissible = true;
  std::string category = "announcement";
  Translations titleTranslations;
  Translations bodyTranslations;  // Markdown
  std::optional<Translations> ctaLabelTranslations;
  std::optional<std::string> ctaUrl;
  database::DateTime validFrom = database::DateTime::fromMicros(0, true);
  std::optional<database::DateTime> validUntil;
  std::optional<std::vector<std::string>> targetPlatforms;
  std::optional<std::string> targetMinAppVersion;
  std::optional<std::string> targetMaxAppVersion;

  static AppNotice fromJson(const core::Json& row);
  core::Json toJson() const;
  bool operator==(const AppNotice&) const = default;
};

// One row of app_service_gates.
struct ServiceGate {
  GatedService service = GatedService::sync;
  std::string minSupportedVersion;
  Translations reasonTranslations;
  std::optional<std::string> noticeId;
  bool operator==(const ServiceGate&) const = default;
};
// None for a row without a known service; throws for a known service without a minimum.
std::optional<ServiceGate> parseServiceGate(const core::Json& row);
// The rows of "app_notices" as the backend client gives them; throws as `AppNotice::fromJson`
// does for the first row that breaks a rule (or is not an object).
std::vector<AppNotice> noticesFromRows(const nlohmann::json& rows);

// Gates in their first row's order, a later row of a service replacing the earlier one.
using ServiceGates = std::vector<ServiceGate>;
void putGate(ServiceGates& gates, ServiceGate gate);
const ServiceGate* gateOf(const ServiceGates& gates, GatedService service);
// `readServiceGateEntry`: one entry of the cached "gates" object, a value that is an object: read
// as a gate row whose service is the entry's name unless the value names its own, and stored
// under the gate's service. Values that are no object and unknown services are passed over; a gate
// that breaks a rule is logged and passed over, leaving the rest of the cache as it is.
void readServiceGateEntry(ServiceGates& gates, const std::string& name, const core::Json& value);

// One fetch's answer; its JSON form is the cache.
struct NoticesSnapshot {
  std::vector<AppNotice> notices;
  ServiceGates gates;
  database::DateTime fetchedAt = database::DateTime::fromMicros(0, true);
  core::Json toJson() const;
  // Throws for a cache that is no object, holds a notice that breaks a rule, or has no fetch time;
  // elements of "notices" that are no object are skipped, gates as `readServiceGateEntry` says.
  static NoticesSnapshot fromJson(const core::Json& cache);
  // The same from the cache's text, read as it streams by (no document is built); throws as
  // `fromJson` does, and when the text is not a JSON object.
  static NoticesSnapshot fromJsonText(std::string_view text);
  bool operator==(const NoticesSnapshot&) const = default;
};

// The notices this build shows at `now`: started, not ended, for Linux, and within the version
// range (the maximum inclusive). Gates and fetch time stay. With the running version unknown, a
// notice aimed at certain versions is not shown.
NoticesSnapshot filterVisibleNotices(NoticesSnapshot snapshot, const std::optional<std::string>& runningVersion,
                                     database::DateTime now);

// Both tables, every row; none on any failure (nothing logged here).
core::Task<std::optional<NoticesSnapshot>> fetchRemoteNotices(cloud::BackendClient& client);

// What the user has done with one notice; each mark an instant in UTC, set once and never cleared.
struct InfoDismissal {
  std::optional<database::DateTime> seen;        // visible when the notice list was opened
  std::optional<database::DateTime> dismissed;   // dismissed by the user: shown nowhere any more
  std::optional<database::DateTime> modalShown;  // shown once as a dialog
  // A copy with the marks given replaced; the others kept.
  InfoDismissal copyWith(std::optional<database::DateTime> seen, std::optional<database::DateTime> dismissed = std::nullopt,
                         std::optional<database::DateTime> modalShown = std::nullopt) const;
  bool operator==(const InfoDismissal&) const = default;
};

// By notice id.
using InfoDismissals = std::map<std::string, InfoDismissal>;

// {"<id>": {"seen": "...Z", "dismissed": "...Z", "modal_shown": "...Z"}}, each mark only when set.
std::string infoDismissalsJson(const InfoDismissals& dismissals);
// The tolerant reading: text that is no JSON object reads as none; a member whose value is no
// object is skipped, and a mark that is no text naming an instant is absent.
InfoDismissals readInfoDismissals(std::string_view json);

// The store of the marks and of the cache; light, made where needed, over the library's app_meta
// table. Every change of the marks (load, change, save) runs on one chain of the process, so two
// changes that overlap never lose one another's marks.
class InfoNoticeStore {
 public:
  explicit InfoNoticeStore(database::LibraryDatabase& database) : database_(database) {}
  // Never fails: a missing, empty or unreadable value gives none.
  core::Task<InfoDismissals> loadDismissals();
  // Writes the whole map; a write failure reaches the caller.
  core::Task<void> saveDismissals(InfoDismissals dismissals);
  // The marks of these notices only; the map is saved back when others were dropped, so the marks
  // of a notice that is no longer shown go with it.
  core::Task<InfoDismissals> loadDismissalsFor(std::set<std::string> ids);
  // Each changes one notice's marks and saves the whole map when it changed; gives the map.
  // Seen and shown-as-dialog are set only when still absent; dismiss sets dismissed every time
  // and seen too when it is still absent.
  core::Task<InfoDismissals> markSeen(std::string id);
  core::Task<InfoDismissals> dismiss(std::string id);
  core::Task<InfoDismissals> markModalShown(std::string id);
  // The cached snapshot; none when missing or unreadable.
  core::Task<std::optional<NoticesSnapshot>> loadCache();
  core::Task<void> saveCache(const NoticesSnapshot& snapshot);

 private:
  core::Task<InfoDismissals> change(std::function<bool(InfoDismissals&)> edit);
  database::LibraryDatabase& database_;
};

// The notices in force and their marks; empty until a cache or a fetch is known.
struct RemoteNoticesState {
  std::vector<AppNotice> notices;  // visible to this build, in the snapshot's order
  InfoDismissals dismissals;
  ServiceGates gates;              // unfiltered
  std::optional<database::DateTime> fetchedAt;
  bool refreshing = false;
  std::optional<std::string> currentVersion;  // none while unknown
  bool operator==(const RemoteNoticesState&) const = default;
};

// How the notices reach the process: the running version and the fetch. The program's own reads
// the build manifest and the backend; tests put theirs into the container.
struct NoticesSource {
  std::function<core::Task<std::optional<std::string>>()> runningVersion;
  std::function<core::Task<std::optional<NoticesSnapshot>>()> fetch;
  static std::shared_ptr<NoticesSource> create(core::Container& container);
};

// The build manifest the program reads its version from; set by the composition root.
void setBuildManifestPath(std::string path);
// The running version from the build manifest; none when it cannot be read (never "0.0.0").
core::Task<std::optional<std::string>> runningAppVersion();

// The process's notices state. Made on first use; it loads the cache at once and then refreshes.
class RemoteNoticesNotifier : public core::Notifier<RemoteNoticesState> {
 public:
  static constexpr std::chrono::minutes kRefreshInterval{15};
  explicit RemoteNoticesNotifier(core::Container& container);
  static std::shared_ptr<RemoteNoticesNotifier> create(core::Container& container);
  // Whether the cache has been read (or found missing): before that the state is no answer yet.
  bool loaded() const { return loaded_; }
  // Completes once the cache has been read.
  core::Task<void> whenLoaded();
  // Fetches unless a fetch is less than 15 minutes old or one is running. Never fails.
  core::Task<void> refresh();
  // Marks every visible notice (not dismissed) that has no seen mark.
  core::Task<void> markAllNoticesSeen();
  core::Task<void> dismissRemoteNotice(std::string id);
  core::Task<void> markNoticeModalShown(std::string id);

 private:
  core::Task<void> build();
  core::Task<void> loadCached();
  InfoNoticeStore store();
  // The state with these stored marks.
  void takeMarks(InfoDismissals marks);
  core::Container& container_;
  std::optional<std::string> version_;
  bool loaded_ = false;
  core::Completer<void> loadedDone_;
  core::Lifetime lifetime_;
};

// Refreshes the notices when the notifier exists (the resume tasks' call).
void refreshNoticesIfCreated();

struct GateAllowed {
  bool operator==(const GateAllowed&) const = default;
};
struct GateBlocked {
  std::string currentVersion, minimumVersion;
  bool operator==(const GateBlocked&) const = default;
};
struct GateDecision {
  std::optional<GateBlocked> blocked;  // none: allowed
  bool allowed() const { return !blocked; }
  bool operator==(const GateDecision&) const = default;
};

// Allowed while nothing is known: no notifier, no answer yet, no running version, no gate for the
// service. Never creates the notifier.
GateDecision serviceGateFor(core::Container& container, GatedService service);
// The same decision from a state.
GateDecision gateDecisionIn(const RemoteNoticesState& state, GatedService service);

// ---- What the screens show ----

// Not dismissed, in the state's order.
std::vector<AppNotice> visibleNotices(const RemoteNoticesState& state);
// Visible notices without a seen mark.
int unreadNoticeCount(const RemoteNoticesState& state);
// Visible notices by severity (critical first), then newest start first.
std::vector<AppNotice> noticeListOrder(const RemoteNoticesState& state);
// The first visible notice of the highest of warning and critical present.
std::optional<AppNotice> bannerNotice(const RemoteNoticesState& state);
// The gates that block, in the state's order.
std::vector<ServiceGate> blockedGates(const RemoteNoticesState& state);
// The first notice, in list order, that is critical and has neither been dismissed nor shown as a
// dialog (a notice without marks included); none otherwise.
std::optional<AppNotice> criticalNoticeToShow(const RemoteNoticesState& state);
// The text for a language tag ("pt-BR"): the tag, its language, "en", else the first; none when empty.
std::optional<std::string> localizedNoticeText(const Translations& translations, std::string_view languageTag);

}  // namespace qzv::shell
