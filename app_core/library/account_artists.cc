// The signed-in account's artist streams.
#include "library/account_artists.h"

#include "cloud/auth_client.h"
#include "cloud/supabase_bootstrap.h"
#include "core/container.h"
#include "database/writes.h"

namespace qzv::library {

using database::Artist;
using database::Where;

std::vector<Artist> linkedArtistsOn(database::Connection& db, const std::string& userId) {
  return database::select<Artist>(db,
                                  Where::equals("owner_id", userId) && Where{"user_id IS NOT NULL AND user_id <> ''", {}} &&
                                      Where{"user_id <> ?", {userId}} && Where{"deleted_at IS NULL", {}},
                                  "name ASC");
}

std::optional<Artist> artistForUserOn(database::Connection& db, const std::string& userId) {
  auto rows = database::select<Artist>(db, Where::equals("user_id", userId) && Where{"deleted_at IS NULL", {}},
                                       "created_at ASC, id ASC", 1);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

namespace {
std::optional<std::string> userIdOf(const std::optional<cloud::AuthUser>& user) {
  if (!user || user->id.empty()) return std::nullopt;
  return user->id;
}

// Replaces the query when the account changes: none (and the empty value) while signed out.
template <class Value, class Read>
void followAccount(core::Notifier<Value>& self, database::LibraryDatabase& database, std::optional<std::string>& current,
                   const std::optional<std::string>& userId,
                   std::shared_ptr<database::WatchedQuery<Value>>& query, sigc::connection& watch, Read read) {
  if (query && current == userId) return;
  current = userId;
  watch.disconnect();
  query.reset();
  if (!userId) {
    self.set(Value{});
    return;
  }
  query = database.watch<Value>({"artists"}, [id = *userId, read](database::Connection& db) { return read(db, id); });
  const auto take = [&self](const auto& snapshot) {
    if (snapshot) self.set(*snapshot);
  };
  watch = query->notifier().watch(take);
  take(query->current());
}
}  // namespace

std::shared_ptr<LinkedArtistsOfAccount> LinkedArtistsOfAccount::create(core::Container& container) {
  return std::make_shared<LinkedArtistsOfAccount>(container.get<database::LibraryDatabase>(),
                                                  container.get<cloud::CurrentUserProvider>());
}

LinkedArtistsOfAccount::LinkedArtistsOfAccount(database::LibraryDatabase& database, AccountSource& account)
    : database_(database) {
  accountWatch_ = account.watch([this](const std::optional<cloud::AuthUser>& user) { follow(userIdOf(user)); });
  follow(userIdOf(account.state()));
}

LinkedArtistsOfAccount::~LinkedArtistsOfAccount() {
  accountWatch_.disconnect();
  queryWatch_.disconnect();
}

void LinkedArtistsOfAccount::follow(const std::optional<std::string>& userId) {
  followAccount(*this, database_, userId_, userId, query_, queryWatch_, &linkedArtistsOn);
}

std::shared_ptr<AccountArtist> AccountArtist::create(core::Container& container) {
  return std::make_shared<AccountArtist>(container.get<database::LibraryDatabase>(),
                                         container.get<cloud::CurrentUserProvider>());
}

AccountArtist::AccountArtist(database::LibraryDatabase& database, AccountSource& account) : database_(database) {
  accountWatch_ = account.watch([this](const std::optional<cloud::AuthUser>& user) { follow(userIdOf(user)); });
  follow(userIdOf(account.state()));
}

AccountArtist::~AccountArtist() {
  accountWatch_.disconnect();
  queryWatch_.disconnect();
}

void AccountArtist::follow(const std::optional<std::string>& userId) {
  followAccount(*this, database_, userId_, userId, query_, queryWatch_, &artistForUserOn);
}

}  // namespace qzv::library
