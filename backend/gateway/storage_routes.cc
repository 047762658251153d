// The storage routes of the gateway: objects of a bucket, each a row of storage.objects whose
// row-level security decides who writes and reads it, with its bytes in a file of the storage
// folder named by a hash of bucket and name (an object's name never becomes a path here).
//
//   POST|PUT /storage/v1/object/<bucket>/<name>                 upload ("x-upsert: true" replaces)
// An upload's cache control (the "cache-control" header, or the form field "cacheControl" as
// seconds) is kept with the object and is the "Cache-Control" of its downloads ("no-cache" unset).
//   GET /storage/v1/object/authenticated/<bucket>/<name>        download (404 when not readable)
//   GET /storage/v1/object/<bucket>/<name>                      the same
//   HEAD on either download path                                the probe: 200 present, 404 absent
// A missing object's answer and a refused probe follow the test switches of storage.test_switches
// (migration 0018).
//   DELETE /storage/v1/object/<bucket>  {"prefixes": [names]}   remove; answers the removed ones
//   PUT /storage/v1/object/upload/sign/<bucket>/<name>?token=T  upload through a signed URL
//   GET /storage/v1/object/sign/<bucket>/<name>?token=T         download through a signed URL
#include <glib.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <iostream>

#include "core/json/tolerant_json.h"
#include "gateway.h"

namespace qzv::backend {
namespace {

void respondStorageError(Exchange& msg, int status, const std::string& error, const std::string& message) {
  respond(msg, status, Json{{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}}.dump());
}

std::string blobKey(const std::string& bucket, const std::string& name) {
  const std::string key = bucket + "/" + name;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// An object name as the service accepts it: path segments that are neither empty nor "." or "..".
bool validName(const std::string& name) {
  if (name.empty() || name.size() > 1024 || name.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    const auto segment = std::string_view(name).substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

void refuseOutcome(Exchange& msg, const RestError& e) {
  if (e.code == "42501") return respondStorageError(msg, 403, "Unauthorized", e.message);
  if (e.code == "23505") return respondStorageError(msg, 409, "Duplicate", "The resource already exists");
  if (e.code == "23503") return respondStorageError(msg, 404, "Bucket not found", "Bucket not found");
  respondStorageError(msg, e.status, "invalid_request", e.message);
}

bool writeFile(const std::filesystem::path& file, const std::string& bytes) {
  // A name of this write's own: two uploads of one object may run side by side.
  static std::atomic<std::uint64_t> writes{0};
  const auto temp = file.string() + "." + std::to_string(writes++) + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  return !ec;
}

struct UploadParts {
  std::string bytes;
  std::string contentType;
  std::string cacheControl;
};

// A cache control fit to be served back as a header: printable ASCII, not too long.
bool validCacheControl(const std::string& value) {
  if (value.size() > 256) return false;
  for (unsigned char c : value)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

// The object's bytes, type and cache control: the body as it is with the request's headers, or
// the file part of a multipart form whose other parts ("cacheControl", "metadata") are options.
bool readUpload(Exchange& msg, UploadParts& upload) {
  auto& bytes = upload.bytes;
  auto& contentType = upload.contentType;
  contentType = header(msg, "Content-Type");
  upload.cacheControl = "no-cache";
  if (!contentType.starts_with("multipart/form-data")) {
    bytes = requestBody(msg);
    if (contentType.empty()) contentType = "application/octet-stream";
    if (const auto given = header(msg, "cache-control"); !given.empty()) upload.cacheControl = given;
    return true;
  }
  GBytes* all = msg.body ? g_bytes_ref(msg.body) : g_bytes_new(nullptr, 0);
  SoupMultipart* form = soup_multipart_new_from_message(msg.requestHeaders, all);
  g_bytes_unref(all);
  if (!form) return false;
  bool found = false;
  for (int i = 0; i < soup_multipart_get_length(form); ++i) {
    SoupMessageHeaders* partHeaders = nullptr;
    GBytes* partBody = nullptr;
    if (!soup_multipart_get_part(form, i, &partHeaders, &partBody)) continue;
    char* disposition = nullptr;
    GHashTable* params = nullptr;
    if (soup_message_headers_get_content_disposition(partHeaders, &disposition, &params)) {
      const char* fieldName = static_cast<const char*>(g_hash_table_lookup(params, "name"));
      const bool isCacheControl = fieldName && std::string_view(fieldName) == "cacheControl";
      const bool isOption = isCacheControl || (fieldName && std::string_view(fieldName) == "metadata");
      if (isCacheControl) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(partBody, &size));
        if (size > 0) upload.cacheControl = "max-age=" + std::string(data, size);
      } else if (!isOption) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(partBody, &size));
        bytes.assign(data ? data : "", size);
        const char* type = soup_message_headers_get_content_type(partHeaders, nullptr);
        contentType = type ? type : "application/octet-stream";
        found = true;
      }
      g_free(disposition);
      g_hash_table_destroy(params);
    }
  }
  soup_multipart_free(form);
  return found;
}

void upload(Gateway& g, Exchange& msg, const Json& claims, const std::string& bucket, const std::string& name) {
  if (requestBody(msg).size() > kMaxBody)
    return respondStorageError(msg, 413, "Payload too large", "The object is too large");
  UploadParts parts;
  if (!readUpload(msg, parts)) return respondStorageError(msg, 400, "invalid_request", "the form holds no file");
  if (!validCacheControl(parts.cacheControl))
    return respondStorageError(msg, 400, "invalid_request", "the cache control is not a header value");
  const auto& body = parts.bytes;
  const bool upsert = header(msg, "x-upsert") == "true";
  const auto key = blobKey(bucket, name);
  // The object's id is made here, so that a new object needs the right to insert only (an
  // insert-only bucket gives no reads); replacing one needs the right to read and update it.
  gchar* madeId = g_uuid_string_random();
  const std::string id = madeId;
  g_free(madeId);
  SqlStatement insert{
      "insert into storage.objects as o (id, bucket_id, name, content_type, size, blob_key, cache_control) values "
      "($6::uuid, $1, $2, $3, $4, $5, $7)" +
          std::string(upsert ? " on conflict (bucket_id, name) do update set content_type = excluded.content_type, "
                               "size = excluded.size, cache_control = excluded.cache_control, updated_at = now() "
                               "returning o.id::text, 1"
                             : " returning $6::text, 1"),
      {bucket, name, parts.contentType, std::to_string(body.size()), key, id, parts.cacheControl}};
  // The bytes are written while the row's transaction is open: a refused row leaves the old file.
  const auto out = runAs(g, claims, insert, [&](const Outcome&) -> std::optional<RestError> {
    if (writeFile(g.storage / key, body)) return std::nullopt;
    return RestError{500, "storage_write", "The object could not be stored", "", ""};
  });
  if (!out.ok) return refuseOutcome(msg, out.error);
  respond(msg, 200, Json{{"Key", bucket + "/" + name}, {"Id", out.json}}.dump());
}

// An object that is not there (or not readable), in the form the switches ask for.
void respondMissing(Gateway& g, Exchange& msg, const Json& claims) {
  const auto on = switchesOn(g, claims, "storage.test_switches_on()");
  if (on.contains("missing_as_error_code")) return respondStorageError(msg, 400, "not_found", "Object not found");
  if (on.contains("missing_in_message"))
    return respondStorageError(msg, 400, "invalid_request", R"({"statusCode":"404","error":"not_found"})");
  respondStorageError(msg, 404, "not_found", "Object not found");
}

void download(Gateway& g, Exchange& msg, const Json& claims, const std::string& bucket,
              const std::string& name) {
  const bool probe = msg.method == "HEAD";
  if (probe && switchesOn(g, claims, "storage.test_switches_on()").contains("probe_bad_request"))
    return respondStorageError(msg, 400, "invalid_request", "Bad request");
  const auto out = runAs(g, claims,
                         {"select coalesce((select json_build_object('key', blob_key, 'type', content_type, 'cache', "
                          "cache_control) from "
                          "storage.objects where bucket_id = $1 and name = $2)::text, 'null'), 1",
                          {bucket, name}});
  if (!out.ok) return refuseOutcome(msg, out.error);
  const auto found = Json::parse(out.json, nullptr, false);
  if (!found.is_object()) return respondMissing(g, msg, claims);
  const auto cacheControl = found["cache"].get<std::string>();
  if (probe) {
    // Only the head: the size and type, no bytes read.
    std::error_code ec;
    const auto size = std::filesystem::file_size(g.storage / found["key"].get<std::string>(), ec);
    if (ec) return respondMissing(g, msg, claims);
    msg.status = 200;
    auto* headers = msg.responseHeaders;
    soup_message_headers_set_content_length(headers, static_cast<goffset>(size));
    soup_message_headers_set_content_type(headers, found["type"].get<std::string>().c_str(), nullptr);
    soup_message_headers_replace(headers, "Cache-Control", cacheControl.c_str());
    return;
  }
  std::ifstream in(g.storage / found["key"].get<std::string>(), std::ios::binary);
  if (!in) return respondMissing(g, msg, claims);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  respond(msg, 200, bytes, found["type"].get<std::string>().c_str());
  soup_message_headers_replace(msg.responseHeaders, "Cache-Control", cacheControl.c_str());
}

void removeObjects(Gateway& g, Exchange& msg, const Json& claims, const std::string& bucket) {
  const auto body = qzv::core::parseOutsidePlainJson(requestBody(msg));
  if (!body.is_object() || !body.contains("prefixes") || !body["prefixes"].is_array())
    return respondStorageError(msg, 400, "invalid_request", "the body must hold \"prefixes\", a list of names");
  std::vector<std::optional<std::string>> names;
  for (const auto& n : body["prefixes"]) {
    if (!n.is_string()) return respondStorageError(msg, 400, "invalid_request", "every prefix must be a name");
    names.emplace_back(n.get<std::string>());
  }
  // The names go in as one JSON array, bound like every value.
  Json list = Json::array();
  for (const auto& n : names) list.push_back(*n);
  const auto out = runAs(g, claims,
                         {"with d as (delete from storage.objects where bucket_id = $1 and name in (select "
                          "json_array_elements_text($2::json)) returning name, bucket_id, blob_key) "
                          "select coalesce(json_agg(d), '[]'::json)::text, count(*) from d",
                          {bucket, list.dump()}});
  if (!out.ok) return refuseOutcome(msg, out.error);
  Json removed = Json::parse(out.json);
  for (auto& row : removed) {
    std::error_code ec;
    std::filesystem::remove(g.storage / row["blob_key"].get<std::string>(), ec);
    row.erase("blob_key");
  }
  respond(msg, 200, removed.dump());
}

// A request through a signed URL: the token in its query is the caller's right, for this object
// and method alone (storage.redeem_signed_token checks it under the service's role).
//   PUT|POST /storage/v1/object/upload/sign/<bucket>/<name>?token=T   upload, at most the bytes signed for
//   GET /storage/v1/object/sign/<bucket>/<name>?token=T               download
void signedRequest(Gateway& g, Exchange& msg, const std::string& rest) {
  const bool upload = rest.starts_with("upload/sign/");
  const std::string object = rest.substr(upload ? std::string_view("upload/sign/").size() : std::string_view("sign/").size());
  const auto slash = object.find('/');
  const std::string bucket = object.substr(0, slash);
  const std::string name = slash == std::string::npos ? "" : object.substr(slash + 1);
  if (bucket.empty() || !validName(name)) return respondStorageError(msg, 400, "invalid_key", "Invalid key: " + name);
  const std::string method = upload ? "PUT" : "GET";
  if (upload ? (msg.method != "PUT" && msg.method != "POST") : msg.method != "GET")
    return respondStorageError(msg, 405, "method_not_allowed", "Unsupported method");
  const Json service{{"role", "service_role"}};
  const auto token = queryValue(queryOf(msg), "token");
  const auto allowed = runAs(g, service,
                             {"select storage.redeem_signed_token($1, $2, $3, $4)::text, 1", {token, bucket, name, method}});
  if (!allowed.ok) {
    const auto refusal = refusalOf(allowed.error);
    return respondStorageError(msg, refusal ? refusal->status : 403, "Unauthorized",
                               refusal ? refusal->message : allowed.error.message);
  }
  if (!upload) {
    const auto out = runAs(g, service,
                           {"select coalesce((select json_build_object('key', blob_key, 'type', content_type) from "
                            "storage.objects where bucket_id = $1 and name = $2)::text, 'null'), 1",
                            {bucket, name}});
    const auto found = out.ok ? Json::parse(out.json, nullptr, false) : Json();
    if (!found.is_object()) return respondStorageError(msg, 404, "not_found", "Object not found");
    std::ifstream in(g.storage / found["key"].get<std::string>(), std::ios::binary);
    if (!in) return respondStorageError(msg, 404, "not_found", "Object not found");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return respond(msg, 200, bytes, found["type"].get<std::string>().c_str());
  }
  const auto body = requestBody(msg);
  if (body.size() > kMaxBody || static_cast<long long>(body.size()) > std::atoll(allowed.json.c_str()))
    return respondStorageError(msg, 413, "Payload too large", "The object is larger than the signed size");
  std::string contentType = header(msg, "Content-Type");
  if (contentType.empty()) contentType = "application/octet-stream";
  const auto key = blobKey(bucket, name);
  const auto out = runAs(
      g, service,
      {"insert into storage.objects (bucket_id, name, content_type, size, blob_key, cache_control) values "
       "($1, $2, $3, $4, $5, 'no-cache') on conflict (bucket_id, name) do update set content_type = "
       "excluded.content_type, size = excluded.size, updated_at = now() returning '\"\"', 1",
       {bucket, name, contentType, std::to_string(body.size()), key}},
      [&](const Outcome&) -> std::optional<RestError> {
        if (writeFile(g.storage / key, std::string(body))) return std::nullopt;
        return RestError{500, "storage_write", "The object could not be stored", "", ""};
      });
  if (!out.ok) return refuseOutcome(msg, out.error);
  const auto marked = runAs(g, service,
                            {"select storage.signed_upload_stored($1, $2, $3)::text, 1",
                             {bucket, name, std::to_string(body.size())}});
  if (!marked.ok) return refuseOutcome(msg, marked.error);
  respond(msg, 200, Json{{"Key", bucket + "/" + name}}.dump());
}

void handleStorage(Gateway& g, Exchange& msg) {
  const std::string& path = msg.path;
  {
    const std::string_view rest = std::string_view(path).substr(std::string_view("/storage/v1/object/").size());
    if (rest.starts_with("upload/sign/") || rest.starts_with("sign/")) return signedRequest(g, msg, std::string(rest));
  }
  const auto claims = claimsOf(g, msg);
  if (!claims) return respondStorageError(msg, 401, "Unauthorized", "Invalid JWT");
  const std::string& method = msg.method;
  std::string rest(std::string_view(path).substr(std::string_view("/storage/v1/object/").size()));
  const bool authenticated = rest.starts_with("authenticated/");
  if (authenticated) rest = rest.substr(std::string_view("authenticated/").size());
  // libsoup hands the path decoded once; the name is what follows the bucket.
  const auto slash = rest.find('/');
  const std::string bucket = rest.substr(0, slash);
  const std::string name = slash == std::string::npos ? "" : rest.substr(slash + 1);
  if (bucket.empty()) return respondStorageError(msg, 400, "invalid_request", "no bucket named");
  if (method == "DELETE" && name.empty()) return removeObjects(g, msg, *claims, bucket);
  if (!validName(name)) return respondStorageError(msg, 400, "invalid_key", "Invalid key: " + name);
  if (method == "POST" || method == "PUT") return upload(g, msg, *claims, bucket, name);
  if (method == "GET" || method == "HEAD") return download(g, msg, *claims, bucket, name);
  respondStorageError(msg, 405, "method_not_allowed", "Unsupported method");
}

}  // namespace

void addStorageRoutes(SoupServer* server, Gateway& g) {
  std::filesystem::create_directories(g.storage);
  addRoute(server, g, "/storage/v1/object/", handleStorage);
}

}  // namespace qzv::backend
