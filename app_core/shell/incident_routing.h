// What happens at start with an incident the previous runs left (an error logged as serious or
// an unclean end): it waits for a later start while the account's state is not known, is sent
// automatically for a signed-in user who allows it, is put to the user in a dialog when it was
// serious, or is dropped.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/task.h"
#include "shell/support_upload.h"

namespace qzv::shell {

enum class SupportIncidentRoute { keepPending, autoSend, showDialog, clearSilently };

// Not resolved: keep; signed in: send; serious: ask; else drop.
SupportIncidentRoute decideIncidentRoute(bool authResolved, bool signedIn, bool serious);

inline constexpr auto kAuthResolveWait = std::chrono::seconds(8);
inline constexpr const char* kUncleanShutdownComment = "Unclean shutdown (auto-detected on next launch)";

// What the routing needs of the screen and the account.
struct IncidentRouting {
  std::function<bool()> mounted = [] { return true; };
  // Whether the account's state resolved within 8 s.
  std::function<core::Task<bool>()> waitAuthResolved;
  std::function<bool()> signedIn;
  // Shows the incident dialog through the dialog queue (the summary as stored: "__UNCLEAN__" for
  // an unclean end, which the dialog never shows as such).
  std::function<core::Task<void>(std::optional<std::string> summary)> showDialog;
  std::function<core::Task<SupportUploadOutcome>(SupportReport)> upload = [](SupportReport r) {
    return uploadSupportReport(std::move(r));
  };
  std::string localeTag = "en";
  std::string screenText;
  // The program's own: the auth-settled state with an 8-second limit, the signed-in user, the
  // dialog the screen registered.
  static IncidentRouting program();
};

// The UI's incident dialog, registered by the composition root.
struct IncidentDialogSlot {
  std::function<core::Task<void>(std::optional<std::string> summary)> show;
};

// Once per start, after the first frame. Gives the route taken (none when no prompt was pending).
core::Task<std::optional<SupportIncidentRoute>> routePendingIncident(IncidentRouting routing);

}  // namespace qzv::shell
