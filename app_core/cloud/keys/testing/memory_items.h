// The desktop keyring as a map, for tests whose code reaches the device's key store: the real one
// (libsecret) is exercised by the key store's own tests. A test session's keyring daemon asks for
// a new keyring's password in a prompt of its own, which holds the pointer until it is answered.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cloud/keys/secure_key_store.h"
#include "core/container.h"
#include "core/task.h"

namespace qzv::cloud::e2ee::testing {

// `refuse` makes every write fail as a locked collection does.
class MemoryItems final : public SecureItemStore {
 public:
  std::map<std::string, std::string> items;
  bool refuse = false;
  core::Task<std::optional<std::string>> read(std::string name) override {
    const auto it = items.find(name);
    co_return it == items.end() ? std::nullopt : std::optional(it->second);
  }
  core::Task<void> write(std::string name, std::string value) override {
    if (refuse) throw std::runtime_error("Cannot create an item in a locked collection");
    items[name] = value;
    co_return;
  }
  core::Task<void> remove(std::string name) override {
    items.erase(name);
    co_return;
  }
};

// The device's key store over a map of its own in `container`, in place of the session's keyring.
inline std::shared_ptr<MemoryItems> keepKeysInMemory(core::Container& container) {
  auto items = std::make_shared<MemoryItems>();
  container.override<SecureKeyStore>(std::make_shared<SecureKeyStore>(items, nullptr));
  return items;
}

}  // namespace qzv::cloud::e2ee::testing
