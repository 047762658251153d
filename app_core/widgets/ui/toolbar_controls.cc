// The small shared controls.
#include "widgets/ui/dialog_heading.h"
#include "widgets/ui/toolbar_controls.h"

#include <gdk/gdkkeysyms.h>

#include <gdkmm/pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/app_state.h"
#include "core/container.h"
#include "diagnostics/log.h"
#include "widgets/text_measure.h"
#include "widgets/ui/accessibility.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/theme_service.h"
#include "settings/theme_data.h"

namespace qzv::widgets {

// Only one combination hides a button: disabled, theater mode on, and not marked to stay. (false,
// true, false) gives false, while an enabled button, or a disabled one outside theater mode, is
// shown.
bool toolbarButtonShown(bool enabled, bool theaterMode, bool stays) { return enabled || !theaterMode || stays; }

// The active and trash rules name their :hover form as well, so a pointer over such a chip does
// not bring back the plain hover background. The selectors match button nodes only, so the class
// has no effect on another kind of widget.
std::string headerChipCss(const settings::AppThemeData& theme) {
  const auto& scheme = theme.scheme;
  const auto css = [](core::Argb c) { return core::cssColor(c); };
  const std::string onPrimary = css(accentColorOf(theme));
  const std::string red = css(0xFFFF3B30);
  std::string out = "button.qzv-header-chip { background-image: none; border-radius: 5px; min-height: 0; "
                    "transition: all 80ms; background-color: " + css(scheme.surface) + "; border: 1px solid " +
                    css(themeMutedForeground(theme)) + "; color: " + css(themeBodyTextColor(theme)) +
                    "; box-shadow: 0 1px 1px " + css(core::withAlpha(scheme.shadow, 0.08)) + "; }\n";
  out += "button.qzv-header-chip:hover { background-color: " + css(scheme.surfaceContainerHighest) + "; }\n";
  out += "button.qzv-header-chip.active, button.qzv-header-chip.active:hover { background-color: " + css(scheme.primary) +
         "; border-color: " + css(core::compositeOver(scheme.onSurface, 0.28, scheme.primary)) + "; color: " + onPrimary +
         "; }\n";
  out += "button.qzv-header-chip.trash, button.qzv-header-chip.trash:hover { background-color: " +
         css(core::withAlpha(0xFFFF3B30, 0.9)) + "; border-color: " + red + "; color: " + onPrimary + "; }\n";
  return out;
}

// The function's address is the key, so callers passing the same function share one sheet for the
// whole run. This is also why the parameter is a plain function pointer: the map needs something
// it can order.
void installThemeStyle(std::string (*css)(const settings::AppThemeData& theme)) {
  // One sheet per style on the screen, following the theme service in force. A service that went
  // (its change signal with it) leaves the sheet to the next one: the sheet takes that service's
  // theme and goes on the screen again after the service's own sheet, as it stands in a run with one
  // service. (Kept as it was, it showed the first service's theme, and below the next service's
  // sheet of the same priority its rules lost to the theme's: the header chips lost their look.)
  struct ThemeStyle {
    Glib::RefPtr<Gtk::CssProvider> sheet;
    sigc::connection following;
  };
  static std::map<std::string (*)(const settings::AppThemeData&), ThemeStyle> styles;
  auto& style = styles[css];
  // The connection reads as disconnected once the signal it followed is destroyed, so this single
  // test covers both the first call and a replaced theme service. All other calls end here at
  // little cost.
  if (style.sheet && style.following.connected()) return;
  auto screen = Gdk::Screen::get_default();
  if (style.sheet) Gtk::StyleContext::remove_provider_for_screen(screen, style.sheet);
  else style.sheet = Gtk::CssProvider::create();
  Gtk::StyleContext::add_provider_for_screen(screen, style.sheet, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  auto& service = themeService();
  // The reference to the service is held only by a handler on that service's own signal, and the
  // sheet is captured as a counted pointer. The direct call below is needed because the signal
  // reports later changes, not the current theme.
  auto load = [css, sheet = style.sheet, &service] { sheet->load_from_data(css(service.current())); };
  load();
  style.following = service.signalChanged().connect(load);
}

// May be called again at every state change. Both state classes come off first, so a chip going
// from trash to active does not end up carrying both.
void setHeaderChipLook(Gtk::Widget& widget, HeaderChipState state) {
  installThemeStyle(headerChipCss);
  auto style = widget.get_style_context();
  style->add_class("qzv-header-chip");
  style->remove_class("active");
  style->remove_class("trash");
  if (state == HeaderChipState::active) style->add_class("active");
  if (state == HeaderChipState::trash) style->add_class("trash");
}

namespace {
core::TheaterMode& theaterMode() { return core::Container::global().get<core::TheaterMode>(); }
}  // namespace

ToolbarIconButton::ToolbarIconButton(const std::string& icon, const std::string& tooltip, std::function<void()> onPressed,
                                     std::function<void()> onLongPress, int iconSize)
    : onPressed_(std::move(onPressed)) {
  get_style_context()->add_class("qzv-toolbar-tile");
  set_relief(Gtk::RELIEF_NORMAL);
  // The scale is read once for the tile and icon sizes, and the cast cuts fractions: at scale 1.25
  // the tile is 32 pixels, from 32.5. A later scale change reaches the border shadow through
  // applyLook, but not these sizes.
  const double scale = uiScaleOf(*this);
  set_size_request(static_cast<int>(26 * scale), static_cast<int>(26 * scale));
  faces_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  faces_.set_transition_duration(90);
  iconPixels_ = static_cast<int>(iconSize * scale);
  // Two identical faces let new content be prepared on the hidden one and faded in. Each holds
  // both an image and a label, of which one is visible at a time.
  for (auto& face : face_) {
    face.image.set_pixel_size(iconPixels_);
    face.box.pack_start(face.image, true, true);
    face.box.pack_start(face.text, true, true);
    faces_.add(face.box);
  }
  content_.pack_start(faces_, true, true);
  content_.pack_start(ring_, true, true);
  add(content_);
  setIcon(icon);
  setTooltip(tooltip);
  signal_clicked().connect([this] {
    if (longPressed_) {
      longPressed_ = false;  // the long press ran instead
      return;
    }
    if (enabled_ && onPressed_) onPressed_();
  });
  // The gesture exists only when there is a long-press handler. It sets longPressed_ before
  // running that handler, so the click that arrives on release is swallowed above; a disabled
  // button neither runs it nor sets the flag.
  if (onLongPress) {
    longPress_ = Gtk::GestureLongPress::create(*this);
    longPress_->signal_pressed().connect([this, onLongPress](double, double) {
      if (!enabled_) return;
      longPressed_ = true;
      onLongPress();
    });
  }
  watches_ += theaterMode().watch([this](const bool&) { applyTheater(); });
  watches_ += themeService().signalChanged().connect([this] {
    applyLook();
    showContent();  // the icon's colour may follow the theme
  });
  // Theme and scale are looked up through the widget, so the look is computed again at realize. If
  // the sheet's text comes out the same, applyLook changes nothing.
  signal_realize().connect([this] { applyLook(); });
  applyLook();
  // This shows everything inside, including the unused half of each face and the busy ring. The
  // hiding below must therefore come after it, and applyTheater last decides about the button
  // itself.
  show_all_children();
  for (auto& face : face_) {
    if (identity_.rfind("text:", 0) != 0) {
      face.text.hide();
    } else {
      face.image.hide();
    }
  }
  ring_.hide();
  applyTheater();
}

// The handlers capture this and hang on objects that may outlive the button, so they are cut
// before any member goes.
ToolbarIconButton::~ToolbarIconButton() {
  watches_.disconnectAll();
}

void ToolbarIconButton::setForm(ToolbarTileForm form, bool active) {
  form_ = form;
  active_ = active;
  applyLook();
}

namespace {
// Rounds to whole pixels: 1.25 gives "1px", 1.5 gives "2px", and anything below 0.5 gives "0px".
std::string px(double v) { return std::to_string(static_cast<int>(std::lround(v))) + "px"; }
}  // namespace

// One style sheet per tile: its colours in each state (the raised forms follow no hover and lose
// their shadow while pressed), moving over 60 ms.
void ToolbarIconButton::applyLook() {
  const auto& scheme = themeOf(*this).scheme;
  const double s = uiScaleOf(*this);
  const auto on = toolbarTileLook(scheme, form_, true, active_);
  const auto off = toolbarTileLook(scheme, form_, false, active_);
  const std::string shadow = "0 " + px(s) + " " + px(s) + " " + core::cssColor(core::withAlpha(scheme.shadow, 0.2));
  // A background of the caller's replaces the computed one in every enabled state.
  const std::string normal = core::cssColor(background_ ? *background_ : toolbarButtonBackground(scheme, true, false, false));
  std::string css = "button { background-image: none; padding: 0; min-width: 0; min-height: 0; border-radius: 5px; "
                    "transition: all 60ms; background-color: " + normal + "; border: 1px solid " +
                    core::cssColor(on.border) + "; color: " + core::cssColor(toolbarButtonForeground(scheme, true)) +
                    "; box-shadow: " + (on.raised ? shadow : "none") + "; }\n";
  // The state rules have equal weight, so the later one wins. Pressed must follow hover, because a
  // pressed button is usually hovered too, and disabled must come last.
  css += "button:hover { background-color: " +
         (on.tracksHover && !background_ ? core::cssColor(toolbarButtonBackground(scheme, true, false, true)) : normal) +
         "; }\n";
  css += "button:active, button:checked { background-color: " +
         (background_ ? normal : core::cssColor(toolbarButtonBackground(scheme, true, true, false))) +
         "; box-shadow: none; }\n";
  // The disabled state ignores a caller's background and uses the computed one. The steps form
  // keeps its shadow here, while the other forms lose theirs.
  css += "button:disabled { background-color: " + core::cssColor(toolbarButtonBackground(scheme, false, false, false)) +
         "; border-color: " + core::cssColor(off.border) + "; color: " +
         core::cssColor(toolbarButtonForeground(scheme, false)) + "; box-shadow: " +
         (form_ == ToolbarTileForm::steps ? shadow : std::string("none")) + "; }\n";
  if (form_ == ToolbarTileForm::steps) {
    css += "button label { color: " + core::cssColor(scheme.primary) + "; }\n";
    css += "button:disabled label { color: " + core::cssColor(scheme.onSurfaceVariant) + "; font-weight: 400; }\n";
  }
  // The sheet's text serves as the change check, so repeated calls from the theme signal, realize
  // or setForm do not replace the provider.
  if (css == lookCss_) return;
  lookCss_ = css;
  auto style = get_style_context();
  // The old provider has to leave the style context first, or each change of look would add one
  // more sheet.
  if (look_) style->remove_provider(look_);
  look_ = Gtk::CssProvider::create();
  look_->load_from_data(css);
  style->add_provider(look_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Being disabled can also hide the button in theater mode, hence applyTheater. With a colour set
// by the caller the icon does not depend on the state, so its content is left alone.
void ToolbarIconButton::setEnabled(bool enabled) {
  enabled_ = enabled;
  set_sensitive(enabled);
  applyTheater();
  if (!iconColor_) showContent();  // the foreground, and so the icon's colour, follows the state
}

core::Argb ToolbarIconButton::iconColor() const {
  return iconColor_ ? *iconColor_ : toolbarButtonForeground(themeOf(*this).scheme, enabled_);
}

namespace {
// An SVG file drawn at `size` pixels with every pixel in `color`, keeping its coverage.
Glib::RefPtr<Gdk::Pixbuf> tintedPicture(const std::string& path, int size, core::Argb color) {
  // Throws Glib::Error when the file cannot be read; showContent catches it. The aspect ratio is
  // kept, so one side may be shorter than size, and the loops go by the picture's own dimensions.
  auto picture = Gdk::Pixbuf::create_from_file(path, size, size, true);
  if (!picture->get_has_alpha()) picture = picture->add_alpha(false, 0, 0, 0);
  const int n = picture->get_n_channels(), stride = picture->get_rowstride();
  guint8* pixels = picture->get_pixels();
  const auto channel = [color](int shift) { return static_cast<guint8>((color >> shift) & 0xFF); };
  const double opacity = static_cast<double>((color >> 24) & 0xFF) / 255.0;
  for (int y = 0; y < picture->get_height(); ++y) {
    for (int x = 0; x < picture->get_width(); ++x) {
      // Rows are stepped by the stride, since a row may be padded beyond its width times its
      // channels.
      guint8* p = pixels + y * stride + x * n;
      p[0] = channel(16), p[1] = channel(8), p[2] = channel(0);
      // The colour's own alpha scales the coverage. With colour alpha 128 (about 0.502), a pixel
      // of alpha 200 becomes 100, and a transparent pixel stays transparent.
      p[3] = static_cast<guint8>(std::lround(p[3] * opacity));
    }
  }
  return picture;
}
}  // namespace

// Picks what to show in a fixed order: the asset, then the named icon, then the text. The setters
// only change their fields and call this, so the order holds whichever setter ran last.
void ToolbarIconButton::showContent() {
  const bool picture = asset_ || !icon_.empty();
  char colour[16];
  std::snprintf(colour, sizeof colour, "%08X", static_cast<unsigned>(iconColor()));
  // The colour belongs to a picture's identity because a new colour means drawing it again: icon
  // "zoom" in opaque black gives "icon:zoom-FF000000". Text carries no colour here. An asset file
  // rewritten under the same path counts as unchanged.
  const std::string identity =
      !picture ? "text:" + text_ : (asset_ ? "asset:" + *asset_ : "icon:" + icon_) + "-" + colour;
  if (identity == identity_) return;
  // The first content shows at once; later ones fade in over the one shown.
  const bool first = identity_.empty() || identity_ == "text:";
  identity_ = identity;
  // The face on screen stays untouched while the other one is filled, so the old content can fade
  // out. A bare "text:" identity is an empty label, so there is nothing to fade from and its face
  // is reused.
  const int next = first ? shownFace_ : 1 - shownFace_;
  faces_.set_transition_type(first ? Gtk::STACK_TRANSITION_TYPE_NONE : Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  Face& face = face_[next];
  if (!picture) {
    setBoldText(face.text, text_);
    face.text.show();
    face.image.hide();
  } else {
    bool drawn = false;
    if (asset_) {
      try {
        face.image.set(tintedPicture(*asset_, iconPixels_, iconColor()));
        drawn = true;
      } catch (const Glib::Error&) {
        diagnostics::logToChannel("ui", "toolbar picture could not be read", std::current_exception());
      }
    }
    // Reached for a plain icon and also when the asset could not be read, in which case the name
    // left in icon_ stands in.
    if (!drawn) face.image.set_from_icon_name(icon_, Gtk::ICON_SIZE_BUTTON);
    // A symbolic icon takes the colour of its style.
    auto style = face.image.get_style_context();
    if (faceColor_[next]) style->remove_provider(faceColor_[next]);
    faceColor_[next] = Gtk::CssProvider::create();
    faceColor_[next]->load_from_data("image { color: " + core::cssColor(iconColor()) + "; }");
    // One step above application priority, so this colour wins over sheets at that priority
    // whatever their selectors. Each face keeps its own provider, so the outgoing icon holds its
    // colour during the fade.
    style->add_provider(faceColor_[next], GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    face.image.show();
    face.text.hide();
  }
  faces_.set_visible_child(face.box);
  shownFace_ = next;
}

// An asset set earlier is kept and still wins over this icon until setAsset clears it or setText
// is called.
void ToolbarIconButton::setIcon(const std::string& icon) {
  icon_ = icon;
  text_.clear();
  showContent();
}

// Both picture sources are cleared, because showContent would prefer either of them to the text.
void ToolbarIconButton::setText(const std::string& text) {
  text_ = text;
  icon_.clear();
  asset_.reset();
  showContent();
}

void ToolbarIconButton::setIconColor(std::optional<core::Argb> color) {
  iconColor_ = color;
  showContent();
}

// An empty value goes back to the icon name, or to the text if there is no icon name.
void ToolbarIconButton::setAsset(std::optional<std::string> path) {
  asset_ = std::move(path);
  showContent();
}

void ToolbarIconButton::setBackground(std::optional<core::Argb> color) {
  background_ = color;
  applyLook();
}

// Only swaps the ring for the content. The enabled state is not touched, so a click while busy
// still runs the handler unless the caller disables the button too.
void ToolbarIconButton::setBusy(bool busy) {
  ring_.set_visible(busy);
  faces_.set_visible(!busy);
  if (busy) {
    ring_.start();
  } else {
    ring_.stop();
  }
}

// The same text serves as the tooltip and as what assistive technology is given for the button.
void ToolbarIconButton::setTooltip(const std::string& tooltip) {
  set_tooltip_text(tooltip);
  setAccessible(*this, tooltip);
}

void ToolbarIconButton::setStaysInTheater(bool stays) {
  stays_ = stays;
  applyTheater();
}

void ToolbarIconButton::applyTheater() {
  const bool shown = toolbarButtonShown(enabled_, theaterMode().state(), stays_);
  // A hidden button also opts out of show_all, or a parent's show_all would bring it back.
  // Visibility is set outright on each call, so a caller's own hide() lasts only until the next
  // change of mode or enabled state.
  set_no_show_all(!shown);
  set_visible(shown);
}

}  // namespace qzv::widgets
