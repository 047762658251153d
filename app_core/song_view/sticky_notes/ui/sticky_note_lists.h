// The lists of sticky notes: a song's notes in the format sidebar, a set list's own notes under its
// details, and the compact strip of an entry's notes in each entry row. Every list follows its
// live query and shows hidden notes too, so that they can be shown again.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/container.h"
#include "core/lifetime.h"
#include "database/library_database.h"
#include "song_view/sticky_notes/note_actions.h"

namespace qzv::setlists {
class SetlistController;
class SetlistStickyNotes;
}

namespace qzv::song_view {

// One line of a list: the show/hide toggle, the paper swatch, the title (or the text, or the
// empty-note placeholder) and the edit button. A hidden note's row is dimmed.
class StickyNoteRowView : public Gtk::Box {
 public:
  StickyNoteRowView(StickyNoteRow row, StickyNoteActions actions);
  Gtk::Button& visibilityButton() { return eye_; }
  Gtk::Button& editButton() { return edit_; }
  const Gtk::Label& label() const { return label_; }

 private:
  StickyNoteRow row_;
  StickyNote note_;
  StickyNoteActions actions_;
  Gtk::Button eye_, edit_;
  Gtk::DrawingArea swatch_;
  Gtk::Label label_;
  core::Lifetime lifetime_;
};

// A small round dot in a note's paper colour that opens its dialog.
class StickyNoteDot : public Gtk::Button {
 public:
  StickyNoteDot(std::uint32_t color, const std::string& tooltip);

 private:
  std::uint32_t color_;
};

// A song's notes: the add button, then one row per note.
class SongStickyNotesPanel : public Gtk::Box {
 public:
  SongStickyNotesPanel(core::Container& services, std::string songId);
  ~SongStickyNotesPanel() override;
  Gtk::Button& addButton() { return add_; }
  const std::vector<StickyNoteRowView*>& rows() const { return rows_; }

 private:
  void rebuild();
  database::LibraryDatabase& database_;
  std::string songId_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::SongStickyNote>>> query_;
  sigc::connection watch_;
  Gtk::Button add_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
  std::vector<StickyNoteRowView*> rows_;
  core::Lifetime lifetime_;
};

// A set list's own notes (those of no entry): a header with the add button, then the rows.
class SetlistStickyNotesPanel : public Gtk::Box {
 public:
  SetlistStickyNotesPanel(core::Container& services, std::string setlistId);
  ~SetlistStickyNotesPanel() override;
  Gtk::Button& addButton() { return add_; }
  const std::vector<StickyNoteRowView*>& rows() const { return rows_; }

 private:
  void rebuild();
  database::LibraryDatabase& database_;
  setlists::SetlistController& setlists_;
  std::string setlistId_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::SetlistStickyNote>>> query_;
  sigc::connection watch_;
  Gtk::Label title_;
  Gtk::Button add_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
  std::vector<StickyNoteRowView*> rows_;
  core::Lifetime lifetime_;
};

// An entry's notes in one line: the label with the count, the add button and one dot per note.
class SetlistEntryStickyNotes : public Gtk::Box {
 public:
  SetlistEntryStickyNotes(core::Container& services, std::string setlistId, std::string entryId);
  ~SetlistEntryStickyNotes() override;
  Gtk::Button& addButton() { return add_; }
  const Gtk::Label& label() const { return label_; }
  int dotCount() const { return static_cast<int>(dots_.size()); }

 private:
  void rebuild();
  database::LibraryDatabase& database_;
  setlists::SetlistController& setlists_;
  std::string setlistId_, entryId_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::SetlistStickyNote>>> query_;
  sigc::connection watch_;
  Gtk::Label label_;
  Gtk::Button add_;
  Gtk::Box dotsBox_{Gtk::ORIENTATION_HORIZONTAL};
  std::vector<StickyNoteDot*> dots_;
  core::Lifetime lifetime_;
};

// The set list's screen's sticky notes: the panels above (registered by the composition root).
std::shared_ptr<setlists::SetlistStickyNotes> setlistStickyNotesPart();

}  // namespace qzv::song_view
