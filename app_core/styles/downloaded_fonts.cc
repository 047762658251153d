// The store of downloaded font families.
#include "styles/downloaded_fonts.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/preference_store.h"
#include "core/worker.h"
#include "database/library_folder.h"
#include "styles/font_collection.h"
#include "styles/font_registration.h"

namespace qzv::styles {

namespace fs = std::filesystem;
using settings::PdfFontChoice;
using settings::PdfFontSource;

// Keeps downloaded font families as files in one folder per family and as a JSON list in the
// preferences, and tracks which of them the text engine knows. The list is read once into cached_,
// which all later reads use and each list write replaces. At start-up loadDownloadedFonts walks
// the list, registers the style files found on disk and drops families without a regular file.
// File paths are derived from the root, family name and style, not from the paths stored in the
// record. Slow file work mostly goes to a worker, while the cache and the sets are touched outside
// it.
std::string_view fontStyleKeyName(FontStyleKey key) {
  switch (key) {
    case FontStyleKey::regular: return "regular";
    case FontStyleKey::bold: return "bold";
    case FontStyleKey::italic: return "italic";
    case FontStyleKey::boldItalic: return "boldItalic";
  }
  return "regular";
}

// Searches the same names that are written out, so writing and reading cannot drift apart. The
// match is exact: "bolditalic" gives none.
std::optional<FontStyleKey> parseFontStyleKey(std::string_view name) {
  for (FontStyleKey key : kFontStyleKeys) {
    if (fontStyleKeyName(key) == name) return key;
  }
  return std::nullopt;
}

std::string_view fontStyleFileName(FontStyleKey key) {
  switch (key) {
    case FontStyleKey::regular: return "Regular.ttf";
    case FontStyleKey::bold: return "Bold.ttf";
    case FontStyleKey::italic: return "Italic.ttf";
    case FontStyleKey::boldItalic: return "BoldItalic.ttf";
  }
  return "Regular.ttf";
}

// "Open Sans" becomes "open_sans". Distinct families can share a folder: "A B" and "A-B" both give
// "a_b", which removeDownloadedFamily has to allow for. Bytes outside ASCII count as separators,
// so a name made wholly of them becomes a single "_".
std::string fontFolderName(std::string_view family) {
  std::string out;
  bool inRun = false;
  for (char c : family) {
    const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      out += lower;
      inRun = false;
    } else if (!inRun) {
      out += '_';
      inRun = true;
    }
  }
  return out;
}

// Units step at 1024 and 1048576 bytes: 1023 gives "1023 B", 10000 gives "10 KB" (9.77 rounded)
// and 1572864 gives "1.5 MB".
std::string formatByteSize(std::uint64_t bytes) {
  char out[32];
  if (bytes < 1024) {
    std::snprintf(out, sizeof out, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1048576) {
    std::snprintf(out, sizeof out, "%.0f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(out, sizeof out, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  }
  return out;
}

std::string localTimestampNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  // strftime has no fraction of a second, so it is taken from the same clock reading. The zero
  // padding below matters: 1234 microseconds must read ".001234".
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  char out[48];
  std::snprintf(out, sizeof out, "%s.%06lld", date, static_cast<long long>(micros));
  return out;
}

core::Json DownloadedFontFamily::toJson() const {
  auto path = [](const std::optional<std::string>& p) { return p ? core::Json(*p) : core::Json(nullptr); };
  core::Json o = core::Json::object();
  o["family"] = family;
  o["isMonospace"] = isMonospace;
  o["regularPath"] = regularPath;
  o["boldPath"] = path(boldPath);
  o["italicPath"] = path(italicPath);
  o["boldItalicPath"] = path(boldItalicPath);
  o["downloadedAt"] = downloadedAt;
  // An empty list is still written, as []. That keeps "nothing is missing" apart from "not
  // recorded", which has no key.
  if (missingVariants) {
    core::Json list = core::Json::array();
    for (FontStyleKey k : *missingVariants) list.push_back(std::string(fontStyleKeyName(k)));
    o["missingVariants"] = std::move(list);
  }
  return o;
}

// Strict about family and regularPath, lenient about the rest: an optional field that is absent or
// of the wrong type counts as not given. Since readDownloadedFontList parses the list as a whole,
// one record that raises makes the entire list read as empty.
DownloadedFontFamily DownloadedFontFamily::fromJson(const core::Json& o) {
  if (!o.is_object()) throw std::invalid_argument("a downloaded font record is not an object");
  auto text = [&o](const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  DownloadedFontFamily r;
  auto family = text("family");
  auto regular = text("regularPath");
  if (!family || !regular) throw std::invalid_argument("a downloaded font record without family or regularPath");
  r.family = *family;
  r.regularPath = *regular;
  if (auto it = o.find("isMonospace"); it != o.end() && it->is_boolean()) r.isMonospace = it->get<bool>();
  r.boldPath = text("boldPath");
  r.italicPath = text("italicPath");
  r.boldItalicPath = text("boldItalicPath");
  // A record without a download time gets the time of this read.
  r.downloadedAt = text("downloadedAt").value_or(localTimestampNow());
  if (auto it = o.find("missingVariants"); it != o.end() && it->is_array()) {
    std::vector<FontStyleKey> keys;
    for (const auto& v : *it) {
      if (!v.is_string()) continue;
      // Unknown style names are dropped, so the list may end up shorter than the stored one, or
      // empty.
      if (auto k = parseFontStyleKey(v.get<std::string>())) keys.push_back(*k);
    }
    r.missingVariants = std::move(keys);
  }
  return r;
}

DownloadedFontService::DownloadedFontService(fs::path root) : root_(std::move(root)) {}

std::shared_ptr<DownloadedFontService> DownloadedFontService::create(core::Container&) {
  return std::make_shared<DownloadedFontService>();
}

// Worked out on each call, so an unset root follows the library directory.
fs::path DownloadedFontService::downloadedFontsRoot() const {
  return root_.empty() ? database::libraryDirectory() / "downloaded_fonts" : root_;
}

fs::path DownloadedFontService::familyFolder(std::string_view family) const {
  return downloadedFontsRoot() / fontFolderName(family);
}

fs::path DownloadedFontService::downloadedFontFilePath(std::string_view family, FontStyleKey key) const {
  return familyFolder(family) / std::string(fontStyleFileName(key));
}

core::Task<std::vector<DownloadedFontFamily>> DownloadedFontService::readDownloadedFontList() {
  if (cached_) co_return *cached_;
  auto store = co_await core::PreferenceStore::obtain();
  std::vector<DownloadedFontFamily> list;
  const auto text = store->read<std::string>(kDownloadedFontsKey).value_or("");
  if (!text.empty()) {
    try {
      // Checked before parsing, so that deeply nested text is turned away without handing it to
      // the parser.
      if (!core::jsonNestingAllowed(text)) throw std::invalid_argument("nested too deeply");
      const auto array = core::Json::parse(text);
      if (!array.is_array()) throw std::invalid_argument("not a JSON array");
      for (const auto& element : array) list.push_back(DownloadedFontFamily::fromJson(element));
    } catch (const std::exception& e) {
      // Kept as stored: only a change the user makes replaces it.
      fontConsoleLine(std::string("downloaded font list unreadable, kept as stored: ") + e.what());
      // Records parsed before the bad one are thrown away too, so the result is the whole list or
      // nothing. As an empty list has nothing to prune, the pruning callers do not overwrite the
      // stored text.
      list.clear();
    }
  }
  // Obtaining the store can suspend, and another call may have filled the cache or written a new
  // list meanwhile. That newer list must not be replaced by the text read here.
  if (!cached_) cached_ = list;
  co_return *cached_;
}

core::Task<void> DownloadedFontService::writeDownloadedFontList(std::vector<DownloadedFontFamily> list) {
  // Set before the first suspension, so a reader that runs while the preference is being stored
  // already sees the new list.
  cached_ = list;
  core::Json array = core::Json::array();
  for (const auto& r : list) array.push_back(r.toJson());
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->setString(kDownloadedFontsKey, array.dump());
}

core::Task<void> DownloadedFontService::upsertDownloadedFamily(DownloadedFontFamily record) {
  auto list = co_await readDownloadedFontList();
  // Compares the exact family name, so names that differ in case remain separate records even
  // though they share a folder.
  std::erase_if(list, [&](const DownloadedFontFamily& r) { return r.family == record.family; });
  list.push_back(std::move(record));
  co_await writeDownloadedFontList(std::move(list));
}

namespace {

// The split decides the file's fate in registerDownloadedFamily: notFont leads to deletion,
// unreadable keeps the file, and absent is passed over silently.
enum class StyleFileState { absent, unreadable, notFont, ready };
struct StyleFileCheck {
  StyleFileState state = StyleFileState::absent;
  fs::path registerPath;
  std::string error;
};

// Blocking: whether the style file exists, can be read, holds font bytes; a collection's face is
// written out for registration.
StyleFileCheck checkStyleFile(const fs::path& path) {
  StyleFileCheck out;
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  // An error here means that existence is unknown, so it must not be taken for absence.
  if (ec) {
    out.state = StyleFileState::unreadable;
    out.error = ec.message();
    return out;
  }
  if (!exists) return out;
  std::ifstream in(path, std::ios::binary);
  std::uint8_t head[4] = {};
  in.read(reinterpret_cast<char*>(head), 4);
  // Tests bad() and not fail(), because a file under four bytes sets the fail bit without any read
  // error. Such a file goes on to the signature check with its true byte count. Directories are
  // tested apart, since some platforms let a stream open one.
  if (!in.is_open() || in.bad() || fs::is_directory(path, ec)) {
    out.state = StyleFileState::unreadable;
    out.error = "cannot be read";
    return out;
  }
  if (!sniffFontFile(head, std::size_t(in.gcount()))) {
    out.state = StyleFileState::notFont;
    out.error = "not an sfnt font";
    return out;
  }
  try {
    // The path to register may differ from the style file's own, as a face from a collection is
    // written to a separate file.
    out.registerPath = standaloneFontFile(path);
    // Set after the call that can raise, so ready implies a usable registerPath.
    out.state = StyleFileState::ready;
  } catch (const FontFormatError& e) {
    out.state = StyleFileState::notFont;
    out.error = e.what();
  } catch (const std::exception& e) {
    // Other failures, such as a full disk while writing the face, say nothing against the font
    // bytes, so the file is kept. The handler for format errors must come first, or this one could
    // catch them as well.
    out.state = StyleFileState::unreadable;
    out.error = e.what();
  }
  return out;
}

// A failed removal is ignored; the file is then tried again on the next registration.
void deleteBadStyleFile(const std::string& family, std::string_view fileName, const fs::path& path,
                        const std::string& error) {
  fontConsoleLine(family + "/" + std::string(fileName) + " failed to load (" + error +
                  ") — deleting the file so the seed can re-fetch it");
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

// Goes through all four styles and handles each alone, so a bad italic does not stop the others.
// Calling it again is cheap: styles already in loadedStyleFiles_ are skipped before any file is
// touched.
core::Task<void> DownloadedFontService::registerDownloadedFamily(const DownloadedFontFamily& record) {
  bool anyCounted = false;
  for (FontStyleKey key : kFontStyleKeys) {
    const std::string fileName(fontStyleFileName(key));
    // For example "Open Sans/Bold.ttf". removeDownloadedFamily relies on this form when it erases
    // by prefix.
    const std::string loadedKey = record.family + "/" + fileName;
    const fs::path path = downloadedFontFilePath(record.family, key);
    if (loadedStyleFiles_.count(loadedKey)) {
      // A style registered earlier counts too, so a repeated call still leaves the family marked
      // as registered.
      anyCounted = true;
      continue;
    }
    const auto check = co_await core::onWorker([path] { return checkStyleFile(path); });
    switch (check.state) {
      case StyleFileState::absent: break;
      case StyleFileState::unreadable:
        fontConsoleLine(record.family + "/" + fileName + " could not be read (" + check.error + ") — kept");
        break;
      case StyleFileState::notFont: deleteBadStyleFile(record.family, fileName, path, check.error); break;
      case StyleFileState::ready:
        try {
          registerFontFileAs(check.registerPath, record.family);
          // Recorded after registration has succeeded, so a style that raises is not skipped next
          // time.
          loadedStyleFiles_.insert(loadedKey);
          anyCounted = true;
        } catch (const FontRegistrationError& e) {
          // Deletes the downloaded style file, not registerPath, since the downloaded one is what
          // a later download replaces.
          deleteBadStyleFile(record.family, fileName, path, e.what());
        }
        break;
    }
  }
  // One registered style of any kind is enough, even without the regular one.
  if (anyCounted) registeredFamilies_.insert(record.family);
}

core::Task<void> DownloadedFontService::loadDownloadedFonts() {
  const auto list = co_await readDownloadedFontList();
  std::vector<DownloadedFontFamily> kept;
  // Must outlive the loop: ending it earlier would notify the engine before all families are in.
  const FontRegistrationBatch batch;  // the text engine is told once, at the end
  for (const auto& record : list) {
    const auto regular = downloadedFontFilePath(record.family, FontStyleKey::regular);
    const auto present = co_await core::onWorker([regular] {
      std::error_code ec;
      const bool exists = fs::exists(regular, ec);
      // A failing check keeps the record: the file may be there once the check can be made.
      return exists || ec;
    });
    if (!present) continue;
    // Kept before registration, so a family whose regular file turns out to be no font stays
    // listed for this run. With that file deleted, the next start drops the record.
    kept.push_back(record);
    co_await registerDownloadedFamily(record);
  }
  // kept is a subset of list, so a smaller size means that something was dropped. An unchanged
  // list causes no write.
  if (kept.size() < list.size()) co_await writeDownloadedFontList(std::move(kept));
}

// A choice needs the regular file. Each other style that is not on disk gets an empty path, so the
// choice shows what exists now and not what the record claims.
std::optional<PdfFontChoice> DownloadedFontService::downloadedFontChoice(const DownloadedFontFamily& record) const {
  std::error_code ec;
  const auto regular = downloadedFontFilePath(record.family, FontStyleKey::regular);
  if (!fs::exists(regular, ec)) return std::nullopt;
  PdfFontChoice choice;
  choice.label = choice.family = record.family;
  choice.monospace = record.isMonospace;
  choice.regularFile = regular.string();
  auto file = [&](FontStyleKey key) {
    const auto p = downloadedFontFilePath(record.family, key);
    std::error_code e;
    return fs::exists(p, e) ? p.string() : std::string();
  };
  choice.boldFile = file(FontStyleKey::bold);
  choice.italicFile = file(FontStyleKey::italic);
  choice.boldItalicFile = file(FontStyleKey::boldItalic);
  choice.source = PdfFontSource::downloaded;
  return choice;
}

core::Task<std::vector<PdfFontChoice>> DownloadedFontService::downloadedFamilyChoices() {
  const auto list = co_await readDownloadedFontList();
  std::vector<PdfFontChoice> choices;
  std::vector<DownloadedFontFamily> kept;
  for (const auto& record : list) {
    if (auto c = downloadedFontChoice(record)) {
      choices.push_back(std::move(*c));
      kept.push_back(record);
    }
  }
  if (kept.size() < list.size()) co_await writeDownloadedFontList(std::move(kept));
  co_return choices;
}

// Answers from the cache alone, because it cannot wait for the preference: before the first read
// it reports nothing missing. If bold and italic were recorded and Bold.ttf has since arrived, it
// returns italic.
std::vector<FontStyleKey> DownloadedFontService::missingDownloadedVariants(std::string_view family) {
  if (!cached_) return {};
  for (const auto& r : *cached_) {
    if (r.family != family) continue;
    std::vector<FontStyleKey> out;
    if (!r.missingVariants) return out;
    for (FontStyleKey k : *r.missingVariants) {
      std::error_code ec;
      if (!fs::exists(downloadedFontFilePath(family, k), ec)) out.push_back(k);
    }
    return out;
  }
  return {};
}

core::Task<std::uint64_t> DownloadedFontService::downloadedFontsSize() const {
  const auto root = downloadedFontsRoot();
  // The root is copied into the job, which therefore does not touch the service from the worker.
  // Regular files at any depth count, listed or not; a missing root gives 0.
  co_return co_await core::onWorker([root] {
    std::uint64_t total = 0;
    if (!fs::exists(root)) return total;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
  });
}

core::Task<void> DownloadedFontService::removeDownloadedFamily(std::string family) {
  auto list = co_await readDownloadedFontList();
  const auto folderName = fontFolderName(family);
  bool shared = false;
  // With "A B" and "A-B" both listed, removing one finds the other's folder name equal, so the
  // files stay and just the record goes.
  for (const auto& r : list) shared = shared || (r.family != family && fontFolderName(r.family) == folderName);
  // Another listed family in the same folder keeps its files.
  if (!shared) {
    const auto folder = familyFolder(family);
    co_await core::onWorker([folder] {
      std::error_code ec;
      fs::remove_all(folder, ec);
    });
  }
  registeredFamilies_.erase(family);
  // The slash in the prefix keeps "Noto" from also erasing "Noto Sans/Regular.ttf". Without this
  // step a family downloaded again would be skipped as already loaded.
  std::erase_if(loadedStyleFiles_, [&](const std::string& k) { return k.rfind(family + "/", 0) == 0; });
  std::erase_if(list, [&](const DownloadedFontFamily& r) { return r.family == family; });
  co_await writeDownloadedFontList(std::move(list));
}

core::Task<void> DownloadedFontService::removeAllDownloadedFonts() {
  const auto root = downloadedFontsRoot();
  co_await core::onWorker([root] {
    std::error_code ec;
    fs::remove_all(root, ec);
  });
  registeredFamilies_.clear();
  loadedStyleFiles_.clear();
  // An empty list rather than no value: the next read then answers from the cache and cannot bring
  // back the old text while the preference is still being removed.
  cached_ = std::vector<DownloadedFontFamily>{};
  auto store = co_await core::PreferenceStore::obtain();
  co_await store->remove(kDownloadedFontsKey);
}

// Preview families count as loaded, though they have no record here and are not cleared by the
// removals above.
bool DownloadedFontService::isFontFamilyLoaded(std::string_view family) const {
  return registeredFamilies_.count(family) || previewFamilies_.count(family);
}

}  // namespace qzv::styles
