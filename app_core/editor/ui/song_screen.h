// The song screen: the one screen of the song on screen, in the centre column of the home screen.
// Its view half shows the song as a drawn sheet (the song view), keeps the sheet and the playback
// transport in step and reacts to theater mode; its edit half turns it into the ChordPro source
// editor. Members are grouped by half.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "core/lifetime.h"
#include "song_view/ui/song_sheet_view.h"

namespace qzv::editor {

// The text the sheet shows: the text moved by the view's transposition steps, remembered for one
// text and one step count.
class TransposedTextMemo {
 public:
  std::optional<std::string> get(const std::optional<std::string>& text, int steps);

 private:
  std::optional<std::string> text_;
  int steps_ = 0;
  std::optional<std::string> result_;
};

class SongScreen : public Gtk::Box {
 public:
  SongScreen();
  ~SongScreen() override;

  // --- View half ---------------------------------------------------------------------------
  song_view::SongSheetView& sheetView() { return sheet_; }
  // The text the sheet shows now (transposed for display); none without a song.
  const std::optional<std::string>& shownText() const { return shownText_; }

 private:
  // --- View half ---------------------------------------------------------------------------
  void build();

  Gtk::Overlay content_;
  song_view::SongSheetView sheet_;
  TransposedTextMemo transposed_;
  std::optional<std::string> shownText_;
  std::vector<sigc::connection> viewWatches_;

  // --- Edit half ---------------------------------------------------------------------------

  // Last, so that chains end before the members they use.
  core::Lifetime lifetime_;
};

}  // namespace qzv::editor
