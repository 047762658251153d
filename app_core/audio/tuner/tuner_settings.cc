// Loading, storing and changing the tuner's settings and its microphone choice.
#include "audio/tuner/tuner_settings.h"

#include <algorithm>
#include <cmath>

#include "core/container.h"
#include "core/preference_store.h"
#include "core/report.h"

namespace qzv::audio {
namespace {

// Takes the settings by value because the coroutine runs on after its caller has returned. All
// four keys go into one apply(), whichever setting changed.
core::Task<void> saveTunerSettings(TunerSettings s) {
  try {
    auto store = co_await core::PreferenceStore::obtain();
    co_await store->apply({{std::string(kTunerInstrumentKey), std::string(core::enumName(s.instrument))},
                           {std::string(kTunerTuningIdKey), s.tuningId},
                           {std::string(kTunerModeKey), std::string(core::enumName(s.mode))},
                           {std::string(kTunerA4Key), s.a4Hz}});
  } catch (...) {
    core::ignoreFailure("tuner", "saving the tuner settings");
  }
}

// False for an unknown id as well as for another instrument's tuning, so callers need one test for
// both.
bool belongsTo(std::string_view tuningId, Instrument instrument) {
  const auto* t = findTunerTuning(tuningId);
  return t && t->instrument == instrument;
}

}  // namespace

// An unknown id is first read as guitar_standard. For a guitar that is the answer; for a cello the
// instrument then differs and cello_standard is returned. The catalogue must contain
// guitar_standard, as the pointer is used without a further check.
const TunerTuning& currentTunerTuning(const TunerSettings& settings) {
  const auto* t = findTunerTuning(settings.tuningId);
  if (!t) t = findTunerTuning("guitar_standard");
  if (t->instrument != settings.instrument) return defaultTuningFor(settings.instrument);
  return *t;
}

std::shared_ptr<TunerSettingsNotifier> TunerSettingsNotifier::create(core::Container&) {
  return std::make_shared<TunerSettingsNotifier>();
}

// The defaults are visible until the load ends; wait for loaded() to see stored values.
TunerSettingsNotifier::TunerSettingsNotifier() { lifetime_.spawn(load(), "loadTunerSettings", "tuner"); }

core::Task<void> TunerSettingsNotifier::load() {
  TunerSettings s;
  try {
    auto store = co_await core::PreferenceStore::obtain();
    s.instrument = core::enumFromNameOr(store->read<std::string>(kTunerInstrumentKey).value_or(""), Instrument::guitar);
    const auto id = store->read<std::string>(kTunerTuningIdKey);
    // The instrument has to be read first, since the id is judged against it: bass5 with
    // guitar_drop_d becomes bass5_standard.
    s.tuningId = id && belongsTo(*id, s.instrument) ? *id : defaultTuningFor(s.instrument).id;
    s.mode = core::enumFromNameOr(store->read<std::string>(kTunerModeKey).value_or(""), TunerMode::classicNeedle);
    double a4 = store->read<double>(kTunerA4Key).value_or(440.0);
    // Must come before the clamp, which lets NaN through because its comparisons are false.
    // Ordinary values are held in range: 500 becomes 466.
    if (std::isnan(a4)) a4 = 440.0;
    s.a4Hz = std::clamp(a4, kMinA4, kMaxA4);
  } catch (...) {
    core::ignoreFailure("tuner", "loading the tuner settings");
    // Completed on failure too, or those waiting in loaded() would hang. The defaults stay in
    // place.
    loaded_.complete();
    co_return;
  }
  // A choice the user made while the store was being read is newer than what it holds.
  if (!changedByUser_) set(s);
  loaded_.complete();
}

core::Task<void> TunerSettingsNotifier::loaded() {
  auto future = loaded_.future();
  co_await future;
}

void TunerSettingsNotifier::changeAndSave(TunerSettings next) {
  // Set before anything else so that a load still under way does not overwrite this choice when it
  // resumes.
  changedByUser_ = true;
  set(next);
  // Not spawned on lifetime_, so the write is not tied to this notifier.
  core::spawn(saveTunerSettings(std::move(next)), "saveTunerSettings", "tuner");
}

void TunerSettingsNotifier::setInstrument(Instrument instrument) {
  auto s = state();
  s.instrument = instrument;
  // The old tuning belongs to the old instrument, so the new one's default replaces it in the same
  // publication.
  s.tuningId = defaultTuningFor(instrument).id;
  changeAndSave(s);
}

void TunerSettingsNotifier::setTuning(std::string tuningId) {
  auto s = state();
  // The id is not checked here. currentTunerTuning() settles a mismatch on use, and load() does on
  // the next read.
  s.tuningId = std::move(tuningId);
  changeAndSave(s);
}

void TunerSettingsNotifier::setMode(TunerMode mode) {
  auto s = state();
  s.mode = mode;
  changeAndSave(s);
}

void TunerSettingsNotifier::setA4(double hz) {
  if (std::isnan(hz)) return;
  const double clamped = std::clamp(hz, kMinA4, kMaxA4);
  // Compared after clamping, so asking for 500 at 466 changes nothing. From 440, 440.04 is ignored
  // and 440.1 is stored.
  if (std::abs(clamped - state().a4Hz) < 0.05) return;
  auto s = state();
  s.a4Hz = clamped;
  changeAndSave(s);
}

void TunerSettingsNotifier::selectTunerInstrument(Instrument instrument, std::string_view tuningId) {
  auto s = state();
  s.instrument = instrument;
  // A tuning of another instrument gives way: ukulele with guitar_standard becomes
  // ukulele_standard.
  s.tuningId = belongsTo(tuningId, instrument) ? std::string(tuningId) : defaultTuningFor(instrument).id;
  set(s);
}

TunerSettingsNotifier& tunerSettings() { return core::Container::global().get<TunerSettingsNotifier>(); }

std::shared_ptr<TunerInputDeviceNotifier> TunerInputDeviceNotifier::create(core::Container&) {
  return std::make_shared<TunerInputDeviceNotifier>();
}

TunerInputDeviceNotifier::TunerInputDeviceNotifier() { lifetime_.spawn(load(), "loadTunerInputDevice", "tuner"); }

core::Task<void> TunerInputDeviceNotifier::load() {
  try {
    auto store = co_await core::PreferenceStore::obtain();
    auto id = store->read<std::string>(kTunerInputDeviceKey);
    // A missing key reads as none, which is the system default.
    if (!changedByUser_) set(id);
  } catch (...) {
    core::ignoreFailure("tuner", "loading the tuner input device");
  }
  loaded_.complete();
}

core::Task<void> TunerInputDeviceNotifier::loaded() {
  auto future = loaded_.future();
  co_await future;
}

void TunerInputDeviceNotifier::select(std::optional<std::string> id) {
  changedByUser_ = true;
  // An empty id counts as no choice, so the key is removed below instead of holding an empty
  // string.
  if (id && id->empty()) id.reset();
  set(id);
  core::spawn(
      [](std::optional<std::string> id) -> core::Task<void> {
        try {
          auto store = co_await core::PreferenceStore::obtain();
          if (id) {
            co_await store->setString(std::string(kTunerInputDeviceKey), *id);
          } else {
            co_await store->remove(std::string(kTunerInputDeviceKey));
          }
        } catch (...) {
          core::ignoreFailure("tuner", "storing the tuner input device");
        }
      }(id),
      "storeTunerInputDevice", "tuner");
}

TunerInputDeviceNotifier& tunerInputDevice() { return core::Container::global().get<TunerInputDeviceNotifier>(); }

}  // namespace qzv::audio
