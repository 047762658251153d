// Access tokens of the gateway: JSON Web Tokens signed with HMAC-SHA-256 under a secret that is
// a setting of the stand-in.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qzv::backend {

// The claims of `token` when it is a well-formed HS256 token whose signature holds under `secret`
// and whose "exp" (when present) lies after `nowSeconds`; none otherwise.
std::optional<nlohmann::json> verifyJwt(std::string_view token, std::string_view secret, std::int64_t nowSeconds);

// A token with `claims`, signed under `secret`.
std::string signJwt(const nlohmann::json& claims, std::string_view secret);

}  // namespace qzv::backend
