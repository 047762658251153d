// The one-time rewrite of a song's fingering keys on load.
#include "editor/fingering_key_migration.h"

#include <gtest/gtest.h>

namespace qzv::editor {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

chordpro::DisplaySettings with(Entries e, bool scoped) {
  return chordpro::DisplaySettings::defaults()->copyWith(
      {.chordFingeringAssignments = std::move(e), .chordFingeringAssignmentsScoped = scoped});
}

TEST(FingeringKeyMigration, ConvertsOncePerSongAndNeverAnotherAccountsSong) {
  const std::vector<ChordOccurrence> occurrences{{"G", 4, 0}, {"C", 7, 1}};
  FingeringKeyMigration m;
  // Another account's song, and a song whose occurrences are not known yet: nothing, not marked.
  EXPECT_FALSE(m.run("s1", "them", "me", with({{"G", "x"}}, false), occurrences, 0).ran);
  EXPECT_FALSE(m.run("s1", std::nullopt, "me", with({{"seg:4", "x"}}, false), {}, 0).ran);
  // Converted: seg:4 is occurrence 0 of G; the stored transposition 3 goes in front.
  auto out = m.run("s1", "", std::nullopt, with({{"seg:4", "x"}, {"seg:99", "y"}, {"t1::C", "z"}}, false), occurrences, 3);
  ASSERT_TRUE(out.ran);
  ASSERT_TRUE(out.toStore);
  EXPECT_EQ(out.toStore->chordFingeringAssignments, (Entries{{"t1::C", "z"}, {"t3::occ:G:0", "x"}}));
  EXPECT_TRUE(out.toStore->chordFingeringAssignmentsScoped);
  EXPECT_FALSE(m.run("s1", "", std::nullopt, with({{"seg:4", "x"}}, false), occurrences, 3).ran);
  // Already in the current form: marked, nothing to store.
  auto same = m.run("s2", "me", "me", with({{"G", "x"}}, true), occurrences, 0);
  EXPECT_TRUE(same.ran);
  EXPECT_FALSE(same.toStore);
}

}  // namespace
}  // namespace qzv::editor
