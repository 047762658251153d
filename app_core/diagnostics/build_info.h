// What identifies this build: product, version, source revision, distribution channel, and the
// labels made of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qzv::diagnostics {

inline constexpr std::string_view kPlatformName = "linux";

enum class DistributionChannel { store, beta, sideload };

// The package information of the running program: version text and build number, either may be
// empty.
struct PackageInfo {
  std::string version;
  std::string buildNumber;
};

// This build's package information (fixed when the program is built).
const PackageInfo& packageInfo();
// The short source revision (nine hexadecimal digits) fixed when the program was built.
std::string_view gitRevision();
// This build's distribution channel.
DistributionChannel distributionChannel();

// The version text, or "unknown" when missing or empty.
std::string appVersionOrUnknown(const std::optional<PackageInfo>& info);
// "Linux store", "Linux beta", "Linux direct download".
std::string_view distributionLabel(DistributionChannel channel);
// The version trimmed and cut before its first "+".
std::string versionCore(std::string_view version);
bool isPreReleaseVersion(std::string_view version);
// The name alone for a release; "<name> - v<core before its first ->" for a pre-release.
std::string windowTitleWithVersion(std::string_view name, std::string_view version);

// "<version> (<revision>)", set once at start-up; empty until then.
const std::string& versionLabel();
void setVersionLabel(std::string label);
// `versionLabel`, or the revision alone while it is empty.
std::string buildLabelOrRevision();

}  // namespace qzv::diagnostics
