// The chords tab's piano voicings.
#include "chords/ui/training/piano_voicing_panel.h"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "audio/sound_font.h"
#include "chordpro/music/notes.h"
#include "chords/piano_voicings.h"
#include "chords/ui/diagram_views.h"
#include "l10n/messages/conflicts.h"
#include "l10n/messages/editor_menus.h"
#include "widgets/ui/accessibility.h"
#include "widgets/ui/catalog.h"
#include "widgets/ui/theme_service.h"

namespace qzv::chords {

// Builds one column per voicing of a chord: a painted keyboard with a play button and the
// voicing's kind below it. The constructor asks for the voicings once, so another chord or bass
// needs a new panel. It fills the list of play buttons first and then watches the shared preview
// player, whose state changes run through refreshAudio to show or hide those buttons. The watch
// captures the panel, so the destructor disconnects it before the list of buttons goes.
PianoVoicingPanel::PianoVoicingPanel(const ChordRecord& chord, double scale, const std::optional<std::string>& bass,
                                     bool rootAndBassColours) {
  const auto catalog = widgets::catalogOf(*this);
  const l10n::ConflictsMessages kinds(*catalog);
  const std::string playText(l10n::EditorMenusMessages(*catalog).playThisVoicing());
  set_selection_mode(Gtk::SELECTION_NONE);
  set_row_spacing(16);
  set_column_spacing(16);
  set_homogeneous(false);
  const auto voicings = pianoChordVoicings(chord, bass);
  count_ = static_cast<int>(voicings.size());
  const int width = static_cast<int>(220 * scale);
  const int root = chordpro::pitchClassOfNoteName(chord.root);
  for (const PianoVoicing& v : voicings) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    column->set_size_request(width, -1);
    PianoDiagramPainter painter;
    painter.notes = v.notes;
    // The painter needs some pitch class, so a negative result for the root name falls back to 0.
    painter.rootPitchClass = root < 0 ? 0 : root;
    painter.colorScheme = widgets::themeOf(*this).scheme;
    painter.markRootAndBass = rootAndBassColours;
    auto* keys = Gtk::make_managed<PianoDiagramView>(painter);
    // Integer division sets the height: at scale 1 the keyboard is 220 wide and 73 high.
    keys->set_size_request(width, width / 3);
    std::string kind;
    switch (v.kind) {
      case PianoVoicingKind::root: kind = std::string(kinds.voicingRoot()); break;
      case PianoVoicingKind::shell: kind = std::string(kinds.voicingShell()); break;
      case PianoVoicingKind::drop2: kind = std::string(kinds.voicingDrop2()); break;
    }
    widgets::setAccessible(*keys, kind, ATK_ROLE_IMAGE);
    column->pack_start(*keys, Gtk::PACK_SHRINK);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    row->set_halign(Gtk::ALIGN_CENTER);
    auto* play = Gtk::make_managed<Gtk::Button>();
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("audio-volume-high-symbolic", Gtk::ICON_SIZE_BUTTON);
    play->set_image(*icon);
    play->set_relief(Gtk::RELIEF_NONE);
    play->set_tooltip_text(playText);
    widgets::setAccessible(*play, playText + ": " + kind);
    // The notes are copied into the handler because the vector of voicings ends with the
    // constructor.
    play->signal_clicked().connect([notes = v.notes] {
      core::spawn(audio::chordPreviewPlayer().playPianoVoicing(notes), "play piano voicing");
    });
    row->pack_start(*play, Gtk::PACK_SHRINK);
    row->pack_start(*Gtk::make_managed<Gtk::Label>(kind), Gtk::PACK_SHRINK);
    column->pack_start(*row, Gtk::PACK_SHRINK);
    add(*column);
    playButtons_.push_back(play);
  }
  watch_ = audio::chordPreviewPlayer().watch([this](const audio::SoundFontSynthState&) { refreshAudio(); });
  show_all_children();
  refreshAudio();
}

PianoVoicingPanel::~PianoVoicingPanel() { watch_.disconnect(); }

// After a chord sound failed the buttons go; the keyboards and labels stay.
void PianoVoicingPanel::refreshAudio() {
  const bool available = audio::chordPreviewPlayer().state().available;
  for (Gtk::Button* b : playButtons_) {
    b->set_visible(available);
    // Hiding alone would not last: a later show_all on an enclosing widget would bring the buttons
    // back. The flag is lifted again when audio is available.
    b->set_no_show_all(!available);
  }
}

}  // namespace qzv::chords
