// The three editors of the lighting page: fixture (name, maker, model, universe, address,
// channels with their warnings and "Next free address", the channel table, notes), scene (name,
// description, fade-in, one column of vertical level sliders per fixture, Preview) and chase
// (name, step time, loop, the steps with drag reorder and overrides, Run and Stop). Every accepted
// edit is written at once; the page hands each editor the record again when it comes back.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scale.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections.h"
#include "core/lifetime.h"
#include "lighting/dmx_editing.h"
#include "lighting/dmx_engine_provider.h"
#include "lighting/dmx_library.h"
#include "widgets/ui/fitting_label.h"
#include "widgets/ui/label_buttons.h"

namespace qzv::settings {
struct AppThemeData;
}

namespace qzv::lighting {

// A style sheet for some widgets, made from the theme in force and made again when it changes.
class ThemedStyle {
 public:
  using Build = std::function<std::string(const settings::AppThemeData&)>;
  ThemedStyle(std::vector<Gtk::Widget*> widgets, Build build);
  ~ThemedStyle();
  ThemedStyle(const ThemedStyle&) = delete;
  ThemedStyle& operator=(const ThemedStyle&) = delete;

 private:
  void refresh();
  Build build_;
  Glib::RefPtr<Gtk::CssProvider> css_;
  std::string loaded_;
  sigc::connection theme_;
};

// A warning: its icon and text on a lightly tinted, rounded box, all in one colour of the theme
// (the error colour, or the second warning colour).
class WarningLine : public Gtk::Box {
 public:
  enum class Tone { error, warning };
  explicit WarningLine(Tone tone);
  void setText(const std::string& text);
  std::string text() const { return label_.get_text(); }
  Gtk::Image& icon() { return icon_; }

 private:
  Gtk::Image icon_;
  Gtk::Label label_;
  ThemedStyle style_;
};

// An outlined light bulb in the muted text colour (the lighting page's welcome).
class LightBulbIcon : public Gtk::DrawingArea {
 public:
  explicit LightBulbIcon(int size = 48);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

// A caption above one control.
class LabeledField : public Gtk::Box {
 public:
  LabeledField(const std::string& caption, Gtk::Widget& control);

 private:
  Gtk::Label caption_;
};

// A centred, muted, italic text in place of an empty list.
class EmptyEditorMessage : public Gtk::Label {
 public:
  explicit EmptyEditorMessage(const std::string& text);
};

// What every editor reaches: the library, the engine and its own writes.
struct DmxEditorContext {
  DmxLibrary& library;
  DmxEngineProvider& engines;
};

class DmxFixtureEditor : public Gtk::ScrolledWindow {
 public:
  explicit DmxFixtureEditor(DmxEditorContext context);
  ~DmxFixtureEditor() override;
  void show(const DmxFixture& record);
  const DmxFixture& record() const { return record_; }

  Gtk::Entry& nameField() { return name_; }
  Gtk::Entry& channelsField() { return channels_; }
  Gtk::Entry& baseAddressField() { return base_; }
  WarningLine& overflowWarning() { return overflow_; }
  WarningLine& overlapWarning() { return overlap_; }
  Gtk::Button& nextFreeButton() { return nextFree_; }
  std::vector<Gtk::ComboBoxText*> roleBoxes() const { return roles_; }

 private:
  void redraw();
  void save(DmxFixturesCompanion values);
  void submitNumber(Gtk::Entry& field, std::int64_t max, int which);

  DmxEditorContext context_;
  DmxRecordEdits edits_;
  DmxFixture record_;
  std::string filledFrom_;
  bool filling_ = false;
  Gtk::Box column_;
  Gtk::Label title_, mapHeading_;
  WarningLine overflow_{WarningLine::Tone::error}, overlap_{WarningLine::Tone::warning};
  Gtk::Entry name_, manufacturer_, model_, universe_, base_, channels_;
  Gtk::TextView notes_;
  Gtk::Button nextFree_;
  Gtk::Box table_;
  std::vector<Gtk::ComboBoxText*> roles_;
  sigc::connection fixtures_;
  core::Lifetime lifetime_;
};

class DmxSceneEditor : public Gtk::Box {
 public:
  explicit DmxSceneEditor(DmxEditorContext context);
  ~DmxSceneEditor() override;
  void show(const DmxScene& record);
  const DmxScene& record() const { return record_; }

  Gtk::Button& previewButton() { return *preview_; }
  Gtk::CheckButton& inheritBox() { return inherit_; }
  Gtk::Entry& fadeField() { return fade_; }
  // The hint over the empty fade field while the scene inherits ("default", or "def." where
  // that does not fit).
  widgets::FittingLabel& fadeHint() { return fadeHint_; }
  std::vector<Gtk::Scale*> sliders() const { return sliders_; }
  // Reports a level as a drag step of the slider does (fixture column, channel offset).
  void dragLevel(std::size_t sliderIndex, double value);

 private:
  void redraw();
  void rebuildColumns();
  void save(DmxScenesCompanion values);

  DmxEditorContext context_;
  DmxRecordEdits edits_;
  DmxScene record_;
  std::string filledFrom_;
  bool filling_ = false;
  Gtk::Box header_, fadeRow_;
  Gtk::Label title_, valuesHeading_;
  widgets::LabelledToolbarButton* preview_ = nullptr;
  Gtk::Entry name_, description_, fade_;
  Gtk::Overlay fadeOverlay_;
  widgets::FittingLabel fadeHint_;
  Gtk::CheckButton inherit_;
  Gtk::ScrolledWindow columnsScroll_;
  Gtk::Box columns_;
  std::vector<Gtk::Scale*> sliders_;
  std::vector<std::pair<std::string, std::int64_t>> sliderChannels_;
  // While a slider's own signal runs (its level stored: the write and the scene's new list can
  // come back at once), the columns are rebuilt on the next turn of the loop instead.
  bool inSliderSignal_ = false;
  sigc::connection deferredRebuild_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

class DmxChaseEditor : public Gtk::Box {
 public:
  explicit DmxChaseEditor(DmxEditorContext context);
  ~DmxChaseEditor() override;
  void show(const DmxChase& record);
  const DmxChase& record() const { return record_; }

  Gtk::Button& runButton() { return *run_; }
  Gtk::Button& stopButton() { return *stop_; }
  Gtk::Button& addStepButton() { return *addStep_; }
  Gtk::Entry& stepTimeField() { return stepTime_; }
  Gtk::CheckButton& loopBox() { return loop_; }
  std::vector<Gtk::Widget*> stepRows() const { return rows_; }
  // A drag of the row at `from` dropped at list position `to`.
  void moveStep(std::size_t from, std::size_t to);
  void deleteStep(std::size_t index);

 private:
  void redraw();
  void storeSteps(std::function<std::vector<DmxChaseStep>(std::vector<DmxChaseStep>)> edit);
  Gtk::Widget* makeStepRow(std::size_t index, const DmxChaseStep& step);

  DmxEditorContext context_;
  DmxRecordEdits edits_;
  DmxChase record_;
  std::string filledFrom_;
  bool filling_ = false;
  Gtk::Box header_, timingRow_, stepsHeader_, steps_;
  Gtk::Label title_, stepsHeading_;
  widgets::LabelledToolbarButton *stop_ = nullptr, *run_ = nullptr, *addStep_ = nullptr;
  Gtk::Entry name_, stepTime_;
  Gtk::CheckButton loop_;
  Gtk::ScrolledWindow stepsScroll_;
  std::vector<Gtk::Widget*> rows_;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// The role's name and its short form (uv "UV", generic "—").
std::string roleLabel(const Gtk::Widget& w, DmxChannelRole role);
std::string roleShortLabel(const Gtk::Widget& w, DmxChannelRole role);
// The role's colour as "#RRGGBB"; none for the roles in the theme's primary colour.
std::optional<std::string> roleColour(DmxChannelRole role);

}  // namespace qzv::lighting
