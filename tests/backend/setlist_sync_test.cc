// A set list's entries on two devices of one account against the stand-in: entries removed and
// added again, moved afterwards, and added at one position by both devices, end in one order on
// both devices with every row synced and nothing left failing.
#include <gtest/gtest.h>

#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/library_data_key.h"
#include "cloud/engine/sync_engine.h"
#include "cluster.h"
#include "core/container.h"
#include "core/preference_store.h"
#include "core/task.h"
#include "core/temp_home.h"
#include "core/uuid.h"
#include "database/change_log.h"
#include "database/library_database.h"
#include "database/schema_upgrade.h"
#include "http.h"
#include "library/testing/sync_engine_links.h"
#include "program_tables.h"
#include "setlists/setlist_dao.h"

namespace qzv::backend::testing {
namespace {

using database::Connection;
using database::DateTime;
using database::SqlValue;

// One device: its library and its engine; both share the account's client and data key.
struct SetlistDevice {
  SetlistDevice(const std::filesystem::path& file, std::function<std::shared_ptr<cloud::BackendClient>()> client,
                std::shared_ptr<cloud::e2ee::LibraryDataKey> key)
      : db(std::make_shared<database::LibraryDatabase>(
            [file] { return database::openDatabaseFile(file, &database::runSchemaStep); })),
        links(file.parent_path()),
        engine(std::make_unique<cloud::SyncEngine>(*db, programTables(), std::move(client), [key] { return key; },
                                                   links.links())) {}
  ~SetlistDevice() { core::runUntilComplete(db->close()); }

  // A push and a pull, as one cycle; gives the errors of both.
  std::vector<std::string> sync() {
    std::vector<std::string> errors;
    std::set<std::string> touched;
    core::runUntilComplete(engine->pushOutbox(errors, {}, touched));
    core::runUntilComplete(engine->pullAllTables(errors));
    return errors;
  }
  template <class F>
  auto write(F body) {
    return core::runUntilComplete(db->transaction([&](Connection& c) { return body(c); }));
  }
  // The set list's live entries as song ids in their order.
  std::vector<std::string> order(const std::string& setlist) {
    return write([&](Connection& c) {
      std::vector<std::string> out;
      for (const auto& e : setlists::setlistSongRowsOn(c, setlist)) out.push_back(e.songId);
      return out;
    });
  }
  // Appends an entry for the song, as adding a song to a set list does; gives its id.
  std::string add(const std::string& setlist, const std::string& song) {
    return write([&](Connection& c) {
      database::SetlistSongsCompanion v;
      v.id = core::newUuid();
      v.setlistId = setlist;
      v.songId = song;
      v.position = setlists::nextSetlistPositionOn(c, setlist);
      v.createdAt = DateTime::now();
      v.updatedAt = DateTime::now();
      setlists::insertSetlistSongRowOn(c, v);
      return *v.id.value();
    });
  }
  void remove(const std::string& entry) {
    write([&](Connection& c) { setlists::deleteSetlistSongRowOn(c, entry, DateTime::now()); });
  }
  std::int64_t count(const std::string& sql) {
    return write([&](Connection& c) { return c.queryValue(sql)->integer(); });
  }

  std::shared_ptr<database::LibraryDatabase> db;
  library::testing::SyncEngineLinks links;
  std::unique_ptr<cloud::SyncEngine> engine;
};

class SetlistSync : public ::testing::Test {
 protected:
  void SetUp() override {
    admin.must("truncate public.songs, public.setlists, public.setlist_songs, auth.users, auth.mail_sink cascade");
    home = &core::installTempHome();
    auto setup = std::make_shared<cloud::BackendSetup>();
    setup->config = cloud::BackendConfig{Cluster::gatewayUrl, Cluster::publishableKey};
    setup->preferences = core::PreferenceStore::open(home->root() / "prefs.json");
    core::Container::global().override(setup);
    client = core::runUntilComplete(cloud::backendBootstrap().ensure());
    signUpThroughMail(*client, "sets@example.com", "Secret-1a");
    key = std::make_shared<cloud::e2ee::LibraryDataKey>(cloud::e2ee::SecretKey(cloud::e2ee::randomBytes(32)));
    std::filesystem::create_directories(home->root() / "a");
    std::filesystem::create_directories(home->root() / "b");
    a = std::make_unique<SetlistDevice>(home->root() / "a" / "library.db", [this] { return client; }, key);
    b = std::make_unique<SetlistDevice>(home->root() / "b" / "library.db", [this] { return client; }, key);
    // Device a makes the songs and the set list with an entry for each; b takes them in.
    a->write([](Connection& c) {
      for (const char* song : {"s1", "s2", "s3", "s4"}) {
        c.execute("INSERT INTO songs (id, title, sync_status) VALUES (?, ?, 'pending')",
                  {SqlValue(song), SqlValue(std::string("Song ") + song)});
        database::ChangeLogDao::recordChangeOn(c, {"songs", song, "insert", "{}", std::nullopt, "user"});
      }
      database::SetlistsCompanion list;
      list.id = std::string("gig");
      list.title = std::string("Gig");
      list.createdAt = DateTime::now();
      list.updatedAt = DateTime::now();
      setlists::insertSetlistRowOn(c, list);
      return 0;
    });
    for (const char* song : {"s1", "s2", "s3"}) first.push_back(a->add("gig", song));
    ASSERT_EQ(a->sync(), std::vector<std::string>{});
    ASSERT_EQ(b->sync(), std::vector<std::string>{});
    ASSERT_EQ(b->order("gig"), (std::vector<std::string>{"s1", "s2", "s3"}));
  }
  void TearDown() override {
    a.reset();
    b.reset();
    core::drainMainLoop();
  }
  std::string server(const std::string& sql) { return admin.must(sql).rows.at(0).at(0); }
  // Every device holds the order, with nothing unsynced, and the server the same live entries.
  void expectEverywhere(const std::vector<std::string>& songs) {
    for (auto* device : {a.get(), b.get()}) {
      EXPECT_EQ(device->order("gig"), songs);
      EXPECT_EQ(device->count("SELECT COUNT(*) FROM setlist_songs WHERE sync_status != 'synced'"), 0);
      EXPECT_EQ(device->count("SELECT COUNT(*) FROM sync_change_logs WHERE synced_at IS NULL"), 0);
      EXPECT_EQ(device->count("SELECT COUNT(*) FROM sync_dead_letter"), 0);
    }
    EXPECT_EQ(server("select count(*) from setlist_songs where setlist_id = 'gig' and deleted_at is null"),
              std::to_string(songs.size()));
  }

  Db admin{"postgres"};
  Http http;
  core::TempHome* home = nullptr;
  std::shared_ptr<cloud::BackendClient> client;
  std::shared_ptr<cloud::e2ee::LibraryDataKey> key;
  std::unique_ptr<SetlistDevice> a, b;
  std::vector<std::string> first;  // the entries of s1, s2 and s3 made in SetUp
};

// Removing every entry and adding the same songs again makes new rows at the positions the removed
// ones held: they go up at once, and a move of them afterwards too.
TEST_F(SetlistSync, EntriesRemovedAndAddedAgainReachTheOtherDevice) {
  for (const auto& entry : first) a->remove(entry);
  std::vector<std::string> again;
  for (const char* song : {"s1", "s2", "s3"}) again.push_back(a->add("gig", song));
  EXPECT_EQ(a->sync(), std::vector<std::string>{});
  EXPECT_EQ(b->sync(), std::vector<std::string>{});
  expectEverywhere({"s1", "s2", "s3"});

  // One removed and added again, then the list reordered.
  a->remove(again[1]);
  const std::string back = a->add("gig", "s2");
  a->write([&](Connection& c) {
    setlists::reorderSetlistEntriesOn(c, "gig", {back, again[0], again[2]}, DateTime::now());
    return 0;
  });
  EXPECT_EQ(a->sync(), std::vector<std::string>{});
  EXPECT_EQ(b->sync(), std::vector<std::string>{});
  expectEverywhere({"s2", "s1", "s3"});
}

// Both devices add an entry at the same place before either syncs: the second to push moves its
// entry after the first one's, and both end with the same order.
TEST_F(SetlistSync, EntriesAddedAtOnePlaceOnBothDevicesEndInOneOrder) {
  a->add("gig", "s4");
  b->add("gig", "s1");
  EXPECT_EQ(a->sync(), std::vector<std::string>{});
  EXPECT_EQ(b->sync(), std::vector<std::string>{});
  EXPECT_EQ(a->sync(), std::vector<std::string>{});
  expectEverywhere({"s1", "s2", "s3", "s4", "s1"});
}

}  // namespace
}  // namespace qzv::backend::testing
