// Font families from the web-font catalogue: the catalogue (an asset we ship), the download of a
// family's four styles into the downloaded font store, the preview download of a regular style,
// and the queue that loads the previews of the font browser's rows.
//
// Families come from two hosts, both settings: the web-font service's CSS2 interface (its style
// sheet names the font file) and the program's own font host for nine common families, each file
// checked against a pinned SHA-256 digest from the settings; a family of the program's host whose
// digest is not configured is not fetched. Only http and https addresses are fetched, every request
// has a time-out, and a file is written beside its place and renamed into it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/tolerant_json.h"
#include "core/task.h"
#include "settings/stored_settings.h"
#include "styles/downloaded_fonts.h"

typedef struct _SoupSession SoupSession;

namespace qzv::core {
class Container;
}

namespace qzv::styles {

struct FontCatalogueEntry {
  std::string family;
  std::string category;
  std::vector<std::string> variants{"regular"};
  bool operator==(const FontCatalogueEntry&) const = default;
};

// Raises std::invalid_argument for an object without a text "family" or with a popularity that is
// not a whole number.
FontCatalogueEntry readCatalogueEntry(const core::Json& object);
// The catalogue text: a JSON array of entries.
std::vector<FontCatalogueEntry> parseFontCatalogue(std::string_view text);
bool isMonospaceCatalogueEntry(const FontCatalogueEntry& entry);
// The variants, in catalogue order, that are style keys and did not reach the disk.
std::vector<FontStyleKey> missingFontVariants(const std::vector<std::string>& variants,
                                              const std::set<FontStyleKey>& saved);
// "400", "700", "400italic", "700italic".
std::string webFontWeight(FontStyleKey key);
// base + "/css2?family=" + the family percent-encoded + ":wght@400" or ":ital,wght@1,700".
std::string webFontCssUrl(const std::string& base, const std::string& family, const std::string& weight);

// The font browser's categories: all, then the catalogue's category texts "sans serif", "serif",
// "display", "handwriting" and "monospace" (compared exactly).
enum class FontCategory { all, sansSerif, serif, display, handwriting, monospace };
bool matchesFontCategory(const FontCatalogueEntry& entry, FontCategory category);
// The entries, in catalogue order, of the category whose lower-cased family contains the
// lower-cased query (all of them for an empty query).
std::vector<const FontCatalogueEntry*> filterCatalogue(const std::vector<FontCatalogueEntry>& catalogue,
                                                       std::string_view query, FontCategory category);

// The settings of the two hosts (preference keys below).
inline constexpr const char* kWebFontCssBaseKey = "font_web_css_base";
inline constexpr const char* kFontHostBaseKey = "font_host_base";
inline constexpr const char* kFontHostDigestsKey = "font_host_digests";  // JSON object: relative path → SHA-256
inline constexpr const char* kDefaultWebFontCssBase = "https://fonts.googleapis.com";

struct FontDownloadSettings {
  std::string webFontCssBase = kDefaultWebFontCssBase;
  std::string fontHostBase;                     // empty: the program's font host is not configured
  std::map<std::string, std::string> digests;  // relative path → lower-case hex SHA-256
  std::chrono::milliseconds timeout{20000};     // of every request
};
core::Task<FontDownloadSettings> loadFontDownloadSettings();

// The file of a family on the program's font host ("Noto_Sans/Bold.ttf"); none for a family or
// style the host does not serve.
std::optional<std::string> selfHostedFontPath(std::string_view family, FontStyleKey key);

// Lower-case hexadecimal SHA-256.
std::string sha256Hex(const std::string& bytes);

class FontDownloader {
 public:
  FontDownloader(DownloadedFontService& store, FontDownloadSettings settings, std::filesystem::path cataloguePath);
  ~FontDownloader();
  FontDownloader(const FontDownloader&) = delete;
  FontDownloader& operator=(const FontDownloader&) = delete;
  // The container's store, the settings read from the preferences, the shipped catalogue.
  static core::Task<std::shared_ptr<FontDownloader>> obtain();

  // The catalogue, read once.
  const std::vector<FontCatalogueEntry>& loadFontCatalogue();
  // Downloads the family's styles (files already on disk are kept), records and registers it.
  // Raises core::StateError "Failed to download regular variant for <family>" when regular is
  // missing afterwards.
  core::Task<settings::PdfFontChoice> downloadFontFamily(FontCatalogueEntry entry);
  // One style's bytes, or none (not served, refused, not found).
  core::Task<std::optional<std::string>> fetchFontStyleFile(std::string family, FontStyleKey key);
  // The font file address a style sheet names: the first ".ttf" url(...), else the first url(...).
  core::Task<std::optional<std::string>> resolveTtfUrlFromCss(std::string cssUrl);
  // Registers the family's regular style for a preview (downloading it when missing).
  core::Task<bool> loadFontPreview(std::string family);

 private:
  struct Answer {
    int status = 0;
    std::string body;
  };
  core::Task<Answer> get(std::string url, bool browserAgent);

  DownloadedFontService& store_;
  FontDownloadSettings settings_;
  std::filesystem::path cataloguePath_;
  std::optional<std::vector<FontCatalogueEntry>> catalogue_;
  SoupSession* session_ = nullptr;
};

// The queue of the font browser's previews: at most three loads at a time, the newest request
// first, every answer remembered, and a waiting request dropped when its row goes away.
class FontPreviewLoadQueue {
 public:
  using Loader = std::function<core::Task<bool>(std::string)>;
  using IsLoaded = std::function<bool(const std::string&)>;
  static constexpr int kConcurrency = 3;

  FontPreviewLoadQueue(Loader loader, IsLoaded isLoaded);
  ~FontPreviewLoadQueue();
  void request(const std::string& family, std::function<void(bool)> callback);
  void removeFontFamilyEntry(const std::string& family);
  bool running(const std::string& family) const { return running_.count(family) > 0; }
  int runningCount() const { return static_cast<int>(running_.size()); }

 private:
  void pump();
  core::Task<void> runLoad(std::string family, std::function<void(bool)> callback);

  Loader loader_;
  IsLoaded isLoaded_;
  std::vector<std::pair<std::string, std::function<void(bool)>>> pending_;  // the last is the newest
  std::set<std::string> running_;
  std::map<std::string, bool> results_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qzv::styles
