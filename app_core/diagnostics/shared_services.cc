// Small services shared by the support paths and other subsystems.
#include "diagnostics/shared_services.h"

namespace qzv::diagnostics {

std::string dataKeySlotName(int slot) {
  std::string name = kDataKeyBaseName;
  if (slot > 0) name += "_s" + std::to_string(slot);
  return name;
}

}  // namespace qzv::diagnostics
