// The colour pickers.
#include "widgets/ui/color_picker.h"

#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/scrolledwindow.h>

#include <algorithm>
#include <cmath>

#include "settings/diagram_colors.h"
#include "core/container.h"
#include "l10n/messages/common.h"
#include "widgets/color_input.h"
#include "widgets/theme_colors.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/cairo_paint.h"
#include "widgets/ui/container_children.h"
#include "widgets/ui/dialogs.h"
#include "widgets/ui/navigator.h"
#include "widgets/ui/theme_service.h"

namespace qzv::widgets {

namespace {
// The application's services, as this file's screens reach them.
core::Container& colorPickerServices() { return core::Container::global(); }
}  // namespace

namespace {
constexpr int kHueHeight = 16, kHueGap = 8;
}  // namespace

Hsv hsvOf(core::Argb c) {
  const double r = core::redOf(c) / 255.0, g = core::greenOf(c) / 255.0, b = core::blueOf(c) / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  Hsv out;
  out.v = mx;
  out.s = mx > 0 ? d / mx : 0;
  if (d > 0) {
    if (mx == r) {
      out.h = 60 * std::fmod((g - b) / d, 6.0);
    } else if (mx == g) {
      out.h = 60 * ((b - r) / d + 2);
    } else {
      out.h = 60 * ((r - g) / d + 4);
    }
    if (out.h < 0) out.h += 360;
  }
  return out;
}

core::Argb argbOfHsv(const Hsv& hsv) {
  const double c = hsv.v * hsv.s;
  const double hp = std::fmod(hsv.h, 360.0) / 60.0;
  const double x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  if (hp < 1) {
    r = c, g = x;
  } else if (hp < 2) {
    r = x, g = c;
  } else if (hp < 3) {
    g = c, b = x;
  } else if (hp < 4) {
    g = x, b = c;
  } else if (hp < 5) {
    r = x, b = c;
  } else {
    r = c, b = x;
  }
  const double m = hsv.v - c;
  auto byte = [&](double v) { return static_cast<int>(std::lround((v + m) * 255)); };
  return core::argbOf(255, byte(r), byte(g), byte(b));
}

ColorArea::ColorArea(int width, double squareRatio, const std::string& accessibleName)
    : width_(width), squareHeight_(static_cast<int>(std::lround(width * squareRatio))) {
  set_size_request(width_, squareHeight_ + kHueGap + kHueHeight);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_MOTION_MASK);
  set_can_focus(true);
  setAccessible(*this, accessibleName, ATK_ROLE_COLOR_CHOOSER);
}

void ColorArea::setColor(core::Argb c) {
  const Hsv next = hsvOf(c);
  // Keep the hue of a grey: it has none of its own.
  hsv_ = Hsv{next.s > 0 && next.v > 0 ? next.h : hsv_.h, next.s, next.v};
  queue_draw();
}

void ColorArea::pickAt(double x, double y) {
  if (y > squareHeight_ + kHueGap / 2.0) {
    hsv_.h = std::clamp(x / width_, 0.0, 1.0) * 359.999;
  } else {
    hsv_.s = std::clamp(x / width_, 0.0, 1.0);
    hsv_.v = 1 - std::clamp(y / squareHeight_, 0.0, 1.0);
  }
  queue_draw();
  changed_.emit(color());
}

bool ColorArea::on_button_press_event(GdkEventButton* e) {
  grab_focus();
  pickAt(e->x, e->y);
  return true;
}

bool ColorArea::on_motion_notify_event(GdkEventMotion* e) {
  pickAt(e->x, e->y);
  return true;
}

bool ColorArea::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Saturation left to right over the hue, value top to bottom.
  auto sat = Cairo::LinearGradient::create(0, 0, width_, 0);
  sat->add_color_stop_rgb(0, 1, 1, 1);
  const core::Argb pure = argbOfHsv(Hsv{hsv_.h, 1, 1});
  sat->add_color_stop_rgb(1, core::redOf(pure) / 255.0, core::greenOf(pure) / 255.0, core::blueOf(pure) / 255.0);
  cr->rectangle(0, 0, width_, squareHeight_);
  cr->set_source(sat);
  cr->fill();
  auto val = Cairo::LinearGradient::create(0, 0, 0, squareHeight_);
  val->add_color_stop_rgba(0, 0, 0, 0, 0);
  val->add_color_stop_rgba(1, 0, 0, 0, 1);
  cr->rectangle(0, 0, width_, squareHeight_);
  cr->set_source(val);
  cr->fill();
  const double hy = squareHeight_ + kHueGap;
  auto hue = Cairo::LinearGradient::create(0, 0, width_, 0);
  for (int i = 0; i <= 6; ++i) {
    const core::Argb c = argbOfHsv(Hsv{i * 60.0, 1, 1});
    hue->add_color_stop_rgb(i / 6.0, core::redOf(c) / 255.0, core::greenOf(c) / 255.0, core::blueOf(c) / 255.0);
  }
  roundedRectPath(cr, 0, hy, width_, kHueHeight, kHueHeight / 2.0);
  cr->set_source(hue);
  cr->fill();
  // The markers.
  cr->set_line_width(2);
  cr->set_source_rgb(1, 1, 1);
  cr->arc(hsv_.s * width_, (1 - hsv_.v) * squareHeight_, 6, 0, 2 * M_PI);
  cr->stroke();
  cr->arc(hsv_.h / 360.0 * width_, hy + kHueHeight / 2.0, 7, 0, 2 * M_PI);
  cr->stroke();
  return true;
}

std::vector<core::Argb> themeSwatchColors(const settings::AppThemeData& theme, std::optional<core::Argb> chordRoot,
                                          std::optional<core::Argb> chordBass) {
  const auto& s = theme.scheme;
  std::vector<core::Argb> out{s.primary, s.primaryContainer ? s.primaryContainer : s.primary, s.surface, s.onSurface,
                              s.outline};
  if (chordRoot) out.push_back(*chordRoot);
  if (chordBass) out.push_back(*chordBass);
  return out;
}

ColorPickerDialog::ColorPickerDialog(core::Argb initial, ColorPickerTexts texts, const settings::AppThemeData& theme)
    : current_(initial), texts_(std::move(texts)), area_(320, 0.55, texts_.colorArea) {
  set_title(texts_.title);
  set_name("color-picker-dialog");
  get_style_context()->add_class("qzv-panel");
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  content->set_size_request(360 - 32, -1);
  content->set_margin_start(16);
  content->set_margin_end(16);
  content->set_margin_top(16);
  content->pack_start(area_, Gtk::PACK_SHRINK);
  area_.setColor(initial);
  area_.signalChanged().connect([this](core::Argb c) { setPickerColor(c); });

  auto* hexRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  auto* hexLabel = Gtk::make_managed<Gtk::Label>("Hex");
  hexLabel->set_size_request(40, -1);
  hexLabel->set_xalign(0);
  hexRow->pack_start(*hexLabel, Gtk::PACK_SHRINK);
  hex_.set_text(formatHexColor(initial));
  hex_.set_hexpand(true);
  setAccessible(hex_, "Hex");
  hex_.signal_changed().connect([this] {
    if (!updating_) applyHexInput(hex_.get_text());
  });
  hex_.signal_activate().connect([this] { applyHexInput(hex_.get_text()); });
  hexRow->pack_start(hex_, Gtk::PACK_EXPAND_WIDGET);
  content->pack_start(*hexRow, Gtk::PACK_SHRINK);

  const char* names[3] = {"R", "G", "B"};
  for (int i = 0; i < 3; ++i) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    auto* label = Gtk::make_managed<Gtk::Label>(names[i]);
    label->set_size_request(40, -1);
    label->set_xalign(0);
    channels_[i].set_adjustment(Gtk::Adjustment::create(0, 0, 255, 1, 16));
    channels_[i].set_draw_value(false);
    channels_[i].set_hexpand(true);
    setAccessible(channels_[i], names[i]);
    channels_[i].signal_value_changed().connect([this, i] {
      if (!updating_) setChannel(i, channels_[i].get_value());
    });
    channelValues_[i].set_size_request(32, -1);
    channelValues_[i].set_xalign(1);
    row->pack_start(*label, Gtk::PACK_SHRINK);
    row->pack_start(channels_[i], Gtk::PACK_EXPAND_WIDGET);
    row->pack_start(channelValues_[i], Gtk::PACK_SHRINK);
    content->pack_start(*row, Gtk::PACK_SHRINK);
  }

  auto* themeTitle = Gtk::make_managed<Gtk::Label>(texts_.themeColors);
  themeTitle->set_xalign(0);
  themeTitle->get_style_context()->add_class("qzv-body-text");
  content->pack_start(*themeTitle, Gtk::PACK_SHRINK);
  themeSwatches_.set_selection_mode(Gtk::SELECTION_NONE);
  // After the theme's own colours, the chord diagrams' default root and bass colours for it.
  const auto chord = settings::chordDiagramPalette(theme.scheme, std::nullopt, theme.brightness, std::nullopt, std::nullopt);
  for (core::Argb c : themeSwatchColors(theme, chord.root, chord.bass)) themeSwatches_.add(*swatch(c, false));
  content->pack_start(themeSwatches_, Gtk::PACK_SHRINK);

  auto* savedRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  auto* savedTitle = Gtk::make_managed<Gtk::Label>(texts_.savedColors);
  savedTitle->get_style_context()->add_class("qzv-body-text");
  auto* add = Gtk::make_managed<Gtk::Button>();
  add->set_image_from_icon_name("list-add-symbolic");
  add->set_size_request(22, 22);
  add->set_tooltip_text(texts_.addColor);
  setAccessible(*add, texts_.addColor);
  add->signal_clicked().connect(
      [this] { core::spawn(colorPickerServices().get<SavedColorPalette>().addPaletteColor(current_), "palette add", "ui"); });
  savedRow->pack_start(*savedTitle, Gtk::PACK_SHRINK);
  savedRow->pack_end(*add, Gtk::PACK_SHRINK);
  content->pack_start(*savedRow, Gtk::PACK_SHRINK);
  saved_.set_selection_mode(Gtk::SELECTION_NONE);
  emptyHint_.set_text(texts_.noSavedColors);
  emptyHint_.get_style_context()->add_class("qzv-muted");
  content->pack_start(saved_, Gtk::PACK_SHRINK);
  content->pack_start(emptyHint_, Gtk::PACK_SHRINK);
  auto& palette = colorPickerServices().get<SavedColorPalette>();
  refreshPalette(palette.state());
  paletteWatch_ = palette.watch([this](const std::vector<core::Argb>& colors) { refreshPalette(colors); });

  scroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_.set_propagate_natural_height(true);
  scroll_.add(*content);
  setBuilder([this](Gtk::Box& frame, const DialogFitMetrics& metrics) {
    frame.pack_start(scroll_, Gtk::PACK_EXPAND_WIDGET);
    const bool compact = metrics.compact;
    frame.set_margin_start(compact ? 40 : 0);
    frame.set_margin_end(compact ? 40 : 0);
    if (auto* actions = get_action_area()) {
      actions->set_margin_start(compact ? 24 : 0);
      actions->set_margin_end(compact ? 24 : 0);
      actions->set_margin_top(0);
      actions->set_margin_bottom(compact ? 4 : 0);
    }
  });
  add_button(texts_.noColor, kNoColor);
  add_button(texts_.cancel, Gtk::RESPONSE_CANCEL);
  add_button(texts_.ok, Gtk::RESPONSE_OK)->get_style_context()->add_class("suggested-action");
  setAccessible(*this, texts_.title);
  setPickerColor(initial);
  show_all_children();
  refreshPalette(palette.state());
}

ColorPickerDialog::~ColorPickerDialog() { paletteWatch_.disconnect(); }

Gtk::Widget* ColorPickerDialog::swatch(core::Argb color, bool removable) {
  auto* box = Gtk::make_managed<Gtk::Button>();
  box->set_size_request(24, 24);
  box->set_relief(Gtk::RELIEF_NONE);
  auto* area = Gtk::make_managed<Gtk::DrawingArea>();
  area->set_size_request(24, 24);
  const core::Argb rim = themeMutedForeground(themeOf(*this));
  area->signal_draw().connect([color, rim](const Cairo::RefPtr<Cairo::Context>& cr) {
    roundedRectPath(cr, 0.5, 0.5, 23, 23, 4);
    setSourceColor(cr, color);
    cr->fill_preserve();
    cr->set_line_width(0.5);
    setSourceColor(cr, rim);
    cr->stroke();
    return true;
  });
  box->add(*area);
  const std::string hex = formatHexColor(color);
  box->set_tooltip_text(hex);
  setAccessible(*box, hex);
  box->signal_clicked().connect([this, color] { setPickerColor(color); });
  if (removable) {
    // A secondary click or a long press removes a saved colour.
    const auto remove = [color] {
      core::spawn(colorPickerServices().get<SavedColorPalette>().removePaletteColor(color), "palette remove", "ui");
    };
    box->signal_button_press_event().connect(
        [remove](GdkEventButton* e) {
          if (e->button != 3) return false;
          remove();
          return true;
        },
        false);
    auto hold = Gtk::GestureLongPress::create(*box);
    hold->set_propagation_phase(Gtk::PHASE_CAPTURE);
    hold->signal_pressed().connect([remove, gesture = hold.operator->()](double, double) {
      // The press that ends a long press is no tap.
      gesture->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
      remove();
    });
    longPresses_.push_back(hold);
  }
  box->show_all();
  return box;
}

void ColorPickerDialog::refreshPalette(const std::vector<core::Argb>& colors) {
  longPresses_.clear();
  deleteChildren(saved_);
  for (core::Argb c : colors) saved_.add(*swatch(c, true));
  emptyHint_.set_visible(colors.empty());
  saved_.set_visible(!colors.empty());
}

void ColorPickerDialog::applyHexInput(const std::string& text) {
  if (auto c = parseHexInput(text)) setPickerColor(*c, false);
}

void ColorPickerDialog::setPickerColor(core::Argb color, bool rewriteField) {
  current_ = color;
  updating_ = true;
  if (rewriteField) hex_.set_text(formatHexColor(color));
  area_.setColor(color);
  const int bytes[3] = {core::redOf(color), core::greenOf(color), core::blueOf(color)};
  for (int i = 0; i < 3; ++i) {
    channels_[i].set_value(bytes[i]);
    channelValues_[i].set_text(std::to_string(bytes[i]));
  }
  updating_ = false;
}

void ColorPickerDialog::setChannel(int channel, double value) { setPickerColor(withChannel(current_, channel, value)); }

core::Task<std::optional<core::Argb>> pickPaletteColor(Gtk::Widget& context, core::Argb initial,
                                                       ColorPickerTexts texts) {
  Navigator* navigator = Navigator::of(context);
  if (!navigator) co_return std::nullopt;
  auto dialog = std::make_unique<ColorPickerDialog>(initial, std::move(texts), themeOf(context));
  ColorPickerDialog* raw = dialog.get();
  raw->signal_response().connect([raw](int response) {
    if (!Navigator::routeOf(*raw)) return;
    if (response == Gtk::RESPONSE_OK) {
      popRouteSafely(*raw, raw->current());
    } else if (response == ColorPickerDialog::kNoColor) {
      popRouteSafely(*raw, core::Argb{0});
    } else {
      popRouteSafely(*raw);
    }
  });
  Route& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  if (const auto* c = std::any_cast<core::Argb>(&answer)) co_return *c;
  co_return std::nullopt;
}

core::Task<std::optional<core::Argb>> pickThemeColor(Gtk::Widget& context, core::Argb initial, ColorPickerTexts texts) {
  Navigator* navigator = Navigator::of(context);
  if (!navigator) co_return std::nullopt;
  auto dialog = std::make_unique<Gtk::Dialog>();
  dialog->set_title(texts.title);
  setAccessible(*dialog, texts.title);
  auto* area = Gtk::make_managed<ColorArea>(300, 0.7, texts.colorArea);
  area->setColor(initial);
  // Scrolls on a short screen; the hue slider's knob keeps clear of the buttons.
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_propagate_natural_height(true);
  scroll->set_propagate_natural_width(true);
  scroll->add(*area);
  scroll->set_margin_bottom(8);
  dialog->get_content_area()->set_border_width(12);
  dialog->get_content_area()->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  dialog->add_button(texts.cancel, Gtk::RESPONSE_CANCEL);
  dialog->add_button(texts.ok, Gtk::RESPONSE_OK)->get_style_context()->add_class("suggested-action");
  Gtk::Dialog* raw = dialog.get();
  // The last colour the area produced; the initial one while the user touched nothing.
  auto last = std::make_shared<core::Argb>(initial);
  area->signalChanged().connect([last](core::Argb c) { *last = c; });
  raw->signal_response().connect([raw, last](int response) {
    if (!Navigator::routeOf(*raw)) return;
    if (response == Gtk::RESPONSE_OK) {
      popRouteSafely(*raw, *last);
    } else {
      popRouteSafely(*raw);
    }
  });
  dialog->show_all_children();
  Route& route = navigator->pushDialog(std::move(dialog));
  auto result = route.result();
  const std::any answer = co_await std::move(result);
  if (const auto* c = std::any_cast<core::Argb>(&answer)) co_return *c;
  co_return std::nullopt;
}

ColorPickerTexts paletteColorPickerTexts(const Gtk::Widget& context) {
  l10n::CommonMessages common(*catalogOf(context));
  ColorPickerTexts texts;
  texts.title = std::string(common.pickColorTitle());
  texts.cancel = std::string(common.cancelAction());
  texts.ok = std::string(common.okAction());
  texts.noColor = std::string(common.noColorAction());
  texts.colorArea = std::string(common.colorAreaLabel());
  texts.savedColors = std::string(common.savedColorsHeading());
  texts.noSavedColors = std::string(common.noSavedColorsHint());
  return texts;
}

}  // namespace qzv::widgets
