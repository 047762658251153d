// The auth part of the backend client.
#include "cloud/backend/auth_client.h"

#include <glib.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>

#include "cloud/backend/backend_errors.h"
#include "core/errors.h"
#include "core/json/tolerant_json.h"
#include "core/report.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

using Json = nlohmann::json;

namespace {

// Encodes with the URL alphabet and without padding. 32 bytes give 44 Base64 characters ending in
// one "=", so the result has 43.
std::string base64Url(const unsigned char* data, std::size_t size) {
  gchar* b64 = g_base64_encode(data, size);
  std::string out(b64);
  g_free(b64);
  for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// A PKCE verifier: 32 random bytes, Base64url.
std::string randomCodeVerifier() {
  unsigned char random[32];
  // RAND_bytes reports success only with 1; on another result the buffer must not be used, so no
  // verifier is made.
  if (RAND_bytes(random, sizeof random) != 1) throw core::StateError("no random bytes for the PKCE verifier");
  return base64Url(random, sizeof random);
}

// Begins with "?", so it fits only paths that have no query of their own; an empty redirect adds
// nothing.
std::string redirectQuery(const std::string& redirectTo) {
  return redirectTo.empty() ? "" : "?redirect_to=" + uriEscape(redirectTo);
}

// A missing key, a value that is not a string and an answer that is not an object all read as
// empty text, so callers can probe error bodies of unknown shape.
std::string textOf(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

AuthUser userFromJson(const Json& j) { return {textOf(j, "id"), textOf(j, "email")}; }

std::int64_t secondsSinceEpoch(core::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
}

}  // namespace

// Hashes the verifier's Base64url text, not the random bytes behind it; the service repeats this
// on the verifier it receives at the exchange.
std::string pkceChallenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64Url(digest, sizeof digest);
}

std::optional<Session> sessionFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Session s;
  s.accessToken = textOf(j, "access_token");
  s.refreshToken = textOf(j, "refresh_token");
  if (j.contains("expires_at") && j["expires_at"].is_number_integer()) s.expiresAt = j["expires_at"];
  if (j.contains("user")) s.user = userFromJson(j["user"]);
  // Both tokens and a user id are required; the expiry is not, and adopt() fills it in when the
  // answer gives only a lifetime.
  if (s.accessToken.empty() || s.refreshToken.empty() || s.user.id.empty()) return std::nullopt;
  // The whole answer is kept because it is what gets stored; restore() later reads it through this
  // same function.
  s.raw = j;
  return s;
}

// The storage key is derived from config_.url, since the parameter has been moved from by then;
// config_ must therefore stay declared before storageKey_.
AuthClient::AuthClient(BackendConfig config, std::shared_ptr<TimeoutHttpClient> http,
                       std::shared_ptr<core::PreferenceStore> prefs, core::Clock& clock)
    : config_(std::move(config)), http_(std::move(http)), prefs_(std::move(prefs)), clock_(clock),
      storageKey_(authStorageKey(config_.url)) {}

AuthClient::~AuthClient() = default;

// Loads the stored session without a request and without announcing it. An expired session is
// loaded too; its refresh is then due at once.
void AuthClient::restore() {
  const auto stored = prefs_->read<std::string>(storageKey_);
  if (!stored) return;
  session_ = sessionFromJson(core::parseOutsidePlainJson(*stored));
  // Text that is no JSON or lacks a required field is removed, so it is not parsed again at every
  // launch.
  if (!session_) {
    lifetime_.spawn(prefs_->remove(storageKey_), "drop unreadable session", "auth");
    return;
  }
  scheduleRefresh();
}

std::optional<AuthUser> AuthClient::currentUser() const {
  if (!session_) return std::nullopt;
  return session_->user;
}

std::string AuthClient::bearerToken() const { return session_ ? session_->accessToken : config_.publishableKey; }

sigc::connection AuthClient::onAuthStateChange(std::function<void(const AuthState&)> watcher) {
  return changed_.connect(std::move(watcher));
}

// Sends the session as it is at this moment, so callers must change session_ first.
void AuthClient::announce(AuthChangeEvent event) { changed_.emit(AuthState{event, session_}); }

// Sends one request and sorts failures into two kinds on which callers rely:
// AuthRetryableFetchException when the service could not be reached or answered 500 or above, and
// AuthApiException for other statuses from 400. The bearer is the publishable key for requests
// that need no session, else the access token.
core::Task<Json> AuthClient::call(std::string method, std::string pathAndQuery, Json body, std::string bearer) {
  HttpRequest request{method,
                      config_.url + "/auth/v1" + pathAndQuery,
                      {{"apikey", config_.publishableKey}, {"Authorization", "Bearer " + bearer}},
                      body.is_null() ? std::string() : body.dump()};
  HttpResponse response;
  try {
    response = co_await http_->fetch(std::move(request));
  } catch (const core::GioError& e) {
    throw AuthRetryableFetchException(e.message(), std::nullopt);
  }
  const auto answer = core::parseOutsidePlainJson(response.body);
  if (response.status >= 400) {
    // The message is looked up under several names; a body with none of them, or no JSON at all,
    // gives for example "HTTP 404".
    std::string message = textOf(answer, "msg");
    if (message.empty()) message = textOf(answer, "message");
    if (message.empty()) message = textOf(answer, "error_description");
    if (message.empty()) message = "HTTP " + std::to_string(response.status);
    if (response.status >= 500) throw AuthRetryableFetchException(message, response.status);
    std::string code = textOf(answer, "error_code");
    if (code.empty()) code = textOf(answer, "error");
    throw AuthApiException(message, response.status, code);
  }
  // A successful answer without readable JSON becomes null, on which contains() is simply false.
  co_return answer.is_discarded() ? Json() : answer;
}

// The common end of sign-in, refresh and code exchange. The session is set, stored and scheduled
// for refresh before the event goes out, so watchers find all of it in place.
core::Task<Session> AuthClient::adopt(Json answer, AuthChangeEvent event) {
  auto session = sessionFromJson(answer);
  if (!session) throw AuthApiException("The auth service answered without a session", 500, "");
  // A lifetime is turned into a point in time: 3600 received at second 1000000 gives 1003600.
  if (session->expiresAt == 0 && answer.contains("expires_in") && answer["expires_in"].is_number())
    session->expiresAt = secondsSinceEpoch(clock_) + answer["expires_in"].get<std::int64_t>();
  session_ = session;
  co_await prefs_->setString(storageKey_, session->raw.dump());
  scheduleRefresh();
  announce(event);
  co_return *session;
}

void AuthClient::scheduleRefresh() {
  // Cancelling first keeps a single refresh pending, however often sessions are adopted.
  refreshTimer_.cancel();
  if (!session_) return;
  // Refreshed a minute before it expires (half its remaining time when that is shorter).
  const auto left = std::max<std::int64_t>(0, session_->expiresAt - secondsSinceEpoch(clock_));
  // With 3600 s left the refresh comes after 3540 s, with 40 s left after 20 s, and with an
  // expired session at once.
  const auto delay = std::chrono::seconds(left - std::min<std::int64_t>(60, left / 2));
  refreshTimer_.start(
      std::chrono::duration_cast<core::Clock::Duration>(delay),
      [this] {
        auto refresh = [](AuthClient* self) -> core::Task<void> {
          // co_await is not allowed inside a catch block, so the handler only sets this flag and
          // the sign-out follows after it.
          bool refused = false;
          try {
            co_await self->refreshSession();
            co_return;
          } catch (const AuthApiException& e) {
            // The service no longer knows the session: it ends here too.
            diagnostics::logBasic("auth", "session refresh refused", {{"code", e.code()}});
            refused = true;
          } catch (...) {
            diagnostics::logBasic("auth", "session refresh failed; retrying", {});
          }
          // A refusal ends the session. Other failures wait 10 s and then compute the delay anew:
          // with 50 s left by then, the next attempt comes 25 s later.
          if (refused) co_await self->signOutLocally();
          else self->refreshTimer_.start(std::chrono::seconds(10), [self] { self->scheduleRefresh(); }, self->clock_);
        };
        lifetime_.spawn(refresh(this), "refresh the auth session", "auth");
      },
      clock_);
}

core::Task<std::string> AuthClient::newCodeChallenge() {
  const auto verifier = randomCodeVerifier();
  // Stored before the request goes out, so the verifier exists when the link is opened, even after
  // a restart. A later sign-up or password reset overwrites it, and links of the earlier request
  // no longer match.
  co_await prefs_->setString(verifierKey(), verifier);
  co_return pkceChallenge(verifier);
}

core::Task<std::optional<Session>> AuthClient::signUp(std::string email, std::string password, std::string redirectTo) {
  const auto challenge = co_await newCodeChallenge();
  const Json answer = co_await call("POST", "/signup" + redirectQuery(redirectTo),
                                    {{"email", email},
                                     {"password", password},
                                     {"data", Json::object()},
                                     {"code_challenge", challenge},
                                     {"code_challenge_method", "s256"}},
                                    config_.publishableKey);
  // Without an access token the account is not signed in yet, and the empty result tells the
  // caller so.
  if (answer.contains("access_token")) co_return co_await adopt(answer, AuthChangeEvent::signedIn);
  co_return std::nullopt;
}

core::Task<Session> AuthClient::signInWithPassword(std::string email, std::string password) {
  const Json answer = co_await call("POST", "/token?grant_type=password", {{"email", email}, {"password", password}},
                                    config_.publishableKey);
  co_return co_await adopt(answer, AuthChangeEvent::signedIn);
}

// The answer replaces the whole stored session, including the refresh token, so the next refresh
// uses the token received last.
core::Task<Session> AuthClient::refreshSession() {
  if (!session_) throw AuthSessionMissingException();
  const Json answer = co_await call("POST", "/token?grant_type=refresh_token",
                                    {{"refresh_token", session_->refreshToken}}, config_.publishableKey);
  co_return co_await adopt(answer, AuthChangeEvent::tokenRefreshed);
}

core::Task<Session> AuthClient::exchangeCodeForSession(std::string code) {
  const auto verifier = prefs_->read<std::string>(verifierKey());
  if (!verifier) {
    // The link was requested on another installation, which holds its verifier, or its code is
    // used up or expired: the service tells the two apart. A code it no longer knows is refused as
    // such; a live one only fails for this installation's stand-in verifier, and stays live. A
    // service that cannot be asked leaves the link to the installation that requested it.
    try {
      co_await call("POST", "/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", randomCodeVerifier()}},
                    config_.publishableKey);
    } catch (const AuthApiException& e) {
      if (e.code() == "flow_state_not_found") throw;
    } catch (...) {
      core::ignoreFailure("auth", "asking the service whether a link's code is still live");
    }
    throw AuthApiException("Code verifier could not be found in storage", 400, "flow_state_not_found");
  }
  const Json answer = co_await call("POST", "/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", *verifier}},
                                    config_.publishableKey);
  // Removed only after a successful exchange: a request that failed, for instance for lack of a
  // network, leaves the verifier for another try with the same link.
  co_await prefs_->remove(verifierKey());
  co_return co_await adopt(answer, AuthChangeEvent::signedIn);
}

// Makes no new challenge, unlike resetPasswordForEmail, so the stored verifier stays as it was.
core::Task<void> AuthClient::resendConfirmation(std::string email, std::string redirectTo) {
  co_await call("POST", "/resend" + redirectQuery(redirectTo), {{"type", "signup"}, {"email", email}},
                config_.publishableKey);
}

core::Task<void> AuthClient::resetPasswordForEmail(std::string email, std::string redirectTo) {
  const auto challenge = co_await newCodeChallenge();
  co_await call("POST", "/recover" + redirectQuery(redirectTo),
                {{"email", email}, {"code_challenge", challenge}, {"code_challenge_method", "s256"}},
                config_.publishableKey);
}

core::Task<AuthUser> AuthClient::updateUser(std::optional<std::string> password,
                                            std::optional<std::string> currentPassword,
                                            std::optional<Json> data) {
  if (!session_) throw AuthSessionMissingException();
  // Only the values given are sent; an absent one leaves its field out of the request instead of
  // sending null.
  Json body = Json::object();
  if (password) body["password"] = *password;
  if (currentPassword) body["current_password"] = *currentPassword;
  if (data) body["data"] = *data;
  const Json user = co_await call("PUT", "/user", body, session_->accessToken);
  // Checked again because a sign-out may have ended the session while the request ran; writing it
  // back then would revive it in storage.
  if (session_) {
    session_->user = userFromJson(user);
    // raw is what gets stored, so the new user must go there too, or the next restore would bring
    // back the old one. The tokens are unchanged and the refresh timer keeps running.
    session_->raw["user"] = user;
    co_await prefs_->setString(storageKey_, session_->raw.dump());
    announce(AuthChangeEvent::userUpdated);
  }
  co_return userFromJson(user);
}

// Backend failures are logged and do not reach the caller, so the local session ends even offline.
// Without a session no request is made, but the local clean-up still runs.
core::Task<void> AuthClient::signOut(std::string scope) {
  if (session_) {
    try {
      co_await call("POST", "/logout?scope=" + uriEscape(scope), Json(), session_->accessToken);
    } catch (const AuthApiException& e) {
      // A session the service no longer knows is gone there already.
      diagnostics::logBasic("auth", "sign-out refused by the service", {{"code", e.code()}});
    } catch (...) {
      // Unreachable, failing or timed out: the session here ends all the same.
      diagnostics::logBasic("auth", "sign-out could not reach the service",
                            {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    }
  }
  co_await signOutLocally();
}

// Ends the account's other sessions and keeps this one; unlike in signOut, a failing request
// reaches the caller.
core::Task<void> AuthClient::signOutOtherSessions() {
  if (!session_) co_return;
  co_await call("POST", "/logout?scope=others", Json(), session_->accessToken);
}

// The timer stops first so that no refresh starts for a session that is ending. The session is
// reset before the storage is awaited, so bearerToken() falls back to the publishable key at once.
// The event comes last, with an empty session, and is sent even when nobody was signed in.
core::Task<void> AuthClient::signOutLocally() {
  refreshTimer_.cancel();
  session_.reset();
  co_await prefs_->remove(storageKey_);
  announce(AuthChangeEvent::signedOut);
}

}  // namespace qzv::cloud
