// The multicast-DNS side of Wi-Fi sync, behind two small interfaces: the registrar that announces
// this device's server and the browser that finds the others. The program's implementations speak
// to the desktop's mDNS daemon; tests script them.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

// What a browse reports about one service of the browsed type. A found service carries no address
// yet (and Avahi gives its TXT only on resolution); a resolved one has its host, port and TXT.
struct MdnsServiceEvent {
  enum class Kind { found, resolved, resolveFailed, lost };
  Kind kind = Kind::found;
  std::string name;
  std::optional<std::map<std::string, std::string>> txt;
  std::optional<std::string> host;
  int port = 0;
};

// One running browse; stopped when `stop` runs or the object goes.
class MdnsBrowse {
 public:
  virtual ~MdnsBrowse() = default;
  // Asks for the address and TXT of a found service; the answer comes as a resolved or
  // resolve-failed event.
  virtual void resolve(const std::string& name) = 0;
  virtual void stop() = 0;
};

class MdnsBrowser {
 public:
  virtual ~MdnsBrowser() = default;
  using Events = std::function<void(const MdnsServiceEvent&)>;
  using Errors = std::function<void(std::exception_ptr)>;
  // Starts browsing the type once the daemon is ready; throws when it cannot. Events and errors of
  // the running browse arrive on the main loop.
  virtual core::Task<std::unique_ptr<MdnsBrowse>> browse(std::string type, Events events, Errors errors) = 0;
};

}  // namespace qzv::lan_sync
