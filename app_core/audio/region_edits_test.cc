// A loop region's row edits and the time entry of its fields.
#include "audio/region_edits.h"

#include <gtest/gtest.h>

namespace qzv::audio {
namespace {

using namespace std::chrono_literals;

// Checks the region edits against one labelled region, and the time entry in both directions. The
// helper builds a fresh region for the first test, and the edits return copies, so each
// expectation there starts from the same 10 s to 20 s.
chordpro::MediaRegion region(std::chrono::microseconds start, std::chrono::microseconds end) {
  chordpro::MediaRegion r;
  r.id = "r";
  r.start = start;
  r.end = end;
  r.label = "Chorus";
  return r;
}

TEST(RegionEditsTest, StartsEndsAndLabels) {
  const auto r = region(10s, 20s);
  EXPECT_EQ(regionWithStart(r, 25s)->end, std::chrono::microseconds(26s));
  EXPECT_EQ(regionWithStart(r, -3s)->start, std::chrono::microseconds(0));
  EXPECT_EQ(regionWithStart(r, 12s)->end, std::chrono::microseconds(20s));
  EXPECT_FALSE(regionWithStart(r, std::nullopt));
  // An end equal to the start is refused just like one before it, as the region would be empty.
  EXPECT_FALSE(regionWithEnd(r, 10s));
  EXPECT_FALSE(regionWithEnd(r, 5s));
  EXPECT_EQ(regionWithEnd(r, 30s)->end, std::chrono::microseconds(30s));
  EXPECT_FALSE(regionWithLabel(r, "   ").label);
  EXPECT_EQ(regionWithLabel(r, "  Bridge ").label, "Bridge");
}

TEST(RegionEditsTest, TimeEntries) {
  EXPECT_EQ(parseTimeEntry("1:02.5"), std::chrono::microseconds(62500000));
  EXPECT_EQ(parseTimeEntry("95.25"), std::chrono::microseconds(95250000));
  EXPECT_EQ(parseTimeEntry("1:2:3"), std::nullopt);
  EXPECT_EQ(parseTimeEntry("a:10"), std::nullopt);
  EXPECT_EQ(parseTimeEntry(""), std::nullopt);
  // The parser lets a negative time through; it is regionWithStart that raises it to 0.
  EXPECT_EQ(parseTimeEntry("-4"), std::chrono::microseconds(-4000000));
  EXPECT_EQ(formatMinutesSecondsTenths(std::chrono::microseconds(62500000)), "1:02.5");
  EXPECT_EQ(formatMinutesSecondsTenths(std::chrono::microseconds(0)), "0:00.0");
}

}  // namespace
}  // namespace qzv::audio
