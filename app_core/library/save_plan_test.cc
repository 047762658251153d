// The save plan: the columns a text determines, how a plan is written, band copy pulls.
#include "library/save_plan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chordpro/records/playback_settings.h"
#include "chordpro/song_fields.h"

namespace qzv::library {
namespace {

using chordpro::FieldDirectiveKind;
using database::Song;
using database::Value;

Song storedSong(std::string text) {
  Song row;
  row.id = "song-1";
  row.title = "River";
  row.chordproText = std::move(text);
  return row;
}

// A text whose plan changes nothing, given the row the plan's full update leads to.
Song rowAfter(Song row, const ChordProSavePlan& plan) {
  const auto& u = plan.fullUpdate;
  if (u.chordproText.present()) row.chordproText = u.chordproText.value();
  if (u.title.present()) row.title = u.title.value().value_or("");
  if (u.artist.present()) row.artist = u.artist.value().value_or("");
  if (u.album.present()) row.album = u.album.value();
  if (u.songKey.present()) row.songKey = u.songKey.value();
  if (u.tempo.present()) row.tempo = u.tempo.value();
  if (u.capo.present()) row.capo = u.capo.value();
  if (u.playtime.present()) row.playtime = u.playtime.value();
  if (u.transposeSteps.present()) row.transposeSteps = u.transposeSteps.value().value_or(0);
  if (u.playbackSettings.present()) row.playbackSettings = u.playbackSettings.value();
  if (u.displaySettings.present()) row.displaySettings = u.displaySettings.value();
  return row;
}

TEST(SavePlanTest, UnchangedTextNeedsNoWrite) {
  const std::string text = "{title: River}\n{key: G}\n{tempo: 96}\n{capo: 2}\n[G]la";
  const ChordProSavePlan first = planChordProSave(storedSong(""), text, false);
  EXPECT_TRUE(first.needsWrite);
  EXPECT_TRUE(first.bodyChanged);
  EXPECT_EQ(first.fullUpdate.songKey, Value<std::string>("G"));
  EXPECT_EQ(first.fullUpdate.tempo, Value<std::int64_t>(96));
  EXPECT_EQ(first.fullUpdate.capo, Value<std::int64_t>(2));
  EXPECT_EQ(first.fullUpdate.syncStatus, Value<std::string>("pending"));
  EXPECT_EQ(first.fullUpdate.id, Value<std::string>("song-1"));

  const ChordProSavePlan again = planChordProSave(rowAfter(storedSong(""), first), text, false);
  EXPECT_FALSE(again.needsWrite);
  EXPECT_FALSE(again.bodyChanged);
  EXPECT_FALSE(again.changedUpdate.chordproText.present());
  for (const bool present : {again.changedUpdate.title.present(), again.changedUpdate.artist.present(),
                             again.changedUpdate.album.present(), again.changedUpdate.songKey.present(),
                             again.changedUpdate.capo.present(), again.changedUpdate.tempo.present(),
                             again.changedUpdate.transposeSteps.present(), again.changedUpdate.playtime.present(),
                             again.changedUpdate.playbackSettings.present(), again.changedUpdate.displaySettings.present()}) {
    EXPECT_FALSE(present);
  }
  EXPECT_TRUE(songRowWrites(again).empty());
}

TEST(SavePlanTest, AlbumDroppedFromTheTextIsCleared) {
  Song row = storedSong("{title: River}\nla");
  row.album = "Live";
  const auto plan = planChordProSave(row, "{title: River}\nla", false);
  EXPECT_EQ(plan.fullUpdate.album, Value<std::string>::null());
  EXPECT_TRUE(plan.needsWrite);
  EXPECT_FALSE(plan.bodyChanged);
}

TEST(SavePlanTest, ArtistFromTheSubtitle) {
  const auto plan = planChordProSave(storedSong(""), "{subtitle: X}\nla", false);
  EXPECT_EQ(plan.fullUpdate.artist, Value<std::string>("X"));
  EXPECT_TRUE(plan.artistNewlySet);
  EXPECT_FALSE(chordpro::bandCopyFieldsFromText("{subtitle: X}\nla", false).fields.contains("artist"));
}

TEST(SavePlanTest, LeftoverCiphertextInTheArtistIsCleared) {
  Song row = storedSong("la");
  row.artist = "q83vEjYtPW9hMzQ1Njc4OTBhYmNkZWZnaGlqa2xt";  // 40 characters, 30 bytes
  ASSERT_EQ(row.artist.size(), 40u);
  const auto plan = planChordProSave(row, "la", false);
  EXPECT_EQ(plan.fullUpdate.artist, Value<std::string>(""));
  EXPECT_TRUE(plan.needsWrite);
}

TEST(SavePlanTest, PlainArtistNamesAreNeverTakenForCiphertext) {
  for (const char* name : {"Harbour Lights Quartet", "TheHarbourLightsQuartet", "Abcdefghijklmnopqrstuvwx", "ABBA"}) {
    Song row = storedSong("la");
    row.artist = name;
    const auto plan = planChordProSave(row, "la", false);
    EXPECT_FALSE(plan.fullUpdate.artist.present()) << name;
    EXPECT_FALSE(plan.needsWrite) << name;
  }
}

TEST(SavePlanTest, RemovedSettings) {
  const Song row = storedSong("{key: G}\n{capo: 3}\n{tempo: 90}\n{transpose: 2}\nla");
  const auto kept = planChordProSave(row, "la", false);
  EXPECT_EQ(kept.fullUpdate.capo, Value<std::int64_t>(0));
  EXPECT_EQ(kept.fullUpdate.songKey, Value<std::string>::null());
  EXPECT_EQ(kept.fullUpdate.tempo, Value<std::int64_t>::null());
  EXPECT_EQ(kept.fullUpdate.transposeSteps, Value<std::int64_t>(0));
  const auto stripped = planChordProSave(row, "la", true);
  EXPECT_FALSE(stripped.fullUpdate.capo.present());
  EXPECT_FALSE(stripped.fullUpdate.tempo.present());
  EXPECT_FALSE(stripped.fullUpdate.transposeSteps.present());
  EXPECT_EQ(stripped.fullUpdate.songKey, Value<std::string>::null());
}

TEST(SavePlanTest, TranspositionPlayTimeAndTimeSignature) {
  const auto plan = planChordProSave(storedSong(""), "{transpose: 15}\n{playtime: 3:20}\n{time: 3/4}\nla", true);
  EXPECT_EQ(plan.fullUpdate.transposeSteps, Value<std::int64_t>(11));
  EXPECT_EQ(plan.fullUpdate.playtime, Value<std::int64_t>(200));
  ASSERT_TRUE(plan.fullUpdate.playbackSettings.present());
  const auto playback = chordpro::playbackSettingsFromJsonText(*plan.fullUpdate.playbackSettings.value());
  EXPECT_EQ(playback.playbackDuration, std::chrono::seconds(200));
  EXPECT_EQ(playback.metronomeTimeSignatureNumerator, 3);
  EXPECT_EQ(playback.metronomeTimeSignatureDenominator, 4);
  EXPECT_EQ(plan.strippedFieldDirectives, (std::set{FieldDirectiveKind::playtime, FieldDirectiveKind::transpose}));

  const auto ignored = planChordProSave(storedSong(""), "{time: 0/4}\nla", true);
  EXPECT_FALSE(ignored.fullUpdate.playbackSettings.present());
}

TEST(SavePlanTest, DisplayDirectivesGoToTheDisplaySettings) {
  const auto plan = planChordProSave(storedSong(""), "{print_chords: no}\nla", true);
  ASSERT_TRUE(plan.fullUpdate.displaySettings.present());
  EXPECT_NE(plan.fullUpdate.displaySettings.value()->find("\"showChords\":false"), std::string::npos);
  EXPECT_EQ(plan.body, "la");
}

TEST(SavePlanTest, HowPlansAreWritten) {
  const auto changedBody = planChordProSave(storedSong("old"), "{artist: Ann}\nnew", false);
  ASSERT_EQ(songRowWrites(changedBody).size(), 1u);
  EXPECT_EQ(songRowWrites(changedBody)[0], (SongRowWrite{changedBody.changedUpdate, true, false, "user"}));

  Song row = storedSong("{artist: Ann}\nla");
  const auto artistOnly = planChordProSave(row, "{artist: Ann}\nla", false);
  ASSERT_FALSE(artistOnly.bodyChanged);
  const auto writes = songRowWrites(artistOnly);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], (SongRowWrite{artistOnly.fullUpdate, true, true, "user"}));
  database::SongsCompanion artist;
  artist.id = std::string("song-1");
  artist.artist = std::string("Ann");
  EXPECT_EQ(writes[1], (SongRowWrite{artist, false, false, "system"}));

  const auto playback = playbackSettingsColumnWrite("song-1", "{}");
  EXPECT_FALSE(playback.stamp);
  EXPECT_FALSE(playback.localOnly);
}

TEST(SavePlanTest, SharedColumnsAndBandCopies) {
  Song row = storedSong("la");
  row.artist = "Ann";
  row.tempo = 120;
  EXPECT_EQ(songFieldForColumn(row, "title"), "River");
  EXPECT_EQ(songFieldForColumn(row, "tempo"), 120);
  EXPECT_EQ(songFieldForColumn(row, "album"), nullptr);
  EXPECT_EQ(songFieldForColumn(row, "notes"), nullptr);

  const SongRowWrite pull = bandCopyPullWrite(row, {{"title", "River"}, {"artist", "Bob"}, {"chordpro_text", "la"}, {"tempo", 120.7}});
  EXPECT_FALSE(pull.values.title.present());
  EXPECT_EQ(pull.values.artist, Value<std::string>("Bob"));
  EXPECT_EQ(pull.values.tempo, Value<std::int64_t>(120));
  EXPECT_FALSE(pull.values.chordproText.present());
  EXPECT_EQ(pull.origin, "system");
  EXPECT_FALSE(pull.stamp);

  row.ownerId = "acc-1";
  EXPECT_FALSE(isSongOwnedByOther(row, "acc-1"));
  EXPECT_TRUE(isSongOwnedByOther(row, "acc-2"));
  row.ownerId.reset();
  EXPECT_FALSE(isSongOwnedByOther(row, "acc-2"));
}

}  // namespace
}  // namespace qzv::library
