// A song row's text and key as the library reads them.
#include "library/song_row_text.h"

#include <gtest/gtest.h>

#include "chordpro/records/display_settings.h"

namespace qzv::library {
namespace {

// Checks that a stored key wins over the one detected from the chords, and that reading text keeps
// the row's own display settings.
TEST(SongRowTextTest, DisplayKeyPrefersTheStoredKey) {
  database::Song song;
  song.chordproText = "[C]a [F]b [G]c [C]d";
  EXPECT_EQ(songDisplayKey(song), "C");
  song.songKey = "Am";
  EXPECT_EQ(songDisplayKey(song), "Am");
}

TEST(SongRowTextTest, TextIsReadOverTheRowsDisplaySettings) {
  database::Song song;
  song.displaySettings = R"({"lineSpacing": 2.0})";
  // With stripping on, the directive line leaves the body, and the row's spacing of 2.0 survives.
  const auto split = parseSongTextWithSettings(song, "{print_chords: no}\nla", true);
  ASSERT_TRUE(split.storedDisplaySettings);
  EXPECT_EQ(split.storedDisplaySettings->lineSpacing, 2.0);
  EXPECT_EQ(split.body, "la");
}

}  // namespace
}  // namespace qzv::library
