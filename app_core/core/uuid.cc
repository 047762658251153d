// UUIDs: random ones from the kernel's generator, name-based ones from libuuid.
#include "core/uuid.h"

#include <sys/random.h>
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

// Sixteen bytes from the kernel's generator with the version and variant bits of RFC 4122's random
// UUID. libuuid's own makes four system calls and reseeds a second generator on every UUID (each
// change-logged write takes one); it stays for a kernel that cannot give the bytes at once.
std::string newUuid() {
  uuid_t id;
  if (::getrandom(id, sizeof id, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof id)) {
    id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);
  } else {
    uuid_generate_random(id);
  }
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
