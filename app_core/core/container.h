// Process-wide services, created once on first use.
//
// `Container::global().get<T>()` returns the one T of the process, creating it on first use:
// through `T::create(Container&)` when T has it, else T(Container&), else T(). Tests build a fresh
// container (`ScopedContainer`) and put overrides into it before anything asks for them.
// Services are destroyed in the reverse order of their creation. Main thread only (checked in debug
// and sanitizer builds).
#pragma once

#include <concepts>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/main_thread.h"

namespace qzv::core {

class Container {
 public:
  Container();
  ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  static Container& global();

  template <class T>
  T& get() {
    return *getShared<T>();
  }

  template <class T>
  std::shared_ptr<T> getShared() {
    return std::static_pointer_cast<T>(getOrCreate(typeid(T), &Container::makeErased<T>));
  }

  // Puts `instance` in place of T; only before anything has asked for T.
  template <class T>
  void override(std::shared_ptr<T> instance) {
    kThread.check();
    const std::type_index key(typeid(T));
    if (services_.count(key)) throw std::logic_error(std::string("service already created: ") + typeid(T).name());
    store(key, std::move(instance));
  }

  template <class T>
  bool has() const {
    kThread.check();
    return services_.count(std::type_index(typeid(T))) != 0;
  }

  // Destroys every service, newest first.
  void clear();

 private:
  static constexpr MainThreadChecker kThread{"core::Container"};
  friend class ScopedContainer;
  template <class T>
  std::shared_ptr<T> make() {
    if constexpr (requires(Container& c) {
                    { T::create(c) } -> std::convertible_to<std::shared_ptr<T>>;
                  }) {
      return T::create(*this);
    } else if constexpr (std::constructible_from<T, Container&>) {
      return std::make_shared<T>(*this);
    } else {
      return std::make_shared<T>();
    }
  }
  template <class T>
  static std::shared_ptr<void> makeErased(Container& c) {
    return c.make<T>();
  }
  // The service of `type`, made by `make` on first use: the part of getShared that does not depend
  // on the type, compiled once.
  std::shared_ptr<void> getOrCreate(const std::type_info& type, std::shared_ptr<void> (*make)(Container&));
  void beginCreate(std::type_index key, const char* name);
  void endCreate(std::type_index key);
  void store(std::type_index key, std::shared_ptr<void> instance);

  std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
  std::vector<std::shared_ptr<void>> order_;
  std::vector<std::type_index> creating_;
  static Container* current_;
};

// Makes a fresh container the global one for its lifetime (tests).
class ScopedContainer {
 public:
  ScopedContainer();
  ~ScopedContainer();
  ScopedContainer(const ScopedContainer&) = delete;
  ScopedContainer& operator=(const ScopedContainer&) = delete;
  Container& operator*() { return container_; }
  Container* operator->() { return &container_; }

 private:
  Container container_;
  Container* previous_;
};

}  // namespace qzv::core
