// The theater zoom and margin change only the song's own settings.
#include "song_view/screen/song_display_settings.h"

#include <gtest/gtest.h>

namespace qzv::song_view {
namespace {

// The song and its layout disagree on scale (1.0 against 2.0) and line spacing (1.2 against 3.0),
// and only the layout sets a left margin, so a checked value shows which of the two it came from.
styles::EffectiveDisplayInputs theaterSong() {
  styles::EffectiveDisplayInputs in;
  in.hasSong = true;
  in.songId = "s";
  in.storedSettings = R"({"scale": 1.0, "theaterLayoutId": "stage", "lineSpacing": 1.2})";
  in.theaterMode = true;
  in.layouts = {{"stage", R"({"scale": 2.0, "lineSpacing": 3.0, "theaterLeftMargin": 40})"}};
  return in;
}

TEST(TheaterZoom, ScalesAreClampedAndRoundedToATenth) {
  auto in = theaterSong();
  in.theaterMode = false;
  struct Case {
    double value;
    double stored;
  };
  // 2.37 rounds to the nearest tenth; 4.37 and 0.1 fall outside the range and land on its limits,
  // 4.0 and 0.5.
  for (const Case c : {Case{2.37, 2.4}, Case{4.37, 4.0}, Case{0.1, 0.5}, Case{3.95, 4.0}}) {
    const auto s = songSettingsWithZoom(in, 1.0, c.value);
    ASSERT_TRUE(s) << c.value;
    EXPECT_DOUBLE_EQ(s->scale, c.stored) << c.value;
  }
  EXPECT_FALSE(songSettingsWithZoom(in, 2.4, 2.43));  // rounds to what is shown
  // Without a song even a real change of scale, 1.0 to 2.0, yields no settings.
  in.hasSong = false;
  EXPECT_FALSE(songSettingsWithZoom(in, 1.0, 2.0));
}

TEST(TheaterZoom, InTheaterModeTheSongKeepsItsOwnSettingsAndItsTheaterLayoutLink) {
  const auto in = theaterSong();
  const auto effective = styles::effectiveDisplaySettings(in);
  ASSERT_DOUBLE_EQ(effective->lineSpacing, 3.0);  // the theater layout is laid over the song
  const auto zoomed = songSettingsWithZoom(in, effective->scale, 2.5);
  ASSERT_TRUE(zoomed);
  EXPECT_DOUBLE_EQ(zoomed->scale, 2.5);
  EXPECT_DOUBLE_EQ(zoomed->lineSpacing, 1.2);  // the song's own, not the layout's
  EXPECT_EQ(zoomed->theaterLayoutId, std::optional<std::string>("stage"));
  // The stored settings name no margin, so 0 proves that the layout's 40 did not leak into the
  // song.
  EXPECT_DOUBLE_EQ(zoomed->theaterLeftMargin, 0);

  const auto margin = songSettingsWithTheaterMargin(in, effective->theaterLeftMargin, 600.4);
  ASSERT_TRUE(margin);
  EXPECT_DOUBLE_EQ(margin->theaterLeftMargin, 600);
  EXPECT_DOUBLE_EQ(margin->scale, 1.0);
  EXPECT_EQ(margin->theaterLayoutId, std::optional<std::string>("stage"));
  // Margins round to whole numbers: 40.3 becomes the 40 already shown, so there is nothing to
  // change.
  EXPECT_FALSE(songSettingsWithTheaterMargin(in, 40, 40.3));
}

}  // namespace
}  // namespace qzv::song_view
