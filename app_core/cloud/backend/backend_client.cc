// The backend client.
#include "cloud/backend/backend_client.h"

#include <glib.h>

#include <cctype>

#include "cloud/backend/backend_errors.h"
#include "core/errors.h"
#include "core/json/tolerant_json.h"
#include "core/worker.h"

namespace qzv::cloud {

using Json = nlohmann::json;

namespace {

// Sends requests to the backend's REST and function endpoints through one shared HTTP client and
// turns the answers into JSON values or typed exceptions. The REST paths look at the status before
// the content, so a refusal becomes a PostgrestException even when its body is empty or not JSON.
// rpc goes through sendRest, while invokeFunction and callFunction both end in
// callFunctionWithText, which reports failures as FunctionException. The bearer token is asked of
// auth_ whenever headers() runs, so a request holds the token of the moment it was built.
std::optional<std::string> optionalText(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return std::nullopt;
  return j[key].get<std::string>();
}

}  // namespace

// The members are initialised in their declared order: config_ and http_ take copies first, and
// only then are the parameters moved into auth_. realtime_ comes last because it receives *this,
// when the other members are already built; being last, it is also destroyed first.
BackendClient::BackendClient(BackendConfig config, std::shared_ptr<TimeoutHttpClient> http,
                             std::shared_ptr<core::PreferenceStore> prefs, core::Clock& clock)
    : config_(config), http_(http), auth_(std::move(config), std::move(http), std::move(prefs), clock),
      realtime_(std::make_unique<RealtimeClient>(*this, clock)) {}

HttpHeaders BackendClient::headers() const {
  return {{"apikey", config_.publishableKey}, {"Authorization", "Bearer " + auth_.bearerToken()}};
}

namespace {
// Works for any answer, since optionalText gives none for null, discarded or non-object values. A
// 502 with an HTML page gives the message "HTTP 502" and the code "502".
[[noreturn]] void throwRestRefusal(const Json& answer, int status) {
  auto message = optionalText(answer, "message").value_or("HTTP " + std::to_string(status));
  throw PostgrestException(std::move(message), optionalText(answer, "code").value_or(std::to_string(status)),
                           optionalText(answer, "details"), optionalText(answer, "hint"), status);
}

constexpr std::size_t kRowsReadOnWorkerBytes = 256 * 1024;

[[noreturn]] void throwNotJson(int status) {
  throw PostgrestException("The backend's answer is not JSON", "PGRST102", std::nullopt, std::nullopt, status);
}

}  // namespace

core::Task<Json> BackendClient::sendRest(HttpRequest request) {
  const auto response = co_await http_->fetch(std::move(request));
  // An empty body becomes null, which is not a discarded value, so a success without content
  // returns null instead of failing as not JSON.
  auto answer = response.body.empty() ? Json() : core::parseOutsidePlainJson(response.body);
  if (response.status >= 400) throwRestRefusal(answer, response.status);
  if (answer.is_discarded()) throwNotJson(response.status);
  co_return std::move(answer);  // not a copy of every row
}

core::Task<core::Json> BackendClient::sendRestRows(HttpRequest request, std::function<void(std::string_view)> arrived,
                                                   std::function<void(const core::Json&)> readAlso) {
  auto response = co_await http_->fetch(std::move(request));
  if (response.status >= 400)
    throwRestRefusal(response.body.empty() ? Json() : core::parseOutsidePlainJson(response.body), response.status);
  // An empty success returns null here, and neither `arrived` nor `readAlso` is called.
  if (response.body.empty()) co_return core::Json();
  // Runs before parsing, so `arrived` also sees a text that then proves not to be JSON.
  if (arrived) arrived(response.body);
  // A large answer (a page of rows) is read on a worker, with the caller's own work on what was
  // read, in one job: the caller's loop goes on meanwhile (the pull decrypts and writes the page
  // before it).
  const auto read = [readAlso = std::move(readAlso)](const std::string& body) {
    auto value = core::parseOutsideJson(body);
    if (readAlso && !value.is_discarded()) readAlso(value);
    return value;
  };
  // The size is compared before the body is moved into the job. An answer of exactly 262144 bytes
  // already goes to the worker; one byte less is parsed here, with `readAlso` on the current
  // thread.
  auto answer = response.body.size() < kRowsReadOnWorkerBytes
                    ? read(response.body)
                    : co_await core::onWorker([read, body = std::move(response.body)] { return read(body); });
  if (answer.is_discarded()) throwNotJson(response.status);
  co_return answer;
}

core::Task<long long> BackendClient::sendRestCount(HttpRequest request) {
  const auto response = co_await http_->fetch(std::move(request));
  if (response.status >= 400)
    throwRestRefusal(response.body.empty() ? Json() : core::parseOutsidePlainJson(response.body), response.status);
  // The count is taken from the header alone; the body of a successful answer is not read. A
  // header without a usable total is an error and not a count of zero.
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

namespace {

// A function's body by its content type.
Json decodeFunctionBody(const HttpResponse& response) {
  std::string type = response.header("Content-Type");
  // Parameters after the semicolon are dropped and the rest lower-cased: "Application/JSON;
  // charset=utf-8" compares as "application/json". Without a semicolon, find gives npos and substr
  // keeps the whole text.
  type = type.substr(0, type.find(';'));
  for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type == "application/json") {
    if (response.body.empty()) return Json("");
    auto parsed = core::parseOutsidePlainJson(response.body);
    // A body that claims to be JSON but does not parse is kept as text, so a failure can still
    // show it.
    return parsed.is_discarded() ? Json(response.body) : parsed;
  }
  if (type == "application/octet-stream")
    return Json::binary(std::vector<std::uint8_t>(response.body.begin(), response.body.end()));
  return Json(response.body);
}

}  // namespace

core::Task<FunctionReply> BackendClient::callFunction(std::string name, Json body) {
  co_return co_await callFunctionWithText(std::move(name), body.dump());
}

core::Task<FunctionReply> BackendClient::callFunctionWithText(std::string name, std::string jsonBody) {
  HttpRequest request{"POST", config_.url + "/functions/v1/" + uriEscape(name), headers(), std::move(jsonBody)};
  std::optional<HttpResponse> response;
  std::exception_ptr unsent;
  // The handler for TimeoutException must stand before the catch-all, or a time-out would become a
  // FunctionException with status 0 and callers could no longer tell it apart.
  try {
    response = co_await http_->fetch(std::move(request));
  } catch (const core::TimeoutException&) {
    throw;
  } catch (...) {
    unsent = std::current_exception();
  }
  if (unsent) throw FunctionException(0, Json(core::errorText(unsent)), "");
  auto data = decodeFunctionBody(*response);
  // A relay error counts as a failure even when the status is 200.
  const bool relayError = response->header("x-relay-error") == "true";
  if (response->status < 200 || response->status > 299 || relayError)
    throw FunctionException(response->status, std::move(data), response->reasonPhrase);
  co_return FunctionReply{response->status, std::move(data)};
}

core::Task<Json> BackendClient::invokeFunction(std::string name, Json body) {
  co_return (co_await callFunction(std::move(name), std::move(body))).data;
}

}  // namespace qzv::cloud
