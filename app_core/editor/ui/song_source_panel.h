// The song's code panel: the compact ChordPro source editor of one song inside the set-list book
// print screen: the song's title and a done (apply) button, page-break and column-break buttons
// that insert at the caret, a monospaced text field and a help line. Apply saves a changed text
// through the one song save (with the text as loaded as its base, so a newer stored text is merged,
// never overwritten) and then tells the screen. A panel that goes with text not applied saves it in
// the background (kept as a copy of the song when the stored text changed meanwhile).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/frame.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>
#include <gtkmm/textview.h>

#include <functional>
#include <optional>
#include <string>

#include "core/container.h"
#include "core/lifetime.h"
#include "core/task.h"

namespace qzv::editor {

// The text with `directive` on a line of its own at a..b (a line break before it when the caret
// is not at a line start), and the caret after it.
struct BreakInsertion {
  std::string text;
  std::size_t caret = 0;
};
BreakInsertion insertBreakDirective(const std::string& text, std::size_t a, std::size_t b, std::string_view directive);

class SongSourcePanel : public Gtk::Frame {
 public:
  SongSourcePanel(core::Container& services, std::string songId, std::string title, std::function<void()> onDone);
  ~SongSourcePanel() override;

  bool loading() const { return loading_; }
  bool saving() const { return saving_; }
  std::string text() const;
  void setText(const std::string& text);
  void insertBreak(std::string_view directive);
  // Saves when changed; false when the save failed or met a newer text it could not merge (the
  // failure is shown in the panel and the text stays for another try).
  core::Task<bool> save();
  // The done button: save (nothing when the text is as last applied), then the done action when
  // the save went through.
  core::Task<void> applyCodePanelText();
  std::string failureText() const { return failure_.get_text(); }
  Gtk::Button& doneButton() { return done_; }

 private:
  core::Task<void> load();

  core::Container& services_;
  std::string songId_;
  std::function<void()> onDone_;
  bool loading_ = true;
  bool saving_ = false;
  std::string lastSavedText_;
  // The field's text as the buffer last told it (read when the panel goes).
  std::string currentText_;
  Gtk::Box column_, header_, breaks_;
  Gtk::Label title_, help_, failure_;
  Gtk::Spinner spinner_;
  Gtk::Button done_, pageBreak_, columnBreak_;
  Gtk::Stack body_;
  Gtk::Spinner loadingSpinner_;
  Gtk::ScrolledWindow scroller_;
  Gtk::TextView view_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::editor
