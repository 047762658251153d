// Font families from the web-font catalogue, and the preview queue.
#include "styles/font_downloads.h"

#include <glib.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>

#include "core/container.h"
#include "core/errors.h"
#include "core/gio_async.h"
#include "core/paths.h"
#include "core/preference_store.h"
#include "core/worker.h"
#include "styles/font_collection.h"
#include "styles/font_registration.h"
#include "styles/fonts.h"

namespace qzv::styles {

namespace fs = std::filesystem;
using settings::PdfFontChoice;

// Only a text "family" is required. A category that is missing or not text stays empty, and
// missing or non-array variants keep the default of one "regular". Popularity is checked but not
// stored: absent, null and 1 pass, while 1.5 throws.
FontCatalogueEntry readCatalogueEntry(const core::Json& o) {
  if (!o.is_object()) throw std::invalid_argument("a catalogue entry is not an object");
  auto family = o.find("family");
  if (family == o.end() || !family->is_string()) throw std::invalid_argument("a catalogue entry without family");
  FontCatalogueEntry entry;
  entry.family = family->get<std::string>();
  if (auto c = o.find("category"); c != o.end() && c->is_string()) entry.category = c->get<std::string>();
  if (auto v = o.find("variants"); v != o.end() && v->is_array()) {
    // The default "regular" has to go first, or a list such as ["bold"] would also claim a regular
    // style. An empty array therefore leaves no variants at all, and downloadFontFamily then fails
    // for want of a regular file.
    entry.variants.clear();
    // A variant that is not text is kept as its JSON text, so the number 700 becomes "700".
    // Whether it names a style is decided later by parseFontStyleKey.
    for (const auto& item : *v) entry.variants.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  }
  if (auto p = o.find("popularity"); p != o.end() && !p->is_null() && !p->is_number_integer() &&
                                     !p->is_number_unsigned()) {
    throw std::invalid_argument("catalogue entry " + entry.family + ": popularity is not a whole number");
  }
  return entry;
}

// The nesting check runs on the raw text before the parser sees it. One bad entry throws out of
// the loop and fails the whole catalogue, so a caller never gets a partial list.
std::vector<FontCatalogueEntry> parseFontCatalogue(std::string_view text) {
  if (!core::jsonNestingAllowed(text)) throw std::invalid_argument("the font catalogue nests too deeply");
  const auto array = core::Json::parse(text);
  if (!array.is_array()) throw std::invalid_argument("the font catalogue is not a JSON array");
  std::vector<FontCatalogueEntry> out;
  out.reserve(array.size());
  for (const auto& element : array) out.push_back(readCatalogueEntry(element));
  return out;
}

bool isMonospaceCatalogueEntry(const FontCatalogueEntry& entry) { return entry.category == "monospace"; }

// Texts that are not style keys are skipped. Repeated keys are not merged: a style listed twice
// and not saved appears twice in the result.
std::vector<FontStyleKey> missingFontVariants(const std::vector<std::string>& variants,
                                              const std::set<FontStyleKey>& saved) {
  std::vector<FontStyleKey> out;
  for (const auto& v : variants) {
    if (auto key = parseFontStyleKey(v); key && !saved.count(*key)) out.push_back(*key);
  }
  return out;
}

bool matchesFontCategory(const FontCatalogueEntry& entry, FontCategory category) {
  switch (category) {
    case FontCategory::all: return true;
    case FontCategory::sansSerif: return entry.category == "sans serif";
    case FontCategory::serif: return entry.category == "serif";
    case FontCategory::display: return entry.category == "display";
    case FontCategory::handwriting: return entry.category == "handwriting";
    case FontCategory::monospace: return entry.category == "monospace";
  }
  return false;
}

// The result points into the caller's vector, so it is valid only while that vector lives and is
// not changed. Lower-casing covers ASCII letters only, on both sides; other bytes must match
// exactly. "OPEN" becomes "open" and is found in "open sans" and "open serif".
std::vector<const FontCatalogueEntry*> filterCatalogue(const std::vector<FontCatalogueEntry>& catalogue,
                                                       std::string_view query, FontCategory category) {
  std::string q(query);
  for (char& c : q) c = static_cast<char>(g_ascii_tolower(c));
  std::vector<const FontCatalogueEntry*> out;
  std::string lowered;
  for (const auto& entry : catalogue) {
    if (!matchesFontCategory(entry, category)) continue;
    if (!q.empty()) {
      lowered.assign(entry.family);
      for (char& c : lowered) c = static_cast<char>(g_ascii_tolower(c));
      if (lowered.find(q) == std::string::npos) continue;
    }
    out.push_back(&entry);
  }
  return out;
}

std::string webFontWeight(FontStyleKey key) {
  switch (key) {
    case FontStyleKey::regular: return "400";
    case FontStyleKey::bold: return "700";
    case FontStyleKey::italic: return "400italic";
    case FontStyleKey::boldItalic: return "700italic";
  }
  return "400";
}

// The weight is a text from webFontWeight. "700italic" is found to be italic, loses that word and
// ends as ":ital,wght@1,700"; "400" goes in unchanged as ":wght@400".
std::string webFontCssUrl(const std::string& base, const std::string& family, const std::string& weight) {
  // The escaped copy belongs to this function and is freed once it is in the URL. With no extra
  // characters allowed, a space becomes %20, and characters such as & or : in a family name cannot
  // alter the query.
  gchar* escaped = g_uri_escape_string(family.c_str(), nullptr, FALSE);
  std::string url = base + "/css2?family=" + escaped;
  g_free(escaped);
  if (weight.find("italic") != std::string::npos) {
    std::string w = weight;
    for (auto at = w.find("italic"); at != std::string::npos; at = w.find("italic")) w.erase(at, 6);
    url += ":ital,wght@1," + w;
  } else {
    url += ":wght@" + weight;
  }
  return url;
}

// Preferences override the defaults one by one. Digests that cannot be parsed are logged and leave
// the map empty rather than failing the load; fetchFontStyleFile then returns none for every
// family and style that selfHostedFontPath maps.
core::Task<FontDownloadSettings> loadFontDownloadSettings() {
  auto store = co_await core::PreferenceStore::obtain();
  FontDownloadSettings s;
  if (auto base = store->read<std::string>(kWebFontCssBaseKey); base && !base->empty()) s.webFontCssBase = *base;
  s.fontHostBase = store->read<std::string>(kFontHostBaseKey).value_or("");
  if (auto digests = store->read<std::string>(kFontHostDigestsKey); digests && !digests->empty()) {
    try {
      if (!core::jsonNestingAllowed(*digests)) throw std::invalid_argument("nested too deeply");
      // The parsed object needs a name of its own because items() refers to it throughout the
      // loop. Entries whose value is not text are skipped, and the others are still used.
      const auto object = core::Json::parse(*digests);
      for (const auto& [path, digest] : object.items()) {
        if (digest.is_string()) s.digests[path] = digest.get<std::string>();
      }
    } catch (const std::exception& e) {
      fontConsoleLine(std::string("font host digests unreadable: ") + e.what());
    }
  }
  co_return s;
}

// The returned path is also the key under which the digest is looked up, so the spelling in the
// digest setting must match it exactly. None means the host does not carry the style, and
// fetchFontStyleFile then turns to the web-font service, as for an italic Noto Sans Mono.
std::optional<std::string> selfHostedFontPath(std::string_view family, FontStyleKey key) {
  static const std::map<std::string_view, std::string_view> kFolders{
      {"Merriweather", "Merriweather"}, {"Noto Sans", "Noto_Sans"}, {"Noto Sans Mono", "Noto_Sans_Mono"},
      {"Roboto", "Roboto"},             {"Montserrat", "Montserrat"}, {"Source Sans 3", "Source_Sans_3"},
      {"Open Sans", "Open_Sans"},       {"Raleway", "Raleway"},       {"Source Code Pro", "Source_Code_Pro"}};
  auto it = kFolders.find(family);
  if (it == kFolders.end()) return std::nullopt;
  // The site has no italic files of Noto Sans Mono.
  if (family == "Noto Sans Mono" && (key == FontStyleKey::italic || key == FontStyleKey::boldItalic)) return std::nullopt;
  return std::string(it->second) + "/" + std::string(fontStyleFileName(key));
}

// GLib allocates the hex text, so it is copied and then freed here. Digests are compared as plain
// text, which is why a configured digest must be in lower case too.
std::string sha256Hex(const std::string& bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = hex;
  g_free(hex);
  return out;
}

FontDownloader::FontDownloader(DownloadedFontService& store, FontDownloadSettings settings, fs::path cataloguePath)
    : store_(store), settings_(std::move(settings)), cataloguePath_(std::move(cataloguePath)) {
  // The session takes whole seconds, so the time-out is rounded up: 1500 ms plus 999 is 2499,
  // which is cut to 2, while 1000 ms stays 1. The lower bound of 1 matters because libsoup reads 0
  // as no time-out.
  const auto seconds = static_cast<guint>(std::max<long long>(
      1, std::chrono::duration_cast<std::chrono::seconds>(settings_.timeout + std::chrono::milliseconds(999)).count()));
  session_ = soup_session_new_with_options("timeout", seconds, "idle-timeout", seconds, nullptr);
}

// Aborting first cancels requests still under way on the session before this reference to it is
// dropped.
FontDownloader::~FontDownloader() {
  if (session_) {
    soup_session_abort(session_);
    g_object_unref(session_);
  }
}

// The static pointer is weak, so callers share one downloader only while one of them holds it.
// After the last one lets go, the next call reads the settings again, which is how changed
// preferences take effect.
core::Task<std::shared_ptr<FontDownloader>> FontDownloader::obtain() {
  static std::weak_ptr<FontDownloader> shared;
  if (auto existing = shared.lock()) co_return existing;
  auto settings = co_await loadFontDownloadSettings();
  auto made = std::make_shared<FontDownloader>(core::Container::global().get<DownloadedFontService>(),
                                               std::move(settings),
                                               fs::path(shippedFontsFolder()) / "google_fonts_catalogue.json");
  shared = made;
  co_return made;
}

// The catalogue is stored only after it has parsed, so a failed read or parse throws and the next
// call tries again. The reference, and pointers that filterCatalogue takes from it, last as long
// as this downloader.
const std::vector<FontCatalogueEntry>& FontDownloader::loadFontCatalogue() {
  if (!catalogue_) {
    std::ifstream in(cataloguePath_);
    if (!in) throw core::Exception("the font catalogue cannot be read: " + cataloguePath_.string());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    catalogue_ = parseFontCatalogue(text);
  }
  return *catalogue_;
}

// Throws for an address it refuses and for a failed transfer, but not for an HTTP error: a 404
// comes back as an answer, and callers must check the status. The parameters are taken by value
// because the coroutine still needs them after it suspends.
core::Task<FontDownloader::Answer> FontDownloader::get(std::string url, bool browserAgent) {
  // An address that does not parse gives a null uri and so an empty scheme, which the check below
  // refuses. The scheme is lower-cased first, so "HTTPS" passes. Addresses taken from a style
  // sheet come through here as well.
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  std::string scheme = uri && g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  if (uri) g_uri_unref(uri);
  if (scheme != "http" && scheme != "https") throw std::invalid_argument("not an http or https address: " + url);
  SoupMessage* message = soup_message_new("GET", url.c_str());
  if (!message) throw std::invalid_argument("not a usable address: " + url);
  if (browserAgent) {
    soup_message_headers_replace(soup_message_get_request_headers(message), "User-Agent",
                                 "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");
  }
  Answer answer;
  try {
    GBytes* bytes = co_await core::gioCall(
        [this, message](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          soup_session_send_and_read_async(session_, message, G_PRIORITY_DEFAULT, c, cb, data);
        },
        [](GObject* source, GAsyncResult* result) {
          GError* error = nullptr;
          GBytes* b = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
          core::throwIfError(error);
          return b;
        });
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // GLib may return a null pointer for an empty body, hence the substitute text with size 0. The
    // bytes are copied because they are released on the next line.
    answer.body.assign(data ? data : "", size);
    g_bytes_unref(bytes);
    answer.status = static_cast<int>(soup_message_get_status(message));
  } catch (...) {
    // The message reference is dropped on both ways out, here for a failed transfer and below for
    // an answer.
    g_object_unref(message);
    throw;
  }
  g_object_unref(message);
  co_return answer;
}

// Failures of every standard kind, including a refused address or a time-out, are logged and
// become none, so one style that cannot be resolved does not end the download of the family.
core::Task<std::optional<std::string>> FontDownloader::resolveTtfUrlFromCss(std::string cssUrl) {
  try {
    const auto answer = co_await get(cssUrl, true);
    if (answer.status != 200) co_return std::nullopt;
    static const std::regex ttf(R"(url\(([^)]+\.ttf)\))");
    static const std::regex any(R"(url\(([^)]+)\))");
    std::smatch match;
    // The second pattern accepts a url(...) of another format, such as WOFF2. Such a file is still
    // fetched, and sniffFontFile in the callers decides whether it may be saved.
    if (std::regex_search(answer.body, match, ttf) || std::regex_search(answer.body, match, any)) {
      co_return match[1].str();
    }
    co_return std::nullopt;
  } catch (const std::exception& e) {
    fontConsoleLine("Failed to resolve TTF URL from " + cssUrl + ": " + e.what());
    co_return std::nullopt;
  }
}

// The mapped families and the web-font service are separate routes. Once selfHostedFontPath gives
// a path, a missing digest, another status or a mismatch ends in none, without falling back to the
// web-font service.
core::Task<std::optional<std::string>> FontDownloader::fetchFontStyleFile(std::string family, FontStyleKey key) {
  if (auto relative = selfHostedFontPath(family, key)) {
    // The program's own host: only with its address and the file's pinned digest configured.
    auto digest = settings_.digests.find(*relative);
    if (settings_.fontHostBase.empty() || digest == settings_.digests.end()) co_return std::nullopt;
    const auto answer = co_await get(settings_.fontHostBase + "/files/fonts/" + *relative, false);
    if (answer.status != 200) co_return std::nullopt;
    // The digest is taken over the whole body before any byte is handed on, so callers never see
    // content that differs from the pinned file.
    if (sha256Hex(answer.body) != digest->second) {
      fontConsoleLine(family + "/" + std::string(fontStyleKeyName(key)) +
                      ": self-hosted file does not match its pinned SHA-256 — not used");
      co_return std::nullopt;
    }
    co_return answer.body;
  }
  const auto fileUrl = co_await resolveTtfUrlFromCss(webFontCssUrl(settings_.webFontCssBase, family, webFontWeight(key)));
  if (!fileUrl) co_return std::nullopt;
  const auto answer = co_await get(*fileUrl, false);
  if (answer.status != 200) co_return std::nullopt;
  co_return answer.body;
}

// A family succeeds as soon as its regular style is on disk; other styles may fail and are listed
// in missingVariants. The collision check comes before any fetch, so a refused family writes
// nothing. The same name passes that check, so a repeated download can fetch styles that were
// missing.
core::Task<PdfFontChoice> FontDownloader::downloadFontFamily(FontCatalogueEntry entry) {
  const std::string family = entry.family;
  // A second family in the same folder ("Open Sans" and "open-sans") would mix their files.
  for (const auto& record : co_await store_.readDownloadedFontList()) {
    if (record.family != family && fontFolderName(record.family) == fontFolderName(family)) {
      throw core::StateError("The font " + family + " would share its folder with the downloaded font " +
                             record.family + "; remove that one first");
    }
  }
  DownloadedFontFamily record;
  record.family = family;
  record.isMonospace = isMonospaceCatalogueEntry(entry);
  std::set<FontStyleKey> saved;
  for (const auto& variant : entry.variants) {
    const auto key = parseFontStyleKey(variant);
    if (!key) continue;
    const fs::path path = store_.downloadedFontFilePath(family, *key);
    std::error_code ec;
    // A file may be here from an earlier download or from loadFontPreview, and it is then used
    // without a request or another check of its content.
    if (!fs::exists(path, ec)) {
      auto bytes = co_await fetchFontStyleFile(family, *key);
      // The check has to come before the write, because a file on disk counts as saved from then
      // on, in this call and in later ones.
      if (bytes && sniffFontFile(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size())) {
        co_await core::onWorker([path, b = std::move(*bytes)] { core::replaceFileDurably(path, b, 0644); });
      } else if (bytes) {
        fontConsoleLine(family + "/" + std::string(fontStyleKeyName(*key)) + ": response is not an sfnt font — not saved");
      }
    }
    // What is on disk decides, not the result of the fetch, so kept files and new ones count
    // alike.
    if (fs::exists(path, ec)) saved.insert(*key);
  }
  // This comes before the record is written, so a family without a regular style never enters the
  // list. Other styles already saved stay on disk for a later attempt.
  if (!saved.count(FontStyleKey::regular)) throw core::StateError("Failed to download regular variant for " + family);
  auto pathOf = [&](FontStyleKey key) -> std::optional<std::string> {
    if (!saved.count(key)) return std::nullopt;
    return store_.downloadedFontFilePath(family, key).string();
  };
  // The check above guarantees a regular path, so the optional can be dereferenced. The other
  // three stay empty when their style was not saved.
  record.regularPath = *pathOf(FontStyleKey::regular);
  record.boldPath = pathOf(FontStyleKey::bold);
  record.italicPath = pathOf(FontStyleKey::italic);
  record.boldItalicPath = pathOf(FontStyleKey::boldItalic);
  record.downloadedAt = localTimestampNow();
  record.missingVariants = missingFontVariants(entry.variants, saved);
  co_await store_.upsertDownloadedFamily(record);
  co_await store_.registerDownloadedFamily(record);
  auto choice = store_.downloadedFontChoice(record);
  if (!choice) throw core::StateError("Downloaded font " + family + " but regular variant missing on disk");
  co_return *choice;
}

// Writes the regular file to the same path as a full download but adds no record, so
// downloadFontFamily can later reuse the file while the family stays out of the downloaded list.
// Standard exceptions are logged and answered with false.
core::Task<bool> FontDownloader::loadFontPreview(std::string family) {
  if (store_.isFontFamilyLoaded(family)) co_return true;
  try {
    const fs::path regular = store_.downloadedFontFilePath(family, FontStyleKey::regular);
    if (!fs::exists(regular)) {
      auto bytes = co_await fetchFontStyleFile(family, FontStyleKey::regular);
      if (!bytes || !sniffFontFile(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size())) co_return false;
      co_await core::onWorker([regular, b = std::move(*bytes)] { core::replaceFileDurably(regular, b, 0644); });
    }
    const auto file = co_await core::onWorker([regular] { return standaloneFontFile(regular); });
    // The file is registered under the catalogue's family name, and the family is noted as a
    // preview only after that, so a registration that throws leaves no such note.
    registerFontFileAs(file, family);
    store_.addPreviewFamily(family);
    co_return true;
  } catch (const std::exception& e) {
    fontConsoleLine("Preview load failed for " + family + ": " + e.what());
    co_return false;
  }
}

// ---- preview queue

FontPreviewLoadQueue::FontPreviewLoadQueue(Loader loader, IsLoaded isLoaded)
    : loader_(std::move(loader)), isLoaded_(std::move(isLoaded)) {}

// A load may still be suspended in the loader. It shares this flag and reads it on waking, so it
// stops before touching the destroyed queue.
FontPreviewLoadQueue::~FontPreviewLoadQueue() { *alive_ = false; }

// The callback may run before this returns, for a remembered answer or a loaded family. Otherwise
// the request replaces one still waiting for the same family, whose callback is dropped uncalled,
// and becomes the newest. If the family is already loading, the request waits for runLoad to
// answer it.
void FontPreviewLoadQueue::request(const std::string& family, std::function<void(bool)> callback) {
  if (auto it = results_.find(family); it != results_.end()) {
    callback(it->second);
    return;
  }
  if (isLoaded_ && isLoaded_(family)) {
    results_[family] = true;
    callback(true);
    return;
  }
  removeFontFamilyEntry(family);
  pending_.emplace_back(family, std::move(callback));
  if (!running_.count(family)) pump();
}

// Only waiting requests are dropped. A load already running goes on, and its callback is still
// called.
void FontPreviewLoadQueue::removeFontFamilyEntry(const std::string& family) {
  std::erase_if(pending_, [&](const auto& p) { return p.first == family; });
}

void FontPreviewLoadQueue::pump() {
  while (static_cast<int>(running_.size()) < kConcurrency) {
    // The newest waiting request whose family is not loading already.
    auto it = std::find_if(pending_.rbegin(), pending_.rend(), [&](const auto& p) { return !running_.count(p.first); });
    if (it == pending_.rend()) return;
    auto entry = std::move(*it);
    // A reverse iterator's base() is one place further on, so it is advanced first. With A, B, C
    // waiting and C found, next(it).base() points at C itself.
    pending_.erase(std::next(it).base());
    // The family is marked before the spawn, so the loop condition counts it and the search skips
    // it however late the load starts.
    running_.insert(entry.first);
    core::spawn(runLoad(entry.first, std::move(entry.second)), "font preview", "ui");
  }
}

core::Task<void> FontPreviewLoadQueue::runLoad(std::string family, std::function<void(bool)> callback) {
  // This copy keeps the flag readable after the queue is gone; alive_ itself could no longer be
  // read then.
  auto alive = alive_;
  bool answer = false;
  try {
    answer = co_await loader_(family);
  } catch (...) {
    answer = false;
  }
  if (!*alive) co_return;
  // The place is freed and the answer stored before the callback runs, so a callback that requests
  // the same family again is answered at once.
  running_.erase(family);
  results_[family] = answer;
  callback(answer);
  // A request for the same family that waited behind this load gets the same answer.
  auto waiting = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == family; });
  // One lookup is enough, since request keeps at most one waiting entry per family. The callback
  // is moved out before its entry is erased.
  if (waiting != pending_.end()) {
    auto cb = std::move(waiting->second);
    pending_.erase(waiting);
    cb(answer);
  }
  pump();
}

}  // namespace qzv::styles
