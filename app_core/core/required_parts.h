// The check with which an object refuses to be made without one of the functions or objects it
// is given: a missing part stops the construction, named ("sync cycle: no push"), instead of a
// silent no-op later.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace qzv::core {

// (name, present) per part; throws std::invalid_argument "<owner>: no <name>" for the first absent one.
inline void requireParts(std::string_view owner, std::initializer_list<std::pair<std::string_view, bool>> parts) {
  for (const auto& [name, present] : parts)
    if (!present) throw std::invalid_argument(std::string(owner) + ": no " + std::string(name));
}

// `part` itself, refused (as above) when it is empty: for a member initialiser.
template <class Part>
Part required(std::string_view owner, std::string_view name, Part part) {
  requireParts(owner, {{name, static_cast<bool>(part)}});
  return part;
}

}  // namespace qzv::core
