// The one-time repairs of the library started with the home screen.
#include "shell/startup_sweeps.h"

#include "chordpro/meta_directives.h"
#include "cloud/sheets/sheet_attachment.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/timeout.h"
#include "core/worker.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "database/sqlite.h"
#include "diagnostics/file_io.h"
#include "diagnostics/log.h"
#include "library/save_plan.h"
#include "library/song_payload.h"
#include "library/song_rows.h"
#include "settings/persisted_flag.h"

namespace qzv::shell {

namespace {

core::Task<bool> markerSet(database::LibraryDatabase& database, const char* key) {
  const auto value = co_await database::AppMetaDao(database).getValue(key);
  co_return value && *value == "1";
}

core::Task<std::vector<std::pair<std::string, std::optional<std::string>>>> idRows(database::LibraryDatabase& database,
                                                                                  std::string sql,
                                                                                  std::string column) {
  co_return co_await database.run([sql, column](database::Connection& c) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const auto& row : c.query(sql)) {
      const auto* id = row.find("id");
      if (!id || id->isNull()) continue;
      std::optional<std::string> value;
      if (!column.empty()) {
        if (const auto* v = row.find(column); v && v->isText()) value = v->text();
      }
      out.emplace_back(id->isText() ? id->text() : id->toString(), std::move(value));
    }
    return out;
  });
}

bool namesArtist(const std::string& text) {
  const auto directives = chordpro::readMetaDirectives(text);
  for (const char* name : {"artist", "a", "composer", "author"}) {
    for (const auto& [key, value] : directives) {
      if (key != name) continue;
      // The first present wins.
      return value.find_first_not_of(" \t\r\n") != std::string::npos;
    }
  }
  return false;
}

}  // namespace

core::Task<std::optional<SweepUser>> signedInUserForSweep() {
  auto& settled = cloud::authSettledProvider();
  if (!settled.state()) {
    core::Completer<bool> resolved;
    auto watch = settled.watch([resolved](const bool& on) mutable {
      if (on && !resolved.isCompleted()) resolved.complete(true);
    });
    bool ok = false;
    try {
      ok = co_await core::withTimeout(resolved.future(), std::chrono::seconds(10));
    } catch (const core::TimeoutException&) {
    }
    watch.disconnect();
    if (!ok && !settled.state()) co_return std::nullopt;
  }
  const auto& user = cloud::currentUserProvider().state();
  co_return SweepUser{user ? std::optional<std::string>(user->id) : std::nullopt};
}

core::Task<HealCounts> healArtistDirectives(database::LibraryDatabase& database, bool stripFieldDirectives,
                                            SweepUserLookup lookup) {
  HealCounts counts;
  const auto candidates = co_await idRows(
      database,
      "SELECT id FROM songs WHERE deleted_at IS NULL   AND (artist IS NULL OR artist = '')   AND chordpro_text IS "
      "NOT NULL AND length(chordpro_text) > 0",
      "");
  if (candidates.empty()) co_return counts;
  library::SongsDao songs(database);
  std::optional<std::optional<SweepUser>> user;  // looked up once, when an owned song needs it
  for (const auto& [id, unused] : candidates) {
    const auto row = co_await songs.findById(id);
    if (!row || !row->chordproText || row->chordproText->empty()) continue;
    if (!namesArtist(*row->chordproText)) continue;
    const auto plan = library::planChordProSave(*row, *row->chordproText, stripFieldDirectives);
    if (!plan.needsWrite) continue;
    std::optional<std::string> account;
    if (row->ownerId) {
      if (!user) user = co_await lookup();
      if (!*user) {
        ++counts.left;  // the session could not be resolved
        continue;
      }
      account = (*user)->id;
    }
    if (library::isSongOwnedByOther(*row, account)) {
      ++counts.left;
      continue;
    }
    for (auto& write : library::songRowWrites(plan)) co_await songs.storeRowWrite(std::move(write));
    // The copies held by bands are republished by the band sharing once it is part of the program.
    ++counts.rewritten;
  }
  co_return counts;
}

core::Task<void> runArtistDirectiveHealSweep(database::LibraryDatabase& database, SweepUserLookup lookup) {
  if (co_await markerSet(database, kArtistHealMarker)) co_return;
  try {
    const bool strip = co_await core::Container::global()
                           .get<settings::PersistedFlags>()
                           .flag(settings::flagkeys::kAutoremoveFieldDirectives)
                           .loaded();
    const auto counts = co_await healArtistDirectives(database, strip, std::move(lookup));
    if (counts.rewritten == 0 && counts.left == 0) {
      co_await database::writeAppMeta(database, kArtistHealMarker, "1");
      co_return;
    }
    diagnostics::logBasic("artist_heal", "directive heal sweep rewrote " + std::to_string(counts.rewritten) +
                                             " song(s), left " + std::to_string(counts.left));
  } catch (...) {
    diagnostics::logToChannel("artist_heal", "directive heal sweep failed", std::current_exception());
  }
}

core::Task<int> flattenStoredSheetAnnotations(database::LibraryDatabase& database, SheetFlattener flatten) {
  int count = 0;
  if (!flatten) co_return count;
  const auto rows = co_await idRows(database,
                                    "SELECT id, attachment_json FROM songs WHERE song_content_kind = 'sheet'   AND "
                                    "deleted_at IS NULL   AND attachment_json IS NOT NULL",
                                    "attachment_json");
  library::SongsDao songs(database);
  for (const auto& [id, json] : rows) {
    const auto pointer = cloud::SheetAttachment::parsePointer(json);
    if (!pointer || !pointer->isPdf()) continue;
    const auto file = cloud::SheetAttachment::localFile(*pointer);
    if (!file) continue;
    std::optional<std::string> bytes;
    try {
      bytes = co_await core::onWorker([path = *file] { return diagnostics::fileio::readAll(path); });
    } catch (...) {
      continue;  // an unreadable file is skipped
    }
    auto flattened = co_await core::onWorker([flatten, pdf = std::move(*bytes)] { return flatten(pdf); });
    if (!flattened) continue;
    co_await core::onWorker([path = *file, data = *flattened] { diagnostics::fileio::replaceAtomically(path, data); });
    cloud::SheetPointer next = *pointer;
    next.sha256 = library::sha256Hex(*flattened);
    next.bytes = static_cast<std::int64_t>(flattened->size());
    next.remote.reset();
    // An unread "remote" value goes too: the sheet counts as not uploaded.
    std::vector<core::UnreadJsonValues::Entry> kept;
    for (const auto& entry : next.unreadValues)
      if (entry.first != "remote") kept.push_back(entry);
    next.unreadValues = core::UnreadJsonValues(std::move(kept));
    library::SongRowWrite write;
    write.values.id = id;
    write.values.attachmentJson = next.toJsonText();
    write.stamp = false;
    write.origin = "system";
    co_await songs.storeRowWrite(std::move(write));
    ++count;
  }
  co_return count;
}

core::Task<void> runSheetAnnotationFlattenSweep(database::LibraryDatabase& database, SheetFlattener flatten) {
  if (co_await markerSet(database, kFlattenSweepMarker)) co_return;
  try {
    const int count = co_await flattenStoredSheetAnnotations(database, std::move(flatten));
    co_await database::writeAppMeta(database, kFlattenSweepMarker, "1");
    // Rewritten sheets carry no remote copy, so the sheet upload of the sync takes them again.
    if (count > 0) diagnostics::logBasic("sheet_annot", "flatten sweep baked " + std::to_string(count) + " sheet(s)");
  } catch (...) {
    diagnostics::logToChannel("sheet_annot", "annotation flatten sweep failed", std::current_exception());
  }
}

core::Task<void> removeManualShotRows(database::LibraryDatabase& database) {
  co_await database.transaction([](database::Connection& db) {
    for (const char* table : {"setlist_print_layouts", "setlist_songs", "setlists", "song_tags", "tags", "songs",
                              "band_members", "bands", "dmx_scenes", "dmx_fixtures", "artists"}) {
      db.exec(std::string("DELETE FROM ") + table + " WHERE id LIKE 'manual-shot-%'");
    }
    db.exec("DELETE FROM sync_change_logs WHERE record_id LIKE 'manual-shot-%'");
    db.exec("DELETE FROM sync_dead_letter WHERE record_id LIKE 'manual-shot-%'");
  });
}

void removeManualShotRowsOnce(database::LibraryDatabase& database) {
  static bool done = false;
  if (done) return;
  done = true;
  core::spawn(
      [](database::LibraryDatabase& db) -> core::Task<void> {
        try {
          co_await removeManualShotRows(db);
        } catch (...) {
          diagnostics::logToChannel("seed", "seed residue cleanup failed", std::current_exception());
        }
      }(database),
      "remove manual screenshot rows", "seed");
}

}  // namespace qzv::shell
