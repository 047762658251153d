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
}  // namespace

template <class Value>
AccountStream<Value>::AccountStream(database::LibraryDatabase& database, AccountSource& account, Read read)
    : database_(database), read_(read) {
  accountWatch_ = account.watch([this](const std::optional<cloud::AuthUser>& user) { follow(userIdOf(user)); });
  follow(userIdOf(account.state()));
}

template <class Value>
AccountStream<Value>::~AccountStream() {
  accountWatch_.disconnect();
  queryWatch_.disconnect();
}

// Replaces the query when the account changes: none (and the empty value) while signed out.
template <class Value>
void AccountStream<Value>::follow(const std::optional<std::string>& userId) {
  if (query_ && userId_ == userId) return;
  userId_ = userId;
  queryWatch_.disconnect();
  query_.reset();
  if (!userId) {
    this->set(Value{});
    return;
  }
  query_ = database_.template watch<Value>({"artists"}, [id = *userId, read = read_](database::Connection& db) {
    return read(db, id);
  });
  const auto take = [this](const auto& snapshot) {
    if (snapshot) this->set(*snapshot);
  };
  queryWatch_ = query_->notifier().watch(take);
  take(query_->current());
}

template class AccountStream<std::vector<Artist>>;
template class AccountStream<std::optional<Artist>>;

std::shared_ptr<LinkedArtistsOfAccount> LinkedArtistsOfAccount::create(core::Container& container) {
  return std::make_shared<LinkedArtistsOfAccount>(container.get<database::LibraryDatabase>(),
                                                  container.get<cloud::CurrentUserProvider>());
}

std::shared_ptr<AccountArtist> AccountArtist::create(core::Container& container) {
  return std::make_shared<AccountArtist>(container.get<database::LibraryDatabase>(),
                                         container.get<cloud::CurrentUserProvider>());
}

}  // namespace qzv::library
