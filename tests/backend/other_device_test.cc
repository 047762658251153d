// The sync engine beside another device of the same account that is not this program: the backend
// vendor's JavaScript client with node's crypto (vendor/other_device.mjs) reads and writes the
// rows the engine pushes and pulls, on one stand-in. Also: what node seals opens here and what
// this program seals opens there; a key that does not open a pulled row leaves everything as it
// was; a permanent delete that another account wrote on this device is parked unsent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "cloud/push/dead_letters.h"
#include "cloud/e2ee/box_formats.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/pull/local_purges.h"
#include "cloud/push/outbox_owner_ledger.h"
#include "cloud/engine/pull_cursors.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine.h"
#include "library/testing/sync_engine_links.h"
#include "cluster.h"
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
#include "node_script.h"
#include "library/song_storage_purge.h"
#include "plain_song_text_writes.h"
#include "program_tables.h"

namespace qzv::backend::testing {
namespace {

using database::Connection;
using database::SqlValue;
using nlohmann::json;

const std::string kOtherDevicePassword = "Secret-1a";

// Runs the node device: `action` with `args`, under `dataKey`, signed in as `email`.
json nodeDevice(const std::string& action, const json& args, const cloud::e2ee::SecretKey& dataKey,
                const std::string& email = {}) {
  return runNodeScript(QZV_OTHER_DEVICE_SCRIPT, action, args,
                       "QZV_EMAIL='" + email + "' QZV_PASSWORD='" + kOtherDevicePassword + "' QZV_DATA_KEY='" +
                           cloud::e2ee::base64Encode(dataKey.bytes()) + "'");
}

class OtherDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.must("truncate public.songs, public.genres, public.setlists, public.bands, public.sync_purges, auth.users, "
               "auth.mail_sink cascade");
    home = &core::installTempHome();
    auto setup = std::make_shared<cloud::BackendSetup>();
    setup->config = cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey};
    setup->preferences = core::PreferenceStore::open(home->root() / "prefs.json");
    core::Container::global().override(setup);
    const auto file = home->root() / "tamberlo.db";
    db = std::make_shared<database::LibraryDatabase>([file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    key = std::make_shared<cloud::e2ee::LibraryDataKey>(cloud::e2ee::SecretKey(cloud::e2ee::randomBytes(32)));
    links = std::make_unique<library::testing::SyncEngineLinks>(home->root());
    engine = std::make_unique<cloud::SyncEngine>(*db, programTables(), [this] { return client; }, [this] { return key; }, links->links());
    writes = std::make_unique<PlainSongTextWrites>(*db);
    engine->setSongTextWrites(writes.get());
  }
  void TearDown() override {
    core::runUntilComplete(db->close());
    core::drainMainLoop();
  }

  // An account confirmed through its mail and signed in here; gives its user id.
  std::string signIn(const std::string& email) {
    client = core::runUntilComplete(cloud::backendBootstrap().ensure());
    this->email = email;
    return signUpThroughMail(*client, email, kOtherDevicePassword);
  }
  json node(const std::string& action, const json& args) { return nodeDevice(action, args, key->key(), email); }
  json nodeRow(const std::string& id) {
    return node("read", {{"table", "songs"}, {"id", id}, {"sealed", {"title", "notes", "chordpro_text"}}})["row"];
  }

  void local(const std::string& sql, std::vector<SqlValue> args = {}) {
    core::runUntilComplete(db->run([&](Connection& c) { c.execute(sql, args); }));
  }
  std::string localText(const std::string& sql) {
    return core::runUntilComplete(db->run([sql](Connection& c) {
      const auto v = c.queryValue(sql);
      return v && v->isText() ? v->text() : std::string("<none>");
    }));
  }
  void entry(const std::string& table, const std::string& id, const std::string& operation,
             std::optional<database::FieldNames> fields = std::nullopt, const std::string& payload = "{}") {
    core::runUntilComplete(db->run([&](Connection& c) {
      database::ChangeLogDao::recordChangeOn(c, {table, id, operation, payload, fields, "user"});
    }));
  }
  // One cycle's push and pull; gives the cycle's errors.
  std::vector<std::string> cycle() {
    std::vector<std::string> errors;
    std::set<std::string> touched;
    core::runUntilComplete(engine->pushOutbox(errors, {}, touched));
    core::runUntilComplete(engine->pullAllTables(errors));
    return errors;
  }
  std::vector<database::SyncChangeLog> outbox() {
    return core::runUntilComplete(db->run([](Connection& c) { return database::select<database::SyncChangeLog>(c, {}, "id"); }));
  }
  std::vector<database::SyncDeadLetterData> deadLetters() {
    return core::runUntilComplete(db->run([](Connection& c) { return database::select<database::SyncDeadLetterData>(c, {}, "id"); }));
  }

  Db admin{"postgres"};
  Http http;
  core::TempHome* home = nullptr;
  std::shared_ptr<database::LibraryDatabase> db;
  std::shared_ptr<cloud::BackendClient> client;
  std::shared_ptr<cloud::e2ee::LibraryDataKey> key;
  std::unique_ptr<library::testing::SyncEngineLinks> links;
  std::unique_ptr<PlainSongTextWrites> writes;
  std::unique_ptr<cloud::SyncEngine> engine;
  std::string email;
};

TEST_F(OtherDevice, ReadsWhatThePushSentAndAFieldOfEachSideSurvives) {
  signIn("ada@example.com");
  local("INSERT INTO songs (id, title, notes, chordpro_text, sync_status) VALUES ('s1', 'Hallelujah', 'slow', "
        "'{title: Hallelujah}', 'pending')");
  entry("songs", "s1", "insert");
  auto errors = cycle();
  ASSERT_TRUE(errors.empty()) << errors.front();
  const json seen = nodeRow("s1");
  EXPECT_EQ(seen["title"], "Hallelujah");
  EXPECT_EQ(seen["notes"], "slow");
  EXPECT_NE(admin.must("select title from songs where id = 's1'").rows[0][0], "Hallelujah");

  // The other device writes the notes, this one the title, each field by field.
  node("write", {{"table", "songs"}, {"id", "s1"}, {"fields", {{"notes", "faster"}}}, {"sealed", {"notes"}}});
  local("UPDATE songs SET title = 'Hallelujah (live)', sync_status = 'pending' WHERE id = 's1'");
  entry("songs", "s1", "update", database::FieldNames{"title"}, R"j({"id":"s1","title":"Hallelujah (live)"})j");
  errors = cycle();
  ASSERT_TRUE(errors.empty()) << errors.front();
  const json both = nodeRow("s1");
  EXPECT_EQ(both["title"], "Hallelujah (live)");
  EXPECT_EQ(both["notes"], "faster");
  EXPECT_EQ(localText("SELECT title FROM songs WHERE id = 's1'"), "Hallelujah (live)");
  EXPECT_EQ(localText("SELECT notes FROM songs WHERE id = 's1'"), "faster");
  EXPECT_TRUE(outbox().empty());
}

// A text edit of the other device and one of this device, both from the same text: a change of
// a directive merges into this device's edit; two changed lines keep the other device's text and
// this device's as exactly one conflict copy, on both devices.
struct TextEdit {
  std::string theirs;
  bool merges;
};
class OtherDeviceTextEdit : public OtherDevice, public ::testing::WithParamInterface<TextEdit> {};

TEST_P(OtherDeviceTextEdit, MergesOrLeavesExactlyOneConflictCopy) {
  const std::string base = "{title: Hymn}\nverse one\nverse two\n";
  const std::string mine = "{title: Hymn}\nverse one, mine\nverse two\n";
  const TextEdit& c = GetParam();
  signIn("bea@example.com");
  local("INSERT INTO songs (id, title, chordpro_text, sync_status) VALUES ('s1', 'Hymn', ?, 'pending')", {SqlValue(base)});
  entry("songs", "s1", "insert");
  ASSERT_TRUE(cycle().empty());

  // The other device's text lands within the same second as this device's edit.
  node("write", {{"table", "songs"}, {"id", "s1"}, {"fields", {{"chordpro_text", c.theirs}}}, {"sealed", {"chordpro_text"}}});
  local("UPDATE songs SET chordpro_text = ?, sync_status = 'pending' WHERE id = 's1'", {SqlValue(mine)});
  entry("songs", "s1", "update", database::FieldNames{"chordpro_text"},
        cloud::setTextBase(R"({"id":"s1","chordpro_text":"x"})", base));
  auto errors = cycle();
  ASSERT_TRUE(errors.empty()) << errors.front();
  // A merge goes up with the run after it; a copy too.
  errors = cycle();
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(outbox().empty());

  const std::string onServer = nodeRow("s1")["chordpro_text"];
  EXPECT_EQ(localText("SELECT chordpro_text FROM songs WHERE id = 's1'"), onServer);
  if (c.merges) {
    EXPECT_NE(onServer.find("{capo: 3}"), std::string::npos) << onServer;
    EXPECT_NE(onServer.find("verse one, mine"), std::string::npos) << onServer;
    EXPECT_TRUE(engine->cycleState().announcedConflictCopies().empty());
    EXPECT_EQ(admin.must("select count(*) from songs").rows[0][0], "1");
  } else {
    EXPECT_EQ(onServer, c.theirs);
    ASSERT_EQ(engine->cycleState().announcedConflictCopies().size(), 1u);
    const json copy = nodeRow(engine->cycleState().announcedConflictCopies()[0].copyId);
    ASSERT_FALSE(copy.is_null());
    EXPECT_EQ(copy["chordpro_text"], mine);
    EXPECT_EQ(admin.must("select count(*) from songs").rows[0][0], "2");
    // Nothing more comes of further cycles.
    EXPECT_TRUE(cycle().empty());
    EXPECT_EQ(writes->copiesWritten, 1);
    EXPECT_EQ(admin.must("select count(*) from songs").rows[0][0], "2");
  }
}
INSTANTIATE_TEST_SUITE_P(BothDevices, OtherDeviceTextEdit,
                         ::testing::Values(TextEdit{"{title: Hymn}\n{capo: 3}\nverse one\nverse two\n", true},
                                           TextEdit{"{title: Hymn}\nverse one, theirs\nverse two\n", false}));

// What node's crypto seals opens here and what this program seals opens there; neither opens
// under another key.
TEST(SealedValues, OpenAcrossNodeAndThisProgramOnlyUnderTheirKey) {
  const cloud::e2ee::SecretKey key(cloud::e2ee::randomBytes(32));
  const cloud::e2ee::SecretKey other(cloud::e2ee::randomBytes(32));
  const std::vector<std::string> plain = {"", "Hallelujah", "Grüße – «chanson» 🎸", std::string(5'000, 'x') + "\n[C]end"};
  std::vector<std::string> ours;
  for (const auto& p : plain) ours.push_back(cloud::sealFieldValue(key, p));

  EXPECT_EQ(nodeDevice("open", {{"values", ours}}, key)["opened"], json(plain));
  EXPECT_EQ(nodeDevice("open", {{"values", ours}}, other)["opened"], json(std::vector<json>(plain.size(), nullptr)));

  const std::vector<std::string> theirs = nodeDevice("seal", {{"values", plain}}, key)["sealed"];
  ASSERT_EQ(theirs.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cloud::decryptFieldOrNull(key, theirs[i]), plain[i]);
    EXPECT_EQ(cloud::decryptFieldOrNull(other, theirs[i]), std::nullopt);
    // The box's parts: a fresh 12-byte nonce and a 16-byte tag around the ciphertext.
    const auto box = cloud::e2ee::parseAesGcmBox(cloud::e2ee::base64Decode(theirs[i]).value());
    EXPECT_EQ(box.nonce.size(), 12u);
    EXPECT_EQ(box.tag.size(), 16u);
    EXPECT_EQ(box.ciphertext.size(), plain[i].size());
    const auto opened = cloud::e2ee::openSealedFrame(box, key.bytes());
    EXPECT_EQ(std::string(opened.begin(), opened.end()), plain[i]);
  }
}

// The other device writes a field sealed under a key this device does not hold: the pull
// withholds the row and lists it; the local row and the server's stay as they are, also after
// the next cycles.
TEST_F(OtherDevice, ARowTheKeyCannotOpenIsWithheldAndOverwritesNothing) {
  const std::string me = signIn("dee@example.com");
  local("INSERT INTO songs (id, title, notes, sync_status) VALUES ('s1', 'Jolene', 'slow', 'pending')");
  entry("songs", "s1", "insert");
  ASSERT_TRUE(cycle().empty());

  const cloud::e2ee::SecretKey wrong(cloud::e2ee::randomBytes(32));
  // The other device's edit comes a minute after this device's last (a withheld row at most 2 s
  // newer than the local copy is healed from it instead).
  local("UPDATE songs SET updated_at = updated_at - 60 WHERE id = 's1'");
  nodeDevice("write", {{"table", "songs"}, {"id", "s1"}, {"fields", {{"notes", "fast"}}}, {"sealed", {"notes"}}}, wrong,
             email);
  const std::string serverNotes = admin.must("select notes from songs where id = 's1'").rows[0][0];
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::vector<std::string> errors;
    std::set<std::string> touched;
    core::runUntilComplete(engine->pushOutbox(errors, {}, touched));
    const auto pulled = core::runUntilComplete(engine->pullAllTables(errors));
    EXPECT_TRUE(errors.empty()) << errors.front();
    if (run == 0) EXPECT_EQ(pulled.withheld, 1);
    EXPECT_EQ(localText("SELECT notes FROM songs WHERE id = 's1'"), "slow");
    EXPECT_EQ(localText("SELECT title FROM songs WHERE id = 's1'"), "Jolene");
    EXPECT_EQ(admin.must("select notes from songs where id = 's1'").rows[0][0], serverNotes);
    EXPECT_EQ(json::parse(localText("SELECT value FROM app_meta WHERE key = '" + cloud::withheldLedgerKey(me, "songs") + "'")),
              json({{"s1", false}}));
  }
  EXPECT_EQ(nodeDevice("read", {{"table", "songs"}, {"id", "s1"}, {"sealed", {"notes"}}}, wrong, email)["row"]["notes"],
            "fast");
}

// A permanent delete is parked when the ledger says another account wrote it, or (without a
// ledger entry) its payload names another owner; never for a band row or a band's set list on
// the payload alone. A parked delete reaches no server: a fault armed on its path stays armed.
struct PermanentDelete {
  std::string table;
  std::string payloadOwner;  // "writer", "pusher" or "" (no owner in the payload)
  bool ledger;               // the writing account is in the owners ledger
  bool pusherIsWriter;
  std::string bandId;
  bool parked;
};
class OtherAccountDelete : public OtherDevice, public ::testing::WithParamInterface<PermanentDelete> {};

TEST_P(OtherAccountDelete, IsParkedUnsent) {
  const PermanentDelete& c = GetParam();
  const std::string writer = signIn("writer@example.com");
  if (c.ledger) core::runUntilComplete(cloud::recordOutboxAccount(*db, writer));
  std::string pusher = writer;
  if (!c.pusherIsWriter) {
    core::runUntilComplete(client->auth().signOut());
    pusher = signIn("pusher@example.com");
  }
  json payload = {{"id", "r1"}};
  if (c.payloadOwner == "writer") payload["owner_id"] = writer;
  if (c.payloadOwner == "pusher") payload["owner_id"] = pusher;
  if (!c.bandId.empty()) payload["band_id"] = c.bandId;
  entry(c.table, "r1", "hard_delete", std::nullopt, payload.dump());
  if (c.ledger && !c.pusherIsWriter) core::runUntilComplete(cloud::recordOutboxAccount(*db, pusher));
  const std::string path = "/rest/v1/" + c.table;
  ASSERT_EQ(http.send("POST", "/_faults", "", json{{"path", path}, {"kind", "status"}, {"status", 500}}.dump()).status, 204);
  std::vector<std::string> errors;
  std::set<std::string> touched;
  core::runUntilComplete(engine->pushOutbox(errors, {}, touched));
  const auto letters = deadLetters();
  // The fault armed on the table's path is used up only when the push sent the delete.
  const int next = http.send("GET", path + "?select=id", tokenFor(pusher)).status;
  if (c.parked) {
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(letters.size(), 1u);
    EXPECT_EQ(cloud::deadLetterReason(letters[0].reason), cloud::DeadLetterCause::foreignHardDelete);
    EXPECT_EQ(letters[0].reason, "record belongs to another account on this device — a permanent delete from before an "
                                 "account switch; not sent — retry it once that account is signed in here again (" +
                                     c.table + ")");
    EXPECT_EQ(letters[0].attempts, 0);
    EXPECT_EQ(engine->cycleState().parkedEntryNotices(), 1);
    EXPECT_TRUE(outbox().empty());
    EXPECT_EQ(next, 500);
  } else {
    EXPECT_TRUE(letters.empty());
    EXPECT_EQ(engine->cycleState().parkedEntryNotices(), 0);
    EXPECT_EQ(next, 200);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Cases, OtherAccountDelete,
    ::testing::Values(PermanentDelete{"genres", "", true, false, "", true}, PermanentDelete{"genres", "", true, true, "", false},
                      PermanentDelete{"genres", "writer", false, false, "", true},
                      PermanentDelete{"genres", "pusher", false, false, "", false},
                      PermanentDelete{"bands", "writer", false, false, "", false},
                      PermanentDelete{"setlists", "writer", false, false, "b1", false},
                      PermanentDelete{"setlists", "writer", false, false, "", true},
                      PermanentDelete{"bands", "", true, false, "", true}));

}  // namespace
}  // namespace qzv::backend::testing
