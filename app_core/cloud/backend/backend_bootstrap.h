// The one backend client of the process: `BackendBootstrap::ensure` creates it on first demand
// (single flight: callers that arrive while it runs await the same result), then applies a
// pending local sign-out and, on request, validates the stored session. Providers publish
// readiness, the client and the signed-in user to the screens and services that watch them.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/backend/backend_client.h"
#include "core/completer.h"
#include "core/container.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::database {
class AppMetaDao;
class LibraryDatabase;
}  // namespace qzv::database

namespace qzv::cloud {

// How the client is made; tests put their own into the container before the first ensure.
struct BackendSetup {
  // None: `readBackendConfig` of the application-data folder.
  std::optional<BackendConfig> config;
  core::Clock::Duration requestTimeout = TimeoutHttpClient::kRequestTimeout;
  core::Clock::Duration bodyStallTimeout = TimeoutHttpClient::kBodyStallTimeout;
  // None: the process's preference store.
  std::shared_ptr<core::PreferenceStore> preferences;
};

// The stored data key of end-to-end encryption is cleared through this seam when a stored
// session turns out to be dead; the key store registers its clearing here.
struct StoredDataKeyClearing {
  std::vector<std::function<core::Task<void>()>> clearers;
  core::Task<void> clearDataKey();
};

class BackendBootstrap {
 public:
  static constexpr const char* kPendingLocalSignOutKey = "auth_pending_local_sign_out_v1";
  static constexpr std::chrono::seconds kValidateTimeout{6};

  explicit BackendBootstrap(core::Container& container);

  core::Task<std::shared_ptr<BackendClient>> ensure(bool validateStoredSession = false);
  // The client once ensure succeeded; a StateError "Supabase is not initialized. Call
  // BackendBootstrap.ensure() first." before.
  std::shared_ptr<BackendClient> requireClient();

  bool initialized() const { return initialized_; }
  // The client once created (also when a later step of its initialisation failed).
  std::shared_ptr<BackendClient> client() const { return client_; }

  core::Task<void> applyPendingLocalSignOut();
  core::Task<void> validateStoredSession();

 private:
  core::Container& container_;
  bool initialized_ = false;
  std::optional<core::Completer<std::shared_ptr<BackendClient>>> inFlight_;
  std::shared_ptr<BackendClient> client_;
  std::shared_ptr<core::PreferenceStore> prefs_;
};

BackendBootstrap& backendBootstrap();
core::Task<std::shared_ptr<BackendClient>> ensureHomeBackend();
// The home backend is the same project: the same client, with its own not-ready message.
std::shared_ptr<BackendClient> requireHomeBackendClient();

// Whether the backend client exists.
class BackendReadyNotifier : public core::Notifier<bool> {
 public:
  explicit BackendReadyNotifier(core::Container& container);
};

// Whether the last set-up of the backend client ended without a client (no backend is configured,
// or the client could not be made): the set-up has finished and there is no client, until a later
// set-up makes one.
class BackendSetUpFailedNotifier : public core::Notifier<bool> {};

// The client while the backend is ready, else none.
class BackendClientProvider : public core::Notifier<std::shared_ptr<BackendClient>> {
 public:
  explicit BackendClientProvider(core::Container& container);
  ~BackendClientProvider() override;
  // Reads the client again.
  void invalidate();

 private:
  core::Container& container_;
  sigc::connection watch_;
};

class HomeBackendClientProvider : public core::Notifier<std::shared_ptr<BackendClient>> {
 public:
  explicit HomeBackendClientProvider(core::Container& container);
  ~HomeBackendClientProvider() override;

 private:
  sigc::connection watch_;
};

// The signed-in auth user (the latest value of the auth user stream): the restored session's
// user, then the user of every later sign-in, refresh and sign-out; none before readiness.
class CurrentUserProvider : public core::Notifier<std::optional<AuthUser>> {
 public:
  explicit CurrentUserProvider(core::Container& container);
  ~CurrentUserProvider() override;

 private:
  void follow(const std::shared_ptr<BackendClient>& client);
  sigc::connection signedInWatch_;
  sigc::connection clientWatch_;
  sigc::connection authWatch_;
};

// True once the backend is ready and either a user is current, or there is no client, or the
// auth client holds no session; true too once a set-up has ended without a client.
class AuthSettledNotifier : public core::Notifier<bool> {
 public:
  explicit AuthSettledNotifier(core::Container& container);
  ~AuthSettledNotifier() override;

 private:
  void evaluate();
  core::Container& container_;
  sigc::connection readyWatch_;
  sigc::connection failedWatch_;
  sigc::connection userWatch_;
};

// The app_meta data-access object of the library database, made once for each database object
// (the account's and the sync engine's cursors, markers and per-account state live there).
class AppMetaDaoProvider {
 public:
  explicit AppMetaDaoProvider(core::Container& container);
  ~AppMetaDaoProvider();
  database::AppMetaDao& dao();

 private:
  core::Container& container_;
  database::LibraryDatabase* database_ = nullptr;
  std::unique_ptr<database::AppMetaDao> dao_;
};

BackendReadyNotifier& backendReadyProvider();
BackendClientProvider& backendClientProvider();
HomeBackendClientProvider& homeBackendClientProvider();
CurrentUserProvider& currentUserProvider();
AuthSettledNotifier& authSettledProvider();
database::AppMetaDao& appMetaDaoProvider();

// Logs an error of an auth-state listener: "auth stream error" on "auth" with the listener's
// name, the error's kind and, for an auth service error, its code.
void logAuthStreamError(std::string_view listener, const std::exception_ptr& error);

}  // namespace qzv::cloud
