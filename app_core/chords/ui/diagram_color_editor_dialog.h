// The song's chord diagram colours dialog: the chord name's extra scale, a light and a dark preview,
// the frame and dots-match-lines switches, and the five colours of each theme brightness; saving
// hands the changed display settings to the opener.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/switch.h>

#include <functional>
#include <map>
#include <utility>

#include "chords/diagram_color_editor.h"
#include "chords/ui/voicing_tile.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::chords {

class ChordDiagramColorEditor : public Gtk::Box {
 public:
  ChordDiagramColorEditor(core::Container& services, chordpro::DisplaySettings settings, settings::Brightness appBrightness,
                          std::function<void(chordpro::DisplaySettings)> onSave, std::function<void()> close);
  ~ChordDiagramColorEditor() override;
  DiagramColorEditorState& state() { return state_; }
  // Rebuilds the rows and previews from the state.
  void refresh();
  Gtk::Button& colorRow(DiagramColorKind kind, settings::Brightness variant) { return rows_[{kind, variant}]; }
  Gtk::Switch& frameSwitch() { return frame_; }
  Gtk::Switch& dotsSwitch() { return dots_; }
  Gtk::Scale& nameScale() { return scale_; }
  Gtk::Label& nameScaleValue() { return scaleValue_; }
  Gtk::Button& restoreButton() { return restore_; }
  DiagramStylePreview& preview(settings::Brightness b) { return *previews_[b == settings::Brightness::dark ? 1 : 0]; }
  Gtk::Button& saveButton() { return save_; }
  Gtk::Button& cancelButton() { return cancel_; }

 private:
  void pick(DiagramColorKind kind, settings::Brightness variant);
  DiagramStyle styleFor(settings::Brightness b) const;
  core::Container& services_;
  chordpro::DisplaySettings settings_;
  DiagramColorEditorState state_;
  settings::Brightness app_;
  std::function<void(chordpro::DisplaySettings)> onSave_;
  std::function<void()> close_;
  Gtk::Scale scale_;
  Gtk::Label scaleValue_;
  // The light and the dark sample.
  std::array<DiagramStylePreview*, 2> previews_{};
  Gtk::Switch frame_, dots_;
  std::map<std::pair<DiagramColorKind, settings::Brightness>, Gtk::Button> rows_;
  Gtk::Button restore_, cancel_, save_;
  bool updating_ = false;
  core::Lifetime lifetime_;
};

// The name scale's value text: 100 plus 100 × the scale, rounded, then "%".
std::string nameScalePercent(double scale);

// Opens the dialog over the context's window; returns when it closes.
core::Task<void> showChordDiagramColorEditor(core::Container& services, Gtk::Widget& context,
                                             chordpro::DisplaySettings settings,
                                             std::function<void(chordpro::DisplaySettings)> onSave);

}  // namespace qzv::chords
