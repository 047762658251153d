// The set list's print entries.
#include "printing/setlist/setlist_print_entries.h"

#include <fstream>
#include <sstream>

#include "chordpro/music/notes.h"
#include "cloud/sheets/sheet_attachment.h"
#include "chordpro/music/transpose.h"
#include "chords/chords_dao.h"
#include "core/container.h"
#include "core/errors.h"
#include "core/worker.h"
#include "diagnostics/debug_console.h"
#include "library/song_rows.h"
#include "printing/output/print_chord_voicings.h"
#include "settings/preferences_notifier.h"
#include "song_view/sheet_viewer/pdf_raster.h"
#include "setlists/setlist_dao.h"

namespace qzv::printing {

namespace {
// Turns the entries of a set list into what the print needs: page images for a sheet, or chord
// text moved to the key it is played in, with its key names, display settings and fingerings.
// buildSetlistPrintEntries walks the rows in the order given, lets entryKeysFor settle the key,
// and counts the songs it has to leave out. SetlistPrintEntriesProvider starts that build again
// when the rows or the app preferences change. A generation number in its state keeps a slow older
// build from replacing a newer result.
bool blank(const std::optional<std::string>& s) { return !s || s->empty(); }

// The key moved by `steps`, spelled after the key it moves to; the key itself when it has no root.
std::optional<std::string> movedKey(const std::string& key, int steps) {
  if (!chordpro::keyOfChordName(key)) return key;
  std::string moved = chordpro::transposeChordText(key, steps, key);
  if (moved.empty()) return key;
  return moved;
}
}  // namespace

// Picks one source for the move, in this order: the entry's steps, the distance to the override
// key, the song's own steps. A song in C with entry steps 2 gets text moved by 2, current key D
// and untransposed key C. The steps are returned with the text because the chord voicings need
// both to agree.
EntryKeys entryKeysFor(const std::string& text, const std::optional<std::string>& songKey,
                       const std::optional<std::string>& keyOverride, std::optional<std::int64_t> entrySteps,
                       std::int64_t songSteps) {
  EntryKeys out;
  // Even unmoved text goes through transposeAsPlayed, with 0 steps.
  out.text = chordpro::transposeAsPlayed(text, 0);
  out.currentKey = blank(songKey) ? std::nullopt : songKey;
  const auto move = [&](int steps) {
    // Starts again from the original `text`, not from `out.text`, so the chords are not converted
    // twice.
    if (steps != 0 && !text.empty()) out.text = chordpro::transposeAsPlayed(text, steps);
    out.steps = steps;
    // The printed key is the key the chords were moved to.
    if (steps != 0 && !blank(songKey)) {
      const auto moved = movedKey(*songKey, steps);
      // The untransposed key is set only when the name really changes, so the same key is not
      // given as both.
      if (moved && *moved != *songKey) {
        out.currentKey = moved;
        out.untransposedKey = songKey;
      }
    }
  };
  // Tests whether steps are set, not their value: 0 means played as written and keeps the song's
  // steps out.
  if (entrySteps) {
    move(static_cast<int>(*entrySteps));
    return out;
  }
  // A distance needs both keys, so an override on a song without a key falls through to the song's
  // steps.
  if (!blank(keyOverride) && !blank(songKey) && *keyOverride != *songKey) {
    const int steps = chordpro::keyDistanceSemitones(*songKey, *keyOverride);
    // An override that only spells the key differently, such as Gb for F#, is 0 steps away: the
    // text stays, but the printed key still changes.
    if (steps != 0 && !text.empty()) out.text = chordpro::transposeAsPlayed(text, steps);
    out.steps = steps;
    out.currentKey = keyOverride;
    out.untransposedKey = songKey;
    return out;
  }
  move(static_cast<int>(songSteps));
  return out;
}

bool SetlistPrintEntries::operator==(const SetlistPrintEntries& o) const {
  // The sizes are compared before the loop, which indexes both lists with the same number. Entries
  // are matched by place, so another order makes the two unequal.
  if (failed != o.failed || missing != o.missing || trashed != o.trashed || entries.size() != o.entries.size()) return false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& a = entries[i];
    const auto& b = o.entries[i];
    if (a.entryId != b.entryId || a.songId != b.songId || a.title != b.title || a.chordProText != b.chordProText ||
        a.key != b.key || a.untransposedKey != b.untransposedKey || a.sheet != b.sheet || a.display != b.display) {
      return false;
    }
  }
  return true;
}

// An image file comes back unchanged as the only element; a PDF becomes one PNG per rasterized
// page. Throws when the file cannot be opened, which the caller counts as a failed entry.
std::vector<std::string> sheetPageImages(const std::filesystem::path& file, bool pdf) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("the sheet file cannot be read: " + file.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!pdf) return {std::move(bytes).str()};
  std::vector<std::string> pages;
  for (auto& page : song_view::rasterizePdfPages(bytes.str(), 1 << 30, 150)) pages.push_back(std::move(page.png));
  return pages;
}

// The rows are taken by value because the coroutine may outlive the caller's list; the database is
// held by reference and must outlive the task.
core::Task<SetlistPrintEntries> buildSetlistPrintEntries(database::LibraryDatabase& database,
                                                         std::vector<database::SetlistSong> rows,
                                                         bool capoChartsUseWrittenShape) {
  SetlistPrintEntries out;
  library::SongsDao songs(database);
  for (const database::SetlistSong& row : rows) {
    // A deleted entry is no longer part of the set list, so it is in none of the counts.
    if (row.deletedAt) continue;
    const auto song = co_await songs.loadById(row.songId);
    if (!song) {
      ++out.missing;
      continue;
    }
    if (song->deletedAt) {
      ++out.trashed;
      continue;
    }
    SetlistPrintEntry entry;
    entry.songId = song->id;
    entry.entryId = row.id;
    entry.title = song->title.empty() ? "(untitled)" : song->title;
    if (!song->artist.empty()) entry.artist = song->artist;
    if (song->songContentKind == "sheet") {
      entry.sheet = true;
      std::optional<std::filesystem::path> file;
      const auto pointer = cloud::SheetAttachment::parsePointer(song->attachmentJson);
      // An error while locating the file is treated like having no local file: the sheet stays in
      // the result without page images and is not counted as failed.
      try {
        if (pointer) file = cloud::SheetAttachment::localFile(*pointer);
      } catch (...) {
        file.reset();
      }
      if (file) {
        try {
          // The path and the PDF flag are copied into the job, so the worker touches nothing of
          // this coroutine. A sheet that is found but cannot be read is dropped and counted,
          // unlike one without a file.
          entry.pageImages = co_await core::onWorker([path = *file, pdf = pointer->isPdf()] { return sheetPageImages(path, pdf); });
        } catch (...) {
          diagnostics::debugPrint("Set-list print entry left out: " + core::errorText(std::current_exception()));
          ++out.failed;
          continue;
        }
      }
      out.entries.push_back(std::move(entry));
      continue;
    }
    try {
      const EntryKeys keys = entryKeysFor(song->chordproText.value_or(""), song->songKey, row.keyOverride,
                                          row.transposeSteps, song->transposeSteps);
      entry.chordProText = keys.text;
      entry.key = keys.currentKey;
      entry.untransposedKey = keys.untransposedKey;
      auto display = song->displaySettings && !song->displaySettings->empty()
                         ? chordpro::decodeSongDisplaySettings(*song->displaySettings)
                         : chordpro::DisplaySettings::defaults();
      const int capo = static_cast<int>(song->capo.value_or(0));
      // The song's capo column wins over the capo in its display settings, with an unset column
      // counting as 0: settings with capo 3 and no column print capo 0. The settings are shared
      // and constant, so a changed copy is made.
      if (display->capo != capo) {
        chordpro::DisplaySettings::Changes changes;
        changes.capo = capo;
        display = std::make_shared<const chordpro::DisplaySettings>(display->copyWith(changes));
      }
      entry.display = display;
      // Without text there are no chords to find shapes for, and the lookups are skipped.
      if (!keys.text.empty()) {
        // The favourite fingerings, read once per entry, rank the shapes the chord library makes.
        auto favouritesQuery = chords::FingeringFavoritesDao(database).watchFavouriteIds();
        const auto favourites = co_await favouritesQuery->first();
        PrintChordVoicings voicings =
            co_await collectPrintChordVoicings(database, keys.text, keys.steps, capo, *display, capoChartsUseWrittenShape,
                                               favourites ? *favourites : chords::FavouriteSet{});
        entry.voicingsByName = std::move(voicings.byName);
        entry.voicingsByOccurrence = std::move(voicings.byOccurrence);
      }
    } catch (...) {
      // One song that cannot be prepared is left out of the book, not the whole book refused.
      diagnostics::debugPrint("Set-list print entry left out: " + core::errorText(std::current_exception()));
      ++out.failed;
      continue;
    }
    out.entries.push_back(std::move(entry));
  }
  co_return out;
}

SetlistPrintEntriesProvider::SetlistPrintEntriesProvider(database::LibraryDatabase& database, std::string setlistId)
    : database_(database), setlistId_(std::move(setlistId)) {
  rows_ = setlists::SetlistSongsDao(database_).watchSetlistSongRows(setlistId_);
  // Empty results are ignored, so the rows alone start no build before they have been read.
  watches_.push_back(rows_->notifier().watch([this](const auto& rows) {
    if (rows) invalidate();
  }));
  // A change of any preference rebuilds, not only of the written-shape setting that compute()
  // reads.
  watches_.push_back(core::Container::global().get<settings::PreferencesNotifier>().watch(
      [this](const settings::AppPreferences&) { invalidate(); }));
  // Rows that are already loaded start the first build here.
  if (rows_->current()) invalidate();
}

SetlistPrintEntriesProvider::~SetlistPrintEntriesProvider() {
}

void SetlistPrintEntriesProvider::invalidate() {
  auto next = state();
  // Raised before compute() is started, since compute() takes the number as its own. The rest of
  // the state is kept, so the previous value stays on show during the rebuild.
  ++next.generation;
  set(std::move(next));
  lifetime_.spawn(compute(), "set-list print entries", "print");
}

core::Task<void> SetlistPrintEntriesProvider::compute() {
  // Must be read before the first co_await; later it could already be the number of a newer run.
  const int generation = state().generation;
  auto rows = co_await rows_->first();
  const bool writtenShape = core::Container::global().get<settings::PreferencesNotifier>().state().capoChartsUseWrittenShape;
  std::optional<SetlistPrintEntries> value;
  std::optional<std::string> error;
  try {
    value = co_await buildSetlistPrintEntries(database_, rows ? *rows : std::vector<database::SetlistSong>{}, writtenShape);
  } catch (...) {
    error = core::errorText(std::current_exception());
  }
  // Older runs are not stopped, only ignored: if run 4 is still building when a change starts run
  // 5, run 4 finds 5 in the state and leaves without publishing.
  if (state().generation != generation) co_return;  // a newer computation runs
  auto done = state();
  done.loading = false;
  // A success clears an earlier error, while a failure sets the error and leaves the last good
  // value in place.
  done.error = error;
  if (value) done.value = std::make_shared<const SetlistPrintEntries>(std::move(*value));
  set(std::move(done));
}

}  // namespace qzv::printing
