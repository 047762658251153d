// Small helpers that the push's files share. Internal to cloud/: included by .cc files only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud/backend_client.h"
#include "core/json/tolerant_json.h"
#include "database/date_time.h"

namespace qzv::cloud::push_detail {

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

inline std::optional<std::string> textAt(const core::Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A session that exists and does not end within 30 s.
inline bool sessionIsLive(BackendClient& client) {
  const auto session = client.auth().currentSession();
  if (!session) return false;
  const std::int64_t now = database::DateTime::now().unixSeconds();
  return session->expiresAt == 0 || now + 30 <= session->expiresAt;
}

}  // namespace qzv::cloud::push_detail
