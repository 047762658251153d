// The sync engine's pull against the stand-in: pages above the revision cursor, rows decrypted or
// withheld, never over an unsynced local edit, purge markers replayed (a song with unsynced edits
// kept as a copy first), the receive-only catch-up with its safety copy, and sync_driver's pull,
// cycle and catch-up from outside (killed at random, two devices in turns).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <thread>

#include "bands/band_pull.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/pull/local_purges.h"
#include "cloud/engine/pull_cursors.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/pull/sync_catch_up.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/pull/sync_pull.h"
#include "cloud/pull/sync_purges.h"
#include "cloud/engine/sync_tables.h"
#include "library/testing/sync_engine_links.h"
#include "cluster.h"
#include "core/app_state.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/app_meta.h"
#include "database/change_log.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"
#include "http.h"
#include "chords/custom_tunings_notifier.h"
#include "core/clock.h"
#include "library/song_storage_purge.h"
#include "settings/preferences_notifier.h"
#include "settings/synced_preferences_watcher.h"
#include "settings/user_settings_dao.h"
#include "program_tables.h"

namespace qzv::backend::testing {
namespace {

using database::Connection;
using database::SqlValue;
using nlohmann::json;


class SyncPull : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.must("truncate public.songs, public.tags, public.song_tags, public.genres, public.setlists, "
               "public.setlist_songs, public.user_settings, public.user_devices, public.sync_purges, public.artists, "
               "public.bands, public.band_account_memberships, auth.users, "
               "auth.mail_sink cascade");
    home = &core::installTempHome();
    prefs = core::PreferenceStore::open(home->root() / "prefs.json");
    auto setup = std::make_shared<cloud::BackendSetup>();
    setup->config = cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey};
    setup->preferences = prefs;
    core::Container::global().override(setup);
    db = openLibrary(home->root() / "tamberlo.db");
    key = std::make_shared<cloud::e2ee::LibraryDataKey>(cloud::e2ee::SecretKey(cloud::e2ee::randomBytes(32)));
    engine = makeEngine(*db);
  }
  void TearDown() override {
    core::runUntilComplete(db->close());
    core::drainMainLoop();
  }

  static std::shared_ptr<database::LibraryDatabase> openLibrary(std::filesystem::path file) {
    return std::make_shared<database::LibraryDatabase>(
        [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  }
  // An engine whose catch-up copies and sheet files go into `folder` (the home when none).
  std::unique_ptr<cloud::SyncEngine> makeEngine(database::LibraryDatabase& library,
                                                std::optional<std::filesystem::path> folder = std::nullopt) {
    auto& links = engineLinks.emplace_back(folder.value_or(home->root()));
    return std::make_unique<cloud::SyncEngine>(library, programTables(), [this] { return client; }, [this] { return key; }, links.links());
  }
  // The receive-only direction, as a device that catches up has it.
  static void receiveOnly(library::testing::SyncEngineLinks& links) {
    links.host.syncState().update([](settings::SyncState s) {
      s.direction = settings::SyncDirection::receiveOnly;
      return s;
    });
  }

  // An account confirmed through its mail and signed in; gives its user id.
  std::string signIn(const std::string& email) {
    client = core::runUntilComplete(cloud::backendBootstrap().ensure());
    return signUpThroughMail(*client, email, "Secret-1a");
  }

  // `n` server songs of the owner titled "Song <i>" (sealed with `sealKey` when given).
  void serverSongs(const std::string& owner, int n, int first = 0, const cloud::e2ee::LibraryDataKey* sealKey = nullptr) {
    std::string values;
    for (int i = first; i < first + n; ++i) {
      const std::string title = "Song " + std::to_string(i);
      const std::string stored = sealKey ? cloud::sealFieldValue(sealKey->key(), title) : title;
      values += (values.empty() ? "" : ",") + std::string("('s") + std::to_string(i) + "','" + stored + "','" + owner +
                "')";
      if ((i - first) % 500 == 499 || i == first + n - 1) {
        admin.must("insert into songs (id, title, owner_id) values " + values);
        values.clear();
      }
    }
  }

  cloud::PullSummary pull(std::vector<std::string>& errors, cloud::SyncEngine* on = nullptr) {
    return core::runUntilComplete((on ? on : engine.get())->pullAllTables(errors));
  }
  std::int64_t localCount(const std::string& sql, database::LibraryDatabase* on = nullptr) {
    return core::runUntilComplete((on ? on : db.get())->run([sql](Connection& c) { return c.queryValue(sql)->integer(); }));
  }
  std::string localText(const std::string& sql) {
    return core::runUntilComplete(db->run([sql](Connection& c) {
      const auto v = c.queryValue(sql);
      return v && v->isText() ? v->text() : std::string("<none>");
    }));
  }
  std::optional<std::int64_t> revCursor(const std::string& user, const std::string& table) {
    return core::runUntilComplete(cloud::readRevCursor(*db, user, table));
  }
  std::string meta(const std::string& k) {
    return core::runUntilComplete(database::AppMetaDao(*db).getValue(k)).value_or("");
  }
  void setMeta(const std::string& k, const std::string& v) { core::runUntilComplete(database::writeAppMeta(*db, k, v)); }
  std::int64_t serverMax(const std::string& table) {
    return std::stoll(admin.must("select coalesce(max(sync_rev), 0) from " + table).rows.at(0).at(0));
  }
  void local(const std::string& sql, std::vector<SqlValue> args = {}) {
    core::runUntilComplete(db->run([&](Connection& c) { c.execute(sql, args); }));
  }
  // Bob's band `band`, of which `member` is an active member.
  void bobsBandWith(const std::string& member, const std::string& band = "b1") {
    admin.must("insert into auth.users (id, email) values ($1, 'bob@example.com') on conflict do nothing", {kBob});
    admin.must("insert into bands (id, name, owner_id) values ($1, 'The Band', $2)", {band, kBob});
    admin.must("insert into band_account_memberships (id, band_id, user_id, role, status, owner_id) values "
               "('m-' || $1, $1, $2, 'member', 'active', $3)",
               {band, member, kBob});
  }

  Db admin{"postgres"};
  Http http;
  core::TempHome* home = nullptr;
  std::shared_ptr<core::PreferenceStore> prefs;
  std::shared_ptr<database::LibraryDatabase> db;
  std::shared_ptr<cloud::BackendClient> client;
  std::shared_ptr<cloud::e2ee::LibraryDataKey> key;
  std::list<library::testing::SyncEngineLinks> engineLinks;
  std::unique_ptr<cloud::SyncEngine> engine;
};

TEST_F(SyncPull, TwentyFiveHundredSealedRowsArriveInThreePagesAndTheCursorIsTheHighestRevision) {
  const std::string me = signIn("pages@example.com");
  serverSongs(me, 2500, 0, key.get());
  std::vector<std::string> errors;
  const auto summary = pull(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(summary.pulled, 2500);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs"), 2500);
  EXPECT_EQ(localText("SELECT title FROM songs WHERE id = 's1234'"), "Song 1234");
  EXPECT_EQ(revCursor(me, "songs"), serverMax("songs"));
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM sync_change_logs"), 0) << "pulling writes no outbox entry";
  EXPECT_FALSE(meta(cloud::lastSyncTsKey(me)).empty());
  EXPECT_EQ(meta(cloud::withheldSeedKey(me)), "done");
  EXPECT_TRUE(summary.touchedTables.count("songs"));
}

// A page is written while the next one arrives and is opened: when the third page's write fails
// (a local row refused), the table ends with its error line and its cursor after the second page,
// whatever was read ahead; the next pull goes on from there and brings the rest.
TEST_F(SyncPull, APageWhoseWriteFailsLeavesTheCursorAfterThePageBeforeAndTheNextPullResumes) {
  const std::string me = signIn("refused@example.com");
  serverSongs(me, 2500);
  const auto nth = [&](int offset) {
    return admin.must("select id, sync_rev from songs where owner_id = $1 order by sync_rev offset " +
                          std::to_string(offset) + " limit 1",
                      {me})
        .rows.at(0);
  };
  const std::string refused = nth(2 * cloud::kPullPageSize + 200).at(0);
  local("CREATE TRIGGER refuse_song BEFORE INSERT ON songs WHEN NEW.id = '" + refused +
        "' BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  std::vector<std::string> errors;
  pull(errors);
  local("DROP TRIGGER refuse_song");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Pull songs: ", 0), 0u) << errors[0];
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs"), 2 * cloud::kPullPageSize) << "the failed page is rolled back";
  EXPECT_EQ(revCursor(me, "songs"), std::stoll(nth(2 * cloud::kPullPageSize - 1).at(1)));
  errors.clear();
  EXPECT_EQ(pull(errors).pulled, 2500 - 2 * cloud::kPullPageSize);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs"), 2500);
  EXPECT_EQ(revCursor(me, "songs"), serverMax("songs"));
}

// A local edit saved while the table's pages arrive (after the first page is in) is never
// overwritten by a later page that holds the same song.
TEST_F(SyncPull, AnEditSavedWhileTheTableIsPulledIsKept) {
  const std::string me = signIn("during@example.com");
  serverSongs(me, 2500);
  auto count = db->watch<std::int64_t>({"songs"}, [](Connection& c) { return c.queryValue("SELECT COUNT(*) FROM songs")->integer(); });
  std::optional<std::int64_t> editedAt;
  auto watch = count->notifier().watch([&](const auto& snapshot) {
    if (editedAt || !snapshot || *snapshot == 0) return;
    editedAt = *snapshot;
    core::spawn(db->run([](Connection& c) {
      c.execute("INSERT INTO songs (id, title, sync_status) VALUES ('s2400', 'Local edit', 'pending') "
                "ON CONFLICT (id) DO UPDATE SET title = 'Local edit', sync_status = 'pending'");
      database::ChangeLogDao::recordChangeOn(c, {"songs", "s2400", "update", "{}", database::FieldNames{"title"}, "user"});
    }));
  });
  std::vector<std::string> errors;
  pull(errors);
  watch.disconnect();
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_TRUE(editedAt);
  EXPECT_LT(*editedAt, 2500) << "the edit came before the last page";
  EXPECT_EQ(localText("SELECT title FROM songs WHERE id = 's2400'"), "Local edit");
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM sync_change_logs WHERE record_id = 's2400' AND synced_at IS NULL"), 1);
}

TEST_F(SyncPull, ExactlyOneThousandRowsThenAnEmptyPageLeaveTheCursorAlone) {
  const std::string me = signIn("thousand@example.com");
  std::string values;
  for (int i = 0; i < 1000; ++i) values += (i ? "," : "") + std::string("('g") + std::to_string(i) + "','Rock','" + me + "')";
  admin.must("insert into genres (id, name, owner_id) values " + values);
  std::vector<std::string> errors;
  pull(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM genres"), 1000);
  const auto cursor = revCursor(me, "genres");
  EXPECT_EQ(cursor, serverMax("genres"));
  // The next pull reads one empty page above it and keeps it.
  EXPECT_EQ(pull(errors).pulled, 0);
  EXPECT_EQ(revCursor(me, "genres"), cursor);
}

TEST_F(SyncPull, AFullPageWithoutReadableRevisionsEndsTheTableWithAnErrorLine) {
  const std::string me = signIn("norev@example.com");
  std::string values;
  for (int i = 0; i < cloud::kPullPageSize; ++i)
    values += (i ? "," : "") + std::string("('g") + std::to_string(i) + "','Rock','" + me + "')";
  admin.must("insert into genres (id, name, owner_id) values " + values);
  admin.script("alter table genres alter column sync_rev drop not null; alter table genres disable trigger stamp_sync_row;"
               "update genres set sync_rev = null;");
  std::vector<std::string> errors;
  pull(errors);
  admin.script("delete from genres; alter table genres enable trigger stamp_sync_row;"
               "alter table genres alter column sync_rev set not null;");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Pull genres: ", 0), 0u) << errors[0];
  EXPECT_EQ(revCursor(me, "genres"), std::nullopt);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM genres"), std::int64_t{cloud::kPullPageSize}) << "the page's rows were applied";
}

// A band made on the server as the live-session fixtures make it (the band row and the other
// accounts' memberships, none of the owner's own): the owner's first pull takes it, with its
// line-up and its set list.
TEST_F(SyncPull, TheOwnersBandArrivesWithoutAMembershipOfItsOwn) {
  const std::string me = signIn("owner@example.com");
  admin.must("insert into auth.users (id, email) values ($1, 'bob@example.com')", {kBob});
  admin.must("insert into bands (id, name, owner_id) values ('b1', 'The Band', $1)", {me});
  admin.must("insert into band_account_memberships (id, band_id, user_id, role, status, owner_id) values "
             "('m1', 'b1', $1, 'member', 'active', $2)",
             {kBob, me});
  admin.must("insert into band_members (id, band_id, name, user_id, owner_id) values ('bm1', 'b1', 'Bob', $1, $2)",
             {kBob, me});
  admin.must("insert into setlists (id, title, owner_id, band_id) values ('l1', 'Gig', $1, 'b1')", {me});
  std::vector<std::string> errors;
  pull(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM bands WHERE id = 'b1'"), 1);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM band_account_memberships WHERE band_id = 'b1'"), 1);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM band_members WHERE band_id = 'b1'"), 1);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM setlists WHERE band_id = 'b1'"), 1);
}

// Another account's band: its row comes once the server counts the membership; the band tables
// behind the membership gate follow from the pull after the one that brought the membership.
TEST_F(SyncPull, BandTablesWaitForAnActiveMembership) {
  const std::string me = signIn("member@example.com");
  admin.must("insert into auth.users (id, email) values ($1, 'bob@example.com')", {kBob});
  admin.must("insert into bands (id, name, owner_id) values ('b1', 'The Band', $1)", {kBob});
  admin.must("insert into band_members (id, band_id, name, owner_id) values ('bm1', 'b1', 'Bob', $1)", {kBob});
  std::vector<std::string> errors;
  pull(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM bands"), 0);
  admin.must("insert into band_account_memberships (id, band_id, user_id, role, status, owner_id) values "
             "('m1', 'b1', $1, 'member', 'active', $2)",
             {me, kBob});
  pull(errors);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM band_account_memberships"), 1);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM bands"), 1);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM band_members"), 0);
  pull(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM band_members"), 1);
}

// A band pull whose answer was read before the publisher's edit and next publish, and written after
// the cycle's pull took both in (and moved its cursor past them), leaves them in place: a member's
// later syncs still hold the new text and the new song.
TEST_F(SyncPull, ABandPullReadBeforeAnEditNeverUndoesThePulledEdit) {
  const std::string me = signIn("member-copies@example.com");
  bobsBandWith(me);
  admin.must("insert into band_songs (id, band_id, song_id, payload, payload_hash, owner_id, updated_at) values "
             "('c1', 'b1', 's1', 'first text', 'h1', $1, now() - interval '1 hour')",
             {kBob});
  std::vector<std::string> errors;
  pull(errors);
  pull(errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(localText("SELECT payload FROM band_songs WHERE id = 'c1'"), "first text");
  // The band pull reads the band's rows...
  bands::BandPullAnswer stale;
  stale.band = core::runUntilComplete(client->from("bands").select("*").eq("id", "b1").executeRows()).at(0);
  for (auto& row : core::runUntilComplete(client->from("band_account_memberships").select("*").eq("band_id", "b1").executeRows()))
    stale.memberships.push_back(std::move(row));
  for (auto& row : core::runUntilComplete(client->from("band_songs").select("*").eq("band_id", "b1").executeRows()))
    stale.copies.push_back(std::move(row));
  stale.readAt = database::DateTime::now().unixSeconds();
  // ...the publisher edits the song and publishes another, the cycle's pull takes both in...
  admin.must("update band_songs set payload = 'new text', payload_hash = 'h2', updated_at = now() where id = 'c1'");
  admin.must("insert into band_songs (id, band_id, song_id, payload, payload_hash, owner_id) values "
             "('c2', 'b1', 's2', 'second song', 'h3', $1)",
             {kBob});
  pull(errors);
  ASSERT_EQ(localText("SELECT payload FROM band_songs WHERE id = 'c1'"), "new text");
  // ...and then the band pull's write comes.
  core::runUntilComplete(db->transaction([&](Connection& c) {
    return bands::applyBandPullOn(c, programTables(), "b1", me, stale).touched.size();
  }));
  pull(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(localText("SELECT payload FROM band_songs WHERE id = 'c1'"), "new text");
  EXPECT_EQ(localText("SELECT payload_hash FROM band_songs WHERE id = 'c1'"), "h2");
  EXPECT_EQ(localText("SELECT payload FROM band_songs WHERE id = 'c2'"), "second song") << "not pruned by the older answer";
}

// A band row deleted for good by its owner leaves a marker the band's active members read too.
TEST_F(SyncPull, BandMembersReadThePurgeMarkersOfTheirBandsRows) {
  const std::string me = signIn("bandmember@example.com");
  admin.must("insert into auth.users (id, email) values ($1, 'owner@example.com')", {kBob});
  admin.must("insert into bands (id, name, owner_id) values ('b2', 'Owners band', $1)", {kBob});
  admin.must("insert into band_account_memberships (id, band_id, user_id, role, status, owner_id) values "
             "('m2', 'b2', $1, 'member', 'active', $2)",
             {me, kBob});
  admin.must("insert into setlists (id, title, owner_id, band_id) values ('l2', 'Tour', $1, 'b2'), "
             "('l3', 'Private', $1, null)",
             {kBob});
  std::vector<std::string> errors;
  pull(errors);
  pull(errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(localCount("SELECT COUNT(*) FROM setlists WHERE id = 'l2'"), 1);
  admin.must("delete from setlists where id in ('l2', 'l3')");
  EXPECT_EQ(admin.as(me, "select record_id from sync_purges order by sync_rev").rows,
            (std::vector<std::vector<std::string>>{{"l2"}}));
  pull(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM setlists WHERE id = 'l2'"), 0);
}

TEST_F(SyncPull, AStaleTimeCursorMakesAFullReadAndAnUnsyncedLocalEditIsKept) {
  const std::string me = signIn("stale@example.com");
  serverSongs(me, 3);
  std::vector<std::string> errors;
  pull(errors);
  ASSERT_EQ(localCount("SELECT COUNT(*) FROM songs"), 3);
  // A song lost locally below the cursor, a cursor 31 days old, and a local edit not yet pushed.
  local("DELETE FROM songs WHERE id = 's0'");
  setMeta(cloud::timeCursorKey(me, "songs"),
          cloud::isoUtcText(database::DateTime::now().microsSinceEpoch() - 31LL * 86'400'000'000));
  local("UPDATE songs SET title = 'Mine', sync_status = 'pending' WHERE id = 's1'");
  core::runUntilComplete(db->run([](Connection& c) {
    database::ChangeLogDao::recordChangeOn(c, {"songs", "s1", "update", "{}", database::FieldNames{"title"}, "user"});
  }));
  admin.must("update songs set title = 'Theirs' where id = 's1'");
  pull(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs WHERE id = 's0'"), 1) << "the full read brought it back";
  EXPECT_EQ(localText("SELECT title FROM songs WHERE id = 's1'"), "Mine");
}

// Writers commit on the server while the pull pages through: after a last pull nothing is missed,
// and an edit saved locally during the pull of its table is never overwritten.
TEST_F(SyncPull, WritersCommittingDuringAPullMissNoRowTwentyRuns) {
  const std::string me = signIn("writers@example.com");
  serverSongs(me, 1500);
  std::vector<std::string> errors;
  pull(errors);
  for (int run = 0; run < 20; ++run) {
    std::atomic<bool> stop{false};
    std::thread writer([&, run] {
      Db other{"postgres"};
      for (int i = 0; i < 40 && !stop; ++i) {
        const std::string id = "w" + std::to_string(run) + "-" + std::to_string(i);
        other.must("insert into songs (id, title, owner_id) values ($1, 'New', $2)", {id, me});
        other.must("update songs set title = 'Changed " + std::to_string(run) + "' where id = 's" + std::to_string(i) + "'");
      }
    });
    // A local edit of one song, saved while the pull runs, stays.
    const std::string mine = "s" + std::to_string(100 + run);
    core::runUntilComplete(db->run([mine](Connection& c) {
      c.execute("UPDATE songs SET title = 'Local edit', sync_status = 'pending' WHERE id = ?", {SqlValue(mine)});
      database::ChangeLogDao::recordChangeOn(c, {"songs", mine, "update", "{}", database::FieldNames{"title"}, "user"});
    }));
    admin.must("update songs set title = 'Server edit' where id = $1", {mine});
    pull(errors);
    stop = true;
    writer.join();
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(localText("SELECT title FROM songs WHERE id = '" + mine + "'"), "Local edit") << run;
  }
  pull(errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs"), std::stoll(admin.must("select count(*) from songs").rows[0][0]));
  EXPECT_EQ(revCursor(me, "songs"), serverMax("songs"));
  // Rows that were not edited locally equal the server's.
  for (const auto& row : admin.must("select id, title from songs where id like 'w%' or id in ('s0', 's39')").rows)
    EXPECT_EQ(localText("SELECT title FROM songs WHERE id = '" + row[0] + "'"), row[1]) << row[0];
}

TEST_F(SyncPull, RowsTheKeyCannotOpenAreWithheldAndListedUntilTheRightKeyArrives) {
  const std::string me = signIn("withheld@example.com");
  auto other = std::make_shared<cloud::e2ee::LibraryDataKey>(cloud::e2ee::SecretKey(cloud::e2ee::randomBytes(32)));
  serverSongs(me, 3, 0, other.get());
  std::vector<std::string> errors;
  const auto summary = pull(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(summary.withheld, 3);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs"), 0);
  const auto ledger = json::parse(meta(cloud::withheldLedgerKey(me, "songs")));
  EXPECT_EQ(ledger, json({{"s0", false}, {"s1", false}, {"s2", false}}));
  // With the right key and a full read the rows apply and leave the ledger.
  key = other;
  core::runUntilComplete(cloud::resetPullCursors(*db, me));
  EXPECT_EQ(pull(errors).pulled, 3);
  EXPECT_EQ(localText("SELECT title FROM songs WHERE id = 's2'"), "Song 2");
  EXPECT_EQ(meta(cloud::withheldLedgerKey(me, "songs")), "");
}

TEST_F(SyncPull, AWithheldRowHealsFromALocalCopyUnlessTheServerRowIsNewer) {
  const std::string me = signIn("heal@example.com");
  auto other = std::make_shared<cloud::e2ee::LibraryDataKey>(cloud::e2ee::SecretKey(cloud::e2ee::randomBytes(32)));
  const auto now = database::DateTime::now().unixSeconds();
  local("INSERT INTO songs (id, title, owner_id, sync_status, updated_at) VALUES ('h1', 'Readable', ?, 'synced', ?), "
        "('h2', 'Older', ?, 'synced', ?)",
        {SqlValue(me), SqlValue(now), SqlValue(me), SqlValue(now)});
  // h1's server copy is sealed with another key at the same time; h2's is an hour newer.
  admin.must("insert into songs (id, title, owner_id, updated_at) values ('h1', $1, $2, to_timestamp($3)), "
             "('h2', $1, $2, to_timestamp($3) + interval '1 hour')",
             {cloud::sealFieldValue(other->key(), "x"), me, std::to_string(now)});
  std::vector<std::string> errors;
  pull(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  const std::string healed = admin.must("select title from songs where id = 'h1'").rows[0][0];
  EXPECT_EQ(cloud::decryptFieldOrNull(key->key(), healed), "Readable");
  EXPECT_EQ(json::parse(meta(cloud::withheldLedgerKey(me, "songs"))), json({{"h2", false}}));
  EXPECT_EQ(localText("SELECT title FROM songs WHERE id = 'h2'"), "Older");
}

TEST_F(SyncPull, TwentyFiveHundredPurgeMarkersReplayAndAnEditedSongIsKeptAsACopy) {
  const std::string me = signIn("purge@example.com");
  serverSongs(me, 2500);
  std::vector<std::string> errors;
  pull(errors);
  ASSERT_EQ(localCount("SELECT COUNT(*) FROM songs"), 2500);
  // One song edited locally and not pushed; one sheet song with files.
  core::runUntilComplete(db->run([](Connection& c) {
    c.execute("UPDATE songs SET chordpro_text = '[C]mine', sync_status = 'pending' WHERE id = 's7'");
    database::ChangeLogDao::recordChangeOn(c, {"songs", "s7", "update", "{}", database::FieldNames{"chordpro_text"}, "user"});
  }));
  std::filesystem::create_directories(home->root() / "song_attachments" / "s8");
  std::ofstream(home->root() / "song_attachments" / "s8" / "original.pdf") << "%PDF";
  admin.must("delete from songs");
  ASSERT_EQ(admin.must("select count(*) from sync_purges").rows[0][0], "2500");
  const auto summary = pull(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(summary.purged, 2500);
  EXPECT_EQ(revCursor(me, "sync_purges"), serverMax("sync_purges"));
  EXPECT_FALSE(std::filesystem::exists(home->root() / "song_attachments" / "s8"));
  // The edit lives on as a new song, queued for the push, with its notice.
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs"), 1);
  EXPECT_EQ(localText("SELECT chordpro_text FROM songs"), "[C]mine");
  EXPECT_EQ(localText("SELECT title FROM songs"), "Song 7 (conflict copy)");
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM sync_change_logs WHERE operation = 'insert' AND synced_at IS NULL"), 1);
  ASSERT_EQ(engine->cycleState().announcedConflictCopies().size(), 1u);
  EXPECT_EQ(engine->cycleState().announcedConflictCopies()[0].sourceTitle, "Song 7");
}

TEST_F(SyncPull, AServerWithoutPurgeMarkersIsNoErrorAndARestoreMovesTheCursorPastTheHead) {
  const std::string me = signIn("restore@example.com");
  serverSongs(me, 2);
  std::vector<std::string> errors;
  pull(errors);
  admin.must("delete from songs where id = 's0'");
  const auto head = serverMax("sync_purges");
  setMeta(cloud::kPostRestorePurgeSkipKey, "head");
  pull(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(revCursor(me, "sync_purges"), head);
  EXPECT_EQ(meta(cloud::kPostRestorePurgeSkipKey), "");
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs WHERE id = 's0'"), 1) << "a marker at the head is never replayed";

  const auto variant = [&](const char* name) {
    std::ifstream in(std::string(QZV_BACKEND_DIR) + "/variants/" + name);
    admin.script(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the gateway reloads its schema
  };
  variant("no_sync_purges.sql");
  core::runUntilComplete(cloud::writeRevCursor(*db, me, "sync_purges", std::nullopt));
  pull(errors);
  variant("no_sync_purges.undo.sql");
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(revCursor(me, "sync_purges"), std::nullopt);
}

TEST_F(SyncPull, ACatchUpWhoseSafetyCopyFailsWipesNothingAndOneThatSucceedsRecordsTheGeneration) {
  const std::string me = signIn("catchup@example.com");
  serverSongs(me, 5);
  local("INSERT INTO songs (id, title, sync_status) VALUES ('local-only', 'Mine', 'synced')");
  local("INSERT INTO user_settings (id, key, value, sync_status) VALUES ('u1', 'theme', 'keep', 'synced')");
  core::runUntilComplete(db->run([](Connection& c) {
    database::ChangeLogDao::recordChangeOn(c, {"songs", "local-only", "update", "{}", std::nullopt, "user"});
  }));
  // A folder without the database: no safety copy, nothing wiped, the generation not taken.
  const auto elsewhere = makeEngine(*db, home->root() / "elsewhere");
  auto& failed = engineLinks.back().cycle;
  core::runUntilComplete(elsewhere->receiveOnlyCatchUp(4, me));
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs WHERE id = 'local-only'"), 1);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM sync_change_logs"), 1);
  EXPECT_EQ(meta(cloud::libraryGenerationKey(me)), "");
  EXPECT_FALSE(failed.lastCatchUpErrors().empty());
  EXPECT_FALSE(failed.catchUpRunning());
  EXPECT_FALSE(core::Container::global().get<core::ReceiveOnlyCatchUpFlag>().state());

  receiveOnly(engineLinks.front());
  core::runUntilComplete(engine->receiveOnlyCatchUp(4, me));
  const auto& errors = engine->cycleState().lastCatchUpErrors();
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs"), 5);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs WHERE id = 'local-only'"), 0);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM sync_change_logs"), 0);
  EXPECT_EQ(localText("SELECT value FROM user_settings WHERE id = 'u1'"), "keep");
  EXPECT_EQ(meta(cloud::libraryGenerationKey(me)), "4");
  EXPECT_EQ(engine->cycleState().catchUpNotice().state(), 4);
  EXPECT_EQ(admin.must("select acknowledged_generation::text, sync_direction from user_devices").rows,
            (std::vector<std::vector<std::string>>{{"4", "receive_only"}}));
  int copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home->root())) {
    if (!entry.path().filename().string().starts_with("tamberlo_pre-repair_")) continue;
    ++copies;
    auto copy = openLibrary(entry.path());
    EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs WHERE id = 'local-only'", copy.get()), 1);
    core::runUntilComplete(copy->close());
  }
  EXPECT_EQ(copies, 1);
}

// The one-time re-send of band-visible rows: nothing marked without a session; once signed in the
// account's rows of the four tables are queued as system updates, and only once per database.
// A table whose rows cannot be deleted (a trigger refuses, as a lock would) is left and the wipe
// goes on with the others; the pull and the generation follow.
TEST_F(SyncPull, ACatchUpWipesTheOtherTablesWhenOneRefuses) {
  const std::string me = signIn("locked@example.com");
  serverSongs(me, 2);
  local("INSERT INTO tags (id, name, sync_status) VALUES ('t-local', 'Live', 'synced')");
  local("INSERT INTO songs (id, title, sync_status) VALUES ('s-local', 'Mine', 'synced')");
  local("CREATE TRIGGER refuse_tag_delete BEFORE DELETE ON tags BEGIN SELECT RAISE(ABORT, 'database table is locked'); END");
  core::runUntilComplete(engine->receiveOnlyCatchUp(2, me));
  local("DROP TRIGGER refuse_tag_delete");
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM tags WHERE id = 't-local'"), 1);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs WHERE id = 's-local'"), 0);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs"), 2);
  EXPECT_EQ(meta(cloud::libraryGenerationKey(me)), "2");
}

TEST_F(SyncPull, TheBandVisibleBackfillRunsOncePerDatabase) {
  core::runUntilComplete(engine->sharedPlaintextBackfill());
  EXPECT_EQ(meta("shared_plaintext_backfill_done_v2"), "");
  const std::string me = signIn("backfill@example.com");
  local("INSERT INTO setlists (id, title, owner_id, sync_status) VALUES ('l1', 'A', ?, 'synced'), ('l2', 'B', ?, 'synced'), "
        "('l3', 'C', 'someone-else', 'synced')",
        {SqlValue(me), SqlValue(me)});
  core::runUntilComplete(engine->sharedPlaintextBackfill());
  EXPECT_EQ(meta("shared_plaintext_backfill_done_v2"), "1");
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM sync_change_logs WHERE table_name = 'setlists' AND origin = 'system' AND "
                       "operation = 'update' AND synced_at IS NULL"),
            2);
  core::runUntilComplete(engine->sharedPlaintextBackfill());
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM sync_change_logs"), 2);
}

TEST_F(SyncPull, TheConnectionsPullDropsArtistsDeletedElsewhereButKeepsOnesStillReturned) {
  const std::string me = signIn("connections@example.com");
  // One artist per connected user: each names a user of its own.
  const std::string dan = "44444444-4444-4444-8444-444444444444";
  admin.must("insert into artists (id, name, user_id, owner_id) values ('a1', 'Ann', $2, $1), ('a2', 'Ben', $3, $1)",
             {me, kBob, kCarol});
  EXPECT_EQ(core::runUntilComplete(engine->pullConnectionsOnly()), 2);
  admin.must("insert into artists (id, name, user_id, owner_id) values ('a3', 'Cat', $2, $1)", {me, dan});
  local("INSERT INTO artists (id, name, user_id, sync_status) VALUES ('a3', 'Cat', ?, 'synced')", {SqlValue(dan)});
  admin.must("delete from artists where id in ('a2', 'a3')");
  admin.must("insert into artists (id, name, user_id, owner_id) values ('a3', 'Cat again', $2, $1)", {me, dan});
  EXPECT_EQ(core::runUntilComplete(engine->pullConnectionsOnly()), 2);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM artists WHERE id = 'a2'"), 0);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM artists WHERE id = 'a3'"), 1);
}

// A preference and a custom tuning changed on one device reach the other through their one path:
// the synced rows that the pull writes, applied by the preference mirror and the tunings listener.
TEST_F(SyncPull, APreferenceAndACustomTuningArriveOnTheOtherDevice) {
  const std::string me = signIn("prefs@example.com");
  core::runUntilComplete(settings::saveUserSettingRow(*db, "chord_notation", me, std::string("latin")));
  core::runUntilComplete(settings::saveUserSettingRow(
      *db, "chord_custom_tunings_v1", me,
      std::string(R"([{"id":"custom_dadgad","name":"DADGAD","openNotes":[2,9,2,7,9,2]}])")));
  std::vector<std::string> errors;
  std::set<std::string> touched;
  core::runUntilComplete(engine->pushOutbox(errors, {}, touched));
  ASSERT_TRUE(errors.empty()) << errors.front();

  auto other = openLibrary(home->root() / "other.db");
  auto second = makeEngine(*other);
  auto& container = core::Container::global();
  auto& prefs = container.get<settings::PreferencesNotifier>();
  ASSERT_NE(prefs.state().chordNotation, chordpro::ChordNotation::latin);
  chords::CustomTuningsNotifier tunings(container);
  tunings.setLibrary(other);
  tunings.setAccountSource([me] { return me; });
  core::runUntilComplete(tunings.load());
  {
    settings::SyncedPreferencesWatcher watcher(*other, prefs);
    chords::PulledCustomTuningsListener listener(*other, tunings);
    pull(errors, second.get());
    ASSERT_TRUE(errors.empty()) << errors.front();
    const auto arrived = [&] {
      return prefs.state().chordNotation == chordpro::ChordNotation::latin && !tunings.tunings().empty();
    };
    for (int i = 0; i < 300 && !arrived(); ++i) core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(10)));
  }
  EXPECT_EQ(prefs.state().chordNotation, chordpro::ChordNotation::latin);
  ASSERT_EQ(tunings.tunings().size(), 1u);
  EXPECT_EQ(tunings.tunings()[0].id, "custom_dadgad");
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM sync_change_logs WHERE synced_at IS NULL", other.get()), 0)
      << "applying pulled rows writes nothing back";
  core::runUntilComplete(other->close());
}

// ---- from outside: sync_driver

class SyncDriver : public SyncPull {
 protected:
  std::string command(const std::string& verb, const std::filesystem::path& folder, const std::string& email) {
    // A killed driver cannot remove its scratch folder: it makes it in the test's home, which goes.
    const auto driverTemp = home->root() / "driver-tmp";
    std::filesystem::create_directories(driverTemp);
    return "env TMPDIR=" + driverTemp.string() + " " + std::string(QZV_SYNC_DRIVER) + " " + verb + " --library " +
           folder.string() + " --url " +
           Cluster::gatewayUrl + " --key " + Cluster::publishableKey + " --email " + email +
           " --password Secret-1a --data-key-file " + keyFile.string();
  }
  // Runs the command to its end; how long it took in milliseconds (40 at least).
  static long long timedRun(const std::string& commandLine) {
    const auto started = std::chrono::steady_clock::now();
    run(commandLine);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return std::max(40LL, static_cast<long long>(took.count()));
  }
  void writeKeyFile() {
    keyFile = home->root() / "data_key";
    std::ofstream(keyFile) << cloud::e2ee::base64Encode(key->key().bytes());
  }
  std::filesystem::path keyFile;
};

// Killed at random moments of pulling 2,500 rows (and a page more before each later run): a clean pull afterwards leaves the local rows
// equal to the server's, the cursor at the highest revision, and no outbox entry.
TEST_F(SyncDriver, PullingKilledTwentyTimesEndsEqualToTheServer) {
  const std::string me = signIn("kill@example.com");
  core::runUntilComplete(client->auth().signOutLocally());
  serverSongs(me, 2500, 0, key.get());
  writeKeyFile();
  core::runUntilComplete(db->close());
  const auto folder = home->root() / "device";
  const std::string pull = command("pull", folder, "kill@example.com");
  std::srand(11);
  int interrupted = 0;
  // A first run to its end tells how long a run takes on this machine and build (a sanitizer build
  // takes several times as long): the kills fall inside the runs that follow.
  long long typical = timedRun(pull + " 2>/dev/null");
  for (int i = 0; i < 20; ++i) {
    // A page of new rows arrives before each run, so that every run has pages to read when killed.
    serverSongs(me, 1000, 2500 + 1000 * i, key.get());
    const long long ms = 20 + std::rand() % typical;
    const auto started = std::chrono::steady_clock::now();
    const bool killed = run("timeout -s KILL " + std::to_string(ms / 1000.0) + "s " + pull + " 2>/dev/null").empty();
    const long long took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (killed) ++interrupted;
    else typical = std::max(40LL, took);
    std::fprintf(stderr, "kill after %lld ms: %s (%lld ms)\n", ms, killed ? "killed" : "done", took);
  }
  EXPECT_GT(interrupted, 5);
  {
    // The killed runs left pages behind them (each page's cursor is written after its rows).
    auto library = openLibrary(folder / "tamberlo.db");
    EXPECT_GT(localCount("SELECT COUNT(*) FROM songs", library.get()), 0);
    core::runUntilComplete(library->close());
  }
  const json out = json::parse(run(pull + " 2>/dev/null"));
  EXPECT_EQ(out["errors"], json::array()) << out.dump();
  EXPECT_EQ(out["pending"], 0);
  auto library = openLibrary(folder / "tamberlo.db");
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs", library.get()), 2500 + 20 * 1000);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM sync_change_logs", library.get()), 0);
  EXPECT_EQ(core::runUntilComplete(cloud::readRevCursor(*library, me, "songs")), serverMax("songs"));
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM songs WHERE title = 'Song 2499'", library.get()), 1);
  core::runUntilComplete(library->close());
  db = openLibrary(home->root() / "tamberlo.db");
}

// Two devices take turns with push-then-pull: their synced columns end equal, and a text edited on
// both leaves the one conflict copy on both.
TEST_F(SyncDriver, TwoDevicesConvergeThroughCyclesInTurns) {
  signIn("pair@example.com");
  core::runUntilComplete(client->auth().signOutLocally());
  writeKeyFile();
  core::runUntilComplete(db->close());
  const auto a = home->root() / "a", b = home->root() / "b";
  const auto cycle = [&](const std::filesystem::path& folder) {
    const json out = json::parse(run(command("cycle", folder, "pair@example.com") + " 2>/dev/null"));
    EXPECT_EQ(out["errors"], json::array()) << out.dump();
    return out;
  };
  const auto edit = [&](const std::filesystem::path& folder, const std::string& sql, const std::string& id,
                        const std::string& operation) {
    auto library = openLibrary(folder / "tamberlo.db");
    core::runUntilComplete(library->run([&](Connection& c) {
      c.execute(sql);
      database::ChangeLogDao::recordChangeOn(c, {"songs", id, operation, "{}", std::nullopt, "user"});
    }));
    core::runUntilComplete(library->close());
  };
  cycle(a);
  cycle(b);
  edit(a, "INSERT INTO songs (id, title, chordpro_text, sync_status) VALUES ('t1', 'Tune', 'base', 'pending')", "t1",
       "insert");
  cycle(a);
  cycle(b);
  edit(b, "UPDATE songs SET notes = 'from b', sync_status = 'pending' WHERE id = 't1'", "t1", "update");
  cycle(b);
  cycle(a);
  const auto rowsOf = [&](const std::filesystem::path& folder) {
    auto library = openLibrary(folder / "tamberlo.db");
    auto rows = core::runUntilComplete(library->run([](Connection& c) {
      std::vector<std::string> out;
      for (const auto& r : c.query("SELECT id, title, IFNULL(notes, ''), IFNULL(chordpro_text, '') FROM songs ORDER BY id")) {
        std::string line;
        for (const auto& [name, value] : r.entries()) line += (value.isText() ? value.text() : "?") + "|";
        out.push_back(line);
      }
      return out;
    }));
    core::runUntilComplete(library->close());
    return rows;
  };
  EXPECT_EQ(rowsOf(a), rowsOf(b));
  EXPECT_EQ(rowsOf(a), (std::vector<std::string>{"t1|Tune|from b|base|"}));
  db = openLibrary(home->root() / "tamberlo.db");
}

// A member killed while pulling the band's copies, then the publisher's edit of every copy: the
// member's next pull holds the edit of each, whatever page the kill fell in.
TEST_F(SyncDriver, AMemberKilledWhilePullingBandCopiesTakesThePublishersLaterEdit) {
  const std::string me = signIn("copies@example.com");
  core::runUntilComplete(client->auth().signOutLocally());
  bobsBandWith(me);
  admin.must("insert into band_songs (id, band_id, song_id, payload, payload_hash, owner_id) select 'c' || i, 'b1', "
             "'s' || i, 'first ' || i, 'h1-' || i, $1 from generate_series(1, 2500) i",
             {kBob});
  writeKeyFile();
  core::runUntilComplete(db->close());
  const auto folder = home->root() / "member";
  const std::string pull = command("pull", folder, "copies@example.com");
  run(pull + " >/dev/null 2>&1");  // the membership; the band tables follow from the next pull
  std::srand(5);
  // A first run to its end tells how long a run takes: the kills fall inside the runs that follow.
  const long long typical = timedRun(pull + " >/dev/null 2>&1");
  int killed = 0;
  for (int i = 0; i < 6; ++i) {
    admin.must("update band_songs set payload = 'edit " + std::to_string(i) + " ' || id, payload_hash = 'h" +
               std::to_string(i) + "', updated_at = now()");
    const long long ms = 10 + std::rand() % typical;
    if (run("timeout -s KILL " + std::to_string(ms / 1000.0) + "s " + pull + " 2>/dev/null").empty()) ++killed;
  }
  admin.must("update band_songs set payload = 'last ' || id, payload_hash = 'h-last', updated_at = now()");
  const json out = json::parse(run(pull + " 2>/dev/null"));
  EXPECT_EQ(out["errors"], json::array()) << out.dump();
  auto library = openLibrary(folder / "tamberlo.db");
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM band_songs", library.get()), 2500);
  EXPECT_EQ(localCount("SELECT COUNT(*) FROM band_songs WHERE payload_hash = 'h-last' AND payload = 'last ' || id",
                       library.get()),
            2500)
      << killed << " runs killed";
  core::runUntilComplete(library->close());
  db = openLibrary(home->root() / "tamberlo.db");
}

TEST_F(SyncDriver, ACatchUpToAGenerationPrintsWhatItPulled) {
  const std::string me = signIn("driver-catchup@example.com");
  core::runUntilComplete(client->auth().signOutLocally());
  serverSongs(me, 3, 0, key.get());
  writeKeyFile();
  core::runUntilComplete(db->close());
  const auto folder = home->root() / "device";
  run(command("pull", folder, "driver-catchup@example.com") + " >/dev/null 2>&1");
  const json out = json::parse(run(command("catch-up 3", folder, "driver-catchup@example.com") + " 2>/dev/null"));
  EXPECT_EQ(out["errors"], json::array()) << out.dump();
  EXPECT_EQ(out["pulled"], 3);
  EXPECT_EQ(out["generation"], 3);
  db = openLibrary(home->root() / "tamberlo.db");
}

}  // namespace
}  // namespace qzv::backend::testing
