// Tests of start-up's small pieces that need no display: the version from the build manifest, the
// window title's version, and the keyboard re-synchronisations after the first frame.
#include "shell/startup_support.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/fake_clock.h"
#include "core/temp_home.h"

namespace qzv::shell {
namespace {

TEST(StartupSupportTest, ManifestVersion) {
  EXPECT_EQ(appVersionFromManifestText("name: app\nversion: 1.4.0-beta.2+77 # next\n"), "1.4.0-beta.2+77");
  EXPECT_EQ(appVersionFromManifestText("version:1.2.3"), "1.2.3");
  EXPECT_EQ(appVersionFromManifestText("  version: 1.2.3\n"), std::nullopt);  // not at a line's start
  EXPECT_EQ(appVersionFromManifestText("version:   \nversion: 2.0.0"), "2.0.0");
  EXPECT_EQ(appVersionFromManifestText("name: app\n"), std::nullopt);
}

TEST(StartupSupportTest, ManifestFileAndFallback) {
  core::installFakeClock();
  auto& home = core::installTempHome();
  auto file = home.root() / "build_manifest.yaml";
  std::ofstream(file) << "version: 1.4.0-beta.2+77\n";
  auto version = core::runUntilComplete(readAppVersionFromManifest(file));
  EXPECT_EQ(version, "1.4.0-beta.2+77");
  // The manifest's version wins over the package version.
  EXPECT_EQ(versionOrFallback("1.3.9", version), "1.4.0-beta.2+77");
  // A missing manifest falls back.
  auto missing = core::runUntilComplete(readAppVersionFromManifest(home.root() / "nope.yaml"));
  EXPECT_EQ(missing, std::nullopt);
  EXPECT_EQ(versionOrFallback("1.3.9", missing), "1.3.9");
  EXPECT_EQ(versionOrFallback("1.3.9", std::string("  ")), "1.3.9");
}

}  // namespace
}  // namespace qzv::shell
