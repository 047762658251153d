// Tests of the classified form of account and auth errors.
#include "cloud/backend/auth_error.h"
#include "cloud/backend/auth_error_text.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/container.h"
#include "diagnostics/debug_console.h"
#include "diagnostics/log.h"
#include "diagnostics/log_store.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "widgets/friendly_error.h"

namespace qzv::cloud {
namespace {

using K = AuthErrorKind;

// Checks the classification of errors from three sides: text alone, exception type, and the
// wrapping done by fromError with its log line. The text cases run through one table whose entries
// depend on the order of the rules. The fromError tests share a fixture that silences the console
// and counts lines in the in-memory log. The last test goes one step further and checks the
// sentence a user reads for a kind, which needs the auth texts registered first.
std::exception_ptr textError(const std::string& text) { return std::make_exception_ptr(std::runtime_error(text)); }

// Goes through mapAuthError rather than mapAuthErrorText, so the type checks and the conversion of
// the exception to text are exercised as well.
std::optional<K> kindOf(const std::string& text) { return mapAuthError(textError(text)); }

// A new rule in mapAuthErrorText needs a row here, and a row whose text could match two rules pins
// down which of them comes first.
TEST(AuthError, RulesInOrder) {
  struct Case {
    const char* text;
    // An empty value means the text is readable and has no kind, which differs from K::unmapped.
    std::optional<K> kind;
  };
  const Case cases[] = {
      {"SocketException: Connection refused (OS Error, errno = 111)", K::network},
      {"ClientException: Connection failed", K::network},
      {"Operation not permitted", K::network},
      // Rule 1 does not match this, so it is a time-out.
      {"Connection timed out", K::timeout},
      {"Supabase request timed out: POST /token", K::timeout},
      {"HandshakeException: CERTIFICATE_VERIFY_FAILED", K::secureConnection},
      {"PlatformException(-67068, ...)", K::secureStorage},
      {"Unexpected security result code", K::secureStorage},
      {"AuthApiException(message: Invalid login credentials, statusCode: 400)", K::wrongCredentials},
      {"Email not confirmed", K::emailNotConfirmed},
      {"User already registered", K::emailExists},
      {"A user with this email address has already been registered", K::emailExists},
      {"code: email_exists", K::emailExists},
      {"Password should be at least 6 characters.", K::passwordTooShort},
      {"same_password", K::samePassword},
      {"New password should be different from the old password.", K::samePassword},
      {"weak_password", K::weakPassword},
      {"Password should contain at least one character of each", K::weakPassword},
      {"Email rate limit exceeded", K::rateLimited},
      {"HTTP 429 Too Many Requests", K::rateLimited},
      {"current_password_mismatch", K::currentPasswordIncorrect},
      {"Current password required when setting new password.", K::alreadySecured},
      {"unexpected_failure: Error sending confirmation email", K::signupServerUnreachable},
      {"flow_state_not_found", K::resetLinkInvalid},
      {"no valid flow state found", K::resetLinkInvalid},
      {"reauthentication_needed", K::reauthenticationNeeded},
      {"Password update requires reauthentication", K::reauthenticationNeeded},
      // Case-sensitive: lower case falls through to the technical test or to none.
      {"invalid login credentials", std::nullopt},
      {"FormatException: invalid login credentials", K::unmapped},
      // Both texts are needed for the sign-up rule.
      {"unexpected_failure", std::nullopt},
      {"Bad state: no client", K::unmapped},
      {"Instance of 'Foo'", K::unmapped},
      {"TypeError (null)", K::unmapped},
      {"Your library is empty.", std::nullopt},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the others; the streamed text
  // tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(kindOf(c.text), c.kind) << c.text;
}

// mapAuthError has no branch for TimeoutException, so its kind comes from its text, which has to
// contain a time-out phrase and none of the network ones.
TEST(AuthError, TypedErrors) {
  // The HTTP layer's time-out and the runtime's own are time-outs, not network failures.
  EXPECT_EQ(mapAuthError(std::make_exception_ptr(core::TimeoutException(std::chrono::seconds(6)))), K::timeout);
  // A socket failure of GIO is a network failure by its type, whatever its message says.
  auto refused = core::GioError(g_quark_to_string(G_IO_ERROR), G_IO_ERROR_CONNECTION_REFUSED, "nope");
  // "nope" matches no text rule, so the result can only come from the domain and code.
  EXPECT_EQ(mapAuthError(std::make_exception_ptr(refused)), K::network);
  auto resolver = core::GioError(g_quark_to_string(G_RESOLVER_ERROR), G_RESOLVER_ERROR_NOT_FOUND, "unknown host");
  EXPECT_EQ(mapAuthError(std::make_exception_ptr(resolver)), K::network);
  // A classified error keeps its kind, including the ones the rules never give.
  EXPECT_EQ(mapAuthError(std::make_exception_ptr(AuthErrorMessage(K::noSignedInEmail))), K::noSignedInEmail);
}

// The last check also fixes the printed form, which takes its kind name from the same table.
TEST(AuthError, NamesRoundTrip) {
  EXPECT_EQ(authErrorKindName(K::secureConnection), "secureConnection");
  EXPECT_EQ(authErrorKindFromName("accountFromNewerVersion"), K::accountFromNewerVersion);
  EXPECT_EQ(authErrorKindFromName("nonsense"), std::nullopt);
  EXPECT_STREQ(AuthErrorMessage(K::timeout).what(), "AuthErrorMessage(kind: timeout)");
}

// The counts below are absolute and the fixture does not empty the log, so within one process a
// test that logs an unmapped error has to run after those that expect 0.
class FromErrorTest : public ::testing::Test {
 protected:
  // Discards printed lines, keeping the test output quiet while the log's in-memory tail is still
  // there to be read.
  struct Console : diagnostics::DebugConsole {
    void printLine(std::string_view) override {}
  };
  void SetUp() override { core::Container::global().override<diagnostics::DebugConsole>(std::make_shared<Console>()); }
  static int unmappedLines() {
    const auto tail = diagnostics::inMemoryLogTail(1'000'000);
    int n = 0;
    // Each search resumes one character after the previous hit. With a single logged line the
    // second search finds nothing and the count is 1.
    for (auto p = tail.find("unmapped auth error"); p != std::string::npos; p = tail.find("unmapped auth error", p + 1))
      ++n;
    return n;
  }
};

// The text matches no rule and does not look technical, so the variant holds the string itself and
// nothing is logged.
TEST_F(FromErrorTest, ReadableTextPassesThroughUnlogged) {
  const auto out = AuthErrorMessage::fromError(textError("Your invite has expired."));
  ASSERT_TRUE(std::holds_alternative<std::string>(out));
  EXPECT_EQ(std::get<std::string>(out), "Your invite has expired.");
  EXPECT_EQ(unmappedLines(), 0);
}

// A recognised kind is wrapped without a log line; only unmapped errors leave one.
TEST_F(FromErrorTest, KindIsWrapped) {
  const auto out = AuthErrorMessage::fromError(textError("Invalid login credentials"));
  ASSERT_TRUE(std::holds_alternative<AuthErrorMessage>(out));
  EXPECT_EQ(std::get<AuthErrorMessage>(out).kind(), K::wrongCredentials);
  EXPECT_EQ(unmappedLines(), 0);
}

TEST_F(FromErrorTest, UnmappedIsLoggedOnceWithItsRawText) {
  // A StateError reads as "Bad state: no session", which no specific rule matches but the
  // technical test does, hence unmapped.
  const auto first = AuthErrorMessage::fromError(std::make_exception_ptr(core::StateError("no session")));
  ASSERT_TRUE(std::holds_alternative<AuthErrorMessage>(first));
  EXPECT_EQ(std::get<AuthErrorMessage>(first).kind(), K::unmapped);
  EXPECT_EQ(unmappedLines(), 1);
  // The "raw" field must carry the original text, since the returned message keeps only the kind.
  EXPECT_NE(diagnostics::inMemoryLogTail(1'000'000).find("raw: Bad state: no session"), std::string::npos);
  // Classified again: the same kind, no second wrapping and no second line.
  const auto again = AuthErrorMessage::fromError(std::make_exception_ptr(std::get<AuthErrorMessage>(first)));
  EXPECT_EQ(std::get<AuthErrorMessage>(again).kind(), K::unmapped);
  // Still 1, because fromError recognises its own message type and returns it before reaching the
  // log call.
  EXPECT_EQ(unmappedLines(), 1);
}

// Registered from the composition root, the account's failures read as their own messages wherever
// a screen shows a caught error; a kind without a message gives the caller's fallback.
TEST(AuthError, FriendlyTextsThroughTheRegisteredMapper) {
  // Has to come before the first lookup, as friendlyErrorText learns the auth messages through
  // this registration.
  registerAuthErrorTexts();
  const auto en = l10n::lookupAppLocalizations(l10n::Locale{"en", "", ""});
  // Without a fallback argument the lambda passes a null one, which leaves the general text for
  // kinds that have no message.
  auto text = [&](AuthErrorKind kind, const widgets::ErrorFallback& fallback = nullptr) {
    return widgets::friendlyErrorText(*en, std::make_exception_ptr(AuthErrorMessage(kind)), fallback);
  };
  EXPECT_EQ(text(AuthErrorKind::network), "Could not reach the server. Check your internet connection.");
  EXPECT_EQ(text(AuthErrorKind::currentPasswordIncorrect), "The current password is incorrect.");
  EXPECT_EQ(text(AuthErrorKind::unmapped), "Something went wrong. Please try again.");
  const widgets::ErrorFallback mine = [](const l10n::AppLocalizations&) { return std::string("Could not sign in."); };
  // A kind with its own message ignores the caller's fallback; alreadySecured, which has none,
  // uses it.
  EXPECT_EQ(text(AuthErrorKind::timeout, mine), "Connection timed out. Please try again.");
  EXPECT_EQ(text(AuthErrorKind::alreadySecured, mine), "Could not sign in.");
}

}  // namespace
}  // namespace qzv::cloud
