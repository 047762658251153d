// The sync engine's push against the stand-in: rows and fields reach the server sealed, a whole-row
// entry never undoes a newer field of another device, and each routing step meets the server's
// real errors (a dropped connection, a missing parent, another account's rows and deletes, the
// eighth failure).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cloud/push/dead_letters.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/push/outbox_owner_ledger.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/push/sync_song_text.h"
#include "cloud/engine/sync_engine.h"
#include "library/song_rows.h"
#include "library/testing/sync_engine_links.h"
#include "cluster.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/change_log.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"
#include "http.h"
#include "plain_song_text_writes.h"
#include "chords/chords_sync.h"
#include "cloud/engine/sync_tables.h"
#include "program_tables.h"

namespace qzv::backend::testing {
namespace {

using database::Connection;
using database::SqlValue;
using nlohmann::json;

// Fixture for the push tests. Each test starts with emptied server tables, a fresh temporary home
// with its own library file, a new random data key and an engine built on them. A test signs in,
// writes local rows with local(), queues outbox entries with entry(), runs push(), then compares
// the server through serverValue() and the library through outbox() and deadLetters(). Sign-in has
// to come before the first push, since client is null until then.
class SyncPush : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cascade also empties tables that refer to the named ones. Clearing auth.users lets
    // several tests sign up under the same mail address, and lets a test pick the one account
    // there is with a plain "limit 1".
    admin.must("truncate public.songs, public.tags, public.song_tags, public.genres, public.setlists, "
               "public.setlist_songs, public.artists, public.bands, public.band_members, public.chords, "
               "public.chord_fingerings, auth.users, auth.mail_sink cascade");
    home = &core::installTempHome();
    prefs = core::PreferenceStore::open(home->root() / "prefs.json");
    auto setup = std::make_shared<cloud::BackendSetup>();
    setup->config = cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey};
    setup->preferences = prefs;
    // The cluster's address, key and preferences are in the global container before signIn() asks
    // the bootstrap for a client.
    core::Container::global().override(setup);
    const auto file = home->root() / "library.db";
    // The opener is kept by the database and may run after SetUp has returned, so it holds its own
    // copy of the path. Opening also runs the schema steps, which turns the empty file into a full
    // library.
    db = std::make_shared<database::LibraryDatabase>([file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    // A new 32-byte key for each test, so a value sealed in one test can't be opened by another.
    key = std::make_shared<cloud::e2ee::LibraryDataKey>(cloud::e2ee::SecretKey(cloud::e2ee::randomBytes(32)));
    links = std::make_unique<library::testing::SyncEngineLinks>();
    // The two lambdas read the members at the moment the engine calls them. That is why the engine
    // can be built here although signIn() sets client later, and why a second signIn() needs no
    // new engine.
    engine = std::make_unique<cloud::SyncEngine>(*db, programTables(), [this] { return client; }, [this] { return key; }, links->links());
  }
  void TearDown() override {
    // Tests that hand their file to the driver have closed the database already, so for them this
    // is a second close. The main loop is drained after it, while the members that queued work may
    // refer to still exist.
    core::runUntilComplete(db->close());
    core::drainMainLoop();
  }

  // An account confirmed through its mail and signed in; gives its user id.
  std::string signIn(const std::string& email) {
    // Replaces the client that the engine's lambda hands out. The password used here is repeated
    // in the command lines of the driver tests, which sign in again from another process.
    client = core::runUntilComplete(cloud::backendBootstrap().ensure());
    return signUpThroughMail(*client, email, "Secret-1a");
  }

  // Runs one statement and waits for it. Plain SQL like this adds no outbox entry, so a row
  // written here goes up through a separate entry() call, or stays pending without one, which the
  // driver test for a stranded row relies on.
  void local(const std::string& sql, std::vector<SqlValue> args = {}) {
    core::runUntilComplete(db->run([&](Connection& c) { c.execute(sql, args); }));
  }
  // Appends one entry to the outbox. Without fields the entry stands for the whole row; with
  // fields it is a write of just those named columns. The payload matters where the engine reads
  // it, as for the ids of a bulk entry.
  void entry(const std::string& table, const std::string& id, const std::string& operation,
             std::optional<database::FieldNames> fields = std::nullopt, const std::string& payload = "{}") {
    core::runUntilComplete(db->run([&](Connection& c) {
      database::ChangeLogDao::recordChangeOn(c, {table, id, operation, payload, fields, "user"});
    }));
  }
  // The entries still waiting, in the order they were recorded. A delivered entry is gone from
  // here, and so is one that became a dead letter, so an empty outbox alone doesn't prove
  // delivery.
  std::vector<database::SyncChangeLog> outbox() {
    return core::runUntilComplete(db->run([](Connection& c) { return database::select<database::SyncChangeLog>(c, {}, "id"); }));
  }
  std::vector<database::SyncDeadLetterData> deadLetters() {
    return core::runUntilComplete(db->run([](Connection& c) { return database::select<database::SyncDeadLetterData>(c, {}, "id"); }));
  }
  // Runs one push to its end. The errors belong to the caller, so tests that count them pass a
  // fresh or cleared vector. The set of touched tables is dropped here; a test that needs it calls
  // the engine directly.
  cloud::PushSummary push(std::vector<std::string>& errors, std::set<std::string> heldBack = {}) {
    std::set<std::string> touched;
    return core::runUntilComplete(engine->pushOutbox(errors, std::move(heldBack), touched));
  }
  // First column of the first row. at() throws when the query gives no row, so queries that may
  // find nothing use count(*) or an aggregate, which yield one row in any case.
  std::string serverValue(const std::string& sql) { return admin.must(sql).rows.at(0).at(0); }
  // A value that doesn't open under this test's key becomes a readable marker instead of an
  // exception, so the failing comparison shows what went wrong. A value sent in clear text is
  // caught this way as well.
  std::string opened(const std::string& sealed) { return cloud::decryptFieldOrNull(key->key(), sealed).value_or("<not opened>"); }
  // Tells the server to fail coming requests on a path; count says how many. The ASSERT leaves
  // this helper but not the calling test, which goes on with its failure already noted.
  void fault(const std::string& spec) { ASSERT_EQ(http.send("POST", "/_faults", "", spec).status, 204); }

  Db admin{"postgres"};
  Http http;
  core::TempHome* home = nullptr;
  std::shared_ptr<core::PreferenceStore> prefs;
  std::shared_ptr<database::LibraryDatabase> db;
  std::shared_ptr<cloud::BackendClient> client;
  std::shared_ptr<cloud::e2ee::LibraryDataKey> key;
  std::unique_ptr<library::testing::SyncEngineLinks> links;
  // Declared last so that it is destroyed first: the engine refers to the database and was built
  // from links, and its lambdas read client and key through the fixture.
  std::unique_ptr<cloud::SyncEngine> engine;
};

TEST_F(SyncPush, RowsGoUpSealedAndAWholeRowNeverUndoesANewerField) {
  const std::string me = signIn("ann@example.com");
  local("INSERT INTO songs (id, title, artist, notes, sync_status, updated_at) VALUES ('s1', 'Hallelujah', 'Cohen', "
        "'slow', 'pending', 1000)");
  // The entry is recorded after its row, because the push reads the row's values from the library:
  // the payload here is just "{}".
  entry("songs", "s1", "insert");
  std::vector<std::string> errors;
  EXPECT_EQ(push(errors).pushed, 1);
  // The streamed message is evaluated only when the expectation fails, which is when errors has a
  // first element. The same form is used throughout without a check for an empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(outbox().empty());
  // Two checks are needed for a sealed value: it differs from the clear text, and it opens to that
  // text under this device's key. The first alone would pass for garbage, the second alone says
  // nothing about what was stored.
  const std::string sealedTitle = serverValue("select title from songs where id = 's1'");
  EXPECT_NE(sealedTitle, "Hallelujah");
  EXPECT_EQ(opened(sealedTitle), "Hallelujah");
  EXPECT_EQ(serverValue("select owner_id::text from songs where id = 's1'"), me);
  EXPECT_EQ(core::runUntilComplete(db->run([](Connection& c) {
              return c.queryValue("SELECT sync_status FROM songs WHERE id = 's1'")->text();
            })),
            "synced");

  // Another device writes the title later than this device's whole-row edit of notes and title.
  const std::string otherTitle = cloud::sealFieldValue(key->key(), "Hallelujah (live)");
  // The claims name the account on whose behalf the next statement writes. The last argument,
  // false, keeps the setting for the session and not just for this statement's transaction, so it
  // still holds in the following call on the same connection.
  admin.must("select set_config('request.jwt.claims', $1, false)", {R"({"sub":")" + me + R"(","role":"authenticated"})"});
  // The title is stamped one hour ahead, so it is later than anything this device sends during the
  // test. Only the title carries that stamp; the notes keep the time of the first push.
  admin.must("select public.apply_field_lww('songs', 's1', jsonb_build_object('title', $1::text), now() + interval '1 hour')",
             {otherTitle});
  local("UPDATE songs SET title = 'Hallelujah (demo)', notes = 'faster', sync_status = 'pending', updated_at = ? "
        "WHERE id = 's1'",
        {SqlValue(database::DateTime::now().unixSeconds() + 1)});  // sent as the moment of sending
  entry("songs", "s1", "update");
  // One whole-row entry carries both columns, and the server decides for each on its own: the
  // title loses against the stamp an hour ahead, the notes win against the stamp of the first
  // push. The entry still counts as pushed, though one of its fields was not taken.
  EXPECT_EQ(push(errors).pushed, 1);
  EXPECT_EQ(opened(serverValue("select title from songs where id = 's1'")), "Hallelujah (live)");
  EXPECT_EQ(opened(serverValue("select notes from songs where id = 's1'")), "faster");
}

// Changes of rows the server holds go up in one call for many rows: each field is written only where
// it is not older than the server's, so a field another device wrote first and later stays, the
// fields it did not write take this device's change, and a row the server lost is written again.
TEST_F(SyncPush, ChangesOfManyRowsInOneCallKeepFieldsAnotherDeviceWroteLater) {
  const std::string me = signIn("cal@example.com");
  // Six rows that all start out on the server, so that what follows is a change of held rows and
  // not a first insert.
  for (int i = 1; i <= 6; ++i) {
    const std::string id = "s" + std::to_string(i);
    local("INSERT INTO songs (id, title, artist, notes, sync_status, updated_at) VALUES (?, ?, 'Artist', 'slow', "
          "'pending', 1000)",
          {SqlValue(id), SqlValue("Song " + id)});
    entry("songs", id, "insert");
  }
  std::vector<std::string> errors;
  // An ASSERT, since every later step needs all six rows on the server; going on without them
  // would only give misleading failures.
  ASSERT_EQ(push(errors).pushed, 6);
  ASSERT_TRUE(errors.empty()) << errors.front();

  // Another device, an hour ahead: the title of s2, the notes of s1 and the artist of s5.
  admin.must("select set_config('request.jwt.claims', $1, false)", {R"({"sub":")" + me + R"(","role":"authenticated"})"});
  // Writes one field as the other device, sealed under the shared key, with a stamp an hour ahead.
  // The column name is passed as a value and becomes the key of the JSON object, so the other
  // fields of the row keep their own stamps.
  const auto otherWrites = [&](const std::string& id, const std::string& column, const std::string& value) {
    admin.must("select public.apply_field_lww('songs', $1, jsonb_build_object($2::text, $3::text), now() + interval '1 hour')",
               {id, column, cloud::sealFieldValue(key->key(), value)});
  };
  otherWrites("s2", "title", "Other title");
  otherWrites("s1", "notes", "other notes");
  otherWrites("s5", "artist", "Other artist");
  // Removed behind this device's back: the library still takes s6 for a row the server has, so its
  // coming change finds nothing to update.
  admin.must("delete from songs where id = 's6'");

  // This device retitles s1 to s4 and s6 through its rename write, and changes s5 whole.
  library::SongsDao songs(*db);
  // s5 is left out here, as it is changed below by plain SQL with a whole-row entry. writeSongRow
  // records its own outbox entry, which is why no entry() call follows.
  for (const char* id : {"s1", "s2", "s3", "s4", "s6"}) {
    database::SongsCompanion values;
    values.id = std::string(id);
    values.title = std::string("Retitled ") + id;
    core::runUntilComplete(songs.writeSongRow(std::move(values), true));
  }
  // Both the title and the artist change, but the server's artist is stamped an hour ahead. The
  // whole-row entry must therefore deliver the title and leave the artist alone.
  local("UPDATE songs SET title = 'Retitled s5', artist = 'Mine', sync_status = 'pending', updated_at = ? WHERE id = 's5'",
        {SqlValue(database::DateTime::now().unixSeconds() + 1)});
  entry("songs", "s5", "update");
  // Five entries from the renames and one for s5. The renames of s2 and the artist of s5 are
  // outdated on the server, yet their entries count as pushed, because nothing is left to send for
  // them.
  EXPECT_EQ(push(errors).pushed, 6);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(outbox().empty());

  // Reads one column of one song and opens it. The parts are joined into the SQL as they are,
  // which works for the fixed ids and column names of this test.
  const auto server = [&](const std::string& id, const std::string& column) {
    return opened(serverValue("select " + column + " from songs where id = '" + id + "'"));
  };
  EXPECT_EQ(server("s1", "title"), "Retitled s1");
  // The rename of s1 touched the title alone, so the notes of the other device would survive here
  // even without the stamps; s2 and s5 are the rows where the stamps decide.
  EXPECT_EQ(server("s1", "notes"), "other notes");
  EXPECT_EQ(server("s2", "title"), "Other title");
  EXPECT_EQ(server("s3", "title"), "Retitled s3");
  EXPECT_EQ(server("s4", "title"), "Retitled s4");
  EXPECT_EQ(server("s5", "title"), "Retitled s5");
  EXPECT_EQ(server("s5", "artist"), "Other artist");
  EXPECT_EQ(server("s6", "title"), "Retitled s6");
  // The row written again belongs to the signed-in account, as it did before it was lost.
  EXPECT_EQ(serverValue("select owner_id::text from songs where id = 's6'"), me);
  // Each written field carries its write's time; the field that lost keeps the other device's.
  EXPECT_EQ(serverValue("select (field_updated_at->>'title')::timestamptz > now() + interval '30 minutes' from songs "
                        "where id = 's2'"),
            "t");
  EXPECT_EQ(serverValue("select (field_updated_at->>'title')::timestamptz < now() + interval '30 minutes' from songs "
                        "where id = 's3'"),
            "t");
  // A written row turns synced; the row written again keeps the server's default, as a field-wise
  // insert always has.
  EXPECT_EQ(serverValue("select string_agg(sync_status, ',' order by id) from songs where id <> 's6'"),
            "synced,synced,synced,synced,synced");
}

// A bulk entry sends the rows it names one by one, never a row of another account; one of the older
// form, naming no rows, stands for every pending row of its table.
TEST_F(SyncPush, ABulkEntrySendsItsOwnRowsAndTheOlderFormEveryPendingRow) {
  signIn("ann@example.com");
  // An owner id that belongs to no signed-in account of this test; g2 gets it, while g1 and g3
  // have no owner set.
  const std::string other = "00000000-0000-0000-0000-000000000009";
  for (const char* id : {"g1", "g2", "g3"})
    local("INSERT INTO genres (id, name, owner_id, sync_status, updated_at) VALUES (?, ?, ?, 'pending', 1000)",
          {SqlValue(id), SqlValue(std::string("Genre ") + id), id == std::string("g2") ? SqlValue(other) : SqlValue()});
  // One entry stands for three rows: its record id is the marker "__bulk__" and the rows are
  // listed in the payload.
  entry("genres", "__bulk__", "update", std::nullopt, R"({"ids":["g1","g2","g3"]})");
  std::vector<std::string> errors;
  // Counts entries, not rows: two rows go up, g1 and g3, and the result is 1.
  EXPECT_EQ(push(errors).pushed, 1);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(serverValue("select string_agg(id, ',' order by id) from genres"), "g1,g3");
  EXPECT_EQ(opened(serverValue("select name from genres where id = 'g3'")), "Genre g3");
  const auto status = [&](const char* id) {
    return core::runUntilComplete(db->run([id](Connection& c) {
      return c.queryValue("SELECT sync_status FROM genres WHERE id = ?", {SqlValue(id)})->text();
    }));
  };
  EXPECT_EQ(status("g1"), "synced");
  // g2 keeps its pending state although the entry that named it is done and gone. It was skipped,
  // not delivered, and must not look synced.
  EXPECT_EQ(status("g2"), "pending");
  EXPECT_TRUE(outbox().empty());

  // Now two rows are pending, g4 and the skipped g2. The entry below names none, so it covers
  // both, and the rule about another account's rows has to hold a second time.
  local("INSERT INTO genres (id, name, sync_status, updated_at) VALUES ('g4', 'Genre g4', 'pending', 1000)");
  entry("genres", "__bulk__", "update", std::nullopt, "{}");
  push(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(serverValue("select string_agg(id, ',' order by id) from genres"), "g1,g3,g4");
  EXPECT_EQ(status("g4"), "synced");
  EXPECT_EQ(status("g2"), "pending");
  EXPECT_TRUE(outbox().empty());
}

TEST_F(SyncPush, AConnectionDroppedAtTheFifthEntryPausesWithoutCountingAttempts) {
  signIn("ben@example.com");
  // The genres are recorded before the tags and go up first, so the fault on the tags path strikes
  // after four entries have been delivered.
  for (int i = 0; i < 4; ++i) {
    local("INSERT INTO genres (id, name, sync_status) VALUES (?, 'Rock', 'pending')", {SqlValue("g" + std::to_string(i))});
    entry("genres", "g" + std::to_string(i), "insert");
  }
  for (int i = 0; i < 6; ++i) {
    local("INSERT INTO tags (id, name, sync_status) VALUES (?, 'Live', 'pending')", {SqlValue("t" + std::to_string(i))});
    entry("tags", "t" + std::to_string(i), "insert");
  }
  // (A kept connection that drops is tried once more on a fresh one: two drops fail the request.)
  fault(R"({"path":"/rest/v1/tags","kind":"drop","count":2})");
  std::vector<std::string> errors;
  const auto summary = push(errors);
  // The four genres count as pushed, and they stay delivered although the same run then pauses.
  EXPECT_EQ(summary.pushed, 4);
  EXPECT_TRUE(summary.paused);
  EXPECT_TRUE(engine->cycleState().offline());
  // One message for the whole pause, not one for each of the six entries left.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Push paused: no network — the outbox is intact and retries as soon as the device is back online.");
  const auto left = outbox();
  ASSERT_EQ(left.size(), 6u);
  for (const auto& e : left) {
    EXPECT_EQ(e.targetTable, "tags");
    // A dropped connection says nothing against the entry. Were it counted, a device that is
    // offline for eight pushes would turn its whole outbox into dead letters.
    EXPECT_EQ(e.attempts, 0);
  }
  EXPECT_EQ(serverValue("select count(*) from genres"), "4");
}

TEST_F(SyncPush, TheEighthFailureMakesADeadLetterWithItsTextInTheCycleErrors) {
  signIn("cat@example.com");
  local("INSERT INTO genres (id, name, sync_status) VALUES ('g1', 'Folk', 'pending')");
  entry("genres", "g1", "insert");
  // A status of 500 is an answer of the server, so unlike a dropped connection it costs the entry
  // an attempt. The fault covers eight requests, one for each run of the loop, and is used up
  // before the final push.
  fault(R"({"path":"/rest/v1/genres","kind":"status","status":500,"count":8})");
  for (int run = 1; run <= 8; ++run) {
    // A new vector for each run, so that the size check below sees the error of this run alone.
    std::vector<std::string> errors;
    push(errors);
    ASSERT_EQ(errors.size(), 1u) << run;
    EXPECT_NE(errors[0].find("Push genres/g1 (attempt " + std::to_string(run) + "/8): "), std::string::npos) << errors[0];
    // After runs 1 to 7 the entry is still waiting, with as many attempts as runs. The eighth
    // failure takes it out of the outbox, so there is no entry left to look at.
    if (run < 8) {
      ASSERT_EQ(outbox().size(), 1u);
      EXPECT_EQ(outbox()[0].attempts, run);
    }
  }
  EXPECT_TRUE(outbox().empty());
  const auto letters = deadLetters();
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(letters[0].attempts, 8);
  // A bare 500 gives no hint of the cause, so the letter is filed as unknown; compare the parked
  // entries further down, which carry a specific cause.
  EXPECT_EQ(cloud::deadLetterReason(letters[0].reason), cloud::DeadLetterCause::unknown);
  // Put back, it goes up.
  EXPECT_TRUE(core::runUntilComplete(cloud::requeueDeadLetter(*db, letters[0].id)));
  std::vector<std::string> errors;
  // The fault has run out, so the entry put back from the dead letters is delivered at the first
  // try and the row exists once.
  EXPECT_EQ(push(errors).pushed, 1);
  EXPECT_EQ(serverValue("select count(*) from genres"), "1");
}

TEST_F(SyncPush, ATagWhoseSongFailedEarlierSendsTheSongFirst) {
  signIn("dan@example.com");
  local("INSERT INTO songs (id, title, sync_status) VALUES ('s1', 'Jolene', 'pending')");
  // The tag is synced here and, by the next statement, present on the server too. That leaves the
  // song as the one missing parent of the link.
  local("INSERT INTO tags (id, name, sync_status) VALUES ('t1', 'Country', 'synced')");
  admin.must("insert into tags (id, name, owner_id) select 't1', 'x', id from auth.users limit 1");
  local("INSERT INTO song_tags (id, song_id, tag_id, sync_status) VALUES ('st1', 's1', 't1', 'pending')");
  // The song's own entry is a dead letter already; only the tag's link is pending.
  entry("song_tags", "st1", "insert");
  std::vector<std::string> errors;
  // No entry asks for the song, so the push has to notice the missing parent, send the song from
  // the library's row and then deliver the link, all in this run and without an error reported.
  push(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(serverValue("select count(*) from song_tags where id = 'st1'"), "1");
  EXPECT_EQ(opened(serverValue("select title from songs where id = 's1'")), "Jolene");
  // The local link is still there: a parent missing on the server is a reason to send it, not to
  // treat the link as an orphan.
  EXPECT_EQ(core::runUntilComplete(db->run([](Connection& c) { return c.query("SELECT id FROM song_tags").size(); })), 1u);

  // A link whose song is gone locally is an orphan and goes.
  local("INSERT INTO song_tags (id, song_id, tag_id, sync_status) VALUES ('st2', 'gone', 't1', 'pending')");
  entry("song_tags", "st2", "insert");
  push(errors);
  EXPECT_TRUE(outbox().empty());
  // Still one link, st1. The orphan st2 went from the library together with its entry, as no later
  // push could ever deliver it.
  EXPECT_EQ(core::runUntilComplete(db->run([](Connection& c) { return c.query("SELECT id FROM song_tags").size(); })), 1u);
}

TEST_F(SyncPush, AnotherAccountsPermanentDeleteIsParkedWithoutServerContact) {
  // The order of steps matters: the first account is recorded as the owner of the outbox before
  // the delete is queued, and the second only after the sign-in has changed. The delete is thus
  // known to come from the first account when the second one pushes.
  const std::string first = signIn("eve@example.com");
  core::runUntilComplete(cloud::recordOutboxAccount(*db, first));
  entry("genres", "g9", "hard_delete", std::nullopt, R"({"id":"g9"})");
  core::runUntilComplete(client->auth().signOut());
  const std::string second = signIn("fay@example.com");
  core::runUntilComplete(cloud::recordOutboxAccount(*db, second));
  std::vector<std::string> errors;
  // Sent under the second account, the delete could not mean what the first one asked for. It is
  // set aside as a dead letter with its own cause, and the cycle state counts one notice for it.
  push(errors);
  EXPECT_TRUE(outbox().empty());
  const auto letters = deadLetters();
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(cloud::deadLetterReason(letters[0].reason), cloud::DeadLetterCause::foreignHardDelete);
  EXPECT_EQ(engine->cycleState().parkedEntryNotices(), 1);
}

TEST_F(SyncPush, AFieldWriteToARowTheAccountCannotSeeIsParked) {
  signIn("gil@example.com");
  admin.must("insert into auth.users (id, email) values ($1, 'other@example.com')", {kBob});
  // The same id exists on the server under another owner, so the signed-in account's field write
  // meets a row it can't see. The value 'x' is never opened; only the ownership matters.
  admin.must("insert into genres (id, name, owner_id) values ('g1', 'x', $1)", {kBob});
  local("INSERT INTO genres (id, name, sync_status) VALUES ('g1', 'Blues', 'pending')");
  entry("genres", "g1", "update", database::FieldNames{"name"}, R"({"id":"g1","name":"Blues"})");
  std::vector<std::string> errors;
  push(errors);
  const auto letters = deadLetters();
  ASSERT_EQ(letters.size(), 1u) << (errors.empty() ? "" : errors.front());
  EXPECT_EQ(cloud::deadLetterReason(letters[0].reason), cloud::DeadLetterCause::foreignOnServer);
  // Zero attempts: the entry is parked at its first push, because repeating it seven more times
  // would end the same way.
  EXPECT_EQ(letters[0].attempts, 0);
}

// The repairs of a refused entry that resolve it on the spot, each met with the server's real
// constraint error. "$1" in the server's statements is the signed-in account, "$2" another user;
// "<key>" / "<other key>" in a value is sealed under this device's key / another key.
TEST_F(SyncPush, TheServersConstraintErrorsAreRepairedOnTheSpot) {
  // A query and the text its single value must give. serverAfter runs on the server, localAfter on
  // the library.
  struct Check {
    std::string sql, expected;
  };
  // One refused entry: the statements that prepare both sides, the table and id of the entry to
  // push, and what must hold afterwards.
  struct Case {
    std::string name;
    std::vector<std::string> server, local;
    std::string table, id;
    std::vector<Check> serverAfter, localAfter;
    int attemptsLeft = -1;  // -1: the entry was resolved without an attempt
  };
  // The plain name follows its marker directly and ends at the closing quote of the SQL text;
  // sealedValue() below depends on that form.
  const std::string sealedAnn = "<key>Ann", otherAnn = "<other key>Ann";
  // The first four cases leave attemptsLeft at -1 and must end with no entry and no error; the
  // last expects one attempt spent. The orphan case switches foreign keys off for its insert,
  // since a fingering without its chord would otherwise be refused by the library itself. In the
  // fourth case the server's id replaces the local one everywhere: in the artist row, in the band
  // member that referred to it, and by dropping the old dead letter.
  const Case cases[] = {
      {"a line-up entry naming an artist the server lacks goes without it; the local row keeps it",
       {"insert into bands (id, name, owner_id) values ('b1', 'x', $1)"},
       {"INSERT INTO bands (id, name, sync_status) VALUES ('b1', 'Band', 'synced')",
        "INSERT INTO artists (id, name, user_id, sync_status) VALUES ('a9', 'Gone', 'u9', 'synced')",
        "INSERT INTO band_members (id, band_id, name, artist_id, sync_status) VALUES ('bm1', 'b1', 'Kim', 'a9', 'pending')"},
       "band_members",
       "bm1",
       {{"select coalesce(artist_id, '<null>') from band_members where id = 'bm1'", "<null>"}},
       {{"SELECT artist_id FROM band_members WHERE id = 'bm1'", "a9"}}},
      {"a fingering whose chord the server lacks sends the chord first, without owner",
       {},
       {"INSERT INTO chords (id, root, quality, name, notes) VALUES ('c1', 'C', 'maj', 'C', '[]')",
        "INSERT INTO chord_fingerings (id, chord_id, instrument, tuning_id, positions, fingers, is_user_created, "
        "sync_status) VALUES ('f1', 'c1', 'guitar', 'std', '[0,1,0,2,3,-1]', '[]', 1, 'pending')"},
       "chord_fingerings",
       "f1",
       {{"select coalesce(owner_id::text, '<null>') from chords where id = 'c1'", "<null>"},
        {"select count(*) from chord_fingerings where id = 'f1'", "1"}},
       {}},
      {"a fingering whose chord is gone locally is an orphan",
       {},
       {"PRAGMA foreign_keys = OFF",
        "INSERT INTO chord_fingerings (id, chord_id, instrument, tuning_id, positions, fingers, is_user_created, "
        "sync_status) VALUES ('f2', 'gone', 'guitar', 'std', '[0]', '[]', 1, 'pending')",
        "PRAGMA foreign_keys = ON"},
       "chord_fingerings",
       "f2",
       {{"select count(*) from chord_fingerings", "0"}},
       {}},
      {"the account's own artist on the server under another id replaces the local one",
       {"insert into artists (id, name, user_id, owner_id) values ('a-server', '" + sealedAnn + "', $2, $1)"},
       {"INSERT INTO artists (id, name, user_id, sync_status) VALUES ('a-local', 'Ann', '" + kBob + "', 'pending')",
        "INSERT INTO bands (id, name, sync_status) VALUES ('b1', 'Band', 'synced')",
        "INSERT INTO band_members (id, band_id, artist_id, sync_status) VALUES ('bm1', 'b1', 'a-local', 'synced')",
        "INSERT INTO sync_dead_letter (mutation_id, table_name, record_id, operation, payload, reason) VALUES "
        "('m0', 'artists', 'a-local', 'update', '{}', 'earlier')"},
       "artists",
       "a-local",
       {{"select count(*) from artists", "1"}},
       {{"SELECT group_concat(id || '=' || name) FROM artists", "a-server=Ann"},
        {"SELECT artist_id FROM band_members WHERE id = 'bm1'", "a-server"},
        {"SELECT COUNT(*) FROM sync_dead_letter", "0"}}},
      {"an own artist on the server that this key cannot open changes nothing and counts an attempt",
       {"insert into artists (id, name, user_id, owner_id) values ('a-server', '" + otherAnn + "', $2, $1)"},
       {"INSERT INTO artists (id, name, user_id, sync_status) VALUES ('a-local', 'Ann', '" + kBob + "', 'pending')"},
       "artists",
       "a-local",
       {{"select count(*) from artists", "1"}},
       {{"SELECT group_concat(id) FROM artists", "a-local"}},
       1},
  };
  // A key this device doesn't have, for the artist that can't be opened. Such a row can't be shown
  // to bear the same name, so the engine must not merge the local artist into it.
  const cloud::e2ee::SecretKey otherKey(cloud::e2ee::randomBytes(32));
  // Replaces a marked name in a statement by its sealed form, once for each kind of marker; a
  // statement without markers comes back unchanged. Sealing at run time is needed because the key
  // is new in every test.
  const auto sealedValue = [&](std::string sql) {
    for (const auto& [marker, k] : {std::pair<std::string, const cloud::e2ee::SecretKey*>{"<other key>", &otherKey},
                                    {"<key>", &key->key()}}) {
      const auto at = sql.find(marker);
      if (at == std::string::npos) continue;
      // The value ends at the next single quote, so a marked name can't contain one. For
      // '<key>Ann' the distance from the marker to the quote is 8; less the 5 characters of the
      // marker, 3 remain, which is "Ann". The replacement keeps both quotes.
      const auto end = sql.find('\'', at);
      const std::string plain = sql.substr(at + marker.size(), end - at - marker.size());
      sql.replace(at, end - at, cloud::sealFieldValue(*k, plain));
    }
    return sql;
  };
  const std::string me = signIn("hal@example.com");
  // The second user has to exist on the server, as some cases store its id as the artist's
  // user_id.
  admin.must("insert into auth.users (id, email) values ($1, 'other@example.com')", {kBob});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse ids such as b1, bm1 and a-local, so both sides are emptied before each one.
    admin.must("truncate public.artists, public.bands, public.band_members, public.chords, public.chord_fingerings cascade");
    // Children go before the rows they refer to: band members before bands and artists, fingerings
    // before chords. The other order could run into the library's foreign keys.
    local("DELETE FROM band_members");
    local("DELETE FROM bands");
    local("DELETE FROM artists");
    local("DELETE FROM chord_fingerings");
    local("DELETE FROM chords");
    local("DELETE FROM sync_change_logs");
    local("DELETE FROM sync_dead_letter");
    // The server refuses a statement that is given more parameters than it has placeholders, so
    // the second user's id is passed along only where "$2" occurs.
    for (const auto& sql : c.server) {
      admin.must(sealedValue(sql), sql.find("$2") == std::string::npos ? std::vector<std::string>{me}
                                                                        : std::vector<std::string>{me, kBob});
    }
    for (const auto& sql : c.local) local(sql);
    entry(c.table, c.id, "insert");
    std::vector<std::string> errors;
    std::set<std::string> touched;
    // Called on the engine and not through push(), because the touched tables are checked at the
    // end of the case.
    core::runUntilComplete(engine->pushOutbox(errors, {}, touched));
    const auto left = outbox();
    if (c.attemptsLeft < 0) {
      EXPECT_TRUE(errors.empty()) << errors.front();
      EXPECT_TRUE(left.empty());
    } else {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].attempts, c.attemptsLeft);
    }
    for (const auto& check : c.serverAfter) EXPECT_EQ(serverValue(check.sql), check.expected) << check.sql;
    for (const auto& check : c.localAfter) {
      const auto value = core::runUntilComplete(db->run([&](Connection& db) { return db.queryValue(check.sql); }));
      // Brings the value to text for the comparison: text stays as it is, an integer is written in
      // decimal, and a missing row or any other value becomes "<null>".
      EXPECT_EQ(value && value->isText() ? value->text() : value && value->isInteger() ? std::to_string(value->integer()) : "<null>",
                check.expected)
          << check.sql;
    }
    // The window is asked for the band, b1, though the row sent was the member bm1: a change of a
    // line-up counts as a write to its band.
    if (c.table == "band_members") EXPECT_TRUE(engine->bandWriteEchoWindow().isEcho("b1"));
    // Replacing a-local by a-server also rewrote artist_id in band_members. That table must be
    // reported as touched, or whoever shows line-ups would not learn of the change.
    if (c.table == "artists" && c.attemptsLeft < 0) EXPECT_TRUE(touched.count("band_members"));
  }
}

// The server's copies of the built-in fingerings go once per user and device; the user's own stay,
// and a failed run is tried again.
TEST_F(SyncPush, TheSeedFingeringsCleanUpRunsOncePerUserAndAgainAfterAFailure) {
  const std::string me = signIn("ida@example.com");
  admin.must("insert into chords (id, root, quality, name, notes) values ('c1', 'C', 'maj', 'C', '[]')");
  // Puts a fingering straight on the server under the signed-in account. seed and user-made rows
  // have the same owner and differ in is_user_created alone, so that flag is what the clean-up has
  // to go by.
  const auto fingering = [&](const std::string& id, bool userMade) {
    admin.must("insert into chord_fingerings (id, chord_id, instrument, tuning_id, positions, fingers, is_user_created, "
               "owner_id) values ($1, 'c1', 'guitar', 'std', '[0]', '[]', $2, $3)",
               {id, userMade ? "true" : "false", me});
  };
  // string_agg over no rows gives null, which coalesce turns into an empty text, so a clean-up
  // that deleted too much shows up as a plain mismatch.
  const auto serverIds = [&] { return serverValue("select coalesce(string_agg(id, ',' order by id), '') from chord_fingerings"); };
  fingering("seed1", false);
  fingering("mine", true);
  // One failure, so the first run below meets it and the second doesn't.
  fault(R"({"path":"/rest/v1/chord_fingerings","kind":"status","status":500,"count":1})");
  core::runUntilComplete(engine->tidyServerRowsOnce(me));
  EXPECT_EQ(serverIds(), "mine,seed1");
  // Reads the note that the clean-up is done, kept in this library under a key made from the
  // user's id. This is what makes it once per user and per device.
  const auto marker = [&] {
    return core::runUntilComplete(database::AppMetaDao(*db).getValue(chords::seedFingeringsCleanupKey(me)));
  };
  // The note must not be written by the failed run; with it, seed1 would stay on the server for
  // good.
  EXPECT_EQ(marker(), std::nullopt);

  core::runUntilComplete(engine->tidyServerRowsOnce(me));
  EXPECT_EQ(serverIds(), "mine");
  EXPECT_EQ(marker(), "done");
  // Added after the clean-up was noted as done. That seed2 survives the third call shows that the
  // note stops the work, not a lack of rows to delete.
  fingering("seed2", false);
  core::runUntilComplete(engine->tidyServerRowsOnce(me));
  EXPECT_EQ(serverIds(), "mine,seed2");
}

}  // namespace
}  // namespace qzv::backend::testing

namespace qzv::backend::testing {
namespace {

// Forty inserts go up as one request, and so do forty changes of rows the server holds (one call of
// the field writes of several rows); the server refuses one row of them, so the batch is split
// until that row stands alone: the other thirty-nine are delivered, and the one refused spends its
// last attempt and becomes a dead letter.
TEST_F(SyncPush, ABatchWithOneRefusedRowDeliversTheOthersAndDeadLettersThatOne) {
  signIn("kim@example.com");
  // Forty whole-row inserts of one table, few enough for a single request.
  for (int i = 0; i < 40; ++i) {
    const std::string id = "g" + std::to_string(i);
    local("INSERT INTO genres (id, name, sync_status) VALUES (?, ?, 'pending')", {SqlValue(id), SqlValue("Genre " + id)});
    entry("genres", id, "insert");
  }
  // The passes build on each other. The insert pass ends with g17 put back into the outbox; the
  // update pass first delivers it, so that all forty rows are on the server before they are
  // changed.
  for (const char* operation : {"insert", "update"}) {
    SCOPED_TRACE(operation);
    const bool update = operation == std::string("update");
    if (update) {
      // Every row on the server; then each changed here, whole and by one field in turn.
      local("UPDATE sync_change_logs SET attempts = 0 WHERE record_id = 'g17'");
      std::vector<std::string> errors;
      // The entry of g17 left by the first pass. The trigger that refused it was dropped when that
      // pass ended, so it goes through now.
      ASSERT_EQ(push(errors).pushed, 1);
      for (int i = 0; i < 40; ++i) {
        const std::string id = "g" + std::to_string(i);
        // A change after the rows went up, stamped as the program's writes stamp it (one second on,
        // so that the server's time of the insert never counts as later).
        local("UPDATE genres SET name = ?, sync_status = 'pending', updated_at = ? WHERE id = ?",
              {SqlValue("Changed " + id), SqlValue(database::DateTime::now().unixSeconds() + 1), SqlValue(id)});
        // Even numbers go as whole rows, odd ones as a write of the name. g38 and g39 below check
        // one of each kind, and the refused g17 is a field write.
        entry("genres", id, "update", i % 2 ? std::optional(database::FieldNames{"name"}) : std::nullopt);
      }
    }
    // The trigger also notes each transaction that wrote a row: a request each, as the writes of a
    // batch share theirs.
    admin.must("create table public.genre_writes (txid bigint primary key)");
    // The exception undoes its whole transaction, so genre_writes keeps a line just for requests
    // that were delivered; "on conflict do nothing" makes it one line however many rows a request
    // wrote. The function runs with its owner's rights, so the signed-in role needs none on the
    // helper table.
    admin.must(std::string("create function public.refuse_g17() returns trigger language plpgsql security definer as "
                           "$$ begin if new.id = 'g17' then raise exception 'genre g17 refused' using errcode = '23514'; "
                           "end if; insert into public.genre_writes values (txid_current()) on conflict do nothing; "
                           "return new; end $$"));
    admin.must("create trigger refuse_g17 before insert or update on public.genres for each row execute function "
               "public.refuse_g17()");
    // Cleans up at the end of each pass, and also when an ASSERT leaves the test early. SetUp
    // empties tables but doesn't remove triggers, so one left behind would disturb later tests.
    // The trigger goes before the function it depends on.
    struct DropTrigger {
      Db& admin;
      ~DropTrigger() {
        admin.exec("drop trigger refuse_g17 on public.genres");
        admin.exec("drop function public.refuse_g17()");
        admin.exec("drop table public.genre_writes");
      }
    } dropTrigger{admin};
    // Seven attempts are spent, so the single refusal in the next push is the eighth and last. The
    // splitting on the way must not count as further attempts, neither for g17 nor for the rows
    // that shared a request with it.
    local("UPDATE sync_change_logs SET attempts = 7 WHERE record_id = 'g17'");
    std::vector<std::string> errors;
    const auto summary = push(errors);
    EXPECT_EQ(summary.pushed, 39);
    EXPECT_EQ(summary.deadLetters, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Push genres/g17 (attempt 8/8)"), std::string::npos) << errors[0];
    EXPECT_TRUE(outbox().empty());
    auto letters = deadLetters();
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(letters[0].recordId, "g17");
    // Halving forty rows until one stands alone takes at most six steps (40, 20, 10, 5, 3, 2, 1),
    // and each step leaves one half that is delivered. Eight leaves a little room, while sending
    // row by row after the first refusal would give 39.
    EXPECT_LE(std::stoi(serverValue("select count(*) from public.genre_writes")), 8);  // not 39
    // In the insert pass g17 never arrived, hence 39. In the update pass it was there before and
    // stays with its old name, hence 40.
    EXPECT_EQ(serverValue("select count(*) from genres"), update ? "40" : "39");
    EXPECT_EQ(opened(serverValue("select name from genres where id = 'g39'")), update ? "Changed g39" : "Genre g39");
    EXPECT_EQ(opened(serverValue("select name from genres where id = 'g38'")), update ? "Changed g38" : "Genre g38");
    if (update) EXPECT_EQ(opened(serverValue("select name from genres where id = 'g17'")), "Genre g17");
    // The 39 delivered rows were marked synced although they shared a request with the refused
    // one; g17 alone is still pending.
    EXPECT_EQ(core::runUntilComplete(db->run([](Connection& c) {
                return c.queryValue("SELECT group_concat(id) FROM genres WHERE sync_status = 'pending'")->text();
              })),
              "g17");
    // The first pass hands g17 on to the second by putting it back. The second clears the letters
    // itself, as nothing follows it.
    if (!update) EXPECT_TRUE(core::runUntilComplete(cloud::requeueDeadLetter(*db, letters[0].id)));
    else local("DELETE FROM sync_dead_letter");
  }
}

// A request's rows are marked while the next requests go up. A mark that fails here (the library
// refuses to drop one entry) loses nothing: the rows of the other requests are marked, the failed
// mark's entries stay pending, and the next push sends them again without a duplicate.
TEST_F(SyncPush, AMarkThatFailsWhileTheNextRequestsGoUpLosesNothing) {
  signIn("mo@example.com");
  core::runUntilComplete(db->run([](Connection& c) {
    // With up to 500 rows in a request this makes three: g0 to g499, g500 to g999 and g1000 to
    // g1199. The middle one is the one whose mark will fail, with a request after it.
    for (int i = 0; i < 1'200; ++i) {
      const std::string id = "g" + std::to_string(i);
      c.execute("INSERT INTO genres (id, name, sync_status) VALUES (?, ?, 'pending')", {SqlValue(id), SqlValue("Genre " + id)});
      database::ChangeLogDao::recordChangeOn(c, {"genres", id, "insert", "{}", std::nullopt, "user"});
    }
    // Marking drops the delivered entries, so refusing the delete of g600 makes the mark of its
    // request fail after the server has already taken the rows.
    c.exec("CREATE TRIGGER refuse_mark BEFORE DELETE ON sync_change_logs WHEN old.record_id = 'g600' "
           "BEGIN SELECT RAISE(ABORT, 'the library refused the mark'); END");
  }));
  const auto pending = [&] {
    return core::runUntilComplete(db->run([](Connection& c) {
      return c.queryValue("SELECT COUNT(*) FROM genres WHERE sync_status = 'pending'")->integer();
    }));
  };
  std::vector<std::string> errors;
  push(errors);
  // All rows have arrived, including those whose mark failed: what is lost is the library's
  // knowledge of it, not the data.
  EXPECT_EQ(serverValue("select count(*) from genres"), "1200");
  EXPECT_EQ(pending(), 500);  // the second request's rows (g500 to g999)
  // One refused entry keeps all 500 of its request. A mark is all or nothing, so no row turns
  // synced while its entry remains, or the other way round.
  EXPECT_EQ(outbox().size(), 500u);

  local("DROP TRIGGER refuse_mark");
  errors.clear();
  const auto again = push(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  // The 500 entries go up again although the server has their rows. Sending a row twice has to be
  // harmless, as the library can't tell whether the first sending arrived.
  EXPECT_EQ(again.pushed, 500);
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(pending(), 0);
  // Distinct ids against all rows: a second copy of a resent row would make the right-hand number
  // larger.
  EXPECT_EQ(serverValue("select count(distinct id) || '/' || count(*) from genres"), "1200/1200");
}

// 2,500 entries of songs, tags, their links, set lists and their entries, recorded children first:
// batched, they still go up parents first (the server refuses a link or an entry whose song or
// set list it lacks), and every row arrives once.
TEST_F(SyncPush, TwentyFiveHundredEntriesAcrossTablesGoUpParentsFirst) {
  signIn("lee@example.com");
  core::runUntilComplete(db->run([](Connection& c) {
    const auto id = [](const char* prefix, int i) { return std::string(prefix) + std::to_string(i); };
    // Children are recorded first, so plain outbox order would send links to songs and tags the
    // server doesn't have yet. Links 0 to 999 wrap at 500, so st0 and st500 both join s0 and t0
    // under different ids, and both must arrive.
    for (int i = 0; i < 1'000; ++i) {
      c.execute("INSERT INTO song_tags (id, song_id, tag_id, sync_status) VALUES (?, ?, ?, 'pending')",
                {SqlValue(id("st", i)), SqlValue(id("s", i % 500)), SqlValue(id("t", i % 500))});
      database::ChangeLogDao::recordChangeOn(c, {"song_tags", id("st", i), "insert", "{}", std::nullopt, "user"});
    }
    // Each of the 100 set lists gets four songs: l7 holds s7, s107, s207 and s307 at positions 0
    // to 3, from the remainder and the quotient of i by 100.
    for (int i = 0; i < 400; ++i) {
      c.execute("INSERT INTO setlist_songs (id, setlist_id, song_id, position, sync_status) VALUES (?, ?, ?, ?, 'pending')",
                {SqlValue(id("e", i)), SqlValue(id("l", i % 100)), SqlValue(id("s", i)), SqlValue(std::int64_t{i / 100})});
      database::ChangeLogDao::recordChangeOn(c, {"setlist_songs", id("e", i), "insert", "{}", std::nullopt, "user"});
    }
    for (int i = 0; i < 500; ++i) {
      c.execute("INSERT INTO songs (id, title, chordpro_text, sync_status) VALUES (?, ?, ?, 'pending')",
                {SqlValue(id("s", i)), SqlValue(id("Song ", i)), SqlValue("{title: Song}\n[C]la [G]la\n")});
      database::ChangeLogDao::recordChangeOn(c, {"songs", id("s", i), "insert", "{}", std::nullopt, "user"});
      c.execute("INSERT INTO tags (id, name, sync_status) VALUES (?, ?, 'pending')", {SqlValue(id("t", i)), SqlValue(id("Tag ", i))});
      database::ChangeLogDao::recordChangeOn(c, {"tags", id("t", i), "insert", "{}", std::nullopt, "user"});
    }
    for (int i = 0; i < 100; ++i) {
      c.execute("INSERT INTO setlists (id, title, sync_status) VALUES (?, ?, 'pending')", {SqlValue(id("l", i)), SqlValue(id("Set ", i))});
      database::ChangeLogDao::recordChangeOn(c, {"setlists", id("l", i), "insert", "{}", std::nullopt, "user"});
    }
  }));
  std::vector<std::string> errors;
  const auto summary = push(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  // 1,000 links, 400 set list entries, 500 songs, 500 tags and 100 set lists.
  EXPECT_EQ(summary.pushed, 2'500);
  EXPECT_EQ(summary.failed, 0);
  EXPECT_TRUE(outbox().empty());
  for (const auto& [table, count] : std::vector<std::pair<std::string, std::string>>{
           {"songs", "500"}, {"tags", "500"}, {"song_tags", "1000"}, {"setlists", "100"}, {"setlist_songs", "400"}})
    EXPECT_EQ(serverValue("select count(distinct id) || '/' || count(*) from " + table), count + "/" + count) << table;
  // The two pending counts are added up, so a zero means that both the parents and their children
  // were marked.
  EXPECT_EQ(core::runUntilComplete(db->run([](Connection& c) {
              return c.queryValue("SELECT (SELECT COUNT(*) FROM songs WHERE sync_status = 'pending') + (SELECT COUNT(*) "
                                  "FROM setlist_songs WHERE sync_status = 'pending')")->integer();
            })),
            0);
}

// A row left pending without an outbox entry (a crash between the row and its entry, an older
// version) goes up through the driver as through the program's cycle: queued again, then pushed.
TEST_F(SyncPush, TheDriverPushesARowLeftPendingWithoutAnEntry) {
  signIn("max@example.com");
  // The driver signs in by itself with the mail address and password, so this process gives up its
  // own session first.
  core::runUntilComplete(client->auth().signOutLocally());
  local("INSERT INTO songs (id, title, sync_status) VALUES ('s1', 'Stranded', 'pending')");
  // Makes sure of the starting point: the row is pending and nothing in the outbox knows of it.
  ASSERT_TRUE(outbox().empty());
  // Closed before the file is copied below, so that the copy is complete and no second process
  // works on a library that is open here.
  core::runUntilComplete(db->close());
  const auto keyFile = home->root() / "data_key";
  // The stream is a temporary and closes at the end of this statement, so the key is fully on disk
  // before the driver reads it. It has to be this test's key, or the title could not be opened at
  // the end.
  std::ofstream(keyFile) << cloud::e2ee::base64Encode(key->key().bytes());
  std::filesystem::copy_file(home->root() / "library.db", home->root() / "tamberlo.db");
  // The driver's report is the JSON on its standard output; its error output is thrown away so
  // that it can't get into the text to be parsed.
  const json out = json::parse(run(std::string(QZV_SYNC_DRIVER) + " push --library " + home->root().string() +
                                   " --url " + Cluster::gatewayUrl + " --key " + Cluster::publishableKey +
                                   " --email max@example.com --password Secret-1a --data-key-file " + keyFile.string() +
                                   " 2>/dev/null"));
  EXPECT_EQ(out["pushed"], 1) << out.dump();
  EXPECT_EQ(out["pending"], 0) << out.dump();
  EXPECT_EQ(opened(serverValue("select title from songs where id = 's1'")), "Stranded");
}

// Every sealed column of every table whose bridge has sealed columns reaches the server sealed,
// whether its row goes up alone, in a batch, or as a field write (read back from the server's rows).
TEST_F(SyncPush, EverySealedColumnReachesTheServerSealed) {
  // The bridges seal the library's, the layouts' and the lighting's tables, and no others.
  EXPECT_EQ(programTables().sealedTables(),
            (std::vector<std::string>{"genres", "artists", "tags", "songs", "dmx_fixtures", "dmx_scenes", "dmx_chases",
                                      "display_layouts", "print_layouts"}));
  signIn("uma@example.com");
  // The plain columns a row of these tables needs beside its sealed ones.
  const std::map<std::string, std::string> plainColumns{
      {"artists", ", user_id"},
      {"dmx_fixtures", ", universe, base_address, channel_count, channel_map_json"},
      {"dmx_scenes", ", values_json"},
      {"dmx_chases", ", step_time_ms, steps_json"}};
  // The two artists get different user ids, chosen by the row's id in ?1. Using ?1 a second time
  // adds no parameter, so the values bound for the sealed columns keep their places.
  const std::map<std::string, std::string> plainValues{
      {"artists", ", CASE ?1 WHEN 'r1' THEN '00000000-0000-4000-8000-000000000001' ELSE '00000000-0000-4000-8000-000000000002' END"}, {"dmx_fixtures", ", 0, 1, 3, '[]'"}, {"dmx_scenes", ", '{}'"}, {"dmx_chases", ", 500, '[]'"}};
  std::vector<std::pair<std::string, std::string>> sent;  // (table, column)
  for (const auto& name : programTables().sealedTables()) {
    const auto& columns = programTables().rulesOf(name).sealedColumns;
    for (const char* id : {"r1", "r2"}) {  // two rows: a batch of inserts
      const auto extra = plainColumns.find(name);
      std::string names = "id, sync_status" + (extra == plainColumns.end() ? "" : extra->second);
      // In SQLite a bare "?" takes the number after the highest one used so far. With ?1 for the
      // id, the first sealed column gets 2, the next 3, which matches the order of values below.
      std::string marks = "?1, 'pending'" + (extra == plainColumns.end() ? "" : plainValues.at(name));
      std::vector<SqlValue> values{SqlValue(std::string(id))};
      for (const auto& column : columns) {
        names += ", " + column;
        marks += ", ?";
        // The text names its own table and column, so a value that ends up in the wrong column is
        // noticed. The word "clear" is what the check at the end looks for in the server's rows.
        values.emplace_back("clear " + name + "." + column);
      }
      local("INSERT INTO " + name + " (" + names + ") VALUES (" + marks + ")", values);
      entry(name, id, "insert");
    }
    for (const auto& column : columns) sent.emplace_back(name, column);
  }
  std::vector<std::string> errors;
  push(errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  // A change of named fields goes up as a field write.
  for (const auto& [table, column] : sent) {
    local("UPDATE " + table + " SET " + column + " = ?, sync_status = 'pending' WHERE id = 'r1'",
          {SqlValue("clear again " + table + "." + column)});
    // One entry for each column of r1, naming that column alone. r2 is not changed again, so it
    // still shows what the batch of inserts sent.
    entry(table, "r1", "update", database::FieldNames{column});
  }
  push(errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  for (const auto& [table, column] : sent) {
    for (const std::string id : {"r1", "r2"}) {
      // Cast to text so that the same comparison works whatever type the column has on the server.
      const std::string onServer = serverValue("select " + column + "::text from " + table + " where id = '" + id + "'");
      EXPECT_EQ(onServer.find("clear"), std::string::npos) << table << "." << column << " of " << id;
      // r1 must show the later field write and r2 the first insert, so both ways of sending are
      // checked for every sealed column.
      EXPECT_EQ(opened(onServer), (id == "r1" ? "clear again " : "clear ") + table + "." + column);
    }
  }
}

// sync_driver killed at random moments of pushing 1,500 entries, in batches of up to 500 rows (more
// than twenty runs push on a quiet machine, so the kills fall inside the push, between a batch's
// request and its mark among them): a final push leaves the server
// with exactly the local rows and the outbox empty.
TEST_F(SyncPush, TheDriverKilledTwentyTimesLosesNothing) {
  const std::string me = signIn("hal@example.com");
  core::runUntilComplete(client->auth().signOutLocally());
  core::runUntilComplete(db->run([](Connection& c) {
    // 1,500 rows make at least three requests, which gives the kills several places to fall:
    // before a request, during it, or between the request and its mark.
    for (int i = 0; i < 1500; ++i) {
      const std::string id = "s" + std::to_string(i);
      c.execute("INSERT INTO songs (id, title, sync_status) VALUES (?, ?, 'pending')", {SqlValue(id), SqlValue("Song " + id)});
      database::ChangeLogDao::recordChangeOn(c, {"songs", id, "insert", "{}", std::nullopt, "user"});
    }
  }));
  core::runUntilComplete(db->close());
  const auto keyFile = home->root() / "data_key";
  std::ofstream(keyFile) << cloud::e2ee::base64Encode(key->key().bytes());
  // A killed driver cannot remove its scratch folder: it makes it in the test's home, which goes.
  const auto driverTemp = home->root() / "driver-tmp";
  std::filesystem::create_directories(driverTemp);
  // Used unchanged for the killed runs and for the last one, so they all work on the same library
  // folder and each run takes up what the one before it left.
  const std::string command = "env TMPDIR=" + driverTemp.string() + " " + std::string(QZV_SYNC_DRIVER) +
                              " push --library " + home->root().string() + " --url " +
                              Cluster::gatewayUrl + " --key " + Cluster::publishableKey +
                              " --email hal@example.com --password Secret-1a --data-key-file " + keyFile.string();
  // The database file the driver opens is the library folder's.
  std::filesystem::copy_file(home->root() / "library.db", home->root() / "tamberlo.db");
  // A fixed seed gives the same series of delays in each run of the test; where exactly a kill
  // falls still depends on the machine.
  std::srand(7);
  int interrupted = 0;
  for (int i = 0; i < 20; ++i) {
    // Between 40 and 159 milliseconds.
    const int ms = 40 + std::rand() % 120;
    const auto started = std::chrono::steady_clock::now();
    // SIGKILL can't be caught, so the driver has no chance to finish a write or tidy up. The delay
    // is passed in seconds, for example 0.040000s for 40 milliseconds.
    const std::string out = run("timeout -s KILL " + std::to_string(ms / 1000.0) + "s " + command + " 2>/dev/null");
    // The driver prints its report at the end, so no output means that it was killed before it got
    // there.
    if (out.empty()) ++interrupted;
    std::fprintf(stderr, "kill after %d ms: %s (%lld ms)\n", ms, out.empty() ? "killed" : out.c_str(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count()));
  }
  // Guards the test itself: if most runs had finished in time, the result below would say little
  // about interrupted pushes.
  EXPECT_GT(interrupted, 10);
  // The last run has no time limit, and its report must show that nothing is pending and that no
  // entry was given up because of the kills.
  const std::string last = run(command + " 2>/dev/null");
  const json out = json::parse(last);
  EXPECT_EQ(out["pending"], 0) << last;
  EXPECT_EQ(out["dead_letters"], 0) << last;
  EXPECT_EQ(serverValue("select count(*) from songs"), "1500");
  // Together with the count above, this shows that each row is there once and belongs to the
  // account: a batch sent again after a kill made no duplicates.
  EXPECT_EQ(serverValue("select count(distinct id) from songs where owner_id = '" + me + "'"), "1500");
  for (const char* id : {"s0", "s250", "s499"}) {
    EXPECT_EQ(opened(serverValue(std::string("select title from songs where id = '") + id + "'")),
              std::string("Song ") + id);
  }
}

}  // namespace
}  // namespace qzv::backend::testing

namespace qzv::backend::testing {
namespace {

// Adds the handling of a song's text, where two devices' edits are compared with the text both
// started from. After SetUp the song s1 is on the server and in the library with that common text;
// serverText() plays the other device and localEdit() this one, and the next push settles the two.
class SyncSongText : public SyncPush {
 protected:
  void SetUp() override {
    // Has to run first, since it creates the database and the engine used in the next lines.
    SyncPush::SetUp();
    writes = std::make_unique<PlainSongTextWrites>(*db);
    engine->setSongTextWrites(writes.get());
    me = signIn("ivy@example.com");
    local("INSERT INTO songs (id, title, chordpro_text, sync_status) VALUES ('s1', 'Hymn', ?, 'pending')",
          {SqlValue("{title: Hymn}\nverse one\nverse two\n")});
    entry("songs", "s1", "insert");
    // Brings the song to the server with its first text and empties the outbox, so the tests start
    // from a state that both sides share.
    std::vector<std::string> errors;
    push(errors);
  }
  // Another device of the account writes the server's text.
  void serverText(const std::string& text) {
    admin.must("select set_config('request.jwt.claims', $1, false)", {R"({"sub":")" + me + R"(","role":"authenticated"})"});
    // The stamp is cut to the whole second, so it is never ahead of the server's clock.
    admin.must("select public.apply_field_lww('songs', 's1', jsonb_build_object('chordpro_text', $1::text), date_trunc('second', now()))",
               {cloud::sealFieldValue(key->key(), text)});
  }
  // This device's edit of the text that started from `base`.
  void localEdit(const std::string& base, const std::string& text, const std::string& mutation = {}) {
    // The row holds the edited text, while the payload below carries just "x" and the base. The
    // text that reaches the server is the row's, as the tests that compare it show.
    local("UPDATE songs SET chordpro_text = ?, sync_status = 'pending' WHERE id = 's1'", {SqlValue(text)});
    core::runUntilComplete(db->run([&](Connection& c) {
      database::ChangeLogDao::recordChangeOn(
          c, {"songs", "s1", "update", cloud::setTextBase(R"({"id":"s1","chordpro_text":"x"})", base),
              database::FieldNames{"chordpro_text"}, "user"});
      // Gives the waiting entry a chosen id, so that a test can bring back the very same edit
      // after a simulated stop. Left out, the entry keeps the id it was recorded with.
      if (!mutation.empty()) c.execute("UPDATE sync_change_logs SET mutation_id = ? WHERE synced_at IS NULL", {SqlValue(mutation)});
    }));
  }
  std::string localText() {
    return core::runUntilComplete(
        db->run([](Connection& c) { return c.queryValue("SELECT chordpro_text FROM songs WHERE id = 's1'")->text(); }));
  }

  std::unique_ptr<PlainSongTextWrites> writes;
  std::string me;
};

// The text that SetUp sends up. An edit that names it as its base says that it started from what
// both devices had.
const std::string kBase = "{title: Hymn}\nverse one\nverse two\n";

TEST_F(SyncSongText, EditsOfBothDevicesGiveExactlyOneConflictCopyEvenAfterACrash) {
  // The other device changes verse two and this one verse one. Though the lines differ, both have
  // edited the verses since the base, and that is settled with a copy and not by merging.
  serverText("{title: Hymn}\nverse one\nverse two, theirs\n");
  localEdit(kBase, "{title: Hymn}\nverse one, mine\nverse two\n", "m-1");
  std::vector<std::string> errors;
  push(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  // The server's text wins for the song itself, on the server and in the library; this device's
  // version lives on in the one copy.
  EXPECT_EQ(opened(serverValue("select chordpro_text from songs where id = 's1'")),
            "{title: Hymn}\nverse one\nverse two, theirs\n");
  EXPECT_EQ(localText(), "{title: Hymn}\nverse one\nverse two, theirs\n");
  ASSERT_EQ(engine->cycleState().announcedConflictCopies().size(), 1u);
  EXPECT_EQ(writes->copiesWritten, 1);
  // The run stopped after the copy and before the entry's mark: the same edit comes again.
  local("UPDATE songs SET chordpro_text = ? WHERE id = 's1'", {SqlValue("{title: Hymn}\nverse one, mine\nverse two\n")});
  // The same edit with the same id m-1, as a restart would find it. A new id would be a new edit
  // and could rightly make another copy.
  localEdit(kBase, "{title: Hymn}\nverse one, mine\nverse two\n", "m-1");
  push(errors);
  EXPECT_EQ(writes->copiesWritten, 1);
  // The song and its one copy. Without recognising the repeated edit there would be three.
  EXPECT_EQ(core::runUntilComplete(db->run([](Connection& c) { return c.queryValue("SELECT COUNT(*) FROM songs")->integer(); })), 2);
}

// Two devices edit the same text and take turns with push-then-pull: the one copy reaches both
// and their songs end equal.
TEST_F(SyncSongText, TwoDevicesInTurnsEndWithTheOneCopyOnBoth) {
  // A second library file with its own engine and its own text writes. Client and key are shared,
  // so to the server both are devices of one account.
  auto other = std::make_shared<database::LibraryDatabase>(
      [file = home->root() / "other.db"] { return database::openDatabaseFile(file, &database::runSchemaStep); });
  library::testing::SyncEngineLinks secondLinks;
  cloud::SyncEngine second(*other, programTables(), [this] { return client; }, [this] { return key; }, secondLinks.links());
  PlainSongTextWrites secondWrites(*other);
  second.setSongTextWrites(&secondWrites);
  std::vector<std::string> errors;
  // One turn of a device. It pushes twice because settling a conflict can itself queue an entry,
  // such as that of the new copy, and the second run sends it before the pull.
  const auto cycle = [&](cloud::SyncEngine& device) {
    std::set<std::string> touched;
    for (int run = 0; run < 2; ++run) core::runUntilComplete(device.pushOutbox(errors, {}, touched));
    core::runUntilComplete(device.pullAllTables(errors));
  };
  // Gives the second library the song, so that both edits below start from the same text.
  cycle(second);
  localEdit(kBase, "{title: Hymn}\nverse one, mine\nverse two\n");
  core::runUntilComplete(other->run([](Connection& c) {
    c.execute("UPDATE songs SET chordpro_text = ?, sync_status = 'pending' WHERE id = 's1'",
              {SqlValue("{title: Hymn}\nverse one\nverse two, theirs\n")});
    database::ChangeLogDao::recordChangeOn(
        c, {"songs", "s1", "update", cloud::setTextBase(R"({"id":"s1","chordpro_text":"x"})", kBase),
            database::FieldNames{"chordpro_text"}, "user"});
  }));
  // This device goes first and finds the server's text equal to the base, so its edit is taken.
  // The second then meets a changed text, makes the copy, takes the server's version and sends the
  // copy up. The third turn brings the copy back here.
  cycle(*engine);
  cycle(second);
  cycle(*engine);
  EXPECT_TRUE(errors.empty()) << errors.front();
  // All songs of a library as "id|title|text", ordered by id, so the two libraries can be compared
  // as a whole, the copy's id included.
  const auto songsOf = [](database::LibraryDatabase& library) {
    return core::runUntilComplete(library.run([](Connection& c) {
      std::vector<std::string> out;
      for (const auto& r : c.query("SELECT id, title, chordpro_text FROM songs ORDER BY id"))
        out.push_back(r.find("id")->text() + "|" + r.find("title")->text() + "|" + r.find("chordpro_text")->text());
      return out;
    }));
  };
  const auto mine = songsOf(*db);
  EXPECT_EQ(mine, songsOf(*other));
  ASSERT_EQ(mine.size(), 2u);
  // It doesn't matter which device made the copy, but there must be one in total.
  EXPECT_EQ(secondWrites.copiesWritten + writes->copiesWritten, 1);
  // TearDown closes just the fixture's own database.
  core::runUntilComplete(other->close());
}

TEST_F(SyncSongText, WithoutACopyTheEditStaysAndTheServersTextIsKept) {
  // From here on the attempt to write a conflict copy fails, so there is no place to keep this
  // device's version.
  writes->refuseCopies = true;
  serverText("{title: Hymn}\nverse one\nverse two, theirs\n");
  localEdit(kBase, "{title: Hymn}\nverse one, mine\nverse two\n");
  std::vector<std::string> errors;
  push(errors);
  // Without a copy neither text may be given up: the server's stays as it is, and the edit stays
  // in the outbox with one attempt counted, to be tried again.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("(attempt 1/8)"), std::string::npos) << errors[0];
  EXPECT_EQ(opened(serverValue("select chordpro_text from songs where id = 's1'")),
            "{title: Hymn}\nverse one\nverse two, theirs\n");
  EXPECT_EQ(outbox().size(), 1u);
}

TEST_F(SyncSongText, AServerTextEqualToTheBaseTakesTheEdit) {
  // The server still has the base text, so nothing happened there since the edit began and the
  // edit can simply replace it. No copy is announced.
  localEdit(kBase, "{title: Hymn}\nverse one, mine\nverse two\n");
  std::vector<std::string> errors;
  push(errors);
  EXPECT_EQ(opened(serverValue("select chordpro_text from songs where id = 's1'")),
            "{title: Hymn}\nverse one, mine\nverse two\n");
  EXPECT_TRUE(engine->cycleState().announcedConflictCopies().empty());
}

TEST_F(SyncSongText, AServerChangeOfTheCapoMergesIntoTheLocalEdit) {
  // The server's text differs from the base by the capo line alone; the verses are untouched, and
  // this device changed a verse. The two changes can stand side by side, so they are merged.
  serverText("{title: Hymn}\n{capo: 3}\nverse one\nverse two\n");
  localEdit(kBase, "{title: Hymn}\nverse one\nverse two, mine\n");
  std::vector<std::string> errors;
  push(errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  // The merge is written into the library first: it has to hold the capo from the server and the
  // verse from here.
  const std::string merged = localText();
  EXPECT_NE(merged.find("{capo: 3}"), std::string::npos) << merged;
  EXPECT_NE(merged.find("verse two, mine"), std::string::npos) << merged;
  // The merged text goes up with the next run, through the entry its write appended.
  push(errors);
  // Both sides end with the same text, and since neither change was lost no copy is made.
  EXPECT_EQ(opened(serverValue("select chordpro_text from songs where id = 's1'")), merged);
  EXPECT_TRUE(engine->cycleState().announcedConflictCopies().empty());
}

}  // namespace
}  // namespace qzv::backend::testing
