// The training screens' shared state.
#include "chords/ui/training/training_state.h"

#include "audio/sound_font.h"
#include "core/container.h"
#include "settings/chord_selection.h"

namespace qzv::chords {

// Takes the chord selection from the container and joins both members to their surroundings by
// callbacks: the builder passes notes to the shared chord sound, and the quiz asks for the
// instrument and tuning.
std::shared_ptr<TrainingState> TrainingState::create(core::Container& container) {
  return std::make_shared<TrainingState>(container.get<settings::ChordSelectionNotifier>());
}

TrainingState::TrainingState(settings::ChordSelectionNotifier& selection)
    : builder_([](std::vector<int> notes) { soundTrainingChord(std::move(notes)); }),
      quiz_([&selection] {
        // Read at each call, so a later selection is seen; the notifier is held by reference and
        // must outlive this object.
        const auto& s = selection.state();
        return std::pair{s.instrument, s.tuningId};
      }) {}

void soundTrainingChord(std::vector<int> notes) {
  if (notes.empty()) return;
  core::spawn(audio::chordPreviewPlayer().playMidiNotes(std::move(notes)), "training chord");
}

}  // namespace qzv::chords
