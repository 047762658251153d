// The settings slider: a slider with an optional leading control and a value label in the unit of
// the setting.
#include "widgets/ui/settings_slider.h"

#include <gtkmm/image.h>
#include <gtkmm/separator.h>

#include <cmath>

#include "widgets/ui/accessibility.h"
#include "widgets/ui/controls.h"
#include "widgets/ui/overlay_layer.h"

namespace qzv::widgets {

namespace {
// Turns drags, key presses, typed text and button steps into one value within a range and reports
// it to the owner through a callback. In SettingsSlider a drag holds its value in pending_ until
// the button is released, while a change of the scale without a drag commits at once; currentValue
// prefers pending_ to value_. The floating editor exists just while editor_ is set, and its field
// and buttons end in changed unless the owner has taken over the steps. In both classes
// settingScale_ marks moves of the scale made by code, so that they are not reported as the
// user's. AdjustmentBar has no pending stage and reports each move of its scale as it happens.
constexpr double kEps = 0.000000001;
}

// The widgets are plain members, so they live exactly as long as editor_ holds this object. The
// layer is a raw pointer to something the editor does not own; layerAlive has to be checked before
// it is used again.
struct SettingsSlider::Editor {
  Gtk::Box card{Gtk::ORIENTATION_HORIZONTAL, 10};
  Gtk::Box stepper{Gtk::ORIENTATION_VERTICAL};
  Gtk::Button plus, minus;
  Gtk::Separator line;
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Entry field;
  Gtk::CheckButton snapBox;
  OverlayLayer* layer = nullptr;
  core::AliveToken layerAlive;
  // Presses anywhere in the window, seen before the control under the pointer takes them: one
  // outside the slider and the editor closes the editor.
  GtkGesture* outsideTap = nullptr;
  sigc::connection closeSoon;
  ~Editor() {
    // The idle callback captures the slider, so it must not stay queued once the editor is gone.
    closeSoon.disconnect();
    // The gesture's handler carries a raw pointer to the slider. Giving up the reference here ends
    // the gesture together with the editor, which the slider's destructor closes.
    if (outsideTap) g_object_unref(outsideTap);
  }
};

namespace {

// Whether the point (in `top`'s coordinates) falls inside `widget`'s allocation.
bool containsPoint(Gtk::Widget& widget, Gtk::Widget& top, double x, double y) {
  // An unmapped widget can still have an old allocation, which would give false hits.
  if (!widget.get_mapped()) return false;
  int wx = 0, wy = 0;
  if (!widget.translate_coordinates(top, 0, 0, wx, wy)) return false;
  // The right and bottom edges are exclusive: a widget at x 10 with width 50 takes 10 up to, but
  // not including, 60.
  return x >= wx && y >= wy && x < wx + widget.get_allocated_width() && y < wy + widget.get_allocated_height();
}

}  // namespace

// The range must have min no greater than max, as std::clamp is undefined otherwise. The scale
// starts at the clamped value while value_ keeps the one given, and currentValue clamps it on
// reading. The leading widget and both callbacks may be empty.
SettingsSlider::SettingsSlider(double value, double min, double max, SliderValueKind kind, SliderTexts texts,
                               std::function<void(double)> onChanged, Gtk::Widget* leading, bool showValue,
                               std::function<void(int)> onStep)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4),
      value_(value),
      min_(min),
      max_(max),
      kind_(kind),
      texts_(std::move(texts)),
      onChanged_(std::move(onChanged)),
      onStep_(std::move(onStep)),
      scale_(Gtk::Adjustment::create(std::clamp(value, min, max), min, max, sliderFineStep(kind, min, max)),
             Gtk::ORIENTATION_HORIZONTAL) {
  set_name("settings-slider");
  scale_.set_draw_value(false);
  scale_.set_hexpand(true);
  setAccessible(scale_, texts_.name);
  if (leading) pack_start(*leading, Gtk::PACK_SHRINK);
  pack_start(scale_, Gtk::PACK_EXPAND_WIDGET);
  valueButton_.set_size_request(46, -1);
  valueButton_.set_relief(Gtk::RELIEF_NONE);
  valueButton_.get_style_context()->add_class("qzv-small-body");
  valueButton_.signal_clicked().connect([this] { openEditor(); });
  // Without the value label a press on the scale is the user's way to the editor; the hidden
  // button is still kept up to date by refreshLabel.
  if (showValue) pack_start(valueButton_, Gtk::PACK_SHRINK);
  // Connected ahead of the scale's own handling, and false lets the press go on to it, so the drag
  // itself still works. dragging_ has to be set before the scale moves, or the first change would
  // commit like a key press.
  scale_.signal_button_press_event().connect(
      [this](GdkEventButton*) {
        dragging_ = true;
        openEditor();
        return false;
      },
      false);
  scale_.signal_button_release_event().connect(
      [this](GdkEventButton*) {
        if (dragging_) {
          dragging_ = false;
          // Read before pending_ is cleared, since currentValue would otherwise fall back to the
          // value from before the drag. Dragging from 40 to 55 gives v = 55, then value_ = 55 and
          // one report of 55. A press without movement reports the unchanged value.
          const double v = currentValue();
          pending_.reset();
          value_ = v;
          if (onChanged_) onChanged_(v);
        }
        return false;
      },
      false);
  scale_.signal_value_changed().connect([this] {
    if (settingScale_) return;
    // The scale keeps its raw position; the snapped result goes to pending_, the label and the
    // report. Pixel values never snap, whatever snap_ says.
    pending_ = snapSliderValue(kind_, min_, max_, snap_ && kind_ != SliderValueKind::pixels, scale_.get_value());
    restartTimer();
    // A field with the focus is left alone so that text being typed is not overwritten.
    if (editor_ && !editor_->field.has_focus()) editor_->field.set_text(formatSliderValue(kind_, *pending_));
    refreshLabel();
    // A change from the keyboard (no drag) commits at once.
    if (!dragging_) {
      value_ = *pending_;
      pending_.reset();
      if (onChanged_) onChanged_(value_);
    }
  });
  refreshLabel();
  show_all_children();
}

SettingsSlider::~SettingsSlider() {
  timer_.disconnect();
  // Closes without committing, so the owner's callback is not run from the destructor.
  closeEditor(false);
}

double SettingsSlider::currentValue() const { return std::clamp(pending_.value_or(value_), min_, max_); }

// Takes the owner's value without reporting it back: settingScale_ silences the scale's handler
// for the length of set_value. During a drag pending_ still wins in currentValue, so the label
// goes on showing the dragged value.
void SettingsSlider::setValue(double value) {
  value_ = value;
  settingScale_ = true;
  scale_.set_value(std::clamp(value, min_, max_));
  settingScale_ = false;
  refreshLabel();
}

std::string SettingsSlider::valueLabelText() const { return sliderValueLabel(kind_, currentValue()); }

std::string SettingsSlider::fieldText() const { return editor_ ? editor_->field.get_text() : ""; }

void SettingsSlider::refreshLabel() {
  valueButton_.set_label(valueLabelText());
  setAccessible(valueButton_, texts_.name + ": " + valueLabelText());
  if (editor_) {
    // The margin keeps rounding errors from leaving a button enabled at the end of the range. With
    // a maximum of 100 and a value of 100, 100 < 100 - kEps is false and plus is disabled.
    editor_->plus.set_sensitive(currentValue() < max_ - kEps);
    editor_->minus.set_sensitive(currentValue() > min_ + kEps);
  }
}

// Each use of the editor pushes its closing 5 seconds ahead. The old connection is dropped first,
// so just one timeout is pending, and returning false makes it fire once.
void SettingsSlider::restartTimer() {
  if (!editor_) return;
  timer_.disconnect();
  timer_ = Glib::signal_timeout().connect(
      [this] {
        closeEditor(true);
        return false;
      },
      5000);
}

void SettingsSlider::openEditor() {
  // A press on the scale while the editor is open comes here too; it refreshes the text and keeps
  // the existing editor and its place.
  if (editor_) {
    editor_->field.set_text(formatSliderValue(kind_, currentValue()));
    return;
  }
  OverlayLayer* layer = OverlayLayer::of(*this);
  editor_ = std::make_unique<Editor>();
  Editor& e = *editor_;
  e.layer = layer;
  if (layer) e.layerAlive = layer->aliveToken();
  e.field.set_text(formatSliderValue(kind_, currentValue()));
  e.field.set_alignment(0.5);
  e.field.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
  setAccessible(e.field, texts_.exactValue);
  // This limits the characters, not their order, so the text may still not be a number;
  // commitTyped decides that.
  applyInputFilters(e.field, {onlyCharacters("0123456789.,-")});
  e.field.signal_changed().connect([this] { restartTimer(); });
  e.field.signal_activate().connect([this] {
    // The text is committed here, so the editor is then closed without a second commit.
    commitTyped(editor_->field.get_text());
    closeEditor(false);
  });
  e.field.signal_focus_out_event().connect([this](GdkEventFocus*) {
    // Taking the card out of the layer can itself move the focus. closeEditor has emptied editor_
    // by then, and the check stops a commit on a closing editor.
    if (editor_) commitTyped(editor_->field.get_text());
    return false;
  });
  e.plus.set_image_from_icon_name("list-add-symbolic");
  e.minus.set_image_from_icon_name("list-remove-symbolic");
  setAccessible(e.plus, texts_.increase);
  setAccessible(e.minus, texts_.decrease);
  e.plus.signal_clicked().connect([this] { step(+1); });
  e.minus.signal_clicked().connect([this] { step(-1); });
  e.stepper.get_style_context()->add_class("qzv-stepper");
  e.stepper.set_size_request(38, -1);
  e.stepper.pack_start(e.plus, Gtk::PACK_EXPAND_WIDGET);
  e.stepper.pack_start(e.line, Gtk::PACK_SHRINK);
  e.stepper.pack_start(e.minus, Gtk::PACK_EXPAND_WIDGET);
  e.column.pack_start(e.field, Gtk::PACK_SHRINK);
  if (kind_ != SliderValueKind::pixels) {
    e.snapBox.set_label(texts_.snapLabel);
    e.snapBox.set_tooltip_text(texts_.snapTooltip);
    // Set before the handler is connected, so showing the current state does not count as a
    // toggle.
    e.snapBox.set_active(snap_);
    e.snapBox.signal_toggled().connect([this] { setSnap(editor_->snapBox.get_active()); });
    e.column.pack_start(e.snapBox, Gtk::PACK_SHRINK);
  }
  e.card.get_style_context()->add_class("qzv-slider-editor");
  e.card.set_size_request(200, -1);
  e.card.pack_start(e.stepper, Gtk::PACK_SHRINK);
  e.card.pack_start(e.column, Gtk::PACK_EXPAND_WIDGET);
  e.card.show_all();
  if (layer) {
    int x = 0, y = 0;
    translate_coordinates(*layer, 0, 0, x, y);
    const Rect slider{static_cast<double>(x), static_cast<double>(y), static_cast<double>(get_allocated_width()),
                      static_cast<double>(get_allocated_height())};
    const Size overlay{static_cast<double>(layer->get_allocated_width()),
                       static_cast<double>(layer->get_allocated_height())};
    const auto place = sliderEditorPlacement(slider, overlay, get_realized());
    int minH = 0, natH = 0;
    e.card.get_preferred_height_for_width(200, minH, natH);
    // The anchor is the card's bottom edge when it goes above the slider and its top edge
    // otherwise. With anchorY 300 and a natural height of 80, a card above starts at 220.
    layer->addFloating(e.card, Rect{place.left, place.above ? place.anchorY - natH : place.anchorY, 200, 0});
  }
  // get_toplevel returns the topmost ancestor even when that is no window, hence the second check.
  if (auto* top = get_toplevel(); top && top->get_is_toplevel()) {
    e.outsideTap = gtk_gesture_multi_press_new(GTK_WIDGET(top->gobj()));
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(e.outsideTap), GTK_PHASE_CAPTURE);
    g_signal_connect(e.outsideTap, "pressed", G_CALLBACK(+[](GtkGestureMultiPress* gesture, gint, gdouble x, gdouble y,
                                                             gpointer self) {
                       static_cast<SettingsSlider*>(self)->pressedInWindow(
                           *Glib::wrap(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture))), x, y);
                     }),
                     this);
  }
  refreshLabel();
  restartTimer();
}

void SettingsSlider::pressedInWindow(Gtk::Widget& top, double x, double y) {
  // Presses on the slider or the card are left to their own handlers; closing on them would take
  // the editor away in the middle of its use.
  if (!editor_ || containsPoint(*this, top, x, y) || containsPoint(editor_->card, top, x, y)) return;
  // Closed once the press has been handled, so that the control under the pointer still gets it.
  editor_->closeSoon.disconnect();
  editor_->closeSoon = Glib::signal_idle().connect([this] {
    closeEditor(true);
    return false;
  });
}

// During a commit editor_ must be set, because commitTyped and changed write to the field. It is
// emptied again before the card leaves the layer, so that handlers run by the removal find no open
// editor.
void SettingsSlider::closeEditor(bool commit) {
  if (!editor_) return;
  timer_.disconnect();
  auto editor = std::move(editor_);
  if (commit) {
    editor_ = std::move(editor);
    commitTyped(editor_->field.get_text());
    editor = std::move(editor_);
  }
  // The layer may have been destroyed before the slider, so the token is tested as well as the
  // pointer.
  if (editor->layer && editor->layerAlive) editor->layer->removeFloating(editor->card);
}

// Shared end of typed values and steps. A difference within kEps is not reported, so leaving the
// field with 40 in it while the value is 40 calls nobody. The scale and value_ are updated before
// the callback, which therefore sees the new state.
void SettingsSlider::changed(double v) {
  if (editor_) editor_->field.set_text(formatSliderValue(kind_, v));
  if (std::fabs(v - value_) > kEps) {
    value_ = v;
    setValue(v);
    if (onChanged_) onChanged_(v);
  }
  refreshLabel();
}

void SettingsSlider::step(int direction) {
  restartTimer();
  // An owner's step handler replaces the built-in step altogether: no value is computed or
  // reported here.
  if (onStep_) {
    onStep_(direction);
    return;
  }
  changed(steppedSliderValue(kind_, min_, max_, snap_, currentValue(), direction));
}

void SettingsSlider::commitTyped(const std::string& text) {
  const auto parsed = parseTypedSliderValue(kind_, text);
  if (!parsed) {
    // Text that does not parse is replaced by the current value and nothing is reported.
    if (editor_) editor_->field.set_text(formatSliderValue(kind_, currentValue()));
    return;
  }
  changed(snapSliderValue(kind_, min_, max_, snap_ && kind_ != SliderValueKind::pixels, *parsed));
}

// Changes how later input is handled; the current value stays where it is until the next change.
void SettingsSlider::setSnap(bool snap) {
  restartTimer();
  snap_ = snap;
  if (const auto divisions = sliderDivisions(kind_, min_, max_, snap_)) {
    // The arrow keys then move by one division: a range of 0 to 100 with 20 divisions gives steps
    // of 5.
    scale_.get_adjustment()->set_step_increment((max_ - min_) / *divisions);
  } else {
    scale_.get_adjustment()->set_step_increment(sliderFineStep(kind_, min_, max_));
  }
}

namespace {
void barButton(Gtk::Button& b, const char* icon, const std::string& tooltip) {
  b.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  if (auto* image = dynamic_cast<Gtk::Image*>(b.get_image())) image->set_pixel_size(18);
  b.set_relief(Gtk::RELIEF_NONE);
  // A click on the button leaves the keyboard focus where it was.
  b.set_focus_on_click(false);
  b.set_tooltip_text(tooltip);
  b.get_style_context()->add_class("circular");
}
}  // namespace

// The scale starts at the minimum and gets the real value through setValue at the end, where
// settingScale_ keeps that first move from being reported.
AdjustmentBar::AdjustmentBar(AdjustmentBarKind kind, double value, AdjustmentBarTexts texts,
                             std::function<void(double)> onChanged, std::function<void()> onDecrease,
                             std::function<void()> onIncrease)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      kind_(kind),
      onChanged_(std::move(onChanged)),
      scale_(Gtk::Adjustment::create(adjustmentBarRange(kind).min, adjustmentBarRange(kind).min,
                                     adjustmentBarRange(kind).max, kind == AdjustmentBarKind::textSize ? 0.01 : 1),
             Gtk::ORIENTATION_HORIZONTAL) {
  set_name("adjustment-bar");
  get_style_context()->add_class("qzv-adjust-bar");
  const bool text = kind == AdjustmentBarKind::textSize;
  barButton(decrease_, text ? "zoom-out-symbolic" : "format-indent-less-symbolic", adjustmentBarTooltip(kind, -1));
  barButton(increase_, text ? "zoom-in-symbolic" : "format-indent-more-symbolic", adjustmentBarTooltip(kind, +1));
  setTexts(texts);
  // The action is looked up at the click, so setActions can swap it without connecting again.
  decrease_.signal_clicked().connect([this] {
    if (onDecrease_) onDecrease_();
  });
  increase_.signal_clicked().connect([this] {
    if (onIncrease_) onIncrease_();
  });
  scale_.set_draw_value(false);
  scale_.set_size_request(180, -1);
  scale_.signal_value_changed().connect([this] {
    if (settingScale_) return;
    label_.set_text(adjustmentBarValueLabel(kind_, scale_.get_value()));
    if (onChanged_) onChanged_(scale_.get_value());
  });
  label_.set_size_request(44, -1);
  label_.set_xalign(0.5);
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
  pango_attr_list_insert(attrs, pango_attr_size_new_absolute(13 * PANGO_SCALE));
  // Digits of equal width keep the label from shifting while the value runs.
  pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
  gtk_label_set_attributes(label_.gobj(), attrs);
  // The label holds its own reference to the list, so this one is released here.
  pango_attr_list_unref(attrs);
  pack_start(decrease_, Gtk::PACK_SHRINK);
  pack_start(scale_, Gtk::PACK_SHRINK);
  pack_start(increase_, Gtk::PACK_SHRINK);
  label_.set_margin_start(4);
  pack_start(label_, Gtk::PACK_SHRINK);
  setValue(value);
  setActions(std::move(onDecrease), std::move(onIncrease));
  show_all_children();
}

void AdjustmentBar::setValue(double value) {
  const auto range = adjustmentBarRange(kind_);
  settingScale_ = true;
  // NaN is replaced first because std::clamp would hand it through: comparisons with NaN are
  // false.
  scale_.set_value(std::clamp(std::isnan(value) ? range.min : value, range.min, range.max));
  settingScale_ = false;
  label_.set_text(adjustmentBarValueLabel(kind_, value));
}

void AdjustmentBar::setTexts(const AdjustmentBarTexts& texts) {
  setAccessible(scale_, texts.name);
  setAccessible(decrease_, texts.decrease);
  setAccessible(increase_, texts.increase);
}

// An empty function disables its button, so the actions and the enabled state cannot drift apart.
void AdjustmentBar::setActions(std::function<void()> onDecrease, std::function<void()> onIncrease) {
  onDecrease_ = std::move(onDecrease);
  onIncrease_ = std::move(onIncrease);
  decrease_.set_sensitive(static_cast<bool>(onDecrease_));
  increase_.set_sensitive(static_cast<bool>(onIncrease_));
}

CollapsedAdjustmentButton::CollapsedAdjustmentButton(AdjustmentBarKind kind, const std::string& tooltip,
                                                     std::function<void()> onOpen) {
  set_name("collapsed-adjustment");
  get_style_context()->add_class("qzv-adjust-bar");
  set_image_from_icon_name(kind == AdjustmentBarKind::textSize ? "font-x-generic-symbolic"
                                                               : "format-indent-more-symbolic",
                           Gtk::ICON_SIZE_BUTTON);
  if (auto* image = dynamic_cast<Gtk::Image*>(get_image())) image->set_pixel_size(18);
  set_relief(Gtk::RELIEF_NONE);
  // An empty onOpen is not connected, as calling it on a click would throw.
  if (onOpen) signal_clicked().connect(std::move(onOpen));
  setTooltip(tooltip);
}

// The button shows just an icon, so the tooltip is also its accessible name and both change
// together.
void CollapsedAdjustmentButton::setTooltip(const std::string& tooltip) {
  set_tooltip_text(tooltip);
  setAccessible(*this, tooltip);
}

}  // namespace qzv::widgets
