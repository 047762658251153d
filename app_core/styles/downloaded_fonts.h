// The store of font families downloaded from the web-font catalogue: one folder per family under
// the library folder's "downloaded_fonts", up to four style files each, listed as JSON records in
// the preference "downloaded_fonts"; their registration with the text engine, the self-repair that
// drops families whose files have gone, removal, the space they take, and their font choices.
//
// Main thread only; file access runs on worker threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/tolerant_json.h"
#include "core/task.h"
#include "settings/stored_settings.h"

namespace qzv::core {
class Container;
}

namespace qzv::styles {

inline constexpr const char* kDownloadedFontsKey = "downloaded_fonts";

// The faces of a family; their files Regular.ttf, Bold.ttf, Italic.ttf, BoldItalic.ttf.
enum class FontStyleKey { regular, bold, italic, boldItalic };
inline constexpr FontStyleKey kFontStyleKeys[] = {FontStyleKey::regular, FontStyleKey::bold, FontStyleKey::italic,
                                                  FontStyleKey::boldItalic};
std::string_view fontStyleKeyName(FontStyleKey key);  // "regular", "bold", "italic", "boldItalic"
std::optional<FontStyleKey> parseFontStyleKey(std::string_view name);
std::string_view fontStyleFileName(FontStyleKey key);  // "Regular.ttf" ...

// The family name lower-cased, every run of characters other than a-z and 0-9 made one "_".
std::string fontFolderName(std::string_view family);

struct DownloadedFontFamily {
  std::string family;
  bool isMonospace = false;
  std::string regularPath;
  std::optional<std::string> boldPath, italicPath, boldItalicPath;
  std::string downloadedAt;  // local time, ISO 8601 with fractional seconds, no zone
  std::optional<std::vector<FontStyleKey>> missingVariants;

  // Keys in the stored order; absent paths as null; missingVariants only when present.
  core::Json toJson() const;
  // Raises std::invalid_argument without a family or regularPath.
  static DownloadedFontFamily fromJson(const core::Json& object);
  bool operator==(const DownloadedFontFamily&) const = default;
};

// A size for people: "1023 B", "1 KB" (rounded), "1.5 MB".
std::string formatByteSize(std::uint64_t bytes);

// The current local time in the stored form.
std::string localTimestampNow();

class DownloadedFontService {
 public:
  // `root` empty: the library folder's "downloaded_fonts".
  explicit DownloadedFontService(std::filesystem::path root = {});
  static std::shared_ptr<DownloadedFontService> create(core::Container&);

  std::filesystem::path downloadedFontsRoot() const;
  std::filesystem::path familyFolder(std::string_view family) const;
  std::filesystem::path downloadedFontFilePath(std::string_view family, FontStyleKey key) const;

  // The cached list, read from the preference on first use. A stored text that is no list of
  // records is reported on the console and read as empty; it stays stored until the list is
  // changed (an upsert or a removal writes it; pruning does not).
  core::Task<std::vector<DownloadedFontFamily>> readDownloadedFontList();
  core::Task<void> writeDownloadedFontList(std::vector<DownloadedFontFamily> list);
  // Replaces every record of the family by `record`, appended at the end.
  core::Task<void> upsertDownloadedFamily(DownloadedFontFamily record);

  // Registers the family's style files that exist and are not registered yet. A file that cannot
  // be read is kept (a read error says nothing about its bytes); a file whose bytes are no font is
  // deleted with a console line, so that a later download fetches it again.
  core::Task<void> registerDownloadedFamily(const DownloadedFontFamily& record);
  // The start-up step: registers every family whose Regular.ttf exists and drops the others from
  // the stored list.
  core::Task<void> loadDownloadedFonts();

  std::optional<settings::PdfFontChoice> downloadedFontChoice(const DownloadedFontFamily& record) const;
  // The choices of the listed families whose Regular.ttf exists; the others are pruned from the list.
  core::Task<std::vector<settings::PdfFontChoice>> downloadedFamilyChoices();
  // The recorded missing styles whose file has not appeared since.
  std::vector<FontStyleKey> missingDownloadedVariants(std::string_view family);
  core::Task<std::uint64_t> downloadedFontsSize() const;

  // Deletes the family's folder (unless another listed family shares it) and its records.
  core::Task<void> removeDownloadedFamily(std::string family);
  core::Task<void> removeAllDownloadedFonts();

  bool isFontFamilyLoaded(std::string_view family) const;
  void addPreviewFamily(std::string family) { previewFamilies_.insert(std::move(family)); }

  const std::set<std::string, std::less<>>& registeredFamilies() const { return registeredFamilies_; }
  const std::set<std::string, std::less<>>& loadedStyleFiles() const { return loadedStyleFiles_; }

 private:
  std::filesystem::path root_;
  std::optional<std::vector<DownloadedFontFamily>> cached_;
  std::set<std::string, std::less<>> registeredFamilies_, loadedStyleFiles_, previewFamilies_;
};

}  // namespace qzv::styles
