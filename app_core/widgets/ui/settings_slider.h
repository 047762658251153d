// The settings slider: a slider with an optional leading control and a value label in the unit
// of the setting. Dragging shows the value live and commits it at the end; starting a drag or
// pressing the value label opens the floating value editor (plus and minus, a field for an exact
// value, the snap switch) in the overlay layer, which closes after 5 seconds without use.
#pragma once

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>

#include <functional>
#include <memory>
#include <optional>

#include "widgets/slider_rules.h"

namespace qzv::widgets {

// Texts of the slider and its editor (catalog messages, in the caller's language).
struct SliderTexts {
  std::string name;  // the setting's name: the slider's accessible name
  std::string increase;
  std::string decrease;
  std::string exactValue;
  std::string snapLabel;
  std::string snapTooltip;
};

class SettingsSlider : public Gtk::Box {
 public:
  SettingsSlider(double value, double min, double max, SliderValueKind kind, SliderTexts texts,
                 std::function<void(double)> onChanged, Gtk::Widget* leading = nullptr, bool showValue = true,
                 std::function<void(int)> onStep = nullptr);
  ~SettingsSlider() override;

  void setValue(double value);
  double currentValue() const;
  bool editorOpen() const { return static_cast<bool>(editor_); }
  void openEditor();
  void closeEditor(bool commit = true);
  // A press at (x, y) of the window `top`: outside the slider and its editor it closes the editor.
  void pressedInWindow(Gtk::Widget& top, double x, double y);
  // Editor actions (also what its buttons and field do).
  void step(int direction);
  void commitTyped(const std::string& text);
  void setSnap(bool snap);
  bool snap() const { return snap_; }
  std::string fieldText() const;
  std::string valueLabelText() const;
  Gtk::Scale& scale() { return scale_; }

 private:
  void restartTimer();
  void refreshLabel();
  void changed(double v);

  double value_, min_, max_;
  SliderValueKind kind_;
  SliderTexts texts_;
  std::function<void(double)> onChanged_;
  std::function<void(int)> onStep_;
  std::optional<double> pending_;
  bool snap_ = false;
  bool dragging_ = false;
  bool settingScale_ = false;
  Gtk::Scale scale_;
  Gtk::Button valueButton_;
  struct Editor;
  std::unique_ptr<Editor> editor_;
  sigc::connection timer_;
};

// Texts of an adjustment bar (catalog messages): the slider's and the buttons' accessible names.
struct AdjustmentBarTexts {
  std::string name;
  std::string decrease;
  std::string increase;
};

// A dark floating bar of the song view: minus, a 180-wide slider, plus and the value label. A
// button whose action is absent (at the end of the range) is shown disabled.
class AdjustmentBar : public Gtk::Box {
 public:
  AdjustmentBar(AdjustmentBarKind kind, double value, AdjustmentBarTexts texts, std::function<void(double)> onChanged,
                std::function<void()> onDecrease, std::function<void()> onIncrease);
  // The owner's value (clamped to the bar's range).
  void setValue(double value);
  void setActions(std::function<void()> onDecrease, std::function<void()> onIncrease);
  // The accessible names again (after a change of language).
  void setTexts(const AdjustmentBarTexts& texts);
  std::string valueLabelText() const { return label_.get_text(); }
  Gtk::Scale& scale() { return scale_; }
  Gtk::Button& decreaseButton() { return decrease_; }
  Gtk::Button& increaseButton() { return increase_; }

 private:
  AdjustmentBarKind kind_;
  std::function<void(double)> onChanged_;
  std::function<void()> onDecrease_, onIncrease_;
  bool settingScale_ = false;
  Gtk::Button decrease_, increase_;
  Gtk::Scale scale_;
  Gtk::Label label_;
};

// The collapsed form of an adjustment bar: a dark pill with the bar's icon that opens it; its
// tooltip (a catalog message with the current value) names it.
class CollapsedAdjustmentButton : public Gtk::Button {
 public:
  CollapsedAdjustmentButton(AdjustmentBarKind kind, const std::string& tooltip, std::function<void()> onOpen);
  void setTooltip(const std::string& tooltip);
};

}  // namespace qzv::widgets
