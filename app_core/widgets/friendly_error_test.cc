// Tests of any caught error as a sentence for people.
#include "widgets/friendly_error.h"

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "l10n/locale.h"

namespace qzv::widgets {
namespace {

// Checks which sentence an exception gives with the English catalog, always through the exception
// overload that text() calls. The built-in rules come first, then the caller's fallback, then a
// registered mapper. The mapper list outlives a test, so the last test ends by registering an
// empty mapper for its room, which later lookups skip.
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
  // This and the next two read like program errors and are hidden.
  EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error("SocketException: Connection refused"))), generic);
  EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error("Bad state: no element"))), generic);
  EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error("Instance of 'Foo'"))), generic);
  EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error("The song could not be saved."))),
            "The song could not be saved.");
  // The word "Error" alone does not make a text technical; a sentence containing it is shown
  // unchanged.
  EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error("Error while saving the song, try later"))),
            "Error while saving the song, try later");
  EXPECT_EQ(text(std::make_exception_ptr(CurrentPasswordRejectedError())), "The current password is incorrect.");
  EXPECT_NE(text(std::make_exception_ptr(WrongEncryptionPasswordError())), generic);
}

TEST_F(FriendlyErrorTest, CustomFallbackOnlyForUnusableErrors) {
  const ErrorFallback mine = [](const l10n::AppLocalizations&) { return std::string("Could not import."); };
  EXPECT_EQ(text(nullptr, mine), "Could not import.");
  EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error("FormatException: bad")), mine), "Could not import.");
}

// A room's errors: the mapper that room registers gives their texts (or the fallback for one it knows
// without a text); errors it does not know go on to the kit's own rules; registering the room again
// replaces its mapper.
struct RoomError {
  // 1 stands for an error with a text of its own, other values for one that is known but has none.
  int code;
};

TEST_F(FriendlyErrorTest, RegisteredMapperSpeaksForItsRoom) {
  registerErrorTextMapper("room", [](const l10n::AppLocalizations&, std::exception_ptr e) -> std::optional<KnownErrorText> {
    try {
      // The mapper gets only a pointer to the exception, so it rethrows to learn the type;
      // returning none for other types lets the lookup go on.
      std::rethrow_exception(e);
    } catch (const RoomError& r) {
      if (r.code == 1) return KnownErrorText{"The room says no."};
      return KnownErrorText{};
    } catch (...) {
      return std::nullopt;
    }
  });
  const ErrorFallback mine = [](const l10n::AppLocalizations&) { return std::string("Could not import."); };
  EXPECT_EQ(text(std::make_exception_ptr(RoomError{1})), "The room says no.");
  // Known without a text, so the caller's fallback speaks.
  EXPECT_EQ(text(std::make_exception_ptr(RoomError{2}), mine), "Could not import.");
  // Not a RoomError: the mapper declines and the exception's own text is shown.
  EXPECT_EQ(text(std::make_exception_ptr(std::runtime_error("The song could not be saved."))),
            "The song could not be saved.");
  EXPECT_EQ(text(std::make_exception_ptr(CurrentPasswordRejectedError())), "The current password is incorrect.");
  registerErrorTextMapper("room", [](const l10n::AppLocalizations&, std::exception_ptr) {
    return std::optional<KnownErrorText>(KnownErrorText{"Replaced."});
  });
  EXPECT_EQ(text(std::make_exception_ptr(RoomError{1})), "Replaced.");
  registerErrorTextMapper("room", nullptr);
  // With the mapper gone, RoomError has no what() to show, since it is not a standard exception,
  // so the generic message remains.
  EXPECT_EQ(text(std::make_exception_ptr(RoomError{1})), "Something went wrong. Please try again.");
}

}  // namespace
}  // namespace qzv::widgets
