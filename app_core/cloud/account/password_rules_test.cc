// The account's password rule, the one sign-up and the password change both apply.
#include "cloud/account/password_rules.h"

#include <gtest/gtest.h>

namespace qzv::cloud {
namespace {

TEST(PasswordRule, NeedsSixCharactersAndEachClass) {
  const struct {
    const char* password;
    bool strong;
  } cases[] = {
      {"Aa1!bc", true},      // exactly 6, one of each class
      {"Aa1!b", false},      // 5 characters
      {"abc123", false},     // neither a capital nor a special character
      {"aa1!bcde", false},   // no capital
      {"AA1!BCDE", false},   // no small letter
      {"Aa!!bcde", false},   // no digit
      {"Aa12bcde", false},   // no special character
      {"\xc3\x89" "a1!bcde", false},  // an accented capital is no capital
      {"A\xc3\xa9" "1!BCDE", false},  // an accented small letter is no small letter
      {"Aa1\xe2\x82\xac" "bcde", false},  // the euro sign is no special character
      {"Aa1\xe2\x82\xac" "!b", true},  // the euro sign counts as a character towards the 6
      {"Aa1!\xff" "bc", false},       // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(isStrongPassword(c.password), c.strong) << c.password;
}

}  // namespace
}  // namespace qzv::cloud
