// The backend client: one object per process (made by `BackendBootstrap`), holding the
// configuration, the HTTP client with its time-outs and the auth client, and giving the REST
// queries, remote procedure calls, function calls, storage and realtime channels. Every request carries the publishable key
// ("apikey") and "Authorization: Bearer" with the session's access token (the key while nobody
// is signed in).
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cloud/backend/auth_client.h"
#include "cloud/backend/backend_config.h"
#include "cloud/backend/realtime_client.h"
#include "cloud/backend/rest_client.h"
#include "cloud/backend/storage_client.h"
#include "cloud/backend/timeout_http_client.h"
#include "core/preference_store.h"
#include "core/task.h"

namespace qzv::cloud {

// The answer of a server function: its HTTP status and its body as its content type gives it
// (JSON for "application/json", the empty text for an empty JSON body; bytes as a binary value
// for "application/octet-stream"; text otherwise).
struct FunctionReply {
  int status = 0;
  nlohmann::json data;
};

class BackendClient {
 public:
  BackendClient(BackendConfig config, std::shared_ptr<TimeoutHttpClient> http,
                std::shared_ptr<core::PreferenceStore> prefs, core::Clock& clock = core::clock());
  BackendClient(const BackendClient&) = delete;
  BackendClient& operator=(const BackendClient&) = delete;

  const BackendConfig& config() const { return config_; }
  AuthClient& auth() { return auth_; }
  TimeoutHttpClient& http() { return *http_; }

  QueryBuilder from(std::string table) { return QueryBuilder(*this, std::move(table)); }
  StorageBucket storage(std::string bucket) { return StorageBucket(*this, std::move(bucket)); }
  RealtimeClient& realtime() { return *realtime_; }
  // POST /rest/v1/rpc/<name> with named arguments; the procedure's value.
  core::Task<nlohmann::json> rpc(std::string name, nlohmann::json params = nlohmann::json::object());
  // POST /functions/v1/<name> with the JSON body. A status outside 200..299, or the header
  // "x-relay-error: true", throws FunctionException with the decoded body as its details; a
  // request that could not be sent at all throws it with status 0 and the failure's text (a wait
  // past the HTTP client's limits stays its TimeoutException).
  core::Task<FunctionReply> callFunction(std::string name, nlohmann::json body = nlohmann::json::object());
  // The same with the body as JSON text (keys in the caller's order).
  core::Task<FunctionReply> callFunctionWithText(std::string name, std::string jsonBody);
  // The same, giving only the decoded body.
  core::Task<nlohmann::json> invokeFunction(std::string name, nlohmann::json body = nlohmann::json::object());

  // The headers every request carries.
  HttpHeaders headers() const;
  // Sends a REST request; a refusal becomes a PostgrestException.
  core::Task<nlohmann::json> sendRest(HttpRequest request);
  // The same, the answer read as a core::Json; `arrived` (when given) sees its text first, and
  // `readAlso` (when given) the value read, on the thread that read it.
  core::Task<core::Json> sendRestRows(HttpRequest request, std::function<void(std::string_view)> arrived = {},
                                      std::function<void(const core::Json&)> readAlso = {});
  // The total of the answer's Content-Range; refusals as `sendRest`.
  core::Task<long long> sendRestCount(HttpRequest request);

 private:
  BackendConfig config_;
  std::shared_ptr<TimeoutHttpClient> http_;
  AuthClient auth_;
  std::unique_ptr<RealtimeClient> realtime_;
};

}  // namespace qzv::cloud
