// The one backend client of the process and its providers.
#include "cloud/backend/backend_bootstrap.h"

#include <algorithm>
#include <cctype>

#include "cloud/backend/backend_errors.h"
#include "core/app_state.h"
#include "core/paths.h"
#include "core/report.h"
#include "core/timeout.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

// Creates the backend client once, settles which stored session may survive, and publishes the
// outcome through notifiers held in the container. Control runs from ensure through restoring, a
// pending sign-out and optional validation to the ready flag; the client provider follows that
// flag, the user provider follows the client, and the settled flag combines them all. The
// container supplies the shared instances, so the free functions and the watchers see the same
// state. Sessions found dead also have their data key cleared, by awaiting the registered clearers
// in order.
core::Task<void> StoredDataKeyClearing::clearDataKey() {
  for (const auto& clear : clearers) co_await clear();
}

BackendBootstrap::BackendBootstrap(core::Container& container) : container_(container) {
  // The client's timers (token refresh, realtime heartbeat) hold the clock: made first, it is
  // destroyed after the bootstrap and its client.
  container.get<core::Clock>();
}

BackendBootstrap& backendBootstrap() { return core::Container::global().get<BackendBootstrap>(); }

// The first caller does the work and later ones await its completer, so the validation flag of a
// joining call is not read. The completer stays in place after success, and later calls then
// receive the finished result.
core::Task<std::shared_ptr<BackendClient>> BackendBootstrap::ensure(bool validateStoredSession) {
  // Checked before initialized_, which turns true in the middle of a run; the other order would
  // hand out the client before the pending sign-out was applied.
  if (inFlight_) co_return co_await inFlight_->future();
  if (initialized_) co_return client_;
  core::Completer<std::shared_ptr<BackendClient>> done;
  inFlight_ = done;
  std::exception_ptr failure;
  try {
    auto& setup = container_.get<BackendSetup>();
    // A config put into the setup wins, and the application-data folder is consulted only without
    // one.
    const auto config = setup.config ? setup.config : readBackendConfig(core::paths().applicationSupportDirectory());
    if (!config)
      throw core::StateError(
          "No backend is configured: set QZV_BACKEND_URL and QZV_BACKEND_PUBLISHABLE_KEY, or write backend.json");
    prefs_ = setup.preferences ? setup.preferences : co_await core::PreferenceStore::obtain();
    auto http = std::make_shared<TimeoutHttpClient>(setup.requestTimeout, setup.bodyStallTimeout);
    client_ = std::make_shared<BackendClient>(*config, std::move(http), prefs_);
    // The stored session is loaded before the steps below, which act on it.
    client_->auth().restore();
    // Set as soon as the client exists, so a failure in a later step is not reported as a set-up
    // that ended without a client.
    initialized_ = true;
    // Runs before validation, so a session already marked for removal is not refreshed first.
    co_await applyPendingLocalSignOut();
    if (validateStoredSession) co_await this->validateStoredSession();
    container_.get<BackendSetUpFailedNotifier>().set(false);
    // Must come before the invalidate below, because the client provider publishes the client only
    // while this flag is true.
    container_.get<BackendReadyNotifier>().set(true);
    // Reads the client again explicitly, so publishing it does not depend on whether setting the
    // flag notified anyone.
    container_.get<BackendClientProvider>().invalidate();
    diagnostics::logBasic("auth", "supabase_initialized", {{"validate_stored_session", validateStoredSession}});
    // Waiters are released last, when the providers already show the new client.
    done.complete(client_);
    co_return client_;
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before the waiters get the error, so one that calls ensure again starts from the
  // current state and does not join the failed run.
  inFlight_.reset();
  diagnostics::logToChannel("auth", "Supabase initialize failed", failure);
  if (!initialized_) container_.get<BackendSetUpFailedNotifier>().set(true);
  done.completeError(failure);
  std::rethrow_exception(failure);
}

std::shared_ptr<BackendClient> BackendBootstrap::requireClient() {
  // Reads the published state and not client_, so a client whose initialisation is still running
  // is refused.
  auto client = container_.get<BackendClientProvider>().state();
  if (!client) throw core::StateError("Supabase is not initialized. Call SupabaseBootstrap.ensure() first.");
  return client;
}

core::Task<void> BackendBootstrap::applyPendingLocalSignOut() {
  // Only a stored true triggers the sign-out; a missing value and false both end here.
  if (prefs_->read<bool>(kPendingLocalSignOutKey) != true) co_return;
  // The marker is removed first, so this sign-out is attempted once and is not repeated at every
  // start.
  co_await prefs_->remove(kPendingLocalSignOutKey);
  try {
    co_await client_->auth().signOutLocally();
  } catch (...) {
    core::ignoreFailure("auth", "local sign-out after a backend switch");
  }
  diagnostics::logToChannel("auth", "Applied pending local auth clear after URL switch");
}

// Tests the stored session by refreshing it, and drops it only when the service says that the
// refresh token is unknown or invalid. Being offline or slow must not sign anyone out, so those
// failures leave the session as it is.
core::Task<void> BackendBootstrap::validateStoredSession() {
  if (!client_->auth().currentSession()) co_return;
  // Carries the verdict out of the handler, since C++ does not allow co_await inside a catch
  // block.
  bool clear = false;
  try {
    co_await core::withTimeout(client_->auth().refreshSession(), kValidateTimeout);
    co_return;
  } catch (const AuthApiException& e) {
    std::string message = e.message();
    // Lower-casing the message makes the two text searches below independent of its
    // capitalisation.
    std::transform(message.begin(), message.end(), message.begin(), [](unsigned char c) { return std::tolower(c); });
    // Either the code or the wording is enough. Any other service error, such as a rate limit,
    // leaves clear false and the session in place.
    clear = e.code() == "refresh_token_not_found" || message.find("refresh token not found") != std::string::npos ||
            message.find("invalid refresh token") != std::string::npos;
  } catch (...) {
    // A time-out or a network failure keeps the session; so does any other failure.
  }
  if (!clear) co_return;
  try {
    co_await container_.get<StoredDataKeyClearing>().clearDataKey();
  } catch (...) {
    // The failure is swallowed here, so the sign-out below still runs when the key could not be
    // cleared.
    core::ignoreFailure("auth", "clearing the stored data key");
  }
  try {
    co_await client_->auth().signOutLocally();
  } catch (...) {
    core::ignoreFailure("auth", "local sign-out of a dead session");
  }
  diagnostics::logToChannel("auth", "Cleared local Supabase session (refresh token no longer valid)");
}

core::Task<std::shared_ptr<BackendClient>> ensureHomeBackend() { return backendBootstrap().ensure(false); }

std::shared_ptr<BackendClient> requireHomeBackendClient() {
  auto client = homeBackendClientProvider().state();
  if (!client) throw core::StateError("The HOME backend is not initialized. Call ensureHomeSupabase() first.");
  return client;
}

// Starts from the bootstrap's own flag, so a notifier first requested after the client was made
// does not begin at false.
BackendReadyNotifier::BackendReadyNotifier(core::Container& container)
    : core::Notifier<bool>(container.get<BackendBootstrap>().initialized()) {}

BackendClientProvider::BackendClientProvider(core::Container& container) : container_(container) {
  watch_ = container.get<BackendReadyNotifier>().watch([this](bool) { invalidate(); });
  invalidate();
}

BackendClientProvider::~BackendClientProvider() { watch_.disconnect(); }

// Publishes the client only when it exists and readiness has been announced. During ensure the
// first is true before the second, and watchers still see none in that interval.
void BackendClientProvider::invalidate() {
  auto& bootstrap = container_.get<BackendBootstrap>();
  set(bootstrap.initialized() && container_.get<BackendReadyNotifier>().state() ? bootstrap.client() : nullptr);
}

HomeBackendClientProvider::HomeBackendClientProvider(core::Container& container) {
  auto& clients = container.get<BackendClientProvider>();
  set(clients.state());
  // Mirrors later changes; the set in front of it covers a client that was already there.
  watch_ = clients.watch([this](const std::shared_ptr<BackendClient>& c) { set(c); });
}

HomeBackendClientProvider::~HomeBackendClientProvider() { watch_.disconnect(); }

CurrentUserProvider::CurrentUserProvider(core::Container& container) {
  // The rest of the program reads whether an account is signed in without the cloud client.
  auto* signedIn = &container.get<core::RealAccountSignedIn>();
  // Watches this notifier itself and is connected before the first follow below, so the initial
  // user also reaches the signed-in flag.
  signedInWatch_ = watch([signedIn](const std::optional<AuthUser>& user) { signedIn->set(user.has_value()); });
  auto& clients = container.get<BackendClientProvider>();
  clientWatch_ = clients.watch([this](const std::shared_ptr<BackendClient>& c) { follow(c); });
  follow(clients.state());
}

CurrentUserProvider::~CurrentUserProvider() {
  // The callbacks capture this, so they must be disconnected before the object goes away.
  signedInWatch_.disconnect();
  clientWatch_.disconnect();
  authWatch_.disconnect();
}

void CurrentUserProvider::follow(const std::shared_ptr<BackendClient>& client) {
  // The previous client's subscription ends first; otherwise its late events could overwrite the
  // user of the new client.
  authWatch_.disconnect();
  if (!client) {
    set(std::nullopt);
    // Without a client there is no user and nothing to subscribe to.
    return;
  }
  set(client->auth().currentUser());
  // The current user was read just before; from here on each auth event replaces it, and an event
  // without a session clears it.
  authWatch_ = client->auth().onAuthStateChange([this](const AuthState& s) {
    set(s.session ? std::optional<AuthUser>(s.session->user) : std::nullopt);
  });
}

AuthSettledNotifier::AuthSettledNotifier(core::Container& container) : container_(container) {
  readyWatch_ = container.get<BackendReadyNotifier>().watch([this](bool) { evaluate(); });
  failedWatch_ = container.get<BackendSetUpFailedNotifier>().watch([this](bool) { evaluate(); });
  userWatch_ = container.get<CurrentUserProvider>().watch([this](const std::optional<AuthUser>&) { evaluate(); });
  // The watches report only later changes, so the present state is evaluated once here.
  evaluate();
}

AuthSettledNotifier::~AuthSettledNotifier() {
  readyWatch_.disconnect();
  failedWatch_.disconnect();
  userWatch_.disconnect();
}

// Before readiness the answer is simply whether set-up failed. Afterwards the one unsettled case
// is a client that holds a session while no user is current yet; as soon as the user arrives, the
// watch runs this again and the result becomes true.
void AuthSettledNotifier::evaluate() {
  if (!container_.get<BackendReadyNotifier>().state()) return set(container_.get<BackendSetUpFailedNotifier>().state());
  const auto client = container_.get<BackendClientProvider>().state();
  set(container_.get<CurrentUserProvider>().state().has_value() || !client || !client->auth().currentSession());
}

AppMetaDaoProvider::AppMetaDaoProvider(core::Container& container) : container_(container) {}

AppMetaDaoProvider::~AppMetaDaoProvider() = default;

database::AppMetaDao& AppMetaDaoProvider::dao() {
  auto& database = container_.get<database::LibraryDatabase>();
  // Compares addresses: when the container returns a different database object, the old accessor
  // is replaced. A reference returned earlier is then no longer valid, so callers should ask again
  // and not store it.
  if (&database != database_ || !dao_) {
    dao_ = std::make_unique<database::AppMetaDao>(database);
    database_ = &database;
  }
  return *dao_;
}

BackendReadyNotifier& backendReadyProvider() { return core::Container::global().get<BackendReadyNotifier>(); }
BackendClientProvider& backendClientProvider() { return core::Container::global().get<BackendClientProvider>(); }
HomeBackendClientProvider& homeBackendClientProvider() {
  return core::Container::global().get<HomeBackendClientProvider>();
}
CurrentUserProvider& currentUserProvider() { return core::Container::global().get<CurrentUserProvider>(); }
AuthSettledNotifier& authSettledProvider() { return core::Container::global().get<AuthSettledNotifier>(); }
database::AppMetaDao& appMetaDaoProvider() { return core::Container::global().get<AppMetaDaoProvider>().dao(); }

// Logs the listener and the kind for every error, and rethrows to find out whether a service code
// can be added. The pointer must not be null, since std::rethrow_exception requires an exception.
void logAuthStreamError(std::string_view listener, const std::exception_ptr& error) {
  diagnostics::LogData data = {{"listener", std::string(listener)}, {"kind", diagnostics::classifyErrorKind(error)}};
  try {
    std::rethrow_exception(error);
  } catch (const AuthApiException& e) {
    data.emplace_back("code", e.code());
  } catch (...) {
  }
  diagnostics::logBasic("auth", "auth stream error", data);
}

}  // namespace qzv::cloud
