// Tests of a song's playback timing: how long it plays (the span it scrolls over), the lead time,
// scroll-back at the end, the metronome's time signature and accent, and the linked audio.
#include "chordpro/records/playback_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace qzv::chordpro {
namespace {

using namespace std::chrono_literals;

// A missing text, an empty one, an empty object, an array and plain garbage must all end in the
// same record, so a caller never has to tell a new song from one whose stored settings are
// damaged.
TEST(PlaybackSettingsTest, DefaultsFromNothing) {
  for (const std::optional<std::string_view> text : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                                     std::optional<std::string_view>("{}"),
                                                     std::optional<std::string_view>("[1]"),
                                                     std::optional<std::string_view>("not json")}) {
    const PlaybackSettings s = playbackSettingsFromJsonText(text);
    EXPECT_EQ(s.playbackDuration, 180s);
    EXPECT_EQ(s.leadTimeSeconds, 0);
    EXPECT_FALSE(s.autoScrollback);
    EXPECT_TRUE(s.metronomeAccentEnabled);
    EXPECT_EQ(s.metronomeTimeSignatureNumerator, 4);
    EXPECT_EQ(s.metronomeTimeSignatureDenominator, 4);
    EXPECT_FALSE(s.mediaLink);
  }
  // The comparison is on the exact text, so the order of the members counts too, and a record
  // without a link must leave "mediaLink" out altogether instead of writing null.
  EXPECT_EQ(encodePlaybackSettings(PlaybackSettings::defaults()),
            R"({"playbackDuration":180,"leadTimeSeconds":0,"autoScrollback":false,"metronomeAccentEnabled":true,)"
            R"("metronomeTimeSignatureNumerator":4,"metronomeTimeSignatureDenominator":4})");
}

TEST(PlaybackSettingsTest, FractionalDurationsRoundTrip) {
  const PlaybackSettings s = playbackSettingsFromJsonText(R"({"playbackDuration": 200.5, "extra": [1]})");
  // The fraction is cut off in the duration used for playback, but toJson must still give back
  // 200.5, so reading and saving a song does not alter a value the record can hold only in part.
  EXPECT_EQ(s.playbackDuration, 200s);
  const core::Json written = s.toJson();
  EXPECT_EQ(written["playbackDuration"], 200.5);
  EXPECT_EQ(written["extra"], core::Json::array({1}));
  // The restored 200.5 has to stand in the member's usual first place. Had it been appended after
  // the other fields, or had the members been sorted by name, another key would come first.
  EXPECT_EQ(written.begin().key(), "playbackDuration");

  // 90,900,000 microseconds are 90.9 seconds. A duration set in code is written as whole seconds,
  // cut down to 90 and not rounded up to 91.
  const PlaybackSettings ninety = PlaybackSettings::defaults().copyWith({.playbackDuration = 90'900'000us});
  EXPECT_EQ(ninety.toJson()["playbackDuration"], 90);
}

TEST(PlaybackSettingsTest, MediaLinks) {
  // A link of kind "url" is dropped for good: it is neither read into the record nor kept for
  // writing, unlike the unknown kind below.
  const auto legacy = playbackSettingsFromJsonText(R"({"mediaLink": {"kind": "url", "identifier": "http://x"}})");
  EXPECT_FALSE(legacy.mediaLink);
  EXPECT_FALSE(legacy.toJson().contains("mediaLink"));

  // A kind this reader does not know gives no link, yet the whole object is written back
  // unchanged, so saving the settings does not destroy it.
  const core::Json unknownKind = {{"kind", "cloudThing"}, {"identifier", "abc"}};
  const auto other = PlaybackSettings::fromJson(core::Json{{"mediaLink", unknownKind}});
  EXPECT_FALSE(other.mediaLink);
  EXPECT_EQ(other.toJson()["mediaLink"], unknownKind);

  // The same holds for a value of the wrong type: a bare string is no link, but it survives the
  // round trip.
  const auto text = playbackSettingsFromJsonText(R"({"mediaLink": "song.mp3"})");
  EXPECT_FALSE(text.mediaLink);
  EXPECT_EQ(text.toJson()["mediaLink"], "song.mp3");

  const auto local = playbackSettingsFromJsonText(R"({"mediaLink": {"kind": "localFile", "identifier": "a.mp3"}})");
  ASSERT_TRUE(local.mediaLink);
  EXPECT_EQ(local.mediaLink->identifier, "a.mp3");
}

// The quick look at the link's identifier answers what the whole record reads, for every form of
// text: repeated members, escapes, other kinds, wrong types, broken or deep texts, a byte-order mark.
TEST(PlaybackSettingsTest, TheLinkedAudioIdentifierIsWhatTheRecordReads) {
  // 300 opening and 300 closing brackets balance, so this is well-formed JSON whose only
  // peculiarity is its depth. It shows that both ways of reading treat very deep nesting alike.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::vector<std::string> texts{
      "",
      "{}",
      "not json",
      "[1]",
      R"({"mediaLink":{"identifier":"/music/a.mp3"}})",
      R"( { "mediaLink" : { "identifier" : " /music/a b.mp3 " , "kind" : "localFile" } } )",
      R"({"mediaLink":{"identifier":"/music/\u00e9t\u00e9.flac","label":"x"}})",
      R"({"mediaLink":{"identifier":"/a.mp3"},"mediaLink":{"identifier":"/b.mp3"}})",
      R"({"mediaLink":{"identifier":"/a.mp3","identifier":"/b.mp3"}})",
      R"({"media\u004cink":{"identifier":"/escaped-key.mp3"}})",
      R"({"mediaLink":{"identif\u0069er":"/escaped-inner-key.mp3","k\"ind":"youtube","x":{"identifier":"/deeper.mp3"}}})",
      R"({"mediaLink":{"x":["identifier",{"kind":"youtube"}],"identifier" : "/after-nesting.mp3" , "kind":"localFile"}})",
      R"({"mediaLink":{}})",
      R"({"mediaLink":{"identifier":"/c.mp3","kind":"youtube"}})",
      R"({"mediaLink":{"identifier":"/c.mp3","kind":"spotify"}})",
      R"({"mediaLink":{"identifier":"/c.mp3","kind":7}})",
      R"({"mediaLink":{"identifier":42}})",
      R"({"mediaLink":["/d.mp3"]})",
      R"({"mediaLink":"/d.mp3"})",
      R"({"mediaLink":{"identifier":"/e.mp3"}})" "x",
      R"({"mediaLink":{"identifier":"/e.mp3"})",
      R"({"mediaLink":{"identifier":"/f.mp3","regions":[{"id":"r","startMs":"x"}],"gain":"loud"}})",
      R"({"playbackDuration":200,"mediaLink":{"identifier":"/g.mp3"},"deep":)" + deep + "}",
      "\xEF\xBB\xBF" R"({"mediaLink":{"identifier":"/bom.mp3"}})",
      "{\"mediaLink\":{\"identifier\":\"/bad-\xFF.mp3\"}}",
      R"({"mediaLink":{"identifier":"/n.mp3","sourceDurationMs":1e400}})",
  };
  // The full record serves as the reference here, so no expected values are listed. Whatever it
  // makes of a text, including refusing it, the single walk must answer the same, with an empty
  // string standing for no link.
  for (const std::string& text : texts) {
    const PlaybackSettings settings = playbackSettingsFromJsonText(text);
    EXPECT_EQ(linkedAudioIdentifier(text), settings.mediaLink ? settings.mediaLink->identifier : "") << text;
  }
  EXPECT_EQ(linkedAudioIdentifier(std::nullopt), "");
  // Agreement alone would also hold if both readers found nothing, so one real answer is pinned.
  // Index 7 is the text with "mediaLink" twice, where the last one wins; an entry inserted before
  // it would shift the index.
  EXPECT_EQ(linkedAudioIdentifier(texts[7]), "/b.mp3");
}

TEST(PlaybackSettingsTest, NonPositiveValuesAreKeptButNeverUsed) {
  const auto s = playbackSettingsFromJsonText(
      R"({"playbackDuration": 0, "leadTimeSeconds": -3, "metronomeTimeSignatureNumerator": 0, "metronomeTimeSignatureDenominator": -8})");
  EXPECT_EQ(s.playbackDuration, 0s);  // read as stored, written back as stored
  EXPECT_EQ(s.toJson()["playbackDuration"], 0);
  EXPECT_EQ(s.toJson()["leadTimeSeconds"], -3);
  // From here on the same record is asked through the accessors for playback, which replace 0, -3,
  // 0 and -8 with usable values while the fields keep what was stored.
  EXPECT_EQ(s.playbackDurationForPlayback(), 180s);
  EXPECT_EQ(s.leadTimeSecondsForPlayback(), 0);
  EXPECT_EQ(s.beatsPerBar(), 4);
  EXPECT_EQ(s.beatUnit(), 4);
  EXPECT_EQ(playbackSettingsFromJsonText(R"({"playbackDuration": -60})").playbackDurationForPlayback(), 180s);
  // 300 ms is positive, so the 180-second default does not apply; the value is raised to the
  // one-second minimum instead.
  EXPECT_EQ(PlaybackSettings::defaults().copyWith({.playbackDuration = 300ms}).playbackDurationForPlayback(), 1s);
  // far beyond what a duration can hold: kept as stored, never overflowing
  const auto huge = playbackSettingsFromJsonText(R"({"playbackDuration": 1e300})");
  // Only the sign of the held duration is checked, since 1e300 seconds cannot be represented. An
  // overflowing conversion could have turned it negative or zero, and the original number must
  // still be written back.
  EXPECT_GT(huge.playbackDuration, 0s);
  EXPECT_EQ(huge.toJson()["playbackDuration"], 1e300);
}

TEST(PlaybackSettingsTest, TimeSignatures) {
  using Sig = std::optional<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(parseTimeSignature("3/4"), (Sig{{3, 4}}));
  EXPECT_EQ(parseTimeSignature("  6 / 8 "), (Sig{{6, 8}}));
  // These cover a zero on either side, a third part, a letter, an empty text, and signs: even an
  // explicit plus, as in "3/+4", is refused.
  for (const char* bad : {"4/0", "0/4", "3/4/4", "a/4", "", "-3/4", "3/+4"}) EXPECT_EQ(parseTimeSignature(bad), std::nullopt) << bad;
  EXPECT_EQ(parseTimeSignature(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace qzv::chordpro
