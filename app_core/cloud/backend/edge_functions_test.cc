// Tests of the server function calls' error codes, reply decoding and error classes; the calls
// themselves run against the backend stand-in in tests/backend/band_invites_test.cc.
#include "cloud/backend/edge_functions.h"

#include <gtest/gtest.h>

namespace qzv::cloud {
namespace {


// Checks, without any network, how failures get their codes, how replies become maps, how the
// exceptions print and which errors count as auth or quiet ones. Two of the tests run tables of
// cases and print the failing case, so a new rule can be covered by adding a row.
TEST(EdgeFunctions, AFailedCallsCodeComesFromItsDetailsThenItsStatus) {
  struct Case {
    int status;
    // A json made from a C string is a text value and is not parsed, while a braced list of pairs
    // is an object. The rows use both to cover the two forms in which details arrive.
    nlohmann::json details;
    std::string code;
  } cases[] = {
      {404, nlohmann::json{{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}}, "function_not_deployed"},
      {404, nlohmann::json("REQUESTED FUNCTION WAS NOT FOUND"), "function_not_deployed"},
      {404, nlohmann::json(R"({"code":"not_found"})"), "function_not_deployed"},
      {404, nlohmann::json("Not here"), "http_404"},
      {429, nlohmann::json(R"({"error":"rate_limited","message":"slow down"})"), "rate_limited"},  // text holding JSON
      {400, nlohmann::json{{"error", "self_add"}}, "self_add"},
      {500, nlohmann::json{{"error", ""}}, "http_500"},  // an empty code falls through to the status
      {0, nlohmann::json("Connection refused"), "unknown"},
      {0, nlohmann::json{{"error", "sharing_suspended"}}, "sharing_suspended"},
      {503, nlohmann::json("not json {"), "http_503"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(functionErrorCode(FunctionException(c.status, c.details, "")), c.code) << c.status << " " << c.details.dump();
}

TEST(EdgeFunctions, RepliesDecodeToMapsAndFailuresPrintTheirCodeAndMessage) {
  // The extra parentheses around the expected value keep the comma inside its braces from
  // splitting the macro's arguments.
  EXPECT_EQ(decodeFunctionReply({200, nlohmann::json(R"({"a":1})")}), (nlohmann::json{{"a", 1}}));
  // The text parses, but to an array, and only an object is accepted as a map.
  EXPECT_EQ(decodeFunctionReply({200, nlohmann::json("[1,2]")}), nlohmann::json::object());
  EXPECT_EQ(decodeFunctionReply({200, nlohmann::json("not json")}), nlohmann::json::object());
  // A binary value is neither an object nor a string, so no parsing is tried.
  EXPECT_EQ(decodeFunctionReply({200, nlohmann::json::binary({1, 2})}), nlohmann::json::object());
  EXPECT_EQ(decodeDirectConnectReply({200, nlohmann::json(R"({"a":1})")}), nlohmann::json::object());  // text is not parsed here
  EXPECT_EQ(decodeDirectConnectReply({200, nlohmann::json{{"a", 1}}}), (nlohmann::json{{"a", 1}}));
  EXPECT_EQ(responseBodyMap(nlohmann::json::array()), nlohmann::json::object());

  EXPECT_STREQ(InviteException("rate_limited").what(), "InviteException(rate_limited)");
  // The user id "u1" does not appear in the printed text.
  EXPECT_STREQ(ShareTransferException("not_connected", "gone", "u1").what(), "ShareTransferException(not_connected: gone)");
  EXPECT_STREQ(DirectConnectException("timeout", "late").what(), "DirectConnectException(timeout: late)");

  EXPECT_NO_THROW(ShareTransferException::check(204, nlohmann::json::object()));
  try {
    // The number 3 is not text, so textField gives no message, while the code is still taken from
    // "error".
    ShareTransferException::check(409, nlohmann::json{{"error", "conflict"}, {"message", 3}});
    // Reached only if check() did not throw.
    ADD_FAILURE();
  } catch (const ShareTransferException& e) {
    EXPECT_EQ(e.code(), "conflict");
    EXPECT_FALSE(e.message());
  }
  // A redirect lies outside 200..299 and so fails like an error status.
  EXPECT_THROW(DirectConnectException::check(302, nlohmann::json::object()), DirectConnectException);
}

TEST(EdgeFunctions, AuthAndQuietErrorsOfTheSharingList) {
  struct Case {
    ShareTransferException error;
    // An auth error is also a quiet one, because isQuietShareError asks isShareAuthError first; a
    // row with auth true and quiet false could not pass.
    bool auth, quiet;
  } cases[] = {
      {ShareTransferException("unknown", "HTTP 401 from relay"), true, true},
      {ShareTransferException("UNAUTHENTICATED"), true, true},
      {ShareTransferException("timeout", "late"), false, true},
      {ShareTransferException("http_404"), false, true},
      {ShareTransferException("http_0"), false, false},  // a request never sent is a failure
      {ShareTransferException("http_500"), false, false},
      {ShareTransferException("sharing_suspended"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isShareAuthError(c.error), c.auth) << c.error.what();
    EXPECT_EQ(isQuietShareError(c.error), c.quiet) << c.error.what();
  }
}

}  // namespace
}  // namespace qzv::cloud
