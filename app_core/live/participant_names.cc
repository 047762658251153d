// Participants' names and the offline rule.
#include "live/participant_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "live/live_session_rows.h"

namespace qzv::live {

namespace {
// Builds the label of a participant from the line-up rows of one account: names are trimmed,
// repeated ones dropped, device prefixes split off and gathered behind the first name. An account
// without a usable name falls back to its shortened id. The kinds are listed in lower case because
// splitDeviceLabel() compares a lowered copy of the prefix.
constexpr std::array<std::string_view, 9> kDeviceKinds = {"ios",     "ipad", "iphone", "mac",    "linux",
                                                          "windows", "win",  "android", "web"};
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  // A name of blanks alone becomes empty, which participantDisplayName() skips.
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}
}  // namespace

std::string shortUserId(const std::string& userId) {
  if (userId.size() <= 8) return userId;
  return userId.substr(0, 8) + "…";
}

std::pair<std::string, std::optional<std::string>> splitDeviceLabel(const std::string& name) {
  const auto at = name.find('_');
  // Both sides of the first underscore must hold text, so "_x" and "web_" stay whole.
  if (at == std::string::npos || at == 0 || at + 1 == name.size()) return {name, std::nullopt};
  std::string kind = name.substr(0, at);
  std::string lower = kind;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // An unknown prefix belongs to the name: "tuba_Cy" is not split.
  if (std::find(kDeviceKinds.begin(), kDeviceKinds.end(), lower) == kDeviceKinds.end()) return {name, std::nullopt};
  return {name.substr(at + 1), kind};
}

std::string participantDisplayName(const std::string& userId, const std::vector<database::BandMember>& lineUp) {
  std::vector<std::string> names;
  for (const auto& m : lineUp) {
    if (m.userId != userId) continue;
    auto name = trimmed(m.name);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  if (names.empty()) return shortUserId(userId);
  std::string base;
  std::vector<std::string> kinds;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto [part, kind] = splitDeviceLabel(names[i]);
    if (i == 0) base = part;
    // Kinds are compared as written, so "iPad" and "ipad" would both be listed.
    if (kind && std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) kinds.push_back(*kind);
  }
  if (kinds.empty()) return base;
  std::string suffix;
  for (const auto& k : kinds) suffix += (suffix.empty() ? "" : ", ") + k;
  // The names "iPad_Anna" and "mac_Anna" give the base "Anna" and two kinds, hence "Anna (iPad,
  // mac)".
  return base + " (" + suffix + ")";
}

std::string participantListLabel(const std::string& userId, const std::vector<database::BandMember>& lineUp,
                                 bool isSelf, const std::string& selfLabel) {
  auto label = participantDisplayName(userId, lineUp);
  return isSelf ? label + " (" + selfLabel + ")" : label;
}

bool isParticipantOffline(const LiveParticipant& participant, std::int64_t nowMicros) {
  // The limit is 45 s in microseconds. A heartbeat stamped later than `nowMicros` gives a negative
  // difference and counts as online.
  return nowMicros - participant.updatedAtMicros > 45000000;
}

}  // namespace qzv::live
