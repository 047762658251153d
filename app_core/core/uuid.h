// UUIDs as text (RFC 4122, lower case with hyphens), all from libuuid: random ones (version 4)
// and name-based ones (version 5, SHA-1).
#pragma once

#include <string>
#include <string_view>

namespace qzv::core {

// A new random (version 4) UUID.
std::string newUuid();

// The name-based (version 5) UUID of `name` in the namespace `namespaceUuid` (UUID text): the same
// for the same namespace and name everywhere. Throws std::invalid_argument when `namespaceUuid`
// is not UUID text.
std::string nameBasedUuid(std::string_view namespaceUuid, std::string_view name);

}  // namespace qzv::core
