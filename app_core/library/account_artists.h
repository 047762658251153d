// The artists of the signed-in cloud account as live streams: the account's rows that stand for
// other accounts (`linkedArtistsOfAccount`) and the account's own row (`accountArtist`). Each
// follows the signed-in account: signing in or out replaces the stream; while signed out the value
// is empty (or none) and the database is not read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/notifier.h"
#include "database/library_database.h"
#include "database/rows.h"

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

// A value read for the signed-in account, read again whenever the artists table changes.
template <class Value>
class AccountStream : public core::Notifier<Value> {
 public:
  using Read = Value (*)(database::Connection& db, const std::string& userId);
  AccountStream(database::LibraryDatabase& database, AccountSource& account, Read read);
  ~AccountStream() override;

 private:
  void follow(const std::optional<std::string>& userId);
  database::LibraryDatabase& database_;
  Read read_;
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

}  // namespace qzv::library
