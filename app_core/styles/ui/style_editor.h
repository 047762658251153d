// The style editor: the small floating panel that edits the look of song text (font family, size,
// bold, italic, colour, line height), anchored to the control that opened it. Every change goes
// to the opener at once; reset returns to the values it opened with. In settings mode it edits
// every text style of a song's display settings through one merged style, within a scope.
//
// Also the font family picker, the editor's font row: a search field, the button that opens the
// font browser, and the list of the font choices, each name drawn in its own face.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scale.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/togglebutton.h>

#include <sigc++/connection.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "core/lifetime.h"
#include "core/task.h"
#include "settings/stored_settings.h"
#include "styles/style_edit.h"
#include "styles/ui/color_swatch.h"

namespace qzv::styles {

class FontFamilyPicker : public Gtk::Box {
 public:
  using Select = std::function<void(const settings::PdfFontChoice&)>;
  FontFamilyPicker(bool monospaceOnly, Select onSelect, std::function<void()> onManager);
  ~FontFamilyPicker() override;

  // The family of the edited style (none: the default family).
  void setFamily(const std::optional<std::string>& family);
  Gtk::Entry& searchField() { return search_; }
  Gtk::Button& managerButton() { return manager_; }
  // The families listed now, in order ("" for the system default).
  std::vector<std::string> shownFamilies() const;
  std::string selectedFamily() const { return selected_; }
  // What a tap on the row of `family` does; false when it is not listed.
  bool choose(const std::string& family);

 private:
  void rebuild();
  bool monospaceOnly_;
  Select onSelect_;
  std::optional<std::string> family_;
  std::string selected_;
  std::vector<settings::PdfFontChoice> shown_;
  Gtk::Box top_;
  Gtk::Entry search_;
  Gtk::Button manager_;
  Gtk::ScrolledWindow scroller_;
  Gtk::ListBox list_;
  Gtk::Label empty_;
  sigc::connection choices_;
};

struct StyleEditorOptions {
  bool monospaceOnly = false;
  std::string title;
  // Single-style mode: the style edited and where every change goes.
  chordpro::SongTextStyle style;
  std::function<void(const chordpro::SongTextStyle&)> onStyle;
  // Settings mode: every text style of these settings, changed through their merged style.
  bool settingsMode = false;
  std::optional<chordpro::DisplaySettings> settings;
  std::function<void(const chordpro::DisplaySettings&)> onSettings;
  bool showColor = true;
  bool showItalic = true;
  bool showLineHeight = true;
};

class StyleEditor : public Gtk::Box {
 public:
  // `close`: closes the panel that holds the editor.
  StyleEditor(StyleEditorOptions options, std::function<void()> close = {});
  ~StyleEditor() override;

  // The one path by which every control changes the style.
  void commit(chordpro::SongTextStyle style);
  // Reads the size field (8 to 80; anything else keeps the size) and commits a changed size.
  void commitFontSizeText();
  void setStyleScope(DisplayStyleScope scope);
  void reset();
  // The colour editor's answer: none changes nothing, alpha 0 clears the colour.
  void applyPickedColor(std::optional<core::Argb> picked);
  // A family the font browser returned.
  void applyBrowsedFamily(const std::optional<std::string>& family);

  const chordpro::SongTextStyle& current() const { return current_; }
  DisplayStyleScope scope() const { return scope_; }
  FontFamilyPicker& fontPicker() { return *picker_; }
  Gtk::Entry& sizeField() { return size_; }
  Gtk::Button& decreaseButton() { return decrease_; }
  Gtk::Button& increaseButton() { return increase_; }
  Gtk::ToggleButton& boldToggle() { return bold_; }
  Gtk::ToggleButton& italicToggle() { return italic_; }
  ColorSwatchButton* colorSwatch() { return swatch_; }
  Gtk::Scale* lineHeightSlider() { return lineHeight_; }
  Gtk::Button& resetButton() { return reset_; }
  Gtk::Button& closeButton() { return close_; }
  Gtk::ToggleButton* scopeChip(DisplayStyleScope scope);

 private:
  void report();
  void redraw();
  void syncFontSizeText();
  core::Task<void> pickColor();
  core::Task<void> browseFonts();

  StyleEditorOptions options_;
  std::function<void()> closePanel_;
  chordpro::SongTextStyle current_;
  chordpro::SongTextStyle initialMerged_;
  DisplayStyleScope scope_ = DisplayStyleScope::allStyles;
  bool updating_ = false;
  Gtk::Button close_, decrease_, increase_, reset_;
  Gtk::Entry size_;
  Gtk::ToggleButton bold_, italic_, allChip_, bodyChip_;
  Gtk::Label percent_;
  FontFamilyPicker* picker_ = nullptr;
  ColorSwatchButton* swatch_ = nullptr;
  Gtk::Scale* lineHeight_ = nullptr;
  sigc::connection choices_;
  core::Lifetime lifetime_;
};

// Shows the editor beside `anchor` in the overlay layer, over a transparent barrier that closes it
// on a tap outside; completes when it closes.
core::Task<void> showStyleEditor(Gtk::Widget& anchor, StyleEditorOptions options);

}  // namespace qzv::styles
