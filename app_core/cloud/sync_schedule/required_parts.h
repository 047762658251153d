// The check with which a part of the schedule refuses to be made without one of its parts: a
// missing part stops the construction, named ("sync cycle: no push"), instead of a silent no-op
// later in a cycle.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace qzv::cloud {

// (name, present) per part; throws std::invalid_argument "<owner>: no <name>" for the first absent one.
inline void requireParts(std::string_view owner, std::initializer_list<std::pair<std::string_view, bool>> parts) {
  for (const auto& [name, present] : parts)
    if (!present) throw std::invalid_argument(std::string(owner) + ": no " + std::string(name));
}

}  // namespace qzv::cloud
