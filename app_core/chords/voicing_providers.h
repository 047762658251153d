// The live providers of the chord tables that live with the open library: the chord and
// fingering counts, the favourite set, the voicing list of a chord symbol and the chords tab's
// list. Each follows the tables it reads (and the preferences and custom tunings it depends on),
// so screens never poll; `close` ends every live query before the database closes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "chords/chords_dao.h"
#include "chords/symbol_voicings.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/notifier.h"
#include "database/library_database.h"

namespace qzv::settings {
class ChordSelectionNotifier;
class CustomTunings;
class LibraryBoundHolders;
class PreferencesNotifier;
}  // namespace qzv::settings

namespace qzv::chords {

// A list of voicings that follows the stored shapes of one chord, instrument and tuning: every
// change of those rows recomputes it on a worker. None while the first list is computed.
class LiveVoicingList {
 public:
  using Result = std::optional<std::vector<ChordVoicing>>;
  explicit LiveVoicingList(database::LibraryDatabase& database) : database_(database) {}
  virtual ~LiveVoicingList();
  LiveVoicingList(const LiveVoicingList&) = delete;
  LiveVoicingList& operator=(const LiveVoicingList&) = delete;

  core::Notifier<Result>& notifier() { return state_; }
  // Set when the stored shapes could not be read or the list could not be computed; the last
  // list (if any) stays, and the next list that arrives clears it.
  core::Notifier<bool>& failed() { return failed_; }
  bool closed() const { return closed_; }
  // True while a list is being computed (a newer one may follow the shown one).
  bool computing() const { return inFlight_ > 0; }
  // Ends the live query; the last list stays.
  void close();

 protected:
  struct Plan {
    std::optional<std::vector<ChordVoicing>> fixed;  // a list that reads no rows (piano, no chord)
    std::string chordId;
    ChordInstrument instrument = ChordInstrument::guitar;
    std::string tuningId;
    // From the stored shapes to the list; runs on a worker.
    std::function<std::vector<ChordVoicing>(std::vector<ChordVoicing>)> compute;
  };
  // Replaces what the list follows.
  void follow(Plan plan);

  database::LibraryDatabase& database_;
  bool closed_ = false;

 private:
  void recompute(const FingeringRows& rows);

  core::Notifier<Result> state_{std::nullopt};
  core::Notifier<bool> failed_{false};
  std::shared_ptr<database::WatchedQuery<FingeringRows>> fingerings_;
  sigc::connection fingeringsWatch_, failureWatch_;
  std::shared_ptr<const Plan> plan_;
  int generation_ = 0;
  int inFlight_ = 0;
  core::Lifetime lifetime_;
};

// `chordVoicingsProvider` for one key: the ranked voicings of a chord symbol on an instrument,
// tuning and capo. Rebuilt when the favourites, the custom tunings or the written-shape preference
// change.
class ChordVoicingStream : public LiveVoicingList {
 public:
  ChordVoicingStream(database::LibraryDatabase& database, ChordVoicingRequest key,
                     database::WatchedQuery<FavouriteSet>& favourites, settings::PreferencesNotifier& preferences,
                     settings::CustomTunings& customTunings);
  ~ChordVoicingStream() override;

 private:
  void rebuild();

  ChordVoicingRequest key_;
  database::WatchedQuery<FavouriteSet>& favourites_;
  settings::PreferencesNotifier& preferences_;
  bool writtenShape_ = false;
  core::Connections watches_;
};

// The chords tab's list (`chordTabVoicings`, live): follows the chord selection, the capo (the
// song's while it follows the song), the chord count and the custom tunings.
class ChordTabVoicingStream : public LiveVoicingList {
 public:
  ChordTabVoicingStream(database::LibraryDatabase& database, settings::ChordSelectionNotifier& selection,
                        settings::PreferencesNotifier& preferences, settings::CustomTunings& customTunings);
  ~ChordTabVoicingStream() override;
  // The capo of the song on screen; used while the chords tab's capo follows the song.
  void setSongCapo(int capo);

 private:
  void rebuild();
  struct Inputs {
    ChordTabSelection selection;
    int capo = 0;
    int chordCount = 50;
    bool operator==(const Inputs& o) const {
      return selection.root == o.selection.root && selection.quality == o.selection.quality &&
             selection.instrument == o.selection.instrument && selection.tuningId == o.selection.tuningId &&
             selection.bassNote == o.selection.bassNote && capo == o.capo && chordCount == o.chordCount;
    }
  };
  Inputs inputs() const;

  settings::ChordSelectionNotifier& selection_;
  settings::PreferencesNotifier& preferences_;
  int songCapo_ = 0;
  std::optional<Inputs> built_;
  core::Connections watches_;
};

// The live providers of the chord tables for the open library (`libraryLiveQueryProviders` of
// the chord library). Main thread only.
class ChordLiveQueries {
 public:
  // The process's providers over the library database, dropped by the library's close.
  static std::shared_ptr<ChordLiveQueries> create(core::Container& container);
  ChordLiveQueries(std::shared_ptr<database::LibraryDatabase> database, settings::PreferencesNotifier& preferences,
                   settings::CustomTunings& customTunings);

  // `chordCountProvider` and `fingeringCountProvider`: live chords and fingerings.
  std::shared_ptr<database::WatchedQuery<std::int64_t>> chordCount();
  std::shared_ptr<database::WatchedQuery<std::int64_t>> fingeringCount();
  // `favouriteFingeringIds`.
  std::shared_ptr<database::WatchedQuery<FavouriteSet>> favouriteFingeringIds();
  // `chordVoicingsProvider`: one stream per key while somebody holds it.
  std::shared_ptr<ChordVoicingStream> chordVoicings(const ChordVoicingRequest& key);
  std::shared_ptr<ChordTabVoicingStream> chordTabVoicings(settings::ChordSelectionNotifier& selection);

  // Ends every live query and forgets the providers; the next call starts new ones.
  void close();
  // Lets the library's close drop these providers first.
  void registerWith(settings::LibraryBoundHolders& holders);

 private:
  std::shared_ptr<database::LibraryDatabase> database_;
  settings::PreferencesNotifier& preferences_;
  settings::CustomTunings& customTunings_;
  std::shared_ptr<database::WatchedQuery<std::int64_t>> chordCount_, fingeringCount_;
  std::shared_ptr<database::WatchedQuery<FavouriteSet>> favourites_;
  std::map<ChordVoicingRequest, std::weak_ptr<ChordVoicingStream>> voicings_;
  std::vector<std::weak_ptr<ChordTabVoicingStream>> tabLists_;
};

}  // namespace qzv::chords
