// Holders that live with the open library: each is made on first use, dropped (destroyed) by the
// library close in the order of the application's list (`LibraryBoundHolders::create`), and made
// again with its first state on its next use. While the library is closing none is made.
#pragma once

#include <functional>
#include <memory>

#include "core/container.h"
#include "settings/navigation_state.h"

namespace qzv::settings {

class SyncedPreferencesWatcher;

template <class T>
class LibraryBound {
 public:
  using Make = std::function<std::shared_ptr<T>(core::Container&)>;
  LibraryBound(core::Container& container, Make make)
      : container_(container), holders_(container.get<LibraryBoundHolders>()), make_(std::move(make)) {}
  // The holder, made now when it is not alive; none while the library closes.
  std::shared_ptr<T> get() {
    if (!holder_ && !holders_.closing()) holder_ = make_(container_);
    return holder_;
  }
  bool alive() const { return holder_ != nullptr; }
  void drop() { holder_.reset(); }

 private:
  core::Container& container_;
  LibraryBoundHolders& holders_;
  Make make_;
  std::shared_ptr<T> holder_;
};

// The library-bound holders of this layer, as services.
class PendingChangesCountHolder : public LibraryBound<PendingChangesCount> {
 public:
  explicit PendingChangesCountHolder(core::Container& container);
};
class SyncedPreferencesHolder : public LibraryBound<SyncedPreferencesWatcher> {
 public:
  explicit SyncedPreferencesHolder(core::Container& container);
};

}  // namespace qzv::settings
