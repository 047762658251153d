// Tests of the signed-in account's artist streams: nothing read while signed out, the rows of the
// account as it changes, and the rules of each stream.
#include "library/account_artists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cloud/backend/auth_client.h"
#include "core/container.h"
#include "database/test_library.h"
#include "database/writes.h"

namespace qzv::library {
namespace {

using database::Connection;

class AccountArtistsTest : public database::TempLibraryTest {
 protected:
  void settle() {
    for (int i = 0; i < 20; ++i) {
      core::runUntilComplete(db_->run([](Connection&) {}));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      core::drainMainLoop();
    }
  }
  void artist(const char* id, const char* name, std::optional<std::string> owner, const char* user,
              std::int64_t created, bool deleted = false) {
    core::runUntilComplete(db_->run([=](Connection& db) {
      database::ArtistsCompanion a;
      a.id = std::string(id);
      a.name = std::string(name);
      a.userId = std::string(user);
      if (owner) a.ownerId = *owner;
      a.createdAt = database::DateTime::fromUnixSeconds(created);
      if (deleted) a.deletedAt = database::DateTime::fromUnixSeconds(created);
      database::insert(db, a);
    }));
  }
  static std::vector<std::string> idsOf(const std::vector<database::Artist>& rows) {
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    return ids;
  }
  AccountSource account{std::nullopt};
};

TEST_F(AccountArtistsTest, TheStreamsFollowTheSignedInAccount) {
  artist("self-later", "Me", "me", "me", 200);
  artist("self-first-b", "Me too", "me", "me", 100);
  artist("self-first-a", "Me again", std::string("other"), "me", 100);
  artist("linked-z", "Zoe", "me", "zoe", 100);
  artist("linked-a", "Ann", "me", "ann", 100);
  artist("unlinked", "Nobody", "me", "", 100);  // stands for no account
  artist("gone", "Gone", "me", "bob", 100, true);
  artist("theirs", "Theirs", std::string("other"), "carl", 100);

  // Signed out: empty and none, before any query.
  LinkedArtistsOfAccount linked(*db_, account);
  AccountArtist own(*db_, account);
  settle();
  EXPECT_TRUE(linked.state().empty());
  EXPECT_FALSE(own.state());

  account.set(cloud::AuthUser{"me", "me@example.org"});
  settle();
  // Other accounts' rows of mine, by name; not my own, not deleted ones, not other owners'.
  EXPECT_EQ(idsOf(linked.state()), (std::vector<std::string>{"linked-a", "linked-z"}));
  ASSERT_TRUE(own.state());
  EXPECT_EQ(own.state()->id, "self-first-a");  // created first; equal times: the smaller id

  // A new row shows without another step.
  artist("linked-b", "Bea", "me", "bea", 300);
  settle();
  EXPECT_EQ(idsOf(linked.state()), (std::vector<std::string>{"linked-a", "linked-b", "linked-z"}));

  account.set(std::nullopt);
  settle();
  EXPECT_TRUE(linked.state().empty());
  EXPECT_FALSE(own.state());
}

TEST_F(AccountArtistsTest, ArtistsOfUserAreTheAccountsAndTheUnownedRows) {
  artist("mine", "Mona", "me", "", 100);
  artist("nobodys", "Abe", std::nullopt, "", 100);
  artist("theirs", "Theo", std::string("other"), "", 100);
  artist("gone", "Gone", std::nullopt, "", 100, true);

  // Signed out: every live row, by name.
  ArtistsOfUser all(*db_, account);
  settle();
  EXPECT_EQ(idsOf(all.state()), (std::vector<std::string>{"nobodys", "mine", "theirs"}));
  account.set(cloud::AuthUser{"me", "me@example.org"});
  settle();
  EXPECT_EQ(idsOf(all.state()), (std::vector<std::string>{"nobodys", "mine"}));
}

// The account's artist states are among the states dropped before the library database closes,
// and are made again at their next read.
TEST_F(AccountArtistsTest, TheLibraryCloseDropsTheArtistStates) {
  auto& container = core::Container::global();
  container.override<database::LibraryDatabase>(db_);
  registerAccountArtistStates(container);
  auto& holders = container.get<settings::LibraryBoundHolders>();
  const auto names = holders.names();
  for (const char* name : {"linked artists of account", "account artist", "artists of user"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  auto& ofUser = container.get<ArtistsOfUserHolder>();
  auto& linked = container.get<LinkedArtistsOfAccountHolder>();
  ASSERT_TRUE(ofUser.get());
  ASSERT_TRUE(linked.get());
  core::runUntilComplete(holders.dropAll(std::chrono::milliseconds(1000)));
  EXPECT_FALSE(ofUser.alive());
  EXPECT_FALSE(linked.alive());
  EXPECT_TRUE(ofUser.get());
}

}  // namespace
}  // namespace qzv::library
