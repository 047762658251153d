// What the tuner panel draws, as rules: the deviation colours, the status text, which display
// fits the height, the needle's direction, the lit LED and the strobe bands' offset.
#pragma once

#include <optional>
#include <string>

#include "audio/tuner/pitch_detection.h"
#include "audio/tuner/tuner_settings.h"
#include "core/color.h"

namespace qzv::audio {

// Green within +-5 cents, red above, orange below, red for a value that is not a number.
core::Argb tunerDeviationColor(double cents);

enum class TunerStatus { playANote, inTune, none };
TunerStatus tunerStatus(const TunerReading& reading);

struct TunerPanelLayout {
  bool stringsRow = false;
  bool statusLine = false;
  TunerMode mode = TunerMode::classicNeedle;
};
// For a content height H: the strings row from 300, the status line from 240, and the LED stripe
// in place of the needle when the needle would get less than 130.
TunerPanelLayout tunerPanelLayout(double H, TunerMode chosen, Instrument instrument);

// The needle's angle (radians, y down): pi + pi (c + 50) / 100 with c held within -50..50.
double tunerNeedleAngle(double cents);
// The LED (0..20) a deviation lights.
int tunerLitLed(double cents);
// The strobe bands' shift at phase p (0..1) for a deviation.
double tunerStrobeShift(double cents, double phase);

}  // namespace qzv::audio
