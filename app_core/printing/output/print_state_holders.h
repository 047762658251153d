// Two more remembered print options, each held for the whole run: whether the visibility group of
// the per-song options panel is collapsed, and the options of the set-list list print.
#pragma once

#include <memory>

#include "core/container.h"
#include "core/holders.h"
#include "core/task.h"
#include "settings/print_settings.h"

namespace qzv::printing {

inline constexpr const char* kPrintVisibilityCollapsedKey = "print_visibility_collapsed";
inline constexpr const char* kSetlistListPrintSettingsKey = "setlist_list_print_settings_v1";

// Starts expanded and reads its preference once.
class PrintVisibilityCollapsed : public core::LoadedHolder<bool> {
 public:
  PrintVisibilityCollapsed();
  static std::shared_ptr<PrintVisibilityCollapsed> create(core::Container&) {
    return std::make_shared<PrintVisibilityCollapsed>();
  }
  core::Task<void> setCollapsed(bool collapsed);
};

// Starts with the defaults and reads its stored JSON once; a stored text that is no JSON object
// leaves the defaults.
class SetlistListPrintSettingsHolder : public core::LoadedHolder<settings::SetlistPrintSettings> {
 public:
  SetlistListPrintSettingsHolder();
  static std::shared_ptr<SetlistListPrintSettingsHolder> create(core::Container&) {
    return std::make_shared<SetlistListPrintSettingsHolder>();
  }
  core::Task<void> update(settings::SetlistPrintSettings next);
};

}  // namespace qzv::printing
