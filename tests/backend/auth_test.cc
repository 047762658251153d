// The gateway's auth service: sign-up with a confirmation mail whose link confirms the account
// (handing out a one-time code under PKCE), password and refresh-token grants, the code
// exchange, user updates with their password checks, recovery and logout, refusals in the auth
// service's error form, and no secret in the stand-in's logs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cloud/backend/auth_client.h"
#include "cluster.h"
#include "http.h"

namespace qzv::backend::testing {
namespace {

// Plays a client of the gateway over plain HTTP and compares the status, error codes and JSON of
// the answers. A direct database connection stands beside it to empty the tables, read the mailed
// links and look at what was stored. Each test begins without users, signs up its own account and
// follows the mailed link, because the password grant is refused until then. The tokens of one
// answer feed the next request, so the steps within a test depend on their order.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Auth : public ::testing::Test {
 protected:
  // The cascade also empties the tables that refer to these two by foreign key. Tests can
  // therefore use their addresses afresh, and lastLink cannot pick up a mail from an earlier test.
  void SetUp() override { admin.must("truncate auth.users, auth.mail_sink cascade"); }

  // The highest id is the newest mail, so call this after the request that sends the mail and
  // before another mail goes to the same address. It gives an empty string when the address got
  // none.
  std::string lastLink(const std::string& to) {
    const auto r = admin.must("select link from auth.mail_sink where recipient = $1 order by id desc limit 1", {to});
    return r.rows.empty() ? "" : r.rows[0][0];
  }
  // The path and query of a link of the mail sink, on the gateway.
  static std::string pathOf(const std::string& link) { return link.substr(Cluster::gatewayUrl.size()); }

  Response signUp(const std::string& email, const std::string& password, const std::string& challenge = {}) {
    nlohmann::json body = {{"email", email}, {"password", password}};
    if (!challenge.empty()) body.update({{"code_challenge", challenge}, {"code_challenge_method", "s256"}});
    return http.send("POST", "/auth/v1/signup?redirect_to=tamberlokorvel%3A%2F%2Fauth-callback", "", body.dump());
  }
  // Gives back the whole response, refused or not, so that callers can check the error form as
  // well as take the tokens.
  Response passwordGrant(const std::string& email, const std::string& password) {
    return http.send("POST", "/auth/v1/token?grant_type=password", "",
                     nlohmann::json{{"email", email}, {"password", password}}.dump());
  }
  // A successful exchange uses up the token passed in, so the caller must go on with the
  // refresh_token of the answer.
  Response refreshGrant(const std::string& token) {
    return http.send("POST", "/auth/v1/token?grant_type=refresh_token", "",
                     nlohmann::json{{"refresh_token", token}}.dump());
  }

  Db admin{"postgres"};
  Http http;
};

// Follows one account from sign-up to logout. ASSERT guards the values that later steps are built
// on; EXPECT lets the remaining steps run after a mismatch.
TEST_F(Auth, SignUpConfirmSignInRefreshAndSignOut) {
  // PKCE wants a verifier of 43 to 128 characters; this one has 49. Only its challenge goes out
  // with the sign-up, and the verifier itself first appears at the code exchange.
  const std::string verifier = "a-verifier-of-forty-three-characters-or-more-0123";
  auto r = signUp("Ann@Example.com", "Secret-1a", cloud::pkceChallenge(verifier));
  ASSERT_EQ(r.status, 200) << r.text;
  // The address comes back in lower case, and the later requests and the mail lookup use that
  // form.
  EXPECT_EQ(r.body["email"], "ann@example.com");
  EXPECT_TRUE(r.body["email_confirmed_at"].is_null());
  // The password is right here, so the refusal comes from the missing confirmation alone.
  EXPECT_EQ(passwordGrant("ann@example.com", "Secret-1a").body["error_code"], "email_not_confirmed");

  // The mail's link confirms the address and leads on with a one-time code.
  const auto link = lastLink("ann@example.com");
  ASSERT_NE(link.find("type=signup"), std::string::npos) << link;
  // The redirect is looked at rather than followed: its target has an app's own scheme, and the
  // code has to be read out of the Location header.
  r = http.send("GET", pathOf(link));
  ASSERT_EQ(r.status, 303);
  const auto location = r.headers["Location"];
  ASSERT_TRUE(location.starts_with("tamberlokorvel://auth-callback?code=")) << location;
  const auto code = location.substr(location.find("code=") + 5);
  // The link is good once.
  EXPECT_NE(http.send("GET", pathOf(link)).headers["Location"].find("error_code=otp_expired"), std::string::npos);

  // The code needs the verifier its challenge came from, and is good once.
  r = http.send("POST", "/auth/v1/token?grant_type=pkce", "",
                nlohmann::json{{"auth_code", code}, {"code_verifier", "wrong"}}.dump());
  EXPECT_EQ(r.body["error_code"], "bad_code_verifier");
  // The same code succeeds after the wrong verifier, so a failed attempt must not use it up.
  r = http.send("POST", "/auth/v1/token?grant_type=pkce", "",
                nlohmann::json{{"auth_code", code}, {"code_verifier", verifier}}.dump());
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["token_type"], "bearer");
  EXPECT_EQ(r.body["user"]["email"], "ann@example.com");
  r = http.send("POST", "/auth/v1/token?grant_type=pkce", "",
                nlohmann::json{{"auth_code", code}, {"code_verifier", verifier}}.dump());
  // A spent code is answered like one that does not exist, even with the right verifier.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["error_code"], "flow_state_not_found");

  // Signs in with the same password that was refused before the confirmation. The refresh and
  // logout steps below work on the session opened here.
  const auto session = passwordGrant("ann@example.com", "Secret-1a");
  ASSERT_EQ(session.status, 200) << session.text;
  // Converting a JSON null to a string throws, hence the status check before the tokens are read.
  const std::string access = session.body["access_token"];
  const std::string refresh = session.body["refresh_token"];
  // The access token opens the account's rows and its user.
  r = http.send("GET", "/auth/v1/user", access);
  EXPECT_EQ(r.body["id"], session.body["user"]["id"]);
  EXPECT_EQ(http.send("GET", "/rest/v1/songs?select=id", access).status, 200);

  // A refresh token is exchanged once for the next one.
  r = refreshGrant(refresh);
  ASSERT_EQ(r.status, 200) << r.text;
  const std::string next = r.body["refresh_token"];
  EXPECT_NE(next, refresh);
  // A spent token is still recognised as such and gets another code than the unknown token below.
  EXPECT_EQ(refreshGrant(refresh).body["error_code"], "refresh_token_already_used");
  r = refreshGrant("no-such-token");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error_code"], "refresh_token_not_found");
  EXPECT_EQ(r.body["msg"], "Invalid Refresh Token: Refresh Token Not Found");

  // Logout ends the session's refresh tokens.
  EXPECT_EQ(http.send("POST", "/auth/v1/logout?scope=local", access).status, 204);
  // This token had not been exchanged yet, so only the logout can account for its refusal as
  // unknown.
  EXPECT_EQ(refreshGrant(next).body["error_code"], "refresh_token_not_found");
  EXPECT_EQ(http.send("POST", "/auth/v1/logout", "").status, 401);
}

// The account is confirmed first; otherwise the wrong-password case could meet the missing
// confirmation instead.
TEST_F(Auth, RefusalsInTheAuthServicesForm) {
  ASSERT_EQ(signUp("bo@example.com", "Secret-1a").status, 200);
  ASSERT_EQ(http.send("GET", pathOf(lastLink("bo@example.com"))).status, 303);
  // An empty message means that only the status and the error code are compared.
  struct Case {
    Response response;
    int status;
    std::string code, message;
  };
  // The requests are sent while this list is being built, in the order written; the loop
  // afterwards only compares. A wrong password and an unknown address must give the same code and
  // message.
  const Case cases[] = {
      {passwordGrant("bo@example.com", "wrong"), 400, "invalid_credentials", "Invalid login credentials"},
      {passwordGrant("nobody@example.com", "Secret-1a"), 400, "invalid_credentials", "Invalid login credentials"},
      {signUp("bo@example.com", "Secret-1a"), 422, "user_already_exists", "User already registered"},
      {signUp("new@example.com", "abc"), 422, "weak_password", "Password should be at least 6 characters."},
      {signUp("not-an-address", "Secret-1a"), 400, "validation_failed", ""},
      {http.send("POST", "/auth/v1/token?grant_type=magic", "", "{}"), 400, "unsupported_grant_type", ""},
      {http.send("POST", "/auth/v1/signup", "", "{not json"), 400, "bad_json", ""},
      {http.send("GET", "/auth/v1/user", "not-a-token"), 401, "bad_jwt", ""},
      {http.send("GET", "/auth/v1/user"), 401, "no_authorization", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.response.status, c.status) << c.response.text;
    // The default turns a missing field into an ordinary mismatch instead of an exception.
    EXPECT_EQ(c.response.body.value("error_code", ""), c.code) << c.response.text;
    if (!c.message.empty()) EXPECT_EQ(c.response.body.value("msg", ""), c.message);
  }
  // A refused sign-up of an existing address changed nothing: the old password still works.
  EXPECT_EQ(passwordGrant("bo@example.com", "Secret-1a").status, 200);
}

// The password goes from Secret-1a to Secret-2b to Secret-3c, and a sign-in after each change
// shows that it took hold.
TEST_F(Auth, PasswordChangeAndRecovery) {
  ASSERT_EQ(signUp("cy@example.com", "Secret-1a").status, 200);
  ASSERT_EQ(http.send("GET", pathOf(lastLink("cy@example.com"))).status, 303);
  const std::string access = passwordGrant("cy@example.com", "Secret-1a").body["access_token"];
  auto update = [&](const std::string& token, nlohmann::json body) {
    return http.send("PUT", "/auth/v1/user", token, body.dump());
  };
  // The three refusals must leave Secret-1a in force, since the update after them names it as the
  // current password and succeeds.
  EXPECT_EQ(update(access, {{"password", "Secret-2b"}}).body["error_code"], "current_password_required");
  EXPECT_EQ(update(access, {{"password", "Secret-2b"}, {"current_password", "wrong"}}).body["error_code"],
            "current_password_mismatch");
  // The current password is right this time, so the refusal is about the new one being equal to
  // it.
  EXPECT_EQ(update(access, {{"password", "Secret-1a"}, {"current_password", "Secret-1a"}}).body["error_code"],
            "same_password");
  EXPECT_EQ(update(access, {{"password", "Secret-2b"}, {"current_password", "Secret-1a"}}).status, 200);
  EXPECT_EQ(passwordGrant("cy@example.com", "Secret-2b").status, 200);

  // Recovery: the link opens a session that may set a password without the current one.
  EXPECT_EQ(http.send("POST", "/auth/v1/recover?redirect_to=tamberlokorvel%3A%2F%2Freset", "",
                      R"({"email":"cy@example.com"})").status,
            200);
  // An address without an account gets the same 200 as a known one.
  EXPECT_EQ(http.send("POST", "/auth/v1/recover", "", R"({"email":"nobody@example.com"})").status, 200);
  const auto link = lastLink("cy@example.com");
  // The address has two mails by now, the confirmation and the recovery; the type shows that the
  // newer one was read.
  ASSERT_NE(link.find("type=recovery"), std::string::npos);
  const auto location = http.send("GET", pathOf(link)).headers["Location"];
  // No challenge was sent with the recovery, and the session arrives directly in the fragment
  // after '#' instead of as a code to exchange.
  ASSERT_TRUE(location.starts_with("tamberlokorvel://reset#access_token=")) << location;
  const auto start = location.find("access_token=") + 13;
  const auto recovered = location.substr(start, location.find('&', start) - start);
  EXPECT_EQ(update(recovered, {{"password", "Secret-3c"}}).status, 200);
  EXPECT_EQ(passwordGrant("cy@example.com", "Secret-3c").status, 200);

  // Resending the confirmation of a confirmed address sends nothing and tells nothing.
  const auto mails = admin.must("select count(*) from auth.mail_sink").rows[0][0];
  EXPECT_EQ(http.send("POST", "/auth/v1/resend", "", R"({"type":"signup","email":"cy@example.com"})").status, 200);
  // Counts the mails to all recipients, so a mail sent to another address would show as well.
  EXPECT_EQ(admin.must("select count(*) from auth.mail_sink").rows[0][0], mails);
}

// The sign-up, grants and refresh run before anything is searched, so that their traces are there
// to be found.
TEST_F(Auth, NoSecretReachesTheStandInsLogsOrStorage) {
  ASSERT_EQ(signUp("di@example.com", "Very-Secret-Password-9").status, 200);
  ASSERT_EQ(http.send("GET", pathOf(lastLink("di@example.com"))).status, 303);
  const auto session = passwordGrant("di@example.com", "Very-Secret-Password-9");
  const std::string refresh = session.body["refresh_token"];
  ASSERT_EQ(refreshGrant(refresh).status, 200);
  // A failing request too (the database logs its errors).
  passwordGrant("di@example.com", "Wrong-Secret-Password-8");
  // Joins all password hashes and token hashes into one text. In SQL a null on either side of ||
  // makes the whole result null, so at least one user and one refresh token must exist by now.
  const auto stored = admin.must("select (select string_agg(encrypted_password, ',') from auth.users) || "
                                 "(select string_agg(token_hash, ',') from auth.refresh_tokens)").rows[0][0];
  EXPECT_EQ(stored.find("Very-Secret-Password-9"), std::string::npos);
  EXPECT_EQ(stored.find(refresh), std::string::npos);
  for (const auto* log : {"gateway.log", "gateway.out", "postgres.log"}) {
    const auto text = readFile(Cluster::folder() + "/" + log);
    // The explicit std::string gives the list a single element type, which the loop needs. A
    // failure names the log and prints positions, not the secret.
    for (const auto& secret : {std::string("Very-Secret-Password-9"), std::string("Wrong-Secret-Password-8"), refresh,
                               session.body["access_token"].get<std::string>(), Cluster::jwtSecret})
      EXPECT_EQ(text.find(secret), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace qzv::backend::testing
