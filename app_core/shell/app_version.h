// The application's one version order: version texts as the maker writes them ("v1.4.0",
// "1.2.3-beta-2+45"), read tolerantly, and compared with or without build numbers. The service
// gates and the notices' targeting compare without build numbers, the update check with them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qzv::shell {

struct AppVersion {
  long long major = 0, minor = 0, patch = 0;
  std::optional<std::string> preRelease;
  long long build = 0;
  bool operator==(const AppVersion&) const = default;
};

// Trimmed; a leading "v" or "V" dropped; after the first "+" the build number (0 when it does not
// parse); after the first "-" the pre-release; then up to three pieces split at ".", each 0 when
// missing or not a number. Never fails: the empty text is 0.0.0.
AppVersion parseAppVersion(std::string_view text);

// Negative, zero or positive. A version without pre-release is above the same one with; two
// pre-releases compare piece by piece (split at "-"), numbers as numbers, else as text, the longer
// list above when the shared pieces are equal.
int compareAppVersions(const AppVersion& a, const AppVersion& b, bool includeBuild);

// Whether `a` is not below `b`, build numbers ignored.
bool isVersionAtLeast(std::string_view a, std::string_view b);

}  // namespace qzv::shell
