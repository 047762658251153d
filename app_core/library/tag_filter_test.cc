// Tests of the tag filter, its song-id index and the audio and sheet song sets.
#include "library/tag_filter.h"

#include <gtest/gtest.h>

#include "chordpro/records/playback_settings.h"

namespace qzv::library {
namespace {

using settings::TagFilterMode;
using Ids = std::set<std::string>;

TEST(TagFilter, CyclesThroughIncludeExcludeAndOff) {
  TagFilterNotifier filter;
  int told = 0;
  auto c = filter.watch([&](const auto&) { ++told; });
  filter.cycle("rock");
  EXPECT_EQ(filter.state().at("rock"), TagFilterMode::include);
  filter.cycle("rock");
  EXPECT_EQ(filter.state().at("rock"), TagFilterMode::exclude);
  filter.cycle("__audio__");
  filter.cycle("rock");
  EXPECT_FALSE(filter.state().contains("rock"));
  filter.clearTagFilterEntry("__audio__");
  EXPECT_TRUE(filter.state().empty());
  filter.clear();  // already empty: nothing to tell
  EXPECT_EQ(told, 5);
}

TEST(TagFilter, IndexOfIncludesAndExcludes) {
  auto link = [](std::string song, std::string tag, bool deleted = false) {
    database::SongTag row;
    row.songId = std::move(song);
    row.tagId = std::move(tag);
    if (deleted) row.deletedAt = database::DateTime::fromUnixSeconds(1);
    return row;
  };
  const std::vector<database::SongTag> links = {link("a", "rock"), link("b", "rock"), link("b", "slow"),
                                                link("c", "slow"), link("a", "slow", true), link("d", "other")};
  const Ids audio = {"a", "c"};
  const Ids sheet = {"b"};
  struct Case {
    std::string name;
    TagFilter filter;
    Ids included, excluded;
  } cases[] = {
      {"empty", {}, {}, {}},
      {"both tags", {{"rock", TagFilterMode::include}, {"slow", TagFilterMode::include}}, {"b"}, {}},
      {"tag on no song", {{"jazz", TagFilterMode::include}, {"rock", TagFilterMode::include}}, {}, {}},
      {"either excluded", {{"rock", TagFilterMode::exclude}, {"slow", TagFilterMode::exclude}}, {}, {"a", "b", "c"}},
      {"sheet only", {{"__sheet__", TagFilterMode::include}}, {"b"}, {}},
      {"no audio", {{"__audio__", TagFilterMode::exclude}}, {}, {"a", "c"}},
      {"rock with audio", {{"rock", TagFilterMode::include}, {"__audio__", TagFilterMode::include}}, {"a"}, {}},
  };
  for (const Case& c : cases) {
    const TagFilterIndex index = tagFilterIndex(c.filter, links, audio, sheet);
    EXPECT_EQ(index.includedSongIds, c.included) << c.name;
    EXPECT_EQ(index.excludedSongIds, c.excluded) << c.name;
  }
}

TEST(TagFilter, AudioAndSheetSongs) {
  std::vector<Song> songs(4);
  songs[0].id = "linked";
  chordpro::PlaybackSettings withLink;
  withLink.mediaLink = chordpro::MediaLink{.identifier = "take.mp3"};
  songs[0].playbackSettings = chordpro::encodePlaybackSettings(withLink);
  songs[1].id = "garbled";
  songs[1].playbackSettings = "{mediaLink: nope";
  songs[2].id = "sheet";
  songs[2].songContentKind = "sheet";
  songs[3].id = "plain";
  songs[3].songContentKind = "chordpro";
  EXPECT_EQ(sheetSongIds(songs), Ids{"sheet"});
  EXPECT_EQ(audioSongIds(songs), Ids{"linked"});  // unreadable settings carry no link
}

}  // namespace
}  // namespace qzv::library
