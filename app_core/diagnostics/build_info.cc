// What identifies this build: product, version, source revision, distribution channel, and the
// labels made of them.
#include "diagnostics/build_info.h"

#include "diagnostics/log_state.h"

#ifndef QZV_APP_VERSION
#define QZV_APP_VERSION ""
#endif
#ifndef QZV_BUILD_NUMBER
#define QZV_BUILD_NUMBER ""
#endif
#ifndef QZV_GIT_REVISION
#define QZV_GIT_REVISION "000000000"
#endif

namespace qzv::diagnostics {

namespace {
// Text of nothing but white space gives an empty view; without that early return, `substr` would
// be called with npos and throw. The result points into `s`, so it must not outlive it.
std::string_view trimmed(std::string_view s) {
  const auto ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}
}  // namespace

const PackageInfo& packageInfo() {
  static const PackageInfo info{QZV_APP_VERSION, QZV_BUILD_NUMBER};
  return info;
}

std::string_view gitRevision() { return QZV_GIT_REVISION; }

DistributionChannel distributionChannel() { return DistributionChannel::sideload; }

std::string appVersionOrUnknown(const std::optional<PackageInfo>& info) {
  if (!info || info->version.empty()) return "unknown";
  return info->version;
}

std::string_view distributionLabel(DistributionChannel channel) {
  switch (channel) {
    case DistributionChannel::store:
      return "Linux store";
    case DistributionChannel::beta:
      return "Linux beta";
    // Sideload shares the return after the switch, which also answers for a value outside the
    // enumerators.
    case DistributionChannel::sideload:
      break;
  }
  return "Linux direct download";
}

// Trims first, then cuts: " 1.4.0-beta.2+77 " gives "1.4.0-beta.2". Without a "+", `find` gives
// npos and the whole trimmed text stays.
std::string versionCore(std::string_view version) {
  auto t = trimmed(version);
  return std::string(t.substr(0, t.find('+')));
}

// The build part after "+" is cut off first, so a dash there does not count: "1.4.0+a-b" is a
// release, "1.4.0-beta.2" is not.
bool isPreReleaseVersion(std::string_view version) { return versionCore(version).find('-') != std::string::npos; }

std::string windowTitleWithVersion(std::string_view name, std::string_view version) {
  if (!isPreReleaseVersion(version)) return std::string(name);
  const std::string core = versionCore(version);
  // For "1.4.0-beta.2+77" the title ends in " - v1.4.0". The dash is certain to be found, as the
  // pre-release test has just passed on the same core.
  return std::string(name) + " - v" + core.substr(0, core.find('-'));
}

// The label lives in the shared log state, and this is a reference to it: a later
// `setVersionLabel` changes the text seen through it.
const std::string& versionLabel() { return logState().versionLabel; }
void setVersionLabel(std::string label) { logState().versionLabel = std::move(label); }

std::string buildLabelOrRevision() {
  const auto& label = versionLabel();
  return label.empty() ? std::string(gitRevision()) : label;
}

}  // namespace qzv::diagnostics
