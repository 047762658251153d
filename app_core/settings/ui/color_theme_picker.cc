// The drop-down that picks one colour theme of a list.
#include "settings/ui/color_theme_picker.h"

#include <gtkmm/button.h>

#include <cmath>

#include "widgets/theme_colors.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/theme_service.h"

namespace qzv::settings {

// Builds a menu button whose closed face shows one theme's accent swatch and label, and whose
// popover holds a button per theme. A click closes the popover and hands the entry's id to the
// callback through choose, which leaves selectedId_ as it is. The field changes when the owner
// calls setSelectedId, so the owner has to report the new id back. The label text and the swatch's
// draw handler both take the theme from shown().
ColorThemePicker::ColorThemePicker(std::span<const ColorTheme> themes, std::string selectedId,
                                   std::function<void(std::string)> onChosen, const std::string& accessibleName)
    : themes_(themes.begin(), themes.end()),
      selectedId_(std::move(selectedId)),
      onChosen_(std::move(onChosen)),
      accessibleName_(accessibleName),
      field_(Gtk::ORIENTATION_HORIZONTAL, 8),
      list_(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("color-theme-picker");
  set_size_request(140, -1);
  set_hexpand(true);
  swatch_.set_size_request(18, 18);
  swatch_.set_valign(Gtk::ALIGN_CENTER);
  // The theme is looked up at draw time, so queue_draw is enough to recolour the swatch. The
  // half-pixel stroke is centred on its path: starting at 0.25 and 17.5 wide, it covers 0 to 18
  // and just fits the requested size.
  swatch_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    widgets::roundedRectPath(cr, 0.25, 0.25, 17.5, 17.5, 4);
    widgets::setSourceColor(cr, shown().accent);
    cr->fill_preserve();
    cr->set_line_width(0.5);
    widgets::setSourceColor(cr, widgets::themeMutedForeground(widgets::themeOf(*this)));
    cr->stroke();
    return true;
  });
  label_.set_xalign(0);
  label_.set_ellipsize(Pango::ELLIPSIZE_END);
  field_.pack_start(swatch_, Gtk::PACK_SHRINK);
  field_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  add(field_);
  for (const auto& theme : themes_) {
    auto* entry = Gtk::make_managed<Gtk::Button>();
    entry->set_relief(Gtk::RELIEF_NONE);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* name = Gtk::make_managed<Gtk::Label>(colorThemeLabels(theme.labelKey));
    name->set_xalign(0);
    row->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
    auto* swatches = Gtk::make_managed<Gtk::DrawingArea>();
    swatches->set_size_request(6 * 30, 24);
    const core::Argb colors[6] = {theme.accent, theme.background, theme.accentContainer,
                                  theme.foreground, theme.outline, theme.panel};
    std::vector<core::Argb> list(colors, colors + 6);
    swatches->signal_draw().connect([this, list](const Cairo::RefPtr<Cairo::Context>& cr) {
      const core::Argb rim = widgets::themeMutedForeground(widgets::themeOf(*this));
      for (std::size_t i = 0; i < list.size(); ++i) {
        // Circles sit in cells 30 wide. With the half-pixel rim, the radius is 12, so the last one
        // (i = 5, centre 162) spans 150 to 174 of the 180 requested.
        cr->arc(i * 30 + 12, 12, 11.75, 0, 2 * M_PI);
        widgets::setSourceColor(cr, list[i]);
        cr->fill_preserve();
        cr->set_line_width(0.5);
        widgets::setSourceColor(cr, rim);
        cr->stroke();
      }
      return true;
    });
    row->pack_start(*swatches, Gtk::PACK_SHRINK);
    entry->add(*row);
    widgets::setAccessible(*entry, colorThemeLabels(theme.labelKey));
    const std::string id = theme.id;
    entry->signal_clicked().connect([this, id] {
      popover_.popdown();
      choose(id);
    });
    list_.pack_start(*entry, Gtk::PACK_SHRINK);
    entries_.push_back(entry);
  }
  list_.show_all();
  popover_.add(list_);
  popover_.set_relative_to(*this);
  set_popover(popover_);
  refreshField();
  show_all_children();
}

const ColorTheme& ColorThemePicker::shown() const {
  for (const auto& t : themes_) {
    if (t.id == selectedId_) return t;
  }
  // front() needs at least one theme, and the constructor already gets here through refreshField,
  // so the picker must not be built from an empty list.
  return themes_.front();
}

// Does not call onChosen_, so an owner can call it from a change watch without starting another
// write.
void ColorThemePicker::setSelectedId(std::string id) {
  selectedId_ = std::move(id);
  refreshField();
}

void ColorThemePicker::choose(const std::string& id) {
  if (id.empty()) return;
  if (onChosen_) onChosen_(id);
}

void ColorThemePicker::refreshField() {
  const std::string label = colorThemeLabels(shown().labelKey);
  label_.set_text(label);
  swatch_.queue_draw();
  widgets::setAccessible(*this, accessibleName_ + ": " + label);
}

}  // namespace qzv::settings
