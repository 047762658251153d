// Tests of invite codes and of the sentences a failed band or sharing operation shows.
#include <gtest/gtest.h>

#include <filesystem>

#include "bands/band_invites.h"
#include "cloud/engine/receive_only.h"
#include "l10n/app_localizations.h"
#include "l10n/messages/account_errors.h"
#include "l10n/messages/band_song_view.h"
#include "l10n/messages/band_start.h"
#include "l10n/messages/common.h"
#include "l10n/messages/control_rows.h"
#include "l10n/messages/reachability.h"
#include "setlists/band_operation_error.h"

namespace qzv::bands {
namespace {

std::string s(std::string_view v) { return std::string(v); }

TEST(BandInvites, TypedCodesAreNormalisedAndShownWithAHyphen) {
  EXPECT_EQ(normaliseInviteCode("abc 1-2-3"), "ABC123");
  EXPECT_EQ(normaliseInviteCode("ABC 123"), "ABC123");
  // In UTF-8 the "ä" is two bytes, and neither lies in 0-9 or A-Z, so it is dropped and not turned
  // into "A". The tab, the underscore and the blanks go too, which leaves five characters.
  EXPECT_EQ(normaliseInviteCode(" äb-c\t12_3 "), "BC123");
  EXPECT_TRUE(isInviteCodeComplete(normaliseInviteCode("abc-123")));
  EXPECT_FALSE(isInviteCodeComplete(normaliseInviteCode("ABC12")));
  // A code that is too long is incomplete as well; it is not cut down to six characters.
  EXPECT_FALSE(isInviteCodeComplete(normaliseInviteCode("ABCD1234")));
  EXPECT_EQ(displayInviteCode("ABC123"), "ABC-123");
}

TEST(BandInvites, FailedCallsBecomeInviteFailuresWithTheFixedTextOfAMissingFunction) {
  // Both errors in this test have status 404 and the same reason phrase. Only the body differs, so
  // it is the body's text that marks a function as not deployed.
  const auto missing = inviteErrorFromFunctionError(
      cloud::FunctionException(404, nlohmann::json("Requested function was not found"), "Not Found"));
  EXPECT_EQ(missing.code(), "function_not_deployed");
  EXPECT_EQ(missing.message(), "Invite backend is not deployed for this environment.");
  const auto other = inviteErrorFromFunctionError(cloud::FunctionException(404, nlohmann::json("nope"), "Not Found"));
  // With a body that is not recognised the code is made from the status, and the reason phrase
  // becomes the message.
  EXPECT_EQ(other.code(), "http_404");
  EXPECT_EQ(other.message(), "Not Found");
  EXPECT_STREQ(other.what(), "InviteException(http_404: Not Found)");
}

TEST(BandInvites, TheOwnerRoleIsRefusedBeforeAnyCall) {
  // The null client is the proof: if a refusal came after the call, the test would run into the
  // null pointer instead of getting an `InviteException`.
  BandInvitesClient noServer(nullptr);  // a call would need the client
  // Runs a task to its end and folds the failure into one "code: message" string. A task that
  // succeeds gives "no failure", so a missing refusal shows up as a plain mismatch.
  auto code = [](core::Task<void> task) {
    try {
      core::runUntilComplete(std::move(task));
    } catch (const InviteException& e) {
      return e.code() + ": " + e.message().value_or("");
    }
    return std::string("no failure");
  };
  // `create` returns a task with a value, so a small coroutine wraps it to fit the helper's
  // Task<void>. The temporary lambda lives until the end of the full expression, and the task has
  // finished by then.
  EXPECT_EQ(code([&]() -> core::Task<void> { co_await noServer.create("b1", BandRole::owner, 24); }()),
            "invalid_role: owner cannot be invited");
  EXPECT_EQ(code(noServer.addMember(AddMemberRequest{"b1", "u2", BandRole::owner})),
            "invalid_role: owner cannot be added this way");
  EXPECT_EQ(code(noServer.changeRole("m1", BandRole::owner)), "invalid_role: cannot promote to owner");
}

class FailureSentences : public ::testing::Test {
 protected:
  // Expected sentences are taken from this same catalog, so a change of wording does not break the
  // tests, while a mapping to the wrong sentence does.
  std::shared_ptr<const l10n::AppLocalizations> catalog = l10n::lookupAppLocalizations(l10n::localeFromCode("en"));
  template <class E>
  static std::exception_ptr error(E e) {
    return std::make_exception_ptr(std::move(e));
  }
  // The message is a fixed "m", so a result that contains it was built from the exception's own
  // text and not from the catalog.
  static std::exception_ptr invite(const std::string& code) { return error(cloud::InviteException(code, "m")); }
};

TEST_F(FailureSentences, BandOperationsKnowTheInviteCodesAndFallBackForOthers) {
  const l10n::ReachabilityMessages r(*catalog);
  const l10n::BandSongViewMessages b(*catalog);
  using setlists::mapBandOperationError;
  EXPECT_EQ(mapBandOperationError(*catalog, invite("invite_invalid")), s(r.bandServiceInviteInvalid()));
  EXPECT_EQ(mapBandOperationError(*catalog, invite("self_invite")), s(b.inviteIsYourOwn()));
  EXPECT_EQ(mapBandOperationError(*catalog, invite("forbidden")), s(b.inviteForbiddenInBand()));
  EXPECT_EQ(mapBandOperationError(*catalog, invite("rate_limited")), s(r.bandServiceRateLimited()));
  EXPECT_EQ(mapBandOperationError(*catalog, invite("invite_expired")), s(r.bandServiceInviteExpired()));
  EXPECT_EQ(mapBandOperationError(*catalog, invite("sharing_suspended")), s(l10n::CommonMessages(*catalog).sharingSuspended()));
  // Only the band page's add map knows "self_add"; the caller's fallback replaces the general sentence.
  EXPECT_EQ(mapBandOperationError(*catalog, invite("self_add")), s(l10n::ControlRowsMessages(*catalog).somethingWentWrong()));
  EXPECT_EQ(mapBandOperationError(*catalog, invite("self_add"), "fallback"), "fallback");
  // The fallback replaces only the general sentence. A receive-only lock has a sentence of its
  // own, so the result is the same with and without a fallback.
  EXPECT_EQ(mapBandOperationError(*catalog, error(cloud::ReceiveOnlyLockedException("band", "redeemInvite")), "fallback"),
            mapBandOperationError(*catalog, error(cloud::ReceiveOnlyLockedException("band", "redeemInvite"))));
}

TEST_F(FailureSentences, SharingErrorsByCodeThenByTextThenTheTextItself) {
  const l10n::BandSongViewMessages b(*catalog);
  const std::string noPermission = s(l10n::BandStartMessages(*catalog).noPermissionForAction());
  using setlists::mapShareError;
  EXPECT_EQ(mapShareError(*catalog, invite("self_add")), s(b.cannotInviteOrAddYourself()));
  EXPECT_EQ(mapShareError(*catalog, invite("forbidden")), noPermission);
  EXPECT_EQ(mapShareError(*catalog, invite("rate_limited")), s(b.tooManyAttemptsWait()));
  // `mapShareError` has no sentence for this code, so the exception's whole text is shown, code
  // and message included.
  EXPECT_EQ(mapShareError(*catalog, invite("invite_expired")), "InviteException(invite_expired: m)");
  // This text holds both a network word and "permission". The expected network sentence pins the
  // order: the network test has to come before the permission test.
  EXPECT_EQ(mapShareError(*catalog, error(std::runtime_error("SocketException: connection reset, permission"))),
            s(l10n::AccountErrorsMessages(*catalog).authErrorNetwork()));
  EXPECT_EQ(mapShareError(*catalog, error(std::runtime_error("Permission denied by rule"))), noPermission);
  // The leading "Exception: " is removed, and the rest is shown unchanged.
  EXPECT_EQ(mapShareError(*catalog, error(std::runtime_error("Exception: Band is full"))), "Band is full");
  // With no text to show, the general sentence is used, so the user never sees an empty message.
  EXPECT_EQ(mapShareError(*catalog, error(std::runtime_error(""))), s(l10n::ControlRowsMessages(*catalog).somethingWentWrong()));
}

TEST_F(FailureSentences, TheInviteDialogsShowTheirOwnSentences) {
  const l10n::BandSongViewMessages b(*catalog);
  using setlists::mapCreateInviteError;
  using setlists::mapRedeemInviteError;
  EXPECT_EQ(mapCreateInviteError(*catalog, invite("function_not_deployed")),
            s(l10n::ReachabilityMessages(*catalog).bandServiceInviteUnavailable()));
  EXPECT_EQ(mapCreateInviteError(*catalog, invite("forbidden")), s(b.inviteForbiddenInBand()));
  // A code without its own sentence and an error that is no `InviteException`, as on the next
  // line, both end in the dialog's general failure sentence.
  EXPECT_EQ(mapCreateInviteError(*catalog, invite("http_500")), s(b.inviteCreateFailed()));
  EXPECT_EQ(mapCreateInviteError(*catalog, error(std::runtime_error("x"))), s(b.inviteCreateFailed()));
  // The same code gives another sentence here than in `mapBandOperationError`, which answers
  // "self_invite" with `inviteIsYourOwn`. The maps are separate, so a change to one does not carry
  // over.
  EXPECT_EQ(mapRedeemInviteError(*catalog, invite("self_invite")), s(b.cannotInviteOrAddYourself()));
  EXPECT_EQ(mapRedeemInviteError(*catalog, invite("rate_limited")), s(b.tooManyAttemptsWait()));
  EXPECT_EQ(mapRedeemInviteError(*catalog, invite("invite_expired")), s(b.inviteCodeInvalidOrExpired()));
  // When redeeming, even an unrelated error is reported as an invalid or expired code; that
  // sentence is this dialog's fallback.
  EXPECT_EQ(mapRedeemInviteError(*catalog, error(std::runtime_error("x"))), s(b.inviteCodeInvalidOrExpired()));
}

}  // namespace
}  // namespace qzv::bands
