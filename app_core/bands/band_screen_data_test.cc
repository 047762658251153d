// The band screens' reads: the band list's order and search, the newest copy of each song, the
// order of band songs by title, and what the pane knows of the library; the band page's rules:
// the instruments of a role text, what each role may do with a line-up entry and a membership,
// and which footer actions it sees.
#include "bands/band_screen_data.h"

#include <gtest/gtest.h>

#include "bands/line_up_instruments.h"
#include "database/test_library.h"

namespace qzv::bands {
namespace {

using database::SqlValue;

database::BandSong copyOf(std::string id, std::string band, std::string song, std::int64_t at) {
  database::BandSong c;
  c.id = std::move(id);
  c.bandId = std::move(band);
  c.songId = std::move(song);
  c.updatedAt = database::DateTime::fromUnixSeconds(at);
  return c;
}

TEST(BandScreenData, TheNewestCopyOfASongStaysInTheOrderSongsWereFirstMetAndTitlesIgnoreCase) {
  const auto kept = keepLatestBandCopies({copyOf("a", "b1", "s1", 10), copyOf("x", "b2", "s0", 50),
                                          copyOf("b", "b1", "s2", 10), copyOf("c", "b1", "s1", 20),
                                          copyOf("d", "b1", "s1", 20), copyOf("e", "b1", "s2", 5)},
                                         "b1");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "c") << "later replaces; an equal time keeps the first met";
  EXPECT_EQ(kept[1].id, "b");
  database::Song upper, lower, other;
  upper.title = "Blue";
  lower.title = "apple";
  other.title = "blue";
  EXPECT_TRUE(compareSongTitles(lower, upper));
  EXPECT_FALSE(compareSongTitles(upper, other));
  EXPECT_FALSE(compareSongTitles(other, upper)) << "case alone does not order";
}

class BandScreenDataDb : public database::TempLibraryTest {};

TEST_F(BandScreenDataDb, TheBandListSeparatesDeletedBandsAndTheSearchIgnoresCaseAndBlanks) {
  core::runUntilComplete(db_->run([](database::Connection& db) {
    db.execute("INSERT INTO bands (id, name, owner_id, sync_status, created_at, updated_at, deleted_at) VALUES"
               " ('1', 'zebra', 'me', 'synced', 1, 1, NULL), ('2', 'Alpha', 'other', 'synced', 1, 1, NULL),"
               " ('3', 'Archived', 'me', 'synced', 1, 1, 9)");
  }));
  const auto entries = core::runUntilComplete(
      db_->run([](database::Connection& db) { return bandListOn(db, std::optional<std::string>("me")); }));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].band.name, "Alpha");
  EXPECT_EQ(entries[0].role, std::nullopt);
  EXPECT_EQ(entries[1].band.name, "zebra");
  EXPECT_EQ(entries[1].role, setlists::BandRole::owner);
  EXPECT_EQ(entries[2].band.name, "Archived");
  EXPECT_EQ(filterBandList(entries, "  ").size(), 2u) << "blanks match every live band";
  const auto found = filterBandList(entries, " ZEB ");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].band.id, "1");
  const auto deleted = filterBandList(entries, "", true);
  ASSERT_EQ(deleted.size(), 1u) << "the deleted-bands view lists only the deleted band";
  EXPECT_EQ(deleted[0].band.id, "3");
  EXPECT_TRUE(filterBandList(entries, "zeb", true).empty());
}

// The members section: the owner who holds the band by owner_id alone first, then every active
// membership (a removed one left out), each named by its line-up entry, else its artists row, else
// nothing; an account without a line-up entry is listed all the same.
TEST_F(BandScreenDataDb, TheMembersSectionListsEveryAccountWithTheNameTheLibraryKnows) {
  core::runUntilComplete(db_->run([](database::Connection& db) {
    db.execute("INSERT INTO bands (id, name, owner_id, sync_status, created_at, updated_at) VALUES"
               " ('b1', 'Band', 'me', 'synced', 1, 1)");
    db.execute("INSERT INTO band_members (id, band_id, name, user_id, position, sync_status, created_at, updated_at)"
               " VALUES ('e1', 'b1', 'Sam on drums', 'sam', 0, 'synced', 1, 1)");
    db.execute("INSERT INTO artists (id, name, user_id, sync_status, created_at, updated_at) VALUES"
               " ('a1', 'Robin', 'robin', 'synced', 1, 1), ('a2', 'Sam Artist', 'sam', 'synced', 1, 1)");
    db.execute("INSERT INTO band_account_memberships (id, band_id, user_id, role, status, sync_status, created_at,"
               " updated_at) VALUES ('m1', 'b1', 'sam', 'admin', 'active', 'synced', 1, 1),"
               " ('m2', 'b1', 'robin', 'member', 'active', 'synced', 2, 2),"
               " ('m3', 'b1', 'kim', 'viewer', 'active', 'synced', 3, 3),"
               " ('m4', 'b1', 'gone', 'member', 'removed', 'synced', 4, 4)");
  }));
  const auto page = core::runUntilComplete(db_->run(
      [](database::Connection& db) { return bandPageSnapshotOn(db, "b1", std::optional<std::string>("me")); }));
  ASSERT_TRUE(page);
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& line : page->members) lines.emplace_back(line.membership.userId, line.name);
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{
                       {"me", ""}, {"sam", "Sam on drums"}, {"robin", "Robin"}, {"kim", ""}}));
  EXPECT_EQ(page->members[0].membership.role, "owner");
  EXPECT_TRUE(page->members[0].membership.id.empty()) << "no membership row to remove or change";

  // Once the owner has a membership of its own, it is listed once, as that membership.
  core::runUntilComplete(db_->run([](database::Connection& db) {
    db.execute("INSERT INTO band_account_memberships (id, band_id, user_id, role, status, sync_status, created_at,"
               " updated_at) VALUES ('m0', 'b1', 'me', 'owner', 'active', 'synced', 0, 0)");
  }));
  const auto again = core::runUntilComplete(db_->run(
      [](database::Connection& db) { return bandPageSnapshotOn(db, "b1", std::optional<std::string>("me")); }));
  ASSERT_TRUE(again);
  ASSERT_EQ(again->members.size(), 4u);
  EXPECT_EQ(again->members[0].membership.id, "m0");
}

TEST_F(BandScreenDataDb, TheSnapshotTellsLiveAndTrashedSourcesAndRelinkOffersOnlySongsOutsideTheBand) {
  core::runUntilComplete(db_->run([](database::Connection& db) {
    db.execute("INSERT INTO bands (id, name, owner_id, sync_status, created_at, updated_at) VALUES"
               " ('b1', 'Band', 'me', 'synced', 1, 1)");
    db.execute("INSERT INTO songs (id, title, artist, created_at, updated_at, deleted_at, sync_status, version) VALUES"
               " ('s1', 'one', '', 1, 1, NULL, 'synced', 1), ('s2', 'Two', '', 1, 1, 5, 'synced', 1),"
               " ('s4', 'four', '', 1, 1, NULL, 'synced', 1), ('s5', 'Three', '', 1, 1, NULL, 'synced', 1)");
    db.execute("INSERT INTO band_songs (id, band_id, song_id, payload, sync_status, created_at, updated_at, deleted_at)"
               " VALUES ('c1', 'b1', 's1', 'p', 'synced', 1, 1, NULL), ('c2', 'b1', 's2', 'p', 'synced', 1, 1, NULL),"
               " ('c3', 'b1', 's3', 'p', 'synced', 1, 1, NULL), ('c4', 'b1', 's4', 'p', 'synced', 1, 1, 7)");
  }));
  const auto snap = core::runUntilComplete(db_->run(
      [](database::Connection& db) { return bandSongsSnapshotOn(db, "b1", std::optional<std::string>("me")); }));
  EXPECT_EQ(snap.copies.size(), 3u) << "the deleted copy is left out";
  EXPECT_EQ(snap.liveSongIds, (std::set<std::string>{"s1"}));
  EXPECT_EQ(snap.trashedSongIds, (std::set<std::string>{"s2"}));
  EXPECT_EQ(snap.role, setlists::BandRole::owner);
  const auto candidates =
      core::runUntilComplete(db_->run([](database::Connection& db) { return relinkCandidatesOn(db, "b1"); }));
  std::vector<std::string> ids;
  for (const auto& s : candidates) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"s4", "s5"})) << "live, not in the band (its copy of s4 is deleted), by title";
}

TEST(BandPageRules, TheInstrumentsOfARoleTextFollowTheKeywordOrder) {
  using K = InstrumentKind;
  const std::vector<std::pair<std::string, std::vector<K>>> cases = {
      {"Gesang und Gitarre", {K::vocals, K::guitar}},
      {"Lead-Gitarre / E-Bass", {K::guitarLead, K::bass}},
      {"Kontrabass", {K::strings}},
      {"Git. u. Gesang", {K::guitar, K::vocals}},
      {"Rock and Roll", {}},
      {"Guitar Vocals", {K::vocals}},  // one token: the first list in the order that it contains
      {"E-Git", {K::guitar}},
      {"Drums, Percussion", {K::drums}},
      {"Accordion", {}},
      {"  ", {}},
      {"S\u00c4NGER + Keys & Sax", {K::vocals, K::piano, K::saxophone}},
  };
  for (const auto& [text, kinds] : cases) EXPECT_EQ(instrumentsFromRoleText(text), kinds) << text;
}

TEST(BandPageRules, EachRoleSeesTheActionsOfItsRank) {
  using R = setlists::BandRole;
  database::BandMember own, account, plain, tagged;
  own.id = "e1";
  own.userId = "me";
  account.id = "e2";
  account.userId = "u2";
  plain.id = "e3";
  tagged.id = "e4";
  tagged.role = "Owner";
  database::BandAccountMembership ownM, otherM;
  ownM.userId = "me";
  ownM.role = "owner";
  otherM.userId = "u2";
  otherM.role = "member";
  const std::optional<std::string> me("me");
  const auto owner = BandAccess{false, R::owner}, admin = BandAccess{false, R::admin},
             locked = BandAccess{true, R::owner}, viewer = BandAccess{false, R::viewer};
  // The own entry: edited and dragged, never deleted or removed here; no report menu.
  EXPECT_EQ(lineUpEntryActions(own, &ownM, owner, me), (LineUpEntryActions{true, true, true, true, false, false, false}));
  // Another account: removed by an owner or admin, deleted by nobody (its membership stands).
  EXPECT_EQ(lineUpEntryActions(account, &otherM, admin, me),
            (LineUpEntryActions{false, false, true, true, false, true, true}));
  // A plain entry: deleted; a receive-only owner keeps the actions (disabled) but not the drag.
  EXPECT_EQ(lineUpEntryActions(plain, nullptr, locked, me), (LineUpEntryActions{false, false, false, true, true, false, false}));
  EXPECT_FALSE(lineUpEntryActions(tagged, nullptr, owner, me).deleteEntry) << "an owner-tagged entry stays";
  EXPECT_EQ(lineUpEntryActions(account, &otherM, viewer, me), (LineUpEntryActions{false, false, false, false, false, false, true}));
}

TEST(BandPageRules, OnlyTheOwnerPicksRolesAndNoOwnerIsRemoved) {
  using R = setlists::BandRole;
  struct Case {
    std::string memberRole;
    std::optional<R> viewer;
    bool self, stacked;
    MembershipControlRules expected;
  };
  const std::vector<Case> cases = {
      {"member", R::owner, false, false, {R::member, true, true}},
      {"owner", R::owner, false, false, {R::owner, false, false}},   // another owner
      {"owner", R::owner, true, false, {R::owner, false, false}},    // the own row
      {"admin", R::admin, false, false, {R::admin, false, true}},    // an admin removes admins
      {"viewer", R::admin, false, true, {R::viewer, false, false}},  // stacked: no remove
      {"nonsense", R::owner, false, false, {R::viewer, true, true}}, // no role named: a viewer
      {"member", R::member, false, false, {R::member, false, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(membershipControlRules(c.memberRole, c.viewer, c.self, c.stacked), c.expected) << c.memberRole;
}

TEST(BandPageRules, TheFooterKeepsLeavingFromTheOwnerAndFromTheLiveSession) {
  using R = setlists::BandRole;
  EXPECT_EQ(bandActionsShown(R::owner, false, false), (BandActionsShown{true, true, false, true}));
  EXPECT_EQ(bandActionsShown(R::owner, true, true), (BandActionsShown{true, true, false, false}));
  EXPECT_EQ(bandActionsShown(R::admin, false, false), (BandActionsShown{true, true, true, false}));
  EXPECT_EQ(bandActionsShown(R::member, false, true), (BandActionsShown{false, false, false, false}));
  EXPECT_EQ(bandActionsShown(R::viewer, false, false), (BandActionsShown{false, false, true, false}));
  EXPECT_EQ(bandActionsShown(std::nullopt, false, false), (BandActionsShown{}));
}

}  // namespace
}  // namespace qzv::bands
