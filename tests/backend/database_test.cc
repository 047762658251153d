// The stand-in's database as the client meets it: each account reads and writes only its own
// rows, band members read the band's rows, shared chords stay untouched, a delete for good leaves
// a purge marker, constraint names are the ones the client matches on, and revisions become
// visible in the order they were drawn, so a pull by revision cursor never skips a row.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cluster.h"

namespace qzv::backend::testing {
namespace {

const std::vector<std::string> kSyncedTables = {
    "genres", "artists", "chords", "chord_fingerings", "bands", "band_account_memberships", "band_members",
    "band_keys", "tags", "songs", "dmx_fixtures", "dmx_scenes", "dmx_chases", "setlists", "setlist_songs",
    "band_songs", "band_song_prefs", "song_tags", "display_layouts", "print_layouts", "setlist_print_layouts",
    "fingering_favorites", "song_sticky_notes", "setlist_sticky_notes", "user_settings"};

class BackendDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each case starts from three accounts and no rows.
    std::string tables;
    for (const auto& t : kSyncedTables) tables += "public." + t + ", ";
    admin.must("truncate " + tables + "public.sync_purges, public.shares, auth.users cascade");
    admin.must("insert into auth.users (id, email) values ($1, 'alice@example.com'), ($2, 'bob@example.com'), "
               "($3, 'carol@example.com')",
               {kAlice, kBob, kCarol});
  }
  Db admin{"postgres"};
  Db db{"authenticator"};
};

TEST_F(BackendDatabase, EverySyncedTableIsOwnerScopedAndStamped) {
  for (const auto& t : kSyncedTables) {
    const auto r = admin.must(
        "select c.relrowsecurity, (select count(*) from pg_policies p where p.schemaname = 'public' and "
        "p.tablename = $1), (select count(*) from pg_trigger g where g.tgrelid = c.oid and not g.tgisinternal) "
        "from pg_class c where c.oid = ('public.' || $1)::regclass",
        {t});
    ASSERT_EQ(r.rows.size(), 1u) << t;
    EXPECT_EQ(r.rows[0][0], "t") << t;   // row-level security on
    // Read, insert, update, delete; memberships are read by the band and by their own account, and
    // written by the band functions only but for a member's own leave; an account also reads its
    // own line-up entries.
    const char* policies = t == "band_account_memberships" ? "3" : t == "band_members" ? "5" : "4";
    EXPECT_EQ(r.rows[0][1], policies) << t;
    // Revision stamp, purge marker, change announcements (of inserts, updates and deletes); a
    // band's owner columns are the owner's, a band copy keeps its publisher, a key wrap its band
    // and recipient, a line-up entry what only managers change, a set list and an entry the band
    // only its managers give them.
    const bool guarded = t == "bands" || t == "band_songs" || t == "band_keys" || t == "band_members" ||
                         t == "setlists" || t == "setlist_songs";
    EXPECT_EQ(r.rows[0][2], guarded ? "6" : "5") << t;
  }
}

TEST_F(BackendDatabase, AnAccountNeverReadsOrWritesAnothersRows) {
  auto own = db.as(kAlice, "insert into songs (id, title) values ('s1', 'Mine') returning owner_id");
  ASSERT_TRUE(own.ok) << own.message;
  EXPECT_EQ(own.rows[0][0], kAlice);  // the owner defaults to the signed-in account

  EXPECT_TRUE(db.as(kBob, "select id from songs").rows.empty());
  EXPECT_TRUE(db.as("", "select id from songs").rows.empty());
  EXPECT_TRUE(db.as(kBob, "update songs set title = 'Stolen' where id = 's1' returning id").rows.empty());
  EXPECT_TRUE(db.as(kBob, "delete from songs where id = 's1' returning id").rows.empty());
  EXPECT_EQ(db.as(kAlice, "select title from songs").rows.at(0).at(0), "Mine");

  // Writing a row for another owner, or taking a row over, is refused.
  const auto forged = db.as(kBob, "insert into songs (id, title, owner_id) values ('s2', 'Forged', $1)", {kAlice});
  EXPECT_EQ(forged.sqlstate, "42501");
  EXPECT_EQ(db.as(kAlice, "update songs set owner_id = $1 where id = 's1'", {kBob}).sqlstate, "42501");
  // An upsert onto another account's id neither reads nor changes it.
  const auto upsert = db.as(kBob,
                            "insert into songs (id, title) values ('s1', 'Over') on conflict (id) do update "
                            "set title = excluded.title");
  EXPECT_EQ(upsert.sqlstate, "42501");
  EXPECT_EQ(db.as(kAlice, "select title from songs").rows.at(0).at(0), "Mine");

  // The account's own device rows and purge markers, likewise.
  ASSERT_TRUE(db.as(kAlice, "insert into user_devices (device_id) values ('d1')").ok);
  EXPECT_TRUE(db.as(kBob, "select device_id from user_devices").rows.empty());
  EXPECT_EQ(db.as(kBob, "insert into user_devices (user_id, device_id) values ($1, 'd2')", {kAlice}).sqlstate,
            "42501");
  EXPECT_EQ(db.as(kBob, "insert into sync_purges (table_name, record_id, owner_id, sync_rev) values ('songs', 'x', "
                        "$1, 1)",
                  {kBob})
                .sqlstate,
            "42501");
}

// Field writes of several rows in one call: each row as a call of its own would be, and a row of
// another account refuses the whole call, leaving the caller's own rows of it unwritten too.
TEST_F(BackendDatabase, FieldWritesOfSeveralRowsStandOrFallTogether) {
  ASSERT_TRUE(db.as(kAlice, "insert into tags (id, name) values ('t1', 'Old'), ('t2', 'Old')").ok);
  ASSERT_TRUE(db.as(kBob, "insert into tags (id, name) values ('b1', 'Bob''s')").ok);
  const auto call = [&](const std::string& user, const std::string& rows) {
    return db.as(user, "select public.apply_field_lww_rows('tags', $1::jsonb)", {rows});
  };
  const std::string later = "2100-01-01T00:00:00Z", earlier = "2000-01-01T00:00:00Z";
  const auto both = R"([{"p_row_id":"t1","p_fields":{"name":"New"},"p_updated_at":")" + later +
                    R"("},{"p_row_id":"t2","p_fields":{"name":"Kept"},"p_updated_at":")" + earlier + R"("}])";
  ASSERT_TRUE(call(kAlice, both).ok) << call(kAlice, both).message;
  EXPECT_EQ(db.as(kAlice, "select string_agg(id || '=' || name, ',' order by id) from tags").rows.at(0).at(0),
            "t1=New,t2=Old");  // the older change time does not win

  const auto withForeign = R"([{"p_row_id":"t2","p_fields":{"name":"Mine"},"p_updated_at":")" + later +
                           R"("},{"p_row_id":"b1","p_fields":{"name":"Taken"},"p_updated_at":")" + later + R"("}])";
  const auto refused = call(kAlice, withForeign);
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.sqlstate == "42501" || refused.sqlstate == "23505") << refused.sqlstate;
  EXPECT_EQ(db.as(kAlice, "select name from tags where id = 't2'").rows.at(0).at(0), "Old");
  EXPECT_EQ(db.as(kBob, "select name from tags where id = 'b1'").rows.at(0).at(0), "Bob's");
  EXPECT_FALSE(call("", both).ok);  // no account: nothing written
  EXPECT_EQ(call(kAlice, R"({"p_row_id":"t1"})").sqlstate, "22023");
  EXPECT_EQ(call(kAlice, R"([{"p_fields":{}}])").sqlstate, "22023");
}

TEST_F(BackendDatabase, SharedChordsAreReadByAllAndNeverOverwritten) {
  ASSERT_TRUE(db.as(kAlice, "insert into chords (id, root, quality, name, notes, owner_id) "
                            "values ('C_maj', 'C', 'maj', 'C', '[\"C\",\"E\",\"G\"]', null)")
                  .ok);
  EXPECT_EQ(db.as(kBob, "select name from chords where owner_id is null").rows.size(), 1u);
  EXPECT_TRUE(db.as(kBob, "update chords set name = 'X' where id = 'C_maj' returning id").rows.empty());
  EXPECT_TRUE(db.as(kAlice, "delete from chords where id = 'C_maj' returning id").rows.empty());
  EXPECT_EQ(db.as(kBob, "insert into chords (id, root, quality, name, notes) values ('C_maj', 'C', 'maj', 'X', "
                        "'[]') on conflict (id) do update set name = excluded.name")
                .sqlstate,
            "42501");
  EXPECT_EQ(admin.must("select name from chords").rows.at(0).at(0), "C");
}

TEST_F(BackendDatabase, BandRowsAreReadByActiveMembersAndTheOwner) {
  ASSERT_TRUE(db.as(kAlice, "insert into bands (id, name) values ('b1', 'The Band')").ok);
  // Memberships are the band functions' to write: a client's own insert is refused.
  EXPECT_EQ(db.as(kAlice, "insert into band_account_memberships (id, band_id, user_id, role) "
                          "values ('m0', 'b1', $1, 'member')",
                  {kBob})
                .sqlstate,
            "42501");
  admin.must("insert into band_account_memberships (id, band_id, user_id, role, owner_id) values ('m1', 'b1', $1, 'member', $2)",
             {kBob, kAlice});
  ASSERT_TRUE(db.as(kAlice, "insert into setlists (id, title, band_id) values ('band-set', 'Gig', 'b1'), "
                            "('own-set', 'Private', null)")
                  .ok);
  ASSERT_TRUE(db.as(kAlice, "insert into setlist_songs (id, setlist_id, song_id, position) "
                            "values ('e1', 'band-set', 's1', 0), ('e2', 'own-set', 's1', 0)")
                  .ok);

  EXPECT_EQ(db.as(kBob, "select id from bands").rows.size(), 1u);
  const auto sets = db.as(kBob, "select id from setlists");
  ASSERT_EQ(sets.rows.size(), 1u);
  EXPECT_EQ(sets.rows[0][0], "band-set");
  const auto entries = db.as(kBob, "select id from setlist_songs");
  ASSERT_EQ(entries.rows.size(), 1u);
  EXPECT_EQ(entries.rows[0][0], "e1");
  // Reading is all: a member changes nothing of the band's rows.
  EXPECT_TRUE(db.as(kBob, "update setlists set title = 'Mine now' returning id").rows.empty());
  EXPECT_TRUE(db.as(kCarol, "select id from bands").rows.empty());

  admin.must("update band_account_memberships set status = 'removed' where id = 'm1'");
  EXPECT_TRUE(db.as(kBob, "select id from bands").rows.empty());
  // The removed member still reads its own membership: the removal reaches it as a row.
  const auto own = db.as(kBob, "select status from band_account_memberships");
  ASSERT_EQ(own.rows.size(), 1u);
  EXPECT_EQ(own.rows[0][0], "removed");
  EXPECT_TRUE(db.as(kBob, "select id from setlist_songs").rows.empty());
}

TEST_F(BackendDatabase, BandRowsAreWrittenByTheirRoles) {
  ASSERT_TRUE(db.as(kAlice, "insert into bands (id, name) values ('b1', 'The Band')").ok);
  admin.must("insert into band_account_memberships (id, band_id, user_id, role, owner_id) values "
             "('ma', 'b1', $1, 'admin', $3), ('mm', 'b1', $2, 'member', $3)",
             {kBob, kCarol, kAlice});
  // An admin edits the band and its line-up; only the owner deletes it.
  EXPECT_EQ(db.as(kBob, "update bands set name = 'Renamed' where id = 'b1' returning id").rows.size(), 1u);
  EXPECT_EQ(db.as(kBob, "update bands set deleted_at = now() where id = 'b1'").sqlstate, "42501");
  EXPECT_TRUE(db.as(kBob, "insert into band_members (id, band_id, name) values ('e1', 'b1', 'Drums')").ok);
  // A member edits neither.
  EXPECT_TRUE(db.as(kCarol, "update bands set name = 'Mine' where id = 'b1' returning id").rows.empty());
  EXPECT_EQ(db.as(kCarol, "insert into band_members (id, band_id, name) values ('e2', 'b1', 'Bass')").sqlstate, "42501");
  EXPECT_TRUE(db.as(kCarol, "delete from band_members where id = 'e1' returning id").rows.empty());
  // Band copies: a member publishes its own; an admin may rewrite a member's copy, another member
  // may not; nobody outside the band publishes into it, and a copy keeps its publisher.
  const std::string dave = "44444444-4444-4444-8444-444444444444";
  EXPECT_TRUE(db.as(kCarol, "insert into band_songs (id, band_id, song_id, payload) values ('c1', 'b1', 's1', 'x')").ok);
  EXPECT_EQ(db.as(dave, "insert into band_songs (id, band_id, song_id, payload) values ('c2', 'b1', 's2', 'x')").sqlstate,
            "42501");
  EXPECT_EQ(db.as(kBob, "update band_songs set payload = 'y' where id = 'c1' returning id").rows.size(), 1u);
  EXPECT_EQ(db.as(kBob, "update band_songs set owner_id = $1 where id = 'c1'", {kBob}).sqlstate, "42501");
  ASSERT_TRUE(db.as(kBob, "insert into band_songs (id, band_id, song_id, payload) values ('c3', 'b1', 's3', 'x')").ok);
  EXPECT_TRUE(db.as(kCarol, "update band_songs set payload = 'z' where id = 'c3' returning id").rows.empty());
  EXPECT_EQ(db.as(kCarol, "update band_songs set deleted_at = now() where id = 'c1' returning id").rows.size(), 1u);
  EXPECT_EQ(db.as(kAlice, "update bands set deleted_at = now() where id = 'b1' returning id").rows.size(), 1u);
}

TEST_F(BackendDatabase, ADeleteForGoodLeavesAPurgeMarkerForItsOwner) {
  const auto inserted = db.as(kAlice, "insert into tags (id, name) values ('t1', 'Rock') returning sync_rev");
  ASSERT_TRUE(inserted.ok);
  ASSERT_TRUE(db.as(kAlice, "delete from tags where id = 't1'").ok);
  const auto purges = db.as(kAlice, "select table_name, record_id, owner_id, sync_rev from sync_purges");
  ASSERT_EQ(purges.rows.size(), 1u);
  EXPECT_EQ(purges.rows[0][0], "tags");
  EXPECT_EQ(purges.rows[0][1], "t1");
  EXPECT_EQ(purges.rows[0][2], kAlice);
  EXPECT_GT(std::stoll(purges.rows[0][3]), std::stoll(inserted.rows[0][0]));
  EXPECT_TRUE(db.as(kBob, "select record_id from sync_purges").rows.empty());
  // A soft delete is an ordinary change.
  ASSERT_TRUE(db.as(kAlice, "insert into tags (id, name) values ('t2', 'Jazz')").ok);
  ASSERT_TRUE(db.as(kAlice, "update tags set deleted_at = now() where id = 't2'").ok);
  EXPECT_EQ(db.as(kAlice, "select count(*) from sync_purges").rows[0][0], "1");
}

TEST_F(BackendDatabase, RevisionsAndChangedFieldsAreStampedByTheServer) {
  const auto a = db.as(kAlice, "insert into songs (id, title, sync_rev) values ('s1', 'One', 999999) returning sync_rev");
  ASSERT_TRUE(a.ok) << a.message;
  EXPECT_LT(std::stoll(a.rows[0][0]), 999999);  // a sent revision is replaced
  const auto b = db.as(kAlice,
                       "update songs set title = 'Two', artist = 'Me', updated_at = '2026-01-02T03:04:05Z' "
                       "where id = 's1' returning sync_rev, field_updated_at ? 'title', field_updated_at ? 'artist', "
                       "field_updated_at ->> 'capo' is distinct from field_updated_at ->> 'title'");
  ASSERT_TRUE(b.ok) << b.message;
  EXPECT_GT(std::stoll(b.rows[0][0]), std::stoll(a.rows[0][0]));
  EXPECT_EQ(b.rows[0][1], "t");
  EXPECT_EQ(b.rows[0][2], "t");
  // The insert stamped the row once; the update only the columns it changed.
  EXPECT_EQ(b.rows[0][3], "t");
  EXPECT_EQ(admin.must("select field_updated_at - 'title' - 'artist' ? '*', field_updated_at - 'title' - 'artist' - '*' "
                       "from songs where id = 's1'")
                .rows[0],
            (std::vector<std::string>{"t", "{}"}));
  // A field write between the insert and the update wins on a column the update left alone (the
  // row's stamp is its time) and loses on one the update changed.
  admin.script("alter table songs disable trigger stamp_sync_row; update songs set field_updated_at = "
               "jsonb_build_object('*', '2020-01-01T00:00:00Z'::timestamptz, 'title', '2026-01-02T03:04:05Z'::timestamptz) "
               "where id = 's1'; alter table songs enable trigger stamp_sync_row;");
  ASSERT_TRUE(db.as(kAlice, "select public.apply_field_lww('songs', 's1', '{\"title\": \"Three\", \"capo\": 2}', "
                            "'2024-06-01T00:00:00Z')")
                  .ok);
  EXPECT_EQ(admin.must("select title, capo from songs where id = 's1'").rows[0], (std::vector<std::string>{"Two", "2"}));
}

TEST_F(BackendDatabase, ConstraintNamesAreTheOnesTheClientMatches) {
  ASSERT_TRUE(db.as(kAlice, "insert into songs (id, title) values ('s1', 'One')").ok);
  ASSERT_TRUE(db.as(kAlice, "insert into bands (id, name) values ('b1', 'Band')").ok);
  ASSERT_TRUE(db.as(kAlice, "insert into setlists (id, title) values ('l1', 'Set')").ok);
  ASSERT_TRUE(db.as(kAlice, "insert into setlist_songs (id, setlist_id, song_id, position) values ('e1', 'l1', 's1', 0)").ok);
  ASSERT_TRUE(db.as(kAlice, "insert into band_members (id, band_id, user_id) values ('bm1', 'b1', $1)", {kBob}).ok);
  ASSERT_TRUE(db.as(kAlice, "insert into user_devices (device_id) values ('d1')").ok);
  ASSERT_TRUE(db.as(kAlice, "insert into artists (id, name, user_id) values ('a1', 'Bob', $1)", {kBob}).ok);
  ASSERT_TRUE(db.as(kAlice, "insert into band_song_prefs (id, band_id, song_id) values ('p1', 'b1', 's1')").ok);
  struct Case {
    std::string sql, sqlstate, constraint;
  };
  const Case cases[] = {
      {"insert into songs (id, title) values ('s1', 'Again')", "23505", "songs_pkey"},
      {"insert into setlist_songs (id, setlist_id, song_id, position) values ('e2', 'l1', 's1', 0)", "23505",
       "setlist_songs_setlist_id_position_key"},
      {"insert into band_members (id, band_id, user_id) values ('bm2', 'b1', '" + kBob + "')", "23505",
       "band_members_band_user_unique"},
      {"insert into user_devices (device_id) values ('d1')", "23505", "user_devices_user_id_device_id_key"},
      {"insert into setlist_songs (id, setlist_id, song_id, position) values ('e3', 'missing', 's1', 1)", "23503",
       "setlist_songs_setlist_id_fkey"},
      {"insert into songs (id) values ('s9')", "23502", ""},
      {"insert into band_members (id, band_id, artist_id) values ('bm3', 'b1', 'missing')", "23503",
       "band_members_artist_id_fkey"},
      {"insert into artists (id, name, user_id) values ('a2', 'Bob again', '" + kBob + "')", "23505",
       "artists_owner_user_uidx"},
      {"insert into band_song_prefs (id, band_id, song_id) values ('p2', 'b1', 's1')", "23505",
       "band_song_prefs_band_song_user_uidx"},
  };
  for (const auto& c : cases) {
    const auto r = db.as(kAlice, c.sql);
    EXPECT_EQ(r.sqlstate, c.sqlstate) << c.sql;
    EXPECT_EQ(r.constraint, c.constraint) << c.sql;
  }
}

// Writers hold their transactions open for a moment after drawing a revision; a reader pulls
// meanwhile by revision cursor, as the client does. Had a later revision become visible before an
// earlier one, the reader's cursor would pass the earlier row and never return it.
TEST_F(BackendDatabase, RevisionsBecomeVisibleInCommitOrder) {
  constexpr int kWriters = 4;
  constexpr int kRowsEach = 40;
  std::atomic<int> writersLeft{kWriters};
  std::vector<std::thread> writers;
  std::vector<std::vector<long long>> drawn(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      Db conn("authenticator");
      for (int i = 0; i < kRowsEach; ++i) {
        conn.must("begin");
        conn.must("set local role authenticated");
        conn.must("select set_config('request.jwt.claims', $1, true)", {R"({"sub":")" + kAlice + R"("})"});
        const auto r = conn.must("insert into songs (id, title) values ($1, 'x') returning sync_rev",
                                 {"w" + std::to_string(w) + "-" + std::to_string(i)});
        std::this_thread::sleep_for(std::chrono::microseconds(200 * ((i + w) % 4)));
        conn.must("commit");
        drawn[w].push_back(std::stoll(r.rows[0][0]));
      }
      --writersLeft;
    });
  }
  Db reader("authenticator");
  std::set<std::string> seen;
  long long cursor = 0;
  auto pull = [&] {
    const auto r = reader.as(kAlice, "select id, sync_rev from songs where sync_rev > $1 order by sync_rev limit 1000",
                             {std::to_string(cursor)});
    for (const auto& row : r.rows) {
      EXPECT_TRUE(seen.insert(row[0]).second) << row[0];
      cursor = std::max(cursor, std::stoll(row[1]));
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (writersLeft > 0 && std::chrono::steady_clock::now() < deadline) pull();
  for (auto& t : writers) t.join();
  pull();
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kRowsEach));
  for (const auto& revs : drawn)
    for (std::size_t i = 1; i < revs.size(); ++i) EXPECT_LT(revs[i - 1], revs[i]);
}

}  // namespace
}  // namespace qzv::backend::testing
