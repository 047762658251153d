// The update check.
#include "shell/update_check.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "cloud/backend/timeout_http_client.h"
#include "core/container.h"
#include "diagnostics/log.h"
#include "settings/preferences_notifier.h"
#include "settings/update_check_state.h"
#include "shell/app_version.h"
#include "shell/notices.h"

namespace qzv::shell {

using diagnostics::logToChannel;

namespace {

// The function-local static holds one address for the whole process. It is empty until
// setMakerSiteUrl stores one, and fetchUpdateManifest gives nothing for an empty address without
// sending a request.
std::string& makerSiteUrl() {
  static std::string url;
  return url;
}

// The section's form of the status.
settings::UpdateCheckState sectionFormOf(const UpdateStatus& s) {
  settings::UpdateCheckState out;
  out.checking = s.checking;
  // An outcome exists once a check has ended. The time of the last check survives the start of the
  // next one, so during a second check the section sees checking together with an outcome whose
  // version, notes and error are empty.
  if (s.lastCheckTime) {
    settings::UpdateCheckOutcome o;
    o.newerVersion = s.latestVersion;
    o.releaseNotes = s.releaseNotes.value_or("");
    o.downloadUrl = s.downloadUrl;
    o.error = s.error;
    o.noUpdateOffered = s.updatesDisabled;
    out.outcome = std::move(o);
  }
  return out;
}

// A member that must be text when present (null counts as missing).
std::optional<std::string> textMember(const core::Json& object, const char* key) {
  // Throws for a wrong type instead of treating it as missing; checkForAppUpdate catches this and
  // publishes the text as the status's error, so {"version": 3} ends as "version" is not text.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not text");
  return it->get<std::string>();
}

// The pointer returned points into `object` and is valid only while that JSON value lives
// unchanged. Missing and null both give nullptr; an array or a string throws.
const core::Json* objectMember(const core::Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!it->is_object()) throw std::invalid_argument(std::string("\"") + key + "\" is not an object");
  return &*it;
}

}  // namespace

std::string_view updateOutcomeName(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::updateAvailable: return "updateAvailable";
    case UpdateOutcome::upToDate: return "upToDate";
    case UpdateOutcome::channelBehind: return "channelBehind";
  }
  return "upToDate";
}

// The channel's version is the first operand, so a positive result means the channel is newer:
// running 1.4.0+11 against channel 1.4.0+12 gives updateAvailable, and the reverse gives
// channelBehind.
UpdateOutcome compareUpdateVersions(std::string_view running, std::string_view channel) {
  const int c = compareAppVersions(parseAppVersion(channel), parseAppVersion(running), true);
  return c > 0 ? UpdateOutcome::updateAvailable : (c < 0 ? UpdateOutcome::channelBehind : UpdateOutcome::upToDate);
}

void setMakerSiteUrl(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  makerSiteUrl() = std::move(url);
}

std::shared_ptr<UpdateSource> UpdateSource::create(core::Container&) {
  auto source = std::make_shared<UpdateSource>();
  source->siteUrl = makerSiteUrl();
  source->runningVersion = [] { return runningAppVersion(); };
  // The closure owns a copy of the address, so changing siteUrl on the finished source does not
  // change where it fetches.
  source->fetchManifest = [site = source->siteUrl] { return fetchUpdateManifest(site); };
  return source;
}

// The address is taken by value because the coroutine suspends during the request and must not
// depend on the caller's string.
core::Task<std::optional<core::Json>> fetchUpdateManifest(std::string siteUrl) {
  if (siteUrl.empty()) co_return std::nullopt;
  try {
    cloud::TimeoutHttpClient http(std::chrono::seconds(10), std::chrono::seconds(10), core::clock(),
                                  cloud::TimeoutHttpClient::Transport::webSession);
    cloud::HttpRequest request;
    request.url = siteUrl + kUpdateManifestPath;
    request.contentType.clear();
    request.maxBodyBytes = 1 << 20;
    const cloud::HttpResponse response = co_await http.fetch(std::move(request));
    if (response.status != 200) co_return std::nullopt;
    // The length is passed explicitly, so a NUL byte inside the body also makes it invalid instead
    // of ending the test early.
    if (!g_utf8_validate(response.body.data(), static_cast<gssize>(response.body.size()), nullptr)) co_return std::nullopt;
    core::Json manifest = core::parseOutsideJson(response.body);
    if (manifest.is_discarded() || !manifest.is_object()) co_return std::nullopt;
    const auto schema = manifest.find("schemaVersion");
    // The type is tested before the value is read, so "1" and 1.0 are refused. There is no lower
    // bound: 2 is refused, 1 and 0 pass.
    if (schema == manifest.end() || !schema->is_number_integer() || schema->get<long long>() > 1) co_return std::nullopt;
    co_return manifest;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

UpdateStatusNotifier::UpdateStatusNotifier(core::Container& container)
    : container_(container), section_(std::make_unique<core::Notifier<settings::UpdateCheckState>>()) {
  // Each change of the status is converted and set on section_, which is why section_ is built in
  // the initializer list, before the watch starts.
  mirror_ = watch([this](const UpdateStatus& s) { section_->set(sectionFormOf(s)); });
}

// A sigc::connection does not disconnect when it is destroyed, so the mirror is cut here, before
// the section_ its callback writes to goes away.
UpdateStatusNotifier::~UpdateStatusNotifier() { mirror_.disconnect(); }

// The dismissed version is remembered, not a flag, and checkForAppUpdate leaves it alone. A later
// check that finds the same version therefore still matches it, while a newer version does not.
void UpdateStatusNotifier::dismissUpdateBanner() {
  UpdateStatus next = state();
  next.dismissedVersion = next.latestVersion;
  set(std::move(next));
}

// A source that throws, gives none or gives an empty string ends in the same fallback. The source
// is held by reference and must outlive the await.
core::Task<std::string> currentVersionForUpdate(UpdateSource& source) {
  std::optional<std::string> version;
  try {
    version = co_await source.runningVersion();
  } catch (const std::exception&) {
    version.reset();
  }
  co_return version && !version->empty() ? *version : std::string(kUnknownRunningVersion);
}

// Order matters: the automatic-check setting, then the gate, then the cleared "checking" state,
// then the fetch and the comparison. Each return after the setting's test leaves checking false
// and lastCheckTime set.
core::Task<void> UpdateStatusNotifier::checkForAppUpdate(bool force) {
  const bool autoCheck = container_.get<settings::PreferencesNotifier>().state().autoCheckForUpdates;
  // Leaves the status untouched, lastCheckTime included.
  if (!force && !autoCheck) co_return;
  const auto now = [] { return database::DateTime::now(); };
  // The gate is asked even when force is set; force overrides only the user's setting.
  const GateDecision gate = serviceGateFor(container_, GatedService::updateCheck);
  if (!gate.allowed()) {
    logToChannel("update_check", "Update check skipped: version below gate (" + gate.blocked->currentVersion + " < " +
                                     gate.blocked->minimumVersion + ")");
    UpdateStatus next = state();
    next.checking = false;
    next.lastCheckTime = now();
    set(std::move(next));
    co_return;
  }
  {
    // Starting from a copy of the state keeps dismissedVersion and lastCheckTime, while the
    // previous result is cleared so that it cannot be taken for the new one.
    UpdateStatus next = state();
    next.checking = true;
    next.latestVersion.reset();
    next.releaseNotes.reset();
    next.downloadUrl.reset();
    next.error.reset();
    next.updatesDisabled = false;
    set(std::move(next));
  }
  // Reads the state afresh instead of reusing the copy from before the fetch, so a change made to
  // the status while the coroutine was suspended is kept.
  const auto finish = [&](auto&& change) {
    UpdateStatus next = state();
    change(next);
    next.lastCheckTime = now();
    next.checking = false;
    set(std::move(next));
  };
  auto& source = container_.get<UpdateSource>();
  std::optional<core::Json> manifest;
  try {
    manifest = co_await source.fetchManifest();
  } catch (const std::exception&) {
    manifest.reset();
  }
  if (!manifest) {
    finish([](UpdateStatus& s) { s.error = kUpdateUnreachable; });
    co_return;
  }
  try {
    const core::Json* channels = objectMember(*manifest, "channels");
    const core::Json* stable = channels ? objectMember(*channels, "stable") : nullptr;
    // A manifest without a stable channel counts as "no updates offered", not as an error. The
    // names of the channels it does have go to the log.
    if (!stable) {
      diagnostics::LogValue::List names;
      if (channels) {
        for (const auto& [name, value] : channels->items()) names.emplace_back(name);
      }
      logToChannel("maintenance", "update check: channel missing", nullptr,
                   {{"channel", "stable"}, {"channels", diagnostics::LogValue(std::move(names))}});
      finish([](UpdateStatus& s) { s.updatesDisabled = true; });
      co_return;
    }
    const auto available = stable->find("available");
    // Missing or null means available, and only a real false switches the offer off. The text
    // "false" is refused as an error rather than read as either.
    if (available != stable->end() && !available->is_null() && !available->is_boolean()) {
      throw std::invalid_argument("\"available\" is not a boolean");
    }
    if (available != stable->end() && available->is_boolean() && !available->get<bool>()) {
      finish([](UpdateStatus& s) { s.updatesDisabled = true; });
      co_return;
    }
    // All the members used are read and type-checked before the running version is asked for and
    // compared. A missing version becomes "", which ranks below a running 1.4.0 and so ends as
    // channelBehind.
    const std::string remote = textMember(*stable, "version").value_or("");
    const core::Json* downloads = objectMember(*stable, "downloads");
    const auto linuxLink = downloads ? textMember(*downloads, "linux") : std::nullopt;
    const auto notes = textMember(*stable, "releaseNotes");
    const std::string current = co_await currentVersionForUpdate(source);
    const UpdateOutcome outcome = compareUpdateVersions(current, remote);
    logToChannel("maintenance", "update check", nullptr,
                 {{"channel", "stable"},
                  {"remote", remote},
                  {"current", current},
                  {"outcome", std::string(updateOutcomeName(outcome))},
                  {"autoCheck", autoCheck}});
    switch (outcome) {
      case UpdateOutcome::channelBehind:
        diagnostics::logWarning("maintenance", "update channel is behind the running build", nullptr,
                                {{"channel", "stable"}, {"channel_offers", remote}, {"running", current}});
        // Nothing to change: the fields cleared at the start already say "no newer version, no
        // error".
        finish([](UpdateStatus&) {});
        break;
      case UpdateOutcome::upToDate:
        finish([](UpdateStatus&) {});
        break;
      case UpdateOutcome::updateAvailable:
        finish([&](UpdateStatus& s) {
          s.latestVersion = remote;
          s.releaseNotes = notes;
          s.downloadUrl = linuxLink;
        });
        break;
    }
  } catch (const std::exception& e) {
    const std::string text = e.what();
    // The version, notes and link are still empty here, because only the updateAvailable branch
    // fills them.
    finish([&](UpdateStatus& s) { s.error = text; });
  }
}

}  // namespace qzv::shell
