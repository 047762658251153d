// The training screens' shared state: the one progression builder and the one flashcards
// controller of the process (memory only), and the chord sound both use.
#pragma once

#include <memory>
#include <vector>

#include "chords/training/chord_quiz.h"
#include "chords/training/progression_builder.h"

namespace qzv::core {
class Container;
}
namespace qzv::settings {
class ChordSelectionNotifier;
}

namespace qzv::chords {

class TrainingState {
 public:
  static std::shared_ptr<TrainingState> create(core::Container& container);
  explicit TrainingState(settings::ChordSelectionNotifier& selection);

  ProgressionBuilderNotifier& builder() { return builder_; }
  ChordQuizController& quiz() { return quiz_; }

 private:
  ProgressionBuilderNotifier builder_;
  ChordQuizController quiz_;
};


// Sounds a chord's MIDI notes on the sound-font synthesiser's piano without waiting; a failure is
// recorded in the chord-audio state and otherwise ignored. An empty list sounds nothing.
void soundTrainingChord(std::vector<int> notes);

}  // namespace qzv::chords
