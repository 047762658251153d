// Tests of access tokens of the gateway: JSON Web Tokens signed with HMAC-SHA-256 under a secret
// that is a setting of the stand-in.
#include "jwt.h"

#include <gtest/gtest.h>

namespace qzv::backend {
namespace {

const std::string kSecret = "a-test-secret-of-at-least-thirty-two-chars";

TEST(Jwt, SignedTokensVerifyAndCarryTheirClaims) {
  const auto token = signJwt({{"sub", "u1"}, {"role", "authenticated"}, {"exp", 2000}}, kSecret);
  const auto claims = verifyJwt(token, kSecret, 1999);
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["sub"], "u1");
  EXPECT_EQ((*claims)["role"], "authenticated");
}

TEST(Jwt, RefusesWhatDoesNotHold) {
  const auto token = signJwt({{"sub", "u1"}, {"role", "authenticated"}, {"exp", 2000}}, kSecret);
  EXPECT_FALSE(verifyJwt(token, kSecret, 2000));  // expired
  EXPECT_FALSE(verifyJwt(token, "another-secret-of-at-least-thirty-two-chars", 1));
  // A changed payload under the old signature.
  const auto forged = signJwt({{"sub", "u2"}, {"role", "service_role"}}, kSecret);
  const auto mixed = token.substr(0, token.find('.')) + forged.substr(forged.find('.'), forged.rfind('.') - forged.find('.')) +
                     token.substr(token.rfind('.'));
  EXPECT_FALSE(verifyJwt(mixed, kSecret, 1));
  // An unsigned token ("alg": "none") and malformed texts.
  EXPECT_FALSE(verifyJwt("eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1MSJ9.", kSecret, 1));
  for (const char* bad : {"", ".", "..", "a.b", "a.b.c.d", "!!.??.**"}) EXPECT_FALSE(verifyJwt(bad, kSecret, 1)) << bad;
}

}  // namespace
}  // namespace qzv::backend
