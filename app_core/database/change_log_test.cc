#include "database/change_log.h"

#include <gtest/gtest.h>

#include "database/test_library.h"

#include <nlohmann/json.hpp>

#include "core/task.h"
#include "core/temp_home.h"
#include "database/schema_upgrade.h"
#include "database/writes.h"

namespace qzv::database {
namespace {

namespace fs = std::filesystem;

class ChangeLogTest : public TempLibraryTest {
 protected:
  std::int64_t count(const std::string& sql) {
    return core::runUntilComplete(db_->run([sql](Connection& c) { return c.queryValue(sql)->integer(); }));
  }

};

core::Task<void> insertTag(LibraryDatabase& db, std::string id, FieldNames fields) {
  co_await db.changeLog().loggedWrite(
      "tags", id, "insert", idPayload(id),
      [id](Connection& c) { c.execute("INSERT INTO tags (id, name) VALUES (?, 'Live')", {SqlValue(id)}); },
      std::move(fields));
}

TEST_F(ChangeLogTest, TheWriteAndItsOutboxRowCommitTogether) {
  core::runUntilComplete(insertTag(*db_, "t1", {"title", "artist"}));
  core::runUntilComplete(insertTag(*db_, "t2", {}));
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].targetTable, "tags");
  EXPECT_EQ(rows[0].recordId, "t1");
  EXPECT_EQ(rows[0].operation, "insert");
  EXPECT_EQ(rows[0].payload, R"({"id":"t1"})");
  EXPECT_EQ(rows[0].changedFields, R"(["artist","title"])");
  EXPECT_EQ(rows[0].origin, "user");
  EXPECT_EQ(rows[0].attempts, 0);
  EXPECT_EQ(rows[0].syncedAt, std::nullopt);
  EXPECT_EQ(rows[1].changedFields, std::nullopt);  // an empty set is NULL, not "[]"
  ASSERT_TRUE(rows[0].mutationId && rows[1].mutationId);
  EXPECT_EQ(rows[0].mutationId->size(), 36u);
  EXPECT_NE(rows[0].mutationId, rows[1].mutationId);

  // A failing table write leaves no outbox row; a failing outbox insert undoes the table write.
  EXPECT_THROW(core::runUntilComplete(insertTag(*db_, "t1", {})), SqliteException);  // duplicate id
  EXPECT_EQ(outbox().size(), 2u);
  EXPECT_THROW(core::runUntilComplete(db_->changeLog().loggedWrite(
                   "tags", "t3", "insert", "{}",
                   [](Connection& c) {
                     c.execute("INSERT INTO tags (id, name) VALUES ('t3', 'x')");
                     // The outbox insert will fail: its mutation id column is made to refuse it.
                     c.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON sync_change_logs BEGIN SELECT RAISE(ABORT, 'no'); END");
                   })),
               SqliteException);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE id = 't3'"), 0);
}

TEST_F(ChangeLogTest, AWriteThatMatchesNothingQueuesNothing) {
  const auto changed = core::runUntilComplete(db_->changeLog().loggedWrite(
      "tags", "missing", "update", R"({"id":"missing","name":"x"})",
      [](Connection& c) { return c.execute("UPDATE tags SET name = 'x' WHERE id = 'missing'"); }));
  EXPECT_EQ(changed, 0);
  EXPECT_TRUE(outbox().empty());
}

TEST_F(ChangeLogTest, SongPayload) {
  SongsCompanion v;
  v.id = std::string("s1");
  v.chordproText = std::string("[C]la");
  EXPECT_EQ(songChangePayload(v), R"({"id":"s1","chordpro_text":"[C]la"})");  // no invented capo

  SongsCompanion w;
  w.title = std::nullopt;
  w.archivedAt = DateTime::fromMicros(1'700'000'000'120'000);
  w.contentModifiedAt = DateTime::fromMicros(1'700'000'000'000'005);
  w.updatedAt = DateTime::fromMicros(0);  // never in the payload
  auto j = nlohmann::json::parse(songChangePayload(w));
  EXPECT_TRUE(j["title"].is_null());
  EXPECT_FALSE(j.contains("updated_at"));
  EXPECT_EQ(j["content_modified_at"], "2023-11-14T22:13:20.000005Z");
  const std::string archived = j["archived_at"];
  EXPECT_EQ(archived.back(), '0');  // local time: no zone suffix
  EXPECT_EQ(archived.substr(archived.size() - 4), ".120");

  EXPECT_EQ(changedFieldNames(R"({"id":1,"sync_status":"p","__text_base":null,"title":"t","capo":2})"),
            (FieldNames{"capo", "title"}));
}

TEST_F(ChangeLogTest, ArtistUpdate) {
  core::runUntilComplete(db_->run([](Connection& c) {
    c.exec("INSERT INTO artists (id, name, user_id) VALUES ('a1', 'Ann', 'u1')");
  }));
  ArtistsCompanion v;
  v.id = std::string("a1");
  v.name = std::string("Anna");
  ArtistsDao artists(*db_);
  EXPECT_EQ(core::runUntilComplete(artists.updateArtist(v)), 1);
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].payload, R"({"id":"a1","name":"Anna"})");
  EXPECT_EQ(rows[0].changedFields, R"(["name"])");
}

TEST(MetaDirectives, Rewrites) {
  struct Case {
    const char* text;
    std::optional<std::string> title, artist, album;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"{T: Old}\r\n[C]la", "New", {}, {}, "{T: New}\r\n[C]la"},
      {"{title: A}\n{t: B}\nx", "", {}, {}, "x"},
      {"{title: A}\nx", {}, {}, {}, "{title: A}\nx"},
      {"x", "Line\nbreak {braces}", {}, {}, "{title: Line break braces}\nx"},
      {"{title: A}\nx", {}, "Band", {}, "{title: A}\n{artist: Band}\nx"},
      {"x", {}, "Band", {}, "{artist: Band}\nx"},
      {"{title}\nx", "A", {}, {}, "{title: A}\n{title}\nx"},
      {"{title: A}\n{a: B}\nx", {}, {}, "Record", "{title: A}\n{a: B}\n{album: Record}\nx"},
  };
  for (const auto& c : cases) EXPECT_EQ(syncMetaDirectives(c.text, c.title, c.artist, c.album), c.expected) << c.text;
}

}  // namespace
}  // namespace qzv::database
