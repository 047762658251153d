// The dialog of one sticky note: title and text with their styles, the paper colour, copy and
// paste of a note's look and texts, duplicate, delete and done. Styles, paper and pastes are stored
// at once; the texts when Done or Duplicate is pressed (a failed write keeps the dialog open with
// the texts and says so).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/textview.h>
#include <gtkmm/togglebutton.h>

#include <functional>
#include <memory>
#include <vector>

#include "chordpro/records/text_style.h"
#include "core/lifetime.h"
#include "song_view/sticky_notes/note_actions.h"

namespace qzv::widgets {
class OverlayLayer;
}

namespace qzv::song_view {

// A square "Aa" button in the style's look; pressing it opens the style popover (font, size, bold,
// italic, colour) whose every change comes back through `changed`.
class StickyNoteStyleButton : public Gtk::Button {
 public:
  StickyNoteStyleButton(std::string label, std::function<void(const chordpro::SongTextStyle&)> changed);
  void setStyle(const chordpro::SongTextStyle& style);
  const chordpro::SongTextStyle& style() const { return style_; }

 private:
  // The shared text-style editor beside the button, without its line-height slider.
  void openStyleEditor();
  chordpro::SongTextStyle style_;
  std::string label_;
  std::function<void(const chordpro::SongTextStyle&)> changed_;
  Gtk::Label face_;
  core::Lifetime lifetime_;
};

// A text field in a style beside its style button.
class StickyNoteTextRow : public Gtk::Box {
 public:
  StickyNoteTextRow(std::string text, std::string hint, std::string label, int minLines, int maxLines,
                    std::function<void(const chordpro::SongTextStyle&)> styleChanged);
  std::string text() const;
  void setText(const std::string& text);
  void setStyle(const chordpro::SongTextStyle& style);
  Gtk::TextView& field() { return field_; }
  StickyNoteStyleButton& styleButton() { return button_; }

 private:
  Gtk::TextView field_;
  StickyNoteStyleButton button_;
};

class StickyNoteDialog : public Gtk::Dialog {
 public:
  StickyNoteDialog(StickyNoteRow row, StickyNoteActions actions);
  ~StickyNoteDialog() override;

  StickyNoteTextRow& titleRow() { return *titleRow_; }
  StickyNoteTextRow& contentRow() { return *contentRow_; }
  std::vector<Gtk::ToggleButton*>& swatches() { return swatches_; }
  Gtk::Button& copyButton() { return copy_; }
  Gtk::Button& pasteButton() { return paste_; }
  Gtk::Button& duplicateButton() { return duplicate_; }
  Gtk::Button& deleteButton() { return delete_; }
  Gtk::Button& doneButton() { return done_; }
  std::uint32_t paperColor() const { return paper_; }
  bool failureShown() const { return error_.get_visible(); }

  void pressCopy();
  void pressPaste();
  void pressSwatch(std::uint32_t color);
  core::Task<void> pressDone();
  core::Task<void> pressDuplicate();
  void pressDelete();

 private:
  void titleStyleChanged(const chordpro::SongTextStyle& s);
  void contentStyleChanged(const chordpro::SongTextStyle& s);
  void showPaper();
  void send(StickyNotePatch patch);
  void close(bool deleted);
  // Saves the texts; false (and the failure shown) when one was not stored.
  core::Task<bool> saveTexts();

  StickyNoteRow row_;
  StickyNote opened_;
  StickyNoteActions actions_;
  chordpro::SongTextStyle titleStyle_, contentStyle_;
  std::uint32_t paper_;
  std::unique_ptr<widgets::OverlayLayer> layer_;  // over the content: holds the text-style editor
  std::unique_ptr<StickyNoteTextRow> titleRow_, contentRow_;
  Gtk::FlowBox palette_;
  std::vector<Gtk::ToggleButton*> swatches_;
  Gtk::Button copy_, paste_, duplicate_, delete_, done_;
  Gtk::Label error_;
  bool closed_ = false;
  bool showingPaper_ = false;
  core::Lifetime lifetime_;
};

// Shows the modal dialog for the note over `context`'s navigator and completes when it closes.
core::Task<void> showStickyNoteDialog(Gtk::Widget* context, StickyNoteRow row, StickyNoteActions actions);

}  // namespace qzv::song_view
