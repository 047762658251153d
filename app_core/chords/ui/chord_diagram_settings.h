// The chord diagrams section of the settings: five switches (coloured dots, finger numbers, the
// written shape under a capo, the name below the diagram, voicing numbers) and the root, bass and
// dot colours for the light and the dark theme, with a live preview of both.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/switch.h>

#include <array>
#include <vector>

#include "core/container.h"
#include "core/lifetime.h"
#include "settings/color_theme.h"
#include "settings/preferences_notifier.h"

namespace qzv::chords {

// `ChordDiagramPreview`: a guitar and a piano diagram on a light and on a dark card.
class ChordDiagramPreview : public Gtk::Box {
 public:
  explicit ChordDiagramPreview(core::Container& services);
  ~ChordDiagramPreview() override;

 private:
  settings::PreferencesNotifier& prefs_;
  std::vector<Gtk::DrawingArea*> cards_;
  sigc::connection watch_;
};

class ChordDiagramSettings : public Gtk::Box {
 public:
  explicit ChordDiagramSettings(core::Container& services);
  ~ChordDiagramSettings() override;
  // Lays the colour area out for a width: the preview beside the table from 466 px on.
  void layoutFor(double width);
  bool previewBeside() const { return beside_; }
  Gtk::Switch& toggle(int index) { return switches_[static_cast<std::size_t>(index)]; }
  // The swatch of a role (0 root, 1 bass, 2 dot) and brightness.
  Gtk::Button& swatch(int role, settings::Brightness brightness);
  Gtk::Button& resetButton() { return reset_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void refresh();
  settings::PreferencesNotifier& prefs_;
  std::array<Gtk::Switch, 5> switches_;
  std::array<Gtk::Button, 6> swatches_;  // root, bass, dot; light then dark
  Gtk::Button reset_;
  Gtk::Box area_, table_;
  ChordDiagramPreview preview_;
  bool beside_ = true;
  bool updating_ = false;
  sigc::connection watch_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::chords
