// The operations on display layouts.
#include "styles/display_layout_actions.h"

#include <glib.h>

#include <algorithm>

#include "core/container.h"
#include "core/errors.h"
#include "core/uuid.h"
#include "database/change_log.h"
#include "database/table_names.h"
#include "database/writes.h"
#include "styles/display_layouts.h"
#include "styles/display_layouts_dao.h"

namespace qzv::styles {

using chordpro::DisplaySettings;
using database::Connection;
using database::DateTime;
using database::DisplayLayout;
using database::DisplayLayoutsCompanion;
using database::SqlValue;
using database::Where;

namespace layouts = database::tables::display_layouts;

// Only ASCII whitespace is trimmed, and a name made of nothing else comes back empty, which the
// save and rename operations take as a reason to write nothing.
std::string cleanDisplayLayoutName(const std::string& name) {
  const auto begin = name.find_first_not_of(" \t\n\r\f\v");
  if (begin == std::string::npos) return "";
  const auto end = name.find_last_not_of(" \t\n\r\f\v");
  std::string trimmed = name.substr(begin, end - begin + 1);
  // The character functions below need valid UTF-8, so a name that fails the check is cut by bytes
  // instead.
  if (!g_utf8_validate(trimmed.c_str(), static_cast<gssize>(trimmed.size()), nullptr)) return trimmed.substr(0, kDisplayLayoutNameMax);
  // The limit counts characters: thirty two-byte letters take 60 bytes and still pass uncut.
  if (g_utf8_strlen(trimmed.c_str(), -1) <= kDisplayLayoutNameMax) return trimmed;
  // GLib returns a newly allocated string, so it is copied into `out` before being freed.
  gchar* cut = g_utf8_substring(trimmed.c_str(), 0, kDisplayLayoutNameMax);
  std::string out = cut;
  g_free(cut);
  return out;
}

// Both names are case-folded as Unicode and the folded copies compared, so "STAGE" equals "Stage".
// Surrounding spaces still count here, which is why callers clean the typed name first.
bool sameDisplayLayoutName(const std::string& a, const std::string& b) {
  gchar* fa = g_utf8_casefold(a.c_str(), -1);
  gchar* fb = g_utf8_casefold(b.c_str(), -1);
  const bool same = g_strcmp0(fa, fb) == 0;
  g_free(fa);
  g_free(fb);
  return same;
}

// The list order decides between equal layouts, since the first match is returned. Comparing
// encoded text covers each field that the encoder writes, without a field list to maintain here.
std::optional<std::string> matchedDisplayLayoutName(const DisplaySettings& current,
                                                    const std::vector<DisplayLayout>& list) {
  for (const auto& layout : list) {
    const auto decoded = chordpro::decodeSongDisplaySettings(layout.settingsJson);
    // The layout's own flag reduces both sides. With the flag off, a song on another instrument
    // can still match, because both sides are set to the same guitar values; with it on,
    // instrument and tuning must agree.
    const bool musical = decoded->layoutIncludesMusical;
    if (chordpro::encodeDisplaySettings(layoutSettingsFromDisplaySettings(*decoded, musical)) ==
        chordpro::encodeDisplaySettings(layoutSettingsFromDisplaySettings(current, musical))) {
      return layout.name;
    }
  }
  return std::nullopt;
}

// Both sides are reduced without the musical keys, so a different capo, instrument or tuning does
// not stop a look from counting as the default.
bool matchesDefaultDisplayLayout(const DisplaySettings& current, const DisplaySettings& defaults) {
  return chordpro::encodeDisplaySettings(layoutSettingsFromDisplaySettings(current)) ==
         chordpro::encodeDisplaySettings(layoutSettingsFromDisplaySettings(defaults));
}

// The object keeps a reference to the container's database, which therefore has to outlive it.
std::shared_ptr<DisplayLayoutActions> DisplayLayoutActions::create(core::Container& container) {
  return std::make_shared<DisplayLayoutActions>(container.get<database::LibraryDatabase>());
}

// The operation is taken by value so that the lambda and its captures live in this coroutine's
// frame while it is suspended. An exception ends here as the failed state and is not passed on: a
// caller that awaits an operation sees it finish normally and has to read the state to learn of a
// failure.
template <class F>
core::Task<void> DisplayLayoutActions::run(F operation) {
  set({LayoutActionPhase::busy, ""});
  try {
    co_await operation();
    set({LayoutActionPhase::idle, ""});
  } catch (...) {
    set({LayoutActionPhase::failed, core::errorText(std::current_exception())});
  }
}

namespace {

// On the database thread: the outbox row of a layout write (none for the default layout).
void logLayoutChange(Connection& db, const DisplayLayoutsCompanion& values, const std::string& operation) {
  const std::string id = values.id.value().value_or("");
  // The default layout has a fixed id and is kept out of the change log.
  if (id == kDefaultDisplayLayoutId) return;
  const std::string payload = displayLayoutPayload(values);
  database::ChangeLogDao::recordChangeOn(
      db, database::OutboxEntry{std::string(layouts::kTable), id, operation, payload,
                                database::changedFieldNames(payload), "user"});
}

// Ordering by creation time is what lets a reorder work by exchanging those times; rowid settles
// ties. The default layout is taken out, so save-as and rename can neither match its name nor
// change it.
std::vector<DisplayLayout> liveLayouts(Connection& db) {
  auto rows = database::select<DisplayLayout>(db, Where::equals(layouts::kDeletedAt, SqlValue()), "created_at, rowid");
  std::erase_if(rows, [](const DisplayLayout& r) { return r.id == kDefaultDisplayLayoutId; });
  return rows;
}

Where byLayoutId(const std::string& id) { return Where::equals(layouts::kId, SqlValue(id)); }

}  // namespace

// The fixed id makes each save address the same row. The musical keys are left at their reduced
// values, so one song's instrument does not become the default for others.
core::Task<void> DisplayLayoutActions::saveDisplaySettingsAsDefault(DisplaySettings settings) {
  co_await run([this, settings]() -> core::Task<void> {
    DisplayLayoutsCompanion values;
    values.id = std::string(kDefaultDisplayLayoutId);
    values.name = std::string("Default");
    values.settingsJson = chordpro::encodeDisplaySettings(layoutSettingsFromDisplaySettings(settings));
    values.updatedAt = DateTime::now();
    co_await DisplayLayoutsDao(database_).saveDisplayLayout(std::move(values));
  });
}

core::Task<void> DisplayLayoutActions::saveDisplaySettingsAsLayout(std::string name, DisplaySettings settings,
                                                                   bool includeInstrument) {
  const std::string clean = cleanDisplayLayoutName(name);
  // Returning before `run` leaves the notifier's state as it was, without a busy phase.
  if (clean.empty()) co_return;
  const std::string json =
      chordpro::encodeDisplaySettings(layoutSettingsFromDisplaySettings(settings, includeInstrument));
  co_await run([this, clean, json]() -> core::Task<void> {
    // The lambda owns copies of the name and the encoded text, as it runs on the database thread.
    co_await database_.transaction([clean, json](Connection& db) {
      const DateTime now = DateTime::now();
      DisplayLayoutsCompanion values;
      values.name = clean;
      values.settingsJson = json;
      values.updatedAt = now;
      values.syncStatus = std::string("pending");
      std::optional<DisplayLayout> existing;
      // The search has to happen inside the transaction, or another save could add the same name
      // between the check and the write.
      for (auto& layout : liveLayouts(db)) {
        if (sameDisplayLayoutName(layout.name, clean)) {
          existing = std::move(layout);
          break;
        }
      }
      values.id = existing ? existing->id : core::newUuid();
      // Keeping the old creation time keeps an overwritten layout at its place in the list; a new
      // one takes the current time.
      values.createdAt = existing ? existing->createdAt : now;
      database::upsert(db, values);
      // The entry is recorded on the transaction's own connection, so the row and its log entry
      // are committed together. New and overwritten layouts are both logged as "update".
      logLayoutChange(db, values, "update");
    });
  });
}

core::Task<void> DisplayLayoutActions::reorderDisplayLayouts(std::vector<std::string> ids) {
  if (ids.size() < 2) co_return;
  co_await run([this, ids]() -> core::Task<void> {
    co_await database_.transaction([ids](Connection& db) {
      std::vector<DisplayLayout> rows;
      // The rows are collected in the requested order before anything is written, so an unknown id
      // throws while the table is still untouched.
      for (const auto& id : ids) {
        auto found = database::select<DisplayLayout>(db, byLayoutId(id), {}, 1);
        if (found.empty()) throw core::Exception("no display layout " + id);
        rows.push_back(std::move(found.front()));
      }
      std::vector<DateTime> times;
      for (const auto& r : rows) times.push_back(r.createdAt);
      // The sorted times are handed out by position. For ids c, a, b with times 30, 10, 20, the
      // sorted list 10, 20, 30 gives c 10, a 20 and b 30.
      std::sort(times.begin(), times.end(),
                [](const DateTime& a, const DateTime& b) { return a.microsSinceEpoch() < b.microsSinceEpoch(); });
      const DateTime now = DateTime::now();
      for (std::size_t j = 0; j < rows.size(); ++j) {
        // A row already holding the time of its new position is skipped, so dropping a layout back
        // where it was causes no writes.
        if (rows[j].createdAt.microsSinceEpoch() == times[j].microsSinceEpoch()) continue;
        DisplayLayoutsCompanion values;
        values.createdAt = times[j];
        values.updatedAt = now;
        updateDisplayLayoutOn(db, rows[j].id, values);
      }
    });
  });
}

core::Task<bool> DisplayLayoutActions::renameDisplayLayout(std::string id, std::string name) {
  const std::string clean = cleanDisplayLayoutName(name);
  if (clean.empty()) co_return false;
  bool written = false;
  // `written` may be captured by reference because this coroutine awaits `run` to its end before
  // returning. If the transaction throws, it stays false.
  co_await run([this, id, clean, &written]() -> core::Task<void> {
    written = co_await database_.transaction([id, clean](Connection& db) {
      const auto list = liveLayouts(db);
      const auto it = std::find_if(list.begin(), list.end(), [&](const DisplayLayout& l) { return l.id == id; });
      if (it == list.end() || it->name == clean) return false;
      for (const auto& other : list) {
        // The layout's own id is left out of the collision check, so changing only the letter case
        // of its name is allowed.
        if (other.id != id && sameDisplayLayoutName(other.name, clean)) return false;
      }
      DisplayLayoutsCompanion values;
      values.name = clean;
      values.updatedAt = DateTime::now();
      updateDisplayLayoutOn(db, id, values);
      return true;
    });
  });
  co_return written;
}

core::Task<void> DisplayLayoutActions::deleteDisplayLayout(std::string id) {
  // The default layout cannot be deleted; the request ends without a state change.
  if (id == kDefaultDisplayLayoutId) co_return;
  co_await run([this, id]() -> core::Task<void> {
    co_await database_.transaction([id](Connection& db) {
      DisplayLayoutsCompanion values;
      values.id = id;
      values.updatedAt = DateTime::now();
      // The row stays in the table with a deletion time equal to its update time, and
      // `liveLayouts` filters it out from then on.
      values.deletedAt = *values.updatedAt.value();
      values.syncStatus = std::string("pending");
      // When no row has this id, nothing was changed and no deletion is logged.
      if (database::update(db, values, byLayoutId(id)) == 0) return;
      database::ChangeLogDao::recordChangeOn(
          db, database::OutboxEntry{std::string(layouts::kTable), id, "delete", database::idPayload(id), std::nullopt,
                                    "user"});
    });
  });
}

}  // namespace qzv::styles
