// The tuner's settings (instrument, tuning, display mode, reference A4) and the stored choice of
// microphone, each kept in the preference store under the "tuner." keys.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/tuner/tuner_catalog.h"
#include "core/completer.h"
#include "core/enum_list.h"
#include "core/lifetime.h"
#include "core/notifier.h"

namespace qzv::core {
class Container;
}

namespace qzv::audio {

#define QZV_TUNER_MODE(X) X(classicNeedle, "classicNeedle") X(ledStripe, "ledStripe") X(strobe, "strobe")
enum class TunerMode { QZV_TUNER_MODE(QZV_ENUM_MEMBER) };

}  // namespace qzv::audio

namespace qzv::core {
QZV_ENUM_NAMES(audio::TunerMode, "TunerMode", QZV_TUNER_MODE)
}  // namespace qzv::core
#undef QZV_TUNER_MODE

namespace qzv::audio {

inline constexpr std::string_view kTunerInstrumentKey = "tuner.instrument";
inline constexpr std::string_view kTunerTuningIdKey = "tuner.tuning_id";
inline constexpr std::string_view kTunerModeKey = "tuner.mode";
inline constexpr std::string_view kTunerA4Key = "tuner.a4_hz";
inline constexpr std::string_view kTunerInputDeviceKey = "tuner.input_device_id";

inline constexpr double kMinA4 = 415.0;
inline constexpr double kMaxA4 = 466.0;

struct TunerSettings {
  Instrument instrument = Instrument::guitar;
  std::string tuningId = "guitar_standard";
  TunerMode mode = TunerMode::classicNeedle;
  double a4Hz = 440.0;
  bool operator==(const TunerSettings&) const = default;
};

// The tuning in use: the one named by the settings when it belongs to their instrument, else that
// instrument's default.
const TunerTuning& currentTunerTuning(const TunerSettings& settings);

class TunerSettingsNotifier : private core::Notifier<TunerSettings> {
 public:
  static std::shared_ptr<TunerSettingsNotifier> create(core::Container&);
  TunerSettingsNotifier();

  using core::Notifier<TunerSettings>::state;
  using core::Notifier<TunerSettings>::watch;

  void setInstrument(Instrument instrument);
  void setTuning(std::string tuningId);
  void setMode(TunerMode mode);
  void setA4(double hz);
  // From a song: published, not stored.
  void selectTunerInstrument(Instrument instrument, std::string_view tuningId);

  // Completes when the stored settings have been read (and published unless a setter ran first).
  core::Task<void> loaded();

 private:
  core::Task<void> load();
  void changeAndSave(TunerSettings next);
  bool changedByUser_ = false;
  core::Completer<void> loaded_;
  core::Lifetime lifetime_;
};

TunerSettingsNotifier& tunerSettings();

// The stored microphone id; none is the system default.
class TunerInputDeviceNotifier : private core::Notifier<std::optional<std::string>> {
 public:
  static std::shared_ptr<TunerInputDeviceNotifier> create(core::Container&);
  TunerInputDeviceNotifier();

  using core::Notifier<std::optional<std::string>>::state;
  using core::Notifier<std::optional<std::string>>::watch;

  void select(std::optional<std::string> id);
  core::Task<void> loaded();

 private:
  core::Task<void> load();
  bool changedByUser_ = false;
  core::Completer<void> loaded_;
  core::Lifetime lifetime_;
};

TunerInputDeviceNotifier& tunerInputDevice();

}  // namespace qzv::audio
