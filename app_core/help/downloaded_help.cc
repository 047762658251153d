// Downloaded help content: manuals from the maker's web site, verified by SHA-256.
#include "help/downloaded_help.h"

#include <glib.h>

#include <algorithm>
#include <fstream>

#include "cloud/backend/timeout_http_client.h"
#include "core/container.h"
#include "core/json/tolerant_json.h"
#include "core/preference_store.h"
#include "core/worker.h"
#include "database/library_folder.h"
#include "help/about_info.h"
#include "help/help_content.h"
#include "l10n/locale.h"
#include "settings/language_choice.h"

namespace qzv::help {

namespace {
// Finds the PDF manual for a locale, first among the shipped assets and otherwise by download. A
// request for a download first joins one already running for the same language; if there is none,
// it reads the manifest, picks an entry and compares the stored content version, and only then
// fetches the file. The manifest, the running downloads and the help assets folder are remembered
// in the service, so later calls depend on earlier ones: a help asset is not found until its
// folder has been resolved.
std::string lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}
}  // namespace

std::vector<std::string> shippedManualCandidates(const l10n::Locale& locale) {
  const std::string language = lower(l10n::currentLanguageCode(locale.language));
  const std::string region = lower(l10n::currentCountryCode(locale.country));
  std::vector<std::string> out;
  if (!region.empty()) out.push_back("assets/docs/user_manual_" + language + "_" + region + ".pdf");
  out.push_back("assets/docs/user_manual_" + language + ".pdf");
  // The last entry is the one for the language alone, so this test keeps English from being listed
  // twice: en with region US gives en_us and en, while de with region AT gives de_at, de and en.
  if (out.back() != "assets/docs/user_manual_en.pdf") out.push_back("assets/docs/user_manual_en.pdf");
  return out;
}

core::Task<void> downloadHelpFile(std::filesystem::path target, std::string sha256, std::int64_t expectedBytes,
                                  std::function<void(double)> onProgress, std::string url) {
  const std::filesystem::path partial(target.string() + ".dl");
  std::error_code ec;
  // A write failure or a broken connection leaves the partial file behind; the next call for the
  // same target starts by clearing it away.
  std::filesystem::remove(partial, ec);
  // The error code is not looked at here: if the folder cannot be made, opening the partial file
  // below fails and throws.
  std::filesystem::create_directories(target.parent_path(), ec);
  cloud::TimeoutHttpClient http(cloud::TimeoutHttpClient::kRequestTimeout, cloud::TimeoutHttpClient::kBodyStallTimeout,
                                core::clock(), cloud::TimeoutHttpClient::Transport::webSession);
  cloud::HttpRequest request;
  request.url = url;
  // send hands over the body in chunks, so a large manual is written and hashed piece by piece
  // without being held in memory as a whole.
  auto response = co_await http.send(std::move(request));
  // Checked before the partial file is opened, so an error page is never written to disk.
  if (response.status != 200) {
    throw HelpDownloadHttpError(response.status, "help download HTTP " + std::to_string(response.status) + ": " + url);
  }
  // 0.0 stands for an unknown length and turns progress off. With no length from the server, an
  // expected size of 10000 and 5000 bytes received, the last report is 0.5.
  const double total = response.contentLength   ? static_cast<double>(*response.contentLength)
                       : expectedBytes >= 1 ? static_cast<double>(expectedBytes)
                                             : 0.0;
  // The deleter frees the checksum on the throwing paths too.
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256), &g_checksum_free);
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) throw core::Exception("help download: cannot write " + partial.string());
    double received = 0;
    for (;;) {
      std::string chunk = co_await response.body->next();
      if (chunk.empty()) break;
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (!out) throw core::Exception("help download: cannot write " + partial.string());
      g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(chunk.data()), static_cast<gssize>(chunk.size()));
      received += static_cast<double>(chunk.size());
      // The clamp matters when the length is only an estimate: 5000 bytes received against 4000
      // expected would give 1.25 and is reported as 1.0.
      if (total >= 1 && onProgress) onProgress(std::clamp(received / total, 0.0, 1.0));
    }
    // Closed by hand because the last buffered bytes are written here. The destructor would hide a
    // failure, and a cut-off file could then be moved into place.
    out.close();
    if (!out) throw core::Exception("help download: cannot write " + partial.string());
  }
  if (!sha256.empty()) {
    // The string belongs to the checksum, so it is copied. It is in lower case and compared
    // exactly, which means an upper-case digest of the right file is a mismatch.
    const std::string got = g_checksum_get_string(sum.get());
    if (got != sha256) {
      std::filesystem::remove(partial, ec);
      throw core::StateError("help download SHA-256 mismatch for " + url + " \u2014 expected " + sha256 + ", got " + got);
    }
  }
  std::filesystem::remove(target, ec);
  // The partial file lies in the target's own folder, so this is a rename and not a copy. Unlike
  // the calls above it takes no error code, so a failure reaches the caller as an exception.
  std::filesystem::rename(partial, target);
}

DownloadedHelpService::DownloadedHelpService(std::string website, std::filesystem::path libraryFolder)
    : website_(std::move(website)), libraryFolder_(std::move(libraryFolder)) {}

std::filesystem::path DownloadedHelpService::manualsFolder() const {
  auto folder = libraryFolder_ / "manuals";
  // An existing folder is not an error; one that cannot be created throws, and manualFile passes
  // that on.
  std::filesystem::create_directories(folder);
  return folder;
}

std::filesystem::path DownloadedHelpService::helpAssetsFolder() {
  if (!helpAssetsFolder_) helpAssetsFolder_ = libraryFolder_ / "help_assets";
  return *helpAssetsFolder_;
}

core::Task<bool> DownloadedHelpService::ensureHelpAssets() {
  helpAssetsFolder();
  co_return true;
}

std::optional<std::filesystem::path> DownloadedHelpService::localHelpAsset(std::string_view assetPath) const {
  if (!helpAssetsFolder_) return std::nullopt;
  const auto file = helpAssetFile(*helpAssetsFolder_, assetPath);
  std::error_code ec;
  // With the error code, a missing or unreadable folder gives no file instead of an exception.
  if (std::filesystem::is_regular_file(file, ec)) return file;
  return std::nullopt;
}

core::Task<void> DownloadedHelpService::downloadHelpPack() { co_return; }

core::Task<nlohmann::json> DownloadedHelpService::fetchHelpPacksManifest() {
  if (manifest_) co_return *manifest_;
  const std::string url = website_ + "/files/help/help_packs_manifest.json";
  cloud::TimeoutHttpClient http(std::chrono::seconds(10), cloud::TimeoutHttpClient::kBodyStallTimeout, core::clock(),
                                cloud::TimeoutHttpClient::Transport::webSession);
  cloud::HttpRequest request;
  request.url = url;
  request.maxBodyBytes = 1 << 20;
  auto response = co_await http.fetch(std::move(request));
  if (response.status != 200) {
    throw HelpDownloadHttpError(response.status, "help packs manifest HTTP " + std::to_string(response.status) + ": " + url);
  }
  auto manifest = core::parseOutsidePlainJson(response.body);
  if (manifest.is_discarded() || !manifest.is_object()) throw core::StateError("help packs manifest is not a JSON object");
  auto version = manifest.find("schemaVersion");
  // 1 is accepted; 2 and the string "1" are refused.
  if (version == manifest.end() || !version->is_number_integer() || version->get<std::int64_t>() > 1) {
    throw core::StateError("help packs manifest: unsupported schemaVersion");
  }
  // Stored only after all the checks, so a failed call leaves nothing behind and the next one asks
  // the server again.
  manifest_ = manifest;
  co_return manifest;
}

core::Task<std::filesystem::path> DownloadedHelpService::manualFile(l10n::Locale locale) {
  // Overlapping requests for one manual share one download.
  const std::string key = settings::supportedLanguageCodeFor(locale.language, locale.country);
  if (auto it = manualDownloads_.find(key); it != manualDownloads_.end()) {
    auto wait = it->second.future();
    co_return co_await std::move(wait);
  }
  // Waiters take their futures from the copy in the map, while the local one is completed below.
  // This relies on copies of a Completer sharing one result.
  core::Completer<std::filesystem::path> done;
  // Entered before the first suspension, so a request that arrives while the download runs finds
  // it.
  manualDownloads_.emplace(key, done);
  std::exception_ptr failure;
  std::filesystem::path file;
  try {
    file = co_await fetchManualFile(std::move(locale));
  } catch (...) {
    // The exception is kept so that success and failure go through the same clean-up; it then goes
    // to the waiters and to this caller.
    failure = std::current_exception();
  }
  // Erased before the waiters are completed, so that one which asks again at once starts a new
  // request and does not join a finished one.
  manualDownloads_.erase(key);
  if (failure) {
    done.completeError(failure);
    std::rethrow_exception(failure);
  }
  done.complete(file);
  co_return file;
}

core::Task<std::filesystem::path> DownloadedHelpService::fetchManualFile(l10n::Locale locale) {
  struct ResetProgress {
    Progress& progress;
    ~ResetProgress() { progress.set(std::nullopt); }
  };
  const auto manifest = co_await fetchHelpPacksManifest();
  std::string contentVersion;
  if (auto it = manifest.find("contentVersion"); it != manifest.end() && it->is_string()) contentVersion = it->get<std::string>();
  nlohmann::json manuals = nlohmann::json::object();
  if (auto it = manifest.find("manuals"); it != manifest.end() && it->is_object()) manuals = *it;
  std::string code = settings::supportedLanguageCodeFor(locale.language, locale.country);
  // Fallback is for a missing key only. If fr is not listed, en is used; if en is missing as well,
  // the error names en and not fr.
  if (!manuals.contains(code)) code = "en";
  auto entry = manuals.find(code);
  if (entry == manuals.end() || !entry->is_object()) {
    throw core::StateError("DownloadedHelpService: no manual entry for \"" + code + "\" in manifest");
  }
  // File name and preference key use the code after the fallback, so a German reader who gets the
  // English manual shares file and version with English readers.
  const auto target = manualsFolder() / ("user_manual_" + code + ".pdf");
  const std::string key = "help_manual_" + code + "_ver";
  auto store = co_await core::PreferenceStore::obtain();
  std::error_code ec;
  // All three must hold. An empty content version never counts as current, so without one the
  // manual is fetched on each request.
  if (std::filesystem::is_regular_file(target, ec) && !contentVersion.empty() &&
      store->read<std::string>(key) == contentVersion) {
    co_return target;
  }
  // Only a download that can be checked replaces anything: an entry without its digest is refused.
  const std::string sha256 = entry->contains("sha256") && (*entry)["sha256"].is_string() ? (*entry)["sha256"].get<std::string>() : "";
  if (sha256.empty()) throw core::StateError("DownloadedHelpService: the manual entry for \"" + code + "\" has no sha256");
  // Used for progress only; 0 means unknown.
  std::int64_t bytes = 0;
  if (auto it = entry->find("bytes"); it != entry->end() && it->is_number()) bytes = static_cast<std::int64_t>(it->get<double>());
  std::string file;
  if (auto it = entry->find("file"); it != entry->end() && it->is_string()) file = it->get<std::string>();
  // Created after the early return above, so a kept manual shows no progress. From here on,
  // success and failure both end by setting the progress to none.
  ResetProgress reset{manualProgress_};
  manualProgress_.set(0.0);
  // The callback holds this, so the service must outlive the download.
  co_await downloadHelpFile(target, sha256, bytes, [this](double p) { manualProgress_.set(p); },
                            website_ + "/files/help/" + file);
  // Stored after the file is in place. If the download throws, or the program ends before this
  // point, the version is not recorded and the next request fetches the file again.
  co_await store->setString(key, contentVersion);
  // Set by hand because a download of unknown length has reported nothing since 0.0.
  manualProgress_.set(1.0);
  co_return target;
}

std::shared_ptr<DownloadedHelpService> DownloadedHelpService::create(core::Container&) {
  return std::make_shared<DownloadedHelpService>(websiteUrl(makerWebsiteHost()), database::libraryDirectory());
}

DownloadedHelpService& downloadedHelpService() { return core::Container::global().get<DownloadedHelpService>(); }

core::Task<std::string> manualBytesForLocale(std::filesystem::path dataFolder, l10n::Locale locale,
                                             std::function<void()> beforeDownload) {
  for (const auto& asset : shippedManualCandidates(locale)) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(helpAssetFile(dataFolder, asset), ec)) {
      // The file is read on a worker so that the calling thread is not held up; the lambda
      // captures copies, which stay valid there.
      co_return co_await core::onWorker([dataFolder, asset] { return readHelpAssetText(dataFolder, asset); });
    }
  }
  // Runs before manualFile has decided whether a download is needed, so it is also called when a
  // kept manual will be used.
  if (beforeDownload) beforeDownload();
  const auto file = co_await downloadedHelpService().manualFile(locale);
  co_return co_await core::onWorker([file] { return readHelpAssetText(file.parent_path(), file.filename().string()); });
}

std::string_view byteSizeClass(std::size_t length) {
  // The tests go upwards, so each one needs only its upper bound, which is inclusive: 16 gives "s"
  // and 17 gives "m".
  if (length == 0) return "e";
  if (length <= 16) return "s";
  if (length <= 64) return "m";
  if (length <= 256) return "l";
  if (length <= 4096) return "xl";
  return "xxl";
}

}  // namespace qzv::help
