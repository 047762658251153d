// Tests of a song's linked audio: a local audio file played along with the song, with the span to
// play, gain, speed, pitch, count-in, named regions and what the audio analysis found.
#include "chordpro/records/media_link.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qzv::chordpro {
namespace {

using std::chrono::microseconds;

// Feeds small JSON texts through mediaLinkFromJson, changes some of the links, and compares the
// text written back. The comparisons are on whole encoded strings, so they also fix the order of
// the keys and which defaults are left out. A change to toJson or to the merging of carried values
// will therefore show up here.
core::Json parse(const char* text) { return core::Json::parse(text); }
std::string write(const MediaLink& l) { return core::encodeJsonText(l.toJson()); }

TEST(MediaLinkTest, KindsThisBuildCannotPlay) {
  for (const char* kind : {"url", "musicLibrary"}) {
    try {
      mediaLinkFromJson(parse((std::string(R"({"kind":")") + kind + "\"}").c_str()));
      // Reached when nothing was thrown; the kind is printed to tell the two rounds of the loop
      // apart.
      ADD_FAILURE() << kind;
    } catch (const MediaLinkFormatError& e) {
      EXPECT_EQ(e.message(), "Legacy non-local MediaLink kind — silently dropped");
    }
  }
  try {
    mediaLinkFromJson(parse(R"({"kind":"cloudStream"})"));
    ADD_FAILURE();
  } catch (const MediaLinkFormatError& e) {
    EXPECT_EQ(e.message(), "MediaLink kind this build cannot play — kept verbatim");
  }
  EXPECT_TRUE(isNonLocalMediaKind(parse(R"({"kind":"url"})")));
  EXPECT_FALSE(isNonLocalMediaKind(parse(R"({"kind":"other"})")));
  EXPECT_EQ(write(mediaLinkFromJson(parse(R"({"kind":"localFile","identifier":"a"})"))),
            R"({"schemaVersion":2,"identifier":"a","followSongState":true,"gain":1.0})");
  // A kind that is not a text counts as a local file, and the 3 is not written back because "kind"
  // is a known key that toJson leaves out.
  EXPECT_EQ(write(mediaLinkFromJson(parse(R"({"kind":3,"identifier":"a"})"))),
            R"({"schemaVersion":2,"identifier":"a","followSongState":true,"gain":1.0})");
}

TEST(MediaLinkTest, ClampedValuesKeepTheStoredOne) {
  const MediaLink loud = mediaLinkFromJson(parse(R"({"gain":3})"));
  EXPECT_EQ(loud.gain, 2.0);
  EXPECT_EQ(write(loud), R"({"schemaVersion":2,"identifier":"","followSongState":true,"gain":3})");
  // The field is set directly, without copyWith. The carried 3 must give way once gain no longer
  // holds the 2.0 that reading gave it.
  MediaLink softer = loud;
  softer.gain = 1.5;
  EXPECT_EQ(write(softer), R"({"schemaVersion":2,"identifier":"","followSongState":true,"gain":1.5})");

  const MediaLink none = mediaLinkFromJson(parse(R"({"countInClicks":0})"));
  EXPECT_EQ(none.countInClicks, 1);
  EXPECT_EQ(write(none), R"({"schemaVersion":2,"identifier":"","followSongState":true,"gain":1.0,"countInClicks":0})");
  // 4 is the default, so the key disappears altogether; the carried 0 must not come back in its
  // place.
  EXPECT_EQ(write(none.copyWith({.countInClicks = 4})), R"({"schemaVersion":2,"identifier":"","followSongState":true,"gain":1.0})");
  EXPECT_EQ(mediaLinkFromJson(parse(R"({"countInClicks":40})")).countInClicks, 16);
}

TEST(MediaLinkTest, Regions) {
  const MediaLink mixed = mediaLinkFromJson(parse(R"({"regions":[{"id":"a","startMs":10,"endMs":20,"x":1},7]})"));
  ASSERT_EQ(mixed.regions.size(), 1u);
  EXPECT_EQ(mixed.regions[0].end, microseconds(20000));
  // The unknown "x" stays inside its region, and the unreadable 7 returns to the list after it.
  EXPECT_EQ(core::encodeJsonText(mixed.toJson()["regions"]), R"([{"id":"a","startMs":10,"endMs":20,"x":1},7])");
  EXPECT_EQ(core::encodeJsonText(mediaLinkFromJson(parse(R"({"regions":[7]})")).toJson()["regions"]), "[7]");
  // A value that is no array at all is carried whole, in place of the list.
  EXPECT_EQ(mediaLinkFromJson(parse(R"({"regions":"none"})")).toJson()["regions"], "none");
  const MediaRegion labelled = MediaRegion::fromJson(parse(R"({"id":"r","label":5})"));
  EXPECT_EQ(core::encodeJsonText(labelled.toJson()), R"({"id":"r","startMs":0,"endMs":0,"label":5})");
  // Clearing must remove the carried 5 as well, although the label field was already unset.
  EXPECT_EQ(core::encodeJsonText(labelled.copyWith({.clearLabel = true}).toJson()), R"({"id":"r","startMs":0,"endMs":0})");
}

TEST(MediaLinkTest, WritesOnlyWhatIsSet) {
  MediaLink l = MediaLink::forFile("song.mp3", "Take 1");
  // 1500999 microseconds are not a whole number of milliseconds, so the expected text shows the
  // 999 cut off.
  l = l.copyWith({.startMarker = microseconds(1500999), .detectedBpm = 120.5});
  EXPECT_EQ(write(l),
            R"({"schemaVersion":2,"identifier":"song.mp3","label":"Take 1","startMarkerMs":1500,"followSongState":true,"gain":1.0,"detectedBpm":120.5})");
  EXPECT_EQ(write(l.copyWith({.clearStartMarker = true, .clearDetectedBpm = true})),
            R"({"schemaVersion":2,"identifier":"song.mp3","label":"Take 1","followSongState":true,"gain":1.0})");
  const MediaLink odd = mediaLinkFromJson(parse(R"({"startMarkerMs":"soon","sourceDurationMs":1234.5})"));
  // The fraction is cut for use, 1234.5 ms giving 1234000 microseconds, while the text below still
  // has 1234.5.
  EXPECT_EQ(odd.sourceDuration, microseconds(1234000));
  // Clearing one marker drops just its own carried "soon"; the carried duration has to stay.
  EXPECT_EQ(write(odd.copyWith({.clearStartMarker = true})),
            R"({"schemaVersion":2,"identifier":"","sourceDurationMs":1234.5,"followSongState":true,"gain":1.0})");
}

}  // namespace
}  // namespace qzv::chordpro
