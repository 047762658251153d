// The built-in chord library.
#include "maintenance/chord_seed.h"
#include "maintenance/library_maintenance.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "chordpro/music/chord_theory.h"
#include "chords/chord_records.h"
#include "chords/chords_dao.h"
#include "core/clock.h"
#include "core/container.h"
#include "core/lifecycle_steps.h"
#include "core/json/tolerant_json.h"
#include "core/worker.h"
#include "database/change_log.h"
#include "database/date_time.h"
#include "database/conditions.h"
#include "database/writes.h"
#include "diagnostics/log.h"

namespace qzv::maintenance {

using database::Connection;
using Json = nlohmann::json;

namespace {

// Turns the JSON chord seed into chord and fingering rows, stores them, and moves fingerings kept
// under older ids to the ids computed now. The startup step spawns seedChordLibraryIfNeeded, which
// compares the version stored in the app metadata with kChordSeedVersion and calls
// seedChordLibrary when it is missing or lower. That remaps old ids first, then inserts, then
// records the version, and this order matters: the version must not advance before the rows are
// in. ChordSeedPhaseNotifier carries the progress to whoever watches it. Bad seed data surfaces as
// ChordSeedError.
std::vector<int> intList(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_array()) throw ChordSeedError(std::string("seed entry without a list \"") + key + "\"");
  std::vector<int> out;
  for (const auto& v : *it) {
    if (!v.is_number_integer()) throw ChordSeedError(std::string("seed list \"") + key + "\" holds a non-integer");
    out.push_back(v.get<int>());
  }
  return out;
}

std::string text(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) throw ChordSeedError(std::string("seed entry without a text \"") + key + "\"");
  return it->get<std::string>();
}

// A missing key and an explicit null both mean no value; a value of another type is an error
// rather than a silent default.
std::optional<int> optionalInt(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) throw ChordSeedError(std::string("seed value \"") + key + "\" is not an integer");
  return it->get<int>();
}

// The seeded shapes that are not their chord's first, by id.
std::vector<std::pair<std::string, int>> placesOf(const ChordSeedRows& rows) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& f : rows.fingerings) {
    // Place 0 is left out because insertSeedChords looks for rows that still stand at 0, and
    // setting 0 to 0 would change nothing.
    const auto place = f.sortOrder.value().value_or(0);
    if (place > 0) out.emplace_back(f.id.value().value_or(std::string()), static_cast<int>(place));
  }
  return out;
}

// The table name is taken by value so that it lives in the coroutine's frame across the
// suspension. Rows marked as deleted do not count, so a table holding nothing else looks empty.
core::Task<bool> hasLiveRow(database::LibraryDatabase& database, std::string table) {
  co_return co_await database.run([table](Connection& c) {
    // An identifier cannot be bound as a parameter, so the name is quoted into the statement.
    return c.queryValue("SELECT 1 FROM " + database::quoteIdentifier(table) + " WHERE deleted_at IS NULL LIMIT 1")
        .has_value();
  });
}

}  // namespace

// One faulty entry throws and discards the whole result, so callers do not get a partly parsed
// seed.
ChordSeedRows parseSeedChords(std::string_view json) {
  const Json entries = core::parseOutsidePlainJson(json);
  if (!entries.is_array()) throw ChordSeedError("the chord seed is not a JSON list");
  ChordSeedRows rows;
  // The seed has one entry per shape, so a chord id can come up many times; the chord row is made
  // at its first appearance.
  std::set<std::string, std::less<>> chordIds;
  // A shape's place among the seeded shapes of its chord on its instrument and tuning: the seed
  // lists each chord's standard shape first.
  std::map<std::string, int, std::less<>> places;
  for (const Json& entry : entries) {
    if (!entry.is_object()) throw ChordSeedError("a chord seed entry is not an object");
    const std::string chordId = text(entry, "chordId");
    // The first underscore separates root from quality: "C_maj7" gives "C" and "maj7". Later
    // underscores stay in the quality.
    const std::size_t split = chordId.find('_');
    if (split == std::string::npos) throw ChordSeedError("seed chord id without root and quality: " + chordId);
    const std::string root = chordId.substr(0, split);
    const std::string quality = chordId.substr(split + 1);
    if (chordIds.insert(chordId).second) {
      rows.chords.push_back(database::newChordValues(chordId, root, quality,
                                                     chordpro::chordSuffixForQuality(root, quality),
                                                     Json(chordpro::chordNoteNames(root, quality)).dump()));
    }
    chords::ChordVoicing v;
    v.chordId = chordId;
    v.frets = intList(entry, "positions");
    v.fingers = intList(entry, "fingers");
    v.baseFret = optionalInt(entry, "baseFret").value_or(1);
    // A barre may be absent or null, but one that is present must list its strings; its fret
    // remains optional.
    if (const auto barre = entry.find("barre"); barre != entry.end() && !barre->is_null()) {
      if (!barre->is_object()) throw ChordSeedError("seed value \"barre\" is not an object");
      v.barreStrings = intList(*barre, "strings");
      v.barreFret = optionalInt(*barre, "fret");
    }
    if (const auto bass = entry.find("bassNote"); bass != entry.end() && !bass->is_null()) {
      if (!bass->is_string()) throw ChordSeedError("seed value \"bassNote\" is not a text");
      v.bassNote = bass->get<std::string>();
    }
    v.instrument = chords::instrumentFromStoredName(text(entry, "instrument"));
    v.tuningId = text(entry, "tuningId");
    // The map starts a new key at 0 and the increment comes after the read, so three shapes of one
    // chord on the same instrument and tuning get 0, 1 and 2 in seed order. Another tuning starts
    // again at 0.
    v.sortOrder = places[v.chordId + "|" + std::string(chordpro::chordInstrumentName(v.instrument)) + "|" + v.tuningId]++;
    // The id is computed from the shape's own fields, without its place, so reordering the seed
    // leaves ids alone. remapSeedFingeringIds must pass the same fields in the same roles, or
    // stored and seeded rows would no longer meet under one id.
    v.id = chords::seededRowId(v.chordId, chordpro::chordInstrumentName(v.instrument), v.tuningId, v.frets, v.fingers,
                               v.baseFret, v.barreStrings, v.barreFret, v.bassNote);
    rows.fingerings.push_back(chords::fingeringRowValues(v));
  }
  return rows;
}

// Both tables need a live row: chords without fingerings, as an interrupted insert can leave them,
// still count as unseeded.
core::Task<bool> isChordLibrarySeeded(database::LibraryDatabase& database) {
  if (!co_await hasLiveRow(database, "chords")) co_return false;
  co_return co_await hasLiveRow(database, "chord_fingerings");
}

namespace {
// The decimal number of the whole text, or none.
std::optional<int> decimal(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  int value = 0;
  const char* end = text->data() + text->size();
  const auto [last, error] = std::from_chars(text->data(), end, value);
  // The number must fill the text: "3" is read as 3, while an empty text, "3 ", "3a" and a value
  // too large for int give none.
  if (error != std::errc() || last != end) return std::nullopt;
  return value;
}
}  // namespace

// Falls back on the rows when no readable version is stored: a library that already has chords and
// fingerings counts as version 1, an empty one as 0. Both are below 3, so seedChordLibrary runs
// the id remap for them.
core::Task<int> storedChordSeedVersion(database::LibraryDatabase& database) {
  const auto stored = co_await database::AppMetaDao(database).getValue(std::string(kChordSeedVersionKey));
  if (const auto version = decimal(stored)) co_return *version;
  co_return (co_await isChordLibrarySeeded(database)) ? 1 : 0;
}

core::Task<void> insertSeedChords(database::LibraryDatabase& database, std::filesystem::path asset) {
  // The file is read and parsed on a worker because the seed may be large. A ChordSeedError thrown
  // there comes before the first insert, leaving the tables untouched.
  ChordSeedRows rows = co_await core::onWorker([asset] {
    std::ifstream in(asset, std::ios::binary);
    if (!in) throw ChordSeedError("cannot read the chord seed " + asset.string());
    std::ostringstream text;
    text << in.rdbuf();
    return parseSeedChords(text.str());
  });
  chords::ChordsDao dao(database);
  // Chords go in before the fingerings that name them by chord id. Rows already present are
  // ignored, so this can run again after a failure part way.
  co_await dao.insertChordsOrIgnore(rows.chords);
  // Writing in slices keeps a single insert from holding the database for the whole seed. With
  // slices of 500, for example, 1,200 rows would go in as 500, 500 and 200, with a pause after the
  // first two.
  for (std::size_t start = 0; start < rows.fingerings.size(); start += kSeedSliceRows) {
    const std::size_t end = std::min(rows.fingerings.size(), start + kSeedSliceRows);
    co_await dao.insertFingeringsOrIgnore({rows.fingerings.begin() + static_cast<std::ptrdiff_t>(start),
                                           rows.fingerings.begin() + static_cast<std::ptrdiff_t>(end)});
    if (end < rows.fingerings.size()) co_await core::sleepFor(core::Clock::Duration::zero());
  }
  // Shapes seeded before they carried their places (all at 0) take them; a shape the user moved
  // or made keeps its own.
  co_await database.run([places = placesOf(rows)](Connection& c) {
    for (const auto& [id, place] : places) {
      c.execute("UPDATE chord_fingerings SET sort_order = ? WHERE id = ? AND sort_order = 0 AND is_user_created = 0",
                {database::SqlValue(static_cast<std::int64_t>(place)), database::SqlValue(id)});
    }
  });
  // These are the counts parsed from the seed, including rows ignored because they were already
  // there.
  diagnostics::logBasic("chord_seed", "inserted",
                        {{"chords", static_cast<std::int64_t>(rows.chords.size())},
                         {"fingerings", static_cast<std::int64_t>(rows.fingerings.size())}});
}

core::Task<void> seedChordLibrary(database::LibraryDatabase& database, std::filesystem::path asset,
                                  bool recordVersion) {
  // Without version keeping, the presence of live rows alone decides, and neither the version nor
  // the id remap is touched.
  if (!recordVersion) {
    if (co_await isChordLibrarySeeded(database)) {
      diagnostics::logAdvanced("chord_seed", "skip_seeded");
      co_return;
    }
    co_await insertSeedChords(database, asset);
    co_return;
  }
  const int version = co_await storedChordSeedVersion(database);
  // A stored version above the current one also stops here, so an older build does not write its
  // lower number over it.
  if (version >= kChordSeedVersion) {
    diagnostics::logAdvanced("chord_seed", "skip_up_to_date", {{"v", static_cast<std::int64_t>(version)}});
    co_return;
  }
  // The ids move before the seed goes in: a seeded row under the new id would block the move.
  if (version < 3) co_await remapSeedFingeringIds(database);
  co_await insertSeedChords(database, asset);
  // Written last: if the remap or the insert throws, the old version stays and the next run
  // repeats both. Repeating is harmless, since rows already under their new id are skipped and
  // existing rows are ignored.
  co_await database.run([](Connection& c) {
    database::AppMetaCompanion meta;
    meta.key = std::string(kChordSeedVersionKey);
    meta.value = std::to_string(kChordSeedVersion);
    database::upsert(c, meta);
  });
  diagnostics::logBasic("chord_seed", "version_advanced",
                        {{"from", static_cast<std::int64_t>(version)}, {"to", static_cast<std::int64_t>(kChordSeedVersion)}});
}

// Returns the rewritten settings, or none when there is nothing to write, be it that the text is
// absent, unreadable, without assignments or free of moved ids. Callers can therefore treat any
// result as a real change to store and log.
std::optional<std::string> remapFingeringAssignments(const std::optional<std::string>& displaySettings,
                                                     const std::map<std::string, std::string, std::less<>>& newIds) {
  if (!displaySettings || displaySettings->empty()) return std::nullopt;
  auto settings = core::parseOutsideJson(*displaySettings);
  if (settings.is_discarded() || !settings.is_object()) return std::nullopt;
  // This iterator points into settings itself, so assigning through it later replaces just this
  // object and the other settings are written out as they were.
  const auto assignments = settings.find("chordFingeringAssignments");
  if (assignments == settings.end() || !assignments->is_object()) return std::nullopt;
  core::Json remapped = core::Json::object();
  bool changed = false;
  for (const auto& [key, value] : assignments->items()) {
    if (!value.is_string()) continue;
    const auto found = newIds.find(value.get<std::string>());
    // An id that did not move is kept. With "old1" mapped to "new1", {"C":"old1","G":"x"} becomes
    // {"C":"new1","G":"x"}; if both ids were unknown, changed would stay false and none be
    // returned.
    if (found == newIds.end()) {
      remapped[key] = value;
    } else {
      remapped[key] = found->second;
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  *assignments = std::move(remapped);
  return settings.dump();
}

namespace {

// Counts the rows actually rewritten, not those looked at, and is carried out of the transaction
// for the log.
struct RemapCounts {
  std::int64_t songs = 0;
  std::int64_t bandSongPrefs = 0;
};

// Writes one row's display settings with its outbox entry, inside the caller's transaction.
template <class Values>
void writeRemappedSettings(Connection& c, const char* table, Values values) {
  const std::string id = values.id.value().value_or("");
  // The payload and the list of changed fields both come from the values being written, so the
  // outbox entry describes the same change as the row.
  const std::string payload = database::changePayload(values);
  // The comparison goes through string_view because == on two char pointers would compare
  // addresses, not text.
  database::OutboxEntry entry{table, id, table == std::string_view("songs") ? "update" : "upsert", payload,
                              database::changedFieldNames(payload), "user"};
  auto write = [&values](Connection& db) {
    // Songs are updated by id since their companion holds just a few columns. The other type is
    // upserted, so its caller must fill in the whole row. The id has to be set, as it is
    // dereferenced here.
    if constexpr (std::is_same_v<Values, database::SongsCompanion>) {
      database::update(db, values, database::Where::equals("id", database::SqlValue(*values.id.value())));
    } else {
      database::upsert(db, values);
    }
  };
  database::ChangeLogDao::runLogged(entry, write, c);
}

}  // namespace

// Gives built-in fingerings the ids that the seed would give them, then makes favourites and
// display settings follow. New ids are worked out first, outside the transaction, so it opens only
// when something has to move.
core::Task<void> remapSeedFingeringIds(database::LibraryDatabase& database) {
  const auto rows = co_await database.run([](Connection& c) {
    return database::select<database::ChordFingeringsTableData>(c, database::conditions::builtInFingerings(), "rowid");
  });
  // The pairs drive the SQL updates in row order; the map holds the same moves for lookup while
  // settings are rewritten.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::map<std::string, std::string, std::less<>> newIds;
  for (const auto& row : rows) {
    try {
      const auto frets = chords::intListFromJson(row.positions);
      const auto fingers = chords::intListFromJson(row.fingers);
      std::optional<std::vector<int>> barre;
      if (row.barreStrings) barre = chords::intListFromJson(*row.barreStrings);
      const std::optional<int> barreFret =
          row.barreFret ? std::optional<int>(static_cast<int>(*row.barreFret)) : std::nullopt;
      // Uses the same function as parseSeedChords, so a stored shape lands on its seed id. The
      // insert that follows then finds it and ignores the seed's copy instead of adding a second
      // one.
      const std::string id = chords::seededRowId(row.chordId, row.instrument, row.tuningId, frets, fingers,
                                                 static_cast<int>(row.baseFret), barre, barreFret, row.bassNote);
      // Rows already under the right id are left out, which makes a second run end at the empty
      // check below.
      if (id != row.id) {
        pairs.emplace_back(row.id, id);
        newIds.emplace(row.id, id);
      }
    } catch (const chords::ChordDataError&) {
      // A row this version cannot read keeps its id; nothing points to it by a new one.
      diagnostics::logWarning("chord_seed", "remap skipped an unreadable fingering", std::current_exception(),
                              {{"fingering_id", row.id}});
    }
  }
  if (pairs.empty()) {
    diagnostics::logBasic("chord_seed", "remap_v3_noop", {{"rows", static_cast<std::int64_t>(rows.size())}});
    co_return;
  }
  // The clock belongs to the main thread: the time is taken before the transaction runs.
  const std::int64_t now = database::DateTime::now().unixSeconds();
  // Ids, favourites and settings change in one transaction. If a later step failed after the ids
  // had been committed on their own, favourites and settings would point to fingerings that no
  // longer exist.
  const auto counts = co_await database.transaction([pairs, newIds, now](Connection& c) {
    for (const auto& [from, to] : pairs) {
      c.execute("UPDATE chord_fingerings SET id = ? WHERE id = ?", {database::SqlValue(to), database::SqlValue(from)});
      // Favourites are marked pending along with their new id, as the rewritten songs and
      // preferences are, because their stored content has changed too.
      c.execute("UPDATE fingering_favorites SET fingering_id = ?, sync_status = 'pending', updated_at = ? "
                "WHERE fingering_id = ?",
                {database::SqlValue(to), database::SqlValue(now), database::SqlValue(from)});
    }
    RemapCounts counts;
    for (const auto& song : database::select<database::Song>(c, database::conditions::withDisplaySettings())) {
      if (auto text = remapFingeringAssignments(song.displaySettings, newIds)) {
        // Just the id, the settings and the sync status are set, so the update leaves the song's
        // other columns alone.
        writeRemappedSettings(c, "songs",
                              database::SongsCompanion{.syncStatus = std::string("pending"),
                                                       .id = song.id,
                                                       .displaySettings = std::move(*text)});
        ++counts.songs;
      }
    }
    for (const auto& pref :
         database::select<database::BandSongPref>(c, database::conditions::withDisplaySettings())) {
      if (auto text = remapFingeringAssignments(pref.displaySettings, newIds)) {
        // The row's other values are copied over because this write is an upsert; its own
        // timestamps are kept rather than replaced by the present time.
        writeRemappedSettings(c, "band_song_prefs",
                              database::BandSongPrefsCompanion{.createdAt = pref.createdAt,
                                                               .updatedAt = pref.updatedAt,
                                                               .ownerId = pref.ownerId,
                                                               .syncStatus = std::string("pending"),
                                                               .id = pref.id,
                                                               .bandId = pref.bandId,
                                                               .songId = pref.songId,
                                                               .displaySettings = std::move(*text)});
        ++counts.bandSongPrefs;
      }
    }
    return counts;
  });
  diagnostics::logBasic("chord_seed", "remap_v3",
                        {{"fingerings", static_cast<std::int64_t>(pairs.size())},
                         {"songs", counts.songs},
                         {"band_song_prefs", counts.bandSongPrefs}});
}

// Sets a separate flag beside the version key. As an upsert it can be repeated without adding a
// second row.
core::Task<void> markChordsSeeded(database::LibraryDatabase& database) {
  co_await database.run([](Connection& c) {
    database::AppMetaCompanion meta;
    meta.key = std::string("chords_seeded");
    meta.value = std::string("1");
    database::upsert(c, meta);
  });
}

// Runs the seeding flow and reports its phase. Unlike storedChordSeedVersion it does not look at
// the rows: a missing or unreadable version is enough to start the flow, and seedChordLibrary then
// decides what has to be done.
core::Task<void> seedChordLibraryIfNeeded(database::LibraryDatabase& database, std::filesystem::path asset,
                                          ChordSeedPhaseNotifier& phase) {
  try {
    const auto stored = co_await database::AppMetaDao(database).getValue(std::string(kChordSeedVersionKey));
    const auto version = decimal(stored);
    const bool needed = !version || *version < kChordSeedVersion;
    if (!needed) {
      phase.set(ChordSeedPhase::ready);
      co_return;
    }
    phase.set(ChordSeedPhase::seeding);
    co_await seedChordLibrary(database, asset);
    co_await markChordsSeeded(database);
  } catch (const std::exception&) {
    // The error is logged and goes no further. A failure before the version was recorded leaves it
    // behind, so the next start tries again.
    diagnostics::logToChannel("chord", "Chord seed failed", std::current_exception());
  }
  // Reached after success and after a caught failure alike, so nothing waiting for the ready phase
  // is held up by a seed that could not be loaded.
  phase.set(ChordSeedPhase::ready);
}

void registerStartupSteps(core::StartupSteps& startup, std::filesystem::path assetsPath) {
  setChordSeedAssetPath(assetsPath / kChordSeedAsset);
  startup.add({"seed the chord library", core::startup_order::chordSeed,
               [asset = assetsPath / kChordSeedAsset](core::StartupContext&) -> core::Task<void> {
                 auto& container = core::Container::global();
                 auto database = container.getShared<database::LibraryDatabase>();
                 auto phase = container.getShared<ChordSeedPhaseNotifier>();
                 // The database, the notifier and the path are passed as parameters rather than
                 // captured. The lambda is a temporary that ends with this statement, and a
                 // coroutine's captures would go with it, whereas its parameters live in the
                 // coroutine's frame. The shared pointers keep both objects alive until the flow
                 // ends.
                 core::spawn(
                     [](std::shared_ptr<database::LibraryDatabase> db, std::shared_ptr<ChordSeedPhaseNotifier> p,
                        std::filesystem::path path) -> core::Task<void> {
                       co_await seedChordLibraryIfNeeded(*db, path, *p);
                     }(database, phase, asset),
                     "initial chord seed flow", "chord");
                 // The step ends as soon as the flow is spawned, so startup does not wait for the
                 // chords to be stored.
                 co_return;
               }});
}

}  // namespace qzv::maintenance
