// The parameters of the password-derived key-encryption key, and the derivation that uses them.
#include "cloud/e2ee/kek_derivation.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

#include "core/clock.h"

namespace qzv::cloud {

namespace {

// HMAC-SHA-256 under one key. Each `of` is a fresh MAC computation: the context is set back to
// the keyed start (OpenSSL keeps the prepared key), fed the block, and closed.
class Hmac {
 public:
  explicit Hmac(std::span<const std::uint8_t> key) {
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
    if (!mac || !(ctx_ = EVP_MAC_CTX_new(mac.get()))) throw std::runtime_error("HMAC-SHA-256 unavailable");
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // An empty key is valid; OpenSSL wants a non-null pointer for it.
    static const std::uint8_t kNothing = 0;
    if (!EVP_MAC_init(ctx_, key.empty() ? &kNothing : key.data(), key.size(), params))
      throw std::runtime_error("HMAC-SHA-256 key rejected");
    keyed_ = true;
  }
  ~Hmac() { EVP_MAC_CTX_free(ctx_); }
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;

  void of(std::span<const std::uint8_t> block, std::uint8_t* out) {
    if (!keyed_ && !EVP_MAC_init(ctx_, nullptr, 0, nullptr)) throw std::runtime_error("HMAC-SHA-256 failed");
    keyed_ = false;
    std::size_t length = 0;
    if (!EVP_MAC_update(ctx_, block.data(), block.size()) || !EVP_MAC_final(ctx_, out, &length, kLength) ||
        length != kLength)
      throw std::runtime_error("HMAC-SHA-256 failed");
  }

  static constexpr std::size_t kLength = 32;

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
  bool keyed_ = false;  // freshly initialised with the key, not yet used
};

}  // namespace

int macLength(const KekDerivationParameters&) { return static_cast<int>(Hmac::kLength); }

Bytes macOfBlock(const KekDerivationParameters& parameters, std::span<const std::uint8_t> block,
                 std::span<const std::uint8_t> key) {
  Bytes out(static_cast<std::size_t>(macLength(parameters)));
  Hmac(key).of(block, out.data());
  return out;
}

core::Task<Bytes> pbkdf2Sha256(KekDerivationParameters parameters, Bytes salt, Bytes secret) {
  const auto blockLength = static_cast<std::size_t>(macLength(parameters));
  const auto length = static_cast<std::size_t>(parameters.bits / 8);
  const auto blocks = (length + blockLength - 1) / blockLength;
  Bytes derived;
  derived.reserve(blocks * blockLength);
  for (std::uint32_t i = 1; i <= blocks; ++i) {
    Bytes first = salt;
    for (int shift = 24; shift >= 0; shift -= 8) first.push_back(static_cast<std::uint8_t>(i >> shift));
    Bytes u = macOfBlock(parameters, first, secret);
    Bytes block = u;
    Hmac hmac(secret);
    for (int count = 1; count < parameters.iterations; ++count) {
      if (parameters.pauseEvery > 0 && count % parameters.pauseEvery == 0) co_await core::sleepFor(parameters.pause);
      hmac.of(u, u.data());
      for (std::size_t k = 0; k < blockLength; ++k) block[k] ^= u[k];
    }
    derived.insert(derived.end(), block.begin(), block.end());
  }
  derived.resize(length);
  co_return derived;
}

}  // namespace qzv::cloud
