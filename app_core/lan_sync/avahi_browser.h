// The program's multicast-DNS browser: finds the Wi-Fi sync servers of the local network through
// the desktop's Avahi daemon, over IPv4 only.
#pragma once

#include "lan_sync/mdns.h"

namespace qzv::lan_sync {

class AvahiBrowser final : public MdnsBrowser {
 public:
  // Throws when the daemon cannot be reached or refuses the browse within 5 s.
  core::Task<std::unique_ptr<MdnsBrowse>> browse(std::string type, Events events, Errors errors) override;
};

}  // namespace qzv::lan_sync
