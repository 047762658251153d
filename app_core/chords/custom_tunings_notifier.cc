// The user's own tunings as the chord screens use them.
#include "chords/custom_tunings_notifier.h"

#include "chords/instrument_presets.h"

#include <algorithm>

#include "chords/instrument_presets.h"
#include "cloud/engine/unknown_column_registry.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/uuid.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"
#include "settings/user_settings_dao.h"

namespace qzv::chords {

using core::PreferenceStore;
using core::Task;

namespace {

constexpr const char* kChannel = "custom_tunings";

std::int64_t count(std::size_t n) { return static_cast<std::int64_t>(n); }

bool containsId(const std::vector<TuningPreset>& tunings, const std::string& id) {
  return std::any_of(tunings.begin(), tunings.end(), [&](const TuningPreset& t) { return t.id == id; });
}

// The text without surrounding white space.
std::string trimmed(const std::string& text) {
  // For "  DADGAD " the first kept index is 2 and the last 7, so 7 - 2 + 1 = 6 characters are
  // taken. Text of white space alone returns early, before npos could reach substr.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string tuningNotesName(const std::vector<int>& openNotes) {
  // Names follow the order of the notes with no separator; no notes give an empty name.
  std::string name;
  for (const int note : openNotes) name += sharpNoteName(note);
  return name;
}

// The list itself belongs to the container and is held by reference, so this object works on the
// same state as every other user of that instance. The container must outlive it.
CustomTuningsNotifier::CustomTuningsNotifier(core::Container& container)
    : holder_(container.get<settings::CustomTunings>()), container_(container) {}

// The load is only started here, so the returned object may still have an empty list. Code that
// needs the stored tunings waits on loaded() first.
std::shared_ptr<CustomTuningsNotifier> CustomTuningsNotifier::create(core::Container& container) {
  auto list = std::make_shared<CustomTuningsNotifier>(container);
  list->lifetime_.spawn(list->load(), "loadCustomTunings", kChannel);
  return list;
}

// No installed source, a source that answers none and an empty id all count as signed out.
std::optional<std::string> CustomTuningsNotifier::signedInAccount() const {
  if (!account_) return std::nullopt;
  auto id = account_();
  if (id && id->empty()) return std::nullopt;
  return id;
}

// Fetched on first need, so building the notifier does not require the library. One given through
// setLibrary before that is used instead.
database::LibraryDatabase& CustomTuningsNotifier::library() {
  if (!library_) library_ = container_.getShared<database::LibraryDatabase>();
  return *library_;
}

Task<void> CustomTuningsNotifier::load() {
  try {
    co_await readStored();
  } catch (...) {
    // Completed on failure too, or callers waiting in loaded() would never resume. The error is
    // then passed on to whoever runs the load.
    if (!loaded_.isCompleted()) loaded_.complete();
    throw;
  }
  if (!loaded_.isCompleted()) loaded_.complete();
}

Task<void> CustomTuningsNotifier::loaded() {
  if (!loaded_.isCompleted()) co_await loaded_.future();
}

Task<void> CustomTuningsNotifier::readStored() {
  auto store = co_await PreferenceStore::obtain();
  const auto text = store->read<std::string>(settings::kCustomTuningsKey);
  const auto parse = settings::parseCustomTunings(text);
  if (parse.wholeBlobUnreadable) {
    diagnostics::logWarning(kChannel, "stored blob unreadable by this build — starting empty", nullptr,
                            {{"chars", count(text->size())}});
    // Held in memory until the first local write, when storeLocally puts it aside; merely loading
    // changes nothing in the preference.
    unreadableStored_ = *text;
  }
  // The holder must have the unread entries before the next encodeCustomTunings call, which takes
  // the holder to write them back.
  holder_.keepUnread(parse);
  // Restored from the last run; without these ids, a pull after a restart would drop tunings that
  // no mirror write has carried yet.
  if (auto ids = store->read<std::vector<std::string>>(kUnmirroredCustomTuningsKey)) {
    unmirrored_ = std::set<std::string>(ids->begin(), ids->end());
  }
  chordpro::setCustomTuningsRegistry(parse.tunings);
  holder_.set(parse.tunings);
  // Not awaited, so loaded() need not wait for the database.
  lifetime_.spawn(backfillCustomTuningsMirror(parse.tunings), "custom tunings backfill", kChannel);
}

// The registry and the holder change before the first co_await, so screens see the new list before
// the preference is written.
Task<void> CustomTuningsNotifier::storeLocally(std::vector<TuningPreset> tunings) {
  chordpro::setCustomTuningsRegistry(tunings);
  holder_.set(tunings);
  auto store = co_await PreferenceStore::obtain();
  // The order matters: the old text is put aside before its key is overwritten below, and
  // forgotten only after that write, so a failure in between leaves it for the next attempt.
  if (unreadableStored_) {
    // The text of another version is not lost to the first local edit.
    co_await store->setString(kUnreadableCustomTuningsKey, *unreadableStored_);
    unreadableStored_.reset();
  }
  co_await store->setString(settings::kCustomTuningsKey, settings::encodeCustomTunings(holder_, tunings));
}

Task<void> CustomTuningsNotifier::writeUnmirrored() {
  auto store = co_await PreferenceStore::obtain();
  if (unmirrored_.empty()) {
    co_await store->remove(kUnmirroredCustomTuningsKey);
  } else {
    co_await store->setStringList(kUnmirroredCustomTuningsKey, {unmirrored_.begin(), unmirrored_.end()});
  }
}

Task<void> CustomTuningsNotifier::replaceCustomTunings(std::vector<TuningPreset> tunings) {
  // Local storage comes first, and a std::exception in the mirror's database work is caught there,
  // so the edit stands on this device even when the synced row can't be written.
  co_await storeLocally(tunings);
  co_await mirrorCustomTunings(std::move(tunings));
}

Task<void> CustomTuningsNotifier::mirrorCustomTunings(std::vector<TuningPreset> tunings) {
  const auto owner = signedInAccount();
  // While signed out nothing is mirrored and unmirrored_ stays as it is, which later protects
  // these tunings from a pull.
  if (!owner) co_return;
  bool written = false;
  try {
    auto& db = library();
    // The synced row is read before it is replaced, since a text this build cannot parse must not
    // be overwritten. In that case the waiting ids are kept as well.
    const auto synced = co_await settings::UserSettingsDao(db).customTuningsValue();
    if (synced && settings::parseCustomTunings(*synced).wholeBlobUnreadable) {
      diagnostics::logWarning(kChannel, "edit kept on this device — the synced blob is from a newer build", nullptr,
                              {{"tunings", count(tunings.size())}});
    } else {
      co_await settings::saveUserSettingRow(db, settings::kCustomTuningsKey, *owner,
                                            settings::encodeCustomTunings(holder_, tunings));
      written = true;
    }
  } catch (const std::exception&) {
    diagnostics::logBasic(kChannel, "mirror_err", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
  // The write carried the whole list, not a single tuning, so no id is left waiting and the set is
  // emptied at once.
  if (written && !unmirrored_.empty()) {
    unmirrored_.clear();
    co_await writeUnmirrored();
  }
}

Task<void> CustomTuningsNotifier::backfillCustomTuningsMirror(std::vector<TuningPreset> tunings) {
  if (tunings.empty() || !signedInAccount()) co_return;
  // Starts as true so that a failed read counts as a row being there: the backfill then writes
  // nothing over a row it could not check.
  bool present = true;
  try {
    present = (co_await settings::UserSettingsDao(library()).customTuningsValue()).has_value();
  } catch (const std::exception&) {
    diagnostics::logBasic(kChannel, "backfill_err", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
  if (!present) co_await mirrorCustomTunings(std::move(tunings));
}

Task<std::string> CustomTuningsNotifier::addCustomTuning(ChordInstrument instrument, std::string name,
                                                         std::vector<int> openNotes) {
  TuningPreset tuning;
  tuning.id = "custom_" + core::newUuid();
  tuning.name = trimmed(name);
  if (tuning.name.empty()) tuning.name = tuningNotesName(openNotes);
  tuning.instrument = instrument;
  tuning.openNotes = std::move(openNotes);
  std::vector<TuningPreset> tunings = holder_.state();
  tunings.push_back(tuning);
  // Until a mirror write carries it, a pulled text must not drop it.
  unmirrored_.insert(tuning.id);
  // The id is stored before the tuning. If the process stops in between, a spare id remains, which
  // the merge of a pulled text ignores because it walks the tunings and not the ids.
  co_await writeUnmirrored();
  co_await replaceCustomTunings(std::move(tunings));
  co_return tuning.id;
}

Task<void> CustomTuningsNotifier::updateCustomTuning(TuningPreset tuning) {
  if (!settings::isCustomTuningId(tuning.id)) co_return;
  std::vector<TuningPreset> tunings = holder_.state();
  // A custom id that is not in the list changes no entry, yet the list is still stored and
  // mirrored.
  for (auto& t : tunings) {
    if (t.id == tuning.id) t = tuning;
  }
  co_await replaceCustomTunings(std::move(tunings));
}

Task<void> CustomTuningsNotifier::deleteCustomTuning(std::string id) {
  if (!settings::isCustomTuningId(id)) co_return;
  std::vector<TuningPreset> tunings = holder_.state();
  std::erase_if(tunings, [&](const TuningPreset& t) { return t.id == id; });
  // A deleted tuning has nothing left to carry up, so its id leaves the waiting set; the
  // preference is rewritten only if the id was there.
  if (unmirrored_.erase(id)) co_await writeUnmirrored();
  co_await replaceCustomTunings(std::move(tunings));
}

Task<void> CustomTuningsNotifier::saveCustomTuningDialog(CustomTuningDialogResult result) {
  if (!result.existing) {
    co_await addCustomTuning(result.instrument, std::move(result.nameField), std::move(result.openNotes));
    co_return;
  }
  TuningPreset tuning;
  tuning.id = result.existing->id;
  tuning.name = trimmed(result.nameField);
  // An empty field keeps the old name here, while a new tuning is named after its notes in
  // addCustomTuning.
  if (tuning.name.empty()) tuning.name = result.existing->name;
  tuning.instrument = result.instrument;
  tuning.openNotes = std::move(result.openNotes);
  tuning.octaveShift = 0;
  co_await updateCustomTuning(std::move(tuning));
}

Task<void> CustomTuningsNotifier::applyPulledCustomTunings(std::string text) {
  // The live rows can deliver the same unreadable text repeatedly; remembering it means one log
  // line per text.
  if (holder_.unreadablePulledBlob() == text) co_return;
  // This device's own mirror write comes back through the live rows. Its text equals the current
  // encoding, so it stops here instead of being stored again.
  if (text == settings::encodeCustomTunings(holder_, holder_.state())) co_return;
  const auto parse = settings::parseCustomTunings(text);
  if (parse.wholeBlobUnreadable) {
    diagnostics::logWarning(kChannel, "pulled blob unreadable by this build — local tunings kept, nothing written",
                            nullptr, {{"chars", count(text.size())}, {"local", count(holder_.state().size())}});
    holder_.setUnreadablePulledBlob(std::move(text));
    cloud::UnknownColumnRegistry::instance().markUnreadableShape(kUnreadableShapeKey);
    co_return;
  }
  if (!parse.unreadable.empty()) {
    diagnostics::logWarning(kChannel, "pulled entries unreadable by this build — kept verbatim", nullptr,
                            {{"entries", count(parse.unreadable.size())}});
    cloud::UnknownColumnRegistry::instance().markUnreadableShape(kUnreadableShapeKey);
  }
  // Must come before storeLocally, which encodes with the holder and so writes back the unread
  // entries of this text rather than those of the previous one.
  holder_.keepUnread(parse);
  std::vector<TuningPreset> tunings = parse.tunings;
  bool kept = false;
  // The pulled list wins except for tunings still waiting to be mirrored. With A pulled, A, B and
  // C held locally and only B waiting, the result is A and B; C is dropped as a tuning the synced
  // list no longer has.
  for (const auto& local : holder_.state()) {
    if (unmirrored_.count(local.id) && !containsId(tunings, local.id)) {
      tunings.push_back(local);
      kept = true;
    }
  }
  co_await storeLocally(tunings);
  // The pulled text itself is not written back; only tunings it could not know are carried up.
  if (kept) co_await mirrorCustomTunings(std::move(tunings));
}

Task<void> CustomTuningsNotifier::onPulledUserSettingRows(std::vector<database::UserSetting> rows) {
  for (auto& row : rows) {
    // Only the first row with this key counts; if its value is null, the local list is left alone.
    if (row.key != settings::kCustomTuningsKey) continue;
    if (row.value) co_await applyPulledCustomTunings(std::move(*row.value));
    co_return;
  }
}

PulledCustomTuningsListener::PulledCustomTuningsListener(database::LibraryDatabase& database,
                                                         CustomTuningsNotifier& list)
    : list_(list), rows_(settings::UserSettingsDao(database).watchLive()) {
  watch_ = rows_->notifier().watch([this](const auto& snapshot) {
    if (snapshot) apply(*snapshot);
  });
  // The watch reports later changes, so rows already loaded are applied here. Getting the same
  // rows twice is harmless, as applyPulledCustomTunings skips a text that matches the list.
  if (auto current = rows_->current()) apply(*current);
}

// The watch callback captures this object, so it is disconnected before any member is destroyed.
PulledCustomTuningsListener::~PulledCustomTuningsListener() { watch_.disconnect(); }

PulledCustomTuningsHolder::PulledCustomTuningsHolder(core::Container& container)
    : LibraryBound(container, [](core::Container& c) {
        return std::make_shared<PulledCustomTuningsListener>(c.get<database::LibraryDatabase>(),
                                                             c.get<CustomTuningsNotifier>());
      }) {
  // Registered under a name so that closing the library can drop the listener, which holds a live
  // query on it. The callback captures this holder, which must therefore outlive its registration.
  container.get<settings::LibraryBoundHolders>().add("pulled custom tunings", [this]() -> core::Task<void> {
    drop();
    co_return;
  });
}

// The rows are passed by value, so the task has its own copy and does not depend on the snapshot
// after this call returns.
void PulledCustomTuningsListener::apply(const std::vector<database::UserSetting>& rows) {
  lifetime_.spawn(list_.onPulledUserSettingRows(rows), "onPulledUserSettingRows", kChannel);
}

}  // namespace qzv::chords
