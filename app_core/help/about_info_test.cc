// Tests of the about page's rules: the version line and title, the web-site link, the documents read.
#include "help/about_info.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/task.h"
#include "core/temp_home.h"

namespace qzv::help {
namespace {

TEST(AboutInfoTest, VersionLineAndTitleOfReleasesAndPreReleases) {
  const auto release = aboutVersion(std::string("1.4.2+37"), "0.1.0", "Linux direct download");
  EXPECT_EQ(release, (AboutVersion{"1.4.2+37", "1.4.2+37 (Linux direct download)"}));
  EXPECT_EQ(aboutProductTitle("Tamberlo Korvel", release.version), "Tamberlo Korvel");
  const auto beta = aboutVersion(std::string("1.5.0-beta.2+40"), "0.1.0", "Linux direct download");
  EXPECT_EQ(aboutProductTitle("Tamberlo Korvel", beta.version), "Tamberlo Korvel - v1.5.0");
  // An empty manifest version falls back to the package's; no channel, no parentheses.
  EXPECT_EQ(aboutVersion(std::string(), "0.1.0", ""), (AboutVersion{"0.1.0", "0.1.0"}));
  // Nothing known: the plain name and no line.
  EXPECT_EQ(aboutVersion(std::nullopt, "", "Linux direct download"), AboutVersion{});
  EXPECT_EQ(aboutProductTitle("Tamberlo Korvel", ""), "Tamberlo Korvel");
}

TEST(AboutInfoTest, TheHostBecomesALinkOnlyWhereTheTextHasIt) {
  EXPECT_EQ(linkWebsiteHost("News at example.org, every week", "example.org"),
            (LinkedText{"News at ", "example.org", ", every week"}));
  EXPECT_EQ(linkWebsiteHost("Neuigkeiten auf unserer Seite", "example.org"), std::nullopt);
  EXPECT_EQ(websiteUrl("example.org"), "https://example.org");
  EXPECT_FALSE(makerWebsiteHost().empty());
}

TEST(AboutInfoTest, DocumentsAreReadTogetherAndMissingOrEmptyOnesAreNone) {
  auto& home = core::installTempHome();
  const auto assets = home.root() / "assets";
  std::filesystem::create_directories(assets / "legal/licences/third-party");
  std::ofstream(assets / kAboutDocumentAssets[0]) << "# Licence\n\nText.";
  std::ofstream(assets / kAboutDocumentAssets[1]);  // empty
  std::filesystem::create_directories(assets / kAboutDocumentAssets[3]);  // a folder, not a file
  const auto documents = core::runUntilComplete(readAboutDocuments(assets));
  EXPECT_EQ(documents[0], "# Licence\n\nText.");
  EXPECT_EQ(documents[1], std::nullopt);
  EXPECT_EQ(documents[2], std::nullopt);
  EXPECT_EQ(documents[3], std::nullopt);
}

}  // namespace
}  // namespace qzv::help
