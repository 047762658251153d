// The colour-theme editor's buttons.
#include "settings/ui/theme_color_buttons.h"

#include <gtkmm/label.h>

#include "l10n/messages/appearance.h"
#include "l10n/messages/autosave.h"
#include "settings/ui/settings_ui_text.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/color_picker.h"

namespace qzv::settings {

using ui_text::str;

// Lays out one row of colour swatches for the light theme and one for the dark, all backed by a
// shared editor. A press opens the palette dialog and hands the result to the editor; the editor's
// watch callback then refreshes every swatch in place, so the editor stays the one holder of the
// colours.
ThemeColorButtons::ThemeColorButtons(ThemeColorEditor& editor)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      editor_(editor),
      heading_({str(l10n::AppearanceMessages(*widgets::catalogOf(*this)).themeColorsHeading())}),
      rows_(Gtk::ORIENTATION_VERTICAL, 6) {
  set_margin_top(8);
  pack_start(heading_, Gtk::PACK_SHRINK);
  pack_start(rows_, Gtk::PACK_SHRINK);
  // Comes before the watch, because refresh() relies on every entry of buttons_ being filled.
  build();
  // The swatches stay: a press's task runs on the swatch it started from.
  watch_ = editor_.watch([this](const ThemeColorSlots&) { refresh(); });
}

// The watch callback captures this, so it must not outlive the buttons.
ThemeColorButtons::~ThemeColorButtons() { watch_.disconnect(); }

QuickColorSwatch& ThemeColorButtons::button(int slot, bool dark) {
  // Slots count from 1, light ones first: light slot 1 is index 0 and dark slot 1 is index
  // kThemeColorSlots. at() throws for an index out of range.
  return *buttons_.at(static_cast<std::size_t>((dark ? kThemeColorSlots : 0) + slot - 1));
}

void ThemeColorButtons::build() {
  const auto catalog = widgets::catalogOf(*this);
  const std::string heading(l10n::AppearanceMessages(*catalog).themeColorsHeading());
  const l10n::AutosaveMessages variants(*catalog);
  for (const bool dark : {false, true}) {
    const std::string variant = str(dark ? variants.darkThemeLabel() : variants.lightThemeLabel());
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* label = Gtk::make_managed<Gtk::Label>(variant);
    label->set_xalign(0);
    label->set_size_request(80, -1);
    row->pack_start(*label, Gtk::PACK_SHRINK);
    for (int slot = 1; slot <= kThemeColorSlots; ++slot) {
      const std::string name = heading + " · " + variant + " " + std::to_string(slot);
      // Slot and variant are captured by value, as the loop variables are gone when a press comes.
      auto* swatch = Gtk::make_managed<QuickColorSwatch>(name, editor_.startingColor(slot, dark), isSet(slot, dark),
                                                         [this, slot, dark] { return press(slot, dark); });
      swatch->set_tooltip_text(name);
      buttons_[static_cast<std::size_t>((dark ? kThemeColorSlots : 0) + slot - 1)] = swatch;
      row->pack_start(*swatch, Gtk::PACK_SHRINK);
    }
    rows_.pack_start(*row, Gtk::PACK_SHRINK);
  }
}

bool ThemeColorButtons::isSet(int slot, bool dark) const {
  return editor_.state().of(dark)[static_cast<std::size_t>(slot - 1)].has_value();
}

void ThemeColorButtons::refresh() {
  for (const bool dark : {false, true}) {
    for (int slot = 1; slot <= kThemeColorSlots; ++slot) {
      button(slot, dark).setColor(editor_.startingColor(slot, dark), isSet(slot, dark));
    }
  }
}

core::Task<void> ThemeColorButtons::press(int slot, bool dark) {
  const auto picked =
      co_await widgets::pickPaletteColor(*this, editor_.startingColor(slot, dark), widgets::paletteColorPickerTexts(*this));
  // Swatches are not touched here; they change through refresh() when the editor notifies its
  // watchers.
  co_await editor_.applyPicked(slot, dark, picked);
}

}  // namespace qzv::settings
