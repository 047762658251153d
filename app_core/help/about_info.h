// What the about page shows that needs no display: the version and its line, the product title,
// the web-site paragraph's link, and the legal and licence documents read from the assets.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/task.h"

namespace qzv::help {

// The documents of the about page, as paths below the assets folder, in the page's order: the
// end-user licence agreement, the privacy policy, the sound font's licence, the font licence.
inline constexpr std::array<std::string_view, 4> kAboutDocumentAssets{
    "legal/licences/EULA.md", "legal/licences/privacy-policy.md",
    "legal/licences/third-party/MuseScore_General_License.md", "legal/licences/third-party/OFL.txt"};
// The logo beside the product name.
inline constexpr std::string_view kAboutLogoAsset = "assets/icons/Logo.png";

// A document's text: none when the file is missing, unreadable or empty.
std::optional<std::string> readAboutDocument(const std::filesystem::path& path);
// The four documents below the assets folder, read together on a worker.
using AboutDocuments = std::array<std::optional<std::string>, kAboutDocumentAssets.size()>;
core::Task<AboutDocuments> readAboutDocuments(std::filesystem::path assets);

struct AboutVersion {
  std::string version;      // empty while unknown
  std::string versionLine;  // the version and the distribution channel, empty while unknown
  bool operator==(const AboutVersion&) const = default;
};
// The manifest's version when it is not empty, else the package's; the line adds " (<channel>)"
// when the channel label is not empty.
AboutVersion aboutVersion(const std::optional<std::string>& manifestVersion, std::string_view packageVersion,
                          std::string_view channelLabel);

// The product name, extended for a pre-release version by " - v" and the version before its "-".
std::string aboutProductTitle(std::string_view productName, std::string_view version);

// A text with one occurrence of the web-site host made a link; none when the host does not occur.
struct LinkedText {
  std::string before, link, after;
  bool operator==(const LinkedText&) const = default;
};
std::optional<LinkedText> linkWebsiteHost(const std::string& text, std::string_view host);
// The address a tap on the link opens.
std::string websiteUrl(std::string_view host);

// The maker's web-site host of this build.
std::string_view makerWebsiteHost();

}  // namespace qzv::help
