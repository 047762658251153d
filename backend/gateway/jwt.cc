// Access tokens of the gateway: JSON Web Tokens signed with HMAC-SHA-256 under a secret that is a
// setting of the stand-in.
#include "jwt.h"

#include <glib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/json/tolerant_json.h"

#include <array>

namespace qzv::backend {

namespace {

// Standard base64 turned into the URL alphabet: '+' becomes '-', '/' becomes '_', and the '='
// padding is dropped, so one byte gives two characters.
std::string base64UrlEncode(std::string_view bytes) {
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(b64);
  g_free(b64);
  for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Undoes base64UrlEncode. Only the URL alphabet passes: '+', '/' and '=' in the input give none,
// so padded text is refused too.
std::optional<std::string> base64UrlDecode(std::string_view text) {
  std::string b64;
  for (char c : text) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (!g_ascii_isalnum(c)) return std::nullopt;
    b64 += c;
  }
  // A last group of one character holds 6 bits, too few for a byte. Otherwise the padding is
  // restored for GLib: 6 characters get "==", 7 get "=".
  if (b64.size() % 4 == 1) return std::nullopt;
  while (b64.size() % 4) b64 += '=';
  gsize length = 0;
  guchar* raw = g_base64_decode(b64.c_str(), &length);
  std::string out(reinterpret_cast<const char*>(raw), length);
  g_free(raw);
  return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, 32> mac{};
  unsigned int length = 0;
  // The view of an empty key may hold a null pointer; HMAC gets a real address with length 0
  // instead.
  static const unsigned char kNothing = 0;
  HMAC(EVP_sha256(), key.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(key.data()),
       static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(), &length);
  return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

}  // namespace

std::optional<nlohmann::json> verifyJwt(std::string_view token, std::string_view secret, std::int64_t nowSeconds) {
  const auto dot1 = token.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  // Exactly two dots: "a.b" and "a.b.c.d" both end here.
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) return std::nullopt;
  const auto header = base64UrlDecode(token.substr(0, dot1));
  const auto payload = base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  const auto signature = base64UrlDecode(token.substr(dot2 + 1));
  if (!header || !payload || !signature) return std::nullopt;
  // The signature covers the encoded text as it arrived, up to the second dot, so nothing is
  // serialized again. It is checked before either JSON part is parsed.
  const auto expected = hmacSha256(secret, token.substr(0, dot2));
  // The sizes must match first, since CRYPTO_memcmp reads expected.size() bytes from both; its
  // time does not depend on where they differ.
  if (signature->size() != expected.size() || CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0)
    return std::nullopt;
  const auto h = qzv::core::parseOutsidePlainJson(*header);
  if (!h.is_object() || h.value("alg", "") != "HS256") return std::nullopt;
  auto claims = qzv::core::parseOutsidePlainJson(*payload);
  if (!claims.is_object()) return std::nullopt;
  if (claims.contains("exp")) {
    // The expiry second itself is already too late: "exp" 2000 holds at 1999 but not at 2000.
    if (!claims["exp"].is_number() || claims["exp"].get<double>() <= static_cast<double>(nowSeconds)) return std::nullopt;
  }
  return claims;
}

std::string signJwt(const nlohmann::json& claims, std::string_view secret) {
  const auto signingInput =
      base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64UrlEncode(claims.dump());
  return signingInput + "." + base64UrlEncode(hmacSha256(secret, signingInput));
}

}  // namespace qzv::backend
