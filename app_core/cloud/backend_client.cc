// The backend client.
#include "cloud/backend_client.h"

#include <glib.h>

#include "cloud/backend_errors.h"
#include "core/json/tolerant_json.h"

namespace qzv::cloud {

using Json = nlohmann::json;

namespace {

// Sends backend requests through the shared HTTP client and turns each answer into JSON, a count
// or an exception. Named calls and functions are built here as POST requests with the client's
// headers, while sendRest and sendRestCount take a request already built. A status of 400 or more
// throws: a PostgrestException for REST answers, a FunctionException for functions.
std::optional<std::string> optionalText(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return std::nullopt;
  return j[key].get<std::string>();
}

}  // namespace

// Members are initialised in the order the class declares them, so config_ and http_ must stay
// declared before auth_, which moves from the parameters they copy.
BackendClient::BackendClient(BackendConfig config, std::shared_ptr<TimeoutHttpClient> http,
                             std::shared_ptr<core::PreferenceStore> prefs, core::Clock& clock)
    : config_(config), http_(http), auth_(std::move(config), std::move(http), std::move(prefs), clock),
      realtime_(std::make_unique<RealtimeClient>(*this, clock)) {}

HttpHeaders BackendClient::headers() const {
  return {{"apikey", config_.publishableKey}, {"Authorization", "Bearer " + auth_.bearerToken()}};
}

namespace {
[[noreturn]] void throwRestRefusal(const Json& answer, int status) {
  auto message = optionalText(answer, "message").value_or("HTTP " + std::to_string(status));
  // Each missing field has a fallback: a 404 with an empty body gives the message "HTTP 404" and
  // the code "404".
  throw PostgrestException(std::move(message), optionalText(answer, "code").value_or(std::to_string(status)),
                           optionalText(answer, "details"), optionalText(answer, "hint"), status);
}
}  // namespace

core::Task<Json> BackendClient::sendRest(HttpRequest request) {
  const auto response = co_await http_->fetch(std::move(request));
  auto answer = response.body.empty() ? Json() : core::parseOutsidePlainJson(response.body);
  // The status is tested before the parse result, so a 502 with an HTML page is reported as "HTTP
  // 502" and not as bad JSON.
  if (response.status >= 400) throwRestRefusal(answer, response.status);
  if (answer.is_discarded())
    throw PostgrestException("The backend's answer is not JSON", "PGRST102", std::nullopt, std::nullopt, response.status);
  co_return std::move(answer);  // not a copy of every row
}

core::Task<long long> BackendClient::sendRestCount(HttpRequest request) {
  const auto response = co_await http_->fetch(std::move(request));
  if (response.status >= 400)
    throwRestRefusal(response.body.empty() ? Json() : core::parseOutsidePlainJson(response.body), response.status);
  const auto total = totalOfContentRange(response.header("Content-Range"));
  if (!total)
    throw PostgrestException("The backend's answer holds no exact count", "PGRST103", std::nullopt, std::nullopt,
                             response.status);
  co_return *total;
}

core::Task<Json> BackendClient::rpc(std::string name, Json params) {
  HttpRequest request{"POST", config_.url + "/rest/v1/rpc/" + uriEscape(name), headers(), params.dump()};
  co_return co_await sendRest(std::move(request));
}

core::Task<Json> BackendClient::invokeFunction(std::string name, Json body) {
  HttpRequest request{"POST", config_.url + "/functions/v1/" + uriEscape(name), headers(), body.dump()};
  const auto response = co_await http_->fetch(std::move(request));
  auto answer = response.body.empty() ? Json() : core::parseOutsidePlainJson(response.body);
  // A function may answer in plain text: a body that does not parse is passed on as a JSON string.
  if (answer.is_discarded()) answer = response.body;
  if (response.status >= 400) throw FunctionException(response.status, std::move(answer), response.reasonPhrase);
  co_return answer;
}

}  // namespace qzv::cloud
