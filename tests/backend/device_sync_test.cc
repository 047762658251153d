// Two devices of one account against the stand-in: the device roster (heartbeat, removal by the
// other device, remote sign-out and reconnect, the realtime watch, a backend without the
// wrap-support column), the receive-only sender check and plan, and the receive-only reset with
// its faults (no data key, bulk changes without ids, ids the REST list filter must quote).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "cloud/engine/library_data_key.h"
#include "cloud/push/outbox_owner_ledger.h"
#include "cloud/engine/row_decryption.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/device_registry.h"
#include "cloud/engine/device_upsert.h"
#include "cloud/sync_schedule/folder_engine_host.h"
#include "cloud/sync_schedule/sync_direction.h"
#include "cluster.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "database/change_log.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "diagnostics/debug_events.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/log_store.h"
#include "library/song_storage_purge.h"
#include "library/testing/sync_engine_links.h"
#include "http.h"
#include "program_tables.h"

namespace qzv::backend::testing {
namespace {

using cloud::DeviceRegistrationOutcome;
using cloud::OtherSenderVerdict;
using database::Connection;
using database::SqlValue;
using settings::ReceiveOnlyEffect;
using settings::SyncDirection;

constexpr const char* kPassword = "Secret-1a";

// One installation: its own library, preferences, signed-in client and sync direction control.
struct Device {
  Device(const std::filesystem::path& folder, std::shared_ptr<cloud::e2ee::LibraryDataKey> dataKey)
      : key(std::move(dataKey)) {
    std::filesystem::create_directories(folder);
    const auto file = folder / "library.db";
    db = std::make_shared<database::LibraryDatabase>(
        [file] { return database::openDatabaseFile(file, &database::runSchemaStep); });
    prefs = core::PreferenceStore::open(folder / "prefs.json");
    registry = std::make_unique<cloud::DeviceRegistry>(
        *db, []() -> core::Task<std::optional<std::string>> { co_return std::string("9.1.0"); });
    cloud::SyncDirectionControl::Links links;
    links.database = db.get();
    links.tables = []() -> const cloud::SyncedTables& { return programTables(); };
    links.client = [this] { return client; };
    links.dataKey = [this] { return key; };
    links.state = &state;
    links.resetDeferred = &resetDeferred;
    links.registry = registry.get();
    links.registration = &registration;
    links.resetNotice = &resetNotice;
    links.requestManualSync = [this] { ++manualSyncs; };
    links.cycle = &cycle;
    control = std::make_unique<cloud::SyncDirectionControl>(std::move(links));
    state.update([](settings::SyncState s) {
      s.loaded = true;
      return s;
    });
  }
  ~Device() {
    control.reset();
    core::runUntilComplete(db->close());
  }
  void signIn(const std::string& email) {
    client = std::make_shared<cloud::BackendClient>(cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey},
                                                    std::make_shared<cloud::TimeoutHttpClient>(), prefs);
    core::runUntilComplete(client->auth().signInWithPassword(email, kPassword));
    user = client->auth().currentSession()->user.id;
  }
  DeviceRegistrationOutcome heartbeat(SyncDirection direction = SyncDirection::bidirectional) {
    return core::runUntilComplete(
        registry->heartbeat(1, *client, std::string(cloud::syncDirectionWire(direction)), user));
  }
  void receiveOnly(ReceiveOnlyEffect effect) {
    state.update([&](settings::SyncState s) {
      s.direction = SyncDirection::receiveOnly;
      s.receiveOnlyEffect = effect;
      return s;
    });
  }
  void sql(const std::string& text, std::vector<SqlValue> args = {}) {
    core::runUntilComplete(db->run([&](Connection& c) { c.execute(text, args); }));
  }
  std::string value(const std::string& text) {
    return core::runUntilComplete(db->run([&](Connection& c) {
      const auto v = c.queryValue(text);
      return !v || v->isNull() ? std::string("<null>") : v->isText() ? v->text() : std::to_string(v->integer());
    }));
  }
  void entry(const std::string& table, const std::string& id, const std::string& operation,
             const std::string& payload = "{}") {
    core::runUntilComplete(db->run([&](Connection& c) {
      database::ChangeLogDao::recordChangeOn(c, {table, id, operation, payload, std::nullopt, "user"});
    }));
  }
  std::string meta(const std::string& key) { return value("SELECT value FROM app_meta WHERE key = '" + key + "'"); }

  std::shared_ptr<database::LibraryDatabase> db;
  std::shared_ptr<core::PreferenceStore> prefs;
  std::shared_ptr<cloud::BackendClient> client;
  std::shared_ptr<cloud::e2ee::LibraryDataKey> key;
  std::string user;
  std::unique_ptr<cloud::DeviceRegistry> registry;
  cloud::DeviceRegistrationState registration;
  core::Notifier<settings::SyncState> state;
  core::Notifier<bool> resetDeferred{false};
  core::Notifier<cloud::ReceiveOnlyResetNotice> resetNotice;
  int manualSyncs = 0;
  cloud::SyncCycleState cycle;
  std::unique_ptr<cloud::SyncDirectionControl> control;
};

class DeviceSync : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.must("truncate public.songs, public.tags, public.user_devices, auth.users, auth.mail_sink cascade");
    home = &core::installTempHome();
    auto setup = std::make_shared<cloud::BackendSetup>();
    setup->config = cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey};
    setup->preferences = core::PreferenceStore::open(home->root() / "prefs.json");
    core::Container::global().override(setup);
    cloud::resetDeviceWrapSupportForTesting();
    diagnostics::clearInMemoryLog();
    diagnostics::setDebugLogLevel(diagnostics::DebugLogLevel::basic);
    diagnostics::installDebugEventStore();
    key = std::make_shared<cloud::e2ee::LibraryDataKey>(cloud::e2ee::SecretKey(cloud::e2ee::randomBytes(32)));
  }
  void TearDown() override { core::drainMainLoop(); }

  // An account confirmed through its mail; gives its e-mail address.
  std::string account(const std::string& email) {
    auto client = core::runUntilComplete(cloud::backendBootstrap().ensure());
    signUpThroughMail(*client, email, kPassword);
    core::runUntilComplete(client->auth().signOutLocally());
    return email;
  }
  std::unique_ptr<Device> device(const std::string& name, const std::string& email,
                                 std::shared_ptr<cloud::e2ee::LibraryDataKey> dataKey = nullptr) {
    auto d = std::make_unique<Device>(home->root() / name, dataKey ? dataKey : key);
    d->signIn(email);
    return d;
  }
  std::string server(const std::string& sql) { return admin.must(sql).rows.at(0).at(0); }
  std::string sealed(const std::string& plain) { return cloud::sealFieldValue(key->key(), plain); }
  std::vector<std::string> logWith(const std::string& needle) {
    std::vector<std::string> out;
    std::istringstream in(diagnostics::inMemoryLogTail(1'000'000));
    for (std::string line; std::getline(in, line);)
      if (line.find(needle) != std::string::npos) out.push_back(line);
    return out;
  }

  Db admin{"postgres"};
  Http http;
  core::TempHome* home = nullptr;
  std::shared_ptr<cloud::e2ee::LibraryDataKey> key;
};

TEST_F(DeviceSync, ARemovedDeviceIsSignedOutRemotelyUntilItsNextHeartbeatRegistersItAgain) {
  const auto email = account("ann@example.com");
  auto laptop = device("laptop", email);
  auto desk = device("desk", email);

  // A fresh sign-in never reports a removal, even with no row on the server.
  EXPECT_FALSE(core::runUntilComplete(laptop->registry->checkDeregistered(*laptop->client, laptop->user)));
  ASSERT_EQ(laptop->heartbeat(), DeviceRegistrationOutcome::ok);
  ASSERT_EQ(desk->heartbeat(SyncDirection::receiveOnly), DeviceRegistrationOutcome::ok);
  const auto laptopId = laptop->meta("device_id");
  EXPECT_TRUE(std::regex_match(laptopId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(core::runUntilComplete(laptop->registry->deviceId()), laptopId);
  EXPECT_EQ(laptop->meta("device_roster_registered_id"), laptopId);
  EXPECT_EQ(laptop->meta("device_roster_registered_user"), laptop->user);
  EXPECT_EQ(server("select platform || ' ' || app_version || ' ' || sync_direction || ' ' || e2ee_wrap_support "
                   "from user_devices where device_id = '" + laptopId + "'"),
            "linux 9.1.0 bidirectional 1");

  // The desk watches the roster; the laptop's next heartbeat reaches it through the realtime feed.
  cloud::DeviceRosterWatch watch(desk->client, desk->user);
  core::runUntilComplete(watch.start());
  ASSERT_EQ(watch.roster().state().size(), 2u);
  admin.must("update user_devices set last_seen_at = now() - interval '1 day' where device_id = '" + laptopId + "'");
  ASSERT_EQ(laptop->heartbeat(), DeviceRegistrationOutcome::ok);
  // (The administrator's own update is announced too; the roster is read again after each change.)
  const auto laptopFirst = [&] { return watch.roster().state().front().deviceId == laptopId; };  // newest first
  // Up to 30 s: at the start of a full run on a loaded machine the feed took longer than 5 s.
  for (int i = 0; i < 3000 && !laptopFirst(); ++i) core::runUntilComplete(core::sleepFor(std::chrono::milliseconds(10)));
  EXPECT_TRUE(laptopFirst());
  EXPECT_GE(watch.emissions(), 2);

  // The desk removes the laptop: its next heartbeat writes nothing and reports the removal.
  core::runUntilComplete(cloud::removeUserDevice(*desk->client, laptopId, desk->user));
  EXPECT_EQ(laptop->heartbeat(), DeviceRegistrationOutcome::deregistered);
  laptop->registration.apply(DeviceRegistrationOutcome::deregistered);
  EXPECT_TRUE(laptop->registration.signedOutRemotely.state());
  EXPECT_EQ(server("select count(*) from user_devices where device_id = '" + laptopId + "'"), "0");
  EXPECT_EQ(laptop->meta("device_roster_registered_id"), "");
  EXPECT_EQ(logWith("deregistered_remotely").size(), 1u);

  // "Use this device again": the next heartbeat registers it and clears the flag.
  EXPECT_EQ(core::runUntilComplete(laptop->control->reregisterDevice()), DeviceRegistrationOutcome::ok);
  EXPECT_FALSE(laptop->registration.signedOutRemotely.state());
  EXPECT_EQ(server("select count(*) from user_devices where device_id = '" + laptopId + "'"), "1");

  // The sync entry's own check runs at every cycle: a registered device is not signed out, and a
  // removal while the program runs is found at the next cycle, as often as it happens.
  EXPECT_FALSE(core::runUntilComplete(laptop->control->checkRemoteSignOut()));
  for (int removal = 0; removal < 2; ++removal) {
    core::runUntilComplete(cloud::removeUserDevice(*desk->client, laptopId, desk->user));
    EXPECT_TRUE(core::runUntilComplete(laptop->control->checkRemoteSignOut())) << removal;
    EXPECT_TRUE(laptop->registration.signedOutRemotely.state());
    EXPECT_TRUE(core::runUntilComplete(laptop->control->checkRemoteSignOut())) << "it stays signed out";
    EXPECT_EQ(core::runUntilComplete(laptop->control->reregisterDevice()), DeviceRegistrationOutcome::ok);
    EXPECT_FALSE(core::runUntilComplete(laptop->control->checkRemoteSignOut()));
  }

  // Registration memory of another user: no removal is reported, the device registers anew.
  laptop->sql("UPDATE app_meta SET value = 'someone-else' WHERE key = 'device_roster_registered_user'");
  EXPECT_FALSE(core::runUntilComplete(laptop->registry->checkDeregistered(*laptop->client, laptop->user)));
}

TEST_F(DeviceSync, ABackendWithoutTheWrapSupportColumnCostsOneRefusedUpsert) {
  const auto email = account("ben@example.com");
  auto laptop = device("laptop", email);
  auto variant = [&](const std::string& file) {
    std::ifstream in(std::string(QZV_BACKEND_DIR) + "/variants/" + file);
    std::stringstream sql;
    sql << in.rdbuf();
    admin.script(sql.str());
    // The gateway reloads its schema cache a moment after the change commits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  variant("no_device_wrap_support.sql");
  EXPECT_EQ(laptop->heartbeat(), DeviceRegistrationOutcome::ok);
  EXPECT_TRUE(cloud::deviceWrapSupportAbsent());
  EXPECT_EQ(laptop->heartbeat(), DeviceRegistrationOutcome::ok);
  EXPECT_EQ(logWith("e2ee_wrap_support column absent").size(), 1u);
  EXPECT_EQ(server("select count(*) from user_devices"), "1");
  variant("no_device_wrap_support.undo.sql");
}

TEST_F(DeviceSync, TheNinePlanRowsAndTheSenderCheckOverTheRoster) {
  using E = ReceiveOnlyEffect;
  using V = OtherSenderVerdict;
  struct Row {
    E effect;
    V sender;
    cloud::ReceiveOnlyPlan plan;
  };
  const std::vector<Row> rows{
      {E::undecided, V::present, {false, true, E::active, false, false}},
      {E::undecided, V::absent, {true, false, E::paused, false, false}},
      {E::undecided, V::unknown, {false, false, std::nullopt, false, false}},
      {E::active, V::present, {false, true, std::nullopt, false, false}},
      {E::active, V::absent, {false, true, std::nullopt, false, true}},
      {E::active, V::unknown, {false, false, std::nullopt, false, false}},
      {E::paused, V::present, {true, false, std::nullopt, true, false}},
      {E::paused, V::absent, {true, false, std::nullopt, false, false}},
      {E::paused, V::unknown, {true, false, std::nullopt, false, false}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(cloud::receiveOnlyPlanTable(row.effect, row.sender), row.plan)
        << core::enumName(row.effect) << " " << static_cast<int>(row.sender);

  const auto email = account("cat@example.com");
  auto sender = device("sender", email);
  auto mirror = device("mirror", email);
  auto senderVerdict = [&] { return core::runUntilComplete(mirror->control->checkReceiveOnlySender(mirror->user)); };
  ASSERT_EQ(mirror->heartbeat(SyncDirection::receiveOnly), DeviceRegistrationOutcome::ok);
  EXPECT_EQ(senderVerdict(), V::absent);  // its own row never counts
  ASSERT_EQ(sender->heartbeat(), DeviceRegistrationOutcome::ok);
  EXPECT_EQ(senderVerdict(), V::present);
  admin.must("update user_devices set last_seen_at = now() - interval '31 days' where sync_direction = 'bidirectional'");
  EXPECT_EQ(senderVerdict(), V::absent);
  ASSERT_EQ(sender->heartbeat(SyncDirection::receiveOnly), DeviceRegistrationOutcome::ok);
  EXPECT_EQ(senderVerdict(), V::absent);  // another receive-only device is no sender

  // An undecided receive-only device without a sender becomes paused and pushes; with the sender
  // back, the paused device pushes and hands over.
  mirror->receiveOnly(E::undecided);
  auto plan = core::runUntilComplete(mirror->control->planDirection(mirror->user, true));
  EXPECT_TRUE(plan.push);
  EXPECT_EQ(mirror->meta("receive_only_effect:" + mirror->user), "paused");
  EXPECT_EQ(mirror->state.state().receiveOnlyEffect, E::paused);
  ASSERT_EQ(sender->heartbeat(), DeviceRegistrationOutcome::ok);
  plan = core::runUntilComplete(mirror->control->planDirection(mirror->user, true));
  EXPECT_TRUE(plan.push && plan.handover);
  core::runUntilComplete(mirror->control->handOverReceiveOnly(mirror->user));
  EXPECT_EQ(mirror->meta("receive_only_effect:" + mirror->user), "active");

  // A bidirectional device pushes without reading the roster.
  mirror->client.reset();
  mirror->state.update([](settings::SyncState s) {
    s.direction = SyncDirection::bidirectional;
    return s;
  });
  EXPECT_EQ(core::runUntilComplete(mirror->control->planDirection("anyone", true)), cloud::ReceiveOnlyPlan{});
}

TEST_F(DeviceSync, AResetUndoesASongEditDropsANewTagAndKeepsAnotherAccountsOutboxRows) {
  const auto email = account("dan@example.com");
  auto sender = device("sender", email);
  auto mirror = device("mirror", email);
  ASSERT_EQ(sender->heartbeat(), DeviceRegistrationOutcome::ok);
  ASSERT_EQ(mirror->heartbeat(SyncDirection::receiveOnly), DeviceRegistrationOutcome::ok);
  const std::string odd = "t,odd)\"quote";  // the REST list filter must quote it
  admin.must("insert into songs (id, title, owner_id) values ('s1', $1, $2)", {sealed("Jolene"), mirror->user});
  admin.must("insert into tags (id, name, owner_id) values ($1, $2, $3)", {odd, sealed("Country"), mirror->user});

  // Another account wrote a row here before this one signed in: it is carried over untouched.
  mirror->entry("genres", "g-other", "insert");
  mirror->sql("INSERT INTO app_meta (key, value) VALUES ('outbox_owners', '[{\"from\":0,\"account\":\"someone-else\"}]')");
  core::runUntilComplete(cloud::recordOutboxAccount(*mirror->db, mirror->user));
  mirror->sql("INSERT INTO songs (id, title, sync_status) VALUES ('s1', 'Jolene', 'synced')");
  mirror->sql("INSERT INTO tags (id, name, sync_status) VALUES (?, 'Country', 'synced')", {SqlValue(odd)});
  // Offline on the receive-only device: a new tag, then the song's title, then the odd tag.
  mirror->sql("INSERT INTO tags (id, name, sync_status) VALUES ('t-new', 'Gig', 'pending')");
  mirror->entry("tags", "t-new", "insert");
  mirror->sql("UPDATE songs SET title = 'Jolene (demo)', sync_status = 'pending' WHERE id = 's1'");
  mirror->entry("songs", "s1", "update");
  mirror->sql("UPDATE tags SET name = 'Folk', sync_status = 'pending' WHERE id = ?", {SqlValue(odd)});
  mirror->entry("tags", odd, "update");
  mirror->receiveOnly(ReceiveOnlyEffect::active);

  // Without the data key nothing is applied: the reset waits.
  auto locked = mirror->key;
  mirror->key.reset();
  EXPECT_EQ(core::runUntilComplete(mirror->control->receiveOnlyReset(cloud::ReceiveOnlyResetOccasion::explicitReset, {})), 0);
  EXPECT_TRUE(mirror->resetDeferred.state());
  EXPECT_EQ(mirror->value("SELECT COUNT(*) FROM sync_change_logs"), "4");
  EXPECT_EQ(mirror->value("SELECT title FROM songs WHERE id = 's1'"), "Jolene (demo)");
  EXPECT_EQ(logWith("receive_only reset deferred").size(), 1u);

  mirror->key = locked;
  EXPECT_EQ(core::runUntilComplete(mirror->control->receiveOnlyReset(cloud::ReceiveOnlyResetOccasion::explicitReset, {})), 3);
  EXPECT_FALSE(mirror->resetDeferred.state());
  EXPECT_EQ(mirror->value("SELECT title FROM songs WHERE id = 's1'"), "Jolene");
  EXPECT_EQ(mirror->value("SELECT name FROM tags WHERE id = 't,odd)\"quote'"), "Country");
  EXPECT_EQ(mirror->value("SELECT COUNT(*) FROM tags WHERE id = 't-new'"), "0");
  EXPECT_EQ(mirror->value("SELECT group_concat(record_id) FROM sync_change_logs"), "g-other");
  EXPECT_EQ(logWith("receive_only outbox purge").size(), 1u);
  const auto purge = logWith("receive-only device reset its temporary changes");
  ASSERT_EQ(purge.size(), 1u);
  EXPECT_NE(purge[0].find("tags,songs"), std::string::npos) << purge[0];
  EXPECT_EQ(logWith("receive_only reset carries over").size(), 2u);
  EXPECT_EQ(mirror->resetNotice.state().removed, 3);
}

TEST_F(DeviceSync, ABulkChangeWithoutIdsReadsItsTableWholeAndAFlipResetKeepsLocalRows) {
  const auto email = account("eve@example.com");
  auto sender = device("sender", email);
  auto mirror = device("mirror", email);
  ASSERT_EQ(sender->heartbeat(), DeviceRegistrationOutcome::ok);
  admin.must("insert into tags (id, name, owner_id) values ('t1', $1, $2)", {sealed("Live"), mirror->user});
  mirror->sql("INSERT INTO tags (id, name, sync_status) VALUES ('t1', 'Studio', 'pending')");
  mirror->entry("tags", "__bulk__", "update", "{}");
  mirror->sql("INSERT INTO tags (id, name, sync_status) VALUES ('t-new', 'Gig', 'pending')");
  mirror->entry("tags", "t-new", "insert");

  // Switching to receive-only while another device sends resets at once, without dropping rows.
  const auto removed = core::runUntilComplete(mirror->control->setSyncDirection(SyncDirection::receiveOnly));
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(mirror->meta("sync_direction"), "receive_only");
  EXPECT_EQ(mirror->meta("receive_only_effect:" + mirror->user), "active");
  EXPECT_EQ(mirror->value("SELECT name FROM tags WHERE id = 't1'"), "Live");
  EXPECT_EQ(mirror->value("SELECT COUNT(*) FROM tags WHERE id = 't-new'"), "1");
  EXPECT_EQ(mirror->value("SELECT COUNT(*) FROM sync_change_logs"), "0");
  EXPECT_EQ(mirror->resetNotice.state().sequence, 0);  // the flip announces nothing

  // Leaving receive-only in force asks for a sync at once.
  core::runUntilComplete(mirror->control->setSyncDirection(SyncDirection::bidirectional));
  EXPECT_EQ(mirror->manualSyncs, 1);
}


TEST_F(DeviceSync, ALocalSongSurvivesTheResetAndTheBaselineAsksForItOnceWithoutASender) {
  const auto email = account("fay@example.com");
  auto mirror = device("mirror", email);
  ASSERT_EQ(mirror->heartbeat(SyncDirection::receiveOnly), DeviceRegistrationOutcome::ok);
  mirror->sql("INSERT INTO songs (id, title, sync_status) VALUES ('s-local', 'Sketch', 'pending')");
  mirror->entry("songs", "s-local", "insert");
  mirror->sql("INSERT INTO app_meta (key, value) VALUES ('post_restore_outbox_reconcile_pending', '1')");
  mirror->receiveOnly(ReceiveOnlyEffect::active);
  core::runUntilComplete(mirror->control->applyReceiveOnlyEffect(mirror->user, ReceiveOnlyEffect::active));

  // No other device sends: the active device resets, and with its outbox empty it pauses.
  const auto plan = core::runUntilComplete(mirror->control->planDirection(mirror->user, false));
  EXPECT_TRUE(plan.reset && plan.closing && !plan.push);
  EXPECT_EQ(mirror->value("SELECT COUNT(*) FROM songs WHERE id = 's-local'"), "1");  // songs are never dropped
  EXPECT_EQ(mirror->value("SELECT COUNT(*) FROM sync_change_logs"), "0");
  EXPECT_EQ(mirror->meta("receive_only_effect:" + mirror->user), "paused");
  EXPECT_EQ(mirror->meta("post_restore_outbox_reconcile_pending"), "0");
  ASSERT_EQ(mirror->control->postRestoreCandidates().size(), 1u);
  EXPECT_EQ(mirror->control->postRestoreCandidates()[0], std::make_pair(std::string("s-local"), std::string("songs")));
  // The baseline that followed asked the server for the stranded song and found nothing.
  EXPECT_EQ(mirror->meta("receive_only_baseline_v2"), "1");
  const auto baseline = logWith("receive_only stranded baseline");
  ASSERT_EQ(baseline.size(), 1u);
  EXPECT_NE(baseline[0].find("stranded=1 fetched_rows=0"), std::string::npos) << baseline[0];
  EXPECT_EQ(logWith("receive-only baseline: stranded rows re-fetched").size(), 1u);
  // Once done, it runs again only after a reset that removed something.
  mirror->receiveOnly(ReceiveOnlyEffect::active);
  EXPECT_EQ(core::runUntilComplete(mirror->control->receiveOnlyBaseline(false)), 0);
  EXPECT_EQ(logWith("receive_only stranded baseline").size(), 1u);
  core::runUntilComplete(mirror->control->receiveOnlyBaseline(true));
  EXPECT_EQ(logWith("receive_only stranded baseline").size(), 2u);
  EXPECT_EQ(logWith("receive-only baseline: stranded rows re-fetched").size(), 1u);
}

// The songs a restore arms are the ones the engine's reconcile after the next pull takes: a local
// insert that the pull brought back as a synced twin goes, and the armed list with it.
TEST_F(DeviceSync, TheSongsARestoreArmsReachTheEnginesReconcile) {
  const auto email = account("gus@example.com");
  auto mirror = device("mirror", email);
  mirror->sql("INSERT INTO songs (id, title, chordpro_text, sync_status) VALUES ('s-local', 'Sketch', 'la', 'pending')");
  mirror->entry("songs", "s-local", "insert");
  mirror->sql("INSERT INTO app_meta (key, value) VALUES ('post_restore_outbox_reconcile_pending', '1')");
  core::runUntilComplete(mirror->control->postRestoreReconcile());
  ASSERT_EQ(mirror->cycle.postRestoreCandidates().size(), 1u);

  mirror->sql("INSERT INTO songs (id, title, chordpro_text, sync_status) VALUES ('s-twin', 'Sketch', 'la', 'synced')");
  cloud::FolderSyncEngineHost host(home->root(), home->root());
  library::SongStoragePurge purge;
  cloud::SyncEngine engine(*mirror->db, programTables(), [&] { return mirror->client; }, library::testing::noDataKey(),
                           {mirror->cycle, host, purge});
  std::set<std::string> touched;
  core::runUntilComplete(engine.reconcileSongsAfterRestore(&touched));
  EXPECT_EQ(mirror->value("SELECT COUNT(*) FROM songs WHERE id = 's-local'"), "0");
  EXPECT_EQ(mirror->value("SELECT COUNT(*) FROM songs WHERE id = 's-twin'"), "1");
  EXPECT_EQ(touched, std::set<std::string>{"songs"});
  EXPECT_TRUE(mirror->cycle.postRestoreCandidates().empty());
}

}  // namespace
}  // namespace qzv::backend::testing
