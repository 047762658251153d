// The tuner display's rules: colours at the in-tune edges, the status text, the display that
// fits the height, and where the needle, the LED and the strobe bands go.
#include "audio/tuner/tuner_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qzv::audio {
namespace {

TEST(TunerDisplayTest, ColoursAndStatus) {
  // Both edges belong to the in-tune band, and a hundredth of a cent beyond them already changes
  // the colour.
  EXPECT_EQ(tunerDeviationColor(5), 0xFF4CAF50u);
  EXPECT_EQ(tunerDeviationColor(-5), 0xFF4CAF50u);
  EXPECT_EQ(tunerDeviationColor(5.01), 0xFFFF5252u);
  EXPECT_EQ(tunerDeviationColor(-5.01), 0xFFFF9800u);
  EXPECT_EQ(tunerDeviationColor(NAN), 0xFFFF5252u);
  EXPECT_EQ(tunerStatus({}), TunerStatus::playANote);
  EXPECT_EQ(tunerStatus({.frequencyHz = 110, .cents = 4, .stable = true}), TunerStatus::inTune);
  // The same 4 cents as above, but closeness alone gives no text: the reading must be stable too.
  EXPECT_EQ(tunerStatus({.frequencyHz = 110, .cents = 4, .stable = false}), TunerStatus::none);
}

// At 278 the all-notes panel leaves the needle exactly 130, so 148 goes to the rest. The guitar's
// strings row appears at 300 and takes 52 more, so the stripe returns there until 330 - 200 = 130.
TEST(TunerDisplayTest, TheNeedleGivesWayToTheLedStripeWhenTheHeightIsShort) {
  struct Case {
    double h;
    Instrument instrument;
    TunerMode want;
  } cases[] = {
      {277, Instrument::allNotes, TunerMode::ledStripe},  {278, Instrument::allNotes, TunerMode::classicNeedle},
      {299, Instrument::guitar, TunerMode::classicNeedle}, {300, Instrument::guitar, TunerMode::ledStripe},
      {329, Instrument::guitar, TunerMode::ledStripe},    {330, Instrument::guitar, TunerMode::classicNeedle},
  };
  for (const auto& c : cases) EXPECT_EQ(tunerPanelLayout(c.h, TunerMode::classicNeedle, c.instrument).mode, c.want) << c.h;
  EXPECT_FALSE(tunerPanelLayout(500, TunerMode::strobe, Instrument::allNotes).stringsRow);
  // A height of 100 is far too short for a needle, yet a chosen strobe stays.
  EXPECT_EQ(tunerPanelLayout(100, TunerMode::strobe, Instrument::guitar).mode, TunerMode::strobe);
}

TEST(TunerDisplayTest, NeedleLedAndStrobePositions) {
  EXPECT_DOUBLE_EQ(tunerNeedleAngle(0), 1.5 * std::numbers::pi);
  // 70 is held at 50, giving pi + pi * 100 / 100.
  EXPECT_DOUBLE_EQ(tunerNeedleAngle(70), 2 * std::numbers::pi);
  EXPECT_EQ(tunerLitLed(70), 20);
  EXPECT_EQ(tunerLitLed(0), 10);
  // Twenty-one LEDs over -50..50 lie 5 cents apart, so 5 lights the one after the middle.
  EXPECT_EQ(tunerLitLed(5), 11);
  EXPECT_EQ(tunerStrobeShift(0, 0.7), 0);
  EXPECT_GT(tunerStrobeShift(20, 0.5), 0);
  EXPECT_LT(tunerStrobeShift(-20, 0.5), 0);
}

}  // namespace
}  // namespace qzv::audio
