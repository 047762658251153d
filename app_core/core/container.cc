// Process-wide services, created once on first use.
#include "core/container.h"

#include <algorithm>

#include "core/clock.h"

namespace qzv::core {

// Services are looked up by type in a map, while a second list keeps the order in which they were
// stored, so that they can be torn down backwards. A service is stored only once its construction
// has finished, which puts whatever it asked for meanwhile ahead of it in that list. A scoped
// container swaps the global pointer and puts the old one back at its end.
Container* Container::current_ = nullptr;

Container::Container() = default;

Container::~Container() { clear(); }

Container& Container::global() {
  kThread.check();
  if (!current_) current_ = new Container;  // the process's own lives until exit
  return *current_;
}

void Container::clear() {
  kThread.check();
  forgetWorkerClock();
  // Services may reach the container while they are destroyed; take them out first.
  auto order = std::move(order_);
  order_.clear();
  // With the map emptied, the local list holds the container's last references, so each pop below
  // can destroy a service.
  services_.clear();
  while (!order.empty()) order.pop_back();
}

std::shared_ptr<void> Container::getOrCreate(const std::type_info& type, std::shared_ptr<void> (*make)(Container&)) {
  kThread.check();
  const std::type_index key(type);
  if (auto it = services_.find(key); it != services_.end()) return it->second;
  beginCreate(key, type.name());
  std::shared_ptr<void> made;
  try {
    made = make(*this);
  } catch (...) {
    // The mark must go after a failure too, or the next request would be mistaken for a cycle.
    endCreate(key);
    throw;
  }
  endCreate(key);
  store(key, made);
  return made;
}

void Container::beginCreate(std::type_index key, const char* name) {
  // If A asks for B and B asks for A, A is still in this list at the second request, so it throws
  // instead of recursing without end.
  if (std::find(creating_.begin(), creating_.end(), key) != creating_.end()) {
    throw std::logic_error(std::string("service needs itself while being created: ") + name);
  }
  creating_.push_back(key);
}

void Container::endCreate(std::type_index key) { std::erase(creating_, key); }

void Container::store(std::type_index key, std::shared_ptr<void> instance) {
  services_[key] = instance;
  order_.push_back(std::move(instance));
}

ScopedContainer::ScopedContainer() : previous_(Container::current_) {
  Container::current_ = &container_;
  forgetWorkerClock();
}

ScopedContainer::~ScopedContainer() {
  forgetWorkerClock();
  // Cleared while still the global one, so services that reach for the global container as they
  // end do not touch the previous one.
  container_.clear();
  Container::current_ = previous_;
}

}  // namespace qzv::core
