// The signal connections an owner holds (a screen's watches of notifiers, a service's of others):
// all are cut when the holder ends, as `Lifetime` cancels the owner's chains. Hold one as a
// member, after whatever the slots reach, instead of a vector cut by a loop in the destructor.
#pragma once

#include <vector>

#include <sigc++/connection.h>

namespace qzv::core {

class Connections {
 public:
  Connections() = default;
  ~Connections() { disconnectAll(); }
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  void push_back(sigc::connection connection) { connections_.push_back(std::move(connection)); }
  Connections& operator+=(sigc::connection connection) {
    push_back(std::move(connection));
    return *this;
  }
  // Cuts every connection now; later ones are held again.
  void disconnectAll() {
    for (auto& c : connections_) c.disconnect();
    connections_.clear();
  }
  void clear() { disconnectAll(); }
  std::size_t size() const { return connections_.size(); }
  bool empty() const { return connections_.empty(); }

 private:
  std::vector<sigc::connection> connections_;
};

}  // namespace qzv::core
