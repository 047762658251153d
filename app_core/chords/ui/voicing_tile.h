// One playable chord shape as a tile: the chord's name, its fretted or piano diagram, and a row of
// actions under it (play, favourite, copy, and edit and delete for the user's own shapes).
#pragma once

#include "chordpro/records/text_style.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "chords/chord_records.h"
#include "core/color.h"
#include "core/connections.h"
#include "core/container.h"
#include "l10n/app_localizations.h"
#include "core/lifetime.h"
#include "settings/color_theme.h"
#include "settings/dynamic_color.h"

namespace qzv::audio::ui {
class SoundFontProgressView;
}

namespace qzv::chords {

class FretboardDiagramView;
class PianoDiagramView;

struct VoicingTileInputs {
  ChordVoicing voicing;
  std::string chordName;
  bool selected = false;
  bool actionRow = true;
  // Whether the action row offers to hear the shape (the chord library's tiles do; the song's
  // sidebar diagrams carry only the star).
  bool playButton = true;
  double scale = 1.0;
  std::optional<std::vector<int>> openStringNotes;  // overrides the voicing's tuning
  int capo = 0;
  bool showFrame = true;
  bool coloured = true;
  bool rootAndBassColours = true;
  double nameSizeFactor = 0;
  std::function<void()> onFavourite, onCopy, onEdit, onDelete;
  // A tap and a double tap of the tile (a double tap follows its first tap).
  std::function<void()> onTap, onDoubleTap;
  // Colour overrides of the diagram and the tile's fill (none: the theme's), dots in the line
  // colour, and the theme to draw with (none: the widget's; a preview of the other brightness).
  std::optional<core::Argb> lineColor, backgroundColor, dotColor, rootColor, bassColor, nameColor;
  bool dotsMatchLines = false;
  std::optional<settings::ColorScheme> scheme;
  // The name's style (family, size, bold, italic, colour); none: bold in the theme's text colour at
  // 14. `nameColor` wins over its colour.
  std::optional<chordpro::SongTextStyle> nameStyle;
};

// Sizes of a tile at scale s: fretted 140 × s wide with a 130 × s diagram, piano 210 × s and 52 × s.
struct VoicingTileSize {
  double width = 0;
  double diagramHeight = 0;
  double nameFontSize = 0;
};
VoicingTileSize voicingTileSize(bool piano, double scale, double nameSizeFactor, std::optional<double> styleSize = {});
// The size a tile of `size` at scale s asks for its diagram: the tile's width less its sides (2 × s,
// 1 to 4 each), by the diagram's height.
std::pair<int, int> voicingTileDiagramSize(const VoicingTileSize& size, double scale);

class VoicingTile : public Gtk::EventBox {
 public:
  VoicingTile(core::Container& services, VoicingTileInputs inputs);
  ~VoicingTile() override;
  const VoicingTileInputs& inputs() const { return inputs_; }
  // Draws the tile as selected or not (the only input that changes without a new tile).
  void setSelected(bool selected);
  // The action buttons shown, in their order (for the tests).
  std::vector<Gtk::Button*> actionButtons() const { return actions_; }
  Gtk::Button* playButton() const { return play_; }
  audio::ui::SoundFontProgressView* downloadProgressView() const { return progress_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;

 private:
  Gtk::Button* addAction(const char* icon, const std::string& tooltip, std::function<void()> action);
  // The play button, shown while the preview sound is available.
  void addPlayButton(std::shared_ptr<const l10n::AppLocalizations> catalog);
  core::Container& services_;
  VoicingTileInputs inputs_;
  Gtk::Box column_;
  Gtk::Label name_;
  Gtk::Box actionRow_;
  std::vector<Gtk::Button*> actions_;
  Gtk::Button* play_ = nullptr;
  // The ring of the sound font's download, next to the play button.
  audio::ui::SoundFontProgressView* progress_ = nullptr;
  core::Connections watches_;
  core::Lifetime lifetime_;
};

// A sample of the chord diagram style on a card of one theme brightness: the first voicing of C on
// the instrument and tuning (a progress indicator until it is known), drawn as a tile with the
// colours being edited, and a caption under the card. The diagram colour editor shows one per
// brightness.
struct DiagramStyle {
  std::optional<core::Argb> lineColor, backgroundColor, dotColor, rootColor, bassColor, nameColor;
  bool dotsMatchLines = false;
  bool showFrame = true;
  double nameSizeFactor = 0;
  std::optional<chordpro::SongTextStyle> nameStyle;
};
class DiagramStylePreview : public Gtk::Box {
 public:
  DiagramStylePreview(core::Container& services, settings::Brightness brightness, std::string caption, std::string instrument,
                      std::string tuningId, DiagramStyle style);
  // Redraws the sample with other colours.
  void setStyle(DiagramStyle style);
  // The sample tile; none while the voicing is looked up.
  VoicingTile* tile() { return tile_; }

 private:
  void rebuild();
  core::Container& services_;
  settings::Brightness brightness_;
  settings::ColorScheme scheme_;
  std::string instrument_, tuningId_;
  DiagramStyle style_;
  std::optional<ChordVoicing> voicing_;
  Gtk::Box card_;
  Gtk::Label caption_;
  VoicingTile* tile_ = nullptr;
  core::Lifetime lifetime_;
};

}  // namespace qzv::chords
