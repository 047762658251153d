// The update check: the maker's web site publishes a small manifest ("/updates/manifest.json");
// its "stable" channel's version is compared with the running one, and the result is published as
// `UpdateStatus` for the update banner and the maintenance page's update section. Nothing is
// downloaded or installed; the application only offers links. Also how update links are tagged
// and opened.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/tolerant_json.h"
#include "core/notifier.h"
#include "core/task.h"
#include "database/date_time.h"

namespace qzv::core {
class Container;
}
namespace qzv::settings {
struct UpdateCheckState;
}

namespace qzv::shell {

inline constexpr const char* kUpdateManifestPath = "/updates/manifest.json";
inline constexpr const char* kDownloadPagePath = "/download";
inline constexpr const char* kUpdateUnreachable = "Could not reach update server.";

struct UpdateStatus {
  bool checking = false;
  std::optional<std::string> latestVersion;
  std::optional<std::string> releaseNotes;
  std::optional<std::string> downloadUrl;
  std::optional<std::string> error;
  std::optional<database::DateTime> lastCheckTime;
  std::optional<std::string> dismissedVersion;
  bool updatesDisabled = false;
  bool operator==(const UpdateStatus&) const = default;
};

enum class UpdateOutcome { updateAvailable, upToDate, channelBehind };
std::string_view updateOutcomeName(UpdateOutcome outcome);

// The running version against the channel's, build numbers included.
UpdateOutcome compareUpdateVersions(std::string_view running, std::string_view channel);

// Where the check reads: the maker's web site ("https://host"), the running version and the
// manifest's fetch. The program's own comes from the composition root; tests put theirs in the
// container.
struct UpdateSource {
  std::string siteUrl;
  std::function<core::Task<std::optional<std::string>>()> runningVersion;
  // The manifest object; none for anything but a usable one.
  std::function<core::Task<std::optional<core::Json>>()> fetchManifest;
  static std::shared_ptr<UpdateSource> create(core::Container& container);
};
void setMakerSiteUrl(std::string url);

// The version the check compares: the source's running version, or "0.0.0" when it gives nothing
// (so any version the channel offers is newer).
inline constexpr std::string_view kUnknownRunningVersion = "0.0.0";
core::Task<std::string> currentVersionForUpdate(UpdateSource& source);

// GET the manifest with a 10-second time-out: status 200, UTF-8 JSON object, "schemaVersion" an
// integer of at most 1; none otherwise.
core::Task<std::optional<core::Json>> fetchUpdateManifest(std::string siteUrl);

class UpdateStatusNotifier : public core::Notifier<UpdateStatus> {
 public:
  explicit UpdateStatusNotifier(core::Container& container);
  ~UpdateStatusNotifier() override;
  // Without force only when the automatic check is on. Never fails.
  core::Task<void> checkForAppUpdate(bool force = false);
  // The banner closed for the version it shows.
  void dismissUpdateBanner();
  // The maintenance page's update section reads this form of the status.
  core::Notifier<settings::UpdateCheckState>& sectionState() { return *section_; }

 private:
  core::Container& container_;
  std::unique_ptr<core::Notifier<settings::UpdateCheckState>> section_;
  sigc::connection mirror_;
};

}  // namespace qzv::shell
