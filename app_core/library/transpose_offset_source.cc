// The transposition source of the song on screen, from the song, the selected set list and one
// watched query over set lists, their entries and the band song preferences.
#include "library/transpose_offset_source.h"

#include <algorithm>

#include "commands/commands.h"
#include "core/app_state.h"
#include "core/container.h"
#include "database/table_names.h"
#include "library/current_song.h"

namespace qzv::library {

namespace tables = database::tables;

namespace {
bool nonEmpty(const std::optional<std::string>& text) {
  return text && text->find_first_not_of(" \t\r\n") != std::string::npos;
}
}  // namespace

SetlistTransposeFacts setlistTransposeFactsOn(database::Connection& db, const std::string& setlistId,
                                              const std::string& songId,
                                              const std::optional<std::string>& activeEntryId) {
  SetlistTransposeFacts facts;
  auto& band = db.cached(
      "SELECT p.transpose_steps FROM setlists l JOIN band_song_prefs p ON p.band_id = l.band_id"
      " WHERE l.id = ?1 AND l.deleted_at IS NULL AND l.band_id IS NOT NULL AND l.band_id <> ''"
      " AND p.song_id = ?2 AND p.deleted_at IS NULL AND p.transpose_steps IS NOT NULL AND p.transpose_steps <> 0"
      " LIMIT 1");
  band.bind(1, std::string_view(setlistId)).bind(2, std::string_view(songId));
  if (band.step()) {
    facts.bandPrefTransposes = true;
    facts.bandTransposeSteps = band.columnInt(0);
  }
  band.reset();

  auto& entry = db.cached(
      "SELECT transpose_steps, key_override, id FROM setlist_songs"
      " WHERE setlist_id = ?1 AND song_id = ?2 AND deleted_at IS NULL"
      " ORDER BY (id = ?3) DESC, \"position\" ASC LIMIT 1");
  entry.bind(1, std::string_view(setlistId)).bind(2, std::string_view(songId));
  if (activeEntryId) {
    entry.bind(3, std::string_view(*activeEntryId));
  } else {
    entry.bindNull(3);
  }
  if (entry.step()) {
    facts.hasEntry = true;
    if (!entry.columnIsNull(0)) facts.entryTransposeSteps = entry.columnInt(0);
    if (!entry.columnIsNull(1)) facts.entryKeyOverride = entry.columnText(1);
    facts.entryId = entry.columnText(2);
  }
  entry.reset();
  return facts;
}

TransposeOffsetSource transposeOffsetSourceOf(const std::optional<Song>& song, bool setlistSelected,
                                              const SetlistTransposeFacts& facts) {
  if (!song || !setlistSelected) return TransposeOffsetSource::song;
  if (facts.bandPrefTransposes) return TransposeOffsetSource::bandOverlay;
  if (!facts.hasEntry) return TransposeOffsetSource::song;
  if (facts.entryTransposeSteps && *facts.entryTransposeSteps != 0) return TransposeOffsetSource::setlistEntry;
  if (nonEmpty(facts.entryKeyOverride) && nonEmpty(song->songKey)) return TransposeOffsetSource::setlistEntry;
  return TransposeOffsetSource::song;
}

EffectiveTranspose effectiveTransposeOf(const std::optional<Song>& song, bool setlistSelected,
                                        const SetlistTransposeFacts& facts) {
  EffectiveTranspose e;
  e.source = transposeOffsetSourceOf(song, setlistSelected, facts);
  const int own = song ? static_cast<int>(song->transposeSteps) : 0;
  switch (e.source) {
    case TransposeOffsetSource::song: e.steps = own; break;
    case TransposeOffsetSource::bandOverlay: e.steps = static_cast<int>(facts.bandTransposeSteps); break;
    case TransposeOffsetSource::setlistEntry:
      e.steps = facts.entryTransposeSteps ? static_cast<int>(*facts.entryTransposeSteps) : own;
      e.entryId = facts.entryId;
      break;
  }
  e.steps = std::clamp(e.steps, -commands::kTransposeSteps, commands::kTransposeSteps);
  return e;
}

std::shared_ptr<TransposeOffsetSourceNotifier> TransposeOffsetSourceNotifier::create(core::Container& container) {
  return std::make_shared<TransposeOffsetSourceNotifier>(container.get<CurrentSong>(),
                                                         container.get<core::SelectedSetlistId>(),
                                                         container.get<core::ActiveSetlistEntryId>(),
                                                         container.get<database::LibraryDatabase>());
}

TransposeOffsetSourceNotifier::TransposeOffsetSourceNotifier(core::Notifier<std::optional<Song>>& song,
                                                             core::Notifier<std::optional<std::string>>& selectedSetlistId,
                                                             core::Notifier<std::optional<std::string>>& activeEntryId,
                                                             database::LibraryDatabase& database)
    : core::Notifier<TransposeOffsetSource>(TransposeOffsetSource::song),
      song_(song),
      setlistId_(selectedSetlistId),
      activeEntryId_(activeEntryId),
      database_(database) {
  watches_.push_back(song_.watch([this](const auto&) { follow(); }));
  watches_.push_back(setlistId_.watch([this](const auto&) { follow(); }));
  watches_.push_back(activeEntryId_.watch([this](const auto&) { follow(); }));
  follow();
}

TransposeOffsetSourceNotifier::~TransposeOffsetSourceNotifier() {
  queryWatch_.disconnect();
}

void TransposeOffsetSourceNotifier::follow() {
  const auto& song = song_.state();
  const auto& setlistId = setlistId_.state();
  if (!song || !setlistId) {
    queried_.reset();
    queryWatch_.disconnect();
    query_.reset();
    refresh();
    return;
  }
  std::vector<std::optional<std::string>> inputs{setlistId, song->id, activeEntryId_.state()};
  if (queried_ != inputs) {
    queried_ = inputs;
    queryWatch_.disconnect();
    const std::string list = *setlistId;
    const std::string songId = song->id;
    const auto active = activeEntryId_.state();
    query_ = database_.watch<SetlistTransposeFacts>(
        {std::string(tables::setlists::kTable), std::string(tables::setlist_songs::kTable),
         std::string(tables::band_song_prefs::kTable)},
        [list, songId, active](database::Connection& db) { return setlistTransposeFactsOn(db, list, songId, active); });
    queryWatch_ = query_->notifier().watch([this](const auto&) { refresh(); });
  }
  refresh();
}

EffectiveTranspose TransposeOffsetSourceNotifier::now() const {
  const auto& song = song_.state();
  const auto& setlistId = setlistId_.state();
  if (!song || !setlistId) return withShownSteps(effectiveTransposeOf(song, false, {}));
  const std::vector<std::optional<std::string>> inputs{setlistId, song->id, activeEntryId_.state()};
  const auto facts = query_ && queried_ == inputs ? query_->current() : nullptr;
  if (!facts) return withShownSteps(effectiveTransposeOf(song, false, {}));
  return withShownSteps(effectiveTransposeOf(song, true, *facts));
}

EffectiveTranspose TransposeOffsetSourceNotifier::withShownSteps(EffectiveTranspose read) const {
  const auto& song = song_.state();
  if (shown_ && song && song->id == shown_->first) read.steps = shown_->second;
  return read;
}

void TransposeOffsetSourceNotifier::showSteps(int steps) {
  const auto& song = song_.state();
  if (!song) return;
  shown_ = std::make_pair(song->id, steps);
  auto effective = now();
  if (effective_.state() != effective) effective_.set(std::move(effective));
}

void TransposeOffsetSourceNotifier::refresh() {
  const auto& song = song_.state();
  const bool selected = setlistId_.state().has_value();
  auto publish = [this, &song](TransposeOffsetSource source, EffectiveTranspose effective) {
    // The shown steps give way to another song and to a read that has caught up with them.
    if (shown_ && (!song || song->id != shown_->first || effective.steps == shown_->second)) shown_.reset();
    if (shown_) effective.steps = shown_->second;
    set(source);
    if (effective_.state() != effective) effective_.set(std::move(effective));
  };
  if (!song || !selected) {
    publish(TransposeOffsetSource::song, effectiveTransposeOf(song, false, {}));
    effectiveSongId_ = song ? std::optional<std::string>(song->id) : std::nullopt;
    return;
  }
  // Until the query for this song and set list answers, the last answer stands; another song
  // meanwhile shows its own steps.
  const auto facts = query_ ? query_->current() : nullptr;
  if (!facts) {
    if (effectiveSongId_ != song->id) publish(state(), effectiveTransposeOf(song, false, {}));
    effectiveSongId_ = song->id;
    return;
  }
  effectiveSongId_ = song->id;
  publish(transposeOffsetSourceOf(song, selected, *facts), effectiveTransposeOf(song, selected, *facts));
}

core::Notifier<TransposeOffsetSource>& transposeOffsetSource(core::Container& container) {
  return container.get<TransposeOffsetSourceNotifier>();
}

core::Notifier<EffectiveTranspose>& effectiveTranspose(core::Container& container) {
  return container.get<TransposeOffsetSourceNotifier>().effective();
}

EffectiveTranspose effectiveTransposeNow(core::Container& container) {
  return container.get<TransposeOffsetSourceNotifier>().now();
}

}  // namespace qzv::library
