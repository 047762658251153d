// Tests of the set-list rows' owner test, of the entries a pushed reorder marks synced and of a
// band's restore sent again without archived_at.
#include <gtest/gtest.h>

#include "cloud/backend/backend_errors.h"
#include "setlists/bands_sync.h"
#include "setlists/setlists_sync.h"
#include "database/test_library.h"

namespace qzv::setlists {
namespace {

using database::Connection;

class SetlistsSyncTest : public database::TempLibraryTest {
 protected:
  void sql(const std::string& text) {
    core::runUntilComplete(db_->run([&](Connection& c) { c.exec(text); }));
  }
  std::optional<std::string> foreign(const std::string& table, core::Json row) {
    return core::runUntilComplete(
        db_->run([&](Connection& c) { return setlistForeignOwnerOn(c, table, row, "me"); }));
  }
};

TEST_F(SetlistsSyncTest, ASetlistRowIsAnothersUnlessItsSetlistOrBandIsMine) {
  sql("INSERT INTO bands (id, name, owner_id) VALUES ('b-mine', 'Mine', 'me'), ('b-other', 'Theirs', 'bob');"
      "INSERT INTO band_account_memberships (id, band_id, user_id, status, role) VALUES ('m', 'b-member', 'me', 'active', 'member');"
      "INSERT INTO bands (id, name, owner_id) VALUES ('b-member', 'Joined', 'carl');"
      "INSERT INTO setlists (id, title, owner_id) VALUES ('l-own', 'A', 'me'), ('l-bob', 'B', 'bob');"
      "INSERT INTO setlists (id, title, owner_id, band_id) VALUES ('l-band', 'C', 'bob', 'b-member'), "
      "('l-band-other', 'D', 'bob', 'b-other');");
  EXPECT_EQ(foreign("setlists", core::Json{{"id", "l-own"}, {"owner_id", "me"}}), std::nullopt);
  EXPECT_EQ(foreign("setlist_songs", core::Json{{"id", "e"}, {"setlist_id", "l-bob"}}), "bob");
  EXPECT_EQ(foreign("setlist_songs", core::Json{{"id", "e"}, {"setlist_id", "l-band"}, {"owner_id", "bob"}}), std::nullopt);
  EXPECT_EQ(foreign("setlist_sticky_notes", core::Json{{"id", "n"}, {"setlist_id", "l-band-other"}}), "bob");
  EXPECT_EQ(foreign("songs", core::Json{{"id", "s"}, {"owner_id", "bob"}}), std::nullopt);
  EXPECT_EQ(pickForeignOwner(false, std::nullopt, std::nullopt, "me"), std::nullopt);
  EXPECT_EQ(pickForeignOwner(false, "me", "bob", "me"), "bob");
}

TEST_F(SetlistsSyncTest, APushedReorderLeavesEntriesWithTheirOwnPushPending) {
  sql("INSERT INTO setlists (id, title) VALUES ('l1', 'L');"
      "INSERT INTO setlist_songs (id, setlist_id, song_id, position, sync_status) VALUES ('a', 'l1', 's', 0, 'pending'), "
      "('b', 'l1', 's', 1, 'pending'), ('c', 'l1', 's', 2, 'pending');"
      "INSERT INTO sync_change_logs (table_name, record_id, operation, payload, mutation_id) VALUES "
      "('setlist_songs', 'b', 'update', '{}', 'm');");
  const auto left = core::runUntilComplete(
      db_->run([](Connection& c) { return markReorderedEntriesSyncedOn(c, {"c", "a", "b"}, "l1"); }));
  EXPECT_EQ(left, (std::set<std::string>{"b"}));
  EXPECT_EQ(core::runUntilComplete(db_->run([](Connection& c) {
              return c.queryValue("SELECT group_concat(id || ':' || sync_status, ',') FROM (SELECT * FROM setlist_songs "
                                  "ORDER BY id)")
                  ->text();
            })),
            "a:synced,b:pending,c:synced");
}

TEST(BandsSync, ARestoreGoesAgainWithoutArchivedAtOnlyForThatRefusal) {
  const auto error = [](std::string code, std::string message) {
    return std::make_exception_ptr(cloud::PostgrestException(std::move(message), std::move(code), std::nullopt, std::nullopt, 400));
  };
  const auto noColumn = error("42703", "column \"archived_at\" of relation \"bands\" does not exist");
  const core::Json restore{{"deleted_at", nullptr}, {"archived_at", nullptr}};
  struct Case {
    const char* what;
    std::string table;
    core::Json fields;
    std::exception_ptr error;
    std::optional<core::Json> resent;
  };
  const Case cases[] = {
      {"a restore", "bands", restore, noColumn, core::Json{{"deleted_at", nullptr}}},
      {"only archived_at: nothing left", "bands", core::Json{{"archived_at", nullptr}}, noColumn, core::Json::object()},
      {"an archive is not a restore", "bands", core::Json{{"archived_at", "2026-01-01T00:00:00Z"}}, noColumn, std::nullopt},
      {"another table", "setlists", restore, noColumn, std::nullopt},
      {"another column missing", "bands", restore, error("42703", "column \"color\" does not exist"), std::nullopt},
      {"another code", "bands", restore, error("23505", "archived_at"), std::nullopt},
      {"not a backend error", "bands", restore, std::make_exception_ptr(std::runtime_error("42703 archived_at")),
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(retryWithoutArchivedAt(c.table, c.fields, c.error), c.resent) << c.what;
}

}  // namespace
}  // namespace qzv::setlists
