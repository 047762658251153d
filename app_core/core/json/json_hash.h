// The deep hash of JSON values, consistent with deep JSON equality: a map hashes the same in any
// key order (an order-independent combination of its entries), a list by its elements in order,
// a number by its value (1 and 1.0 alike), anything else by its own hash. Header only, for any
// nlohmann JSON type.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qzv::core {

inline std::size_t hashCombine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// A 64-bit mix, so that an order-independent sum of entries still spreads well.
inline std::size_t hashMix(std::size_t x) {
  std::uint64_t z = static_cast<std::uint64_t>(x) + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<std::size_t>(z ^ (z >> 31));
}

template <class J>
std::size_t jsonDeepHash(const J& value) {
  if (value.is_object()) {
    std::size_t sum = 0x51ed27;
    for (auto it = value.begin(); it != value.end(); ++it) {
      sum += hashMix(hashCombine(std::hash<std::string>{}(it.key()), jsonDeepHash(it.value())));
    }
    return hashCombine(0x0b1ec7, sum);
  }
  if (value.is_array()) {
    std::size_t seed = 0xa77a7;
    for (const auto& element : value) seed = hashCombine(seed, jsonDeepHash(element));
    return seed;
  }
  if (value.is_number()) {
    const double d = value.template get<double>();
    return std::hash<double>{}(d == 0 ? 0.0 : d);  // 0.0 and -0.0 alike
  }
  if (value.is_string()) return std::hash<std::string>{}(value.template get_ref<const std::string&>());
  if (value.is_boolean()) return value.template get<bool>() ? 0x7e5 : 0xfa15e;
  if (value.is_null()) return 0x9011;
  return std::hash<std::string>{}(value.dump());
}

template <class J>
std::size_t jsonDeepHash(const J* value) {
  return value ? jsonDeepHash(*value) : 0x9011;
}

}  // namespace qzv::core
