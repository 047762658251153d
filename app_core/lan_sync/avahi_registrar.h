// The program's multicast-DNS registrar: announces the Wi-Fi sync server through the desktop's
// Avahi daemon, over IPv4 only, taking Avahi's alternative name when another device already
// announces the same one.
#pragma once

#include <chrono>

#include "lan_sync/mdns.h"

namespace qzv::lan_sync {

inline constexpr auto kAvahiRegistrationLimit = std::chrono::seconds(5);

class AvahiRegistrar final : public MdnsRegistrar {
 public:
  // Throws when the daemon cannot be reached, refuses the service or does not answer within 5 s.
  core::Task<std::unique_ptr<MdnsRegistration>> announce(std::string name, std::string type, int port, TxtRecord txt) override;
};

}  // namespace qzv::lan_sync
