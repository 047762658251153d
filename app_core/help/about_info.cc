// What the about page shows that needs no display.
#include "help/about_info.h"

#include <fstream>
#include <sstream>

#include "core/worker.h"
#include "diagnostics/build_info.h"

#ifndef QZV_WEBSITE_HOST
#error "QZV_WEBSITE_HOST is set by the build"
#endif

namespace qzv::help {

std::optional<std::string> readAboutDocument(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string s = text.str();
  if (s.empty()) return std::nullopt;
  return s;
}

core::Task<AboutDocuments> readAboutDocuments(std::filesystem::path assets) {
  co_return co_await core::onWorker([assets] {
    AboutDocuments documents;
    for (std::size_t i = 0; i < kAboutDocumentAssets.size(); ++i)
      documents[i] = readAboutDocument(assets / kAboutDocumentAssets[i]);
    return documents;
  });
}

AboutVersion aboutVersion(const std::optional<std::string>& manifestVersion, std::string_view packageVersion,
                          std::string_view channelLabel) {
  AboutVersion v;
  v.version = manifestVersion && !manifestVersion->empty() ? *manifestVersion : std::string(packageVersion);
  if (v.version.empty()) return v;
  v.versionLine = v.version;
  if (!channelLabel.empty()) v.versionLine += " (" + std::string(channelLabel) + ")";
  return v;
}

std::string aboutProductTitle(std::string_view productName, std::string_view version) {
  if (version.empty()) return std::string(productName);
  return diagnostics::windowTitleWithVersion(productName, version);
}

std::optional<LinkedText> linkWebsiteHost(const std::string& text, std::string_view host) {
  if (host.empty()) return std::nullopt;
  const auto at = text.find(host);
  if (at == std::string::npos) return std::nullopt;
  return LinkedText{text.substr(0, at), std::string(host), text.substr(at + host.size())};
}

std::string websiteUrl(std::string_view host) { return "https://" + std::string(host); }

std::string_view makerWebsiteHost() { return QZV_WEBSITE_HOST; }

}  // namespace qzv::help
