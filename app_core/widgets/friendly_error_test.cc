// Tests of any caught error as a sentence for people.
#include "widgets/friendly_error.h"

#include <gtest/gtest.h>

#include "cloud/auth_error.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"

namespace qzv::widgets {
namespace {

class FriendlyErrorTest : public ::testing::Test {
 protected:
  std::shared_ptr<const l10n::AppLocalizations> en = l10n::lookupAppLocalizations(l10n::Locale{"en", "", ""});
  std::string text(std::exception_ptr e, const ErrorFallback& f = nullptr) { return friendlyErrorText(*en, e, f); }
};

TEST_F(FriendlyErrorTest, Table) {
  const std::string generic = "Something went wrong. Please try again.";
  EXPECT_EQ(text(nullptr), generic);
  EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error("   "))), generic);
  EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error(generic))), generic);
  EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error("SocketException: Connection refused"))), generic);
  EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error("Bad state: no element"))), generic);
  EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error("Instance of 'Foo'"))), generic);
  EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error("The song could not be saved."))),
            "The song could not be saved.");
  EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error("Error while saving the song, try later"))),
            "Error while saving the song, try later");
  EXPECT_EQ(text(std::make_exception_ptr(cloud::AuthErrorMessage(cloud::AuthErrorKind::network))),
            "Could not reach the server. Check your internet connection.");
  EXPECT_EQ(text(std::make_exception_ptr(cloud::AuthErrorMessage(cloud::AuthErrorKind::unmapped))), generic);
  EXPECT_EQ(text(std::make_exception_ptr(CurrentPasswordRejectedError())), "The current password is incorrect.");
  EXPECT_NE(text(std::make_exception_ptr(WrongEncryptionPasswordError())), generic);
}

TEST_F(FriendlyErrorTest, CustomFallbackOnlyForUnusableErrors) {
  const ErrorFallback mine = [](const l10n::AppLocalizations&) { return std::string("Could not import."); };
  EXPECT_EQ(text(nullptr, mine), "Could not import.");
  EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error("FormatException: bad")), mine), "Could not import.");
  EXPECT_EQ(text(std::make_exception_ptr(cloud::AuthErrorMessage(cloud::AuthErrorKind::timeout)), mine),
            "Connection timed out. Please try again.");
}

}  // namespace
}  // namespace qzv::widgets
