// Seams: small interfaces that a subsystem declares for what it needs of another subsystem, which
// that other subsystem implements. The composition root (app_core/composition.cc) registers each
// implementation once; tests register their fakes through the same `provide`.
//
// An interface names itself for the messages:
//   class SongDraftStore {
//    public:
//     static constexpr std::string_view kSeamName = "library::SongDraftStore";
//     virtual ~SongDraftStore() = default;
//     ...
//   };
// `seams().get<I>()` of a seam nobody registered throws `SeamMissing` naming it, never a silent
// no-op; `verify` checks a list of seams at start-up, so that a missing registration stops the
// start with that name instead of failing later in some screen.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace qzv::core {

class Container;

class SeamMissing : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// One seam as a start-up check names it.
struct SeamKey {
  std::type_index type;
  std::string_view name;
};

template <class I>
SeamKey seamKey() {
  return SeamKey{std::type_index(typeid(I)), I::kSeamName};
}

class Seams {
 public:
  // Registers the implementation of I, in place of an earlier one.
  template <class I>
  void provide(std::shared_ptr<I> implementation) {
    put(std::type_index(typeid(I)), I::kSeamName, std::shared_ptr<void>(std::move(implementation)));
  }
  template <class I>
  I& get() const {
    return *static_cast<I*>(find(std::type_index(typeid(I)), I::kSeamName));
  }
  template <class I>
  bool has() const {
    return implementations_.count(std::type_index(typeid(I))) != 0;
  }
  // Takes a registration back (tests of the start-up check).
  template <class I>
  void withdraw() {
    implementations_.erase(std::type_index(typeid(I)));
  }
  void withdraw(const SeamKey& key) { implementations_.erase(key.type); }
  // Throws `SeamMissing` naming every seam of `expected` that has no implementation.
  void verify(const std::vector<SeamKey>& expected) const;

 private:
  void put(std::type_index type, std::string_view name, std::shared_ptr<void> implementation);
  void* find(std::type_index type, std::string_view name) const;
  std::unordered_map<std::type_index, std::shared_ptr<void>> implementations_;
};

// The seams of the global container.
Seams& seams();

}  // namespace qzv::core
