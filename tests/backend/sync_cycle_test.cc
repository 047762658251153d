// A sync cycle against the stand-in: without a data key it runs degraded and leaves the nine tables
// with sealed columns alone (nothing of them is sent, their outbox entries wait) and offers the
// unlock; without a network it sends nothing at all; with the account's data key two devices meet
// in the same library through their cycles (push, then pull).
#include <gtest/gtest.h>

#include "cloud/keys/data_key.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine.h"
#include "cloud/engine/sync_tables.h"
#include "database/app_meta.h"
#include "cloud/sync_schedule/sync_cycle.h"
#include "cloud/sync_schedule/engine_cycle_steps.h"
#include "cloud/sync_schedule/sync_scheduler.h"
#include "library/testing/sync_engine_links.h"
#include "cloud/sync_schedule/testing/recording_cycle_steps.h"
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
#include "library/song_storage_purge.h"
#include "program_tables.h"

namespace qzv::backend::testing {
namespace {

using database::Connection;

// The cycle's services with the stand-in's session.
struct StandInSteps : cloud::testing::RecordingCycleSteps {
  // Points to the fixture's variable and not to a client, because SetUp wires the steps while the
  // client is still empty. A later sign-in is seen without wiring again.
  std::shared_ptr<cloud::BackendClient>* client = nullptr;
  std::optional<cloud::Session> currentSession() override {
    // Before signIn there is no client, which counts as signed out.
    if (!*client) return std::nullopt;
    return (*client)->auth().currentSession();
  }
  core::Task<std::optional<std::int64_t>> fetchLibraryGeneration(std::string userId) override {
    co_return co_await cloud::LibraryGeneration::fetch(**client, std::move(userId));
  }
};

class SyncCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The generation rows must go too, since a leftover one would change whether a cycle may run.
    admin.must("truncate public.songs, public.tags, public.setlists, public.setlist_songs, "
               "public.user_library_sync_state, auth.users, auth.mail_sink cascade");
    home = &core::installTempHome();
    prefs = core::PreferenceStore::open(home->root() / "prefs.json");
    auto setup = std::make_shared<cloud::BackendSetup>();
    setup->config = cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey};
    setup->preferences = prefs;
    core::Container::global().override(setup);
    const auto file = home->root() / "library.db";
    db = std::make_shared<database::LibraryDatabase>([file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    links = std::make_unique<library::testing::SyncEngineLinks>();
    // The engine asks for the client on each use, so it can be built before the sign-in. Its key
    // source yields no key, which is what makes the cycles here run degraded.
    engine = std::make_unique<cloud::SyncEngine>(*db, programTables(), [this] { return client; }, library::testing::noDataKey(), links->links());
    steps.client = &client;
    cloud::SyncCycleRunner::Parts parts;
    parts.state = &state;
    parts.engine = engine.get();
    parts.database = db.get();
    parts.steps = &steps;
    // One object serves as both the steps and the key source of the runner.
    parts.keys = &steps;
    parts.gate = &gate;
    cloud::testing::completeRunnerParts(parts);
    runner = std::make_unique<cloud::SyncCycleRunner>(std::move(parts));
    // With an hour between scheduled cycles, the cycles seen in a test are the ones it starts
    // itself.
    core::runUntilComplete(runner->setSyncInterval(settings::SyncInterval::hour1));
  }
  void TearDown() override {
    // The runner holds plain pointers to the engine, the database and the steps, so it goes first,
    // while they all still exist.
    runner.reset();
    core::runUntilComplete(db->close());
    core::drainMainLoop();
  }
  std::string signIn(const std::string& email) {
    client = core::runUntilComplete(cloud::backendBootstrap().ensure());
    return signUpThroughMail(*client, email, "Secret-1a");
  }
  // One row of each sort: songs has sealed columns and has to wait without a key, setlists has
  // none and may be sent. The outbox entries are recorded in that order, which pendingTables gives
  // back.
  void pendingRows() {
    core::runUntilComplete(db->run([](Connection& c) {
      c.execute("INSERT INTO songs (id, title, sync_status) VALUES ('s1', 'Hallelujah', 'pending')");
      c.execute("INSERT INTO setlists (id, title, sync_status) VALUES ('l1', 'Friday', 'pending')");
      database::ChangeLogDao::recordChangeOn(c, {"songs", "s1", "insert", "{}", std::nullopt, "user"});
      database::ChangeLogDao::recordChangeOn(c, {"setlists", "l1", "insert", "{}", std::nullopt, "user"});
    }));
  }
  std::vector<std::string> pendingTables() {
    return core::runUntilComplete(db->run([](Connection& c) {
      std::vector<std::string> tables;
      // Sorted by id, so the tables come in the order their changes were recorded. Entries with a
      // sync time were sent and are left out.
      for (const auto& e : database::select<database::SyncChangeLog>(c, {}, "id"))
        if (!e.syncedAt) tables.push_back(e.targetTable);
      return tables;
    }));
  }
  // Counts past the gateway with the admin connection, so it sees rows whatever account owns them.
  std::string serverCount(const std::string& table) {
    return admin.must("select count(*)::text from public." + table).rows.at(0).at(0);
  }

  Db admin{"postgres"};
  Http http;
  core::TempHome* home = nullptr;
  std::shared_ptr<core::PreferenceStore> prefs;
  std::shared_ptr<database::LibraryDatabase> db;
  std::shared_ptr<cloud::BackendClient> client;
  std::unique_ptr<library::testing::SyncEngineLinks> links;
  std::unique_ptr<cloud::SyncEngine> engine;
  core::Notifier<settings::SyncState> state{settings::SyncState{}};
  cloud::ManualSyncGate gate;
  StandInSteps steps;
  // Declared last and therefore destroyed first, before the state, gate, steps and engine it
  // points to.
  std::unique_ptr<cloud::SyncCycleRunner> runner;
};

TEST_F(SyncCycle, WithoutADataKeyTheNineTablesStayAlone) {
  signIn("ann@example.com");
  pendingRows();
  // A degraded cycle still ends as done: waiting for the key is a state of its own and not an
  // error.
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(cloud::SyncRunReason::userInitiated)), cloud::SyncCycleOutcome::done);
  EXPECT_EQ(serverCount("setlists"), "1");
  EXPECT_EQ(serverCount("songs"), "0");
  // The setlist's entry is marked as sent, and the song's stays for the first cycle that has a
  // key.
  EXPECT_EQ(pendingTables(), std::vector<std::string>{"songs"});
  EXPECT_TRUE(runner->state().encryptionLocked);
  EXPECT_EQ(cloud::syncStatusTapAction(runner->state()), cloud::SyncStatusTapAction::unlockEncryption);
  // The one change left is the song that waits for the unlock.
  EXPECT_EQ(runner->state().pendingChanges, 1);
  EXPECT_TRUE(runner->state().lastSuccess.has_value());
}

// The server's library generation: a fresh device adopts it; one behind it asks first and sends
// nothing; another account's row is not read.
TEST_F(SyncCycle, TheLibraryGenerationGate) {
  const std::string me = signIn("cat@example.com");
  admin.must("insert into public.user_library_sync_state (user_id, generation) values ($1, 3)", {me});
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(cloud::SyncRunReason::userInitiated)), cloud::SyncCycleOutcome::done);
  // The device had no generation of its own, so there was nothing to ask about. The value is
  // stored per account, as text.
  EXPECT_EQ(core::runUntilComplete(database::AppMetaDao(*db).getValue(cloud::libraryGenerationKey(me))), "3");
  // The device now holds 3 and the server 4. The difference has to stop the cycle before its push,
  // or rows of the old library would reach the new one.
  admin.must("update public.user_library_sync_state set generation = 4 where user_id = $1", {me});
  pendingRows();
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(cloud::SyncRunReason::userInitiated)), cloud::SyncCycleOutcome::skipped);
  // The prompt carries the server's number, the one the user is asked about, and not the device's
  // 3.
  EXPECT_EQ(runner->pendingGenerationPrompt().state(), 4);
  EXPECT_EQ(serverCount("setlists"), "0");
  const std::string other = admin.must("select gen_random_uuid()::text").rows.at(0).at(0);
  admin.must("insert into auth.users (id, email) values ($1, 'other@example.com')", {other});
  // The row really exists with generation 9, so an empty answer below means that the signed-in
  // account cannot read it, not that there is nothing to read.
  admin.must("insert into public.user_library_sync_state (user_id, generation) values ($1, 9)", {other});
  EXPECT_EQ(core::runUntilComplete(cloud::LibraryGeneration::fetch(*client, other)), std::nullopt);
}

TEST_F(SyncCycle, OfflineSendsNothing) {
  signIn("ben@example.com");
  pendingRows();
  steps.noNetwork = true;
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(cloud::SyncRunReason::userInitiated)), cloud::SyncCycleOutcome::skipped);
  EXPECT_EQ(serverCount("setlists"), "0");
  // Both entries wait here, unlike in the degraded cycle, which sends the setlist.
  EXPECT_EQ(pendingTables(), (std::vector<std::string>{"songs", "setlists"}));
  EXPECT_EQ(runner->state().statusText, "offline: no network");
}

// A server that drops every request while the platform has its network: the cycle says the server
// does not answer (not "offline"), keeps the outbox, arms its own retry, and the next cycle after
// the server is back sends everything and ends the retries.
TEST_F(SyncCycle, AServerThatDropsItsRequestsIsNoOfflineDeviceAndIsTriedAgain) {
  signIn("dot@example.com");
  pendingRows();
  // Armed after the sign-in and limited to the data requests under this path. The count is set
  // high so that the cycle's repeated requests are dropped as well.
  ASSERT_EQ(http.send("POST", "/_faults", "", R"({"path":"/rest/v1/","kind":"drop","count":100})").status, 204);
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(cloud::SyncRunReason::userInitiated)),
            cloud::SyncCycleOutcome::doneWithErrors);
  // An ASSERT, because the lines below read the text and could not go on without one.
  ASSERT_TRUE(runner->state().statusText.has_value());
  EXPECT_TRUE(runner->state().statusText->starts_with("Sync server not answering — retrying in 30 s"))
      << *runner->state().statusText;
  // The last mark says that the device is not offline. A dropped request alone must not turn into
  // the offline state, which would hide that the server is the one not answering.
  EXPECT_EQ(steps.offlineMarks.back(), false);
  EXPECT_TRUE(runner->serverRetryArmed());
  EXPECT_EQ(pendingTables(), (std::vector<std::string>{"songs", "setlists"}));
  EXPECT_EQ(serverCount("setlists"), "0");

  // Takes back what is left of the 100 drops, so the next cycle gets real answers.
  ASSERT_EQ(http.send("DELETE", "/_faults").status, 204);
  // Runs as an automatic cycle, so the recovery does not depend on the user asking for it.
  EXPECT_EQ(core::runUntilComplete(runner->syncNow(cloud::SyncRunReason::scheduledOrAutomatic)),
            cloud::SyncCycleOutcome::done);
  EXPECT_EQ(serverCount("setlists"), "1");
  EXPECT_FALSE(runner->serverRetryArmed());
  // Success clears the message along with the armed retry, so no old warning stays on display.
  EXPECT_FALSE(runner->state().statusText.has_value());
}

// One device of the account: its own library folder, engine and cycle, the engine's steps and the
// data key's provider.
struct CycleDevice {
  // Passes the steps that work on the library to the real engine, where the fixture's steps record
  // them. Steps not overridden here keep the recording behaviour.
  struct Steps final : StandInSteps {
    cloud::EngineCycleSteps engine;
    cloud::e2ee::DataKeyProvider* keys = nullptr;
    // The provider already has the key from the constructor, so restoring just hands it back and
    // reads no storage.
    core::Task<std::shared_ptr<cloud::e2ee::LibraryDataKey>> restoreKeyFromStorage() override { co_return keys->state(); }
    std::shared_ptr<cloud::e2ee::LibraryDataKey> currentKey() override { return keys->state(); }
    core::Task<bool> receiveOnlyCatchUp(std::int64_t g, std::string u) override { return engine.receiveOnlyCatchUp(g, u); }
    core::Task<void> sharedPlaintextBackfill() override { return engine.sharedPlaintextBackfill(); }
    core::Task<void> pullAllTables(std::vector<std::string>& errors, std::set<std::string> skip,
                                   std::set<std::string>& changed) override {
      return engine.pullAllTables(errors, std::move(skip), changed);
    }
    core::Task<void> reconcileSongsAfterRestore(std::set<std::string> changed) override {
      return engine.reconcileSongsAfterRestore(std::move(changed));
    }
    // The key passed in is not used, because the engine gets the same key through its own source.
    core::Task<int> scrubUnreadableSongFields(std::shared_ptr<cloud::e2ee::LibraryDataKey>) override {
      return engine.scrubUnreadableSongFields();
    }
    core::Task<void> healMirroredSongs(bool push) override { return engine.healMirroredSongs(push); }
  };

  // The order matters: the key is set before the engine exists, the steps get the engine before
  // the runner is built, and the engine learns of the runner last. Engine, steps and runner keep
  // addresses of members, so a device must stay where it was built.
  CycleDevice(const std::filesystem::path& folder, std::shared_ptr<cloud::BackendClient>* client,
         std::shared_ptr<cloud::e2ee::LibraryDataKey> key) {
    std::filesystem::create_directories(folder);
    const auto file = folder / "tamberlo.db";
    db = std::make_shared<database::LibraryDatabase>([file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    keys.set(std::move(key));
    links = std::make_unique<library::testing::SyncEngineLinks>(folder);
    // The client is looked up through the pointer on each use, so both devices follow the
    // fixture's current session.
    engine = std::make_unique<cloud::SyncEngine>(*db, programTables(), [client] { return *client; }, [this] { return keys.state(); },
                                                 links->links());
    steps.client = client;
    steps.keys = &keys;
    steps.engine.setEngine(engine.get());
    cloud::SyncCycleRunner::Parts parts;
    parts.state = &state;
    parts.engine = engine.get();
    parts.database = db.get();
    parts.steps = &steps;
    parts.keys = &steps;
    parts.gate = &gate;
    cloud::testing::completeRunnerParts(parts);
    runner = std::make_shared<cloud::SyncCycleRunner>(parts);
    // Engine and runner now refer to each other. This link is what lets a test start a whole cycle
    // with engine->syncNow.
    engine->setCycles(runner);
    core::runUntilComplete(runner->setSyncInterval(settings::SyncInterval::hour1));
  }
  ~CycleDevice() {
    // Cuts the link back to the runner before the members go, so the engine does not keep a runner
    // whose parts are being destroyed.
    engine->setCycles(nullptr);
    core::runUntilComplete(db->close());
  }
  // The statement must insert the row with exactly this table and id, since the outbox entry is
  // recorded from them and not read from the SQL.
  void write(const std::string& sql, const std::string& table, const std::string& id) {
    core::runUntilComplete(db->run([&](Connection& c) {
      c.execute(sql);
      database::ChangeLogDao::recordChangeOn(c, {table, id, "insert", "{}", std::nullopt, "user"});
    }));
  }
  std::string titles() {
    return core::runUntilComplete(db->run([](Connection& c) {
      std::string out;
      for (const auto& row : c.query("SELECT title FROM songs WHERE deleted_at IS NULL ORDER BY title"))
        if (const auto* title = row.find("title"); title && title->isText()) out += (out.empty() ? "" : ",") + title->text();
      return out;
    }));
  }

  std::shared_ptr<database::LibraryDatabase> db;
  cloud::e2ee::DataKeyProvider keys;
  std::unique_ptr<library::testing::SyncEngineLinks> links;
  std::unique_ptr<cloud::SyncEngine> engine;
  core::Notifier<settings::SyncState> state{settings::SyncState{}};
  cloud::ManualSyncGate gate;
  Steps steps;
  std::shared_ptr<cloud::SyncCycleRunner> runner;
};

TEST_F(SyncCycle, TwoDevicesWithTheDataKeyMeetInOneLibrary) {
  signIn("dora@example.com");
  const auto key = std::make_shared<cloud::e2ee::LibraryDataKey>(cloud::e2ee::SecretKey(cloud::e2ee::randomBytes(32)));
  // Both devices use one session and one key but separate folders and databases, so a song can
  // pass between them only through the server. They are destroyed at the end of the test body,
  // before TearDown.
  CycleDevice laptop(home->root() / "laptop", &client, key), stage(home->root() / "stage", &client, key);
  laptop.write("INSERT INTO songs (id, title, sync_status) VALUES ('a1', 'Autumn Leaves', 'pending')", "songs", "a1");
  stage.write("INSERT INTO songs (id, title, sync_status) VALUES ('b1', 'Blue Bossa', 'pending')", "songs", "b1");
  // Three cycles are needed because each one pushes before it pulls. The laptop sends a1, the
  // stage sends b1 and receives a1, and the laptop's second turn brings it b1.
  for (auto* device : {&laptop, &stage, &laptop}) {
    EXPECT_EQ(core::runUntilComplete(device->engine->syncNow(cloud::SyncRunReason::userInitiated)),
              cloud::SyncCycleOutcome::done)
        << device->runner->state().statusText.value_or("");
  }
  EXPECT_EQ(laptop.titles(), "Autumn Leaves,Blue Bossa");
  EXPECT_EQ(stage.titles(), "Autumn Leaves,Blue Bossa");
  // The server holds the titles sealed, and neither device waits for its key.
  EXPECT_EQ(admin.must("select count(*)::text from public.songs where title like 'Autumn%' or title like 'Blue%'").rows.at(0).at(0),
            "0");
  EXPECT_FALSE(laptop.runner->state().encryptionLocked);
  EXPECT_FALSE(stage.runner->state().encryptionLocked);
  EXPECT_EQ(stage.runner->state().pendingChanges, 0);
}

}  // namespace
}  // namespace qzv::backend::testing
