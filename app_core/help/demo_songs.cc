// The demo-song download and import.
#include "help/demo_songs.h"

#include <glib.h>

#include "cloud/backend/timeout_http_client.h"
#include "core/clock.h"
#include "core/container.h"
#include "core/json/tolerant_json.h"
#include "core/utf16.h"
#include "core/uuid.h"
#include "database/date_time.h"
#include "database/library_database.h"
#include "diagnostics/log.h"
#include "help/about_info.h"
#include "import_export/import_run.h"
#include "library/song_rows.h"

namespace qzv::help {

namespace {

// Fetches a JSON manifest and the song files it lists, then inserts the songs that the library
// lacks. The network work comes first and gathers a list of candidates in memory; the database
// work follows in a single transaction, so no transaction stays open while a server is slow. A
// manifest or database failure ends the run, while a failure in one song drops just that song. The
// notifier's state does double duty: observers see it, and it keeps a second run from starting.
struct Candidate {
  std::string title, artist, id;
  database::SongsCompanion values;
};

// The url is taken by value so that it lives in the coroutine frame across the suspension; the
// client is a local for the same reason.
core::Task<cloud::HttpResponse> get(std::string url) {
  cloud::TimeoutHttpClient http(std::chrono::seconds(10), cloud::TimeoutHttpClient::kBodyStallTimeout, core::clock(),
                                cloud::TimeoutHttpClient::Transport::webSession);
  cloud::HttpRequest request;
  request.url = std::move(url);
  // 4 << 20 is 4194304 bytes. The limit applies to the manifest and to each song file alike, since
  // both come through here.
  request.maxBodyBytes = 4 << 20;
  co_return co_await http.fetch(std::move(request));
}

std::string sha256Hex(const std::string& bytes) {
  // GLib returns a newly allocated string of lower-case hexadecimal digits, so it is copied and
  // then released with g_free.
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

// The manifest's text in its declared character set (UTF-8 when it declares none).
std::string manifestText(const cloud::HttpResponse& response) {
  const std::string type = response.header("content-type");
  const auto at = type.find("charset=");
  if (at == std::string::npos) return response.body;
  // "charset=" has 8 characters. For the header text/plain; charset="iso-8859-1"; a=b this leaves
  // "iso-8859-1"; a=b, the next line cuts at the semicolon, and the one after takes off the
  // quotes.
  std::string charset = type.substr(at + 8);
  if (auto end = charset.find(';'); end != std::string::npos) charset.resize(end);
  if (!charset.empty() && charset.front() == '"') charset = charset.substr(1, charset.size() - 2);
  if (g_ascii_strcasecmp(charset.c_str(), "utf-8") == 0 || charset.empty()) return response.body;
  gsize written = 0;
  gchar* converted = g_convert(response.body.data(), static_cast<gssize>(response.body.size()), "UTF-8", charset.c_str(),
                               nullptr, &written, nullptr);
  if (!converted) throw core::StateError("demo manifest: cannot decode " + charset);
  // Built from the reported length, not up to the first zero byte, so a zero byte in the text does
  // not cut it short.
  std::string out(converted, written);
  g_free(converted);
  return out;
}

}  // namespace

std::shared_ptr<DemoSongsNotifier> DemoSongsNotifier::create(core::Container&) {
  return std::make_shared<DemoSongsNotifier>(websiteUrl(makerWebsiteHost()));
}

DemoSongsNotifier::DemoSongsNotifier(std::string website) : website_(std::move(website)) {}

core::Task<std::optional<DemoImportResult>> DemoSongsNotifier::download() {
  // No suspension lies between this check and the change of state, so a second call on the same
  // thread cannot slip in. It returns before the guard exists and so leaves the running download's
  // state alone.
  if (downloading()) co_return std::nullopt;
  set(DemoDownloadState::downloading);
  // Sets the failed state on each way out that has not marked itself done, exceptions included.
  // The early returns below therefore need no state change of their own.
  struct FailUnlessDone {
    DemoSongsNotifier& n;
    bool done = false;
    ~FailUnlessDone() {
      if (!done) n.set(DemoDownloadState::failed);
    }
  } guard{*this};
  nlohmann::json songs = nlohmann::json::array();
  try {
    const auto response = co_await get(website_ + kDemoManifestPath);
    if (response.status != 200) throw core::StateError("HTTP " + std::to_string(response.status));
    const auto manifest = core::parseOutsidePlainJson(manifestText(response));
    if (manifest.is_discarded() || !manifest.is_object()) throw core::StateError("demo manifest is not a JSON object");
    // A missing or null "songs" counts as an empty list: the run goes on and finishes with 0
    // imported and 0 skipped.
    if (auto it = manifest.find("songs"); it != manifest.end() && !it->is_null()) {
      if (!it->is_array()) throw core::StateError("demo manifest: \"songs\" is not a list");
      songs = *it;
    }
  } catch (const std::exception& e) {
    diagnostics::logWarning("help", "demo songs manifest failed", std::current_exception());
    co_return std::nullopt;
  }
  std::vector<Candidate> candidates;
  for (const auto& element : songs) {
    // The try block is inside the loop so that one bad song does not stop the others. Songs
    // dropped here do not count as skipped; that number is for songs the library already holds.
    try {
      if (!element.is_object()) continue;
      auto file = element.find("file");
      if (file == element.end() || !file->is_string()) continue;
      const std::string name = file->get<std::string>();
      const auto response = co_await get(website_ + kDemoSongsPath + name);
      if (response.status != 200) continue;
      if (auto digest = element.find("sha256"); digest != element.end() && !digest->is_null()) {
        // Compared exactly with the lower-case hexadecimal digest.
        if (!digest->is_string() || digest->get<std::string>() != sha256Hex(response.body)) continue;
      }
      if (!core::isValidUtf8(response.body)) continue;
      Candidate c;
      c.values = import_export::songCompanionFromChordPro(response.body, name);
      // The id is kept beside the values because the values are moved into the insert, and the
      // result still needs the id afterwards.
      c.id = core::newUuid();
      c.values.id = c.id;
      c.title = c.values.title.value().value_or("");
      c.artist = c.values.artist.value().value_or("");
      candidates.push_back(std::move(c));
    } catch (const std::exception& e) {
      diagnostics::logWarning("help", "demo song skipped", std::current_exception());
    }
  }
  std::optional<DemoImportResult> result;
  try {
    // Taken once, so the rows of one import are all inserted with the same time.
    const auto now = database::DateTime::now();
    auto& db = core::Container::global().get<database::LibraryDatabase>();
    result = co_await db.transaction([candidates = std::move(candidates), now](database::Connection& c) mutable {
      DemoImportResult r;
      for (auto& candidate : candidates) {
        // Rows with deleted_at set do not match, so a song the user deleted is imported again.
        // Rows inserted earlier in this transaction do match: of two entries with the same title
        // and artist, the first is imported and the second is skipped.
        const auto rows = c.query("SELECT 1 FROM songs WHERE deleted_at IS NULL AND title = ? AND artist = ? LIMIT 1",
                                  {database::SqlValue(candidate.title), database::SqlValue(candidate.artist)});
        if (!rows.empty()) {
          ++r.skipped;
          continue;
        }
        library::SongsDao::insertSongRowOn(c, std::move(candidate.values), now);
        ++r.imported;
        if (!r.firstNewSongId) r.firstNewSongId = candidate.id;
      }
      return r;
    });
  } catch (const std::exception& e) {
    diagnostics::logWarning("help", "demo songs import failed", std::current_exception());
    co_return std::nullopt;
  }
  // Must be set before the coroutine returns, or the guard's destructor would replace the finished
  // state with the failed one.
  guard.done = true;
  set(DemoDownloadState::finished);
  co_return result;
}

}  // namespace qzv::help
