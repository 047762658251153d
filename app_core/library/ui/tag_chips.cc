// The tag chips.
#include "library/ui/tag_chips.h"

#include <glibmm/markup.h>
#include <gtkmm/cssprovider.h>

#include <cstdio>

#include "widgets/ui/accessibility.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/delayed_tooltip.h"
#include "widgets/ui/theme_service.h"

namespace qzv::library::ui {

using settings::TagFilterMode;

namespace {

// The mark colours are the same in every theme, unlike the helpers below: green for include and
// for a tag on all selected songs, red for the other filter mode, orange for a tag on some of
// them.
constexpr const char* kGreen = "#34C759";
constexpr const char* kRed = "#FF3B30";
constexpr const char* kOrange = "#FF9F0A";
// The colours of the theme in force.
const settings::AppThemeData& theme() { return widgets::themeService().current(); }
// These helpers read the theme at the moment of the call. A chip turns the result into CSS text in
// its constructor, so after a theme change it has to be built again to take the new colours.
std::string surface() { return core::cssColor(widgets::schemeSurfaceColor(theme())); }
std::string translucent() { return core::cssColor(widgets::themeMutedForeground(theme())); }
std::string primary() { return core::cssColor(widgets::themePrimaryColor(theme())); }
std::string muted() { return core::cssColor(widgets::themeMutedTextColor(theme())); }
std::string bodyText() { return core::cssColor(widgets::themeBodyTextColor(theme())); }
std::string accentTint() { return core::cssColor(widgets::accentTintOf(theme())); }
constexpr std::chrono::milliseconds kTooltipDelay{400};

// Takes a colour as CSS text, so the constants above and the theme's strings both fit.
std::string alphaOf(const std::string& colour, double alpha) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "alpha(%s, %.2f)", colour.c_str(), alpha);
  return buffer;
}

// Unpacks a 0xAARRGGBB number. The colour's own top byte is dropped and `alpha` takes its place:
// 0xFF336699 gives red 51, green 102 and blue 153.
std::string alphaOf(std::uint32_t argb, double alpha) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "rgba(%u,%u,%u,%.2f)", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                alpha);
  return buffer;
}

// A provider added to a widget's own style context does not reach its children in GTK 3, which is
// why the icon, the mark and each button get their own call.
void addCss(Gtk::Widget& widget, const std::string& css) {
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// A two-way choice: any mode but include gets the minus sign (U+2212, not the ASCII hyphen) and,
// below, the red.
const char* markOf(TagFilterMode mode) { return mode == TagFilterMode::include ? "+" : "\u2212"; }
const char* colourOf(TagFilterMode mode) { return mode == TagFilterMode::include ? kGreen : kRed; }

}  // namespace

// Nothing is packed yet. A derived constructor fills a Look and calls build(), then addClose() if
// it needs one; packing order puts the close button after the body.
TagChipBase::TagChipBase() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), row_(Gtk::ORIENTATION_HORIZONTAL, 0) {}

// Runs once per chip, since it packs member widgets that can have one parent each.
void TagChipBase::build(const Look& look, const std::string& text, std::function<void()> onTap,
                        const std::string& accessibleName) {
  char css[512];
  // The rule has to fit in 511 characters, as snprintf cuts off the rest. Without
  // `background-image: none` a theme's button gradient would cover the background colour.
  std::snprintf(css, sizeof css,
                "button { background-image: none; background-color: %s; border: %.1fpx solid %s; "
                "border-radius: 12px; padding: 1px 8px; min-height: 0; box-shadow: none; }",
                look.background.c_str(), look.borderWidth, look.border.c_str());
  addCss(body_, css);
  // At most one leading widget is packed: an icon wins over a mark, and a mark over a dot.
  // hasDot() relies on this, as it asks whether `dot_` has a parent.
  if (!look.icon.empty()) {
    icon_.set_from_icon_name(look.icon, Gtk::ICON_SIZE_MENU);
    // An 11-point chip gets a 15-pixel icon.
    icon_.set_pixel_size(look.points + 4);
    if (!look.markColour.empty()) addCss(icon_, "image { color: " + look.markColour + "; }");
    icon_.set_margin_end(look.gap);
    row_.pack_start(icon_, false, false);
  } else if (!look.mark.empty()) {
    // Pango markup counts sizes in 1024ths of a point, so 11 points are written as 11264.
    mark_.set_markup("<span size=\"" + std::to_string(look.points * PANGO_SCALE) + "\" weight=\"bold\">" +
                     Glib::Markup::escape_text(look.mark) + "</span>");
    if (!look.markColour.empty()) addCss(mark_, "label { color: " + look.markColour + "; }");
    mark_.set_margin_end(look.gap);
    row_.pack_start(mark_, false, false);
  } else if (look.dot) {
    // Kept in a member because the draw handler runs long after the caller's Look is gone.
    dotColour_ = *look.dot;
    dot_.set_size_request(9, 9);
    dot_.set_valign(Gtk::ALIGN_CENTER);
    dot_.set_margin_end(look.gap);
    dot_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
      const auto c = dotColour_;
      // The radius leaves room for the outline: 4.25 plus half of the 0.5 line is 4.5, exactly
      // half of the 9-pixel area.
      cr->arc(4.5, 4.5, 4.25, 0, 2 * G_PI);
      cr->set_source_rgba(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          ((c >> 24) & 0xFF) / 255.0);
      // Keeps the path, which a plain fill() would clear before the outline is stroked.
      cr->fill_preserve();
      // Read at each draw, so the outline follows the chip's current text colour.
      const auto fg = get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL);
      cr->set_source_rgba(fg.get_red(), fg.get_green(), fg.get_blue(), 0.25);
      cr->set_line_width(0.5);
      cr->stroke();
      return true;
    });
    row_.pack_start(dot_, false, false);
  }
  if (!text.empty()) {
    // Tag names are free text; unescaped, a `&` or `<` in one would break the markup.
    label_.set_markup("<span size=\"" + std::to_string(look.points * PANGO_SCALE) + "\" weight=\"" +
                      std::to_string(look.weight) + "\">" + Glib::Markup::escape_text(text) + "</span>");
    label_.set_single_line_mode(true);
    row_.pack_start(label_, true, true);
  }
  body_.add(row_);
  // `onTap` is tested here and below before it is moved from.
  widgets::setAccessible(body_, accessibleName, onTap ? ATK_ROLE_TOGGLE_BUTTON : ATK_ROLE_LABEL);
  if (onTap) {
    body_.signal_clicked().connect(std::move(onTap));
  } else {
    body_.set_can_focus(false);
  }
  pack_start(body_, false, false);
  show_all_children();
}

void TagChipBase::addClose(const std::string& accessibleName, const std::string& colour, int points,
                           std::function<void()> onClose) {
  hasClose_ = true;
  closeIcon_.set_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_MENU);
  closeIcon_.set_pixel_size(points);
  addCss(closeIcon_, "image { color: " + colour + "; }");
  close_.add(closeIcon_);
  close_.set_relief(Gtk::RELIEF_NONE);
  addCss(close_, "button { padding: 0 2px; min-height: 0; min-width: 0; }");
  close_.set_tooltip_text(accessibleName);
  widgets::setAccessible(close_, accessibleName);
  close_.signal_clicked().connect(std::move(onClose));
  pack_start(close_, false, false);
  // build() has already shown its children, so the button packed after it must be shown here.
  close_.show_all();
}

// A mode wins over `colour`: an active filter is green or red whatever the tag's own colour is.
TagChip::TagChip(const std::string& label, std::optional<std::uint32_t> colour, std::function<void()> onRemove,
                 std::optional<TagFilterMode> mode, const std::string& removeLabel) {
  Look look;
  look.points = 11;
  if (mode) {
    look.background = alphaOf(colourOf(*mode), 0.20);
    look.border = alphaOf(colourOf(*mode), 0.65);
    look.mark = markOf(*mode);
    look.markColour = colourOf(*mode);
    look.gap = 2;
  } else if (colour) {
    look.background = alphaOf(*colour, 0.18);
    look.border = alphaOf(*colour, 0.55);
  } else {
    // The accent tint: the accent at 12 % over the surface.
    look.background = accentTint();
    look.border = alphaOf(primary(), 0.35);
  }
  build(look, label, nullptr, mode ? look.mark + " " + label : label);
  // The label is part of the button's name, so a screen reader can tell the remove buttons of
  // neighbouring chips apart.
  if (onRemove) addClose(removeLabel + " " + label, bodyText(), 12, std::move(onRemove));
}

TagActionChip::TagActionChip(const std::string& label, std::function<void()> onTap, const std::string& tooltip) {
  Look look;
  look.background = surface();
  look.border = translucent();
  look.points = 11;
  look.icon = "list-add-symbolic";
  look.markColour = bodyText();
  // Named by what it does (its tooltip), the label being a short word.
  build(look, label, std::move(onTap), tooltip.empty() ? label : tooltip);
  labelWidget().set_ellipsize(Pango::ELLIPSIZE_END);
  widgets::DelayedTooltip::attach(body(), tooltip, kTooltipDelay);
}

BulkTagChip::BulkTagChip(const Tag& tag, BulkTagState state, std::function<void()> onTap) {
  Look look;
  std::string name = tag.name;
  switch (state) {
    case BulkTagState::all:
      // Filled by position in the order of Look's fields (background, border, width, points,
      // weight, mark, mark colour), so reordering that struct changes this line's meaning. The gap
      // stays at 4.
      look = {alphaOf(kGreen, 0.22), alphaOf(kGreen, 0.80), 1.2, 12, 600, "\u2713", kGreen};
      name = look.mark + " " + tag.name;
      break;
    case BulkTagState::some:
      look = {alphaOf(kOrange, 0.20), alphaOf(kOrange, 0.80), 1.2, 12, 600, "\u2212", kOrange};
      name = look.mark + " " + tag.name;
      break;
    case BulkTagState::none:
      look.background = surface();
      look.border = translucent();
      // If this holds no value, build() packs no dot.
      look.dot = parseHexColor(tag.color);
      look.gap = 6;
      break;
  }
  build(look, tag.name, std::move(onTap), name);
}

TagFilterChip::TagFilterChip(const Tag& tag, std::optional<TagFilterMode> mode, std::function<void()> onTap,
                             std::function<void()> onClose, const std::string& closeLabel) {
  Look look;
  std::string name = tag.name;
  if (mode) {
    look = {alphaOf(colourOf(*mode), 0.22), alphaOf(colourOf(*mode), 0.80), 1.2, 12, 600, markOf(*mode), colourOf(*mode)};
    name = look.mark + " " + tag.name;
  } else {
    look.background = surface();
    look.border = translucent();
    look.dot = parseHexColor(tag.color);
    look.gap = 6;
  }
  build(look, tag.name, std::move(onTap), name);
  if (onClose) addClose(closeLabel + " " + tag.name, muted(), 12, std::move(onClose));
}

PseudoTagFilterChip::PseudoTagFilterChip(const std::string& label, std::optional<TagFilterMode> mode,
                                         std::function<void()> onTap, const std::string& icon) {
  Look look;
  std::string name = label;
  if (mode) {
    look = {alphaOf(colourOf(*mode), 0.22), alphaOf(colourOf(*mode), 0.80), 1.2, 12, 600, markOf(*mode), colourOf(*mode)};
    name = look.mark + " " + label;
  } else {
    look.background = surface();
    look.border = translucent();
    look.icon = icon;
    look.markColour = primary();
  }
  build(look, label, std::move(onTap), name);
}

RefreshChip::RefreshChip(std::function<void()> onTap, const std::string& tooltip) {
  Look look;
  look.background = surface();
  look.border = translucent();
  look.icon = "view-refresh-symbolic";
  look.markColour = bodyText();
  // No label follows, so a gap would push the icon off centre.
  look.gap = 0;
  build(look, "", std::move(onTap), tooltip);
  widgets::DelayedTooltip::attach(body(), tooltip, kTooltipDelay);
}

}  // namespace qzv::library::ui
