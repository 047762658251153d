// The sticky notes over the main window's centre area: the visible notes of the shown song and of
// the active set list, placed on the area (or, for song notes in the song-sheet pin mode, on the
// scrolling sheet). Outside its cards the layer lets pointer events through (the shell places it as
// a pass-through overlay).
#pragma once

#include <gtkmm/fixed.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/connections.h"
#include "database/library_database.h"
#include "song_view/sticky_notes/ui/sticky_note_view.h"

namespace qzv::core {
class Container;
}

namespace qzv::song_view {

class StickyNoteLayer : public Gtk::Fixed {
 public:
  explicit StickyNoteLayer(core::Container& services);
  ~StickyNoteLayer() override;

  // The owners shown now (none: the layer is empty).
  const std::optional<NoteOwners>& owners() const { return owners_; }
  // The cards in stacking order (bottom first).
  std::vector<StickyNoteView*> cards() const;
  StickyNoteView* card(const std::string& key) const;

 protected:
  // The layer lies over the screen and takes the overlay's size: it asks for none, or a card that
  // reaches past its bottom edge would grow it, and every placement by its height would move the
  // card further down.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;

 private:
  core::Container& services_;
  void refresh();
  void relayout();
  void scheduleRelayout();

  std::optional<NoteOwners> owners_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::SongStickyNote>>> songQuery_;
  std::shared_ptr<database::WatchedQuery<std::vector<database::SetlistStickyNote>>> setlistQuery_;
  sigc::connection songWatch_, setlistWatch_;
  std::map<std::string, std::unique_ptr<StickyNoteView>> cards_;
  std::vector<std::string> order_;
  core::Connections watches_;
  int width_ = 0, height_ = 0;
  bool relayoutQueued_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qzv::song_view
