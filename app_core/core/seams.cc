// Seams between subsystems, registered by the composition root.
#include "core/seams.h"

#include "core/container.h"

namespace qzv::core {

// Keeps one type-erased implementation per interface type and hands it out as a raw pointer, while
// the map shares ownership. Names serve only the error messages. verify collects the absent names
// first and throws once for them together.
void Seams::put(std::type_index type, std::string_view name, std::shared_ptr<void> implementation) {
  // Refusing null here means the pointer that get dereferences is never null.
  if (!implementation) throw SeamMissing("registered without an implementation: " + std::string(name));
  implementations_[type] = std::move(implementation);
}

void* Seams::find(std::type_index type, std::string_view name) const {
  auto it = implementations_.find(type);
  if (it == implementations_.end()) throw SeamMissing("seam not registered: " + std::string(name));
  return it->second.get();
}

void Seams::verify(const std::vector<SeamKey>& expected) const {
  std::string missing;
  for (const auto& key : expected) {
    if (implementations_.count(key.type)) continue;
    if (!missing.empty()) missing += ", ";
    missing += key.name;
  }
  if (!missing.empty()) throw SeamMissing("seams not registered: " + missing);
}

Seams& seams() { return Container::global().get<Seams>(); }

}  // namespace qzv::core
