// Any caught error as a sentence for people.
#include "widgets/friendly_error.h"


#include "cloud/auth_error.h"
#include "l10n/app_localizations.h"
#include "l10n/messages/account_errors.h"
#include "l10n/messages/account_modes.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/password.h"

namespace qzv::widgets {

namespace {

constexpr const char* kGenericEnglish = "Something went wrong. Please try again.";

std::string generic(const l10n::AppLocalizations& catalog) {
  return std::string(l10n::ControlRowsMessages(catalog).somethingWentWrong());
}

std::string fallbackText(const l10n::AppLocalizations& catalog, const ErrorFallback& fallback) {
  return fallback ? fallback(catalog) : generic(catalog);
}

std::optional<std::string> authText(const l10n::AppLocalizations& catalog, cloud::AuthErrorKind kind) {
  const l10n::AccountErrorsMessages m(catalog);
  switch (kind) {
    case cloud::AuthErrorKind::network: return std::string(m.authErrorNetwork());
    case cloud::AuthErrorKind::timeout: return std::string(m.authErrorTimeout());
    case cloud::AuthErrorKind::secureConnection: return std::string(m.authErrorSecureConnection());
    case cloud::AuthErrorKind::secureStorage: return std::string(m.authErrorSecureStorage());
    case cloud::AuthErrorKind::wrongCredentials: return std::string(m.authErrorWrongCredentials());
    case cloud::AuthErrorKind::emailNotConfirmed: return std::string(m.authErrorEmailNotConfirmed());
    case cloud::AuthErrorKind::emailExists: return std::string(m.authErrorEmailExists());
    case cloud::AuthErrorKind::passwordTooShort: return std::string(m.authErrorPasswordTooShort());
    case cloud::AuthErrorKind::samePassword: return std::string(m.authErrorSamePassword());
    case cloud::AuthErrorKind::weakPassword: return std::string(m.authErrorWeakPassword());
    case cloud::AuthErrorKind::rateLimited: return std::string(m.authErrorRateLimited());
    case cloud::AuthErrorKind::currentPasswordIncorrect:
      return std::string(l10n::AccountModesMessages(catalog).currentPasswordIncorrect());
    case cloud::AuthErrorKind::signupServerUnreachable: return std::string(m.authErrorSignupServerUnreachable());
    case cloud::AuthErrorKind::resetLinkInvalid: return std::string(m.authErrorResetLinkInvalid());
    case cloud::AuthErrorKind::accountFromNewerVersion: return std::string(m.authErrorAccountFromNewerVersion());
    case cloud::AuthErrorKind::recoveryLinkMissingCode: return std::string(m.authErrorRecoveryLinkMissingCode());
    case cloud::AuthErrorKind::noSignedInEmail: return std::string(m.authErrorNoSignedInEmail());
    case cloud::AuthErrorKind::reauthenticationNeeded: return std::string(m.authErrorFreshSignInRequired());
    case cloud::AuthErrorKind::alreadySecured:
    case cloud::AuthErrorKind::unmapped: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string friendlyErrorText(const l10n::AppLocalizations& catalog, const std::optional<std::string>& errorText,
                              const ErrorFallback& fallback) {
  if (!errorText) return fallbackText(catalog, fallback);
  const std::string& text = *errorText;
  if (text.find_first_not_of(" \t\n\r\f\v") == std::string::npos) return fallbackText(catalog, fallback);
  if (text == kGenericEnglish || core::looksLikeTechnicalError(text)) return fallbackText(catalog, fallback);
  return text;
}

std::string friendlyErrorText(const l10n::AppLocalizations& catalog, std::exception_ptr error,
                              const ErrorFallback& fallback) {
  if (!error) return fallbackText(catalog, fallback);
  try {
    std::rethrow_exception(error);
  } catch (const cloud::AuthErrorMessage& e) {
    if (auto text = authText(catalog, e.kind())) return *text;
    return fallbackText(catalog, fallback);
  } catch (const WrongEncryptionPasswordError&) {
    return std::string(l10n::PasswordMessages(catalog).passwordCannotUnlockCloudData());
  } catch (const CurrentPasswordRejectedError&) {
    return *authText(catalog, cloud::AuthErrorKind::currentPasswordIncorrect);
  } catch (const std::exception& e) {
    return friendlyErrorText(catalog, std::optional<std::string>(e.what()), fallback);
  } catch (...) {
    return fallbackText(catalog, fallback);
  }
}

}  // namespace qzv::widgets
