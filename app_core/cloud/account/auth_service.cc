// The account operations and their state.
#include "cloud/account/auth_service.h"

#include "cloud/backend/backend_errors.h"
#include "cloud/account/password_rules.h"
#include "cloud/engine/pull_cursors.h"
#include "cloud/backend/backend_bootstrap.h"
#include "cloud/engine/sync_engine.h"
#include "core/container.h"
#include "core/report.h"
#include "database/app_meta.h"
#include "database/library_database.h"
#include "diagnostics/incidents.h"
#include "diagnostics/log.h"

namespace qzv::cloud {

namespace {

// The classified form of an error as a thrown value.
[[noreturn]] void throwClassified(const std::exception_ptr& error) {
  auto classified = AuthErrorMessage::fromError(error);
  // A recognised error keeps its type, from which `authErrorKindOf` later reads the kind. Anything
  // else is thrown as a plain exception with the text only, and has no kind.
  if (auto* m = std::get_if<AuthErrorMessage>(&classified)) throw *m;
  throw core::Exception(std::get<std::string>(classified));
}

// Both writes' failures are ignored.
core::Task<void> writeMetaQuietly(core::Container& container, std::string key, std::string value) {
  try {
    // An exception from here would reach `run` and mark a sign-in that has already succeeded as
    // failed.
    co_await database::writeAppMeta(container.get<database::LibraryDatabase>(), std::move(key), std::move(value));
  } catch (...) {
    core::ignoreFailure("auth", "writing the account's app_meta");
  }
}

}  // namespace

// The result lies between zero and the period. With a period of 60 s, a mail sent 20 s ago leaves
// 40 s, and one sent 70 s ago leaves 0. If the wall clock was set back, the elapsed time is
// negative and the full period applies.
std::chrono::milliseconds ResendCooldown::remaining(std::chrono::system_clock::time_point now) const {
  if (!lastSentAt) return std::chrono::milliseconds(0);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastSentAt);
  if (elapsed.count() < 0) return period;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(period) - elapsed;
  return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

AuthService::AuthService(core::Container& container) : container_(container) {}
AuthService::~AuthService() = default;

AuthService& authService() { return core::Container::global().get<AuthService>(); }

// The stored exception is rethrown because that is how its type can be examined. No failure and a
// failure of another type both give no kind.
std::optional<AuthErrorKind> authErrorKindOf(const AuthOperationState& state) {
  if (!state.failed() || !state.error) return std::nullopt;
  try {
    std::rethrow_exception(state.error);
  } catch (const AuthErrorMessage& m) {
    return m.kind();
  } catch (...) {
    return std::nullopt;
  }
}

void AuthService::setFailed(std::exception_ptr error) {
  set(AuthOperationState{AuthOperationState::Phase::failed, std::move(error)});
}

// Common frame of the account operations: sets the state to busy, awaits the body, then sets
// failed or idle and logs one line. The body's exception ends here, so callers see a normal return
// and must look at the state.
core::Task<void> AuthService::run(std::string_view logMessage, core::Task<void> body, bool logMessageText,
                                  bool logRekey) {
  // Copied before the first suspension, since the view does not own its text.
  const std::string message(logMessage);
  set(AuthOperationState{AuthOperationState::Phase::busy, nullptr});
  std::exception_ptr failure;
  try {
    co_await std::move(body);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    setFailed(failure);
  } else {
    set(AuthOperationState{});
  }
  diagnostics::LogData data{{"ok", failure == nullptr}};
  if (failure) {
    data.emplace_back("kind", diagnostics::classifyErrorKind(failure));
    // The error text is logged only for operations that ask for it; the others record just the
    // kind of error.
    if (logMessageText) data.emplace_back("message", core::errorText(failure));
  }
  // Stays "not_run" when the body failed before it reached the re-keying.
  if (logRekey) data.emplace_back("rekey", lastRekeyOutcome_.value_or("not_run"));
  diagnostics::logBasic("auth", message, data);
}

core::Task<std::shared_ptr<BackendClient>> AuthService::ensureBackendFromAuth(bool validateStoredSession) {
  co_return co_await container_.get<BackendBootstrap>().ensure(validateStoredSession);
}

core::Task<void> AuthService::signIn(std::string email, std::string password) {
  // `email` is copied, not moved, because the line below still needs it.
  co_await run("sign_in", signInBody(email, std::move(password)), true);
  if (!state().failed()) diagnostics::logToChannel("auth", "sign_in ok", nullptr, {{"email", email}});
}

core::Task<void> AuthService::signInBody(std::string email, std::string password) {
  auto& keys = e2ee::accountKeys();
  // Drops the key of whichever account was loaded before, so that it is not in use while another
  // account signs in.
  keys.clearLoadedKey();
  auto client = co_await ensureBackendFromAuth(true);
  // Declared outside the try block because the user id is needed after it for the cursors.
  Session session;
  try {
    session = co_await client->auth().signInWithPassword(email, password);
  } catch (...) {
    const auto error = std::current_exception();
    // This mapping serves the log entry, which keeps the raw and the mapped text side by side;
    // `throwClassified` maps the original error again.
    auto mapped = AuthErrorMessage::fromError(error);
    const std::string mappedText =
        std::holds_alternative<AuthErrorMessage>(mapped) ? std::get<AuthErrorMessage>(mapped).what() : std::get<std::string>(mapped);
    diagnostics::logToChannel("auth", "sign_in failed", nullptr,
                              {{"email", email}, {"raw_error", core::errorText(error)}, {"mapped_error", mappedText}});
    throwClassified(error);
  }
  // The password is at hand only during the sign-in, so a key that is still unresolved has to be
  // resolved here.
  if (!keys.signInKeyAlreadyResolved()) co_await keys.resolveSessionKeyOnSignIn(email, password);
  // Started but not awaited: the sign-in does not wait for it, and its failure does not reach
  // `run`.
  core::spawn(keys.ensureWrapOnSignIn(), "ensure wrap on sign in", "e2ee");
  if (!session.user.id.empty()) co_await resetPullCursors(container_.get<database::LibraryDatabase>(), session.user.id);
  // These two values feed `takeSignInAgainPrompt`: the address to offer, and an emptied mark so
  // that a later loss of the session can prompt again.
  co_await writeMetaQuietly(container_, "last_signed_in_email", email);
  co_await writeMetaQuietly(container_, "involuntary_signout_prompted", "");
}

core::Task<void> AuthService::signUp(std::string email, std::string password) {
  co_await run("sign_up", signUpBody(std::move(email), std::move(password)), false);
}

core::Task<void> AuthService::signUpBody(std::string email, std::string password) {
  // The library's key is derived from this password: the account's rule holds before anything is sent.
  if (!isStrongPassword(password)) throw AuthErrorMessage(AuthErrorKind::weakPassword);
  auto& keys = e2ee::accountKeys();
  keys.clearLoadedKey();
  auto client = co_await ensureBackendFromAuth(false);
  try {
    co_await client->auth().signUp(email, password, kSignUpRedirect);
  } catch (...) {
    throwClassified(std::current_exception());
  }
  // The sign-up itself starts the waiting time for a resend. It is set only after the call
  // succeeded, so a refused sign-up does not block the next try.
  cooldown_.lastSentAt = container_.get<core::Clock>().wallNow();
  co_await keys.resolveSessionKeyOnSignIn(email, password);
  core::spawn(keys.ensureWrapOnSignIn(), "ensure wrap on sign up", "e2ee");
}

std::chrono::milliseconds AuthService::confirmationCooldownRemaining() const {
  return cooldown_.remaining(container_.get<core::Clock>().wallNow());
}

core::Task<void> AuthService::resendConfirmation(std::string email) {
  co_await run("sign_up resend", resendBody(std::move(email)), false);
}

core::Task<void> AuthService::resendBody(std::string email) {
  // Refused locally, before the backend is contacted. The stored time does not change, so repeated
  // attempts do not lengthen the wait.
  if (confirmationCooldownRemaining().count() > 0) throw AuthErrorMessage(AuthErrorKind::rateLimited);
  auto client = co_await ensureBackendFromAuth(false);
  try {
    co_await client->auth().resendConfirmation(email, kSignUpRedirect);
  } catch (...) {
    throwClassified(std::current_exception());
  }
  cooldown_.lastSentAt = container_.get<core::Clock>().wallNow();
}

core::Task<void> AuthService::requestPasswordReset(std::string email) {
  co_await run("password_reset_request", resetBody(std::move(email)), false);
}

core::Task<void> AuthService::resetBody(std::string email) {
  auto client = co_await ensureBackendFromAuth(false);
  try {
    co_await client->auth().resetPasswordForEmail(email, kRecoveryRedirect);
  } catch (...) {
    throwClassified(std::current_exception());
  }
}

// Clearing the keys is the whole body. A failure stays in the state, where
// `signOutAfterDeletionChoice` picks it up.
core::Task<void> AuthService::signOut() { co_await run("sign_out", e2ee::clearKeysOnSignOut(container_), false); }

// Does not use `run`, because it has a third result: a link requested elsewhere returns the state
// to idle like a success, yet is logged with ok = false and its own kind.
core::Task<AuthLinkOutcome> AuthService::consumeAuthLink(std::string link, std::string logLabel) {
  set(AuthOperationState{AuthOperationState::Phase::busy, nullptr});
  AuthLinkOutcome outcome = AuthLinkOutcome::consumed;
  std::exception_ptr failure;
  try {
    const auto params = linkQueryParameters(link);
    const auto code = params.find("code");
    // A missing and an empty code are treated alike, before the backend is started.
    if (code == params.end() || code->second.empty()) throw AuthErrorMessage(AuthErrorKind::recoveryLinkMissingCode);
    auto client = co_await ensureBackendFromAuth(true);
    try {
      co_await client->auth().exchangeCodeForSession(code->second);
    } catch (...) {
      const auto error = std::current_exception();
      // The code can be exchanged only where the matching verifier is stored, so its absence means
      // that the link was requested elsewhere and is no failure. Other errors go on to the outer
      // handler.
      if (!isMissingCodeVerifier(core::errorText(error))) throwClassified(error);
      outcome = AuthLinkOutcome::requestedElsewhere;
    }
  } catch (...) {
    failure = std::current_exception();
    outcome = AuthLinkOutcome::failed;
  }
  if (failure) {
    setFailed(failure);
  } else {
    set(AuthOperationState{});
  }
  diagnostics::LogData data{{"ok", outcome == AuthLinkOutcome::consumed}};
  if (outcome == AuthLinkOutcome::requestedElsewhere) data.emplace_back("kind", "requested_elsewhere");
  if (failure) data.emplace_back("kind", diagnostics::classifyErrorKind(failure));
  diagnostics::logBasic("auth", logLabel, data);
  co_return outcome;
}

core::Task<void> AuthService::changePassword(std::string currentPassword, std::string newPassword) {
  // Cleared first, so that the log line of this change cannot show the outcome of an earlier one.
  lastRekeyOutcome_.reset();
  co_await run("password_changed", changeBody(std::move(currentPassword), std::move(newPassword)), false, true);
}

core::Task<void> AuthService::setNewPassword(std::string newPassword) {
  lastRekeyOutcome_.reset();
  // Without a current password the body skips both the check by signing in and the sync before the
  // change.
  co_await run("password_updated", changeBody(std::nullopt, std::move(newPassword)), false, true);
}

core::Task<void> AuthService::changeBody(std::optional<std::string> currentPassword, std::string newPassword) {
  const auto user = container_.get<CurrentUserProvider>().state();
  if (!user || user->email.empty()) throw AuthErrorMessage(AuthErrorKind::noSignedInEmail);
  auto client = co_await ensureBackendFromAuth(false);
  if (currentPassword) {
    try {
      // Signing in again is the check of the current password. It comes first, so a wrong one ends
      // the operation before the password or the key is touched.
      co_await client->auth().signInWithPassword(user->email, *currentPassword);
    } catch (...) {
      const auto error = std::current_exception();
      if (core::errorText(error).find("Invalid login credentials") != std::string::npos)
        throw AuthErrorMessage(AuthErrorKind::currentPasswordIncorrect);
      throwClassified(error);
    }
    // What other devices sent lately comes down before the password and the key change.
    try {
      co_await container_.get<e2ee::RekeySyncNow>().syncNow();
    } catch (...) {
      // A failed sync is only logged and the password change goes on.
      diagnostics::logBasic("rekey", "pre-change sync failed", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
    }
  }
  try {
    co_await client->auth().updateUser(newPassword, currentPassword);
  } catch (const AuthApiException& e) {
    // This code is tested before the general mapping so that the user learns which of the two
    // passwords was wrong.
    if (e.code() == "current_password_mismatch") throw AuthErrorMessage(AuthErrorKind::currentPasswordIncorrect);
    throwClassified(std::current_exception());
  } catch (...) {
    throwClassified(std::current_exception());
  }
  // The other devices are signed out, as the dialog says: they keep their library and ask for the
  // new password. The password has changed either way; a failure here is only logged.
  try {
    co_await client->auth().signOutOtherSessions();
  } catch (...) {
    diagnostics::logBasic("auth", "other devices not signed out", {{"kind", diagnostics::classifyErrorKind(std::current_exception())}});
  }
  // Comes after the backend has accepted the new password, so a refused change leaves the keys
  // alone. A result of false is recorded as "incomplete" but does not make the operation fail.
  const bool swept = co_await e2ee::accountKeys().passwordChangeRekey(std::move(newPassword));
  lastRekeyOutcome_ = swept ? "complete" : "incomplete";
}

core::Task<PasswordChangePlan> AuthService::passwordChangePlan() {
  auto& keys = e2ee::accountKeys();
  // When the data key can be written, the plan is a re-wrap and the readiness of a sweep is not
  // asked for.
  if (co_await keys.dataKeyWriteAvailable()) co_return PasswordChangePlan{PasswordChangePath::reWrap, std::nullopt};
  co_return PasswordChangePlan{PasswordChangePath::sweep, co_await keys.rekeySweepReadiness()};
}

// Gives the last signed-in address at most once per loss of the session, as long as the mark can
// be written. Being signed in, or failing to read the stored values, gives no prompt.
core::Task<std::optional<std::string>> takeSignInAgainPrompt(core::Container& container) {
  auto& users = container.get<CurrentUserProvider>();
  if (users.state()) co_return std::nullopt;
  std::optional<std::string> email, prompted;
  try {
    auto& meta = container.get<AppMetaDaoProvider>().dao();
    email = co_await meta.getValue("last_signed_in_email");
    prompted = co_await meta.getValue("involuntary_signout_prompted");
  } catch (...) {
    co_return std::nullopt;
  }
  // With address A stored and an empty mark, A is returned and becomes the mark; at the next call
  // both are equal and nothing is returned until a sign-in empties the mark.
  if (!email || email->empty() || prompted == email) co_return std::nullopt;
  // Asked a second time because a session may have come up while the two values were being read.
  if (users.state()) co_return std::nullopt;
  co_await writeMetaQuietly(container, "involuntary_signout_prompted", *email);
  co_return email;
}

}  // namespace qzv::cloud
