// Rows of another account: the per-table condition, the prompt marker and its verdict, the stored
// restored rows, and the fingerprint and scan over a real library.
#include "cloud/push/foreign_rows.h"

#include <gtest/gtest.h>

#include "database/test_library.h"

namespace qzv::cloud {
namespace {

using database::Connection;

// Throws with the name when the table is missing, so a renamed or dropped table fails the test at
// the lookup instead of comparing against some other table's condition.
ReconcileTable tableNamed(const std::string& name) {
  for (const auto& table : reconcileTables())
    if (table.table == name) return table;
  throw std::logic_error(name);
}

TEST(ForeignRows, TheConditionPerTableWithItsArguments) {
  // The songs text has one placeholder and one argument. The account is bound, not written into
  // the SQL, so the text is the same for every account.
  const auto songs = foreignRowsWhere(tableNamed("songs"), "X");
  EXPECT_EQ(songs.text, "deleted_at IS NULL AND owner_id IS NOT NULL AND owner_id != ?");
  EXPECT_EQ(songs.arguments, std::vector<std::string>{"X"});
  // This table adds a condition of its own after the shared three: only fingerings with
  // is_user_created = 1 can count as foreign.
  const auto fingerings = foreignRowsWhere(tableNamed("chord_fingerings"), "X");
  EXPECT_EQ(fingerings.text, "deleted_at IS NULL AND owner_id IS NOT NULL AND owner_id != ? AND is_user_created = 1");
  // Setlists bind the account three times, because rows tied to one of the account's bands are
  // taken out by further conditions. The text's last placeholder is the b.owner_id comparison, so
  // the number of arguments has to follow the text exactly.
  const auto setlists = foreignRowsWhere(tableNamed("setlists"), "X");
  EXPECT_EQ(setlists.arguments, (std::vector<std::string>{"X", "X", "X"}));
  EXPECT_TRUE(setlists.text.ends_with("b.owner_id = ?))))"));
  EXPECT_EQ(foreignRowsWhere(tableNamed("setlist_songs"), "X").arguments.size(), 3u);
  EXPECT_EQ(foreignRowsFilter("tags"), "");
  EXPECT_EQ(reconcileTables().size(), 12u);
  EXPECT_EQ(reconcileTables().front().table, "setlist_songs");
}

TEST(ForeignRows, TheMarkerAndTheVerdict) {
  // A count of 5 and a newest time of 900, the state most of the cases below compare with.
  const ForeignRowsFingerprint same{5, 900};
  EXPECT_EQ(toString(same), "ForeignRowsFingerprint(count: 5, newest: 900)");
  const std::string marker = formatForeignPromptMarker("A", same);
  EXPECT_EQ(marker, "A|5|900");
  struct Case {
    ForeignRowsFingerprint current;
    std::optional<std::string> stored;
    std::string account;
    ForeignPromptVerdict verdict;
  };
  // Against the stored "A|5|900", a higher count (6) or a later newest time (901) makes the prompt
  // due again, while lower values in both (4 and 100) stay handled. A marker written for A says
  // nothing about B. With no foreign rows at all the verdict is handled, whatever is stored. A
  // marker that names the right account but has no readable numbers gives legacyUpgrade.
  const std::vector<Case> cases{
      {same, marker, "A", ForeignPromptVerdict::handled},
      {{6, 900}, marker, "A", ForeignPromptVerdict::due},
      {{5, 901}, marker, "A", ForeignPromptVerdict::due},
      {same, marker, "B", ForeignPromptVerdict::due},
      {{4, 100}, marker, "A", ForeignPromptVerdict::handled},
      {same, std::nullopt, "A", ForeignPromptVerdict::due},
      {same, std::string("A"), "A", ForeignPromptVerdict::legacyUpgrade},
      {same, std::string("A|x|900"), "A", ForeignPromptVerdict::legacyUpgrade},
      {same, std::string("A|5"), "A", ForeignPromptVerdict::due},  // the whole text is the account
      {{0, 0}, std::nullopt, "A", ForeignPromptVerdict::handled},
      {{0, 0}, std::string("B|1|1"), "A", ForeignPromptVerdict::handled},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decideForeignPrompt(c.current, c.stored, c.account), c.verdict)
        << toString(c.current) << " " << c.stored.value_or("(none)") << " " << c.account;
  // With a single separator the text isn't split: "A|5" is taken whole as the account and no
  // fingerprint comes out. That account differs from "A", which is why the case above is due and
  // not legacyUpgrade.
  EXPECT_EQ(parseForeignPromptMarker("A|5"), (ParsedForeignPromptMarker{std::nullopt, "A|5"}));
}

TEST(ForeignRows, RestoredRowsAreStoredSortedWithoutEmptyTables) {
  // The ids come out sorted, so the same set of rows gives the same text whatever order it was
  // collected in, and tags, having no ids, gets no key.
  EXPECT_EQ(encodeRestoredLibraryRows({{"songs", {"b", "a"}}, {"tags", {}}}), R"({"songs":["a","b"]})");
  EXPECT_EQ(encodeRestoredLibraryRows({}), "{}");
  ReconcileScanResult scan;
  // One row in each list, filled in another order than foreignRowsAll joins them: the attached
  // note comes first, then the labelled song, then the genre.
  scan.labelled = {{"songs", "s", "S", false, true}};
  scan.attached = {{"song_sticky_notes", "n", "n", false, false}};
  scan.genres = {{"genres", "g", "g", true, false}};
  const auto all = foreignRowsAll(scan);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].rowId, "n");
  EXPECT_EQ(all[2].rowId, "g");
  EXPECT_FALSE(isReadableReconcileRow(all[2]));
}

class ForeignRowsInLibrary : public database::TempLibraryTest {
 protected:
  // Takes several statements in one string, as the setup below passes them.
  void sql(const std::string& text) {
    core::runUntilComplete(db_->run([&](Connection& c) { c.exec(text); }));
  }
  // The lambda may capture the account by reference because runUntilComplete returns only after
  // the task has finished.
  ForeignRowsFingerprint fingerprint(const std::string& account) {
    return core::runUntilComplete(db_->run([&](Connection& c) { return foreignRowsFingerprintOn(c, account); }));
  }
};

TEST_F(ForeignRowsInLibrary, CountsOnlyLiveRowsOfAnotherOwnerOutsideTheAccountsBands) {
  // Each row leaves the count for a different reason: 'mine' has the account's own owner, 'nobody'
  // has none, 'gone' is deleted, and 'band' with its entry 'be' belongs to a band in which the
  // account is an active member. Only the song 'theirs' and the setlist 'their', whose band the
  // account never joined, remain.
  sql("INSERT INTO songs (id, title, owner_id, updated_at) VALUES ('mine', 'M', 'me', 50);"
      "INSERT INTO songs (id, title, owner_id, updated_at) VALUES ('nobody', 'N', NULL, 60);"
      "INSERT INTO songs (id, title, owner_id, updated_at) VALUES ('gone', 'G', 'other', 70);"
      "UPDATE songs SET deleted_at = 1 WHERE id = 'gone';"
      "INSERT INTO songs (id, title, owner_id, updated_at) VALUES ('theirs', 'Their song', 'other', 40);"
      "INSERT INTO bands (id, name, owner_id) VALUES ('joined', 'J', 'other');"
      "INSERT INTO bands (id, name, owner_id) VALUES ('foreign', 'F', 'other');"
      "INSERT INTO band_account_memberships (id, band_id, user_id, role, status) VALUES ('m', 'joined', 'me', 'member', 'active');"
      "INSERT INTO setlists (id, title, band_id, owner_id, updated_at) VALUES ('band', 'B', 'joined', 'other', 30);"
      "INSERT INTO setlist_songs (id, setlist_id, song_id, position, owner_id, updated_at) "
      "VALUES ('be', 'band', 'theirs', 0, 'other', 30);"
      "INSERT INTO setlists (id, title, band_id, owner_id, updated_at) VALUES ('their', 'T', 'foreign', 'other', 20);");
  // Two rows, and 40 is the later of their times 40 and 20. Had the ownerless or the deleted song
  // slipped in, the newest time would be 60 or 70.
  EXPECT_EQ(fingerprint("me"), (ForeignRowsFingerprint{2, 40}));
  const auto rows = core::runUntilComplete(db_->run([](Connection& c) { return scanForeignRowsOn(c, "me"); }));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].table, "songs");
  EXPECT_EQ(rows[0].label, "Their song");
  EXPECT_TRUE(rows[0].hasReadableLabel);
  EXPECT_EQ(rows[1].rowId, "their");
  // Another account sees "me"'s rows as foreign in turn.
  EXPECT_EQ(fingerprint("other").count, 1);
}

}  // namespace
}  // namespace qzv::cloud
