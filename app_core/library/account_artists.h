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

class LinkedArtistsOfAccount : public core::Notifier<std::vector<database::Artist>> {
 public:
  static std::shared_ptr<LinkedArtistsOfAccount> create(core::Container& container);
  LinkedArtistsOfAccount(database::LibraryDatabase& database, AccountSource& account);
  ~LinkedArtistsOfAccount() override;

 private:
  void follow(const std::optional<std::string>& userId);
  database::LibraryDatabase& database_;
  std::optional<std::string> userId_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::Artist>>> query_;
  sigc::connection accountWatch_, queryWatch_;
};

class AccountArtist : public core::Notifier<std::optional<database::Artist>> {
 public:
  static std::shared_ptr<AccountArtist> create(core::Container& container);
  AccountArtist(database::LibraryDatabase& database, AccountSource& account);
  ~AccountArtist() override;

 private:
  void follow(const std::optional<std::string>& userId);
  database::LibraryDatabase& database_;
  std::optional<std::string> userId_;
  std::shared_ptr<database::WatchedQuery<std::optional<database::Artist>>> query_;
  sigc::connection accountWatch_, queryWatch_;
};

}  // namespace qzv::library
