// The account operations against the backend's authentication: password sign-in, sign-up with
// e-mail confirmation, re-sending the confirmation, the password-recovery e-mail, sign-out, the
// exchange of an auth link's code, and the password change. The service's state is the result of
// the last operation (idle, busy, failed with the error); screens show it. Operations never throw
// to their caller: the outcome is the state when the returned task completes. Each logs one line on
// "auth" with ok and, on failure, the error's kind.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/backend/auth_error.h"
#include "cloud/backend/auth_links.h"
#include "cloud/backend/backend_client.h"
#include "cloud/e2ee/account_keys.h"
#include "core/notifier.h"
#include "core/task.h"

namespace qzv::core {
class Container;
}

namespace qzv::cloud {

inline constexpr const char* kSignUpRedirect = "tamberlokorvel://auth/signup";
inline constexpr const char* kRecoveryRedirect = "tamberlokorvel://auth/recovery";

struct AuthOperationState {
  enum class Phase { idle, busy, failed };
  Phase phase = Phase::idle;
  // The thrown value of a failed operation: an `AuthErrorMessage`, or an exception whose text is
  // the readable message.
  std::exception_ptr error;
  bool busy() const { return phase == Phase::busy; }
  bool failed() const { return phase == Phase::failed; }
  bool operator==(const AuthOperationState& o) const { return phase == o.phase && error == o.error; }
};

// The period after a sign-up or a confirmation re-send in which no further re-send goes out.
struct ResendCooldown {
  static constexpr std::chrono::seconds period{60};
  std::optional<std::chrono::system_clock::time_point> lastSentAt;
  // 0 before any send; the full period when the clock went back behind the last send.
  std::chrono::milliseconds remaining(std::chrono::system_clock::time_point now) const;
};

enum class PasswordChangePath { reWrap, sweep };
struct PasswordChangePlan {
  PasswordChangePath path = PasswordChangePath::sweep;
  std::optional<e2ee::RekeySweepReadiness> readiness;
  bool operator==(const PasswordChangePlan&) const = default;
};

class AuthService : public core::Notifier<AuthOperationState> {
 public:
  explicit AuthService(core::Container& container);
  ~AuthService() override;

  core::Task<void> signIn(std::string email, std::string password);
  core::Task<void> signUp(std::string email, std::string password);
  core::Task<void> resendConfirmation(std::string email);
  core::Task<void> requestPasswordReset(std::string email);
  core::Task<void> signOut();
  std::chrono::milliseconds confirmationCooldownRemaining() const;

  // Exchanges the code of an auth link for a session; `logLabel` names the log line.
  core::Task<AuthLinkOutcome> consumeAuthLink(std::string link, std::string logLabel);

  // Changes the password with the current one as proof (a new sign-in first), then re-protects the
  // library's key; "password_changed" on "auth".
  core::Task<void> changePassword(std::string currentPassword, std::string newPassword);
  // The same in a session opened by a recovery link: no current password; "password_updated".
  core::Task<void> setNewPassword(std::string newPassword);
  // The last password change left the library's re-key owed (it resumes at a later cycle).
  bool rekeyOwed() const { return lastRekeyOutcome_ == "incomplete"; }

  // How a new password protects the data key: re-wrap when the key can be written, else a sweep.
  core::Task<PasswordChangePlan> passwordChangePlan();

  const ResendCooldown& cooldown() const { return cooldown_; }

 private:
  core::Task<void> run(std::string_view logMessage, core::Task<void> body, bool logMessageText, bool logRekey = false);
  core::Task<std::shared_ptr<BackendClient>> ensureBackendFromAuth(bool validateStoredSession = false);
  core::Task<void> signInBody(std::string email, std::string password);
  core::Task<void> signUpBody(std::string email, std::string password);
  core::Task<void> resendBody(std::string email);
  core::Task<void> resetBody(std::string email);
  core::Task<void> changeBody(std::optional<std::string> currentPassword, std::string newPassword);
  void setFailed(std::exception_ptr error);

  core::Container& container_;
  ResendCooldown cooldown_;
  std::optional<std::string> lastRekeyOutcome_;
};

AuthService& authService();

// After a sign-out the user did not ask for: the e-mail to offer the sign-in again for, once per
// e-mail and sign-out (it marks "involuntary_signout_prompted"); none while someone is signed in,
// after a voluntary sign-out, when already offered, or when app_meta cannot be read.
core::Task<std::optional<std::string>> takeSignInAgainPrompt(core::Container& container);

// The failed state's error as a classified kind, when it is one.
std::optional<AuthErrorKind> authErrorKindOf(const AuthOperationState& state);

}  // namespace qzv::cloud
