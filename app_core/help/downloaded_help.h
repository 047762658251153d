// Downloaded help content: the user manuals of languages that ship none (the help packs manifest
// on the maker's web site names each manual's file and SHA-256), and the help assets folder where
// pictures of a help pack are looked up first. One service per process.
//
//   auto& help = downloadedHelpService();
//   auto pdf = co_await help.manualFile(locale);     // verified download, kept for later runs
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/notifier.h"
#include "core/completer.h"
#include "core/task.h"
#include "l10n/locale.h"

namespace qzv::core {
class Container;
}

namespace qzv::help {

// A download answered with another status than 200: "help download HTTP <status>: <url>".
class HelpDownloadHttpError : public core::Exception {
 public:
  HelpDownloadHttpError(int status, const std::string& message) : core::Exception(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The asset paths of the shipped manuals to try for a locale, in order: language and region, the
// language, English.
std::vector<std::string> shippedManualCandidates(const l10n::Locale& locale);

// Downloads one file to `target` through "<target>.dl": another status than 200 fails with
// HelpDownloadHttpError; progress (0..1) is reported when the length is known (the server's, else
// `expectedBytes` when at least 1); a `sha256` that is not empty must equal the file's lower-case
// SHA-256, else the partial file is deleted and a core::StateError names both. The target is
// replaced only by a complete, verified file.
core::Task<void> downloadHelpFile(std::filesystem::path target, std::string sha256, std::int64_t expectedBytes,
                                  std::function<void(double)> onProgress, std::string url);

class DownloadedHelpService {
 public:
  using Progress = core::Notifier<std::optional<double>>;

  // `website`: "https://<host>" of the maker's web site; `libraryFolder`: where manuals and help
  // assets are kept.
  DownloadedHelpService(std::string website, std::filesystem::path libraryFolder);
  // The maker's web site of the build and the library folder.
  static std::shared_ptr<DownloadedHelpService> create(core::Container&);

  Progress& helpPackProgress() { return helpPackProgress_; }
  Progress& manualProgress() { return manualProgress_; }

  // The manuals folder, created when missing.
  std::filesystem::path manualsFolder() const;
  // The help assets folder, resolved and remembered (not created).
  std::filesystem::path helpAssetsFolder();
  // Resolves the help assets folder; true (the help shipped with the program is complete).
  core::Task<bool> ensureHelpAssets();
  // The file of an asset path in the help assets folder, when the folder is known and it exists.
  std::optional<std::filesystem::path> localHelpAsset(std::string_view assetPath) const;
  // Help packs have no format yet: completes at once.
  core::Task<void> downloadHelpPack();
  // The help packs manifest of the web site, fetched once per process (a failure is retried on the
  // next call): another status than 200, a body that is not a JSON object or a "schemaVersion"
  // that is not a whole number up to 1 fails.
  core::Task<nlohmann::json> fetchHelpPacksManifest();
  // The downloaded manual of the locale's language (English when the manifest has none for it),
  // downloaded when missing or of another content version. Throws on failure.
  core::Task<std::filesystem::path> manualFile(l10n::Locale locale);

  const std::string& website() const { return website_; }

 private:
  std::string website_;
  std::filesystem::path libraryFolder_;
  std::optional<std::filesystem::path> helpAssetsFolder_;
  core::Task<std::filesystem::path> fetchManualFile(l10n::Locale locale);
  std::optional<nlohmann::json> manifest_;
  std::map<std::string, core::Completer<std::filesystem::path>> manualDownloads_;
  Progress helpPackProgress_{std::nullopt};
  Progress manualProgress_{std::nullopt};
};

// The container's service.
DownloadedHelpService& downloadedHelpService();

// The PDF bytes of the locale's manual: the first shipped one found below the data folder, else the
// downloaded one (`beforeDownload` runs first, for the notice that it comes from the web site).
core::Task<std::string> manualBytesForLocale(std::filesystem::path dataFolder, l10n::Locale locale,
                                             std::function<void()> beforeDownload);

// The size class of a file's length for a log line: "e" for 0, "s" up to 16, "m" up to 64, "l" up
// to 256, "xl" up to 4096, "xxl" above.
std::string_view byteSizeClass(std::size_t length);

}  // namespace qzv::help
