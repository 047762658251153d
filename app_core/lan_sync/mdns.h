// The multicast-DNS side of Wi-Fi sync, behind two small interfaces: the registrar that announces
// this device's server and the browser that finds the others. The program's implementations speak
// to the desktop's mDNS daemon; tests script them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/task.h"

namespace qzv::lan_sync {

inline constexpr const char* kLanServiceType = "_tamberlokorvel._tcp";

using TxtRecord = std::vector<std::pair<std::string, std::string>>;

// One announced service; withdrawn when `withdraw` runs or the object goes.
class MdnsRegistration {
 public:
  virtual ~MdnsRegistration() = default;
  virtual void withdraw() = 0;
};

class MdnsRegistrar {
 public:
  virtual ~MdnsRegistrar() = default;
  // Announces the service once the daemon has accepted it; throws when it cannot.
  virtual core::Task<std::unique_ptr<MdnsRegistration>> announce(std::string name, std::string type, int port,
                                                                  TxtRecord txt) = 0;
};

}  // namespace qzv::lan_sync
