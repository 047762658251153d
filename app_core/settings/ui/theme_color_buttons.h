// The colour-theme editor's buttons: under the "Theme colors" heading, one row per variant (light,
// then dark) of five colour swatches, one per editable colour. A swatch shows the colour its
// picker starts from, marked when the colour is set; a press opens the full colour picker there
// and stores the answer (the picker's no-colour answer clears the colour).
#pragma once

#include <gtkmm/box.h>
#include <sigc++/connection.h>

#include <array>

#include "core/task.h"
#include "settings/theme_color_editor.h"
#include "settings/ui/settings_rows.h"

namespace qzv::settings {

class ThemeColorButtons : public Gtk::Box {
 public:
  explicit ThemeColorButtons(ThemeColorEditor& editor);
  ~ThemeColorButtons() override;

  // The swatch of a slot (1..5) of a variant.
  QuickColorSwatch& button(int slot, bool dark);
  // What a press does: the picker on the slot's starting colour, then the answer applied.
  core::Task<void> press(int slot, bool dark);

 private:
  void build();
  void refresh();
  bool isSet(int slot, bool dark) const;

  ThemeColorEditor& editor_;
  SettingsSectionHeader heading_;
  Gtk::Box rows_;
  std::array<QuickColorSwatch*, 2 * kThemeColorSlots> buttons_{};
  sigc::connection watch_;
};

}  // namespace qzv::settings
