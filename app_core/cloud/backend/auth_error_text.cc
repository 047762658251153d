// The account's classified failures as sentences for people.
#include "cloud/backend/auth_error_text.h"

#include "l10n/app_localizations.h"
#include "l10n/messages/account_errors.h"
#include "l10n/messages/account_modes.h"
#include "widgets/friendly_error.h"

namespace qzv::cloud {

// Turns a classified auth failure into a localized sentence and plugs that translation into the
// friendly error texts. The registered mapper rethrows an error, picks out the auth message type,
// and hands its kind to the lookup, which reads the catalog passed in with the call. No state is
// kept here, so the text follows whichever catalog the caller supplies.
std::optional<std::string> authErrorText(const l10n::AppLocalizations& catalog, AuthErrorKind kind) {
  const l10n::AccountErrorsMessages m(catalog);
  switch (kind) {
    case AuthErrorKind::network: return std::string(m.authErrorNetwork());
    case AuthErrorKind::timeout: return std::string(m.authErrorTimeout());
    case AuthErrorKind::secureConnection: return std::string(m.authErrorSecureConnection());
    case AuthErrorKind::secureStorage: return std::string(m.authErrorSecureStorage());
    case AuthErrorKind::wrongCredentials: return std::string(m.authErrorWrongCredentials());
    case AuthErrorKind::emailNotConfirmed: return std::string(m.authErrorEmailNotConfirmed());
    case AuthErrorKind::emailExists: return std::string(m.authErrorEmailExists());
    case AuthErrorKind::passwordTooShort: return std::string(m.authErrorPasswordTooShort());
    case AuthErrorKind::samePassword: return std::string(m.authErrorSamePassword());
    case AuthErrorKind::weakPassword: return std::string(m.authErrorWeakPassword());
    case AuthErrorKind::rateLimited: return std::string(m.authErrorRateLimited());
    // This sentence belongs to a different message group, so a second view is built over the same
    // catalog.
    case AuthErrorKind::currentPasswordIncorrect:
      return std::string(l10n::AccountModesMessages(catalog).currentPasswordIncorrect());
    case AuthErrorKind::signupServerUnreachable: return std::string(m.authErrorSignupServerUnreachable());
    case AuthErrorKind::resetLinkInvalid: return std::string(m.authErrorResetLinkInvalid());
    case AuthErrorKind::accountFromNewerVersion: return std::string(m.authErrorAccountFromNewerVersion());
    case AuthErrorKind::recoveryLinkMissingCode: return std::string(m.authErrorRecoveryLinkMissingCode());
    case AuthErrorKind::noSignedInEmail: return std::string(m.authErrorNoSignedInEmail());
    case AuthErrorKind::reauthenticationNeeded: return std::string(m.authErrorFreshSignInRequired());
    // Both kinds are recognised but have no sentence of their own.
    case AuthErrorKind::alreadySecured:
    case AuthErrorKind::unmapped: return std::nullopt;
  }
  // Reached only by a value outside the listed kinds; with no default label, compilers can still
  // warn when a new enumerator lacks a case.
  return std::nullopt;
}

void registerAuthErrorTexts() {
  widgets::registerErrorTextMapper(
      "cloud", [](const l10n::AppLocalizations& catalog,
                  std::exception_ptr error) -> std::optional<widgets::KnownErrorText> {
        try {
          // An exception_ptr does not reveal its type, so rethrowing it lets the handlers below
          // select by type.
          std::rethrow_exception(error);
        } catch (const AuthErrorMessage& e) {
          // A kind without a sentence still yields a KnownErrorText, holding none, which differs
          // from the nullopt returned below for foreign errors.
          return widgets::KnownErrorText{authErrorText(catalog, e.kind())};
        } catch (...) {
          return std::nullopt;
        }
      });
}

}  // namespace qzv::cloud
