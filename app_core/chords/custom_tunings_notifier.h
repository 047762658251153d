// The user's own tunings as the chord screens use them: loaded once from the preference
// "chord_custom_tunings_v1", edited as a whole list, mirrored into the account's synced
// user_settings row of the same key, and replaced by what the account's other devices wrote.
//
// The stored text must survive devices that run other versions: entries and keys this version
// cannot read are written back unchanged, a synced text this version cannot read is never
// overwritten, and a stored text this version cannot read is kept aside before a local edit
// replaces it. A tuning made while nobody was signed in has never reached the synced row; a
// pulled text keeps it beside the pulled tunings until a mirror write carries it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chordpro/music/tunings.h"
#include "core/completer.h"
#include "core/lifetime.h"
#include "settings/library_bound.h"
#include "core/task.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "settings/custom_tunings.h"

namespace qzv::core {
class Container;
}

namespace qzv::chords {

using chordpro::ChordInstrument;
using chordpro::TuningPreset;

// Where an unreadable stored text goes before a local write replaces it.
inline constexpr const char* kUnreadableCustomTuningsKey = "chord_custom_tunings_v1_unreadable";
// The ids of tunings written while nobody was signed in (never mirrored).
inline constexpr const char* kUnmirroredCustomTuningsKey = "chord_custom_tunings_v1_unmirrored";

// The name of open notes without a given name: the sharp note names joined, e.g. "DADGBE".
std::string tuningNotesName(const std::vector<int>& openNotes);

// What the custom tuning dialog hands to its save button.
struct CustomTuningDialogResult {
  ChordInstrument instrument = ChordInstrument::guitar;
  std::string nameField;
  std::vector<int> openNotes;
  std::optional<TuningPreset> existing;  // editing this tuning; none creates one
};

// One per process: the operations on the process's custom tuning list
// (`settings::CustomTunings`, whose state is the list). Main thread only.
class CustomTuningsNotifier {
 public:
  // The id of the signed-in account, or none. Installed by the account service; until then
  // nobody is signed in and the list stays in the preference alone.
  using AccountSource = std::function<std::optional<std::string>()>;

  explicit CustomTuningsNotifier(core::Container& container);
  // The process's list: made on first use, which starts its load.
  static std::shared_ptr<CustomTuningsNotifier> create(core::Container& container);

  settings::CustomTunings& holder() { return holder_; }
  const std::vector<TuningPreset>& tunings() const { return holder_.state(); }
  void setAccountSource(AccountSource source) { account_ = std::move(source); }
  // The library the mirror writes to (the process's library database unless set).
  void setLibrary(std::shared_ptr<database::LibraryDatabase> library) { library_ = std::move(library); }

  // `loadCustomTunings`: reads and decodes the stored text (an unreadable one is logged and the
  // list starts empty), publishes the list, then starts the mirror's backfill without waiting.
  core::Task<void> load();
  // Waits until the first load has ended (read or failed).
  core::Task<void> loaded();

  // Each operation replaces the whole list, stores it and mirrors it.
  core::Task<std::string> addCustomTuning(ChordInstrument instrument, std::string name, std::vector<int> openNotes);
  // Only for custom ids; other ids change nothing.
  core::Task<void> updateCustomTuning(TuningPreset tuning);
  core::Task<void> deleteCustomTuning(std::string id);
  core::Task<void> replaceCustomTunings(std::vector<TuningPreset> tunings);
  // The dialog's save button: adds a tuning, or updates the edited one (its name kept when the
  // field is empty).
  core::Task<void> saveCustomTuningDialog(CustomTuningDialogResult result);

  // The synced row's text, unless it is from a version that this one cannot read; failures are
  // logged ("mirror_err") and swallowed.
  core::Task<void> mirrorCustomTunings(std::vector<TuningPreset> tunings);
  // Mirrors a non-empty list when signed in and the synced row does not exist yet.
  core::Task<void> backfillCustomTuningsMirror(std::vector<TuningPreset> tunings);

  // A pulled synced text: applied locally (no mirror write), unless it is unreadable (logged once
  // per text) or what this device has already.
  core::Task<void> applyPulledCustomTunings(std::string text);
  // The live user_settings rows: the first row of the custom tunings key, when it has a value.
  core::Task<void> onPulledUserSettingRows(std::vector<database::UserSetting> rows);

 private:
  core::Task<void> readStored();
  core::Task<void> storeLocally(std::vector<TuningPreset> tunings);
  core::Task<void> writeUnmirrored();
  std::optional<std::string> signedInAccount() const;
  database::LibraryDatabase& library();

  settings::CustomTunings& holder_;
  core::Container& container_;
  AccountSource account_;
  std::shared_ptr<database::LibraryDatabase> library_;
  // The stored text when it could not be read, until it has been kept aside.
  std::optional<std::string> unreadableStored_;
  std::set<std::string> unmirrored_;
  core::Completer<void> loaded_;
  core::Lifetime lifetime_;
};

// Applies the custom tunings of the account's synced rows while the library is open: follows the
// live user_settings rows from its construction to its end.
class PulledCustomTuningsListener {
 public:
  PulledCustomTuningsListener(database::LibraryDatabase& database, CustomTuningsNotifier& list);
  ~PulledCustomTuningsListener();
  PulledCustomTuningsListener(const PulledCustomTuningsListener&) = delete;
  PulledCustomTuningsListener& operator=(const PulledCustomTuningsListener&) = delete;

 private:
  void apply(const std::vector<database::UserSetting>& rows);

  CustomTuningsNotifier& list_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::UserSetting>>> rows_;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

// The listener of the process's list on the process's library, one of the library-bound holders:
// made when the library is open (at start-up), dropped by the library close.
class PulledCustomTuningsHolder : public settings::LibraryBound<PulledCustomTuningsListener> {
 public:
  explicit PulledCustomTuningsHolder(core::Container& container);
};

// What the synced data of the custom tunings is called among the shapes this build cannot read.
inline constexpr const char* kUnreadableShapeKey = "user_settings.chord_custom_tunings_v1";

}  // namespace qzv::chords
