// Ties coroutines and callbacks to the object that started them (a screen, a service), so that
// none of them runs against that object after it is gone.
#pragma once

#include <memory>
#include <vector>

#include "core/task.h"

namespace qzv::core {

// Tells a plain callback whether its owner still exists.
class AliveToken {
 public:
  AliveToken() = default;
  explicit AliveToken(std::weak_ptr<const void> w) : w_(std::move(w)) {}
  explicit operator bool() const { return !w_.expired(); }

 private:
  std::weak_ptr<const void> w_;
};

// Hold one as the last member of the owner, so that it ends first when the owner is destroyed.
// Chains spawned through it are cancelled when it ends: they are never resumed again.
class Lifetime {
 public:
  Lifetime();
  ~Lifetime();
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  // Starts a task owned by this lifetime; like `spawn` otherwise.
  template <class T>
  void spawn(Task<T> task, std::string name = {}, std::string channel = "bootstrap",
             std::source_location from = std::source_location::current()) {
    detail::startTask(std::move(task), detail::originName(name, from), std::move(channel), this, nullptr);
  }

  AliveToken token() const { return AliveToken(alive_); }

  // Cancels every chain still running under this lifetime; later spawns still work.
  void cancelAll();

  std::size_t activeChains() const { return chains_.size(); }

 private:
  friend struct detail::Chain;
  friend std::shared_ptr<detail::Chain> detail::startRoot(std::coroutine_handle<>, detail::PromiseBase&,
                                                          std::string, std::string, Lifetime*,
                                                          std::function<void(std::exception_ptr)>);
  friend void detail::finishRoot(std::coroutine_handle<>, detail::PromiseBase&) noexcept;
  void forget(detail::Chain* chain);

  std::vector<std::shared_ptr<detail::Chain>> chains_;
  std::shared_ptr<const void> alive_;
};

}  // namespace qzv::core
