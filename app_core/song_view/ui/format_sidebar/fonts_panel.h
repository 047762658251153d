// The fonts section of the format sidebar: the font of all sections at once, then one row per
// element of the song (title … custom block, and one per custom block the song uses), each with
// a preview of its text style that opens the style editor and a size field.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/spinbutton.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chordpro/records/display_settings.h"
#include "core/connections.h"
#include "core/container.h"
#include "core/lifetime.h"
#include "widgets/ui/fitting_label.h"

namespace qzv::song_view {

// Whether a style's family can be drawn: none or empty, a family of the font choices, or one the
// downloaded font store has registered.
bool fontFamilyAvailable(core::Container& services, const std::optional<std::string>& family);

// "Aa" in the style's own family, weight and slant; a named family that is not available shows a
// warning triangle, an orange border and a tooltip naming it.
class FontPreviewButton : public Gtk::Button {
 public:
  FontPreviewButton(core::Container& services, chordpro::SongTextStyle style);
  void setStyle(chordpro::SongTextStyle style);
  const chordpro::SongTextStyle& style() const { return style_; }
  bool familyMissing() const { return missing_; }
  // The width the row layout reserves for the button.
  int previewWidth() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;

 private:
  void describe();
  core::Container& services_;
  chordpro::SongTextStyle style_;
  bool missing_ = false;
};

class FontsPanel : public Gtk::Box {
 public:
  using Current = std::function<chordpro::DisplaySettings()>;
  using Save = std::function<void(const chordpro::DisplaySettings&)>;
  // `songText`: the text of the song on screen (for its custom blocks).
  FontsPanel(core::Container& services, Current current, Save save, std::function<std::string()> songText);
  ~FontsPanel() override;

  void refresh();
  // The row ids: "all", "title", "metadata", "keyCapo", "chordSymbol", "sectionLabel", "verse",
  // "chorus", "preChorus", "bridge", "intro", "outro", "lyrics", "tab", "comment", "customBlock",
  // then "custom:<name>".
  std::vector<std::string> rowIds() const;
  FontPreviewButton* previewButton(const std::string& row);
  Gtk::SpinButton* sizeField(const std::string& row);
  Gtk::SpinButton* lineHeightField(const std::string& row);
  // Whether a row's label stands on a line of its own above its controls.
  bool labelAbove(const std::string& row) const;
  // A new style for a row (what its size field and its style editor report).
  void changeStyle(const std::string& row, const chordpro::SongTextStyle& style);
  // The style a row edits now.
  chordpro::SongTextStyle styleOf(const std::string& row) const;

 private:
  struct Row {
    std::string id;
    Gtk::Box* line = nullptr;
    FontPreviewButton* preview = nullptr;
    Gtk::SpinButton* size = nullptr;
    Gtk::SpinButton* lineHeight = nullptr;
  };
  void build();
  void addRow(const std::string& id, const std::string& label);
  void openEditor(const std::string& row, const std::string& title);

  core::Container& services_;
  Current current_;
  Save save_;
  std::function<std::string()> songText_;
  std::vector<Row> rows_;
  std::vector<std::string> customNames_;
  bool inlineLineHeight_ = false;
  bool updating_ = false;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::song_view
