// UUIDs from libuuid.
#include "core/uuid.h"

#include <uuid/uuid.h>

#include <stdexcept>

namespace qzv::core {

namespace {
std::string text(const uuid_t id) {
  char out[37];
  uuid_unparse_lower(id, out);
  return out;
}
}  // namespace

std::string newUuid() {
  uuid_t id;
  uuid_generate_random(id);
  return text(id);
}

std::string nameBasedUuid(std::string_view namespaceUuid, std::string_view name) {
  uuid_t ns;
  if (uuid_parse(std::string(namespaceUuid).c_str(), ns) != 0)
    throw std::invalid_argument(std::string(namespaceUuid) + ": not a UUID");
  uuid_t id;
  uuid_generate_sha1(id, ns, name.data(), name.size());
  return text(id);
}

}  // namespace qzv::core
