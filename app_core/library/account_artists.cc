// The signed-in account's artist streams.
#include "library/account_artists.h"

#include "cloud/backend/auth_client.h"
#include "cloud/backend/backend_bootstrap.h"
#include "core/container.h"
#include "database/writes.h"

namespace qzv::library {

using database::Artist;
using database::Where;

// Reads artists for the signed-in account and keeps the results live. The free functions are plain
// queries on a connection; AccountStream runs one of them as a watched query and publishes its
// snapshots as its own value. A change of account goes through follow(), which drops the old query
// and starts one for the new id. The holders create the streams for the open library, and the
// registered drops release them.
std::vector<Artist> linkedArtistsOn(database::Connection& db, const std::string& userId) {
  // Lists artists this account owns but which belong to another account. For owner u1, a row with
  // user_id u2 is listed, while NULL, an empty id and u1 itself drop out.
  return database::select<Artist>(db,
                                  Where::equals("owner_id", userId) && Where{"user_id IS NOT NULL AND user_id <> ''", {}} &&
                                      Where{"user_id <> ?", {userId}} && Where{"deleted_at IS NULL", {}},
                                  "name ASC");
}

std::optional<Artist> artistForUserOn(database::Connection& db, const std::string& userId) {
  // Several rows may name the same user; the oldest wins, and the id breaks a tie, so the choice
  // is the same at every read.
  auto rows = database::select<Artist>(db, Where::equals("user_id", userId) && Where{"deleted_at IS NULL", {}},
                                       "created_at ASC, id ASC", 1);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::vector<Artist> artistsOfUserOn(database::Connection& db, const std::optional<std::string>& userId) {
  Where where{"deleted_at IS NULL", {}};
  // Without an id no owner filter is added and all artists not deleted are returned. With one,
  // rows without an owner still count.
  if (userId) where = where && Where{"(owner_id IS NULL OR owner_id = ?)", {*userId}};
  return database::select<Artist>(db, where, "name ASC");
}

namespace {
std::optional<std::string> userIdOf(const std::optional<cloud::AuthUser>& user) {
  // An empty id counts as signed out, so no query ever runs for an owner ''.
  if (!user || user->id.empty()) return std::nullopt;
  return user->id;
}
}  // namespace

template <class Value>
AccountStream<Value>::AccountStream(database::LibraryDatabase& database, AccountSource& account, Read read,
                                     SignedOutRead signedOut)
    : database_(database), read_(read), signedOut_(signedOut) {
  // The watch reports later changes only through follow(); the call after it handles the account
  // present now.
  accountWatch_ = account.watch([this](const std::optional<cloud::AuthUser>& user) { follow(userIdOf(user)); });
  follow(userIdOf(account.state()));
}

template <class Value>
AccountStream<Value>::~AccountStream() {
  // Both callbacks capture `this`, so they are cut off before the members go.
  accountWatch_.disconnect();
  queryWatch_.disconnect();
}

// Replaces the query when the account changes: while signed out, the signed-out reading or none
// (and the empty value).
template <class Value>
void AccountStream<Value>::follow(const std::optional<std::string>& userId) {
  // A fresh stream's userId_ is empty, just as when signed out. Without following_, a first call
  // while signed out would return here and start nothing. Changes that keep the same id do not
  // restart the query.
  if (following_ && userId_ == userId) return;
  following_ = true;
  userId_ = userId;
  // The old query is cut off first, so a late snapshot of the previous account cannot overwrite
  // the new one's value.
  queryWatch_.disconnect();
  query_.reset();
  if (userId) {
    watchQuery([id = *userId, read = read_](database::Connection& db) { return read(db, id); });
  } else if (signedOut_) {
    watchQuery(signedOut_);
  } else {
    this->set(Value{});
  }
}

template <class Value>
void AccountStream<Value>::watchQuery(std::function<Value(database::Connection&)> read) {
  query_ = database_.template watch<Value>({"artists"}, std::move(read));
  // An empty snapshot is passed over and the last value stays.
  const auto take = [this](const auto& snapshot) {
    if (snapshot) this->set(*snapshot);
  };
  queryWatch_ = query_->notifier().watch(take);
  // Takes a result that is already there, which the watch just added would not report.
  take(query_->current());
}

// The template's bodies are in this file, so another Value type needs its own line here to link.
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

std::shared_ptr<ArtistsOfUser> ArtistsOfUser::create(core::Container& container) {
  return std::make_shared<ArtistsOfUser>(container.get<database::LibraryDatabase>(),
                                         container.get<cloud::CurrentUserProvider>());
}

LinkedArtistsOfAccountHolder::LinkedArtistsOfAccountHolder(core::Container& container)
    : LibraryBound(container, &LinkedArtistsOfAccount::create) {}
AccountArtistHolder::AccountArtistHolder(core::Container& container) : LibraryBound(container, &AccountArtist::create) {}
ArtistsOfUserHolder::ArtistsOfUserHolder(core::Container& container) : LibraryBound(container, &ArtistsOfUser::create) {}

namespace {
// Drops the holder when it was ever asked for; the stream's destructor ends its live query.
template <class Holder>
settings::LibraryBoundHolders::Drop dropIn(core::Container& container) {
  return [&container]() -> core::Task<void> {
    // Asking has() first avoids building a holder just to drop it.
    if (container.has<Holder>()) container.get<Holder>().drop();
    co_return;
  };
}
}  // namespace

const std::vector<DiscardedState>& artistsOfUserStateList() {
  // Stores the function itself, since no container is at hand when the list is built; registration
  // calls it with one.
  static const std::vector<DiscardedState> list{{"artists of user", &dropIn<ArtistsOfUserHolder>}};
  return list;
}

void registerAccountArtistStates(core::Container& container) {
  auto& holders = container.get<settings::LibraryBoundHolders>();
  holders.add("linked artists of account", dropIn<LinkedArtistsOfAccountHolder>(container));
  holders.add("account artist", dropIn<AccountArtistHolder>(container));
  for (const auto& state : artistsOfUserStateList()) holders.add(state.name, state.dropIn(container));
}

}  // namespace qzv::library
