// The chords tab's diagram area.
#include "chords/ui/chords_tab_diagram_panel.h"

#include "chordpro/music/chord_name.h"
#include "chordpro/music/chord_theory.h"
#include "chords/chord_screen_rules.h"
#include "chords/chord_shape_filter.h"
#include "chords/custom_fingerings.h"
#include "chords/favourite_toggles.h"
#include "chords/voicing_providers.h"
#include "chords/ui/training/piano_voicing_panel.h"
#include "chords/ui/voicing_tile.h"
#include "chords/ui/chord_library_screen.h"
#include "core/container.h"
#include "library/current_song.h"
#include "database/library_database.h"
#include "l10n/messages/chord_editor.h"
#include "settings/chord_selection.h"
#include "settings/preferences_notifier.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/container_children.h"

namespace qzv::chords {

// Fills a flow box with tiles for the selected chord and rebuilds it whole when something it
// depends on changes. The constructor subscribes to the live voicing list, the chord selection,
// the shape filter, the preferences and the current song; their callbacks lead to rebuild, which
// reads the current states afresh instead of using the value it was notified with. Tile actions
// run as tasks on lifetime_ and don't touch the grid themselves. The piano takes its own branch,
// with one keyboard panel in place of the tiles.
ChordsTabDiagramPanel::ChordsTabDiagramPanel(core::Container& services, OpenShapeEditor openEditor)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), services_(services), openEditor_(std::move(openEditor)) {
  auto& c = services_;
  auto& selection = c.get<settings::ChordSelectionNotifier>();
  stream_ = c.get<ChordLiveQueries>().chordTabVoicings(selection);
  flow_.set_selection_mode(Gtk::SELECTION_NONE);
  flow_.set_homogeneous(false);
  flow_.set_column_spacing(10);
  flow_.set_row_spacing(10);
  flow_.set_valign(Gtk::ALIGN_START);
  flow_.set_max_children_per_line(64);
  spinner_.set_halign(Gtk::ALIGN_CENTER);
  message_.set_halign(Gtk::ALIGN_CENTER);
  message_.set_line_wrap(true);
  message_.get_style_context()->add_class("qzv-muted");
  pack_start(spinner_, Gtk::PACK_SHRINK);
  pack_start(message_, Gtk::PACK_SHRINK);
  pack_start(flow_, Gtk::PACK_SHRINK);
  watches_.push_back(stream_->notifier().watch([this](const LiveVoicingList::Result&) { rebuild(); }));
  watches_.push_back(selection.watch([this](const settings::ChordSelection&) { rebuild(); }));
  watches_.push_back(c.get<FingeringFilterNotifier>().watch([this](const ChordShapeFilter&) { rebuild(); }));
  watches_.push_back(c.get<settings::PreferencesNotifier>().watch([this](const settings::AppPreferences&) { rebuild(); }));
  // The song on screen counts only through its capo: the list computes its shapes for it while
  // the diagrams follow the song.
  stream_->setSongCapo(selectedSongCapo(c));
  // The stream gets the new capo first. The tiles are then rebuilt here just when the capo they
  // show differs from shownCapo_, so going from one song to another with the same shown capo costs
  // no rebuild.
  watches_.push_back(c.get<library::CurrentSong>().watch([this](const std::optional<library::Song>&) {
    stream_->setSongCapo(selectedSongCapo(services_));
    if (shownChordDiagramCapo(services_) != shownCapo_) rebuild();
  }));
  show_all_children();
  // This has to follow show_all_children, because rebuild hides the spinner and the message as
  // needed and the call above would show them again.
  rebuild();
}

ChordsTabDiagramPanel::~ChordsTabDiagramPanel() {
}

// The flow box wraps what is added to it in a FlowBoxChild, so the tile is looked up one level
// down. The piano's panel fails the second cast, which makes the result empty for that instrument.
std::vector<VoicingTile*> ChordsTabDiagramPanel::tiles() const {
  std::vector<VoicingTile*> out;
  for (auto* child : const_cast<Gtk::FlowBox&>(flow_).get_children()) {
    if (auto* box = dynamic_cast<Gtk::FlowBoxChild*>(child)) {
      if (auto* tile = dynamic_cast<VoicingTile*>(box->get_child())) out.push_back(tile);
    }
  }
  return out;
}

void ChordsTabDiagramPanel::rebuild() {
  auto& c = services_;
  const auto& selection = c.get<settings::ChordSelectionNotifier>().state();
  const auto& prefs = c.get<settings::PreferencesNotifier>().state();
  const ChordShapeFilter& filter = c.get<FingeringFilterNotifier>().state();
  const auto catalog = widgets::catalogOf(*this);
  // The old tiles go before the loading check, so shapes of the previous chord don't stay on
  // screen beside the spinner.
  widgets::deleteChildren(flow_);
  const auto& list = stream_->notifier().state();
  // No value means the list is still loading. A loaded list without entries is a value, and ends
  // at the message below instead.
  spinner_.set_visible(!list.has_value());
  spinner_.property_active() = !list.has_value();
  message_.set_visible(false);
  if (!list) return;

  const std::string chordName = selectedChordName(selection.root, selection.quality, selection.bassNote);
  const bool piano = selection.instrument == ChordInstrument::piano;
  const int capo = shownChordDiagramCapo(c);
  shownCapo_ = capo;
  const double scale = clampedChordGridScale(prefs, selection.instrument);
  if (piano) {
    // The piano shows the chord's voicings on keyboards; the shape list is not used.
    if (const auto chord = chordpro::normalizeChordQuality(chordName)) {
      // The record is put together here from the normalized name; root "A" with quality "min7"
      // gets the id "A_min7". The bass note goes to the panel separately.
      const ChordRecord record{chord->root + "_" + chord->quality, chord->root, chord->quality,
                               chordpro::chordNoteNames(chord->root, chord->quality)};
      auto* panel = Gtk::make_managed<PianoVoicingPanel>(record, scale, selection.bassNote,
                                                         prefs.chordTabShowRootBassDiagramColors);
      panel->set_border_width(16);
      flow_.add(*panel);
    }
    flow_.show_all();
    return;
  }
  int shown = 0;
  for (const ChordVoicing& v : *list) {
    // The basic level is tested apart from passes(), and a shape needs to get through both to have
    // a tile.
    if (!piano && filter.basicLevel && !isEasyVoicing(v)) continue;
    if (!filter.passes(v)) continue;
    VoicingTileInputs in;
    in.voicing = v;
    in.chordName = chordName;
    in.scale = scale;
    in.capo = piano ? 0 : capo;
    in.showFrame = prefs.chordDiagramShowFrame;
    in.rootAndBassColours = prefs.chordTabShowRootBassDiagramColors;
    auto& db = c.get<database::LibraryDatabase>();
    // The shape is captured by value, since the tile keeps this callback after the loop's
    // reference into the list has ended.
    in.onFavourite = [this, &db, v] {
      lifetime_.spawn(toggleFingeringFavorite(ChordsDao(db), v),
                      "toggle fingering favourite");
    };
    if (v.isUserCreated) {
      in.onDelete = [this, &db, id = v.id] {
        // The lambda captures nothing and takes the id as a by-value parameter, so the id lives in
        // the coroutine's own frame. A captured id would be lost once the tile and its callback
        // are deleted while the task is suspended.
        lifetime_.spawn(
            [](database::LibraryDatabase& db, std::string id) -> core::Task<void> {
              co_await deleteCustomFingering(ChordsDao(db), id);
            }(db, id),
            "delete custom fingering");
      };
    }
    // Without an editor callback, which is the constructor's default, tiles offer neither copy nor
    // edit. The panel is passed as the context because a rebuild may delete the tile while the
    // editor is open.
    if (openEditor_ && !piano) {
      in.onCopy = [this, v] { lifetime_.spawn(openEditor_(*this, v, false), "copy a chord shape"); };
      if (v.isUserCreated) {
        in.onEdit = [this, v] { lifetime_.spawn(openEditor_(*this, v, true), "edit a chord shape"); };
      }
    }
    auto* tile = Gtk::make_managed<VoicingTile>(c, std::move(in));
    flow_.add(*tile);
    ++shown;
  }
  if (shown == 0) {
    message_.set_text(std::string(l10n::ChordEditorMessages(*catalog).noShapesMatchFilters()));
    message_.set_visible(true);
  }
  flow_.show_all();
}

}  // namespace qzv::chords
