// Tests of the set-list controller on a real temporary library: entry positions and the "reorder"
// outbox rows, removal and undo, the band editor check, set-list rows, archive, trash and
// duplicate, and operations on one set list that overlap.
#include "setlists/setlist_controller.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/push/dead_letters.h"
#include "cloud/engine/receive_only.h"
#include "core/completer.h"
#include "database/app_meta.h"
#include "database/test_library.h"
#include "database/writes.h"
#include "diagnostics/usage_stats.h"
#include "library/band_song_prefs.h"
#include "setlists/band_setlist_data.h"
#include "setlists/setlist_dao.h"
#include "setlists/setlist_print_layouts.h"
#include "setlists/testing/setlist_fakes.h"

namespace qzv::setlists {
namespace {

using database::SyncChangeLog;
using Json = nlohmann::ordered_json;

// Common ground for the controller tests: a temporary library, installed fakes and one controller
// wired to the two notifiers below. Data is set up partly through the controller and partly by
// direct database writes, which skip the controller's checks. Tests may change the user or the
// receive-only flag in fakes_ midway, and the next controller call sees the change.
class SetlistControllerTest : public database::TempLibraryTest {
 protected:
  // The base class comes first because the usage store and the controller are both built on *db_.
  // The fakes are installed before core::seams() is read for the controller.
  void SetUp() override {
    TempLibraryTest::SetUp();
    fakes_ = fakes::SetlistFakes::install();
    usage_ = std::make_unique<diagnostics::UsageStatsStore>(std::make_shared<database::LibraryAppMeta>(*db_));
    controller_ = std::make_unique<SetlistController>(*db_, core::seams(), selected_, active_, usage_.get());
  }
  // Reverse order of SetUp: the controller holds a plain pointer to the usage store, and both were
  // built on *db_, so the base class may close down only after they are gone.
  void TearDown() override {
    controller_.reset();
    usage_.reset();
    TempLibraryTest::TearDown();
  }

  // Inserts the song row directly, without the controller. A missing key leaves the column unset,
  // which the key tests need to tell apart from a blank key.
  void addSong(const std::string& id, std::optional<std::string> key = {}, std::int64_t steps = 0,
               bool trashed = false) {
    // The clock is read here: the job runs on the database thread.
    const auto deletedAt = database::DateTime::now();
    core::runUntilComplete(db_->run([=](database::Connection& c) {
      database::SongsCompanion v;
      v.id = id;
      v.title = "Song " + id;
      if (key) v.songKey = *key;
      v.transposeSteps = steps;
      if (trashed) v.deletedAt = deletedAt;
      database::insert(c, v);
    }));
  }
  // Creates a personal set list through the controller and then, if asked, writes the band id
  // straight into the row. The direct write passes by the band editor check, so a test can own a
  // set list in a band where the user is only a viewer. Creation goes through the controller, so
  // it also counts as one use in the usage store.
  std::string newSetlist(const std::string& title = "Gig", std::optional<std::string> bandId = {}) {
    auto id = *core::runUntilComplete(controller_->createSetlistRow(title));
    if (bandId) {
      core::runUntilComplete(db_->run([=](database::Connection& c) {
        database::SetlistsCompanion v;
        v.bandId = *bandId;
        database::update(c, v, database::Where::equals("id", id));
      }));
    }
    return id;
  }
  // Reads from the database on each call, so it shows what was really stored and not what the
  // controller remembers. Removed entries are left out.
  std::vector<database::SetlistSong> rows(const std::string& setlistId) {
    return core::runUntilComplete(SetlistSongsDao(*db_).setlistSongRows(setlistId));
  }
  // Song ids and positions of the live entries in order.
  std::vector<std::pair<std::string, std::int64_t>> order(const std::string& setlistId) {
    // The stored position is kept next to the song id, not the index in the result, so gaps stay
    // visible: removing the middle of three entries gives positions 0 and 2.
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& r : rows(setlistId)) out.emplace_back(r.songId, r.position);
    return out;
  }
  // Keeps the outbox order, so back() is the newest row of that operation. Rows of every table and
  // set list are mixed here and earlier ones stay, so tests either look at the last row or compare
  // with a count taken before.
  std::vector<SyncChangeLog> outboxOf(const std::string& operation) {
    std::vector<SyncChangeLog> out;
    for (auto& o : outbox())
      if (o.operation == operation) out.push_back(std::move(o));
    return out;
  }
  // Without memberRole the band has an owner and no membership row. With it, a membership is added
  // for the current fake user, so fakes_->user must be set before the call or the dereference
  // below has no value.
  void addBand(const std::string& bandId, const std::string& ownerId, std::optional<std::string> memberRole = {}) {
    core::runUntilComplete(db_->run([=](database::Connection& c) {
      c.query("INSERT INTO bands (id, name, owner_id) VALUES (?, 'Band', ?)", {bandId, ownerId});
      if (memberRole)
        c.query("INSERT INTO band_account_memberships (id, band_id, user_id, role) VALUES (?, ?, ?, ?)",
                {bandId + "-m", bandId, *fakes_->user, *memberRole});
    }));
  }
  // True only if the controller's last state is an error whose message contains the text. An
  // exception_ptr can't be read directly, so it is rethrown and caught here. A later successful
  // operation sets the state back to idle, so this must be asked right after the refused call.
  bool failedWith(const std::string& text) {
    auto& s = controller_->state();
    if (s.kind != SetlistControllerState::Kind::error) return false;
    try {
      std::rethrow_exception(s.error);
    } catch (const std::exception& e) {
      return std::string(e.what()).find(text) != std::string::npos;
    }
  }

  std::shared_ptr<fakes::SetlistFakes> fakes_;
  // Holds the id of the selected set list. Tests set it directly and then check whether an
  // operation clears it.
  core::Notifier<std::optional<std::string>> selected_{std::nullopt};
  // Holds the id of the active entry, which is the id of a setlist_songs row and not a song id.
  core::Notifier<std::optional<std::string>> active_{std::nullopt};
  std::unique_ptr<diagnostics::UsageStatsStore> usage_;
  std::unique_ptr<SetlistController> controller_;
};

TEST_F(SetlistControllerTest, AddSongsSkipsMissingAndTrashedSongsAndPlacesAtTheIndex) {
  for (auto id : {"a", "b", "c", "d", "e"}) addSong(id);
  addSong("gone", std::nullopt, 0, true);
  const auto list = newSetlist();
  // The result counts the entries really added: four ids go in, the unknown and the trashed one
  // are skipped without an error, and 2 comes back.
  EXPECT_EQ(core::runUntilComplete(controller_->addSongs(list, {"a", "nosuch", "gone", "b"})), 2);
  EXPECT_EQ(order(list), (std::vector<std::pair<std::string, std::int64_t>>{{"a", 0}, {"b", 1}}));
  EXPECT_EQ(core::runUntilComplete(controller_->addSongs(list, {})), 0);

  // Gaps are kept until a renumbering: remove "b" (position 1) and append two.
  core::runUntilComplete(controller_->removeEntry(rows(list)[1].id));
  core::runUntilComplete(controller_->addSongs(list, {"c", "c"}));  // a song may be added twice
  // The removed entry no longer counts for the next position: the last live entry is "a" at 0, so
  // the two new ones get 1 and 2.
  EXPECT_EQ(order(list), (std::vector<std::pair<std::string, std::int64_t>>{{"a", 0}, {"c", 1}, {"c", 2}}));

  struct Case {
    int index;
    std::vector<std::string> expected;
  };
  // The index is clamped to the three entries already there: 99 becomes 3 and appends, -3 becomes
  // 0 and puts the songs in front. The new songs stay together in the order given.
  for (const Case& c : {Case{0, {"d", "e", "a", "c", "c"}}, Case{99, {"a", "c", "c", "d", "e"}},
                        Case{-3, {"d", "e", "a", "c", "c"}}, Case{1, {"a", "d", "e", "c", "c"}}}) {
    const auto l = newSetlist();
    core::runUntilComplete(controller_->addSongs(l, {"a", "c", "c"}));
    // The outbox keeps growing over the cases, so only the difference from this count tells what
    // one call wrote.
    const auto reordersBefore = outboxOf("reorder").size();
    EXPECT_EQ(core::runUntilComplete(controller_->addSongs(l, {"d", "e"}, c.index)), 2);
    std::vector<std::string> songs;
    std::vector<std::int64_t> positions;
    for (const auto& [song, pos] : order(l)) {
      songs.push_back(song);
      positions.push_back(pos);
    }
    EXPECT_EQ(songs, c.expected) << c.index;
    // Adding at an index renumbers the whole list without gaps, even for 99, where the songs only
    // go to the end.
    EXPECT_EQ(positions, (std::vector<std::int64_t>{0, 1, 2, 3, 4})) << c.index;
    auto reorders = outboxOf("reorder");
    ASSERT_EQ(reorders.size(), reordersBefore + 1) << c.index;  // one outbox row for the renumbering
    const Json payload = Json::parse(reorders.back().payload);
    EXPECT_EQ(payload["setlist_id"], l);
    // The payload lists all five live entries, not just the two new ones, so it describes the full
    // order by itself.
    EXPECT_EQ(payload["ordered_ids"].size(), 5u);
    EXPECT_EQ(reorders.back().recordId, l);
  }
}

TEST_F(SetlistControllerTest, NewEntriesStartWithTheSongsTransposedKey) {
  addSong("g2", "G", 2);
  addSong("g0", "G", 0);
  addSong("none");
  addSong("blank", "  ");
  const auto list = newSetlist();
  core::runUntilComplete(controller_->addSongs(list, {"g2", "g0", "none", "blank"}));
  std::vector<std::optional<std::string>> keys;
  for (const auto& r : rows(list)) keys.push_back(r.keyOverride);
  // The stored key is the song's key moved by its own steps: G up 2 is A, and G with 0 stays G. A
  // missing key and a key of blanks both give no key at all.
  EXPECT_EQ(keys, (std::vector<std::optional<std::string>>{"A", "G", std::nullopt, std::nullopt}));
  // The insert's outbox payload carries the entry's columns.
  const Json payload = Json::parse(outboxOf("insert").back().payload);
  EXPECT_EQ(payload["setlist_id"], list);
  EXPECT_EQ(payload["song_id"], "blank");
  // Entries are inserted in the order of the ids, so the last insert row belongs to "blank", the
  // fourth song, at position 3.
  EXPECT_EQ(payload["position"], 3);
}

TEST_F(SetlistControllerTest, AddOneSongRefusesAnIdWithoutASongAndKeepsATrashedSongWithoutKey) {
  addSong("trashed", "G", 0, true);
  const auto list = newSetlist();
  // Unlike addSongs, which skips an unknown id silently, the single add reports it: no id is
  // returned and the state becomes an error.
  EXPECT_EQ(core::runUntilComplete(controller_->addSongToSetlist(list, "nosuch")), std::nullopt);
  EXPECT_TRUE(failedWith("no song"));
  EXPECT_TRUE(rows(list).empty());
  // A trashed song is accepted here although addSongs would skip it. Its key G is not taken over,
  // so the entry's key stays empty.
  auto id = core::runUntilComplete(controller_->addSongToSetlist(list, "trashed"));
  ASSERT_TRUE(id);
  // The success replaces the error left by the refused call above.
  EXPECT_EQ(controller_->state().kind, SetlistControllerState::Kind::idle);
  ASSERT_EQ(rows(list).size(), 1u);
  EXPECT_EQ(rows(list)[0].id, *id);
  EXPECT_EQ(rows(list)[0].keyOverride, std::nullopt);
}

TEST_F(SetlistControllerTest, MoveClampsTheTargetAndWritesNothingForNoMove) {
  for (auto id : {"a", "b", "c"}) addSong(id);
  const auto list = newSetlist();
  core::runUntilComplete(controller_->addSongs(list, {"a", "b", "c"}));
  // Taken after the adds, so that the two calls below must leave the outbox exactly as it is.
  const auto before = outbox().size();
  // The first argument is the target index and the second the source index. Equal indexes are no
  // move.
  core::runUntilComplete(controller_->moveEntry(1, 1, list));
  core::runUntilComplete(controller_->moveEntry(0, 7, list));  // source outside the list
  EXPECT_EQ(outbox().size(), before);
  // Target 5 is clamped to the last index, 2, so "a" goes from the front to the end and the other
  // two move up.
  core::runUntilComplete(controller_->moveEntry(5, 0, list));
  EXPECT_EQ(order(list), (std::vector<std::pair<std::string, std::int64_t>>{{"b", 0}, {"c", 1}, {"a", 2}}));
  // The way back: "a" goes from index 2 to index 0, and all positions are numbered anew.
  core::runUntilComplete(controller_->moveEntry(0, 2, list));
  EXPECT_EQ(order(list), (std::vector<std::pair<std::string, std::int64_t>>{{"a", 0}, {"b", 1}, {"c", 2}}));
}

TEST_F(SetlistControllerTest, RemoveAndUndoKeepTheOrderAndTheActiveEntryRule) {
  for (auto id : {"a", "b", "c"}) addSong(id);
  const auto list = newSetlist();
  core::runUntilComplete(controller_->addSongs(list, {"a", "b", "c"}));
  const auto entries = rows(list);
  active_.set(entries[0].id);
  core::runUntilComplete(controller_->removeEntry(entries[1].id));
  EXPECT_EQ(active_.state(), entries[0].id);  // another entry's removal leaves the active one
  // Removal does not renumber: "c" keeps position 2 and the hole at 1 stays.
  EXPECT_EQ(order(list), (std::vector<std::pair<std::string, std::int64_t>>{{"a", 0}, {"c", 2}}));
  const auto deletes = outboxOf("delete");
  ASSERT_EQ(deletes.size(), 1u);
  // The delete row carries nothing but the entry's id.
  EXPECT_EQ(Json::parse(deletes[0].payload), Json({{"id", entries[1].id}}));
  EXPECT_EQ(deletes[0].changedFields, std::nullopt);  // a personal set list

  // Undo takes the list index the entry had.
  core::runUntilComplete(controller_->restoreEntry(entries[1].id, 1));
  EXPECT_EQ(order(list), (std::vector<std::pair<std::string, std::int64_t>>{{"a", 0}, {"b", 1}, {"c", 2}}));

  // This entry is the active one, so its removal must also clear active_, or the notifier would go
  // on naming an entry that is no longer in the list.
  core::runUntilComplete(controller_->removeEntry(entries[0].id));
  EXPECT_EQ(active_.state(), std::nullopt);
}

TEST_F(SetlistControllerTest, BandSetlistEditsPassTheBandEditorCheck) {
  addSong("a");
  // Must be set before addBand, which writes the membership rows for this user.
  fakes_->user = "me";
  addBand("owned", "me");
  addBand("viewed", "someone", "viewer");
  addBand("admin", "me", "admin");  // an admin membership
  const auto owned = newSetlist("Owned", "owned");
  const auto viewed = newSetlist("Viewed", "viewed");
  const auto personal = newSetlist("Mine");

  // Owning the band is enough to edit: "owned" has no membership row for the user.
  EXPECT_EQ(core::runUntilComplete(controller_->addSongs(owned, {"a"})), 1);
  EXPECT_TRUE(core::runUntilComplete(controller_->canEditSetlist(owned)));
  EXPECT_FALSE(core::runUntilComplete(controller_->canEditSetlist(viewed)));

  // Removing a band set list's entry names the changed field.
  core::runUntilComplete(controller_->removeEntry(rows(owned)[0].id));
  EXPECT_EQ(outboxOf("delete").back().changedFields, R"(["deleted_at"])");

  // Baseline for all refused calls below. They are checked together at the end, so no accepted
  // write may be placed in between.
  const auto before = outbox().size();
  // Each refused operation reports failure in its own return type: 0 entries, false or no id. The
  // reason is only found in the controller's state.
  EXPECT_EQ(core::runUntilComplete(controller_->addSongs(viewed, {"a"})), 0);
  EXPECT_TRUE(failedWith("SetlistNotEditableByMeException(" + viewed + ")"));
  core::runUntilComplete(controller_->renameSetlist(viewed, "New"));
  EXPECT_TRUE(failedWith("SetlistNotEditableByMeException"));
  EXPECT_FALSE(core::runUntilComplete(controller_->softDeleteSetlist(viewed)));
  EXPECT_EQ(core::runUntilComplete(controller_->duplicateSetlist(viewed)), std::nullopt);

  // The receive-only lock is separate from the role: from here on even the owner is refused, and
  // with a different exception.
  fakes_->readOnly = true;
  EXPECT_EQ(core::runUntilComplete(controller_->addSongs(owned, {"a"})), 0);
  EXPECT_TRUE(failedWith("ReceiveOnlyLockedException(band, bandSetlist)"));
  EXPECT_FALSE(core::runUntilComplete(controller_->archiveSetlist(owned)));
  EXPECT_EQ(outbox().size(), before);  // nothing refused was written
  EXPECT_FALSE(core::runUntilComplete(controller_->canEditSetlist(owned)));

  // A personal set list is never refused.
  EXPECT_EQ(core::runUntilComplete(controller_->addSongs(personal, {"a"})), 1);
  EXPECT_EQ(controller_->state().kind, SetlistControllerState::Kind::idle);
}

TEST_F(SetlistControllerTest, AssigningABandChecksBothBandsAndPublishesTheEntries) {
  addSong("a");
  addSong("b");
  fakes_->user = "me";
  addBand("owned", "me");
  addBand("viewed", "someone", "viewer");
  const auto list = newSetlist("Gig");
  core::runUntilComplete(controller_->addSongs(list, {"a", "b"}));
  // Reads the stored band id. The set list must be live, because getSetlist gives no value for a
  // trashed one and the result is dereferenced.
  auto bandOf = [&](const std::string& id) {
    return core::runUntilComplete(SetlistsDao(*db_).getSetlist(id))->bandId;
  };

  EXPECT_TRUE(core::runUntilComplete(controller_->assignSetlistToBand(std::string("owned"), list)));
  EXPECT_EQ(bandOf(list), "owned");
  // The fake records one string per publication, made of the band, the songs and the operation.
  // Both entries go out in a single publication.
  EXPECT_EQ(fakes_->published, (std::vector<std::string>{"owned:a,b:assign_setlist_to_band"}));
  EXPECT_EQ(outboxOf("update").back().recordId, list);

  // A band whose role is viewer is refused and nothing changes; so is any band on a receive-only device.
  EXPECT_FALSE(core::runUntilComplete(controller_->assignSetlistToBand(std::string("viewed"), list)));
  EXPECT_TRUE(failedWith("BandPermissionDeniedException(assignSetlistToBand, viewed)"));
  fakes_->readOnly = true;
  // The target is no band at all, yet the call is refused: taking a set list out of a band is an
  // edit of that band's set list, so the current band is checked as well as the new one.
  EXPECT_FALSE(core::runUntilComplete(controller_->assignSetlistToBand(std::nullopt, list)));
  EXPECT_TRUE(failedWith("ReceiveOnlyLockedException(band, bandSetlist)"));  // the current band's check
  EXPECT_EQ(bandOf(list), "owned");
  fakes_->readOnly = false;

  // Back to personal: no publication.
  EXPECT_TRUE(core::runUntilComplete(controller_->assignSetlistToBand(std::nullopt, list)));
  EXPECT_EQ(bandOf(list), std::nullopt);
  // The one publication is still the one from the first assignment.
  EXPECT_EQ(fakes_->published.size(), 1u);
}

// These rules are plain functions of their arguments, so the test needs neither the fixture nor a
// database.
TEST(SetlistHeaderRules, BandChooserAndEventDates) {
  auto band = [](std::string id, std::string name) {
    database::Band b;
    b.id = std::move(id);
    b.name = std::move(name);
    return b;
  };
  // The first list holds the bands the user may choose; the second also holds bands that are known
  // but can't be chosen, here "x".
  const std::vector<database::Band> assignable = {band("a", "Alpha"), band("b", "Beta")};
  const std::vector<database::Band> known = {band("a", "Alpha"), band("b", "Beta"), band("x", "Ex")};
  using I = BandChoiceItem;
  // A band the user may no longer manage shows at the top, disabled and still current.
  EXPECT_EQ(bandChooserFor(assignable, known, std::string("x"), "None"),
            (BandChooser{{I{std::nullopt, "None", true}, I{"x", "Ex", false}, I{"a", "Alpha", true}, I{"b", "Beta", true}},
                         std::string("x")}));
  // An unknown band: the no-band item is current.
  EXPECT_EQ(bandChooserFor(assignable, known, std::string("gone"), "None").current, std::nullopt);
  EXPECT_EQ(bandChooserFor(assignable, known, std::string("b"), "None").current, std::string("b"));
  // With no band to offer, the no-band item is still there, so the chooser is never empty.
  EXPECT_EQ(bandChooserFor({}, known, std::nullopt, "None").items.size(), 1u);

  // Opened in 2030: 1 January 2025 to 1 January 2040.
  EXPECT_TRUE(eventDateOffered(2025, 1, 1, 2030));
  EXPECT_FALSE(eventDateOffered(2024, 12, 31, 2030));
  EXPECT_TRUE(eventDateOffered(2040, 1, 1, 2030));
  EXPECT_FALSE(eventDateOffered(2040, 1, 2, 2030));
}

TEST_F(SetlistControllerTest, MembershipRoleWinsOverTheBandsOwner) {
  fakes_->user = "me";
  addBand("b", "me", "viewer");
  // The user owns this band but has a viewer membership, and the membership decides. Ownership
  // counts where there is no membership row, as with the "owned" band in the editor tests.
  EXPECT_EQ(core::runUntilComplete(BandSetlistData(*db_).myBandRole("b", fakes_->user)), BandRole::viewer);
  // With nobody signed in there is no role, whoever owns the band.
  EXPECT_EQ(core::runUntilComplete(BandSetlistData(*db_).myBandRole("b", std::nullopt)), std::nullopt);
}

// An entry's transposition: the entry's own steps and key unless it plays the song as stored; a
// band's set list keeps it in the member's preference of the song instead.
TEST_F(SetlistControllerTest, EntryTranspositionOnOwnAndBandSetlists) {
  addSong("a", "G", 2);
  const auto own = newSetlist("Own");
  core::runUntilComplete(controller_->addSongs(own, {"a"}));
  const auto entry = rows(own)[0].id;
  // 0 is a real value here, not "unset": the song itself has 2 steps, so an entry that plays it
  // untransposed must store the 0.
  core::runUntilComplete(controller_->setEntryTranspose(entry, 0));
  EXPECT_EQ(rows(own)[0].transposeSteps, 0);
  EXPECT_EQ(rows(own)[0].keyOverride, "G");  // 0 against the song's 2: the song's key itself
  // 2 is the song's own transposition, so both columns are cleared and the entry follows the song
  // again.
  core::runUntilComplete(controller_->setEntryTranspose(entry, 2));
  EXPECT_EQ(rows(own)[0].transposeSteps, std::nullopt);
  EXPECT_EQ(rows(own)[0].keyOverride, std::nullopt);

  fakes_->user = "me";
  addBand("b", "me", "viewer");
  const auto banded = newSetlist("Band", std::string("b"));
  core::runUntilComplete(db_->run([&](database::Connection& c) {
    // Written with SQL because the user is only a viewer of this band and the controller would
    // refuse to add the entry.
    c.query("INSERT INTO setlist_songs (id, setlist_id, song_id, position) VALUES ('be', ?, 'a', 0)", {banded});
  }));
  // A viewer may transpose for themselves: the call is accepted, but the shared entry stays as it
  // was and the 5 goes into the preference of this band, user and song.
  core::runUntilComplete(controller_->setEntryTranspose("be", 5));
  EXPECT_EQ(rows(banded)[0].transposeSteps, std::nullopt);
  const auto pref = core::runUntilComplete(library::BandSongPrefs(*db_).find("b", "me", "a"));
  ASSERT_TRUE(pref);
  EXPECT_EQ(pref->transposeSteps, 5);
  EXPECT_EQ(pref->syncStatus, "pending");
}

TEST_F(SetlistControllerTest, SetlistFieldsTrashArchiveAndDuplicate) {
  addSong("a", "C", 0);
  addSong("b");
  const auto list = newSetlist("Summer");
  core::runUntilComplete(controller_->addSongs(list, {"a", "b"}));
  auto first = rows(list)[0];
  core::runUntilComplete(controller_->setEntryNotes(first.id, "capo 2"));
  core::runUntilComplete(controller_->setEntryTranspose(first.id, 14));  // clamps to 11
  core::runUntilComplete(controller_->writeEntryCue(first.id, "scene:s1"));
  core::runUntilComplete(controller_->updateSetlist(
      {.id = list, .description = "Open air", .clearEventDate = true, .eventLocation = "Park"}));
  first = rows(list)[0];
  EXPECT_EQ(first.notes, "capo 2");
  EXPECT_EQ(first.transposeSteps, 11);
  // The key follows the clamped steps and not the 14 asked for: C up 11 is B.
  EXPECT_EQ(first.keyOverride, "B");
  EXPECT_EQ(first.dmxCueRef, "scene:s1");
  const auto update = outboxOf("update").back();
  // The changed fields name what the call asked to write. event_date is listed because of the
  // clear flag, although this set list had no date before.
  EXPECT_EQ(update.changedFields, R"(["description","event_date","event_location"])");

  auto copy = core::runUntilComplete(controller_->duplicateSetlist(list));
  ASSERT_TRUE(copy);
  auto source = *core::runUntilComplete(SetlistsDao(*db_).getSetlist(list));
  auto dup = *core::runUntilComplete(SetlistsDao(*db_).getSetlist(*copy));
  EXPECT_EQ(dup.title, "Summer");
  EXPECT_EQ(dup.description, "Open air");
  EXPECT_EQ(dup.eventLocation, source.eventLocation);
  EXPECT_EQ(dup.archivedAt, std::nullopt);
  const auto copied = rows(*copy);
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0].notes, "capo 2");
  // The copy keeps the notes and the sounding key B, while the entry's steps and its cue reference
  // are not taken over.
  EXPECT_EQ(copied[0].keyOverride, "B");
  EXPECT_EQ(copied[0].position, 0);
  EXPECT_EQ(copied[0].transposeSteps, std::nullopt);
  EXPECT_EQ(copied[0].dmxCueRef, std::nullopt);

  selected_.set(list);
  active_.set(first.id);
  // An archived set list can't stay open, so archiving clears both the selected set list and the
  // active entry.
  EXPECT_TRUE(core::runUntilComplete(controller_->archiveSetlist(list)));
  EXPECT_EQ(selected_.state(), std::nullopt);
  EXPECT_EQ(active_.state(), std::nullopt);
  // Selected again by hand, to show that unarchiving leaves the selection alone while the soft
  // delete after it clears it.
  selected_.set(list);
  EXPECT_TRUE(core::runUntilComplete(controller_->unarchiveSetlist(list)));
  EXPECT_EQ(selected_.state(), list);
  EXPECT_TRUE(core::runUntilComplete(controller_->softDeleteSetlist(list)));
  EXPECT_EQ(selected_.state(), std::nullopt);
  EXPECT_EQ(core::runUntilComplete(SetlistsDao(*db_).getSetlist(list)), std::nullopt);
  EXPECT_EQ(core::runUntilComplete(controller_->duplicateSetlist(list)), std::nullopt);  // a trashed one
  // A trashed set list is hidden from getSetlist and can't be duplicated, but its row and entries
  // are kept, so restoring brings both back.
  EXPECT_TRUE(core::runUntilComplete(controller_->restoreSetlist(list)));
  EXPECT_EQ(rows(list).size(), 2u);  // the entries came back with it

  // Each set list made counts one use; a duplicate is no new one.
  core::runUntilComplete(usage_->update([](diagnostics::UsageStats s) { return s; }));  // behind the counts
  // Two set lists exist by now, "Summer" and its copy, and only the first was counted.
  EXPECT_EQ(usage_->cachedRecord()->features.at("setlist"), 1);
  newSetlist("Winter");
  core::runUntilComplete(usage_->update([](diagnostics::UsageStats s) { return s; }));
  EXPECT_EQ(core::runUntilComplete(usage_->load()).features.at("setlist"), 2);
}

TEST(SetlistTitleClass, SizeClassesByCharacters) {
  // The cases sit on both sides of each limit: 1 to 16 is "s", up to 64 "m", up to 256 "l", up to
  // 4096 "xl" and anything longer "xxl". An empty title has a class of its own.
  const std::pair<std::size_t, const char*> cases[] = {{0, "e"},    {1, "s"},     {16, "s"},   {17, "m"},   {64, "m"},
                                                        {65, "l"},  {256, "l"},   {257, "xl"}, {4096, "xl"}, {4097, "xxl"}};
  for (const auto& [n, expected] : cases) EXPECT_EQ(titleLengthClass(std::string(n, 'x')), expected) << n;
  EXPECT_EQ(titleLengthClass("äöüäöüäöüäöüäöüäö"), "m");  // 17 characters, 34 bytes
}

TEST_F(SetlistControllerTest, OverlappingOperationsOnOneSetlistRunInTurn) {
  for (auto id : {"a", "b", "c", "d"}) addSong(id);
  const auto list = newSetlist();
  core::Completer<void> firstDone;
  // The coroutine reads its captures through this lambda object, so the lambda has to be a named
  // local that lives until the coroutine has ended. Waiting for firstDone below guarantees that.
  auto first = [&]() -> core::Task<void> {
    co_await controller_->addSongs(list, {"a", "b"});
    firstDone.complete();
  };
  // Starts the first add without waiting for it, so the second call can begin while the first is
  // still under way.
  core::spawn(first());
  core::runUntilComplete(controller_->addSongs(list, {"c", "d"}, 0));
  core::runUntilComplete(firstDone.future());
  // Either call may finish first and the list is the same: "c" and "d" go in front of "a" and "b",
  // or "a" and "b" are appended after them. What counts is that all four entries are there and the
  // positions 0 to 3 have no gap and no repeat.
  EXPECT_EQ(order(list), (std::vector<std::pair<std::string, std::int64_t>>{{"c", 0}, {"d", 1}, {"a", 2}, {"b", 3}}));
}


TEST_F(SetlistControllerTest, StickyNotesDefaultsCopiesChangesAndTheBandCheck) {
  const auto list = newSetlist();
  auto id = core::runUntilComplete(controller_->createSetlistStickyNote(list));
  ASSERT_TRUE(id);
  // Selects by id alone, without leaving out deleted notes, so it can also be used after the
  // deletion below. at(0) throws if the row does not exist.
  auto read = [&](const std::string& noteId) {
    return core::runUntilComplete(db_->run([noteId](database::Connection& c) {
      return database::select<database::SetlistStickyNote>(c, database::Where::equals("id", noteId)).at(0);
    }));
  };
  auto note = read(*id);
  // The note belongs to the set list as a whole and not to one of its entries.
  EXPECT_EQ(note.setlistEntryId, std::nullopt);
  EXPECT_EQ(std::make_pair(note.posDx, note.posDy), std::make_pair(0.05, 0.05));
  EXPECT_EQ(std::make_pair(note.widthFrac, note.heightFrac), std::make_pair(0.3, 0.2));
  EXPECT_TRUE(note.titleBold);
  EXPECT_EQ(note.titleFontSize, 20.0);
  EXPECT_EQ(note.fontSize, 16.0);
  EXPECT_EQ(note.fontColor, 0xFF000000);
  EXPECT_EQ(note.paperColor, 0xFFFFF59D);

  // A move writes only what moved.
  database::SetlistStickyNotesCompanion move;
  move.posDx = 0.95;
  move.posDy = 0.10;
  core::runUntilComplete(controller_->changeSetlistStickyNote(*id, list, move));
  const auto update = outboxOf("update").back();
  EXPECT_EQ(Json::parse(update.payload),
            Json::parse(R"({"id":")" + *id + R"(","setlist_id":")" + list + R"(","pos_dx":0.95,"pos_dy":0.1,"sync_status":"pending"})"));
  // Only the companion's set fields are written. The set list id travels along and is named as
  // changed, while the row id and sync_status are in the payload but not among the changed fields.
  EXPECT_EQ(update.changedFields, R"(["pos_dx","pos_dy","setlist_id"])");

  database::SetlistStickyNotesCompanion lockAndHide;
  lockAndHide.locked = true;
  lockAndHide.hidden = true;
  core::runUntilComplete(controller_->changeSetlistStickyNote(*id, list, lockAndHide));
  core::runUntilComplete(controller_->bringSetlistStickyNoteToFront(*id, list));
  note = read(*id);
  EXPECT_EQ(note.zIndex, 1);
  // The copy is made from the struct passed in, so the note was read again after the changes
  // above.
  auto copy = read(*core::runUntilComplete(controller_->duplicateSetlistStickyNote(note)));
  // The copy is shifted a little and then held inside the page. With a width of 0.3 the left edge
  // can be at most 0.7, so 0.95 is pulled back to that. Downwards 0.10 becomes 0.13, which still
  // leaves room for the height of 0.2.
  EXPECT_DOUBLE_EQ(copy.posDx, 0.7);  // kept inside the page
  EXPECT_DOUBLE_EQ(copy.posDy, 0.13);
  // Lock, hidden flag and stacking order are not copied: a hidden or locked copy would be one the
  // user can't see or move.
  EXPECT_FALSE(copy.locked);
  EXPECT_FALSE(copy.hidden);
  EXPECT_EQ(copy.zIndex, 0);

  core::runUntilComplete(controller_->deleteSetlistStickyNote(*id));
  // The deletion is a time stamp on the row, which is still in the table.
  EXPECT_TRUE(read(*id).deletedAt);

  // A viewer of a band's set list cannot write its notes.
  fakes_->user = "me";
  addBand("viewed", "someone", "viewer");
  const auto band = newSetlist("Band", "viewed");
  EXPECT_EQ(core::runUntilComplete(controller_->createSetlistStickyNote(band)), std::nullopt);
  EXPECT_TRUE(failedWith("SetlistNotEditableByMeException"));
}


TEST_F(SetlistControllerTest, BandFlowsRepointEntriesAndRestoreSetlistsDeletedWithTheBand) {
  for (auto id : {"old", "new", "x"}) addSong(id);
  fakes_->user = "me";
  addBand("b", "me");
  addBand("other", "me");
  const auto holdsNew = newSetlist("Holds new", "b");
  const auto without = newSetlist("Without", "b");
  const auto personal = newSetlist("Personal");
  const auto otherBand = newSetlist("Other band", "other");
  core::runUntilComplete(controller_->addSongs(holdsNew, {"old", "new"}));
  core::runUntilComplete(controller_->addSongs(without, {"old", "x"}));
  core::runUntilComplete(controller_->addSongs(personal, {"old"}));
  core::runUntilComplete(controller_->addSongs(otherBand, {"old"}));

  BandSetlistData band(*db_);
  // Replaces "old" by "new" in this band's set lists. The 2 counts both ways of doing it: the set
  // list that already has "new" loses its "old" entry, and the other one has its entry pointed to
  // the new song.
  EXPECT_EQ(core::runUntilComplete(band.applySetlistEntryChanges("b", "old", "new")), 2);
  auto songsOf = [&](const std::string& list) {
    std::vector<std::string> out;
    for (const auto& r : rows(list)) out.push_back(r.songId);
    return out;
  };
  EXPECT_EQ(songsOf(holdsNew), std::vector<std::string>{"new"});  // removed, not doubled
  EXPECT_EQ(songsOf(without), (std::vector<std::string>{"new", "x"}));
  // Personal set lists and those of other bands keep the old song, even though the same user owns
  // them.
  EXPECT_EQ(songsOf(personal), std::vector<std::string>{"old"});
  EXPECT_EQ(songsOf(otherBand), std::vector<std::string>{"old"});

  // Deleted with the band at t (entries with it); one entry was removed an hour before.
  const auto t = database::DateTime::fromUnixSeconds(1'750'000'000);
  core::runUntilComplete(db_->run([&](database::Connection& c) {
    const auto before = database::DateTime::fromUnixSeconds(t.unixSeconds() - 3600);
    // This earlier removal has to be written first. The next statement stamps only entries without
    // a deletion time, so "x" keeps its own time, an hour before t.
    c.query("UPDATE setlist_songs SET deleted_at = ? WHERE setlist_id = ? AND song_id = 'x'",
            {database::SqlValue(before.unixSeconds()), database::SqlValue(without)});
    c.query("UPDATE setlist_songs SET deleted_at = ? WHERE setlist_id = ? AND deleted_at IS NULL",
            {database::SqlValue(t.unixSeconds()), database::SqlValue(without)});
    c.query("UPDATE setlists SET deleted_at = ? WHERE id = ?", {database::SqlValue(t.unixSeconds()), database::SqlValue(without)});
    // The band's song copy is stamped one second before the set list, so the restore has to cope
    // with two close but different times.
    c.query("INSERT INTO band_songs (id, band_id, song_id, payload, deleted_at) VALUES ('bs', 'b', 'new', '', ?)",
            {database::SqlValue(t.unixSeconds() - 1)});
  }));
  // Finds the time the band's copies were deleted, starting from the time t of the band itself.
  const auto stamp = core::runUntilComplete(band.bandDeletionStamp("b", t));
  EXPECT_EQ(stamp.unixSeconds(), t.unixSeconds() - 1);  // the copies carry the second before
  // The first window runs from t - 1 to t and so takes in the song copy; the second holds t alone,
  // the stamp of the set list and its entries. The entry removed at t - 3600 lies outside both.
  // All rows come back in one transaction, so no half-restored band can remain.
  core::runUntilComplete(db_->transaction([&](database::Connection& c) {
    BandSetlistData::restoreBandSetlistsOn(c, "b", DeletionWindow{stamp, t}, DeletionWindow{t, t}, t);
  }));
  EXPECT_TRUE(core::runUntilComplete(SetlistsDao(*db_).getSetlist(without)));
  EXPECT_EQ(songsOf(without), std::vector<std::string>{"new"});  // the earlier removal stays
  const auto copy = core::runUntilComplete(db_->run([](database::Connection& c) {
    return c.queryValue("SELECT deleted_at FROM band_songs WHERE id = 'bs'", {})->isNull();
  }));
  EXPECT_TRUE(copy);
}

TEST_F(SetlistControllerTest, PrintLayoutDocumentAndThePrintDialogsEntryEdits) {
  for (auto id : {"a", "b", "c", "d"}) addSong(id);
  const auto list = newSetlist();
  SetlistPrintLayoutsDao layouts(*db_);
  database::SetlistPrintLayoutsCompanion v;
  // The layout row uses the set list's id as its own id, so there is one layout per set list and
  // the second upsert replaces the first.
  v.id = list;
  v.settingsJson = std::string(R"({"columns":2})");
  core::runUntilComplete(layouts.upsertSetlistPrintLayout(v));
  v.settingsJson = std::string(R"({"columns":3})");
  core::runUntilComplete(layouts.upsertSetlistPrintLayout(v));
  auto watched = layouts.watchSetlistPrintLayout(list);
  auto row = *core::runUntilComplete(watched->first());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->settingsJson, R"({"columns":3})");
  auto writes = outboxOf("update");
  // Only a lower bound, because other operations may have written "update" rows too. The last two
  // are the ones checked.
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes.back().targetTable, "setlist_print_layouts");  // the first write too is an "update"
  EXPECT_EQ(writes[writes.size() - 2].targetTable, "setlist_print_layouts");
  EXPECT_EQ(Json::parse(writes.back().payload),
            Json::parse(R"({"id":")" + list + R"(","settings_json":"{\"columns\":3}","sync_status":"pending"})"));

  core::runUntilComplete(controller_->addSongs(list, {"a", "b", "c", "d"}));
  std::vector<std::string> shown;
  for (const auto& r : rows(list)) shown.push_back(r.id);
  // The entries are chosen out of order on purpose. The result comes back sorted by the place each
  // entry had in the shown list before anything was removed.
  auto removed = core::runUntilComplete(removeSelectedSetlistEntries(*controller_, shown, {shown[3], shown[0], shown[2]}));
  EXPECT_EQ(removed, (RemovedEntries{{shown[0], 0}, {shown[2], 2}, {shown[3], 3}}));
  EXPECT_EQ(order(list).size(), 1u);
  // The ascending indexes make the undo exact. Only "b" is left, so "a" goes to 0, then "c" to 2
  // and "d" to 3, and each index already exists or is the end of the list when its turn comes.
  core::runUntilComplete(restoreRemovedSetlistEntries(*controller_, removed));
  EXPECT_EQ(order(list), (std::vector<std::pair<std::string, std::int64_t>>{{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}}));
  // The picker refuses a song the set list already holds, although addSongs itself would add it a
  // second time.
  EXPECT_FALSE(core::runUntilComplete(addPickedSongToSetlist(*controller_, list, "a")));  // already held
  core::runUntilComplete(controller_->removeEntry(shown[1]));
  // Only live entries count as held, so the song can be picked again once its entry is removed.
  EXPECT_TRUE(core::runUntilComplete(addPickedSongToSetlist(*controller_, list, "b")));
  core::runUntilComplete(layouts.purgeLayout(list));
  // The purge deletes the row itself: the count covers the whole table and would still see a row
  // that was only marked as deleted.
  EXPECT_EQ(core::runUntilComplete(db_->run([](database::Connection& c) {
              return c.queryValue("SELECT COUNT(*) FROM setlist_print_layouts", {})->integer();
            })),
            0);
}

// A stranded entry (pending, no unsynced entry of its own) goes up again through a fresh reorder of
// its set list: an update entry for it, then one reorder of the live entries, in one transaction.
TEST_F(SetlistControllerTest, AStrandedEntryIsQueuedAgainThroughAReorderOfItsSetlist) {
  core::runUntilComplete(db_->run([](database::Connection& c) {
    // Raw SQL creates the rows without any outbox entry, which is what makes the pending "b"
    // stranded. The positions 4, 2 and 7 are neither in id order nor without gaps, so the later
    // renumbering can be seen.
    c.exec("INSERT INTO setlists (id, title) VALUES ('l1', 'Gig'), ('l2', 'Other');"
           "INSERT INTO setlist_songs (id, setlist_id, song_id, position, sync_status, deleted_at) VALUES "
           "('a', 'l1', 's', 4, 'synced', NULL), ('b', 'l1', 's', 2, 'pending', NULL), "
           "('gone', 'l1', 's', 3, 'synced', 1000), ('c', 'l1', 's', 7, 'synced', NULL), "
           "('x', 'l2', 's', 0, 'synced', NULL);");
  }));
  // The reorder is handed in as a function and runs on the connection it is given, so its writes
  // join the caller's transaction.
  const cloud::SetlistReorderWrite reorder = [](database::Connection& c, const std::string& setlistId,
                                                const std::vector<std::string>& ids) {
    reorderSetlistEntriesOn(c, setlistId, ids, database::DateTime::now());
  };
  // The result counts the stranded rows, here just "b", and not the outbox rows written for them.
  EXPECT_EQ(core::runUntilComplete(cloud::requeueStrandedRows(*db_, "setlist_songs", reorder)), 1);
  const auto entries = outbox();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].operation, "update");
  EXPECT_EQ(entries[0].recordId, "b");
  EXPECT_EQ(Json::parse(entries[0].payload), (Json{{"id", "b"}}));
  EXPECT_EQ(entries[1].operation, "reorder");
  EXPECT_EQ(entries[1].recordId, "l1");
  // The order follows the old positions 2, 4 and 7, giving b, a, c. The removed entry is not part
  // of it.
  EXPECT_EQ(Json::parse(entries[1].payload), (Json{{"setlist_id", "l1"}, {"ordered_ids", {"b", "a", "c"}}}));
  // Renumbering makes all three live entries of "l1" pending, also the two that were synced. The
  // removed entry keeps position 3, and the other set list is not touched. The inner ORDER BY
  // fixes the order of the joined text.
  EXPECT_EQ(core::runUntilComplete(db_->run([](database::Connection& c) {
              return c.queryValue("SELECT group_concat(id || ':' || position || ':' || sync_status, ',') FROM (SELECT * "
                                  "FROM setlist_songs ORDER BY id)")
                  ->text();
            })),
            "a:1:pending,b:0:pending,c:2:pending,gone:3:synced,x:0:synced");
  // Covered by the queued reorder now: nothing is stranded on the next run.
  EXPECT_EQ(core::runUntilComplete(cloud::requeueStrandedRows(*db_, "setlist_songs", reorder)), 0);
}

}  // namespace
}  // namespace qzv::setlists
