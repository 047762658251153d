// What the update section of the maintenance page shows of the update check: whether one runs,
// and what the last one found. The shell's update check publishes it.
#pragma once

#include <optional>
#include <string>

namespace qzv::settings {

// What the last update check found.
struct UpdateCheckOutcome {
  std::optional<std::string> newerVersion;  // none when up to date
  std::string releaseNotes;                 // Markdown, may be empty
  std::optional<std::string> downloadUrl;   // for Linux
  std::optional<std::string> error;
  bool noUpdateOffered = false;             // the manifest offers no update at the moment
  bool operator==(const UpdateCheckOutcome&) const = default;
};
struct UpdateCheckState {
  bool checking = false;
  std::optional<UpdateCheckOutcome> outcome;  // none until a check has finished
  bool operator==(const UpdateCheckState&) const = default;
};

}  // namespace qzv::settings
