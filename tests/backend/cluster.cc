// The one stand-in cluster of the backend test program, registered before the tests run (the
// program's main is the common test main, which gives each test a fresh service container).
#include "cluster.h"

#include "cloud/backend/backend_client.h"
#include "core/task.h"
#include "http.h"

namespace qzv::backend::testing {
namespace {

const auto* const kCluster = ::testing::AddGlobalTestEnvironment(new Cluster);

}  // namespace

std::string signUpThroughMail(cloud::BackendClient& client, const std::string& email, const std::string& password) {
  auto& auth = client.auth();
  core::runUntilComplete(auth.signUp(email, password, "tamberlokorvel://auth-callback"));
  Db admin{"postgres"};
  const auto mail = admin.must("select link from auth.mail_sink where lower(recipient) = lower($1) order by id desc limit 1",
                               {email});
  if (mail.rows.empty()) throw std::runtime_error("no confirmation mail for " + email);
  const auto& link = mail.rows[0][0];
  Http http;
  const auto location = http.send("GET", link.substr(Cluster::gatewayUrl.size())).headers["Location"];
  const auto code = location.find("code=");
  if (code == std::string::npos) throw std::runtime_error("the confirmation link led to " + location);
  core::runUntilComplete(auth.exchangeCodeForSession(location.substr(code + 5)));
  return auth.currentSession()->user.id;
}
}  // namespace qzv::backend::testing
