// The artists of the signed-in cloud account as live streams: the account's rows that stand for
// other accounts (`linkedArtistsOfAccount`) and the account's own row (`accountArtist`). Each
// follows the signed-in account: signing in or out replaces the stream; while signed out the value
// is empty (or none) and the database is not read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/notifier.h"
#include "database/library_database.h"
#include "database/rows.h"
#include "settings/library_bound.h"

namespace qzv::core {
class Container;
}
namespace qzv::cloud {
struct AuthUser;
}

namespace qzv::library {

// The signed-in account (none while signed out).
using AccountSource = core::Notifier<std::optional<cloud::AuthUser>>;

// The account's live artists rows that stand for another account (a user id, not its own), by name.
std::vector<database::Artist> linkedArtistsOn(database::Connection& db, const std::string& userId);
// The live artists row that stands for the account: the one created first (then the smaller id).
std::optional<database::Artist> artistForUserOn(database::Connection& db, const std::string& userId);

// The live artists rows of the signed-in account: those it owns and those nobody owns (every live
// row while signed out), by name.
std::vector<database::Artist> artistsOfUserOn(database::Connection& db, const std::optional<std::string>& userId);

// A value read for the signed-in account, read again whenever the artists table changes. While
// signed out the value is `signedOut`'s reading, or empty (the database untouched) without one.
template <class Value>
class AccountStream : public core::Notifier<Value> {
 public:
  using Read = Value (*)(database::Connection& db, const std::string& userId);
  using SignedOutRead = Value (*)(database::Connection& db);
  AccountStream(database::LibraryDatabase& database, AccountSource& account, Read read, SignedOutRead signedOut = nullptr);
  ~AccountStream() override;

 private:
  void follow(const std::optional<std::string>& userId);
  void watchQuery(std::function<Value(database::Connection&)> read);
  database::LibraryDatabase& database_;
  Read read_;
  SignedOutRead signedOut_;
  bool following_ = false;
  std::optional<std::string> userId_;
  std::shared_ptr<database::WatchedQuery<Value>> query_;
  sigc::connection accountWatch_, queryWatch_;
};
extern template class AccountStream<std::vector<database::Artist>>;
extern template class AccountStream<std::optional<database::Artist>>;

// `linkedArtistsOfAccount`.
class LinkedArtistsOfAccount : public AccountStream<std::vector<database::Artist>> {
 public:
  static std::shared_ptr<LinkedArtistsOfAccount> create(core::Container& container);
  LinkedArtistsOfAccount(database::LibraryDatabase& database, AccountSource& account)
      : AccountStream(database, account, &linkedArtistsOn) {}
};

// `accountArtist`.
class AccountArtist : public AccountStream<std::optional<database::Artist>> {
 public:
  static std::shared_ptr<AccountArtist> create(core::Container& container);
  AccountArtist(database::LibraryDatabase& database, AccountSource& account)
      : AccountStream(database, account, &artistForUserOn) {}
};

// `artistsOfUser`: every artist of the signed-in account.
class ArtistsOfUser : public AccountStream<std::vector<database::Artist>> {
 public:
  static std::shared_ptr<ArtistsOfUser> create(core::Container& container);
  ArtistsOfUser(database::LibraryDatabase& database, AccountSource& account)
      : AccountStream(database, account, &readSignedIn, &readSignedOut) {}

 private:
  static std::vector<database::Artist> readSignedIn(database::Connection& db, const std::string& userId) {
    return artistsOfUserOn(db, userId);
  }
  static std::vector<database::Artist> readSignedOut(database::Connection& db) { return artistsOfUserOn(db, std::nullopt); }
};

// The streams as they live with the open library: made at their first read, dropped (their live
// query ended) before the library database closes, and made again at the next read.
class LinkedArtistsOfAccountHolder : public settings::LibraryBound<LinkedArtistsOfAccount> {
 public:
  explicit LinkedArtistsOfAccountHolder(core::Container& container);
};
class AccountArtistHolder : public settings::LibraryBound<AccountArtist> {
 public:
  explicit AccountArtistHolder(core::Container& container);
};
class ArtistsOfUserHolder : public settings::LibraryBound<ArtistsOfUser> {
 public:
  explicit ArtistsOfUserHolder(core::Container& container);
};

// A state the library close discards: its name and how it is dropped.
struct DiscardedState {
  std::string name;
  settings::LibraryBoundHolders::Drop (*dropIn)(core::Container& container);
};
// `artistsOfUserStateList`: the one state that names all artists of the signed-in account.
const std::vector<DiscardedState>& artistsOfUserStateList();
// Adds the account's artist states, then the entries of `artistsOfUserStateList`, to the states
// discarded before the library database closes.
void registerAccountArtistStates(core::Container& container);

}  // namespace qzv::library
