// The set-list screen's two print entries: print the set list as a run sheet (the list of its
// songs) or as a song book. The printing subsystem watches the request and opens its dialog.
#pragma once

#include <memory>
#include <string>

#include "core/container.h"
#include "core/notifier.h"

namespace qzv::setlists {

struct SetlistPrintRequestValue {
  int sequence = 0;
  std::string setlistId;
  bool book = false;
  bool operator==(const SetlistPrintRequestValue&) const = default;
};

class SetlistPrintRequest : public core::Notifier<SetlistPrintRequestValue> {
 public:
  static std::shared_ptr<SetlistPrintRequest> create(core::Container&) { return std::make_shared<SetlistPrintRequest>(); }
  void request(std::string setlistId, bool book) { set({state().sequence + 1, std::move(setlistId), book}); }
};

}  // namespace qzv::setlists
