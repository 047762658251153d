// One sticky note on the page: a card in the paper colour with the title and the text, edited in
// place after a tap, moved by dragging its body and resized by its corner handle; the lock toggle
// and the settings button sit in its top-right corner. It keeps no position of its own: every
// gesture sends a patch, and the card moves when the stored row comes back.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/layout.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <optional>

#include "core/lifetime.h"
#include "song_view/sticky_notes/note_actions.h"

namespace qzv::song_view {

class StickyNoteView : public Gtk::EventBox {
 public:
  StickyNoteView(StickyNoteRow row, StickyNoteActions actions);
  ~StickyNoteView() override;

  // A new delivery of the stored row: the card follows it; the edited text takes the stored
  // content unless the user is typing.
  void update(StickyNoteRow row);
  // Places the card: `box` in the layer's coordinates, `clip` the part of it that is shown (the
  // sheet's edges cut a pinned note), the area size and the sheet rectangle for the gestures.
  void place(const NoteBox& box, const NoteBox& clip, double areaWidth, double areaHeight,
             const std::optional<StickyNoteRect>& rect);

  const StickyNote& note() const { return note_; }
  const StickyNoteRow& row() const { return row_; }
  bool editing() const { return editing_; }
  const std::string& editedText() const { return editedText_; }
  Gtk::Button& lockButton() { return lock_; }
  Gtk::Button& settingsButton() { return settings_; }
  Gtk::Widget& resizeHandle() { return handle_; }
  Gtk::TextView& editor() { return editor_; }

  // The gestures, in the layer's pixels (also what the pointer handlers call).
  void tap();
  void beginMove();
  void moveTo(double dx, double dy);
  void beginResize();
  void resizeTo(double dx, double dy);
  void endGesture();
  // Leaves in-place editing: the text is stored when it changed; on failure it is kept and the card
  // says so.
  void finishEditing();

 private:
  void rebuild();
  void startEditing();
  bool drawPaper(const Cairo::RefPtr<Cairo::Context>& cr);

  StickyNoteRow row_;
  StickyNote note_;
  StickyNoteActions actions_;
  bool editing_ = false;
  std::string editedText_;
  double areaWidth_ = 0, areaHeight_ = 0;
  std::optional<StickyNoteRect> rect_;
  NoteDragStart start_;
  enum class Gesture { none, pending, move, resize } gesture_ = Gesture::none;
  double pressX_ = 0, pressY_ = 0;

  // Clips the card to the shown part (a pinned note cut at the sheet's edges).
  Gtk::Layout clip_;
  Gtk::Overlay card_;
  Gtk::EventBox body_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label title_, content_, error_;
  Gtk::TextView editor_;
  Gtk::Box corner_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Button lock_, settings_;
  Gtk::EventBox handle_;
  Glib::RefPtr<Gtk::GestureDrag> bodyDrag_, handleDrag_;
  core::Lifetime lifetime_;
};

}  // namespace qzv::song_view
