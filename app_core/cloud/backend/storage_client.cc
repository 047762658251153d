// The storage part of the backend client.
#include "cloud/backend/storage_client.h"

#include "cloud/backend/backend_client.h"
#include "cloud/backend/backend_errors.h"
#include "core/json/tolerant_json.h"

namespace qzv::cloud {

using Json = nlohmann::json;

namespace {

// Every status below 400 passes. For a refusal the exception takes its texts from the JSON answer,
// and a body without a "message" text, such as the empty one of a HEAD, gives "HTTP 404" or the
// like.
void throwIfRefused(const HttpResponse& response) {
  if (response.status < 400) return;
  const auto answer = core::parseOutsidePlainJson(response.body);
  const auto text = [&](const char* key) -> std::optional<std::string> {
    // The type is checked first because get<std::string>() throws its own error on a number or
    // null, which would hide the refusal.
    if (answer.is_object() && answer.contains(key) && answer[key].is_string()) return answer[key].get<std::string>();
    return std::nullopt;
  };
  throw BackendHttpException("Storage", response.status,
                             text("message").value_or("HTTP " + std::to_string(response.status)),
                             text("error").value_or(""));
}

}  // namespace

// `prefix` is empty or ends with its own slash, as in "authenticated/".
std::string StorageBucket::objectUrl(const std::string& prefix, const std::string& path) const {
  // Each segment escaped on its own: the slashes of the name stay separators.
  std::string escaped;
  std::size_t start = 0;
  while (true) {
    const auto end = path.find('/', start);
    // For "u1/a b" the first round takes "u1" and sets start to 3, the second takes "a b" as
    // "a%20b" and finds no further slash. After a trailing slash start equals the length, where
    // substr still gives an empty segment.
    escaped += uriEscape(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    escaped += '/';
    start = end + 1;
  }
  return client_->config().url + "/storage/v1/object/" + prefix + uriEscape(bucket_) + "/" + escaped;
}

// Moves the bytes into shared ownership and waits for the other overload, so both send the same
// request.
core::Task<void> StorageBucket::upload(std::string path, std::string bytes, std::string contentType, bool upsert,
                                       std::optional<std::string> cacheControlSeconds) {
  co_await upload(std::move(path), std::make_shared<const std::string>(std::move(bytes)), std::move(contentType), upsert,
                  std::move(cacheControlSeconds));
}

core::Task<void> StorageBucket::upload(std::string path, std::shared_ptr<const std::string> bytes,
                                       std::string contentType, bool upsert,
                                       std::optional<std::string> cacheControlSeconds) {
  HttpRequest request{"POST", objectUrl("", path), client_->headers(), {}, std::move(contentType)};
  // The request holds a share of the bytes, so they stay alive while they are sent, whatever the
  // caller does with its own.
  request.sharedBody = std::move(bytes);
  request.headers.emplace_back("x-upsert", upsert ? "true" : "false");
  if (cacheControlSeconds) request.headers.emplace_back("cache-control", "max-age=" + *cacheControlSeconds);
  throwIfRefused(co_await client_->http().fetch(std::move(request)));
}

core::Task<std::string> StorageBucket::download(std::string path) {
  HttpRequest request{"GET", objectUrl("authenticated/", path), client_->headers(), {}};
  auto response = co_await client_->http().fetch(std::move(request));
  // Checked before the body is handed on; otherwise the JSON of a refusal would be returned as the
  // object's contents.
  throwIfRefused(response);
  // The body is a member of a local, so without the move it would be copied.
  co_return std::move(response.body);
}

core::Task<void> StorageBucket::exists(std::string path) {
  HttpRequest request{"HEAD", objectUrl("authenticated/", path), client_->headers(), {}};
  throwIfRefused(co_await client_->http().fetch(std::move(request)));
}

core::Task<std::vector<std::string>> StorageBucket::remove(std::vector<std::string> paths) {
  // The names travel in the body, as {"prefixes":["u1/a.png"]}, so they are not escaped as the
  // names in objectUrl() are.
  HttpRequest request{"DELETE", client_->config().url + "/storage/v1/object/" + uriEscape(bucket_),
                      client_->headers(), Json{{"prefixes", paths}}.dump()};
  const auto response = co_await client_->http().fetch(std::move(request));
  throwIfRefused(response);
  std::vector<std::string> removed;
  const auto rows = core::parseOutsidePlainJson(response.body);
  // An accepted answer that is not an array counts as nothing removed. The result can be shorter
  // than the list asked for, so callers should compare the names.
  if (!rows.is_array()) co_return removed;
  for (const auto& row : rows)
    if (row.is_object() && row.contains("name") && row["name"].is_string()) removed.push_back(row["name"]);
  co_return removed;
}

}  // namespace qzv::cloud
