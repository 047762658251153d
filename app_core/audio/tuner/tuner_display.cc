// The tuner display's rules: colours, status, the display that fits, needle, LED and strobe positions.
#include "audio/tuner/tuner_display.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qzv::audio {

// Maps cents, readings and panel height to colours, status, layout and positions, through
// functions that share no state. Green and the in-tune status use the same limit of 5 cents either
// way, and the position functions clamp to 50 cents and treat NaN as centred.
core::Argb tunerDeviationColor(double cents) {
  if (std::isnan(cents)) return 0xFFFF5252u;
  if (cents >= -5 && cents <= 5) return 0xFF4CAF50u;
  return cents > 5 ? 0xFFFF5252u : 0xFFFF9800u;
}

TunerStatus tunerStatus(const TunerReading& r) {
  if (!r.frequencyHz) return TunerStatus::playANote;
  if (r.stable && std::abs(r.cents.value_or(0)) <= 5) return TunerStatus::inTune;
  return TunerStatus::none;
}

TunerPanelLayout tunerPanelLayout(double H, TunerMode chosen, Instrument instrument) {
  TunerPanelLayout l;
  l.stringsRow = instrument != Instrument::allNotes && H >= 300;
  l.statusLine = H >= 240;
  l.mode = chosen;
  // With both rows 200 is taken, so the needle needs H >= 330; without the strings row, 278 is
  // enough.
  const double rest = H - (114 + (l.stringsRow ? 52 : 0) + (l.statusLine ? 34 : 0));
  if (chosen == TunerMode::classicNeedle && rest < 130) l.mode = TunerMode::ledStripe;
  return l;
}

double tunerNeedleAngle(double cents) {
  const double c = std::isnan(cents) ? 0 : std::clamp(cents, -50.0, 50.0);
  return std::numbers::pi + std::numbers::pi * (c + 50) / 100;
}

int tunerLitLed(double cents) {
  const double c = std::isnan(cents) ? 0 : std::clamp(cents, -50.0, 50.0);
  // Gives 0 to 20 with 10 as the centre; +5 cents lights 11.
  return static_cast<int>(std::lround((c + 50) / 100 * 20));
}

double tunerStrobeShift(double cents, double phase) {
  const double d = std::isnan(cents) ? 0 : std::clamp(cents, -50.0, 50.0);
  // At phase 1, 30 cents shifts by 112; flat notes shift the other way.
  return phase * (d / 30) * 28 * 4;
}

}  // namespace qzv::audio
