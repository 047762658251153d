// The auth part of the backend client: sign-up, sign-in, token refresh, PKCE code exchange,
// password recovery, user updates and sign-out against the backend's /auth/v1, with the session
// persisted in the preference store and refreshed automatically before it expires.
//
// The session is stored under `authStorageKey(url)` as the auth service's session JSON; the
// PKCE verifier of a pending link under the same key + "-code-verifier". Every change of the
// session is announced to the auth-state watchers (`onAuthStateChange`). Main thread only.
#pragma once

#include <sigc++/sigc++.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cloud/backend/backend_config.h"
#include "cloud/backend/timeout_http_client.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "core/preference_store.h"
#include "core/task.h"

namespace qzv::cloud {

struct AuthUser {
  std::string id;
  std::string email;
  bool operator==(const AuthUser&) const = default;
};

struct Session {
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresAt = 0;  // seconds since the epoch
  AuthUser user;
  nlohmann::json raw;  // the session as the auth service sent it
  bool operator==(const Session& o) const { return accessToken == o.accessToken && refreshToken == o.refreshToken; }
};

enum class AuthChangeEvent { initialSession, signedIn, signedOut, tokenRefreshed, userUpdated, passwordRecovery };

struct AuthState {
  AuthChangeEvent event;
  std::optional<Session> session;
};

class AuthClient {
 public:
  AuthClient(BackendConfig config, std::shared_ptr<TimeoutHttpClient> http,
             std::shared_ptr<core::PreferenceStore> prefs, core::Clock& clock = core::clock());
  ~AuthClient();
  AuthClient(const AuthClient&) = delete;
  AuthClient& operator=(const AuthClient&) = delete;

  // Reads the persisted session (an unreadable one is dropped) and starts its refresh timer.
  void restore();

  const std::optional<Session>& currentSession() const { return session_; }
  std::optional<AuthUser> currentUser() const;
  // The bearer token of requests: the session's access token, else the publishable key.
  std::string bearerToken() const;

  sigc::connection onAuthStateChange(std::function<void(const AuthState&)> watcher);

  // Signs up with a confirmation mail whose link leads to `redirectTo` with a one-time code
  // (PKCE). The session when the service signs the account in at once, else none.
  core::Task<std::optional<Session>> signUp(std::string email, std::string password, std::string redirectTo = {});
  core::Task<Session> signInWithPassword(std::string email, std::string password);
  // Exchanges the current refresh token for a new session.
  core::Task<Session> refreshSession();
  // Exchanges the one-time code of an auth link for a session (the verifier kept at sign-up or
  // recovery request).
  core::Task<Session> exchangeCodeForSession(std::string code);
  core::Task<void> resendConfirmation(std::string email, std::string redirectTo = {});
  core::Task<void> resetPasswordForEmail(std::string email, std::string redirectTo = {});
  // Sets a new password (with the current one, except in a session opened by a recovery link)
  // and/or merges `data` into the user's metadata.
  core::Task<AuthUser> updateUser(std::optional<std::string> password, std::optional<std::string> currentPassword,
                                  std::optional<nlohmann::json> data = std::nullopt);
  // Ends the session on the service ("local": this session only; "global": all of the
  // account's) and here; the local part happens even when the service cannot be reached.
  core::Task<void> signOut(std::string scope = "local");
  // Drops the session here alone and announces the sign-out.
  core::Task<void> signOutLocally();
  // Ends the account's other sessions on the service (its other devices sign in again); this one
  // goes on. A refusal or an unreachable service reaches the caller.
  core::Task<void> signOutOtherSessions();

 private:
  core::Task<nlohmann::json> call(std::string method, std::string pathAndQuery, nlohmann::json body,
                                  std::string bearer);
  core::Task<Session> adopt(nlohmann::json answer, AuthChangeEvent event);
  core::Task<std::string> newCodeChallenge();
  void scheduleRefresh();
  void announce(AuthChangeEvent event);
  std::string verifierKey() const { return storageKey_ + "-code-verifier"; }

  BackendConfig config_;
  std::shared_ptr<TimeoutHttpClient> http_;
  std::shared_ptr<core::PreferenceStore> prefs_;
  core::Clock& clock_;
  std::string storageKey_;
  std::optional<Session> session_;
  sigc::signal<void(const AuthState&)> changed_;
  core::Timer refreshTimer_;
  core::Lifetime lifetime_;
};

// The PKCE challenge of `verifier`: its SHA-256 digest in unpadded base64url.
std::string pkceChallenge(const std::string& verifier);

// The session in the auth service's JSON form; none when it is not one.
std::optional<Session> sessionFromJson(const nlohmann::json& j);

}  // namespace qzv::cloud
