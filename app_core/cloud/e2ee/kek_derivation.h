// The parameters of the password-derived key-encryption key, and the derivation that uses them:
// PBKDF2 (RFC 8018) with HMAC-SHA-256, pausing now and then so that other work of the process runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "core/task.h"

namespace qzv::cloud {

enum class MacAlgorithm { hmacSha256 };

struct KekDerivationParameters {
  MacAlgorithm mac = MacAlgorithm::hmacSha256;
  int iterations = 100'000;  // per output block
  int bits = 256;            // length of the derived key
  int pauseEvery = 2'000;    // iterations between two pauses
  std::chrono::milliseconds pause{1};
};

using Bytes = std::vector<std::uint8_t>;

// The length in bytes of one MAC of the parameters' algorithm (one PBKDF2 block): 32.
int macLength(const KekDerivationParameters& parameters);

// A fresh MAC of the whole `block` under `key`.
Bytes macOfBlock(const KekDerivationParameters& parameters, std::span<const std::uint8_t> block,
                 std::span<const std::uint8_t> key);

// PBKDF2 with the parameters' MAC: bits / 8 bytes. Before each iteration after the first whose
// count is a multiple of `pauseEvery` it waits `pause` on the main loop's clock.
core::Task<Bytes> pbkdf2Sha256(KekDerivationParameters parameters, Bytes salt, Bytes secret);

}  // namespace qzv::cloud
