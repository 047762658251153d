// The storage part of the backend client: the objects of one bucket (upload with or without
// replacing, authenticated download, removal by names). Refusals come back as
// `BackendHttpException` ("StorageException(message: Object not found, statusCode: 404)").
#pragma once

#include <nlohmann/json.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/task.h"

namespace qzv::cloud {

class BackendClient;

class StorageBucket {
 public:
  StorageBucket(BackendClient& client, std::string bucket) : client_(&client), bucket_(std::move(bucket)) {}

  // Stores `bytes` as the object `path` ("<user id>/..."); with `upsert` an existing object is
  // replaced, without it the upload is refused with 409.
  // With `cacheControlSeconds` the object is served with "max-age=<seconds>".
  core::Task<void> upload(std::string path, std::string bytes, std::string contentType = "application/octet-stream",
                          bool upsert = false, std::optional<std::string> cacheControlSeconds = std::nullopt);
  // The same with bytes another reader shares while they are sent.
  core::Task<void> upload(std::string path, std::shared_ptr<const std::string> bytes, std::string contentType,
                          bool upsert, std::optional<std::string> cacheControlSeconds = std::nullopt);
  core::Task<std::string> download(std::string path);
  // The existence probe (HEAD): completes when the object exists; any other answer is thrown
  // (404 when it does not exist; the caller decides what a refusal means).
  core::Task<void> exists(std::string path);
  // Removes the objects named; the names of those removed.
  core::Task<std::vector<std::string>> remove(std::vector<std::string> paths);

 private:
  std::string objectUrl(const std::string& prefix, const std::string& path) const;

  BackendClient* client_;
  std::string bucket_;
};

}  // namespace qzv::cloud
