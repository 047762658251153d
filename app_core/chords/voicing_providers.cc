// The live providers of the chord tables that live with the open library.
#include "chords/voicing_providers.h"

#include "chords/chord_screen_rules.h"

#include "chordpro/music/chord_name.h"
#include "core/worker.h"
#include "diagnostics/log.h"
#include "settings/app_preferences.h"
#include "settings/chord_selection.h"
#include "settings/custom_tunings.h"
#include "settings/navigation_state.h"
#include "settings/preferences_notifier.h"

namespace qzv::chords {

// ---- LiveVoicingList

LiveVoicingList::~LiveVoicingList() { close(); }

void LiveVoicingList::close() {
  // Later calls of follow return on this flag, and the raised generation makes a computation still
  // in flight drop its result. A second call finds nothing left to end, as when the destructor
  // follows an earlier close.
  closed_ = true;
  ++generation_;
  fingeringsWatch_.disconnect();
  failureWatch_.disconnect();
  fingerings_.reset();
}

// The old list stays in state_ until one of the new plan arrives. When fixed is set, the other
// fields of the plan are not read.
void LiveVoicingList::follow(Plan plan) {
  if (closed_) return;
  // A list of the old plan may still be in flight; without a new number it could overwrite a fixed
  // list, which starts no computation of its own.
  ++generation_;
  fingeringsWatch_.disconnect();
  failureWatch_.disconnect();
  fingerings_.reset();
  if (plan.fixed) {
    state_.set(std::move(plan.fixed));
    failed_.set(false);
    return;
  }
  // Shared and const, so a worker still busy with the old plan keeps it alive when this replaces
  // it.
  plan_ = std::make_shared<const Plan>(std::move(plan));
  fingerings_ = ChordsDao(database_).watchFingeringsFor(plan_->chordId, plan_->instrument, plan_->tuningId);
  fingeringsWatch_ = fingerings_->notifier().watch([this](const auto& rows) {
    if (rows) recompute(*rows);
  });
  failureWatch_ = fingerings_->failure().watch([this](const std::exception_ptr& error) {
    if (error) failed_.set(true);
  });
  if (auto rows = fingerings_->current()) recompute(*rows);
}

void LiveVoicingList::recompute(const FingeringRows& rows) {
  // If rows arrive as generation 5 and again as 6, the list of 5 finds generation_ at 6 and is
  // dropped, whichever finishes first.
  const int generation = ++generation_;
  // The lambda captures nothing and takes its values as parameters: these are copied into the
  // coroutine's frame, while captures would die with the lambda at the end of recompute.
  auto run = [](LiveVoicingList* self, int generation, std::shared_ptr<const Plan> plan,
                std::vector<ChordVoicing> stored) -> core::Task<void> {
    std::optional<std::vector<ChordVoicing>> list;
    try {
      // The worker gets the plan and the rows but not self. An exception leaves list unset, which
      // differs from a computed list with no voicings.
      list = co_await core::onWorker(
          [plan, stored = std::move(stored)]() mutable { return plan->compute(std::move(stored)); });
    } catch (...) {
      diagnostics::logWarning("chord", "voicing list failed", std::current_exception());
    }
    // Counted down before the generation check, or computing() would stay true after a replaced
    // computation.
    --self->inFlight_;
    // A newer input or a newer emission of the rows replaced this computation.
    if (generation != self->generation_) co_return;
    if (!list) {
      self->failed_.set(true);
      co_return;
    }
    self->state_.set(std::move(list));
    self->failed_.set(false);
  };
  ++inFlight_;
  lifetime_.spawn(run(this, generation, plan_, voicingsFromFingeringRows(rows)), "chord voicing list", "chord");
}

// ---- ChordVoicingStream

ChordVoicingStream::ChordVoicingStream(database::LibraryDatabase& database, ChordVoicingRequest key,
                                       database::WatchedQuery<FavouriteSet>& favourites,
                                       settings::PreferencesNotifier& preferences,
                                       settings::CustomTunings& customTunings)
    : LiveVoicingList(database), key_(std::move(key)), favourites_(favourites), preferences_(preferences) {
  writtenShape_ = preferences_.state().capoChartsUseWrittenShape;
  // close() does not disconnect these watches; a rebuild after it ends in follow, which returns at
  // once.
  watches_.push_back(favourites_.notifier().watch([this](const auto&) { rebuild(); }));
  watches_.push_back(customTunings.watch([this](const auto&) { rebuild(); }));
  watches_.push_back(preferences_.watch(&settings::AppPreferences::capoChartsUseWrittenShape, [this](const settings::AppPreferences& p) {
    if (p.capoChartsUseWrittenShape == writtenShape_) return;
    writtenShape_ = p.capoChartsUseWrittenShape;
    rebuild();
  }));
  rebuild();
}

ChordVoicingStream::~ChordVoicingStream() {
}

void ChordVoicingStream::rebuild() {
  Plan plan;
  if (instrumentFromStoredName(key_.instrumentName) == ChordInstrument::piano) {
    plan.fixed = pianoVoicingsForSymbol(key_.chordSymbol);
    follow(std::move(plan));
    return;
  }
  const auto symbol = frettedSymbolPlan(key_, writtenShape_);
  if (!symbol) {
    // An empty list and not an absent one, which would mean that the first list is still being
    // computed.
    plan.fixed = std::vector<ChordVoicing>{};
    follow(std::move(plan));
    return;
  }
  const auto favourites = favourites_.current();
  // The id names the fingered shape: D with capo 2 looks up C_major, or D_major when charts use
  // the written shape.
  plan.chordId = symbol->shapeRoot + "_" + symbol->quality;
  plan.instrument = symbol->instrument;
  plan.tuningId = key_.tuningId;
  // Captures copies because it runs on a worker. Favourites not loaded yet count as none; their
  // arrival fires the watch and rebuilds the plan.
  plan.compute = [symbol = *symbol, favourites = favourites ? *favourites : FavouriteSet{}](
                     std::vector<ChordVoicing> stored) { return storedOrGeneratedVoicings(std::move(stored), symbol, favourites); };
  follow(std::move(plan));
}

// ---- ChordTabVoicingStream

ChordTabVoicingStream::ChordTabVoicingStream(database::LibraryDatabase& database,
                                             settings::ChordSelectionNotifier& selection,
                                             settings::PreferencesNotifier& preferences,
                                             settings::CustomTunings& customTunings)
    : LiveVoicingList(database), selection_(selection), preferences_(preferences) {
  watches_.push_back(selection_.watch([this](const auto&) { rebuild(); }));
  // The capo and the size of the chord library are the preferences of its inputs.
  watches_.push_back(preferences_.watch(settings::preferenceFields(&settings::AppPreferences::chordCapo,
                                                                   &settings::AppPreferences::chordCapoFollowsSong,
                                                                   &settings::AppPreferences::chordCount),
                                        [this](const auto&) { rebuild(); }));
  watches_.push_back(customTunings.watch([this](const auto&) {
    built_.reset();  // the same inputs may name a tuning that changed
    rebuild();
  }));
  rebuild();
}

ChordTabVoicingStream::~ChordTabVoicingStream() {
}

void ChordTabVoicingStream::setSongCapo(int capo) {
  songCapo_ = capo;
  rebuild();
}

ChordTabVoicingStream::Inputs ChordTabVoicingStream::inputs() const {
  const auto& s = selection_.state();
  const auto& p = preferences_.state();
  return Inputs{ChordTabSelection{s.root, s.quality, s.instrument, s.tuningId, s.bassNote},
                chordDiagramCapo(p, songCapo_), p.chordCount};
}

void ChordTabVoicingStream::rebuild() {
  Inputs next = inputs();
  // Notifications that leave the inputs equal stop here, which spares a new query and computation.
  if (built_ && *built_ == next) return;
  built_ = next;
  Plan plan;
  if (next.selection.instrument == ChordInstrument::piano) {
    plan.fixed = chordTabPianoVoicings(next.selection);
    follow(std::move(plan));
    return;
  }
  // For E minor with a capo of 2 this is D_minor, so a change of capo can move the query to
  // another chord's rows.
  plan.chordId = chordTabShapeRoot(next.selection, next.capo) + "_" + next.selection.quality;
  plan.instrument = next.selection.instrument;
  plan.tuningId = next.selection.tuningId;
  plan.compute = [next](std::vector<ChordVoicing> stored) {
    return chordTabList(std::move(stored), next.selection, next.capo, next.chordCount);
  };
  follow(std::move(plan));
}

// ---- ChordLiveQueries

std::shared_ptr<ChordLiveQueries> ChordLiveQueries::create(core::Container& container) {
  auto queries = std::make_shared<ChordLiveQueries>(container.getShared<database::LibraryDatabase>(),
                                                    container.get<settings::PreferencesNotifier>(),
                                                    container.get<settings::CustomTunings>());
  queries->registerWith(container.get<settings::LibraryBoundHolders>());
  return queries;
}

ChordLiveQueries::ChordLiveQueries(std::shared_ptr<database::LibraryDatabase> database,
                                   settings::PreferencesNotifier& preferences, settings::CustomTunings& customTunings)
    : database_(std::move(database)), preferences_(preferences), customTunings_(customTunings) {}

std::shared_ptr<database::WatchedQuery<std::int64_t>> ChordLiveQueries::chordCount() {
  // Made on first use and shared until close() resets it; the two queries below work the same way.
  if (!chordCount_) chordCount_ = watchChordCount(*database_);
  return chordCount_;
}

std::shared_ptr<database::WatchedQuery<std::int64_t>> ChordLiveQueries::fingeringCount() {
  if (!fingeringCount_) fingeringCount_ = watchFingeringCount(*database_);
  return fingeringCount_;
}

std::shared_ptr<database::WatchedQuery<FavouriteSet>> ChordLiveQueries::favouriteFingeringIds() {
  if (!favourites_) favourites_ = FingeringFavoritesDao(*database_).watchFavouriteIds();
  return favourites_;
}

std::shared_ptr<ChordVoicingStream> ChordLiveQueries::chordVoicings(const ChordVoicingRequest& key) {
  // The index leaves an empty weak pointer for a new key, filled below. The map owns no stream, so
  // an expired entry leads to a new one.
  if (auto held = voicings_[key].lock()) return held;
  // The stream keeps the favourite set alive for as long as it lives.
  auto favourites = favouriteFingeringIds();
  // The stream holds the favourites by reference; the shared pointer in the deleter keeps them
  // until its destructor has run, even if close() reset favourites_ before.
  auto stream = std::shared_ptr<ChordVoicingStream>(
      new ChordVoicingStream(*database_, key, *favourites, preferences_, customTunings_),
      [favourites](ChordVoicingStream* s) { delete s; });
  voicings_[key] = stream;
  return stream;
}

std::shared_ptr<ChordTabVoicingStream> ChordLiveQueries::chordTabVoicings(settings::ChordSelectionNotifier& selection) {
  // Not shared between calls: each stream keeps its own song capo, and the weak pointer serves
  // only to close it.
  auto stream = std::make_shared<ChordTabVoicingStream>(*database_, selection, preferences_, customTunings_);
  tabLists_.push_back(stream);
  return stream;
}

void ChordLiveQueries::close() {
  // Callers may still hold streams, so each living one is closed here; clearing the weak pointers
  // alone would leave its query running.
  for (auto& [key, weak] : voicings_) {
    if (auto stream = weak.lock()) stream->close();
  }
  for (auto& weak : tabLists_) {
    if (auto stream = weak.lock()) stream->close();
  }
  // Otherwise a request for a key whose stream is still held would get the closed one back.
  voicings_.clear();
  tabLists_.clear();
  chordCount_.reset();
  fingeringCount_.reset();
  favourites_.reset();
}

void ChordLiveQueries::registerWith(settings::LibraryBoundHolders& holders) {
  holders.add("chord live queries", [this]() -> core::Task<void> {
    close();
    co_return;
  });
}

}  // namespace qzv::chords
